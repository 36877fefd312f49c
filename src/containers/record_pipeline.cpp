/*
 * Runs the record-writing side of extraction on a pool of threads that share one mutex-guarded
 * state with the reading thread. The reading thread gets a buffer from Buffer, fills it, and hands
 * it with the record to Submit, which queues a Job and counts its place and bytes. Each worker in
 * Work pops jobs in queue order, writes through its own RecordWriter, returns the buffer to the
 * spare pool and files a Result under the record's sequence number. Put files results for records
 * handled on the reading thread. Take and Settle block that thread until a given result exists or
 * a place has nothing in flight.
 */
#include "containers/record_pipeline.h"

#include <algorithm>
#include <cstring>

namespace zov {

// ---- LockedFiles -----------------------------------------------------------------------------

template <typename F>
auto LockedFiles::Call(F&& f) {
  std::lock_guard lock(mutex_);
  auto result = f();
  // The error is copied while the lock is still held, so another thread's call cannot replace the
  // shared Files' error before this wrapper reads it.
  SetError(inner_.ErrorCode(), inner_.ErrorText());
  return result;
}

bool LockedFiles::ToHost(std::string_view path, std::string& host) {
  return Call([&] { return inner_.ToHost(path, host); });
}
std::string LockedFiles::ToWindows(std::string_view hostPath) {
  return Call([&] { return inner_.ToWindows(hostPath); });
}
std::string LockedFiles::Canonical(std::string_view path) {
  return Call([&] { return inner_.Canonical(path); });
}
bool LockedFiles::Exists(std::string_view path) {
  return Call([&] { return inner_.Exists(path); });
}
bool LockedFiles::IsDirectory(std::string_view path) {
  return Call([&] { return inner_.IsDirectory(path); });
}
bool LockedFiles::GetAttributes(std::string_view path, uint32_t& attributes) {
  return Call([&] { return inner_.GetAttributes(path, attributes); });
}
bool LockedFiles::SetAttributes(std::string_view path, uint32_t attributes) {
  return Call([&] { return inner_.SetAttributes(path, attributes); });
}
bool LockedFiles::Delete(std::string_view path) {
  return Call([&] { return inner_.Delete(path); });
}
bool LockedFiles::CreateDirectory(std::string_view path) {
  return Call([&] { return inner_.CreateDirectory(path); });
}
bool LockedFiles::RemoveDirectory(std::string_view path) {
  return Call([&] { return inner_.RemoveDirectory(path); });
}
bool LockedFiles::Rename(std::string_view from, std::string_view to) {
  return Call([&] { return inner_.Rename(from, to); });
}
bool LockedFiles::GetSize(std::string_view path, int64_t& size) {
  return Call([&] { return inner_.GetSize(path, size); });
}
bool LockedFiles::GetModified(std::string_view path, FileTime& modified) {
  return Call([&] { return inner_.GetModified(path, modified); });
}
bool LockedFiles::SetModified(std::string_view path, const FileTime& modified) {
  return Call([&] { return inner_.SetModified(path, modified); });
}
std::vector<DirEntry> LockedFiles::List(std::string_view directory) {
  return Call([&] { return inner_.List(directory); });
}
std::unique_ptr<File> LockedFiles::Open(std::string_view path, OpenMode mode) {
  return Call([&] { return inner_.Open(path, mode); });
}
std::unique_ptr<File> LockedFiles::CreateTemporary(std::string_view directory, std::string& path) {
  return Call([&] { return inner_.CreateTemporary(directory, path); });
}
int LockedFiles::RemoveStaleTemporaries(std::string_view directory) {
  return Call([&] { return inner_.RemoveStaleTemporaries(directory); });
}
bool LockedFiles::ReadAll(std::string_view path, std::string& data) {
  return Call([&] { return inner_.ReadAll(path, data); });
}
bool LockedFiles::WriteAll(std::string_view path, std::string_view data) {
  return Call([&] { return inner_.WriteAll(path, data); });
}
bool LockedFiles::Link(std::string_view existing, std::string_view link) {
  return Call([&] { return inner_.Link(existing, link); });
}
bool LockedFiles::RemoveTree(std::string_view folder) {
  return Call([&] { return inner_.RemoveTree(folder); });
}
// Hold and release go straight to the shared Files under the mutex; unlike the other calls, they
// copy no error state.
void LockedFiles::HoldDriveMap() {
  std::lock_guard lock(mutex_);
  inner_.HoldDriveMap();
}
void LockedFiles::ReleaseDriveMap() {
  std::lock_guard lock(mutex_);
  inner_.ReleaseDriveMap();
}
bool LockedFiles::SyncFileSystem(std::string_view path) {
  return Call([&] { return inner_.SyncFileSystem(path); });
}
std::string LockedFiles::FileSystemOf(std::string_view path) {
  return Call([&] { return inner_.FileSystemOf(path); });
}
std::unique_ptr<File> LockedFiles::OpenExclusive(std::string_view path) {
  return Call([&] { return inner_.OpenExclusive(path); });
}
bool LockedFiles::MakePrivate(std::string_view folder) {
  return Call([&] { return inner_.MakePrivate(folder); });
}
bool LockedFiles::FreeSpace(std::string_view path, int64_t& bytes) {
  return Call([&] { return inner_.FreeSpace(path, bytes); });
}
std::string LockedFiles::CurrentDirectory() {
  return Call([&] { return inner_.CurrentDirectory(); });
}
bool LockedFiles::SetCurrentDirectory(std::string_view path) {
  return Call([&] { return inner_.SetCurrentDirectory(path); });
}
std::string LockedFiles::ProgramPath() {
  return Call([&] { return inner_.ProgramPath(); });
}

// ---- BufferData ------------------------------------------------------------------------------

BufferData::BufferData(std::vector<char> bytes, int64_t size)
    : bytes_(std::move(bytes)),
      size_(size < 0 ? static_cast<int64_t>(bytes_.size())
                     : std::min(size, static_cast<int64_t>(bytes_.size()))) {}

// Reads up to `size` bytes from `offset`, never past Size(): -1 for a negative offset or size, 0
// at or past the end. With Size() 10, offset 8 and size 5, n is min(5, 2) = 2, so two bytes are
// copied.
int64_t BufferData::ReadAt(int64_t offset, char* buffer, int64_t size) {
  if (offset < 0 || size < 0) return -1;
  const int64_t total = Size();
  if (offset >= total) return 0;
  const int64_t n = std::min(size, total - offset);
  std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(n));
  return n;
}

// ---- RecordPipeline --------------------------------------------------------------------------

RecordPipeline::RecordPipeline(Files& files, std::mutex& filesMutex, const QNLEncrypt* key,
                               int workers, RecordScope* scope, FileStaging* staging)
    : depth_(std::max(1, workers) * kDepthPerWorker), scope_(scope) {
  // depth_ uses the same clamped count: zero or a negative worker count still yields one worker
  // and a depth of 8; four workers give 32.
  workers = std::max(1, workers);
  // Asks for one Files per worker and stops at the first refusal; the null that signalled it has
  // already been pushed, so the list is cleared below.
  for (int i = 0; i < workers && !takesTurns_; ++i) {
    files_.push_back(files.ForAnotherThread());
    takesTurns_ = files_.back() == nullptr;
  }
  if (takesTurns_) {
    // A Files that cannot give one of its own to each worker: every worker takes turns on it,
    // and so does the reading thread.
    files_.clear();
    // Each worker gets its own LockedFiles, and so its own error state, but all of them lock the
    // caller's filesMutex, so calls into `files` run one at a time.
    for (int i = 0; i < workers; ++i)
      files_.push_back(std::make_unique<LockedFiles>(files, filesMutex));
  }
  // files_ holds exactly `workers` entries on both paths, so there is one writer per worker, each
  // bound to that worker's Files and given the same staging.
  for (const auto& own : files_) {
    writers_.push_back(std::make_unique<RecordWriter>(*own, key));
    writers_.back()->SetStaging(staging);
  }
  // Threads start last, once every writer exists; each is bound by index to its own writer.
  for (int i = 0; i < workers; ++i)
    threads_.emplace_back([this, w = writers_[static_cast<size_t>(i)].get()] { Work(*w); });
}

// Queued jobs are discarded under the lock, so each woken worker finds an empty queue and returns
// after any record it is already writing; join waits for all of them. Discarded jobs never get a
// result.
RecordPipeline::~RecordPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  jobReady_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool RecordPipeline::HasRoom() {
  std::lock_guard lock(mutex_);
  return bytesInFlight_ < kBytesInFlight;
}

std::vector<char> RecordPipeline::Buffer(int64_t size) {
  std::vector<char> buffer;
  {
    std::lock_guard lock(mutex_);
    // The smallest spare that holds the record, else the largest one, grown.
    auto best = spares_.end();
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
      const auto length = static_cast<int64_t>(it->size());
      if (best == spares_.end()) {
        best = it;
        continue;
      }
      const auto bestLength = static_cast<int64_t>(best->size());
      // A spare that holds the record replaces the best when the best is too small or longer than
      // it; a spare too small replaces it only when longer. For size 100 and spares 50, 200, 150
      // the best goes 50, 200, 150; with spares 30 and 60 it ends at 60, grown below.
      if (length >= size ? bestLength < size || length < bestLength : length > bestLength)
        best = it;
    }
    if (best != spares_.end()) {
      // spareBytes_ counts only buffers still in the pool, so the taken one is subtracted.
      spareBytes_ -= static_cast<int64_t>(best->size());
      buffer = std::move(*best);
      spares_.erase(best);
    }
  }
  // Growing happens outside the lock; a longer buffer keeps its length, and the bytes it already
  // held are left as they were.
  if (static_cast<int64_t>(buffer.size()) < size) buffer.resize(static_cast<size_t>(size));
  return buffer;
}

void RecordPipeline::Submit(int64_t seq, const ZStoreRecord& r, const RecordPlan& plan,
                            RecordReport report, std::string key, std::vector<char> data,
                            int64_t size) {
  {
    std::lock_guard lock(mutex_);
    // Counts records in flight per place; Work decrements the count and erases the key at zero,
    // which is what Settle waits for.
    ++busyPlaces_[key];
    // The whole buffer's length is counted, not `size`, since a reused buffer may be longer; Work
    // subtracts the length of the buffer it gets back.
    bytesInFlight_ += static_cast<int64_t>(data.size());
    jobs_.push_back({seq, r, plan, std::move(report), std::move(key), std::move(data), size});
  }
  jobReady_.notify_one();
}

// Called with mutex_ held. True when `seq` is the record Take waits for, or when Settle waits and
// its place has no record left in flight.
bool RecordPipeline::Awaited(int64_t seq) const {
  return seq == awaitedSeq_ || (awaitingPlace_ && busyPlaces_.count(awaitedPlace_) == 0);
}

// Fills the same results_ map as the workers, so Take treats a record handled on the reading
// thread like any other.
void RecordPipeline::Put(int64_t seq, Result result) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    results_[seq] = std::move(result);
    wake = Awaited(seq);
  }
  // Notified after unlocking, and only when the reading thread waits for this result or place, so
  // other results do not wake it for nothing.
  if (wake) resultReady_.notify_all();
}

RecordPipeline::Result RecordPipeline::Take(int64_t seq) {
  std::unique_lock lock(mutex_);
  // Set before waiting so Put and Work know to notify; reset to -1 once the result is there.
  awaitedSeq_ = seq;
  resultReady_.wait(lock, [&] { return results_.count(seq) > 0; });
  awaitedSeq_ = -1;
  Result result = std::move(results_[seq]);
  // Erased once taken, so results_ holds only results not yet taken.
  results_.erase(seq);
  return result;
}

void RecordPipeline::Settle(const std::string& key) {
  std::unique_lock lock(mutex_);
  awaitingPlace_ = true;
  awaitedPlace_ = key;
  resultReady_.wait(lock, [&] { return busyPlaces_.count(key) == 0; });
  awaitingPlace_ = false;
}

void RecordPipeline::Work(RecordWriter& writer) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // Wakes for a new job or for shutdown; an empty queue after the wait can only mean
      // stopping_, as the destructor clears the queue.
      jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Enter and Leave bracket only the write, so what the writer does on this thread is tied to
    // job.seq.
    if (scope_) scope_->Enter(job.seq);
    BufferData data(std::move(job.data), job.size);
    writer.Write(job.report, job.record, job.plan, data);
    if (scope_) scope_->Leave();
    std::vector<char> buffer = data.Release();
    const auto held = static_cast<int64_t>(buffer.size());
    bool wake;
    {
      std::lock_guard lock(mutex_);
      bytesInFlight_ -= held;
      // Kept for the next records while the buffers in flight and spare stay within what
      // may be in flight at most; the rest go back to the system.
      if (bytesInFlight_ + spareBytes_ + held <= kBytesInFlight + kPooledData) {
        spareBytes_ += held;
        spares_.push_back(std::move(buffer));
      }
      // The key goes at zero, so Settle's wait ends as soon as the last record for that place is
      // done.
      if (auto it = busyPlaces_.find(job.key); it != busyPlaces_.end() && --it->second <= 0)
        busyPlaces_.erase(it);
      // Every worker job reports reachedWriter true, with the report as it stands after Write.
      results_[job.seq] = Result{std::move(job.report), true};
      wake = Awaited(job.seq);
    }
    if (wake) resultReady_.notify_all();
  }
}

}  // namespace zov
