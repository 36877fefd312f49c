/*
 * String helpers that work on bytes and ASCII case only: trimming blanks, case mapping, case-blind
 * comparison and search, number formatting, cutting, and escaping text for a terminal. Each
 * returns a new string and leaves its input unchanged.
 */
#include "util/text.h"

#include <algorithm>

namespace zov {

namespace {
char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool Blank(char c) {
  // A NUL counts as a blank here, so fields padded with NULs trim too; LTrim skips only spaces.
  return c == ' ' || c == '\0';
}
}  // namespace

std::string RTrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && Blank(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string LTrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

std::string Trim(std::string_view s) {
  return LTrim(RTrim(s));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), LowerChar);
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), UpperChar);
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

size_t IFind(std::string_view hay, std::string_view needle, size_t from) {
  // An empty needle is found at `from` itself, as long as `from` is within the text.
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (IEquals(hay.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

bool IEndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && IEquals(s.substr(s.size() - suffix.size()), suffix);
}

std::string WithThousands(int64_t v) {
  bool negative = v < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 value in range.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(u);
  std::string out;
  int count = 0;
  // Digits are walked from the right, with a comma before every fourth: 1048576 builds
  // "675,840,1", which reversed is "1,048,576".
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count > 0 && count % 3 == 0) out.push_back(',');
    out.push_back(*it);
    ++count;
  }
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

std::string Cut(std::string_view s, size_t n) {
  // n counts bytes, as string_view sizes do.
  return std::string(s.substr(0, std::min(n, s.size())));
}

std::string EscapeControls(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  };
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        escape(c);
      else
        out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here, 0 when there is none.
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    // A lead byte from 0x80 to 0xC1, or above 0xF4, gives n = 0 and is escaped alone.
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // E0 followed by less than A0 would encode a value that fits in fewer bytes; ED followed by
      // A0 or more encodes a UTF-16 surrogate.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
    }
    if (ok && n == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies above
      // U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    // U+0080 to U+009F are the C1 controls (CSI among them).
    bool c1Control = ok && n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (!ok || c1Control) {
      // A bad sequence escapes only its first byte, and scanning resumes at the next byte, so C2
      // 41 becomes \xC2 then A. A C1 control escapes both bytes: C2 9B becomes \xC2\x9B.
      for (size_t k = 0; k < (ok ? n : 1); ++k) escape(static_cast<unsigned char>(s[i + k]));
      i += ok ? n : 1;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace zov
