#pragma once
// The registry port: three roots, case-insensitive and case-preserving keys and value names,
// typed values. Key paths use backslashes; a leading backslash is allowed. The value name ""
// is the key's default value.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_state.h"

namespace zov {

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };

// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or "HKEY_CLASSES_ROOT".
const char* HiveName(Hive hive);
// The case-insensitive form of a key or value name: upper case, the way Windows compares
// registry names (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters).
std::string RegistryFoldName(std::string_view name);
// The names of a key path's parts, "\\" between them; empty parts (doubled, leading or trailing
// backslashes) are dropped.
std::vector<std::string> SplitKey(std::string_view key);

enum class RegType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

// A typed value. Strings are held as UTF-8 without a terminating zero; REG_MULTI_SZ as the
// strings each followed by a zero byte plus one final zero byte; REG_DWORD and REG_QWORD as
// little-endian bytes.
struct RegValue {
  RegType type = RegType::None;
  std::string data;

  static RegValue String(std::string_view text, RegType t = RegType::Sz);
  static RegValue Dword(uint32_t v);
  static RegValue Qword(uint64_t v);
  static RegValue Multi(const std::vector<std::string>& items);
  static RegValue Binary(std::string_view bytes, RegType t = RegType::Binary);

  bool IsString() const { return type == RegType::Sz || type == RegType::ExpandSz; }
  // Strings as text, numbers as decimal text, other types as their raw bytes.
  std::string Text() const;
  uint32_t AsDword() const;
  uint64_t AsQword() const;
  std::vector<std::string> AsMulti() const;
  bool operator==(const RegValue&) const = default;
};

struct RegNamedValue {
  std::string name;
  RegValue value;
};

class Registry : public ErrorState {
 public:
  virtual ~Registry() = default;

  // False with kFileNotFound when the key or the value does not exist.
  virtual bool Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) = 0;
  // Creates the key (and its parents) when missing. False with kAccessDenied when the hive
  // cannot be written.
  virtual bool Write(Hive hive, std::string_view key, std::string_view name,
                     const RegValue& value) = 0;
  virtual bool CreateKey(Hive hive, std::string_view key) = 0;
  virtual bool KeyExists(Hive hive, std::string_view key) = 0;
  virtual bool DeleteValue(Hive hive, std::string_view key, std::string_view name) = 0;
  // Deletes the key with all its subkeys and values.
  virtual bool DeleteKey(Hive hive, std::string_view key) = 0;
  // Direct subkey names and values, in case-insensitive name order, names as first written.
  virtual std::vector<std::string> SubKeys(Hive hive, std::string_view key) = 0;
  virtual std::vector<RegNamedValue> Values(Hive hive, std::string_view key) = 0;

  // Changes kept whole or not at all: after BeginChanges(hive) every write and delete of that
  // hive (HKEY_CLASSES_ROOT: the user's hive) joins one transaction, which EndChanges(hive, keep)
  // keeps or drops. BeginChanges fails with kAccessDenied, changing nothing, when the hive
  // cannot be written; EndChanges(hive, true) fails when the changes could not be kept.
  virtual bool BeginChanges(Hive hive) = 0;
  virtual bool EndChanges(Hive hive, bool keep) = 0;

  // Convenience: the text of a value, empty when missing.
  std::string ReadString(Hive hive, std::string_view key, std::string_view name);
  bool WriteString(Hive hive, std::string_view key, std::string_view name, std::string_view text,
                   RegType type = RegType::Sz);
};

}  // namespace zov
