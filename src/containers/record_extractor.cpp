#include "containers/record_extractor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <new>

#include "containers/install_transaction.h"
#include "containers/qnl_zstore.h"
#include "util/crc.h"
#include "util/hdos.h"
#include "util/qnl_disk.h"
#include "util/sha256.h"
#include "util/text.h"

namespace zov {

namespace {
constexpr size_t kMaxOut = 255;
constexpr size_t kWritePiece = 65536;
constexpr size_t kChecksumBlock = size_t{1} << 18;

bool OnlyDots(std::string_view s) {
  return !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
}

// A target that no drive reaches is a host path, whose canonical form the files port gives with
// "/" between components; record paths never hold "/", so one separator serves both forms.
std::string OneSeparator(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The zlib inflater of one long record.
struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit(&z) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// The temporary file of a record, written in pieces of at most 64 KiB; with `checksum` it
// also sums what it writes, for the record of what an install put in place.
class FileSink : public ByteSink {
 public:
  // The crypto port's SHA-256 where there is one (several times faster than our own).
  FileSink(File& file, bool checksum, const QNLEncrypt* key)
      : file_(file), summing_(checksum), fast_(checksum && key ? key->Digest() : nullptr) {}
  bool Put(const char* data, size_t size) override {
    if (summing_) {
      reg_ = ChecksumUpdate(reg_, data, size);
      if (fast_)
        fast_->Update(std::string_view(data, size));
      else
        sha_.Update(data, size);
      total_ += size;
    }
    for (size_t done = 0; done < size; done += kWritePiece)
      if (!file_.Write(data + done, static_cast<int64_t>(std::min(kWritePiece, size - done))))
        return false;
    return true;
  }
  // The file checksum of what was written (0 for nothing).
  uint32_t Checksum() const { return total_ == 0 ? 0 : reg_; }
  // The SHA-256 of what was written, in hex; ends the sum.
  std::string Digest() {
    Sha256Digest digest{};
    if (fast_) return fast_->Final(digest) ? Sha256::Hex(digest) : std::string();
    return sha_.FinalHex();
  }

 private:
  File& file_;
  bool summing_;
  uint32_t reg_ = kChecksumStart;
  Sha256 sha_;
  std::unique_ptr<Sha256Stream> fast_;
  uint64_t total_ = 0;
};
}  // namespace

// ---- Stored data -----------------------------------------------------------------------------

int64_t ReaderData::Size() {
  return reader_.DataLength();
}

int64_t ReaderData::ReadAt(int64_t offset, char* buffer, int64_t size) {
  return reader_.ReadDataAt(offset, buffer, size);
}

// ---- Expansion -------------------------------------------------------------------------------

RecordExpander::RecordExpander() : whole_(libdeflate_alloc_decompressor()) {}

RecordExpander::~RecordExpander() {
  if (whole_) libdeflate_free_decompressor(whole_);
}

bool RecordExpander::Fail(int code, std::string reason, bool decrypt) {
  error_ = code;
  reason_ = std::move(reason);
  decryptFailed_ = decrypt;
  return false;
}

bool RecordExpander::Grow(std::vector<char>& buffer, size_t size) {
  try {
    if (buffer.size() < size) buffer.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return Fail(Z_MEM_ERROR, "not enough memory to expand the record");
  }
}

bool RecordExpander::Expand(RecordData& data, int64_t dataSize, bool encrypted,
                            const QNLEncrypt* key, int64_t expectedSize, ByteSink* sink) {
  error_ = 0;
  reason_.clear();
  decryptFailed_ = false;
  int64_t length = dataSize;
  std::unique_ptr<CipherStream> cipher;
  if (encrypted) {
    int code = QNLEncrypt::kErrNoKey;
    if (key) cipher = key->Decryptor(code);
    if (!cipher) return Fail(code, QNLEncrypt::DecryptorErrorText(code), true);
    // The trailer names the ciphertext's length; it must lie within the data before it.
    unsigned char t[8];
    if (dataSize >= 8) {
      if (data.ReadAt(dataSize - 8, reinterpret_cast<char*>(t), 8) != 8)
        return Fail(HDos::kErrExpand, "the record's data cannot be read");
      if (t[6] == ')' && t[7] == '|' && t[1] == '(') {
        uint32_t n = static_cast<uint32_t>(t[2]) | static_cast<uint32_t>(t[3]) << 8 |
                     static_cast<uint32_t>(t[4]) << 16 | static_cast<uint32_t>(t[5]) << 24;
        if (n > static_cast<uint64_t>(dataSize - 8))
          return Fail(nte::kBadData, QNLEncrypt::SystemErrorText(nte::kBadData), true);
        length = n;
      }
    }
  }
  if (!sink || (length <= static_cast<int64_t>(kWholeLimit) &&
                expectedSize <= static_cast<int64_t>(kWholeLimit)))
    return sink ? Whole(data, length, cipher.get(), expectedSize, sink)
                : Stream(data, length, cipher.get(), expectedSize, nullptr);
  return Stream(data, length, cipher.get(), expectedSize, sink);
}

bool RecordExpander::Whole(RecordData& data, int64_t length, CipherStream* cipher,
                           int64_t expectedSize, ByteSink* sink) {
  const size_t n = static_cast<size_t>(length);
  // Stored data already in memory is used where it is (`length` never passes its end).
  const char* stream = length <= data.Size() ? data.Contiguous() : nullptr;
  if (!stream) {
    if (!Grow(in_, n + 1)) return false;
    if (data.ReadAt(0, in_.data(), length) != length)
      return Fail(HDos::kErrExpand, "the record's data cannot be read");
    stream = in_.data();
  }
  const char* stored = stream;
  size_t streamLength = n;
  if (cipher) {
    if (!Grow(plain_, n + 16)) return false;
    size_t a = 0, b = 0;
    if (!cipher->Update(stored, n, plain_.data(), a) || !cipher->Final(plain_.data() + a, b))
      return Fail(cipher->ErrorCode(), QNLEncrypt::SystemErrorText(cipher->ErrorCode()), true);
    stream = plain_.data();
    streamLength = a + b;
  }
  if (!whole_) return Fail(Z_MEM_ERROR, "not enough memory to expand the record");
  const size_t expected = static_cast<size_t>(expectedSize);
  if (!Grow(out_, expected + 1)) return false;
  size_t used = 0, produced = 0;
  // Bytes after the end of the zlib stream are ignored.
  libdeflate_result r = libdeflate_zlib_decompress_ex(whole_, stream, streamLength, out_.data(),
                                                      expected, &used, &produced);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
    return Fail(Z_BUF_ERROR, "the data expands to more than ZST:FILESIZE (" +
                                 std::to_string(expectedSize) + ") bytes");
  if (r != LIBDEFLATE_SUCCESS) return Fail(Z_DATA_ERROR, "the stored data is not a zlib stream");
  if (produced != expected)
    return Fail(HDos::kErrExpand, "the data expands to " + std::to_string(produced) +
                                      " bytes, not ZST:FILESIZE (" + std::to_string(expected) +
                                      ")");
  if (!sink->Put(out_.data(), produced))
    return Fail(HDos::kErrAppend, "The target file cannot be added to.");
  return true;
}

bool RecordExpander::Stream(RecordData& data, int64_t length, CipherStream* cipher,
                            int64_t expectedSize, ByteSink* sink) {
  Inflater inflater;
  if (sink && !inflater.ready) return Fail(Z_MEM_ERROR, "not enough memory to expand the record");
  if (!Grow(in_, kPiece) || !Grow(plain_, kPiece + 16) || !Grow(out_, kPiece)) return false;
  int64_t total = 0;
  bool ended = !sink;  // without a sink nothing is expanded
  z_stream& z = inflater.z;
  // Expands a piece of the zlib stream into the sink.
  auto feed = [&](const char* p, size_t n) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z.avail_in = static_cast<uInt>(n);
    while (!ended) {
      z.next_out = reinterpret_cast<Bytef*>(out_.data());
      z.avail_out = static_cast<uInt>(kPiece);
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t got = kPiece - z.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return Fail(rc == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR,
                    "the stored data is not a zlib stream");
      if (got > static_cast<uint64_t>(expectedSize - total))
        return Fail(Z_BUF_ERROR, "the data expands to more than ZST:FILESIZE (" +
                                     std::to_string(expectedSize) + ") bytes");
      total += static_cast<int64_t>(got);
      if (got > 0 && !sink->Put(out_.data(), got))
        return Fail(HDos::kErrAppend, "The target file cannot be added to.");
      if (rc == Z_STREAM_END) ended = true;
      // More output may be pending only when the output piece was filled.
      if (z.avail_out != 0 && (z.avail_in == 0 || rc == Z_BUF_ERROR)) break;
    }
    return true;
  };
  for (int64_t offset = 0; offset < length;) {
    int64_t want = std::min<int64_t>(static_cast<int64_t>(kPiece), length - offset);
    if (data.ReadAt(offset, in_.data(), want) != want)
      return Fail(HDos::kErrExpand, "the record's data cannot be read");
    offset += want;
    const char* piece = in_.data();
    size_t pieceLength = static_cast<size_t>(want);
    if (cipher) {
      if (!cipher->Update(in_.data(), pieceLength, plain_.data(), pieceLength))
        return Fail(cipher->ErrorCode(), QNLEncrypt::SystemErrorText(cipher->ErrorCode()), true);
      piece = plain_.data();
    } else if (ended) {
      break;  // the rest after the zlib stream is not read
    }
    if (!feed(piece, pieceLength)) return false;
  }
  if (cipher) {
    size_t last = 0;
    // An empty message has no block to end it: a failure as with any damaged ciphertext.
    if (length == 0 || !cipher->Final(plain_.data(), last))
      return Fail(
          cipher->ErrorCode() ? cipher->ErrorCode() : nte::kBadData,
          QNLEncrypt::SystemErrorText(cipher->ErrorCode() ? cipher->ErrorCode() : nte::kBadData),
          true);
    if (!feed(plain_.data(), last)) return false;
  }
  if (!sink) return true;
  if (!ended) return Fail(Z_DATA_ERROR, "the stored data ends before its zlib stream does");
  if (total != expectedSize)
    return Fail(HDos::kErrExpand, "the data expands to " + std::to_string(total) +
                                      " bytes, not ZST:FILESIZE (" + std::to_string(expectedSize) +
                                      ")");
  return true;
}

// ---- One record ------------------------------------------------------------------------------

RecordExtractor::RecordExtractor(Files& files, const QNLEncrypt* key, std::string_view target)
    : files_(files), target_(QNLUTIL::RemoveBackslash(RTrim(target))), writer_(files, key) {
  // Where the target really is; every output path must stay below it.
  canonicalTarget_ = OneSeparator(files_.Canonical(target_));
  while (!canonicalTarget_.empty() && canonicalTarget_.back() == '\\') canonicalTarget_.pop_back();
}

void RecordExtractor::TargetMade() {
  // Kept in the form Prepare gives the folder of a record at the target's top.
  createdDirs_.insert(Lower(QNLUTIL::DirectoryPart(target_ + "\\x")));
}

std::string RecordExtractor::OutputPath(const ZStoreRecord& r) const {
  return target_ + RTrim(FieldText(r.filePath)) + RTrim(FieldText(r.fileName));
}

std::string RecordExtractor::CheckRelativePath(const std::string& path, const std::string& name) {
  if (path.empty() || path.front() != '\\') return "ZST:FILEPATH does not begin with a backslash";
  if (name.empty()) return "the record has no file name";
  if (name.find('\\') != std::string::npos) return "ZST:FILENAME holds a directory";
  std::string relative = path + name;
  // Windows file names hold no control characters.
  for (unsigned char c : relative)
    if (c < 0x20) return "the name holds a control character, which a file name cannot hold";
  if (relative.find_first_of(":/") != std::string::npos)
    return "the path names a drive or a host path";
  size_t start = 1;
  while (start <= relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    if (OnlyDots(std::string_view(relative).substr(start, end - start)))
      return "the path leaves the target directory";
    start = end + 1;
  }
  return {};
}

std::string RecordExtractor::CheckPlace(const ZStoreRecord& r, const std::string& path,
                                        const std::string& name, const std::string& out,
                                        const std::string& dir, RecordPlan& plan,
                                        const std::function<void(const std::string&)>& settle) {
  if (r.fileSize < 0 || r.dataSize < 0) return "negative size in the record";
  if (std::string why = CheckRelativePath(path, name); !why.empty()) return why;
  if (out.size() > kMaxOut) return "the output path is longer than 255 characters";
  // Symbolic links on the way may lead elsewhere: compare where the folder really is (looked
  // up once for a run of records in the same folder), and where the file leads when it exists.
  if (dir != lastDir_) {
    lastDir_ = dir;
    lastDirCanonical_ = OneSeparator(files_.Canonical(QNLUTIL::RemoveBackslash(dir)));
  }
  auto inside = [&](const std::string& real) {
    return !canonicalTarget_.empty() && !real.empty() &&
           IStartsWith(real + "\\", canonicalTarget_ + "\\");
  };
  if (!inside(lastDirCanonical_)) return "the path leaves the target directory";
  if (settle) settle(Lower(lastDirCanonical_ + "\\" + name));
  // In a folder this extractor created, only its own files exist, and no two records share
  // a path and name: the file is new and need not be looked up.
  plan = RecordPlan{};
  plan.exists = !createdDirs_.count(Lower(dir)) && files_.GetAttributes(out, plan.attributes);
  // The folder is inside; a name in it that is no symbolic link is too.
  if (plan.exists && (plan.attributes & attr::kReparsePoint) &&
      !IStartsWith(OneSeparator(files_.Canonical(out)), canonicalTarget_ + "\\"))
    return "the path leaves the target directory";
  return {};
}

std::string RecordExtractor::PrepareFolder(const std::string& dir) {
  if (dir == readyDir_) return readyFolder_;
  readyDir_ = dir;
  readyFolder_ = dir;
  if (files_.IsDirectory(dir)) {
    // Temporary files of an earlier run that was killed go before this one writes here; during
    // an install only at its first visit, since the files it staged there wait for its commit.
    if (!staging_ || staging_->FirstUse(dir)) files_.RemoveStaleTemporaries(dir);
    return dir;
  }
  // The folders below the target, made one by one. During an install a file of the root that
  // has the name of a folder of the new version stays until the commit: the folder's files
  // wait in a stand-in beside it.
  std::string d = QNLUTIL::RemoveBackslash(dir);
  for (size_t i = target_.size() + 1; i <= d.size(); ++i) {
    if (i < d.size() && d[i] != '\\') continue;
    std::string prefix = d.substr(0, i);
    if (files_.IsDirectory(prefix)) continue;
    if (staging_ && files_.Exists(prefix)) {
      const std::string standIn = staging_->StandIn(prefix);
      d = standIn + d.substr(i);
      i = standIn.size();
      prefix = standIn;
      if (files_.IsDirectory(prefix)) continue;
    }
    if (staging_ && !staging_->MakingFolder(prefix)) break;
    files_.CreateDirectory(prefix);
  }
  readyFolder_ = QNLUTIL::AppendBackslash(d);
  if (files_.IsDirectory(readyFolder_)) {
    createdDirs_.insert(Lower(dir));
    if (staging_) staging_->FirstUse(readyFolder_);
  }
  return readyFolder_;
}

uint32_t RecordWriter::Checksum(const std::string& path, int64_t size) {
  auto file = files_.Open(path, OpenMode::Read);
  if (!file) return 0;
  // A file of another length is not current, whatever its checksum: it is not read at all.
  if (size <= 0 || file->Size() != size) return 0;
  const auto block = static_cast<int64_t>(std::min<uint64_t>(kChecksumBlock, uint64_t(size)));
  if (static_cast<int64_t>(block_.size()) < block) block_.resize(static_cast<size_t>(block));
  uint32_t reg = kChecksumStart;
  for (int64_t total = 0; total < size;) {
    const int64_t n = file->Read(block_.data(), std::min(block, size - total));
    if (n <= 0) return 0;  // shorter than it was a moment ago
    reg = ChecksumUpdate(reg, block_.data(), static_cast<size_t>(n));
    total += n;
  }
  return reg;
}

bool RecordExtractor::Prepare(const ZStoreRecord& r, RecordData& data, RecordReport& report,
                              RecordPlan& plan,
                              const std::function<void(const std::string&)>& settle) {
  report = RecordReport{};
  std::string path = RTrim(FieldText(r.filePath));
  std::string name = RTrim(FieldText(r.fileName));
  report.relative = path + name;
  report.out = target_ + report.relative;
  const std::string& out = report.out;
  const std::string dir = QNLUTIL::DirectoryPart(out);
  if (std::string why = CheckPlace(r, path, name, out, dir, plan, settle); !why.empty()) {
    report.state = RecordState::Refused;
    report.reason = why;
    return false;
  }
  int64_t stored = data.Size();
  if (stored < 0) {
    report.reason = "the record's data cannot be read";
    return false;
  }
  if (stored < r.dataSize) {
    report.state = RecordState::Refused;
    report.reason = "the record's data is shorter than ZST:DATASIZE";
    return false;
  }
  // What is in the way is never opened: a folder, or a pipe, socket or device that would
  // block or feed the checksum for ever.
  if (plan.exists && (plan.attributes & attr::kDirectory)) {
    if (!staging_ || !staging_->FolderGoes(out)) {
      report.error = HDos::kErrCreate;
      report.reason = "a folder of that name is in the way";
      return false;
    }
    // During an install the folder stays until the commit, which takes it away when it holds
    // nothing but the toolkit's files.
    plan.exists = false;
    plan.attributes = 0;
  }
  if (plan.exists && (plan.attributes & attr::kDevice)) {
    report.error = HDos::kErrCreate;
    report.reason = "the target is not a regular file (a pipe, socket or device); not opened";
    return false;
  }
  plan.folder = PrepareFolder(dir);
  return true;
}

RecordReport RecordExtractor::Extract(const ZStoreRecord& r, RecordData& data,
                                      const std::function<bool()>& midway) {
  RecordReport report;
  RecordPlan plan;
  if (!Prepare(r, data, report, plan)) return report;
  if (midway && !midway()) {
    report.state = RecordState::Ended;
    return report;
  }
  return writer_.Write(report, r, plan, data);
}

RecordReport& RecordWriter::Write(RecordReport& report, const ZStoreRecord& r, RecordPlan& plan,
                                  RecordData& data) {
  if (r.encrypted > 1) {
    report.state = RecordState::Skipped;
    report.reason = "unknown ZST:ENCRYPTED value " + std::to_string(r.encrypted);
    return report;
  }
  const std::string& out = report.out;
  const bool encrypted = r.encrypted == 1;
  auto failed = [&](int code, std::string reason, bool decrypt = false) -> RecordReport& {
    report.state = RecordState::Failed;
    report.error = code;
    report.reason = std::move(reason);
    report.decryptFailed = decrypt;
    return report;
  };
  // An unencrypted record clears the read-only flag of the file it replaces; an encrypted one
  // leaves it, so a read-only file is not replaced.
  if (!encrypted && plan.exists && (plan.attributes & attr::kReadOnly)) {
    // During an install the live file keeps its flag until the commit puts the new one there.
    if (staging_ == nullptr) files_.SetAttributes(out, attr::kNormal);
    plan.attributes &= ~attr::kReadOnly;
  }
  // Already current: the same checksum (an empty file for an empty record). An encrypted
  // record must still decrypt with the key.
  // During an install, what an earlier container of it staged for the file is what it holds.
  const std::string staged = staging_ ? staging_->Staged(out) : std::string();
  const std::string& holder = staged.empty() ? out : staged;
  bool current = false;
  if (plan.exists || !staged.empty()) {
    int64_t size = -1;
    current = r.fileSize == 0 ? files_.GetSize(holder, size) && size == 0
                              : r.origHash != 0 && Checksum(holder, r.fileSize) == r.origHash;
  }
  if (current) {
    if (encrypted && !expander_.Expand(data, r.dataSize, true, key_, r.fileSize, nullptr))
      return failed(expander_.ErrorCode(), expander_.Reason(), expander_.DecryptFailed());
    report.state = RecordState::Written;
    return report;
  }
  if (plan.exists && (plan.attributes & attr::kReadOnly))
    return failed(HDos::kErrCreate, "the file there is read-only");

  // The new content is complete on disk before it takes the old file's place.
  if (staging_)
    if (std::string why = staging_->Stopped(); !why.empty()) return failed(HDos::kErrCreate, why);
  std::string temporary;
  auto file = files_.CreateTemporary(
      plan.folder.empty() ? QNLUTIL::DirectoryPart(out) : plan.folder, temporary);
  if (!file)
    return failed(HDos::kErrCreate, "The target file cannot be created: " + files_.ErrorText());
  auto discard = [&] {
    file.reset();
    files_.Delete(temporary);
  };
  FileSink sink(*file, staging_ != nullptr, key_);
  if (!expander_.Expand(data, r.dataSize, encrypted, key_, r.fileSize, &sink)) {
    std::string why = expander_.ErrorCode() == HDos::kErrAppend && !file->ErrorText().empty()
                          ? expander_.Reason() + " " + file->ErrorText()
                          : expander_.Reason();
    if (staging_ && file->ErrorCode() == win32::kDiskFull) staging_->OutOfSpace(out, r.fileSize);
    discard();
    return failed(expander_.ErrorCode(), why, expander_.DecryptFailed());
  }
  // Only a replaced file could be lost to a crash between the rename and the write-back of
  // the new data; a new file is written without waiting for the disk. An install syncs all
  // its files at once before its commit.
  if ((plan.exists && !staging_ && !file->Sync()) || !file->Close()) {
    std::string why = "Error closing:|" + out + "|" + file->ErrorText();
    if (staging_ && file->ErrorCode() == win32::kDiskFull) staging_->OutOfSpace(out, r.fileSize);
    discard();
    return failed(HDos::kErrClose, why);
  }
  file.reset();
  if (staging_) {
    staging_->StageDigest(out, sink.Digest());
    staging_->Stage(temporary, out, sink.Checksum(), plan.exists);
    report.state = RecordState::Written;
    report.staged = true;
    return report;
  }
  if (!files_.Rename(temporary, out)) {
    std::string why = "the file cannot be put in place: " + files_.ErrorText();
    files_.Delete(temporary);
    return failed(HDos::kErrRemove, why);
  }
  report.state = RecordState::Written;
  return report;
}

}  // namespace zov
