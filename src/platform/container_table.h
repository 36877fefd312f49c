#pragma once
// The port of the indexed table driver that holds containers: table "ZStore" with twelve
// fields, three keys and one BLOB per record. The reader opens a container read-only and walks
// it by ZST:ID or in the order of a key; the builder creates a new container and inserts
// records. A file that is not a container, or a damaged one, is refused with an error on the
// object; it never crashes the caller.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_state.h"

namespace zov {

// One record as the table stores it, field by field.
struct ContainerRecord {
  int32_t id = 0;
  std::string fileName;
  std::string filePath;
  int32_t fileSize = 0;
  int32_t dataSize = 0;
  int32_t dateWritten = 0;
  int32_t timeWritten = 0;
  uint8_t compressed = 0;
  uint8_t encrypted = 0;
  int32_t origDate = 0;
  int32_t origTime = 0;
  uint32_t origHash = 0;
};

// The three keys of the table.
enum class ContainerKey {
  Id,           // ZST:KEYID: ZST:ID, unique
  FileName,     // ZST:KEYFILENAME: ZST:FILENAME, duplicates allowed
  PathAndName,  // ZST:KEYPATHANDNAME: ZST:FILEPATH, ZST:FILENAME, unique
};

namespace container {
// Longest ZST:FILENAME and ZST:FILEPATH, in bytes.
constexpr size_t kMaxName = 254;
// The file a container table opens when no name was given.
inline constexpr std::string_view kDefaultFileName = "qnlzstore.qzo";
}  // namespace container

// Errors: win32::kFileNotFound (no such file), win32::kInvalidData (not a container, or a
// damaged one; from Next and FetchById: a damaged record), win32::kHandleEof (no further
// record), win32::kReadFault (the walk cannot go on: the table cannot be read further),
// win32::kFileExists (builder: the file exists, or a record with the same path and name exists),
// win32::kInvalidParameter (a field out of range), win32::kReadFault / kWriteFault (the driver
// failed).
class ContainerTable : public ErrorState {
 public:
  virtual ~ContainerTable() = default;

  // A blank name stands for container::kDefaultFileName.
  virtual void SetName(std::string_view path) = 0;
  virtual const std::string& Name() const = 0;
  // Opens the named file for reading and checks that it is a container.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Number of records; -1 on error.
  virtual int64_t Records() = 0;
  // Reads the record whose ZST:ID is `id`; it becomes the current record.
  virtual bool FetchById(int32_t id, ContainerRecord& record) = 0;
  // Positions before the first record in the order of `key`.
  virtual bool SetOrder(ContainerKey key) = 0;
  // Reads the next record in the order set; it becomes the current record. False with
  // win32::kHandleEof after the last one. A damaged record gives false with
  // win32::kInvalidData and as much of it as could be read (always its ZST:ID); the walk
  // goes on past it. Any other failure ends the walk, as its end does.
  virtual bool Next(ContainerRecord& record) = 0;
  // Length of the current record's BLOB; -1 on error.
  virtual int64_t BlobSize() = 0;
  // Copies bytes offset to offset+size-1 of the current record's BLOB (fewer when the BLOB is
  // shorter); returns the number copied, -1 on error.
  virtual int64_t ReadBlobAt(int64_t offset, void* buffer, int64_t size) = 0;
  int64_t ReadBlob(void* buffer, int64_t size) { return ReadBlobAt(0, buffer, size); }
};

class ContainerTableBuilder : public ErrorState {
 public:
  virtual ~ContainerTableBuilder() = default;

  // Creates a new, empty container; fails with win32::kFileExists when the file exists.
  virtual bool Create(std::string_view path) = 0;
  // Inserts a record with its BLOB. ZST:ID is assigned (highest + 1, from 1) and stored in
  // record.id. Names longer than container::kMaxName bytes are refused.
  virtual bool Insert(ContainerRecord& record, std::string_view blob) = 0;
  // Makes every insert durable and closes the file; without it the container is left empty.
  virtual bool Commit() = 0;
  // Drops uncommitted records and closes the file.
  virtual void Abandon() = 0;
};

}  // namespace zov
