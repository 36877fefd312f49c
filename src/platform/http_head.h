#pragma once
// The bookkeeping every adapter of the internet port shares, whatever carries the bytes: the
// header lines a caller shapes for a request, the status line and header block of the reply,
// the time-outs and rate floor of a handle, and the words for a proxy that refused a tunnel.
// Toolkit-free: no system or library header.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/internet.h"

namespace zov::http {

// Header names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);
// Without the blanks (and line ends) around it.
std::string_view TrimBlanks(std::string_view s);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The header lines of a request as its caller shaped them with AddHeaders' replace-or-add rule.
class RequestHeaders {
 public:
  // The lines of InternetRequest::AddHeaders. A value with a carriage return inside is dropped:
  // it would start a header line of the caller's choosing.
  void Add(std::string_view lines, uint32_t flags);
  // Adds "Accept" (the types joined) and "Referer" lines, for the shape of OpenRequest.
  void AddAcceptAndReferrer(std::string_view referrer, const std::vector<std::string>& types);
  const HeaderList& Lines() const { return lines_; }
  bool Has(std::string_view name) const;
  // "Name:value\r\n" for each line, in order.
  std::string Text() const;

 private:
  HeaderList lines_;
};

// The status line and header block of a reply.
class ReplyHead {
 public:
  void Clear();
  // Starts a new block with its status line ("HTTP/1.1 200 OK"): three digits exactly, and
  // nothing but a blank after them. False (the code left at 0) for anything else.
  bool StartBlock(std::string_view statusLine);
  // One more line of the block as it arrived (with its line end); a "Name: value" line is a
  // header, anything else is only kept in the raw text.
  void AddLine(std::string_view line);
  // A whole block, status line first; false when the status line is no status line.
  bool Parse(std::string_view block);

  int StatusCode() const { return statusCode_; }
  const std::string& StatusText() const { return statusText_; }
  const std::string& Raw() const { return raw_; }
  bool Has(std::string_view name) const;
  // A header's value (the first of that name); false when there is none.
  bool Header(std::string_view name, std::string& out) const;
  // The announced body length: -1 when there is none, it is no plain number, or the body is
  // chunked.
  int64_t ContentLength() const;
  // The answer to a query level of the port (status code and text, raw headers, length,
  // server). False with inet::kErrHeaderNotFound in `error` when the reply has no such value
  // or the level is none of those.
  bool Query(int level, std::string& out, int& error) const;

 private:
  int statusCode_ = 0;
  std::string statusText_;
  std::string raw_;
  HeaderList headers_;
};

// Time-outs in milliseconds and the rate floor of a handle, by option number.
struct Timeouts {
  static constexpr uint32_t kDefaultConnect = 60000;
  static constexpr uint32_t kDefaultTransfer = 30000;
  uint32_t connect = kDefaultConnect;
  uint32_t send = kDefaultTransfer;
  uint32_t receive = kDefaultTransfer;
  uint32_t rateFloor = 0;  // bytes per second; 0: no floor
  uint32_t ratePeriod = 30000;

  // False for an option that is none of the port's.
  bool Set(int option, uint32_t value);
  uint32_t Get(int option) const;

 private:
  uint32_t* Field(int option);
};

// The common part of every handle of an adapter: its time-outs, which children take over.
template <class Base>
class HandleBase : public Base {
 public:
  explicit HandleBase(const Timeouts& t) : timeouts_(t) {}
  bool SetOption(int option, uint32_t value) override {
    this->ClearError();
    if (!timeouts_.Set(option, value)) {
      this->SetError(inet::kErrInvalidOption);
      return false;
    }
    return true;
  }
  uint32_t GetOption(int option) const override { return timeouts_.Get(option); }

 protected:
  Timeouts timeouts_;
};

// The rate floor of a reply: the bytes that arrived over the time a caller waited for them.
// Only the waiting counts: time the caller spends elsewhere (writing a chunk, a window between
// ticks) is no fault of the server.
class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;
  // Marks one wait of the caller, from construction to destruction.
  class Waiting {
   public:
    explicit Waiting(RateFloor& floor) : floor_(floor) { floor_.waitFrom_ = Clock::now(); }
    ~Waiting() { floor_.waitedMs_ = floor_.WaitedMs(); }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    RateFloor& floor_;
  };
  void Arrived(uint64_t bytes) { arrived_ += bytes; }
  uint64_t Bytes() const { return arrived_; }
  // The period starts again now (the reply is only now reachable: connection and handshake
  // are bounded by the connect time-out, not by the floor).
  void Restart() {
    floorFromMs_ = WaitedMs();
    floorFromBytes_ = arrived_;
  }
  // False when the bytes of the last period of waiting stayed below the floor.
  bool Above(const Timeouts& t);

 private:
  int64_t WaitedMs() const;

  uint64_t arrived_ = 0;
  int64_t waitedMs_ = 0;
  Clock::time_point waitFrom_ = Clock::now();
  int64_t floorFromMs_ = 0;
  uint64_t floorFromBytes_ = 0;
};

// The states of a request: shaped, sent (its body being read), body read to its end, failed.
enum class RequestState { Fresh, Body, Done, Failed };

// What the requests of every adapter answer alike: the shaping of the header lines before the
// request goes out, and the values of the reply once its head is in.
class RequestBase : public HandleBase<InternetRequest> {
 public:
  explicit RequestBase(const Timeouts& t) : HandleBase(t) {}
  bool AddHeaders(std::string_view lines, uint32_t flags) override;
  bool QueryInfo(int level, std::string& out) override;
  bool QueryHeader(std::string_view name, std::string& out) override;
  // The "Accept" and "Referer" lines of OpenRequest's arguments.
  void AddAcceptAndReferrer(std::string_view referrer, const std::vector<std::string>& types) {
    requestHeaders_.AddAcceptAndReferrer(referrer, types);
  }

 protected:
  // A level the reply head does not answer, which the adapter may ask its system for; by
  // default there is none (false with inet::kErrHeaderNotFound).
  virtual bool QueryOther(int level, std::string& out);

  RequestHeaders requestHeaders_;
  ReplyHead head_;
  RequestState state_ = RequestState::Fresh;
};

// The proxy as a user would name it: scheme, host and port, without the user name and password
// of its URL, control characters shown as '?'; "the proxy" when there is no name.
std::string ProxyName(std::string_view proxy);
// The words for a proxy that refused to open the tunnel with `status`.
std::string ProxyRefusal(std::string_view proxy, int status);
// Seconds, for the words of a time-out ("3 s").
std::string Seconds(int64_t ms);

}  // namespace zov::http
