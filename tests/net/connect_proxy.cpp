#include "connect_proxy.h"

#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zov::test {

namespace {

// send may write only part of the bytes, so it is looped. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The value of a header in a request head ("" when absent).
std::string HeaderOf(const std::string& head, const char* name) {
  const size_t len = strlen(name);
  // The search starts after each CRLF, so the request line never matches. The name is compared
  // without case, and a ':' must follow it directly. The value skips leading blanks.
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    if (strncasecmp(head.c_str() + at + 2, name, len) == 0 && head[at + 2 + len] == ':') {
      const size_t start = head.find_first_not_of(' ', at + 3 + len);
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return {};
}

}  // namespace

ConnectProxy::ConnectProxy(std::string user, std::string password) {
  if (!user.empty()) {
    const std::string plain = user + ":" + password;
    // EVP_EncodeBlock writes 4 characters for each 3-byte group, plus a NUL, so "u:p" needs 4 + 1
    // = 5. Its return value leaves out the NUL and is used to trim.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    encoded.resize(static_cast<size_t>(n));
    expectedAuth_ = "Basic " + encoded;
  }
  // addr's port stays 0, so the kernel picks a free port, which getsockname reads back. On any
  // failure listener_ is -1, Started() is false, and no thread starts.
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

ConnectProxy::~ConnectProxy() {
  // Order matters. Joining the acceptor first means no worker is added later. Shutting the open
  // client sockets wakes workers blocked in recv, so they can be joined. The listener is closed
  // last.
  stop_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string ConnectProxy::Url(const std::string& credentials) const {
  return "http://" + (credentials.empty() ? std::string() : credentials + "@") +
         "127.0.0.1:" + std::to_string(port_);
}

void ConnectProxy::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms timeout makes the loop check stop_ again even when no one connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_ is checked again under the lock, so a connection accepted after the stop is closed and
    // gets no worker.
    if (stop_) {
      ::close(fd);
      break;
    }
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ConnectProxy::Serve(int client) {
  std::string head;
  char buffer[16384];
  // The head is read until its blank line or 16384 bytes. It can hold bytes the client sent after
  // the head.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  int server = -1;
  const size_t end = head.find("\r\n\r\n");
  if (end != std::string::npos && head.rfind("CONNECT ", 0) == 0) {
    // "CONNECT localhost:8443 HTTP/1.1" gives host "localhost" and port "8443". The split is at
    // the last colon.
    const std::string target = head.substr(8, head.find(' ', 8) - 8);
    const size_t colon = target.rfind(':');
    const std::string host = target.substr(0, colon), port = target.substr(colon + 1);
    // Credentials are checked before the host, so a wrong password gets 407 even for a host that
    // would get 403.
    if (!expectedAuth_.empty() && HeaderOf(head, "Proxy-Authorization") != expectedAuth_) {
      ++refused_;
      SendAll(client,
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
              "realm=\"company\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (host == "localhost" || host == "127.0.0.1") {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      // Both loopback names are dialled as 127.0.0.1.
      if (::getaddrinfo("127.0.0.1", port.c_str(), &hints, &found) == 0) {
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server >= 0 && ::connect(server, found->ai_addr, found->ai_addrlen) != 0) {
          ::close(server);
          server = -1;
        }
        ::freeaddrinfo(found);
      }
      if (server >= 0) {
        ++tunnels_;
        // Headers of the proxy's own, a length among them: none of them is the server's.
        SendAll(client,
                "HTTP/1.1 200 Connection established\r\nServer: CompanyProxy/1.0\r\n"
                "Content-Length: 4\r\nVia: 1.1 company-proxy\r\n\r\n");
        // Whatever the client sent after its head belongs to the server.
        SendAll(server, std::string_view(head).substr(end + 4));
      } else {
        SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      }
    } else {
      SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    }
  } else if (end != std::string::npos) {
    SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
  }
  // The tunnel: bytes both ways until either side ends.
  while (server >= 0 && !stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 100) < 0) break;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      // i is the side that was read and 1 - i the side written to. An end of input or a failed
      // send on either side ends the tunnel.
      ended = n <= 0 || !SendAll(p[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n)));
    }
    if (ended) break;
  }
  if (server >= 0) ::close(server);
  // The socket is taken out of open_ under the lock before it is closed, so the destructor never
  // shuts down a descriptor number that has been reused.
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::remove(open_.begin(), open_.end(), client), open_.end());
  ::close(client);
}

}  // namespace zov::test
