#pragma once
// The container record as the reader's buffer holds it: 544 bytes, fields at fixed offsets,
// strings zero-terminated in 255-byte fields (at most 254 characters).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/container_table.h"

namespace zov {

#pragma pack(push, 1)
struct ZStoreRecord {
  int32_t id;           // ZST:ID
  char fileName[255];   // ZST:FILENAME
  char filePath[255];   // ZST:FILEPATH, begins and ends with a backslash
  int32_t fileSize;     // ZST:FILESIZE
  int32_t dataSize;     // ZST:DATASIZE
  int32_t dateWritten;  // ZST:DATEWRITTEN (standard date)
  int32_t timeWritten;  // ZST:TIMEWRITTEN (standard time)
  uint8_t compressed;   // ZST:COMPRESSED
  uint8_t encrypted;    // ZST:ENCRYPTED
  int32_t origDate;     // ZST:ORIGDATE
  int32_t origTime;     // ZST:ORIGTIME
  uint32_t origHash;    // ZST:ORIGHASH
};
#pragma pack(pop)

constexpr size_t kZStoreRecordSize = 544;
static_assert(sizeof(ZStoreRecord) == kZStoreRecordSize);
static_assert(offsetof(ZStoreRecord, id) == 0);
static_assert(offsetof(ZStoreRecord, fileName) == 4);
static_assert(offsetof(ZStoreRecord, filePath) == 259);
static_assert(offsetof(ZStoreRecord, fileSize) == 514);
static_assert(offsetof(ZStoreRecord, dataSize) == 518);
static_assert(offsetof(ZStoreRecord, dateWritten) == 522);
static_assert(offsetof(ZStoreRecord, timeWritten) == 526);
static_assert(offsetof(ZStoreRecord, compressed) == 530);
static_assert(offsetof(ZStoreRecord, encrypted) == 531);
static_assert(offsetof(ZStoreRecord, origDate) == 532);
static_assert(offsetof(ZStoreRecord, origTime) == 536);
static_assert(offsetof(ZStoreRecord, origHash) == 540);

enum class FieldType { Long, String, Byte, ULong };

// A field of the record, addressed by ordinal (1 to 12) or by name.
struct ZStoreField {
  int ordinal;
  const char* name;
  FieldType type;
  size_t offset;
  size_t size;
};

inline constexpr std::array<ZStoreField, 12> kZStoreFields = {{
    {1, "ZST:ID", FieldType::Long, 0, 4},
    {2, "ZST:FILENAME", FieldType::String, 4, 255},
    {3, "ZST:FILEPATH", FieldType::String, 259, 255},
    {4, "ZST:FILESIZE", FieldType::Long, 514, 4},
    {5, "ZST:DATASIZE", FieldType::Long, 518, 4},
    {6, "ZST:DATEWRITTEN", FieldType::Long, 522, 4},
    {7, "ZST:TIMEWRITTEN", FieldType::Long, 526, 4},
    {8, "ZST:COMPRESSED", FieldType::Byte, 530, 1},
    {9, "ZST:ENCRYPTED", FieldType::Byte, 531, 1},
    {10, "ZST:ORIGDATE", FieldType::Long, 532, 4},
    {11, "ZST:ORIGTIME", FieldType::Long, 536, 4},
    {12, "ZST:ORIGHASH", FieldType::ULong, 540, 4},
}};

// Field by ordinal (1 to 12) or by name (any letter case); nullptr when there is none.
const ZStoreField* ZStoreFieldByOrdinal(int ordinal);
const ZStoreField* ZStoreFieldByName(std::string_view name);

// Conversions between the buffer and the table's field values. Strings longer than 254
// characters do not fit and make ToBuffer return false.
bool ToBuffer(const ContainerRecord& in, ZStoreRecord& out);
ContainerRecord FromBuffer(const ZStoreRecord& in);
// A string field without its terminating zero.
std::string FieldText(const char (&field)[255]);

}  // namespace zov
