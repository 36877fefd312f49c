/*
 * Writes target files in two ways. WriteBlock builds a file from successive blocks and opens and
 * closes it anew for each one. WriteFileFromBuffer writes one record's bytes as given,
 * zlib-compressed at level 9, or expanded from a zlib stream, through a temporary file in the
 * target's folder that is renamed over the target once complete. Both methods report failures
 * through the inherited error state with a code and text, and WriteBlock also keeps the system
 * error code. Repeated calls reuse the expansion buffer, which is held on the object and only
 * grows, and the per-thread libdeflate decompressor.
 */
#include "util/hdos.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "util/qnl_disk.h"

namespace zov {

namespace {

// Output is written in pieces of at most 64 KiB; a 150,000-byte result goes out as 65,536 + 65,536
// + 18,928 bytes.
constexpr size_t kPiece = 65536;

// Owns one libdeflate decompressor, allocated when constructed; the allocation can fail and leave
// d null, which Expand checks before use.
struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d) libdeflate_free_decompressor(d);
  }
};

// Expands one zlib stream into `out` (capacity bytes); bytes after the stream's end are
// ignored. Returns the zlib status; `size` gets the expanded length.
int Expand(const char* data, size_t length, char* out, size_t capacity, size_t& size) {
  // One decompressor per thread, created on the first call in that thread and freed when the
  // thread ends, so concurrent writers never share its state.
  thread_local Decompressor dec;
  if (!dec.d) return Z_MEM_ERROR;
  size_t actualIn = 0;
  // The _ex form accepts a stream followed by other bytes; its result is mapped to the zlib code
  // that WriteFileFromBuffer passes to SetError.
  libdeflate_result r =
      libdeflate_zlib_decompress_ex(dec.d, data, length, out, capacity, &actualIn, &size);
  switch (r) {
    case LIBDEFLATE_SUCCESS:
      return Z_OK;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return Z_BUF_ERROR;
    case LIBDEFLATE_BAD_DATA:
      return Z_DATA_ERROR;
    default:
      return Z_STREAM_ERROR;
  }
}

}  // namespace

bool HDos::WriteBlock(std::string_view path, const void* data, size_t size, bool firstBlock) {
  ClearError();
  // Reset on every call so that BlockCause reports only the system error of this block.
  blockCause_ = 0;
  Files& files = disk_.GetFiles();
  std::unique_ptr<File> file;
  if (firstBlock) {
    // A delete refused with access denied falls through to the create, which then decides whether
    // the block fails.
    if (files.Exists(path) && !files.Delete(path) && files.ErrorCode() != win32::kAccessDenied) {
      SetError(kErrRemove, "Cant remove existing target file. It may be write protected.");
      return false;
    }
    file = files.Open(path, OpenMode::CreateTruncate);
    if (!file) {
      SetError(kErrCreate, "The target file cannot be created, please check the file path.");
      return false;
    }
  } else {
    file = files.Open(path, OpenMode::Append);
    if (!file) {
      SetError(kErrOpen, "The target file cannot be opened, please check the file path.");
      return false;
    }
  }
  // No handle stays open between blocks, so the order of blocks is kept only by the caller passing
  // firstBlock on the first one.
  if (!file->Write(data, static_cast<int64_t>(size))) {
    blockCause_ = file->ErrorCode();
    SetError(kErrAppend, "The target file cannot be added to.");
    return false;
  }
  if (!file->Close()) {
    blockCause_ = file->ErrorCode();
    SetError(kErrClose, "Error closing:|" + std::string(path) + "|" + file->ErrorText());
    return false;
  }
  return true;
}

int HDos::WriteFileFromBuffer(const char* data, size_t length, uint32_t expectedCrc, Mode mode,
                              int64_t expectedSize, int64_t& bytesWritten, std::string_view path) {
  ClearError();
  // The comparison runs only for a non-zero expected checksum; FileCrc gives 0 for a missing or
  // empty file, so such a target is always written.
  if (expectedCrc != 0 && disk_.FileCrc(path) == expectedCrc) return 1;

  std::vector<char> work;
  const char* out = data;
  size_t outSize = length;
  if (mode == Mode::Expand) {
    // The largest of the expected size (negative counts as 0), the input length and 1000, plus
    // 1000: for an expected size of 5000 and a length of 1200 the capacity is 6000.
    size_t capacity =
        std::max<size_t>({static_cast<size_t>(std::max<int64_t>(expectedSize, 0)), length, 1000}) +
        1000;
    // The working buffer is kept from file to file and never cleared: only the expanded bytes
    // are read from it.
    if (expandCapacity_ < capacity) {
      // Grows only, so a smaller later file reuses the larger buffer.
      expandBuffer_ = std::make_unique_for_overwrite<char[]>(capacity);
      expandCapacity_ = capacity;
    }
    int status = Expand(data, length, expandBuffer_.get(), capacity, outSize);
    if (status != Z_OK) {
      SetError(status, "The data could not be expanded.");
      return 0;
    }
    out = expandBuffer_.get();
  } else if (mode == Mode::Compress) {
    // compressBound is the largest size compress2 can produce for this input, so it cannot run out
    // of room; bound then receives the actual size and the vector is shrunk to it.
    uLongf bound = compressBound(static_cast<uLong>(length));
    work.resize(bound);
    if (compress2(reinterpret_cast<Bytef*>(work.data()), &bound,
                  reinterpret_cast<const Bytef*>(data), static_cast<uLong>(length), 9) != Z_OK) {
      SetError(kErrExpand, "The data could not be compressed.");
      return 0;
    }
    work.resize(bound);
    out = work.data();
    outSize = work.size();
  }
  // Nothing is written for an empty result: 0 is returned and the target is left as it was.
  if (outSize == 0) return 0;

  Files& files = disk_.GetFiles();
  uint32_t attributes = 0;
  // Success here means the target exists, which also decides below whether the temporary file is
  // synced before the rename.
  const bool replacing = files.GetAttributes(path, attributes);
  if (replacing && (attributes & attr::kReadOnly)) {
    // A write-protected file cannot be replaced.
    SetError(kErrCreate, "The target file cannot be created, please check the file path.");
    return 0;
  }

  // The new content is complete on disk before it takes the old file's place.
  std::string temporary;
  // The folder part keeps its trailing separator; with no separator the folder is empty.
  size_t slash = path.find_last_of("\\/");
  std::string folder(slash == std::string_view::npos ? std::string_view()
                                                     : path.substr(0, slash + 1));
  auto file = files.CreateTemporary(folder, temporary);
  if (!file) {
    SetError(kErrCreate, "The target file cannot be created, please check the file path.");
    return 0;
  }
  // Closes the handle before deleting the temporary file, then sets the error and yields the 0
  // that the caller returns.
  auto discard = [&](int code, const std::string& text) {
    file.reset();
    files.Delete(temporary);
    SetError(code, text);
    return 0;
  };
  for (size_t done = 0; done < outSize; done += kPiece) {
    size_t n = std::min(kPiece, outSize - done);
    if (!file->Write(out + done, static_cast<int64_t>(n)))
      return discard(kErrAppend, "The target file cannot be added to.");
  }
  // Only a replaced file could be lost to a crash between the rename and the write-back of
  // the new data; a new file is written without waiting for the disk.
  if ((replacing && !file->Sync()) || !file->Close())
    return discard(kErrClose, "Error closing:|" + std::string(path) + "|" + file->ErrorText());
  // The handle is released before the rename.
  file.reset();
  if (!files.Rename(temporary, path)) {
    files.Delete(temporary);
    SetError(kErrRemove, "Cant remove existing target file. It may be write protected.");
    return 0;
  }
  // Adds the bytes written to disk, which after Compress or Expand differ from length, to the
  // caller's running total.
  bytesWritten += static_cast<int64_t>(outSize);
  return 1;
}

}  // namespace zov
