#pragma once
// The HTTPS front of the install server. A connection holds a worker thread only while a
// complete request is answered: the TLS handshake, the wait between requests and the arrival
// of a request's head and (small) body happen in one waiting thread that polls every
// connection, each phase with its own time-out. So a few idle or slow clients cannot keep
// the workers from everyone else, and memory per connection is bounded by the limits below.
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zovserve {

struct ConnectionLimits {
  std::chrono::milliseconds handshake{10000};  // from accept to the end of the TLS handshake
  std::chrono::milliseconds idle{5000};        // from a reply to the next request's first byte
  std::chrono::milliseconds request{10000};    // from a request's first byte to its last
  std::chrono::milliseconds write{10000};      // a reply that makes no progress
  size_t headBytes = 16 * 1024;                // request line and headers
  size_t headerLines = 100;
  size_t bodyBytes = 8 * 1024;  // the client's requests carry no body
  size_t requestsPerConnection = 100;
  size_t waitingConnections = 1024;  // beyond this the longest-waiting one is dropped
};

// What the head of a request says about its body.
struct BodyFraming {
  int refusal = 0;  // 0, or the status that refuses the request: 400, 411, 413, 431
  size_t length = 0;
};
// Reads the head `head` (up to and including its empty line). Refuses a body without a
// length (411), a length above `limit` (413), a damaged or repeated length (400) and more than
// `maxLines` header lines (431).
BodyFraming FrameOf(std::string_view head, size_t limit, size_t maxLines);
// Offset just past the empty line that ends the head in `data`, or 0 while it is incomplete.
size_t HeadEnd(std::string_view data);

class GatedHttpsServer : public httplib::Server {
 public:
  GatedHttpsServer(const std::string& certFile, const std::string& keyFile, size_t workers,
                   ConnectionLimits limits = {});
  ~GatedHttpsServer() override;
  GatedHttpsServer(const GatedHttpsServer&) = delete;
  GatedHttpsServer& operator=(const GatedHttpsServer&) = delete;

  bool is_valid() const override { return ctx_ != nullptr; }
  // The library listens with a tiny backlog; a burst of clients would see resets.
  bool WidenBacklog();
  // Ends the waiting thread and the workers; call after listen_after_bind() returned.
  void Shutdown();

  struct Connection;

 private:
  bool process_and_close_socket(int sock) override;

  void Wait(std::unique_ptr<Connection> c);
  void WaitingLoop();
  // Moves a waiting connection on; true when it is ready for a worker or must be dropped
  // (then `drop` is set).
  bool Advance(Connection& c, bool& drop);
  void Work();
  void Answer(std::unique_ptr<Connection> c);

  SSL_CTX* ctx_ = nullptr;
  ConnectionLimits limits_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Connection>> arriving_;
  std::deque<std::unique_ptr<Connection>> queue_;
  bool stopping_ = false;
  std::thread waiter_;
  std::vector<std::thread> workers_;
};

}  // namespace zovserve
