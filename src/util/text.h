#pragma once
// Text helpers for the fixed-field string conventions of the toolkit: trailing blanks are
// removed before strings are joined, compared or written.
#include <cstdint>
#include <string>
#include <string_view>

namespace zov {

std::string RTrim(std::string_view s);
std::string LTrim(std::string_view s);
std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
// Position of `needle` in `hay`, ignoring ASCII case; npos when absent.
size_t IFind(std::string_view hay, std::string_view needle, size_t from = 0);
bool IStartsWith(std::string_view s, std::string_view prefix);
bool IEndsWith(std::string_view s, std::string_view suffix);
// Decimal with "," as thousands separator: 1,048,576.
std::string WithThousands(int64_t v);
// Cuts a text to at most n characters.
std::string Cut(std::string_view s, size_t n);
// Text from outside made safe for a terminal: control characters (C0, DEL and the C1 range),
// and bytes that are not UTF-8, become \xNN; everything else stays as it is.
std::string EscapeControls(std::string_view s);

}  // namespace zov
