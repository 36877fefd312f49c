/*
 * Converts between UTF-8, code points and UTF-16. DecodeUtf8 is the one validator that IsValidUtf8
 * and Utf8ToUtf16 rely on, and AppendUtf8 is its encoder. With keepBadBytes, the two UTF-16
 * conversions carry each non-UTF-8 byte as a lone low surrogate and turn it back into the same
 * byte.
 */
#include "platform/utf8.h"

namespace zov {

// Requires i < s.size(). The lead byte sets the length, the payload bits and the smallest code
// point that length may carry. For example, C0 80 decodes to 0, which is below the 0x80 minimum,
// so it returns 0. A truncated sequence or a bad continuation byte also gives 0.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Takes a code point no greater than 0x10FFFF and uses the same length thresholds as DecodeUtf8.
// For example, U+00E9 gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view s, bool keepBadBytes) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) {
      // A byte rejected here is always 0x80 or higher, because DecodeUtf8 accepts every ASCII
      // byte. So the carried unit falls in 0xDC80 to 0xDCFF, the range Utf16ToUtf8 turns back into
      // a byte.
      out.push_back(keepBadBytes ? static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(s[i]))
                                 : u'\uFFFD');
      ++i;
      continue;
    }
    // Splits into a surrogate pair. For example, U+1F600 leaves 0xF600 after the subtraction and
    // becomes 0xD83D followed by 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s, bool keepBadBytes) {
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    uint32_t u = s[k];
    // A high surrogate joins the next unit only when that unit is a low surrogate; otherwise each
    // unit is handled on its own.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < s.size() && s[k + 1] >= 0xDC00 &&
        s[k + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (s[k + 1] - 0xDC00));
      ++k;
    } else if (keepBadBytes && u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u & 0xFF));  // a byte that was not UTF-8
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace zov
