/*
 * Tests the QNLUTIL path helpers and QNLDisk::ReplaceInText on fixed inputs.
 */
#include <gtest/gtest.h>

#include "util/qnl_disk.h"

namespace zov {
namespace {

TEST(PathOperations, AppendAndRemoveBackslash) {
  struct Case {
    const char* in;
    const char* appended;
    const char* removed;
  } cases[] = {
      {"C:\\Clarion11.", "C:\\Clarion11\\", "C:\\Clarion11"},
      {"C:\\Clarion11", "C:\\Clarion11\\", "C:\\Clarion11"},
      {"C:\\Clarion11\\  ", "C:\\Clarion11\\", "C:\\Clarion11"},
      {".", "", ""},
      {"", "", ""},
      {"d:\\", "d:\\", "d:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QNLUTIL::AppendBackslash(c.in), c.appended) << c.in;
    EXPECT_EQ(QNLUTIL::RemoveBackslash(c.in), c.removed) << c.in;
  }
}

TEST(PathOperations, DirectoryPart) {
  // Leading blanks are skipped and the directory part keeps its trailing backslash; a bare name
  // has none.
  EXPECT_EQ(QNLUTIL::DirectoryPart("  d:\\a\\b\\file.txt"), "d:\\a\\b\\");
  EXPECT_EQ(QNLUTIL::DirectoryPart("file.txt"), "");
  // With true the drive letter is dropped and the result starts with a backslash; a UNC server and
  // share stay whole.
  EXPECT_EQ(QNLUTIL::DirectoryPart("d:\\a\\file", true), "\\a\\");
  EXPECT_EQ(QNLUTIL::DirectoryPart("\\\\srv\\share\\f", true), "\\\\srv\\share\\");
  EXPECT_EQ(QNLUTIL::DirectoryPart("a\\f", true), "\\a\\");
}

TEST(PathOperations, SwitchPosition) {
  // Matching ignores case and the result is a 1-based position, 0 when the switch is absent.
  EXPECT_EQ(QNLUTIL::SwitchPosition("--INFO10", "--info10"), 1);
  EXPECT_EQ(QNLUTIL::SwitchPosition("x --info11 ", "--info11 "), 3);
  EXPECT_EQ(QNLUTIL::SwitchPosition("--info111", "--infor111"), 0);
  // UrlFilePart keeps the text after the last slash.
  EXPECT_EQ(QNLUTIL::UrlFilePart("https://h/a/b/zovtodo.txt"), "zovtodo.txt");
}

TEST(ReplaceInText, CaseInsensitiveAndGrowing) {
  std::string text = "x C:\\C10\\bin y c:\\c10\\ z";
  int count = 0;
  // The search ignores case and the text's new size is returned.
  size_t n = QNLDisk::ReplaceInText(text, "c:\\c10\\", "d:\\clarion10\\", &count);
  EXPECT_EQ(text, "x d:\\clarion10\\bin y d:\\clarion10\\ z");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(n, text.size());
}

TEST(ReplaceInText, LongResultIsNeverCut) {
  std::string text(3000, 'a');
  for (int i = 0; i < 100; ++i) text += "c:\\c11\\;";
  int count = 0;
  QNLDisk::ReplaceInText(text, "c:\\c11\\", "d:\\a much longer root folder\\clarion11\\", &count);
  EXPECT_EQ(count, 100);
  // Each replacement with its semicolon is 40 characters, so 3000 + 100 * 40 = 7000.
  EXPECT_EQ(text.size(),
            3000u + 100 * std::string("d:\\a much longer root folder\\clarion11\\;").size());
}

TEST(ReplaceInText, SameStringAndTrimRule) {
  std::string text = "abc abc";
  int count = -1;
  QNLDisk::ReplaceInText(text, "abc", "abc  ", &count);  // trailing blanks trimmed: same string
  EXPECT_EQ(count, 0);
  EXPECT_EQ(text, "abc abc");
  QNLDisk::ReplaceInText(text, "abc ", "x", &count);  // one deliberate blank stays
  EXPECT_EQ(count, 1);
  EXPECT_EQ(text, "xabc");
  // count is set on each call, not added to: it goes from 1 to 0 for an empty search string.
  QNLDisk::ReplaceInText(text, "", "y", &count);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace zov
