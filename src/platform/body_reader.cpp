#include "platform/body_reader.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace zov {

std::shared_ptr<BodyReader> BodyReader::Start(Source source, size_t limit) {
  auto reader = std::shared_ptr<BodyReader>(new BodyReader(std::max<size_t>(limit, 1)));
  // Detached: a caller that goes never waits for a read of the system that may take until
  // the receive time-out; the thread holds the reader as long as it runs.
  std::thread([reader, source = std::move(source)]() mutable {
    reader->Run(std::move(source));
  }).detach();
  return reader;
}

void BodyReader::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

size_t BodyReader::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size() - pendingPos_;
}

BodyReader::Taken BodyReader::Take(char* out, size_t size, bool have, Clock::time_point since,
                                   int64_t stepMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto stepEnd = Clock::now() + std::chrono::milliseconds(stepMs);
  Taken taken;
  for (;;) {
    const size_t n = std::min(size - taken.bytes, pending_.size() - pendingPos_);
    if (n > 0) {
      std::memcpy(out + taken.bytes, pending_.data() + pendingPos_, n);
      taken.bytes += n;
      pendingPos_ += n;
      if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
      }
      changed_.notify_all();  // room for the thread again
    }
    const bool drained = pending_.size() == pendingPos_;
    taken.ended = ended_ && drained;
    taken.error = drained ? error_ : 0;
    if (taken.bytes == size || taken.ended || taken.error != 0) return taken;
    const auto now = Clock::now();
    auto deadline = stepEnd;
    if (have || taken.bytes > 0) {
      const auto handOver = std::max(lastArrival_, since) + kHandOverAfter;
      if (now >= handOver) {
        taken.paused = true;
        return taken;
      }
      deadline = std::min(deadline, handOver);
    }
    if (now >= deadline) return taken;
    // Woken by the first byte when none is in hand (its arrival starts the wait for a pause),
    // then only when all it still wants came (or as much as may wait), not for every arrival.
    wanted_ = (have || taken.bytes > 0) ? std::min(size - taken.bytes, limit_) : 1;
    changed_.wait_until(lock, deadline);
    wanted_ = 0;
  }
}

void BodyReader::Run(Source source) {
  std::vector<char> block(limit_);
  for (;;) {
    size_t room = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || pending_.size() - pendingPos_ < limit_; });
      if (stop_) break;
      room = limit_ - (pending_.size() - pendingPos_);
    }
    size_t got = 0;
    const int error = source(block.data(), room, got);
    if (error != 0 || got == 0) {
      Finish(error);
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingPos_ > 0 && pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    pending_.append(block.data(), std::min(got, room));
    lastArrival_ = Clock::now();
    if (wanted_ > 0 && pending_.size() - pendingPos_ >= wanted_) changed_.notify_all();
  }
  // The source (and the system's handle it holds) goes here, on this thread.
  source = nullptr;
}

void BodyReader::Finish(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error != 0)
    error_ = error;
  else
    ended_ = true;
  changed_.notify_all();
}

}  // namespace zov
