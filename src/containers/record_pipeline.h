#pragma once
// Records written on a pool of worker threads and reported in record order. The container
// reader stays on the thread that runs the extraction: it reads each record, checks it and its
// place there (RecordExtractor::Prepare), copies the record's stored data and hands the rest of
// the work (checksum of the file there, decryption, expansion, temporary file, rename) to a
// worker. At most a fixed number of records, and a fixed sum of their stored data, are in
// flight, so memory does not grow with the number of records; two records bound for the same
// file are never in flight together.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "containers/record_extractor.h"

namespace zov {

// A Files that many threads may use at once, for a shared one that cannot run calls side by
// side: each keeps its own error state, and the calls into the shared one take turns.
class LockedFiles : public Files {
 public:
  LockedFiles(Files& inner, std::mutex& mutex) : inner_(inner), mutex_(mutex) {}
  bool ToHost(std::string_view path, std::string& host) override;
  std::string ToWindows(std::string_view hostPath) override;
  std::string Canonical(std::string_view path) override;
  bool Exists(std::string_view path) override;
  bool IsDirectory(std::string_view path) override;
  bool GetAttributes(std::string_view path, uint32_t& attributes) override;
  bool SetAttributes(std::string_view path, uint32_t attributes) override;
  bool Delete(std::string_view path) override;
  bool CreateDirectory(std::string_view path) override;
  bool RemoveDirectory(std::string_view path) override;
  bool Rename(std::string_view from, std::string_view to) override;
  bool GetSize(std::string_view path, int64_t& size) override;
  bool GetModified(std::string_view path, FileTime& modified) override;
  bool SetModified(std::string_view path, const FileTime& modified) override;
  std::vector<DirEntry> List(std::string_view directory) override;
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::unique_ptr<File> CreateTemporary(std::string_view directory, std::string& path) override;
  int RemoveStaleTemporaries(std::string_view directory) override;
  bool ReadAll(std::string_view path, std::string& data) override;
  bool WriteAll(std::string_view path, std::string_view data) override;
  bool Link(std::string_view existing, std::string_view link) override;
  bool RemoveTree(std::string_view folder) override;
  bool SyncFileSystem(std::string_view path) override;
  std::string FileSystemOf(std::string_view path) override;
  std::unique_ptr<File> OpenExclusive(std::string_view path) override;
  bool FreeSpace(std::string_view path, int64_t& bytes) override;
  bool MakePrivate(std::string_view folder) override;
  void HoldDriveMap() override;
  void ReleaseDriveMap() override;
  std::string CurrentDirectory() override;
  bool SetCurrentDirectory(std::string_view path) override;
  std::string ProgramPath() override;

 private:
  // Runs one call of the shared Files and keeps its error.
  template <typename F>
  auto Call(F&& f);
  Files& inner_;
  std::mutex& mutex_;
};

// The stored data of a record, copied into memory: the first `size` bytes of a buffer that
// may be longer (a reused one).
class BufferData : public RecordData {
 public:
  explicit BufferData(std::vector<char> bytes) : BufferData(std::move(bytes), -1) {}
  BufferData(std::vector<char> bytes, int64_t size);
  int64_t Size() override { return size_; }
  int64_t ReadAt(int64_t offset, char* buffer, int64_t size) override;
  const char* Contiguous() override { return bytes_.data(); }
  // The buffer, for reuse.
  std::vector<char> Release() { return std::move(bytes_); }

 private:
  std::vector<char> bytes_;
  int64_t size_;
};

// Ties what happens while a record is handled, on whichever thread, to that record (an install
// log that must list it in record order). Enter and Leave bracket the work of one thread for
// the record; Deliver comes, in record order, just before the record's report is given.
class RecordScope {
 public:
  virtual ~RecordScope() = default;
  virtual void Enter(int64_t record) = 0;
  virtual void Leave() = 0;
  virtual void Deliver(int64_t record) = 0;
};

class RecordPipeline {
 public:
  // Stored data up to this size goes to a worker; a longer record is written on the reading
  // thread, as a stream, while the workers go on with theirs.
  static constexpr int64_t kPooledData = int64_t{4} << 20;
  // Records in flight per worker at most. Sizes vary widely and results are taken in record
  // order: a shallow queue leaves the other workers idle behind one long record.
  static constexpr int kDepthPerWorker = 8;
  // Stored data copied for the workers and not yet written, at most (one record more may
  // pass it).
  static constexpr int64_t kBytesInFlight = int64_t{16} << 20;

  struct Result {
    RecordReport report;
    bool reachedWriter = false;  // the checks passed and the record went on to be written
  };

  // Each worker reaches `files` through a Files of its own (Files::ForAnotherThread), or, when
  // `files` cannot give one, through LockedFiles on `filesMutex`. With `staging` the workers
  // stage the files of an install instead of putting them in place.
  RecordPipeline(Files& files, std::mutex& filesMutex, const QNLEncrypt* key, int workers,
                 RecordScope* scope, FileStaging* staging = nullptr);
  // Records not yet started are dropped; those being written are finished.
  ~RecordPipeline();
  RecordPipeline(const RecordPipeline&) = delete;
  RecordPipeline& operator=(const RecordPipeline&) = delete;

  // Whether the workers reach the files through LockedFiles on the mutex: then the reading
  // thread must too.
  bool TakesTurns() const { return takesTurns_; }
  // Records in flight at most (read but not yet taken).
  int Depth() const { return depth_; }
  // Whether another record's stored data may be copied for the workers now.
  bool HasRoom();
  // A buffer of at least `size` bytes for a record's stored data: one a worker has finished
  // with when there is one, so that memory is not taken from the system and cleared again for
  // every record. Its bytes are not cleared.
  std::vector<char> Buffer(int64_t size);
  // Hands a checked record to a worker: its stored data are the first `size` bytes of `data`.
  void Submit(int64_t seq, const ZStoreRecord& r, const RecordPlan& plan, RecordReport report,
              std::string key, std::vector<char> data, int64_t size);
  // The final result of a record handled on the reading thread.
  void Put(int64_t seq, Result result);
  // Waits for the result of record `seq` and takes it.
  Result Take(int64_t seq);
  // Waits until no record in flight is bound for the place `key`.
  void Settle(const std::string& key);

 private:
  struct Job {
    int64_t seq;
    ZStoreRecord record;
    RecordPlan plan;
    RecordReport report;
    std::string key;
    std::vector<char> data;
    int64_t size;
  };
  void Work(RecordWriter& writer);
  // Whether the reading thread waits for what the result of record `seq` brings (its result,
  // or the place it waits on now free): only then is it woken.
  bool Awaited(int64_t seq) const;

  std::mutex mutex_;
  std::condition_variable jobReady_, resultReady_;
  std::deque<Job> jobs_;
  std::map<int64_t, Result> results_;
  std::map<std::string, int> busyPlaces_;
  bool stopping_ = false;
  int64_t bytesInFlight_ = 0;
  int64_t awaitedSeq_ = -1;  // the record whose result the reading thread waits for
  bool awaitingPlace_ = false;
  std::string awaitedPlace_;               // the place it waits to be free
  std::vector<std::vector<char>> spares_;  // buffers workers have finished with
  int64_t spareBytes_ = 0;
  int depth_;
  RecordScope* scope_;
  bool takesTurns_ = false;
  std::vector<std::unique_ptr<Files>> files_;
  std::vector<std::unique_ptr<RecordWriter>> writers_;
  std::vector<std::thread> threads_;
};

}  // namespace zov
