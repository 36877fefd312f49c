/*
 * ZStoreWriter builds a container through builder_. Create starts it, each Add compresses one file
 * with zlib at level 9, encrypts it when asked and inserts a record, Finish commits and Abandon
 * drops the build. Each call clears the previous error first, and failures go through Fail, which
 * stores the message for the code plus a detail. PackItemFor turns a slash-separated relative path
 * into the folder and name a record holds.
 */
#include "containers/zstore_writer.h"

#include <zlib.h>

#include <limits>
#include <new>

#include "containers/qnl_disk_ex.h"
#include "containers/qnl_zstore.h"
#include "util/crc.h"

namespace zov {

// Returns false so callers can return its result directly.
bool ZStoreWriter::Fail(int code, std::string detail) {
  SetError(code, QNLZStore::ErrorMessage(code));
  detail_ = std::move(detail);
  return false;
}

bool ZStoreWriter::Create(std::string_view container) {
  ClearError();
  detail_.clear();
  records_ = 0;
  lastId_ = 0;
  if (!builder_.Create(container)) return Fail(QNLZStore::kErrInsert, builder_.ErrorText());
  return true;
}

bool ZStoreWriter::Add(const PackItem& item, std::string_view data, bool encrypt) {
  ClearError();
  detail_.clear();
  if (item.fileName.empty()) return Fail(QNLZStore::kErrMissingName, "The file has no name.");
  if (item.fileName.size() > container::kMaxName)
    return Fail(QNLZStore::kErrInsert,
                "ZST:FILENAME is longer than 254 characters: " + item.fileName);
  if (item.filePath.size() > container::kMaxName)
    return Fail(QNLZStore::kErrInsert,
                "ZST:FILEPATH is longer than 254 characters: " + item.filePath);
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  // Leaving 1024 bytes of headroom keeps the int32 casts of the sizes below in range.
  if (data.size() > kMax - 1024)
    return Fail(QNLZStore::kErrMissingSize,
                "The file is too large for a container record: " + item.filePath + item.fileName);

  // compressBound gives the worst-case output size, and the buffer is shrunk to the real length
  // after compressing.
  uLongf packedLength = compressBound(static_cast<uLong>(data.size()));
  // Resizing for a very large file can throw, and the throw is reported as an ordinary failure.
  try {
    packed_.resize(packedLength);
  } catch (const std::bad_alloc&) {
    return Fail(QNLZStore::kErrInsert, "Not enough memory to compress " + item.fileName);
  }
  if (compress2(reinterpret_cast<Bytef*>(packed_.data()), &packedLength,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                9) != Z_OK)
    return Fail(QNLZStore::kErrInsert, "The file cannot be compressed: " + item.fileName);
  packed_.resize(packedLength);

  // packed_ and sealed_ are members reused by each Add, so this view is valid only until the next
  // call.
  std::string_view stored = packed_;
  if (encrypt) {
    if (!encryptor_ || !encryptor_->KeyPresent())
      return Fail(QNLZStore::kErrInsert, "No container key is set for an encrypted record.");
    // Ciphertext (padded to the next 8 bytes), the trailer and the terminating zero byte.
    size_t room = packed_.size() + 8 + 8 + 1;
    if (room > kMax)
      return Fail(QNLZStore::kErrMissingSize, "The file is too large to encrypt: " + item.fileName);
    // For example, 100 packed bytes need 117 bytes of room.
    sealed_.assign(room, '\0');
    size_t n = encryptor_->CryptBuffer(packed_.size(), packed_.data(), sealed_.size(), false,
                                       packed_.size(), QNLEncrypt::kEncrypt, sealed_.data());
    if (n == 0) return Fail(QNLZStore::kErrInsert, encryptor_->ErrorText());
    stored = std::string_view(sealed_.data(), n);
  }

  ContainerRecord r;
  r.fileName = item.fileName;
  r.filePath = item.filePath;
  r.fileSize = static_cast<int32_t>(data.size());
  // dataSize is the stored length after compressing and encrypting, while fileSize is the original
  // length.
  r.dataSize = static_cast<int32_t>(stored.size());
  r.dateWritten = item.dateWritten;
  r.timeWritten = item.timeWritten;
  r.compressed = 1;
  r.encrypted = encrypt ? 1 : 0;
  r.origDate = item.origDate;
  r.origTime = item.origTime;
  // The checksum covers the original data, not the stored bytes.
  r.origHash = ChecksumUpdate(kChecksumStart, data.data(), data.size());
  if (!builder_.Insert(r, stored)) return Fail(QNLZStore::kErrInsert, builder_.ErrorText());
  // Keeps the id that r holds once Insert has taken it.
  lastId_ = r.id;
  ++records_;
  return true;
}

bool ZStoreWriter::Finish() {
  ClearError();
  detail_.clear();
  if (!builder_.Commit()) return Fail(QNLZStore::kErrPut, builder_.ErrorText());
  return true;
}

void ZStoreWriter::Abandon() {
  builder_.Abandon();
}

// For example, "a/b/c.txt" gives filePath "\a\b\" and fileName "c.txt". Returns the text that
// CheckRelativePath or the backslash check produces.
std::string PackItemFor(std::string_view relative, PackItem& item) {
  item.filePath = "\\";
  item.fileName.clear();
  size_t pos = 0;
  // The condition uses <= so that the part after the last slash is read; pos then becomes size
  // plus one and the loop ends.
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(pos, end - pos);
    // A backslash inside a name would read back as a folder.
    if (part.find('\\') != std::string_view::npos) return "a name holds a backslash";
    // The last part is always the name, so a trailing slash leaves it empty, while empty folder
    // parts such as the one in "a//b" are skipped.
    if (end == relative.size())
      item.fileName = part;
    else if (!part.empty())
      item.filePath.append(part).push_back('\\');
    pos = end + 1;
  }
  return QNLDiskEx::CheckRelativePath(item.filePath, item.fileName);
}

}  // namespace zov
