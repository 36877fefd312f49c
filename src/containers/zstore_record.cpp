/*
 * Converts between a ContainerRecord and the packed 544-byte ZStoreRecord, and finds field
 * descriptors in kZStoreFields by ordinal or by name. ToBuffer zeroes the whole buffer and then
 * copies each field in turn, while FromBuffer reads each string up to its first zero byte.
 */
#include "containers/zstore_record.h"

#include <cstring>

#include "util/text.h"

namespace zov {

const ZStoreField* ZStoreFieldByOrdinal(int ordinal) {
  // Ordinal 1 maps to index 0, so 0 or 13 give nullptr.
  if (ordinal < 1 || ordinal > static_cast<int>(kZStoreFields.size())) return nullptr;
  return &kZStoreFields[static_cast<size_t>(ordinal - 1)];
}

const ZStoreField* ZStoreFieldByName(std::string_view name) {
  for (const auto& f : kZStoreFields)
    if (IEquals(f.name, name)) return &f;
  return nullptr;
}

namespace {
bool CopyText(const std::string& in, char (&out)[255]) {
  // Zeroing first means a string that fits always ends in a zero, and one too long leaves the
  // field empty.
  std::memset(out, 0, sizeof out);
  if (in.size() > sizeof out - 1) return false;
  std::memcpy(out, in.data(), in.size());
  return true;
}
}  // namespace

std::string FieldText(const char (&field)[255]) {
  // strnlen stops at 255, so a field with no zero byte still yields 255 characters.
  return std::string(field, strnlen(field, sizeof field));
}

bool ToBuffer(const ContainerRecord& in, ZStoreRecord& out) {
  std::memset(&out, 0, sizeof out);
  out.id = in.id;
  bool ok = CopyText(in.fileName, out.fileName);
  // The earlier result comes last in the condition, so the path is still copied when the name did
  // not fit.
  ok = CopyText(in.filePath, out.filePath) && ok;
  out.fileSize = in.fileSize;
  out.dataSize = in.dataSize;
  out.dateWritten = in.dateWritten;
  out.timeWritten = in.timeWritten;
  out.compressed = in.compressed;
  out.encrypted = in.encrypted;
  out.origDate = in.origDate;
  out.origTime = in.origTime;
  out.origHash = in.origHash;
  return ok;
}

ContainerRecord FromBuffer(const ZStoreRecord& in) {
  ContainerRecord r;
  r.id = in.id;
  r.fileName = FieldText(in.fileName);
  r.filePath = FieldText(in.filePath);
  r.fileSize = in.fileSize;
  r.dataSize = in.dataSize;
  r.dateWritten = in.dateWritten;
  r.timeWritten = in.timeWritten;
  r.compressed = in.compressed;
  r.encrypted = in.encrypted;
  r.origDate = in.origDate;
  r.origTime = in.origTime;
  r.origHash = in.origHash;
  return r;
}

}  // namespace zov
