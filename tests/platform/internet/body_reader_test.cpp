// The body reader's hand-over, bounds and end on a body the test lets arrive piece by piece.
#include "platform/body_reader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zov {
namespace {

using Clock = BodyReader::Clock;

// A body that arrives as the test lets it: the pieces added so far, silence while there are
// none, then its end or a failure.
class Feed {
 public:
  void Add(std::string piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
  }
  void End(int error = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    error_ = error;
    changed_.notify_all();
  }
  size_t Given() {
    std::lock_guard<std::mutex> lock(mutex_);
    return given_;
  }
  // The system's read: waits for a piece, then moves what of it fits.
  static BodyReader::Source Source(std::shared_ptr<Feed> feed) {
    return [feed](char* out, size_t size, size_t& got) {
      std::unique_lock<std::mutex> lock(feed->mutex_);
      feed->changed_.wait(lock, [&] { return !feed->pieces_.empty() || feed->ended_; });
      got = 0;
      if (feed->pieces_.empty()) return feed->error_;
      std::string& front = feed->pieces_.front();
      got = std::min(size, front.size());
      front.copy(out, got);
      front.erase(0, got);
      if (front.empty()) feed->pieces_.pop_front();
      feed->given_ += got;
      return 0;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  bool ended_ = false;
  int error_ = 0;
  size_t given_ = 0;
};

TEST(BodyReaderTest, WhatCameIsHandedOverOnceTheServerPauses) {
  auto feed = std::make_shared<Feed>();
  auto reader = BodyReader::Start(Feed::Source(feed));
  feed->Add(std::string(1000, 'a'));
  std::string buffer(4096, '\0');
  // Asked for more than came, the read returns what came once nothing more arrives, long before
  // its step of waiting ends.
  const auto start = Clock::now();
  BodyReader::Taken taken = reader->Take(buffer.data(), buffer.size(), false, start, 60000);
  EXPECT_EQ(taken.bytes, 1000u);
  EXPECT_TRUE(taken.paused);
  EXPECT_FALSE(taken.ended);
  EXPECT_EQ(buffer.substr(0, 1000), std::string(1000, 'a'));
  // Nothing there: a step ends with nothing, neither paused nor ended.
  taken = reader->Take(buffer.data(), buffer.size(), false, Clock::now(), 50);
  EXPECT_EQ(taken.bytes, 0u);
  EXPECT_FALSE(taken.paused || taken.ended || taken.error);
  // A buffer that fills returns at once; the rest waits for the next read, then the end.
  feed->Add(std::string(5000, 'b'));
  feed->End();
  std::string all;
  for (int i = 0; i < 100 && !taken.ended; ++i) {
    taken = reader->Take(buffer.data(), buffer.size(), false, Clock::now(), 1000);
    all.append(buffer.data(), taken.bytes);
  }
  EXPECT_TRUE(taken.ended);
  EXPECT_EQ(all, std::string(5000, 'b'));
}

TEST(BodyReaderTest, FailureComesAfterEveryByteBeforeIt) {
  auto feed = std::make_shared<Feed>();
  auto reader = BodyReader::Start(Feed::Source(feed));
  feed->Add(std::string(300, 'c'));
  feed->End(12030);
  char buffer[100];
  std::string all;
  BodyReader::Taken taken;
  for (int i = 0; i < 100 && taken.error == 0; ++i) {
    taken = reader->Take(buffer, sizeof buffer, !all.empty(), Clock::now(), 1000);
    all.append(buffer, taken.bytes);
  }
  EXPECT_EQ(all, std::string(300, 'c'));
  EXPECT_EQ(taken.error, 12030);
  EXPECT_FALSE(taken.ended);
}

TEST(BodyReaderTest, ReadsNoFurtherThanItsBoundAhead) {
  constexpr size_t kLimit = 64 * 1024;
  auto feed = std::make_shared<Feed>();
  auto reader = BodyReader::Start(Feed::Source(feed), kLimit);
  for (int i = 0; i < 64; ++i) feed->Add(std::string(16 * 1024, static_cast<char>('A' + i % 26)));
  feed->End();
  // The caller takes nothing for a while: the thread stops at its bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(reader->Pending(), kLimit);
  EXPECT_LE(feed->Given(), kLimit);
  std::string buffer(7000, '\0');
  size_t total = 0;
  BodyReader::Taken taken;
  for (int i = 0; i < 10000 && !taken.ended; ++i) {
    taken = reader->Take(buffer.data(), buffer.size(), false, Clock::now(), 1000);
    total += taken.bytes;
    EXPECT_LE(feed->Given() - total, kLimit);
  }
  EXPECT_TRUE(taken.ended);
  EXPECT_EQ(total, size_t{64} * 16 * 1024);
}

TEST(BodyReaderTest, StoppedReaderLetsItsSourceGoWithTheNextArrival) {
  auto feed = std::make_shared<Feed>();
  std::weak_ptr<Feed> held = feed;
  auto reader = BodyReader::Start(Feed::Source(feed));
  feed->Add("x");
  char byte = 0;
  EXPECT_EQ(reader->Take(&byte, 1, false, Clock::now(), 1000).bytes, 1u);
  // The caller stops and goes while the thread may wait in the system's read, which the next
  // arrival ends.
  reader->Stop();
  reader.reset();
  feed->Add("y");
  feed.reset();
  for (int i = 0; i < 500 && !held.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace zov
