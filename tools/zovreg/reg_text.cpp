/*
 * Converts between registry data and the text the tool shows and reads: key names with their short
 * and long roots, type names, value data as typed or as query prints it, and UTF-16LE byte
 * strings. The parse functions return false on bad input and leave out unchanged; ParseData also
 * fills error. The two alias tables serve both directions, so every named root and type reads back
 * as itself, while the REG_0x fallback of TypeName is not read back by ParseTypeName.
 */
#include "reg_text.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/utf8.h"

namespace zov::reg {

namespace {

struct RootAlias {
  const char* name;
  Hive hive;
};
// Both spellings of each root are accepted and compared case-insensitively.
constexpr RootAlias kRoots[] = {
    {"HKCU", Hive::CurrentUser},  {"HKEY_CURRENT_USER", Hive::CurrentUser},
    {"HKLM", Hive::LocalMachine}, {"HKEY_LOCAL_MACHINE", Hive::LocalMachine},
    {"HKCR", Hive::ClassesRoot},  {"HKEY_CLASSES_ROOT", Hive::ClassesRoot},
};

struct TypeAlias {
  const char* name;
  RegType type;
};
// TypeName returns the name of the first entry whose type matches.
constexpr TypeAlias kTypes[] = {
    {"REG_NONE", RegType::None},          {"REG_SZ", RegType::Sz},
    {"REG_EXPAND_SZ", RegType::ExpandSz}, {"REG_BINARY", RegType::Binary},
    {"REG_DWORD", RegType::Dword},        {"REG_MULTI_SZ", RegType::MultiSz},
    {"REG_QWORD", RegType::Qword},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal, or hexadecimal after "0x"; false when out of range or not a number.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& out) {
  // "0x" alone stays base 10 and then fails on the 'x'.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    // HexDigit also knows a..f, so d >= base refuses them in decimal.
    if (d < 0 || d >= base) return false;
    // Refuses before multiplying: v * base + d <= max exactly when v <= (max - d) / base. With the
    // DWORD max, "4294967296" fails at its last digit, since 429496729 > 429496728.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

// Low byte first (little-endian); only the low 16 bits are used.
void AppendUnit(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

// Two upper-case digits per byte: bytes 0a ff give "0AFF".
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

// Folds only A-Z, so IEquals ignores case for ASCII letters alone.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  return AsciiLower(a) == AsciiLower(b);
}

std::string KeyName::Full() const {
  std::string out = HiveName(hive);
  // With an empty path the name is the root alone.
  if (!path.empty()) out += "\\" + path;
  return out;
}

KeyName KeyName::Child(std::string_view name) const {
  KeyName k = *this;
  // A child of the root key has no leading backslash.
  k.path = path.empty() ? std::string(name) : path + "\\" + std::string(name);
  return k;
}

bool ParseKeyName(std::string_view text, KeyName& out) {
  if (text.substr(0, 2) == "\\\\") return false;  // another machine's registry
  size_t slash = text.find('\\');
  std::string_view root = text.substr(0, slash);
  // A root with no backslash gives an empty path, meaning the root key itself.
  std::string_view rest = slash == std::string_view::npos ? "" : text.substr(slash + 1);
  for (const auto& r : kRoots) {
    if (IEquals(root, r.name)) {
      out.hive = r.hive;
      out.path.clear();
      size_t pos = 0;
      while (pos <= rest.size()) {
        size_t end = rest.find('\\', pos);
        if (end == std::string_view::npos) end = rest.size();
        if (end > pos) {
          if (!out.path.empty()) out.path += "\\";
          out.path += rest.substr(pos, end - pos);
        }
        pos = end + 1;
      }
      return true;
    }
  }
  return false;
}

std::string TypeName(RegType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  char buf[32];
  // An unnamed type shows its number in hex after "REG_0x".
  std::snprintf(buf, sizeof buf, "REG_0x%x", static_cast<unsigned>(type));
  return buf;
}

bool ParseTypeName(std::string_view text, RegType& out) {
  for (const auto& t : kTypes) {
    if (IEquals(text, t.name)) {
      out = t.type;
      return true;
    }
  }
  return false;
}

// A DWORD or QWORD of the wrong size, and every type without its own case, falls through to
// upper-case hex.
std::string FormatData(const RegValue& value) {
  char buf[32];
  switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      return value.Text();
    case RegType::Dword:
      if (value.data.size() != 4) break;
      std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value.AsDword()));
      return buf;
    case RegType::Qword:
      if (value.data.size() != 8) break;
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value.AsQword()));
      return buf;
    case RegType::MultiSz: {
      std::string out;
      for (const auto& item : value.AsMulti()) {
        // The two characters backslash and zero, the same default separator ParseData splits on.
        if (!out.empty()) out += "\\0";
        out += item;
      }
      return out;
    }
    default:
      break;
  }
  return Hex(value.data);
}

bool ParseData(RegType type, std::string_view text, std::string_view separator, RegValue& out,
               std::string& error) {
  const std::string typeName = TypeName(type);
  switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz:
      out = RegValue::String(text, type);
      return true;
    case RegType::Dword:
    case RegType::Qword: {
      uint64_t v = 0;
      uint64_t max = type == RegType::Dword ? 0xFFFFFFFFull : ~0ull;
      // Empty text is accepted and stores 0.
      if (!text.empty() && !ParseNumber(text, max, v)) {
        error = "Invalid data for " + typeName + ": \"" + std::string(text) +
                "\" is not a number in range (decimal, or hexadecimal after 0x).";
        return false;
      }
      out = type == RegType::Dword ? RegValue::Dword(static_cast<uint32_t>(v)) : RegValue::Qword(v);
      return true;
    }
    case RegType::MultiSz: {
      // Splits on the whole separator string, not on single characters.
      std::string sep = separator.empty() ? std::string("\\0") : std::string(separator);
      std::vector<std::string> items;
      if (!text.empty()) {
        size_t pos = 0;
        while (true) {
          size_t end = text.find(sep, pos);
          if (end == std::string_view::npos) end = text.size();
          items.emplace_back(text.substr(pos, end - pos));
          if (end == text.size()) break;
          pos = end + sep.size();
        }
        // "a\0b\0" gives a, b and an empty last piece, which is dropped; "a\0\0b" leaves an empty
        // item in the middle and fails below.
        if (items.back().empty()) items.pop_back();  // a trailing separator ends the list
        for (const auto& item : items) {
          if (item.empty()) {
            // An empty string would end the list early for every reader.
            error = "Invalid data for REG_MULTI_SZ: empty strings are not allowed in the list.";
            return false;
          }
        }
      }
      out = RegValue::Multi(items);
      return true;
    }
    case RegType::Binary:
    case RegType::None: {
      // Two hex digits per byte; empty text gives empty data.
      if (text.size() % 2 != 0) {
        error = "Invalid data for " + typeName + ": give an even number of hex digits.";
        return false;
      }
      std::string bytes;
      for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
          error = "Invalid data for " + typeName + ": \"" + std::string(text) +
                  "\" is not hexadecimal.";
          return false;
        }
        bytes.push_back(static_cast<char>(hi * 16 + lo));
      }
      out = RegValue::Binary(bytes, type);
      return true;
    }
  }
  // Reached by every type without a case above, such as REG_0x numbers.
  error = "Unsupported type " + typeName + ".";
  return false;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  for (char16_t u : Utf8ToUtf16(utf8, true)) AppendUnit(out, u);
  return out;
}

std::string Utf16LeToUtf8(std::string_view utf16) {
  // An odd last byte has no unit to fill and is dropped.
  std::u16string units(utf16.size() / 2, u'\0');
  for (size_t k = 0; k < units.size(); ++k)
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * k]) |
                                     (static_cast<unsigned char>(utf16[2 * k + 1]) << 8));
  return Utf16ToUtf8(units, true);
}

bool IsPlainUtf8(std::string_view text) {
  return IsValidUtf8(text);
}

}  // namespace zov::reg
