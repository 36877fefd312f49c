/*
 * Implements the platform-independent parts of the registry port: hive names, key-path splitting,
 * the byte layouts of typed values, and the upper-case folding used to compare names without
 * regard to case. RegValue's factories encode into `data`, and its Text and As* accessors decode
 * the same layouts, so each pair must change together. ReadString and WriteString go through the
 * virtual Read and Write of a concrete registry. RegistryFoldName decodes UTF-8 with DecodeUtf8,
 * folds each code point with UpperCodePoint and re-encodes it with AppendUtf8.
 */
#include "platform/registry.h"

#include <cstring>

#include "platform/utf8.h"

namespace zov {

namespace {
// Writes the lowest byte first, so v = 0x01020304 with 4 bytes gives 04 03 02 01. Any bits above 8
// * bytes are dropped.
std::string LittleEndian(uint64_t v, int bytes) {
  std::string out(bytes, '\0');
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// Reads at most `bytes` bytes. A short string is zero-extended, extra bytes are ignored, and empty
// data gives 0.
uint64_t FromLittleEndian(std::string_view data, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes && i < static_cast<int>(data.size()); ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return v;
}

// Gives the upper-case form of a lower-case letter in the listed scripts and returns every other
// code point unchanged. For example, U+00E9 becomes U+00C9 by subtracting 32, while U+00F7 is
// excluded from that rule.
uint32_t UpperCodePoint(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs capital/small letters; which of the two is odd differs by block.
    if ((c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return (c & 1) ? c - 1 : c;
    // In these blocks the capital letter has the odd code point, so U+013A becomes U+0139 and
    // U+0139 stays as it is.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    return c;
  }
  if (c == 0x3C2) return 0x3A3;  // final sigma
  // Final sigma is handled first so that it maps to U+03A3, the same capital as U+03C3, and not to
  // the code point 32 below it.
  if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
  if (c == 0x3AC) return 0x386;
  // Accented small letters, for example U+03AD, become U+0388.
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  // U+0450 to U+045F have their capitals 80 below, for example U+0451 becomes U+0401.
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
  return c;
}

}  // namespace

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser:
      return "HKEY_CURRENT_USER";
    case Hive::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  // Reached only for a value outside the three enumerators, which then gets an empty name.
  return "";
}

// The `<=` bound lets the loop take the part after the last backslash. Traced: "\\A\\\\B\\" yields
// {"A","B"}, and an empty key yields an empty vector.
std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= key.size()) {
    size_t end = key.find('\\', pos);
    if (end == std::string_view::npos) end = key.size();
    if (end > pos) parts.emplace_back(key.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

RegValue RegValue::String(std::string_view text, RegType t) {
  return {t, std::string(text)};
}
RegValue RegValue::Dword(uint32_t v) {
  return {RegType::Dword, LittleEndian(v, 4)};
}
RegValue RegValue::Qword(uint64_t v) {
  return {RegType::Qword, LittleEndian(v, 8)};
}
RegValue RegValue::Binary(std::string_view bytes, RegType t) {
  return {t, std::string(bytes)};
}

// Each item gets its own zero byte and one more zero closes the list. So {"a","b"} becomes
// a\0b\0\0, and an empty list becomes a single zero byte.
RegValue RegValue::Multi(const std::vector<std::string>& items) {
  RegValue v{RegType::MultiSz, {}};
  for (const auto& s : items) {
    v.data += s;
    v.data.push_back('\0');
  }
  v.data.push_back('\0');
  return v;
}

// For Sz and ExpandSz, only the bytes up to the first zero count, so "abc\0" and "abc" give the
// same text.
std::string RegValue::Text() const {
  switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz: {
      // A stored terminator is not part of the text.
      auto end = data.find('\0');
      return end == std::string::npos ? data : data.substr(0, end);
    }
    case RegType::Dword:
      // Numbers decode from their little-endian bytes, so data 2A 00 00 00 reads as "42".
      return std::to_string(AsDword());
    case RegType::Qword:
      return std::to_string(AsQword());
    default:
      return data;
  }
}

uint32_t RegValue::AsDword() const {
  return static_cast<uint32_t>(FromLittleEndian(data, 4));
}
uint64_t RegValue::AsQword() const {
  return FromLittleEndian(data, 8);
}

// Reading stops at the first empty string, which is the end marker Multi writes, or at the end of
// the data. Without a final zero, "a\0b" still yields {"a","b"}.
std::vector<std::string> RegValue::AsMulti() const {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < data.size()) {
    auto end = data.find('\0', pos);
    if (end == std::string::npos) end = data.size();
    if (end == pos) break;  // the empty string ends the list
    out.emplace_back(data.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string Registry::ReadString(Hive hive, std::string_view key, std::string_view name) {
  RegValue v;
  // A missing or unreadable value gives the same empty string as a value that exists and is empty.
  if (!Read(hive, key, name, v)) return {};
  return v.Text();
}

bool Registry::WriteString(Hive hive, std::string_view key, std::string_view name,
                           std::string_view text, RegType type) {
  return Write(hive, key, name, RegValue::String(text, type));
}

// Bytes that are not UTF-8 are copied one at a time. Code points that do not change keep their
// original bytes, so the output differs from the input only where a letter was folded.
std::string RegistryFoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    uint32_t cp;
    size_t len = DecodeUtf8(name, i, cp);
    if (len == 0) {
      out.push_back(name[i++]);  // not UTF-8: compared byte for byte
      continue;
    }
    uint32_t up = UpperCodePoint(cp);
    if (up == cp)
      out.append(name.substr(i, len));
    else
      AppendUtf8(out, up);
    i += len;
  }
  return out;
}

}  // namespace zov
