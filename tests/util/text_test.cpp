#include "util/text.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

TEST(Text, TrimsBlanksAndTrailingZeros) {
  EXPECT_EQ(RTrim("abc  "), "abc");
  EXPECT_EQ(RTrim(std::string("abc\0\0", 5)), "abc");
  EXPECT_EQ(LTrim("  abc "), "abc ");
  EXPECT_EQ(Trim("  "), "");
}

TEST(Text, CaseInsensitiveSearch) {
  EXPECT_EQ(IFind("C:\\C10\\bin", "c:\\c10\\"), 0u);
  EXPECT_EQ(IFind("xxHTTP:", "http:"), 2u);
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

}  // namespace
}  // namespace zov
