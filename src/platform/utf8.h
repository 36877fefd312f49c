#pragma once
// UTF-8 and UTF-16 conversions for names and texts that cross into Windows formats.
#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when the bytes there are not valid
// UTF-8 (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp);
void AppendUtf8(std::string& out, uint32_t cp);
// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view s);

// A byte that is not UTF-8 becomes U+FFFD, or with `keepBadBytes` the lone surrogate
// 0xDC00 + byte, which Utf16ToUtf8 turns back into the same byte.
std::u16string Utf8ToUtf16(std::string_view s, bool keepBadBytes = false);
std::string Utf16ToUtf8(std::u16string_view s, bool keepBadBytes = false);

}  // namespace zov
