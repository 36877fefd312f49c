#pragma once
// An install server of the tests' own over TLS on 127.0.0.1: it answers the check request as
// the real one does and serves the files of a tree, except the files a test makes it misbehave
// on (too much data, a trickle, lengths that lie).
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zov::test {

class HostileServer {
 public:
  // The reply to one file request, written by a behaviour.
  class Reply {
   public:
    // False once the client has gone or the server stops.
    bool Send(std::string_view bytes);
    // Waits, unless the server stops first; false then.
    bool Pause(int milliseconds);
    // The served file's bytes ("" when the tree has none).
    const std::string& File() const { return file_; }
    // The value of a header of the request ("" when it has none).
    std::string Header(std::string_view name) const;

   private:
    friend class HostileServer;
    Reply(HostileServer& server, SSL* ssl, std::string file, std::string request)
        : server_(server), ssl_(ssl), file_(std::move(file)), request_(std::move(request)) {}
    HostileServer& server_;
    SSL* ssl_;
    std::string file_;
    std::string request_;
  };
  using Behaviour = std::function<void(Reply&)>;

  // Serves the host folder `tree` with the certificate and key of `certDir` (server.pem,
  // server.key, as MakeTestCertificates writes them).
  HostileServer(std::string tree, const std::string& certDir);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  bool Started() const { return listener_ >= 0 && ctx_ != nullptr; }
  std::string BaseUrl() const { return "https://localhost:" + std::to_string(port_) + "/"; }
  // Replaces the reply to the file of that name (the last part of the path).
  void On(const std::string& fileName, Behaviour behaviour);
  // Body bytes the behaviours sent so far.
  uint64_t Sent() const { return sent_; }

  // The head of a good reply with the headers given ("Name: value\r\n" each), ended.
  static std::string Head(const std::string& headers);

 private:
  void Accept();
  void Serve(int fd);
  void Answer(SSL* ssl, const std::string& request);

  std::string tree_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::mutex mutex_;
  std::map<std::string, Behaviour> behaviours_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace zov::test
