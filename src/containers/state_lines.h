#pragma once
// The line format of the files an install keeps in a root's state folder: one entry per line,
// fields separated by tabs, each field with "%", tab and line breaks escaped.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/crc.h"

namespace zov::state {

// Fields are separated by tabs; a name may hold neither, nor a line break, once escaped.
inline std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

inline std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      if (ec == std::errc() && p == s.data() + i + 3) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

inline std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(Unescape(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return out;
}

template <typename T>
inline bool Number(std::string_view s, T& value) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && p == s.data() + s.size();
}

// Calls `each` for every line of the text; false from it stops the walk.
template <typename F>
inline void Lines(std::string_view text, F&& each) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line)) return;
    start = end + 1;
  }
}

// The last line of a state file of the current format: "Z" and the checksum of every byte
// before it, so a file cut short or edited by hand is told from one we wrote.
inline std::string Sealed(std::string text) {
  const uint32_t crc = ChecksumUpdate(kChecksumStart, text.data(), text.size());
  char line[16];
  std::snprintf(line, sizeof line, "Z\t%08x\n", static_cast<unsigned>(crc));
  return text + line;
}

// The content of a state file without its seal, once its first line is `header` + " 2" (up to
// `newest`) and its seal matches, or its first line is `header` + " 1" (the format before
// seals). False with `why` for anything else: an unknown format, a cut or changed file.
inline bool Unseal(std::string_view text, std::string_view header, std::string_view& body,
                   std::string& why, char newest = '2') {
  const size_t eol = text.find('\n');
  std::string_view first = text.substr(0, eol);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.size() == header.size() + 2 && first.substr(0, header.size()) == header &&
      first[header.size()] == ' ') {
    if (first.back() == '1') {
      body = text;
      return true;
    }
    if (first.back() >= '2' && first.back() <= newest) {
      const size_t at = text.size() >= 11 ? text.size() - 11 : std::string_view::npos;
      uint32_t want = 0;
      if (at != std::string_view::npos && text.substr(at, 2) == "Z\t" && text.back() == '\n') {
        auto [p, ec] = std::from_chars(text.data() + at + 2, text.data() + at + 10, want, 16);
        if (ec == std::errc() && p == text.data() + at + 10 &&
            ChecksumUpdate(kChecksumStart, text.data(), at) == want) {
          body = text.substr(0, at);
          return true;
        }
      }
      why = "it was cut short or changed by hand";
      return false;
    }
  }
  why = text.empty() ? "it is empty" : "it is not in a format this program knows";
  return false;
}

// A name Windows keeps for a device in every folder ("nul", "com1.txt").
inline bool DeviceName(std::string_view component) {
  std::string base;
  for (char c : component.substr(0, component.find('.')))
    base.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  while (!base.empty() && (base.back() == ' ')) base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" ||
      base == "conout$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A path below a root as the state files keep it: no drive, not absolute, no "." or ".."
// component, no empty component but a trailing one, no device, no forward slash or stream.
inline bool BelowRoot(std::string_view path) {
  if (path.empty() || path.find_first_of("/:") != std::string_view::npos) return false;
  if (path.front() == '\\') return false;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view c = path.substr(start, end - start);
    if (c.empty() || c == "." || c == ".." || DeviceName(c)) return false;
    if (c.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// The registry keys whose values the toolkit's programs set and an uninstall puts back, in
// hive `hive` ("0" the user's, "1" the machine's, "2" the classes); with `ancestors`, the keys
// above them too (made on the way, and removed only while empty).
inline bool OwnedKey(std::string_view hive, std::string_view key, bool ancestors = false) {
  static constexpr std::string_view kOwned[] = {
      "software\\zovtoolsall\\",
      "software\\zov\\",
      "software\\softvelocity\\",
      "software\\root\\",
      "system\\currentcontrolset\\control\\session manager\\environment\\",
      "software\\microsoft\\internet explorer\\",
      "software\\classes\\clsid\\",
      "software\\classes\\typelib\\",
      "software\\classes\\interface\\",
  };
  if (hive != "0" && hive != "1" && hive != "2") return false;
  std::string k = hive == "2" ? "software\\classes\\" : "";
  for (char c : key) k.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (k.find("..") != std::string::npos || k.find("\\\\") != std::string::npos) return false;
  k.push_back('\\');
  // The machine's environment in a numbered control set ("system\controlset001\...").
  constexpr std::string_view kSet = "system\\controlset00";
  constexpr std::string_view kEnv = "\\control\\session manager\\environment\\";
  if (k.size() > kSet.size() && k.compare(0, kSet.size(), kSet) == 0 && k[kSet.size()] >= '0' &&
      k[kSet.size()] <= '9' &&
      (k.compare(kSet.size() + 1, kEnv.size(), kEnv) == 0 ||
       (ancestors &&
        kEnv.substr(0, k.size() - kSet.size() - 1) == std::string_view(k).substr(kSet.size() + 1))))
    return true;
  for (std::string_view o : kOwned)
    if (k.compare(0, o.size(), o) == 0 || (ancestors && o.compare(0, k.size(), k) == 0))
      return true;
  return false;
}

}  // namespace zov::state
