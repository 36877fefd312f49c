#pragma once
// The file writer: appends transfer blocks to a file, and writes a record's expanded data.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_state.h"
#include "platform/files.h"

namespace zov {

class QNLDisk;

class HDos : public ErrorState {
 public:
  static constexpr int kErrRemove = 5600;
  static constexpr int kErrCreate = 5602;
  static constexpr int kErrOpen = 5603;
  static constexpr int kErrAppend = 5604;
  static constexpr int kErrClose = 5607;
  static constexpr int kErrExpand = 5402;

  enum class Mode { Plain = 0, Compress = 1, Expand = 2 };

  explicit HDos(QNLDisk& disk) : disk_(disk) {}

  // A transfer block: the first block (firstBlock) deletes any existing file (an access-denied
  // failure of the delete is ignored, any other gives 5600) and creates it anew (5602); later
  // blocks are appended (5603 when the file cannot be opened).
  bool WriteBlock(std::string_view path, const void* data, size_t size, bool firstBlock);
  // The system error behind the last failed WriteBlock (win32::kDiskFull for a full disk), or 0.
  int BlockCause() const { return blockCause_; }

  // Writes `length` bytes of `data` to `path` in the given mode. With a non-zero expected
  // checksum equal to the file's current checksum nothing is touched and 1 is returned. The new
  // content goes to a temporary file in the same folder that replaces the target only when it
  // is complete, so a failure never loses the old file. 1 on success, 0 on failure.
  int WriteFileFromBuffer(const char* data, size_t length, uint32_t expectedCrc, Mode mode,
                          int64_t expectedSize, int64_t& bytesWritten, std::string_view path);

 private:
  QNLDisk& disk_;
  int blockCause_ = 0;
  std::unique_ptr<char[]> expandBuffer_;
  size_t expandCapacity_ = 0;
};

}  // namespace zov
