#pragma once
// A bare TLS client for what the setup's client never sends: requests written byte by byte,
// connections that stay silent, malformed heads.
#include <openssl/ssl.h>

#include <string>

namespace zov::test {

class RawTls {
 public:
  ~RawTls();
  // A TCP connection to 127.0.0.1:port; every read waits at most timeoutSeconds.
  bool Connect(int port, int timeoutSeconds = 30);
  // The TLS handshake, trusting caFile for the name "localhost".
  bool Handshake(const std::string& caFile);
  bool Send(const std::string& bytes);
  // Everything until the server closes (or the time-out).
  std::string ReadAll();
  // True while the server keeps the connection open (no end of stream waiting to be read).
  bool StillOpen();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace zov::test
