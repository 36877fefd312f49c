#include "hostile_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "support/temp_env.h"

namespace zov::test {

// SSL_write_ex may write part of the bytes, so each part is counted in sent_ and the loop goes on.
bool HostileServer::Reply::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (server_.stop_) return false;
    size_t written = 0;
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) return false;
    server_.sent_ += written;
    bytes.remove_prefix(written);
  }
  return true;
}

std::string HostileServer::Reply::Header(std::string_view name) const {
  // Header lines are scanned after the request line, up to the blank line. The name must match the
  // whole text before the colon, without case, and leading blanks of the value are skipped.
  size_t line = request_.find("\r\n");
  while (line != std::string::npos && line + 2 < request_.size()) {
    const size_t start = line + 2, end = request_.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string_view text = std::string_view(request_).substr(start, end - start);
    const size_t colon = text.find(':');
    if (colon == name.size() && strncasecmp(text.data(), name.data(), colon) == 0) {
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    line = end;
  }
  return {};
}

bool HostileServer::Reply::Pause(int milliseconds) {
  // Sleeps in steps of at most 10 ms until the deadline, so a long pause returns false soon after
  // the server stops.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (server_.stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 10)));
  }
  return !server_.stop_;
}

HostileServer::HostileServer(std::string tree, const std::string& certDir)
    : tree_(std::move(tree)) {
  // A client that goes away must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  // server.pem and server.key must both load. Otherwise ctx_ stays null, no listener opens and no
  // thread starts.
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, (certDir + "/server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, (certDir + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    return;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

HostileServer::~HostileServer() {
  stop_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  if (listener_ >= 0) ::close(listener_);
  // The context is freed only after every worker that used it has been joined.
  if (ctx_) SSL_CTX_free(ctx_);
}

void HostileServer::On(const std::string& fileName, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later call for the same name replaces the earlier behaviour. The key is the bare file name,
  // so files of that name in different folders share one behaviour.
  behaviours_[fileName] = std::move(behaviour);
}

std::string HostileServer::Head(const std::string& headers) {
  // Each given header must end in CRLF. The final CRLF closes the head.
  return "HTTP/1.1 200 OK\r\nServer: ZOVSERVE/28\r\nConnection: close\r\n" + headers + "\r\n";
}

void HostileServer::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) {
      ::close(fd);
      break;
    }
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HostileServer::Serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    // One request per connection; its head is all the server looks at.
    std::string request;
    char buffer[4096];
    size_t n = 0;
    // One request head of up to 64 KiB is read. It is answered only when its blank line arrived.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
           SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1)
      request.append(buffer, n);
    if (request.find("\r\n\r\n") != std::string::npos) Answer(ssl, request);
    SSL_shutdown(ssl);
  }
  if (ssl) SSL_free(ssl);
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  ::close(fd);
}

void HostileServer::Answer(SSL* ssl, const std::string& request) {
  const size_t sp = request.find(' ');
  const std::string method = request.substr(0, sp);
  // The path is the text between the first and second blanks of the request line.
  std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
  Reply reply(*this, ssl, "", request);
  if (method == "POST") {
    // The check request: the file may be fetched.
    reply.Send(Head("Content-Length: 0\r\n"));
    return;
  }
  // Leading slashes are dropped, so "/v28c11/a.txt" reads tree_ + "/v28c11/a.txt" and is looked up
  // as "a.txt".
  path.erase(0, path.find_first_not_of('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  // The file is read before the behaviour runs, so the behaviour can send File() or something
  // else.
  reply.file_ = ReadHostFile(tree_ + "/" + path);
  Behaviour behaviour;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto b = behaviours_.find(name);
    if (b != behaviours_.end()) behaviour = b->second;
  }
  // A behaviour writes the whole answer itself; nothing more is sent after it.
  if (behaviour) {
    behaviour(reply);
    return;
  }
  if (!HostExists(tree_ + "/" + path)) {
    // The 404 is written in full here instead of through Head, so it carries no "Connection:
    // close".
    reply.Send("HTTP/1.1 404 Not Found\r\nServer: ZOVSERVE/28\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  reply.Send(Head("Content-Length: " + std::to_string(reply.File().size()) + "\r\n"));
  reply.Send(reply.File());
}

}  // namespace zov::test
