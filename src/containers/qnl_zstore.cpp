/*
 * Implements QNLZStore's record navigation over a ContainerTable. Init binds the table and a
 * caller-owned ZStoreRecord buffer that every fetch fills. Each later call starts with Begin,
 * which clears the last error and fails until Init has succeeded. First sets the table order and
 * Next continues from it; both read through ReadAccepted, which sets atEnd_ and damaged_ so a
 * caller can tell the end of a walk from a damaged record and step past the latter. Failures keep
 * the table's own text in driverText_ alongside the class's code.
 */
#include "containers/qnl_zstore.h"

#include <cstring>

namespace zov {

// Codes this class does not know get an empty text.
const char* QNLZStore::ErrorMessage(int code) {
  switch (code) {
    case kErrNoFileManager:
      return "ZStore FileManager Reference is NULL";
    case kErrInsert:
      return "ZStore File Insert Error.";
    case kErrMissingName:
      return "ZStore Missing File Name Error.";
    case kErrMissingSize:
      return "ZStore Missing File Size Error.";
    case kErrPut:
      return "ZStore File Put Error.";
    case kErrFetch:
      return "ZStore File Fetch Error.";
    case kErrNotInContainer:
      return "ZStore File Not In Container.";
    default:
      return "";
  }
}

bool QNLZStore::Fail(int code) {
  SetError(code, ErrorMessage(code));
  return false;
}

bool QNLZStore::Init(ContainerTable* fileManager, size_t recordSize, ZStoreRecord* record,
                     int blob) {
  ClearError();
  driverText_.clear();
  table_ = nullptr;
  tablePresent_ = false;
  record_ = nullptr;
  // One code covers every bad argument: a null table or buffer, a buffer of the wrong size, or a
  // blob value other than 1.
  if (!fileManager || !record || recordSize != kZStoreRecordSize || blob != 1)
    return Fail(kErrNoFileManager);
  table_ = fileManager;
  tablePresent_ = true;
  record_ = record;
  return true;
}

bool QNLZStore::Begin() {
  ClearError();
  driverText_.clear();
  if (!tablePresent_) return Fail(kErrNoFileManager);
  return true;
}

int64_t QNLZStore::RecordCount(bool useQuery) {
  if (!Begin()) return 0;
  int64_t total = table_->Records();
  if (total < 0) {
    driverText_ = table_->ErrorText();
    Fail(kErrFetch);
    return 0;
  }
  if (!useQuery) return total;
  // Every record the table holds, found by walking it rather than by probing the numbers 1 to
  // the count, so that a gap in the numbers hides nothing.
  int64_t n = 0;
  // Counting goes on while reads fail with atEnd_ false, so damaged records are counted too; only
  // a failure that sets atEnd_ ends the loop.
  for (bool ok = First(ContainerKey::Id, true); ok || !atEnd_; ok = Next()) ++n;
  // The walk's flags and errors are reset, so counting leaves no error behind for the next call.
  atEnd_ = damaged_ = false;
  ClearError();
  driverText_.clear();
  return n;
}

bool QNLZStore::FetchById(int32_t id, bool useQuery) {
  if (!Begin()) return false;
  // The buffer is zeroed and given the id first, so after a failed fetch it holds only the id.
  std::memset(record_, 0, sizeof *record_);
  record_->id = id;
  ContainerRecord r;
  if (!table_->FetchById(id, r) || !ToBuffer(r, *record_)) {
    driverText_ = table_->ErrorText();
    return Fail(kErrFetch);
  }
  return useQuery ? ValidateRecord() : true;
}

bool QNLZStore::ReadAccepted() {
  ContainerRecord r;
  atEnd_ = damaged_ = false;
  for (;;) {
    if (!table_->Next(r)) {
      driverText_ = table_->ErrorText();
      if (table_->ErrorCode() == win32::kInvalidData) {
        // A damaged record: the walk goes on past it; what could be read names it.
        damaged_ = true;
        if (!ToBuffer(r, *record_)) {
          std::memset(record_, 0, sizeof *record_);
          record_->id = r.id;
        }
      } else {
        atEnd_ = true;
      }
      return Fail(kErrFetch);
    }
    if (!ToBuffer(r, *record_)) {
      damaged_ = true;
      driverText_ = "A name of the record does not fit its field.";
      return Fail(kErrFetch);
    }
    // Under a query, records that fail ValidateRecord are skipped without an error, and the loop
    // reads on.
    if (!useQuery_ || ValidateRecord()) return true;
  }
}

bool QNLZStore::First(ContainerKey key, bool useQuery) {
  // atEnd_ starts true, so a failure before any read, such as no table, ends a walk.
  atEnd_ = true;
  damaged_ = false;
  if (!Begin()) return false;
  useQuery_ = useQuery;
  if (!table_->SetOrder(key)) {
    driverText_ = table_->ErrorText();
    return Fail(kErrFetch);
  }
  return ReadAccepted();
}

bool QNLZStore::Next() {
  atEnd_ = true;
  damaged_ = false;
  if (!Begin()) return false;
  return ReadAccepted();
}

int64_t QNLZStore::DataLength() {
  if (!Begin()) return -1;
  // Gives -1 when Begin fails, and otherwise the table's value, which is negative when it fails.
  int64_t n = table_->BlobSize();
  if (n < 0) {
    driverText_ = table_->ErrorText();
    Fail(kErrFetch);
  }
  return n;
}

int64_t QNLZStore::ReadDataAt(int64_t offset, char* buffer, int64_t size) {
  if (!Begin()) return -1;
  int64_t n = table_->ReadBlobAt(offset, buffer, size);
  if (n < 0) {
    driverText_ = table_->ErrorText();
    Fail(kErrFetch);
  }
  return n;
}

}  // namespace zov
