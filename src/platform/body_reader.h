#pragma once
// A reply's body read on a thread of its own as it arrives, for an adapter whose system reads
// block until the whole size asked for came (WinINet's synchronous reads): the thread takes
// only what the system already holds, and a caller's read returns what arrived once the
// server pauses, so a download stopped then has every byte that came. Toolkit-free: the
// system's read is a function.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zov {

class BodyReader {
 public:
  using Clock = std::chrono::steady_clock;
  // A read hands over what arrived when nothing more came for this long.
  static constexpr std::chrono::milliseconds kHandOverAfter{250};
  // Bytes held for the caller; once as many wait, the thread reads no further, so memory does
  // not grow with the body.
  static constexpr size_t kPendingLimit = 256 * 1024;

  // One read of the system: waits until some bytes are there (or the body ended, or it
  // failed), then moves at most `size` of those already there into `out` without waiting for
  // more. `got` 0 with 0 returned: the body ended. Returns 0 or the error number.
  using Source = std::function<int(char* out, size_t size, size_t& got)>;

  // Starts the thread. It owns `source` (and what it holds, such as the system's handle) and
  // lets it go when it ends: at the body's end, a failure, or its next arrival after Stop.
  static std::shared_ptr<BodyReader> Start(Source source, size_t limit = kPendingLimit);

  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // Nothing more is read; a read of the system under way is not cut short (not every system
  // can), so the thread ends with it.
  void Stop();

  struct Taken {
    size_t bytes = 0;     // moved into the caller's buffer
    bool ended = false;   // the body is all read and moved
    int error = 0;        // the body broke off, everything before the break moved
    bool paused = false;  // the server paused after bytes in hand
  };
  // Moves up to `size` bytes that arrived into `out`, waiting at most `stepMs` for them. With
  // bytes in hand (`have`, or moved here) it stops waiting once nothing came for kHandOverAfter
  // since `since` or the last arrival, whichever is later.
  Taken Take(char* out, size_t size, bool have, Clock::time_point since, int64_t stepMs);

  // Bytes waiting for the caller now.
  size_t Pending() const;

 private:
  explicit BodyReader(size_t limit) : limit_(limit) {}
  void Run(Source source);
  void Finish(int error);

  const size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  size_t pendingPos_ = 0;
  Clock::time_point lastArrival_ = Clock::now();
  size_t wanted_ = 0;  // bytes a waiting caller still wants; 0: none waits
  bool stop_ = false;
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace zov
