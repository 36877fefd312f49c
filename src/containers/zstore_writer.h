#pragma once
// The builder side of containers (qzo pack, the server's publish): each file is compressed as
// one zlib stream at level 9, encrypted with the container key when asked (followed by the
// 8-byte trailer), and inserted with its path, name, sizes, times and checksum.
#include <cstdint>
#include <string>
#include <string_view>

#include "containers/qnl_encrypt.h"
#include "platform/container_table.h"
#include "platform/error_state.h"

namespace zov {

struct PackItem {
  std::string filePath;  // relative directory, begins and ends with a backslash
  std::string fileName;
  int32_t origDate = 0;  // last-write date and time of the source (standard date and time)
  int32_t origTime = 0;
  int32_t dateWritten = 0;  // when the record is written into the container
  int32_t timeWritten = 0;
};

// Fills the record's place of a file whose path below the packed folder is `relative` ("/"
// between its parts): ZST:FILEPATH with backslashes, and ZST:FILENAME. Returns why the file
// cannot be stored, empty when it can.
std::string PackItemFor(std::string_view relative, PackItem& item);

class ZStoreWriter : public ErrorState {
 public:
  // `encryptor` (keyed) is needed only for encrypted records.
  explicit ZStoreWriter(ContainerTableBuilder& builder, QNLEncrypt* encryptor = nullptr)
      : builder_(builder), encryptor_(encryptor) {}

  bool Create(std::string_view container);
  // Adds one file's bytes. Errors: 5927 (blank name), 5926 (a name or path over 254
  // characters, a duplicate path and name, encryption or storage failed), 5928 (a file too
  // large for the 32-bit size fields). Detail() tells the reason in words.
  bool Add(const PackItem& item, std::string_view data, bool encrypt);
  bool Finish();
  void Abandon();

  const std::string& Detail() const { return detail_; }
  int32_t LastId() const { return lastId_; }
  int64_t Records() const { return records_; }

 private:
  bool Fail(int code, std::string detail);

  ContainerTableBuilder& builder_;
  QNLEncrypt* encryptor_;
  std::string detail_;
  std::string packed_;  // reused compression buffer
  std::string sealed_;  // reused encryption buffer
  int32_t lastId_ = 0;
  int64_t records_ = 0;
};

}  // namespace zov
