#pragma once
// A company proxy of the tests' own on 127.0.0.1: it answers CONNECT to a host of the loopback
// with a tunnel, as squid does, optionally asks for basic authentication first, and adds
// headers of its own (a length among them) to its answer, as some proxies do.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zov::test {

class ConnectProxy {
 public:
  // `user` and `password` empty: no authentication is asked for.
  explicit ConnectProxy(std::string user = {}, std::string password = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  bool Started() const { return listener_ >= 0; }
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT", with "user:password@" when given.
  std::string Url(const std::string& credentials = {}) const;
  // Tunnels opened so far, and CONNECT requests refused for want of credentials.
  int Tunnels() const { return tunnels_; }
  int Refused() const { return refused_; }

 private:
  void Accept();
  void Serve(int fd);

  std::string expectedAuth_;  // "Basic ..." or ""
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> tunnels_{0};
  std::atomic<int> refused_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace zov::test
