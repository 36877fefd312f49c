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

// The stored data of one record, read piece by piece.
class RecordData {
 public:
  virtual ~RecordData() = default;
  // Length of the stored data; -1 when it cannot be read.
  virtual int64_t Size() = 0;
  // Bytes offset to offset+size-1 (fewer at the end); the number read, -1 on error.
  virtual int64_t ReadAt(int64_t offset, char* buffer, int64_t size) = 0;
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

  // Why a record's relative path and name cannot be written below a target directory ("" when
  // they can): a path that does not begin with a backslash, "." or ".." components, a drive,
  // a host path, a control character. Symbolic links are checked at run time.
  static std::string CheckRelativePath(const std::string& path, const std::string& name);

 private:
  std::string CheckPlace(const ZStoreRecord& r, const std::string& path, const std::string& name,
                         const std::string& out, const std::string& dir);
  void PrepareFolder(const std::string& dir);
  uint32_t Checksum(const std::string& path);
  RecordReport& Write(RecordReport& report, const ZStoreRecord& r, RecordData& data);

  Files& files_;
  const QNLEncrypt* key_;
  std::string target_;           // without a trailing backslash
  std::string canonicalTarget_;  // where it really is
  // Caches of this extractor only: records come grouped by folder.
  std::string lastDir_, lastDirCanonical_;  // the folder of the last record, and where it leads
  std::string readyDir_;                    // the folder the last record was written to
  std::set<std::string> createdDirs_;       // folders this extractor created (lower case)
  bool outExists_ = false;                  // the output file of the current record
  uint32_t outAttributes_ = 0;
  RecordExpander expander_;
  std::vector<unsigned char> block_;  // checksum reading
};

}  // namespace zov
