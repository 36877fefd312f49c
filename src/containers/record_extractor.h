#pragma once
// The work of one container record, in one place for every way of running it (the window's
// one record per tick, the tools' plain loop): checks of the record and of its place below the
// target, folders, the file already there, then the stored data decrypted and expanded as a
// stream into a temporary file that takes the file's place only when it is complete.
//
// Memory follows a fixed budget whatever sizes a record declares: records up to kWholeLimit
// are expanded in one piece, longer ones in pieces of kPiece bytes. Everything the work needs
// is handed in or owned by the extractor, so one extractor per worker can run side by side.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "containers/qnl_encrypt.h"
#include "containers/zstore_record.h"
#include "platform/files.h"

struct libdeflate_decompressor;

namespace zov {

class QNLZStore;
class FileStaging;

// The stored data of one record, read piece by piece.
class RecordData {
 public:
  virtual ~RecordData() = default;
  // Length of the stored data; -1 when it cannot be read.
  virtual int64_t Size() = 0;
  // Bytes offset to offset+size-1 (fewer at the end); the number read, -1 on error.
  virtual int64_t ReadAt(int64_t offset, char* buffer, int64_t size) = 0;
  // The whole stored data in memory, when it is there; nullptr when it must be read.
  virtual const char* Contiguous() { return nullptr; }
};

// The current record of a reader.
class ReaderData : public RecordData {
 public:
  explicit ReaderData(QNLZStore& reader) : reader_(reader) {}
  int64_t Size() override;
  int64_t ReadAt(int64_t offset, char* buffer, int64_t size) override;

 private:
  QNLZStore& reader_;
};

// Where expanded bytes go, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Put(const char* data, size_t size) = 0;
};

// What became of one record.
enum class RecordState {
  Written,  // written, or already current on disk (counts)
  Failed,   // could not be read, decrypted, expanded or written (does not count)
  Refused,  // unsafe or inconsistent record: nothing written (does not count)
  Skipped,  // ZST:ENCRYPTED holds an unknown value (does not count)
  Ended,    // the run ended while the record was handled
  // Not a record: the container cannot be read past this point, `reason` says why; the
  // records after it are not reached.
  Unreached,
};

struct RecordReport {
  RecordState state = RecordState::Failed;
  std::string relative;  // ZST:FILEPATH + ZST:FILENAME
  std::string out;       // the output path
  std::string reason;    // why it failed or was refused
  // The file writer's error number (5600 to 5607), the zlib status of a failed expansion
  // (-2 to -5, or 5402), or the cipher's error number.
  int error = 0;
  bool decryptFailed = false;  // the reason is the encryptor's error text
  // Written beside its place, where it waits for the install's commit (state Written).
  bool staged = false;
};

// Decrypts and expands the stored data of one record as a stream.
class RecordExpander {
 public:
  static constexpr size_t kPiece = size_t{256} << 10;
  static constexpr size_t kWholeLimit = size_t{4} << 20;

  RecordExpander();
  ~RecordExpander();
  RecordExpander(const RecordExpander&) = delete;
  RecordExpander& operator=(const RecordExpander&) = delete;

  // Reads `dataSize` bytes of stored data, decrypts them with `key` when `encrypted` (only the
  // ciphertext the trailer names, when there is one), and expands the zlib stream into `sink`.
  // True when the stream expanded to exactly `expectedSize` bytes. Without a sink only the
  // decryption is checked.
  bool Expand(RecordData& data, int64_t dataSize, bool encrypted, const QNLEncrypt* key,
              int64_t expectedSize, ByteSink* sink);
  int ErrorCode() const { return error_; }
  const std::string& Reason() const { return reason_; }
  bool DecryptFailed() const { return decryptFailed_; }

 private:
  bool Fail(int code, std::string reason, bool decrypt = false);
  bool Grow(std::vector<char>& buffer, size_t size);
  bool Whole(RecordData& data, int64_t length, CipherStream* cipher, int64_t expectedSize,
             ByteSink* sink);
  bool Stream(RecordData& data, int64_t length, CipherStream* cipher, int64_t expectedSize,
              ByteSink* sink);

  std::vector<char> in_, plain_, out_;
  libdeflate_decompressor* whole_ = nullptr;
  int error_ = 0;
  std::string reason_;
  bool decryptFailed_ = false;
};

// What the checks of a record found in its place, for the writing that follows.
struct RecordPlan {
  bool exists = false;
  uint32_t attributes = 0;
  // The folder the new file is written in: its own, or during an install the one that stands
  // in for it while a file of the root still has its name.
  std::string folder;
};

// Writes one checked record: the checksum of the file already there, decryption, expansion,
// the temporary file and its rename. Everything it uses is its own or handed in, so writers on
// several threads run side by side (each with a Files of its own, see LockedFiles).
class RecordWriter {
 public:
  RecordWriter(Files& files, const QNLEncrypt* key) : files_(files), key_(key) {}
  // During an install the new file is staged beside its target instead of renamed over it.
  void SetStaging(FileStaging* staging) { staging_ = staging; }
  RecordReport& Write(RecordReport& report, const ZStoreRecord& r, RecordPlan& plan,
                      RecordData& data);

 private:
  // Checksum of the file at `path` when it is `size` bytes long; 0 when it is not (or cannot
  // be read).
  uint32_t Checksum(const std::string& path, int64_t size);

  Files& files_;
  const QNLEncrypt* key_;
  FileStaging* staging_ = nullptr;
  RecordExpander expander_;
  std::vector<unsigned char> block_;  // checksum reading
};

class RecordExtractor {
 public:
  // `target`: the target directory in Windows form (a trailing backslash is dropped). `key`
  // decrypts encrypted records (nullptr: they fail as with a key that was never set).
  RecordExtractor(Files& files, const QNLEncrypt* key, std::string_view target);

  // The output path of a record: the target + ZST:FILEPATH + ZST:FILENAME, right-trimmed.
  std::string OutputPath(const ZStoreRecord& r) const;
  // Handles one record. `midway` runs after the checks and before the data is read; false
  // from it ends the record with RecordState::Ended.
  RecordReport Extract(const ZStoreRecord& r, RecordData& data,
                       const std::function<bool()>& midway = {});

  // The first half of Extract, in record order on one thread: the checks of the record and of
  // its place, and its folders. True when the record goes on to a RecordWriter with `plan`;
  // false when `report` is final. `settle` hears the key of the record's place (where it
  // really is, in lower case) before the place is looked at, so that a caller with records in
  // flight can wait for one bound for the same file.
  bool Prepare(const ZStoreRecord& r, RecordData& data, RecordReport& report, RecordPlan& plan,
               const std::function<void(const std::string&)>& settle = {});
  RecordWriter& Writer() { return writer_; }
  // The target folder was made for this extraction: like the folders made below it, it holds
  // only what this extractor writes, so no name in it needs looking up.
  void TargetMade();
  // The install the records belong to; nullptr writes every file in place at once.
  void SetStaging(FileStaging* staging) {
    staging_ = staging;
    writer_.SetStaging(staging);
  }

  // Why a record's relative path and name cannot be written below a target directory ("" when
  // they can): a path that does not begin with a backslash, "." or ".." components, a drive,
  // a host path, a control character. Symbolic links are checked at run time.
  static std::string CheckRelativePath(const std::string& path, const std::string& name);

 private:
  std::string CheckPlace(const ZStoreRecord& r, const std::string& path, const std::string& name,
                         const std::string& out, const std::string& dir, RecordPlan& plan,
                         const std::function<void(const std::string&)>& settle);
  // Makes the record's folder; returns the folder its file is written in.
  std::string PrepareFolder(const std::string& dir);

  Files& files_;
  std::string target_;           // without a trailing backslash
  std::string canonicalTarget_;  // where it really is
  // Caches of this extractor only: records come grouped by folder.
  std::string lastDir_, lastDirCanonical_;  // the folder of the last record, and where it leads
  std::string readyDir_;                    // the folder the last record was written to
  std::string readyFolder_;                 // where its files are written
  std::set<std::string> createdDirs_;       // folders this extractor created (lower case)
  FileStaging* staging_ = nullptr;
  RecordWriter writer_;
};

}  // namespace zov
