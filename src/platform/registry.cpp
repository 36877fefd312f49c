#include "platform/registry.h"

#include <cstring>

namespace zov {

namespace {
std::string LittleEndian(uint64_t v, int bytes) {
  std::string out(bytes, '\0');
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
uint64_t FromLittleEndian(std::string_view data, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes && i < static_cast<int>(data.size()); ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return v;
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
  return "";
}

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

RegValue RegValue::Multi(const std::vector<std::string>& items) {
  RegValue v{RegType::MultiSz, {}};
  for (const auto& s : items) {
    v.data += s;
    v.data.push_back('\0');
  }
  v.data.push_back('\0');
  return v;
}

std::string RegValue::Text() const {
  switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz: {
      // A stored terminator is not part of the text.
      auto end = data.find('\0');
      return end == std::string::npos ? data : data.substr(0, end);
    }
    case RegType::Dword:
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
  if (!Read(hive, key, name, v)) return {};
  return v.Text();
}

bool Registry::WriteString(Hive hive, std::string_view key, std::string_view name,
                           std::string_view text, RegType type) {
  return Write(hive, key, name, RegValue::String(text, type));
}

}  // namespace zov
