#include "containers/qnl_zstore.h"

#include <cstring>

namespace zov {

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
  int64_t n = 0;
  for (int64_t i = 1; i <= total && i <= INT32_MAX; ++i)
    if (FetchById(static_cast<int32_t>(i), true)) ++n;
  ClearError();
  return n;
}

bool QNLZStore::FetchById(int32_t id, bool useQuery) {
  if (!Begin()) return false;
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
  for (;;) {
    if (!table_->Next(r) || !ToBuffer(r, *record_)) {
      driverText_ = table_->ErrorText();
      return Fail(kErrFetch);
    }
    if (!useQuery_ || ValidateRecord()) return true;
  }
}

bool QNLZStore::First(ContainerKey key, bool useQuery) {
  if (!Begin()) return false;
  useQuery_ = useQuery;
  if (!table_->SetOrder(key)) {
    driverText_ = table_->ErrorText();
    return Fail(kErrFetch);
  }
  return ReadAccepted();
}

bool QNLZStore::Next() {
  if (!Begin()) return false;
  return ReadAccepted();
}

int64_t QNLZStore::DataLength() {
  if (!Begin()) return -1;
  int64_t n = table_->BlobSize();
  if (n < 0) {
    driverText_ = table_->ErrorText();
    Fail(kErrFetch);
  }
  return n;
}

int64_t QNLZStore::ReadData(char* buffer, int64_t size) {
  if (!Begin()) return -1;
  int64_t n = table_->ReadBlob(buffer, size);
  if (n < 0) {
    driverText_ = table_->ErrorText();
    Fail(kErrFetch);
  }
  return n;
}

}  // namespace zov
