/*
 * Serves HTTPS so that a worker thread is held only while a complete, bounded request is answered.
 * The listening thread hands each accepted socket to process_and_close_socket, which wraps it in a
 * non-blocking TLS Connection and parks it through Wait. WaitingLoop polls every parked
 * connection, and Advance drives the handshake and reads until HeadEnd and FrameOf show that the
 * whole request is held or must be refused. Ready connections go to queue_, where Work threads
 * take them; Answer runs the library's request processing over a TlsStream and then parks the
 * connection again. mutex_ guards arriving_, queue_ and stopping_, and the wake pipe interrupts
 * the waiting thread's poll.
 */
#include "connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace zovserve {

using Clock = std::chrono::steady_clock;

// One client connection. It is moved by unique_ptr between arriving_, the waiting thread's list,
// queue_ and a worker, so one of them owns it at any time.
struct GatedHttpsServer::Connection {
  enum class Phase { Handshake, Idle, Request };
  int fd = -1;
  SSL* ssl = nullptr;
  // The phase chooses which limit sets `deadline`: handshake, idle or request.
  Phase phase = Phase::Handshake;
  // The moment the current phase expires; it is reset on each phase change.
  Clock::time_point deadline;
  // Set when the last TLS call wanted to write, so the waiting thread polls for POLLOUT instead of
  // POLLIN.
  bool wantWrite = false;
  bool continued = false;  // "100 Continue" already sent for the request in `in`
  std::string in;          // bytes received and not yet answered
  size_t used = 0;         // of `in`, read by the request being answered
  size_t requestEnd = 0;   // of `in`, the end of the request being answered (head and body)
  BodyFraming framing;
  // The count of requests answered on this connection, compared with requestsPerConnection.
  size_t requests = 0;

  // The destructor also closes the socket, so dropping the unique_ptr anywhere ends the
  // connection.
  ~Connection() {
    if (ssl) {
      SSL_shutdown(ssl);  // best effort: the socket is non-blocking
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// The request that a worker is answering on this thread, for the routing hook.
thread_local GatedHttpsServer::Connection* tCurrent = nullptr;

// Header names compare without regard to case. The cast to unsigned char keeps tolower defined for
// bytes above 127.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A trailing '\r' is stripped too, so lines ending in CRLF and in a bare LF parse alike.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Names only the refusal statuses that FrameOf and Advance produce.
const char* ReasonOf(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

// Gives the milliseconds left until `deadline`, or 0 once it has passed. The value is capped at
// 1,000,000 so the cast to int cannot overflow.
int Remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 1000 * 1000));
}

// On EINTR the poll is retried with the full time-out again. A hang-up or error counts as ready,
// so the caller's next TLS call reports it.
bool PollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

// A worker's view of one connection: the request's bytes were received by the waiting
// thread; replies go out through TLS, each stalled write bounded by the write time-out.
class TlsStream : public httplib::Stream {
 public:
  TlsStream(GatedHttpsServer::Connection& c, std::chrono::milliseconds writeTimeout)
      : c_(c), writeMs_(static_cast<int>(writeTimeout.count())) {}

  // The stream stays readable while bytes of the current request remain unread.
  bool is_readable() const override { return c_.used < c_.requestEnd; }
  bool is_writable() const override { return PollFor(c_.fd, POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    // Never past the request: what a handler may read was received and bounded in advance.
    size_t n = std::min(size, c_.requestEnd - std::min(c_.used, c_.requestEnd));
    std::memcpy(ptr, c_.in.data() + c_.used, n);
    // Advancing `used` lets Answer later erase exactly what the handler consumed.
    c_.used += n;
    return static_cast<ssize_t>(n);
  }

  // Loops until every byte is sent. TLS may need to read while writing, so WANT_READ waits for
  // input and WANT_WRITE for output, each wait bounded by the write time-out. Any other error, or
  // a wait that ends without readiness, returns -1.
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      // The chunk is capped at 2^30 bytes so that it fits the int length SSL_write takes.
      int chunk = static_cast<int>(std::min<size_t>(size - done, 1 << 30));
      int n = SSL_write(c_.ssl, ptr + done, chunk);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      int err = SSL_get_error(c_.ssl, n);
      short events = err == SSL_ERROR_WANT_WRITE  ? POLLOUT
                     : err == SSL_ERROR_WANT_READ ? POLLIN
                                                  : 0;
      if (events == 0 || !PollFor(c_.fd, events, writeMs_)) return -1;
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  int socket() const override { return c_.fd; }

 private:
  template <typename F>
  void Address(F get, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (get(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  GatedHttpsServer::Connection& c_;
  int writeMs_;
};

// The listening thread hands each accepted socket straight to the server, which parks it.
class InlineQueue : public httplib::TaskQueue {
 public:
  // Runs the task at once on the listening thread. That thread is not held, because
  // process_and_close_socket only parks the socket.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

// Takes whichever comes first, CRLFCRLF or LFLF. For "GET / HTTP/1.1\r\n\r\n", CRLFCRLF is found
// at 14, so the head ends at 18. A real head cannot end at 0, so 0 can signal "incomplete".
size_t HeadEnd(std::string_view data) {
  size_t crlf = data.find("\r\n\r\n");
  size_t lf = data.find("\n\n");
  size_t end = std::string_view::npos;
  if (crlf != std::string_view::npos) end = crlf + 4;
  // When no CRLFCRLF exists, `end` is still npos, so any LFLF wins.
  if (lf != std::string_view::npos && lf + 2 < end) end = lf + 2;
  return end == std::string_view::npos ? 0 : end;
}

// Scans the header lines after the request line and stops at the first empty one. Any
// Transfer-Encoding header, whatever its value, counts as chunked.
BodyFraming FrameOf(std::string_view head, size_t limit, size_t maxLines) {
  BodyFraming f;
  size_t lineEnd = head.find('\n');
  std::string_view requestLine = head.substr(0, lineEnd);
  std::string_view method = requestLine.substr(0, requestLine.find(' '));
  bool hasLength = false, chunked = false;
  size_t lines = 0;
  // Header lines begin after the request line; a head of one line has none.
  size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 1;
  while (pos < head.size()) {
    size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = TrimSpaces(head.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) break;
    // Only lines with content are counted, so the terminating empty line never counts toward
    // maxLines.
    if (++lines > maxLines) return {431, 0};
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimSpaces(line.substr(colon + 1));
    if (IEquals(name, "Transfer-Encoding")) {
      chunked = true;
    } else if (IEquals(name, "Content-Length")) {
      // Keeping the value to 18 digits keeps it below 10^18, so stoull can neither throw nor
      // overflow. A second Content-Length is refused with 400 even when it matches the first.
      if (hasLength || value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        f.refusal = 400;
      hasLength = true;
      if (f.refusal == 0) f.length = std::stoull(std::string(value));
    }
  }
  if (f.refusal) return {f.refusal, 0};
  // Bodies are taken only with a length given in advance, and only small ones.
  if (chunked) return {411, 0};
  if (f.length > limit) return {413, 0};
  // Any other method without a length, such as GET, gets a body of length 0.
  if (!hasLength && (method == "POST" || method == "PUT" || method == "PATCH")) return {411, 0};
  return f;
}

GatedHttpsServer::GatedHttpsServer(const std::string& certFile, const std::string& keyFile,
                                   size_t workers, ConnectionLimits limits)
    : limits_(limits) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
      SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(ctx) == 1) {
    // Partial writes let TlsStream::write count the bytes sent by each call. A moving buffer lets
    // a retry after WANT_WRITE pass the advanced pointer ptr + done.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    ctx_ = ctx;
  } else if (ctx) {
    SSL_CTX_free(ctx);
  }
  // Without a context or a wake pipe no thread starts, and is_valid reports false.
  if (!ctx_ || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  new_task_queue = [] { return new InlineQueue; };
  // A body the server will not take is refused before a byte of it is read. Ranges are the
  // file handler's to answer: the library would cut any answer by them, an error page too.
  set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // The request object is the server's own, not a constant: only the handler's view is.
    const_cast<httplib::Request&>(req).ranges.clear();
    // The hook runs on a worker inside process_request, where Answer has set tCurrent to the
    // connection being answered.
    if (!tCurrent || tCurrent->framing.refusal == 0) return HandlerResponse::Unhandled;
    int status = tCurrent->framing.refusal;
    res.status = status;
    res.set_content(std::to_string(status) + " " + ReasonOf(status) + "\n", "text/plain");
    return HandlerResponse::Handled;
  });
  waiter_ = std::thread([this] { WaitingLoop(); });
  // At least one worker is started, even when `workers` is 0.
  for (size_t i = 0; i < std::max<size_t>(1, workers); ++i)
    workers_.emplace_back([this] { Work(); });
}

// Shutdown joins every thread first, so none still uses the pipe or the TLS context when they are
// freed.
GatedHttpsServer::~GatedHttpsServer() {
  Shutdown();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  if (ctx_) SSL_CTX_free(ctx_);
}

// Calls listen again on the library's socket, which only raises its backlog. The socket must
// already be bound.
bool GatedHttpsServer::WidenBacklog() {
  return ::listen(svr_sock_, SOMAXCONN) == 0;
}

void GatedHttpsServer::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // The byte on the wake pipe interrupts the waiting thread's poll, so it sees stopping_ at once.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (waiter_.joinable()) waiter_.join();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing destroys the connections still parked or queued, which closes their sockets.
  arriving_.clear();
  queue_.clear();
}

bool GatedHttpsServer::process_and_close_socket(int sock) {
  auto c = std::make_unique<Connection>();
  c->fd = sock;
  int flags = ::fcntl(sock, F_GETFL);
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // On any failure, c is destroyed on return and its destructor closes the socket.
  if (!ctx_ || flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  c->ssl = SSL_new(ctx_);
  if (!c->ssl || SSL_set_fd(c->ssl, sock) != 1) return false;
  SSL_set_accept_state(c->ssl);
  c->deadline = Clock::now() + limits_.handshake;
  // Returns true while the connection lives on in the waiting thread.
  Wait(std::move(c));
  return true;
}

// During shutdown, c is destroyed on return, which closes it. Otherwise a byte on the wake pipe
// makes the waiting thread collect it.
void GatedHttpsServer::Wait(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    arriving_.push_back(std::move(c));
  }
  (void)!::write(wake_[1], "x", 1);
}

bool GatedHttpsServer::Advance(Connection& c, bool& drop) {
  drop = false;
  // SSL_accept is non-blocking and is repeated on each call until the handshake completes.
  if (c.phase == Connection::Phase::Handshake) {
    int r = SSL_accept(c.ssl);
    if (r != 1) {
      int err = SSL_get_error(c.ssl, r);
      c.wantWrite = err == SSL_ERROR_WANT_WRITE;
      drop = err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
      return drop;
    }
    c.phase = Connection::Phase::Idle;
    // The handshake is done; the idle time-out now runs until the first byte of a request.
    c.deadline = Clock::now() + limits_.idle;
  }
  const size_t cap = limits_.headBytes + limits_.bodyBytes;
  for (;;) {
    // The head is checked before reading, so a request that is already held, for example one
    // pipelined behind the previous answer, is taken without waiting for more bytes.
    size_t end = HeadEnd(c.in);
    // With headBytes 16384, a buffer of 16385 bytes without an end of head is refused, as is a
    // head ending past 16384.
    if ((end == 0 && c.in.size() > limits_.headBytes) || end > limits_.headBytes) {
      c.framing = {431, 0};
      // The whole buffer counts as the request, so Answer's later erase leaves nothing behind.
      c.requestEnd = c.in.size();
      return true;
    }
    if (end != 0) {
      c.framing =
          FrameOf(std::string_view(c.in).substr(0, end), limits_.bodyBytes, limits_.headerLines);
      // A head of 200 bytes with Content-Length 50 gives requestEnd 250. The request is ready once
      // 250 bytes are held.
      c.requestEnd = end + c.framing.length;
      if (c.framing.refusal != 0 || c.in.size() >= c.requestEnd) return true;
      // A client that waits for leave to send its body gets it here, not in a worker.
      if (!c.continued && c.in.find("100-continue") < end) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        SSL_write(c.ssl, kContinue, sizeof kContinue - 1);
        c.continued = true;
      }
    }
    char buffer[16 * 1024];
    // Reads at most one byte past head and body limits together; room never drops below one byte.
    // With the defaults the cap is 24576, so a buffer of 24000 bytes gets room 577.
    size_t room = std::min(sizeof buffer, cap + 1 - std::min(cap, c.in.size()));
    int n = SSL_read(c.ssl, buffer, static_cast<int>(room));
    if (n > 0) {
      // The first byte of a request replaces the idle time-out with the request time-out.
      if (c.phase == Connection::Phase::Idle) {
        c.phase = Connection::Phase::Request;
        c.deadline = Clock::now() + limits_.request;
      }
      c.in.append(buffer, static_cast<size_t>(n));
      continue;
    }
    int err = SSL_get_error(c.ssl, n);
    c.wantWrite = err == SSL_ERROR_WANT_WRITE;
    // WANT_READ and WANT_WRITE mean keep waiting. Any other result, including the client closing,
    // drops the connection.
    drop = err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE;
    return drop;
  }
}

// Owns every parked connection. It wakes on socket readiness, the wake pipe or the nearest
// deadline. Each pass moves on the connections that have news, drops the expired ones and the
// excess, hands ready ones to the workers and polls again.
void GatedHttpsServer::WaitingLoop() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> fds;
  std::vector<std::unique_ptr<Connection>> ready;
  for (;;) {
    std::vector<std::unique_ptr<Connection>> fresh;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fresh.swap(arriving_);
    }
    // A connection that comes back may already hold its next request.
    std::vector<char> check(waiting.size(), 0);
    for (auto& c : fresh) {
      waiting.push_back(std::move(c));
      check.push_back(1);
    }
    // After the erase at the end of the previous pass, fds[i] belongs to waiting[i]. Fresh
    // connections, appended after those, have no entry.
    for (size_t i = 0; i < fds.size() && i < waiting.size(); ++i)
      if (fds[i].revents != 0) check[i] = 1;
    const auto now = Clock::now();
    for (size_t i = 0; i < waiting.size(); ++i) {
      bool drop = false;
      bool done = check[i] ? Advance(*waiting[i], drop) : now >= waiting[i]->deadline;
      // A connection whose time-out passed while it still lacks bytes is dropped.
      if (!done && now >= waiting[i]->deadline) drop = done = true;
      if (!done) continue;
      if (!drop) ready.push_back(std::move(waiting[i]));
      waiting[i].reset();
    }
    // Connections handed on or dropped left null slots, which are compacted here.
    waiting.erase(std::remove(waiting.begin(), waiting.end(), nullptr), waiting.end());
    // Too many waiting: the one closest to its time-out goes first.
    while (waiting.size() > limits_.waitingConnections) {
      auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                     [](auto& a, auto& b) { return a->deadline < b->deadline; });
      waiting.erase(oldest);
    }
    if (!ready.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : ready) queue_.push_back(std::move(c));
      }
      ready.clear();
      ready_.notify_all();
    }
    // Entry 0 is always the wake pipe.
    fds.assign(1, pollfd{wake_[0], POLLIN, 0});
    // Even with nothing waiting, the loop runs at least once a second.
    auto next = Clock::now() + std::chrono::seconds(1);
    for (auto& c : waiting) {
      fds.push_back(pollfd{c->fd, static_cast<short>(c->wantWrite ? POLLOUT : POLLIN), 0});
      next = std::min(next, c->deadline);
    }
    // Remaining truncates to whole milliseconds, so the extra millisecond makes poll return at or
    // after the nearest deadline.
    int r = ::poll(fds.data(), fds.size(), Remaining(next) + 1);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char drain[256];
      // The pipe is non-blocking, so the drain stops once it is empty.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    // Shift the results so that index i belongs to waiting[i].
    fds.erase(fds.begin());
  }
}

// stopping_ is checked before the queue, so connections still queued at shutdown are not answered;
// Shutdown then destroys them.
void GatedHttpsServer::Work() {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      c = std::move(queue_.front());
      queue_.pop_front();
    }
    Answer(std::move(c));
  }
}

void GatedHttpsServer::Answer(std::unique_ptr<Connection> c) {
  TlsStream stream(*c, limits_.write);
  // After this reply the connection is destroyed on return, which closes it.
  if (c->framing.refusal == 431) {
    // The head itself is refused, so the library never sees it.
    std::string body = "431 Request Header Fields Too Large\n";
    std::string reply =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
        "Content-Type: text/plain\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    stream.write(reply.data(), reply.size());
    return;
  }
  c->used = 0;
  // With requestsPerConnection 100, the 100th request is answered as the last. A refused request
  // also ends the connection.
  const bool last = ++c->requests >= limits_.requestsPerConnection || c->framing.refusal != 0;
  bool closed = false;
  tCurrent = c.get();
  // Passing `last` makes the library answer with a closing connection; `closed` reports whether it
  // chose to close.
  bool ok = process_request(stream, last, closed, nullptr);
  tCurrent = nullptr;
  if (!ok || closed || last) return;
  // Whatever the handler left unread of this request is skipped, not taken as the next one.
  c->in.erase(0, std::max(c->used, c->requestEnd));
  c->used = c->requestEnd = 0;
  c->framing = {};
  c->continued = false;
  // Bytes left over mean the next request has already begun, so it runs under the request time-out
  // instead of the idle one.
  c->phase = c->in.empty() ? Connection::Phase::Idle : Connection::Phase::Request;
  c->deadline = Clock::now() + (c->in.empty() ? limits_.idle : limits_.request);
  // Parking it again sends it to the waiting thread, which checks it at once.
  Wait(std::move(c));
}

}  // namespace zovserve
