/*
 * Opens a TLS client connection to a loopback port for tests, with timed blocking reads and
 * writes. Connect must run before Handshake, and Handshake before Send, ReadAll or StillOpen. The
 * destructor frees the session, then the context, then the socket.
 */
#include "raw_tls.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zov::test {

RawTls::~RawTls() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool RawTls::Connect(int port, int timeoutSeconds) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // These time-outs make a silent server fail the read in ReadAll after timeoutSeconds, which ends
  // its loop.
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool RawTls::Handshake(const std::string& caFile) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_ || SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1) return false;
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx_);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  SSL_set_tlsext_host_name(ssl_, "localhost");
  SSL_set1_host(ssl_, "localhost");
  return SSL_connect(ssl_) == 1;
}

bool RawTls::Send(const std::string& bytes) {
  size_t written = 0;
  // An empty string succeeds without writing anything.
  return bytes.empty() || SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1;
}

std::string RawTls::ReadAll() {
  std::string out;
  char buffer[16384];
  size_t n = 0;
  while (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) == 1) out.append(buffer, n);
  return out;
}

bool RawTls::StillOpen() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) == 0) return true;  // nothing to read: neither data nor the end
  char byte;
  // Peeking leaves the byte for later TLS reads. recv gives 0 on an orderly close, which means the
  // connection is no longer open.
  return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace zov::test
