/*
 * Tests the text helpers: trimming of blanks and trailing zero bytes, case-insensitive search that
 * returns a position or npos, thousands grouping of signed numbers, and EscapeControls, which
 * writes control bytes and broken UTF-8 as "\xNN" while valid multibyte characters pass.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(Text, TrimsBlanksAndTrailingZeros) {
  EXPECT_EQ(RTrim("abc  "), "abc");
  // The length 5 keeps both zero bytes in the string, and RTrim drops them like blanks.
  EXPECT_EQ(RTrim(std::string("abc\0\0", 5)), "abc");
  EXPECT_EQ(LTrim("  abc "), "abc ");
  EXPECT_EQ(Trim("  "), "");
}

TEST(Text, CaseInsensitiveSearch) {
  EXPECT_EQ(IFind("C:\\C10\\bin", "c:\\c10\\"), 0u);
  EXPECT_EQ(IFind("xxHTTP:", "http:"), 2u);
  // A needle longer than the text gives npos.
  EXPECT_EQ(IFind("abc", "abcd"), std::string::npos);
  EXPECT_TRUE(IStartsWith("HTTPS://x", "https://"));
  EXPECT_TRUE(IEndsWith("a.QZO", ".qzo"));
}

TEST(Text, ThousandsSeparator) {
  struct Case {
    int64_t v;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1048576, "1,048,576"}, {-1234, "-1,234"}};
  for (const auto& c : cases) EXPECT_EQ(WithThousands(c.v), c.text) << c.v;
}

TEST(Text, ControlCharactersAreEscapedForTheTerminal) {
  struct Case {
    std::string in, out;
  };
  // The control U+009B is escaped whether it comes as valid UTF-8 or as a lone byte, and cut-short
  // and overlong sequences are escaped byte by byte.
  const Case cases[] = {
      {"\\accessory\\bin\\tool.dll", "\\accessory\\bin\\tool.dll"},
      {"a\x1b[2Jb", "a\\x1B[2Jb"},
      {"bell\x07 tab\t nl\n del\x7f", "bell\\x07 tab\\x09 nl\\x0A del\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xC2\\x9B31m"},  // CSI as UTF-8
      {"raw \x9b"
       "31m",
       "raw \\x9B31m"},                    // CSI as one byte
      {"cut \xe2\x82", "cut \\xE2\\x82"},  // sequence cut short
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace zov
