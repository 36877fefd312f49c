/*
 * Checks the INI profile reader and writer on files below the test platform's drive folders. On
 * read it covers Windows-like matching of sections, keys and file names. On write it covers
 * keeping untouched lines, line endings, file mode and symbolic links, refusing names and values
 * that would read back differently, and the error codes of failed writes.
 */
#include "platform/posix/profile_ini.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_platform.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

class ProfileIniTest : public ::testing::Test {
 protected:
  // Gives the host path of a drive-relative name; drives c: and d: are the folders c and d below
  // the root, as the cases of this suite map them.
  std::string R(const std::string& rel) { return tp.Root() + "/" + rel; }
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    // Sorted names let a test compare the whole folder and see that no temporary file was left.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  TestPlatform tp;
  // Bound to tp, so tp must stay declared before this member for the reference to come from a
  // constructed platform.
  Profile& ini = tp.GetProfile();
};

TEST_F(ProfileIniTest, ReadsWithWindowsMatching) {
  WriteHostFile(R("c/Conf/App.INI"),
                "; leading comment\r\n"
                "[Other]\r\n"
                "Key=wrong section\r\n"
                "  [ ZOV (ZOVARI) ]  \r\n"
                "  LogoImage  =   d:\\c11\\logo.png   \r\n"
                ";Version=commented\r\n"
                "Quoted=\"  spaced  \"\r\n"
                "Empty=\r\n"
                "Version=1\r\n"
                "version=2\r\n");
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* file;
    const char* expected;
  };
  // Blanks around brackets, keys and values are trimmed, and quotes are stripped with the blanks
  // inside them kept. An empty value is returned instead of the default, and a key is looked up in
  // its own section only. The trailing blank of the default is dropped, and a missing file or
  // folder gives the default.
  const Case cases[] = {
      {"zov (zovari)", "LOGOIMAGE", "", "c:\\conf\\app.ini", "d:\\c11\\logo.png"},
      {"ZOV (ZOVARI)", "quoted", "", "c:\\conf\\app.ini", "  spaced  "},
      {"ZOV (ZOVARI)", "Empty", "dflt", "c:\\conf\\app.ini", ""},
      {"ZOV (ZOVARI)", "VERSION", "", "c:\\conf\\app.ini", "1"},  // the first one counts
      {"ZOV (ZOVARI)", "Key", "dflt  ", "c:\\conf\\app.ini", "dflt"},
      {"Missing", "Key", "dflt", "c:\\conf\\app.ini", "dflt"},
      {"Other", "Key", "", "c:\\conf\\app.ini", "wrong section"},
      {"Other", "Key", "none", "c:\\conf\\nofile.ini", "none"},
      {"Other", "Key", "none", "c:\\nofolder\\x.ini", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ini.Read(c.section, c.key, c.def, c.file), c.expected) << c.section << "/" << c.key;
}

TEST_F(ProfileIniTest, WritingKeepsEveryOtherLineAndItsEndings) {
  const std::string original =
      "; settings\r\n"
      "[ZOV (ZOVARI)]\r\n"
      "LOGOIMAGE=old\r\n"
      "; keep me\r\n"
      "RUNLOCATION=r\r\n"
      "\r\n"
      "\r\n"
      "[Next]\n"  // a line of another ending stays as it is
      "a=1";
  WriteHostFile(R("c/t.ini"), original);
  // The section, key and file name differ in case from the file's, and they still match the
  // existing lines.
  ASSERT_TRUE(ini.Write("zov (zovari)", "logoimage", "d:\\new\\logo.png", "c:\\T.INI"));
  ASSERT_TRUE(ini.Write("ZOV (ZOVARI)", "VERSION", "28.24", "c:\\t.ini"));
  ASSERT_TRUE(ini.Write("next", "b", "2", "c:\\t.ini"));
  ASSERT_TRUE(ini.Write("Added", "k", "v", "c:\\t.ini"));
  // A replaced value keeps its place and line ending, and a new key goes after the section's last
  // entry and before its blank lines. The unterminated last line gains a CRLF, and a new section
  // is set off by one blank line.
  EXPECT_EQ(ReadHostFile(R("c/t.ini")),
            "; settings\r\n"
            "[ZOV (ZOVARI)]\r\n"
            "LOGOIMAGE=d:\\new\\logo.png\r\n"
            "; keep me\r\n"
            "RUNLOCATION=r\r\n"
            "VERSION=28.24\r\n"
            "\r\n"
            "\r\n"
            "[Next]\n"
            "a=1\r\n"
            "b=2\r\n"
            "\r\n"
            "[Added]\r\n"
            "k=v\r\n");
  EXPECT_EQ(ini.Read("ZOV (ZOVARI)", "LogoImage", "", "c:\\t.ini"), "d:\\new\\logo.png");
  EXPECT_EQ(Names(R("c")), (std::vector<std::string>{"t.ini"}));  // no temporary left behind
}

TEST_F(ProfileIniTest, LineFeedFilesStayLineFeed) {
  // New lines take the file's LF ending, including the blank line before a new section.
  WriteHostFile(R("c/lf.ini"), "[s]\nx=1\n");
  ASSERT_TRUE(ini.Write("s", "y", "2", "c:\\lf.ini"));
  ASSERT_TRUE(ini.Write("t", "z", "3", "c:\\lf.ini"));
  EXPECT_EQ(ReadHostFile(R("c/lf.ini")), "[s]\nx=1\ny=2\n\n[t]\nz=3\n");
}

TEST_F(ProfileIniTest, NewFileIsCreatedWithCrLfButNeverItsFolder) {
  ASSERT_TRUE(ini.Write("ZOV (ZOVARI)", "VERSION", "1", "d:\\new.ini"));
  // A new file gets CRLF endings, and nothing else is left in the folder.
  EXPECT_EQ(ReadHostFile(R("d/new.ini")), "[ZOV (ZOVARI)]\r\nVERSION=1\r\n");
  EXPECT_EQ(Names(R("d")), (std::vector<std::string>{"new.ini"}));

  // A missing folder makes the write fail with kPathNotFound, and the folder is not created.
  EXPECT_FALSE(ini.Write("s", "k", "v", "d:\\missing\\x.ini"));
  EXPECT_EQ(ini.ErrorCode(), win32::kPathNotFound);
  EXPECT_FALSE(HostExists(R("d/missing")));
}

TEST_F(ProfileIniTest, ReplacementKeepsTheFileMode) {
  WriteHostFile(R("c/m.ini"), "[s]\r\nk=1\r\n");
  fs::permissions(R("c/m.ini"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(ini.Write("s", "k", "2", "c:\\m.ini"));
  EXPECT_EQ(fs::status(R("c/m.ini")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(ReadHostFile(R("c/m.ini")), "[s]\r\nk=2\r\n");
}

TEST_F(ProfileIniTest, RefusedWritesChangeNothing) {
  const std::string original = "[s]\r\nk=1\r\n";
  WriteHostFile(R("c/r.ini"), original);
  // Each would write a line that reads back as another section, entry or comment.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"s", "k", "2\r\n[t]\r\nx=evil"},  // a line break smuggles in entries
      {"s", "a=b", "2"},                 // reads as key "a"
      {"s", "[t", "2"},                  // reads as a new section capturing what follows
      {"s", "  [t", "2"},
      {"s", ";k", "2"},   // reads as a comment
      {"s]x", "k", "2"},  // reads as section "s"
      {"s", "k\nx", "2"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(ini.Write(r.section, r.key, r.value, "c:\\r.ini")) << r.section << " " << r.key;
    EXPECT_EQ(ini.ErrorCode(), win32::kInvalidParameter) << r.section << " " << r.key;
  }
  // Such characters elsewhere in a name or value are ordinary.
  ASSERT_TRUE(ini.Write("s[1", "k;x[", "[v]=;w", "c:\\r2.ini"));
  EXPECT_EQ(ini.Read("s[1", "k;x[", "", "c:\\r2.ini"), "[v]=;w");
  fs::remove(R("c/r2.ini"));

  // A file that only its owner may read fails with kAccessDenied, keeps its content, and leaves no
  // temporary file beside it.
  fs::permissions(R("c/r.ini"), fs::perms::owner_read);
  EXPECT_FALSE(ini.Write("s", "k", "2", "c:\\r.ini"));
  EXPECT_EQ(ini.ErrorCode(), win32::kAccessDenied);
  EXPECT_EQ(ReadHostFile(R("c/r.ini")), original);
  EXPECT_EQ(Names(R("c")), (std::vector<std::string>{"r.ini"}));
}

TEST_F(ProfileIniTest, WritesThroughASymbolicLink) {
  WriteHostFile(R("d/real.ini"), "[s]\r\nk=1\r\n");
  fs::create_symlink(R("d/real.ini"), R("c/link.ini"));
  ASSERT_TRUE(ini.Write("s", "k", "2", "c:\\link.ini"));
  // The link itself stays a link, and its target gets the new value.
  EXPECT_TRUE(fs::is_symlink(R("c/link.ini")));
  EXPECT_EQ(ReadHostFile(R("d/real.ini")), "[s]\r\nk=2\r\n");
}

}  // namespace
}  // namespace zov::test
