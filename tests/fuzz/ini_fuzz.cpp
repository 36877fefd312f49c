// The INI reader and writer: any file can be read; whatever a write accepts reads back as
// written, and leaves every other entry of the file as it read before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_env.h"

namespace {

// Pieces of the input, split at NUL characters (which the names themselves never hold here).
std::vector<std::string> Split(std::string_view in, size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    size_t cut = in.find('\0');
    if (cut == std::string_view::npos) break;
    out.emplace_back(in.substr(0, cut));
    in.remove_prefix(cut + 1);
  }
  out.emplace_back(in);
  while (out.size() < count) out.emplace_back();
  return out;
}

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& env = zov::fuzz::FuzzEnv::Get();
  zov::Profile& ini = env.Platform().GetProfile();
  // Input: file text, NUL, section, NUL, key, NUL, value, NUL, another section and key to read.
  auto parts = Split(std::string_view(reinterpret_cast<const char*>(data), size), 6);
  const std::string& text = parts[0];
  const std::string& section = parts[1];
  const std::string& key = parts[2];
  const std::string& value = parts[3];
  const std::string& otherSection = parts[4];
  const std::string& otherKey = parts[5];
  const std::string host = env.DriveC() + "/fuzz.ini";
  zov::fuzz::FuzzEnv::WriteFile(host, reinterpret_cast<const uint8_t*>(text.data()), text.size());

  const char* kMissing = "\x01missing";
  std::string otherBefore = ini.Read(otherSection, otherKey, kMissing, "c:\\fuzz.ini");
  ini.Read(section, key, kMissing, "c:\\fuzz.ini");
  if (!ini.Write(section, key, value, "c:\\fuzz.ini")) return 0;

  // A value with blanks at its ends or in quotes reads back trimmed or unquoted.
  bool plain = !value.empty() && !Blank(value.front()) && !Blank(value.back()) &&
               value.front() != '"' && value.front() != '\'';
  std::string back = ini.Read(section, key, kMissing, "c:\\fuzz.ini");
  if (plain && back != value) std::abort();
  if (!plain && back == kMissing) std::abort();
  // Another entry is untouched, unless it is the same one.
  auto same = [](std::string_view a, std::string_view b) {
    while (!a.empty() && Blank(a.front())) a.remove_prefix(1);
    while (!a.empty() && Blank(a.back())) a.remove_suffix(1);
    while (!b.empty() && Blank(b.front())) b.remove_prefix(1);
    while (!b.empty() && Blank(b.back())) b.remove_suffix(1);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) return false;  // folded by the registry's rules; not judged here
      if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
  };
  bool nonAscii = false;
  for (unsigned char c : section + key + otherSection + otherKey) nonAscii = nonAscii || c >= 0x80;
  if (!nonAscii && !(same(section, otherSection) && same(key, otherKey))) {
    std::string otherAfter = ini.Read(otherSection, otherKey, kMissing, "c:\\fuzz.ini");
    if (otherAfter != otherBefore) std::abort();
  }
  return 0;
}
