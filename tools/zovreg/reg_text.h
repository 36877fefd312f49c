#pragma once
// Text forms used by zovreg: root key names, type names, value data as typed on the command
// line and as shown by "query", and UTF-16LE for the .reg hex forms of strings.
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace zov::reg {

struct KeyName {
  Hive hive = Hive::CurrentUser;
  std::string path;  // without the root, components joined by "\", no empty components

  // The full name with the root spelled out: "HKEY_CURRENT_USER\Software\x".
  std::string Full() const;
  KeyName Child(std::string_view name) const;
};

// "HKCU\Software\x", "HKEY_LOCAL_MACHINE\..." (roots case-insensitive). False for an unknown
// root or a remote name ("\\machine\...").
bool ParseKeyName(std::string_view text, KeyName& out);

// "REG_SZ" ...; a type without a name shows as "REG_0x1c".
std::string TypeName(RegType type);
bool ParseTypeName(std::string_view text, RegType& out);

// Data as "query" shows it: strings as they are, numbers as 0x hex, REG_MULTI_SZ joined by
// "\0", other types as upper-case hex digits.
std::string FormatData(const RegValue& value);

// Data as typed after /d. separator splits REG_MULTI_SZ; empty means the two characters "\0".
bool ParseData(RegType type, std::string_view text, std::string_view separator, RegValue& out,
               std::string& error);

// UTF-8 <-> UTF-16LE. Bytes that are not UTF-8 travel as the lone surrogates U+DC80..U+DCFF and
// come back as the same bytes, so any stored string survives the trip.
std::string Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(std::string_view utf16);
bool IsPlainUtf8(std::string_view text);

std::string AsciiLower(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);

}  // namespace zov::reg
