#pragma once
// QNLZStore: the reader of one open container table. It fills a 544-byte record buffer from
// the table, counts records, fetches by ZST:ID and walks the records in the order of a key.
// ValidateRecord is the hook a caller overrides to leave records out of a pass.
#include <cstdint>
#include <string>

#include "containers/zstore_record.h"
#include "platform/container_table.h"
#include "platform/error_state.h"

namespace zov {

class QNLZStore : public ErrorState {
 public:
  static constexpr int kErrNoFileManager = 5925;
  static constexpr int kErrInsert = 5926;
  static constexpr int kErrMissingName = 5927;
  static constexpr int kErrMissingSize = 5928;
  static constexpr int kErrPut = 5929;
  static constexpr int kErrFetch = 5930;
  static constexpr int kErrNotInContainer = 5931;
  static const char* ErrorMessage(int code);

  virtual ~QNLZStore() = default;

  // Binds the table (its file manager), the record buffer of `recordSize` bytes (544) and
  // BLOB number `blob` (1). A missing reference or a wrong size or number gives 5925.
  bool Init(ContainerTable* fileManager, size_t recordSize, ZStoreRecord* record, int blob = 1);

  // Without the query flag the table's record count; with it the number of records the table
  // holds that ValidateRecord accepts, whatever their numbers (gaps included). A damaged record
  // counts: it is there, and a pass will meet it and fail on it.
  int64_t RecordCount(bool useQuery);
  bool FetchById(int32_t id, bool useQuery);
  bool First(ContainerKey key, bool useQuery);
  bool Next();
  // After a failed First or Next: true when the walk is over (its end, or a table that cannot
  // be read further), false when it met a damaged record and can go on. For a damaged record
  // the buffer holds what could be read of it: always its ZST:ID, its names when they fit.
  bool AtEnd() const { return atEnd_; }
  bool Damaged() const { return damaged_; }
  // Accepts every record; override to leave records out of a pass that uses the query flag.
  virtual bool ValidateRecord() { return true; }

  const ZStoreRecord& Record() const { return *record_; }
  // Length of the current record's ZST:FILEDATA; -1 when it cannot be read.
  int64_t DataLength();
  // Copies bytes 0 to size-1 of the current record's ZST:FILEDATA (fewer when it is shorter);
  // returns the number copied, -1 on error (5930).
  int64_t ReadData(char* buffer, int64_t size) { return ReadDataAt(0, buffer, size); }
  int64_t ReadDataAt(int64_t offset, char* buffer, int64_t size);
  ContainerTable* FileManager() const { return table_; }
  // The table driver's own message for the last failure (for logs and tools).
  const std::string& DriverText() const { return driverText_; }

 private:
  bool Begin();
  bool Fail(int code);
  bool ReadAccepted();

  ContainerTable* table_ = nullptr;
  bool tablePresent_ = false;
  ZStoreRecord* record_ = nullptr;
  bool useQuery_ = false;
  bool atEnd_ = false;
  bool damaged_ = false;
  std::string driverText_;
};

}  // namespace zov
