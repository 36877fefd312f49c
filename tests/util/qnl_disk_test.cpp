/*
 * Tests QNLDisk against a TestPlatform that fakes the registry, the files and the clock, with
 * drive paths such as "d:\x" mapped to host files through tp.Host. The tests cover several areas:
 * looking up a release's root in the user and machine hives with a fallback setting; creating
 * folders and removing files, with their error codes; a text buffer that is loaded, edited and
 * saved by writing beside the file and renaming; file checksums; putting a folder in front of the
 * machine Path value; and sleeps that only advance the fake clock.
 */
#include "util/qnl_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_platform.h"
#include "util/crc.h"

namespace zov {
namespace {

// The environment key of the current control set: AddToSystemPath writes Path here whichever
// control set it read the old value from.
constexpr const char* kEnv = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Each test gets a fresh fixture, so registry and files start empty. tp is declared first because
// disk and reg are built from it, and reg is the same registry disk reads, so values written
// through reg are what disk finds.
class QNLDiskTest : public ::testing::Test {
 protected:
  test::TestPlatform tp;
  QNLDisk disk{tp.Get()};
  Registry& reg = tp.GetRegistry();

  // Writes the "root" value under the SOFTWARE key path plus key; an ASSERT failing here ends only
  // this helper, not the calling test.
  void Root(Hive hive, const std::string& key, const std::string& value) {
    ASSERT_TRUE(reg.WriteString(hive, "SOFTWARE\\SoftVelocity\\" + key, "root", value));
  }
};

// The release code is matched in any case and with blanks trimmed ("c11", " C10"). The value loses
// a trailing dot and gains one backslash: "C:\Clarion11." becomes "C:\Clarion11\".
TEST_F(QNLDiskTest, RootLookupNormalisesTheValue) {
  Root(Hive::CurrentUser, "Clarion11", "C:\\Clarion11.");
  EXPECT_EQ(disk.GetClarionRoot("c11"), "C:\\Clarion11\\");
  Root(Hive::CurrentUser, "Clarion10", "C:\\Clarion10");
  EXPECT_EQ(disk.FindClarionRoot(" C10"), "C:\\Clarion10\\");
}

// "." normalises to an empty root, and a root that exists but is empty keeps FindClarionRoot from
// using the C91PATH setting.
TEST_F(QNLDiskTest, OnlyADotGivesAnEmptyRootWithoutFallback) {
  Root(Hive::CurrentUser, "Clarion91", ".");
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "C91PATH", "e:\\c91"));
  EXPECT_EQ(disk.GetClarionRoot("C91"), "");
  EXPECT_EQ(disk.FindClarionRoot("C91"), "");
}

// With both key spellings present, GetClarionRoot takes the dotted key and FindClarionRoot the
// plain one, so the two lookups try them in opposite order.
TEST_F(QNLDiskTest, Release111KeyOrderDiffersBetweenLookups) {
  Root(Hive::CurrentUser, "Clarion11.1", "d:\\dotted\\");
  Root(Hive::CurrentUser, "Clarion111", "d:\\plain\\");
  EXPECT_EQ(disk.GetClarionRoot("C111"), "d:\\dotted\\");
  EXPECT_EQ(disk.FindClarionRoot("C111"), "d:\\plain\\");
}

// The machine hive is used only while the user hive has no key; once it has one, the user value
// wins and is given its trailing backslash.
TEST_F(QNLDiskTest, UserHiveBeforeMachineHive) {
  Root(Hive::LocalMachine, "Clarion11", "m:\\only\\");
  EXPECT_EQ(disk.GetClarionRoot("C11"), "m:\\only\\");
  Root(Hive::CurrentUser, "Clarion11", "u:\\first");
  EXPECT_EQ(disk.GetClarionRoot("C11"), "u:\\first\\");
}

// With no registry root, GetClarionRoot is empty while FindClarionRoot reads the code's PATH
// entry, normalised to "d:\c90\"; GetReleasePathSetting reads the same entry, and a code with no
// entry gives "".
TEST_F(QNLDiskTest, FindFallsBackToTheToolkitSetting) {
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "C90PATH", "d:\\c90"));
  EXPECT_EQ(disk.GetClarionRoot("C90"), "");
  EXPECT_EQ(disk.FindClarionRoot("c90"), "d:\\c90\\");
  EXPECT_EQ(disk.GetReleasePathSetting("C90"), "d:\\c90\\");
  EXPECT_EQ(disk.GetReleasePathSetting("C9000"), "");
}

// CreateDirectoryPath returns 1 or 0, with the reason in ErrorCode; names match in any case, so
// the folder made as "Clarion11" is found on the host in lower case and by PathExists in upper
// case, and a bare drive "d:" exists.
TEST_F(QNLDiskTest, FilesAndDirectories) {
  EXPECT_EQ(disk.CreateDirectoryPath("d:\\Clarion11\\accessory\\bin\\"), 1);
  EXPECT_TRUE(test::HostExists(tp.Host("d:\\clarion11\\accessory\\bin")));
  EXPECT_TRUE(disk.PathExists("D:\\CLARION11\\Accessory\\"));
  EXPECT_TRUE(disk.PathExists("d:"));
  EXPECT_FALSE(disk.PathExists("d:\\nothing"));

  test::WriteHostFile(tp.Host("d:\\clarion11\\x.txt"), "data");
  ASSERT_TRUE(tp.GetFiles().SetAttributes("d:\\clarion11\\x.txt", attr::kReadOnly));
  EXPECT_TRUE(disk.RemoveFile("d:\\clarion11\\x.txt"));  // read-only is cleared first
  EXPECT_FALSE(disk.PathExists("d:\\clarion11\\x.txt"));
  EXPECT_TRUE(disk.RemoveFile("d:\\clarion11\\x.txt"));  // nothing to remove

  // A file below a regular file cannot be made.
  EXPECT_EQ(disk.CreateDirectoryPath("d:\\clarion11\\accessory\\bin\\f\\g"), 1);
  // blocker is a regular file, so no folder can be made beneath it and the call fails with
  // kErrCreateDirectory.
  test::WriteHostFile(tp.Host("d:\\blocker"), "x");
  EXPECT_EQ(disk.CreateDirectoryPath("d:\\blocker\\sub"), 0);
  EXPECT_EQ(disk.ErrorCode(), QNLDisk::kErrCreateDirectory);
}

TEST_F(QNLDiskTest, RemoveFileReportsAFileThatStays) {
  // A directory of that name cannot be deleted as a file.
  ASSERT_EQ(disk.CreateDirectoryPath("d:\\stays"), 1);
  // A missing file counts as removed, but a folder of that name makes RemoveFile return false.
  EXPECT_FALSE(disk.RemoveFile("d:\\stays"));
  EXPECT_EQ(disk.ErrorCode(), QNLDisk::kErrRemoveFile);
}

// SaveBufferToFile returns the bytes written, or 0 with kErrNoBuffer before any SetBuffer and
// kErrEmptyBuffer after an empty one; SetBuffer returns the length it took, 6 for "line\r\n".
TEST_F(QNLDiskTest, TextBuffer) {
  EXPECT_EQ(disk.SaveBufferToFile("d:\\a.txt", true), 0);
  EXPECT_EQ(disk.ErrorCode(), QNLDisk::kErrNoBuffer);
  disk.SetBuffer("", 0, true);
  EXPECT_EQ(disk.SaveBufferToFile("d:\\a.txt", true), 0);
  EXPECT_EQ(disk.ErrorCode(), QNLDisk::kErrEmptyBuffer);

  EXPECT_EQ(disk.SetBuffer("line\r\n", 0, true), 6u);
  EXPECT_EQ(disk.SaveBufferToFile("d:\\a.txt", true), 6);
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\a.txt")), "line\r\n");  // no terminating zero
  // The new content takes the file's place whole: it is written beside it and renamed, so
  // another name of the old file keeps the old content, and no temporary file stays.
  test::WriteHostFile(tp.Host("d:\\old.txt"), "old content");
  // kept.txt becomes a second hard link to old.txt's data: an overwrite in place would change both
  // names, a rename replaces only old.txt.
  ASSERT_EQ(::link(tp.Host("d:\\old.txt").c_str(), tp.Host("d:\\kept.txt").c_str()), 0);
  EXPECT_EQ(disk.SaveBufferToFile("d:\\old.txt", true), 6);
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\old.txt")), "line\r\n");
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\kept.txt")), "old content");
  for (const auto& e : std::filesystem::directory_iterator(tp.Host("d:\\")))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // A failed load returns 0 and keeps the earlier buffer; a successful one returns the file's byte
  // count.
  EXPECT_EQ(disk.LoadFileToBuffer("d:\\missing.txt", 100), 0);
  EXPECT_STREQ(disk.BufferText(), "line\r\n");  // unchanged
  const std::string tools = "<a p=\"C:\\C11\\bin\" q=\"c:\\c111\\x\"/>";
  test::WriteHostFile(tp.Host("d:\\tools.xml"), tools);
  EXPECT_EQ(disk.LoadFileToBuffer("d:\\tools.xml", 1000), static_cast<int64_t>(tools.size()));
  // The search text matches in any case ("c:\c11\" finds "C:\C11\"), and ReplaceCount counts only
  // the last call; "c:\c11\" cannot match inside "c:\c111\" because the fifth-from-last character
  // differs.
  disk.ReplaceInBuffer("c:\\c11\\", "d:\\clarion11\\");
  EXPECT_EQ(disk.ReplaceCount(), 1);
  disk.ReplaceInBuffer("c:\\c111\\", "d:\\clarion11\\");
  EXPECT_EQ(disk.ReplaceCount(), 1);
  EXPECT_EQ(disk.Buffer(), "<a p=\"d:\\clarion11\\bin\" q=\"d:\\clarion11\\x\"/>");
}

// Missing and empty files both give 0, and the name is matched in any case. The big file is 3 MiB
// plus 17 bytes, so a blockwise read ends on a partial block, and its result must equal a one-pass
// ChecksumBytewise from kChecksumStart.
TEST_F(QNLDiskTest, FileCrcOfFiles) {
  EXPECT_EQ(disk.FileCrc("d:\\missing"), 0u);
  test::WriteHostFile(tp.Host("d:\\empty"), "");
  EXPECT_EQ(disk.FileCrc("d:\\empty"), 0u);
  test::WriteHostFile(tp.Host("d:\\abc"), "abc");
  EXPECT_EQ(disk.FileCrc("D:\\ABC"), 0xCBA7F2E7u);
  std::string big(3 * 1024 * 1024 + 17, 'z');
  test::WriteHostFile(tp.Host("d:\\big"), big);
  EXPECT_EQ(disk.FileCrc("d:\\big"), ChecksumBytewise(kChecksumStart, big.data(), big.size()));
  // A pipe or a folder in a file's place is never opened: a pipe without a writer would block
  // the checksum for ever.
  ASSERT_EQ(::mkfifo(tp.Host("d:\\pipe").c_str(), 0644), 0);
  EXPECT_EQ(disk.FileCrc("d:\\pipe"), 0u);
  std::filesystem::create_directories(tp.Host("d:\\sub"));
  EXPECT_EQ(disk.FileCrc("d:\\sub"), 0u);
}

// The folder goes in front unless the path already holds it (whole elements, any case); the
// new path loses a trailing ";" and backslash, and every "\;" becomes ";".
TEST_F(QNLDiskTest, SystemPathPutsTheFolderInFront) {
  struct Case {
    const char* before;
    const char* folder;
    bool added;
    const char* after;
  };
  // For example "C:\Windows\;c:\tools\;" with "d:\new\" gives "d:\new;C:\Windows;c:\tools"; "bin"
  // is not found inside "bin64", and a value left unchanged keeps its "\;" as it was.
  const Case cases[] = {
      {"d:\\c11\\accessory\\bin64;C:\\Windows", "d:\\c11\\accessory\\bin\\", true,
       "d:\\c11\\accessory\\bin;d:\\c11\\accessory\\bin64;C:\\Windows"},
      {"C:\\Windows\\;c:\\tools\\;", "d:\\new\\", true, "d:\\new;C:\\Windows;c:\\tools"},
      {"c:\\a\\;c:\\b", "d:\\new", true, "d:\\new;c:\\a;c:\\b"},
      {"", "d:\\new\\", true, "d:\\new"},
      {"d:\\c11\\accessory\\bin;C:\\Windows", "D:\\C11\\ACCESSORY\\BIN", false,
       "d:\\c11\\accessory\\bin;C:\\Windows"},
      {"C:\\Windows\\;d:\\x", "c:\\windows\\", false, "C:\\Windows\\;d:\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // Each case overwrites Path as an Sz value, so no case depends on the one before.
    ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, kEnv, "Path", c.before, RegType::Sz));
    EXPECT_EQ(disk.AddToSystemPath(c.folder), c.added);
    RegValue v;
    ASSERT_TRUE(reg.Read(Hive::LocalMachine, kEnv, "Path", v));
    EXPECT_EQ(v.Text(), c.after);
    EXPECT_EQ(v.type, RegType::Sz);  // the value keeps its type
  }
}

// With Path only under ControlSet002, GetSystemPath reads it there, and the new value under kEnv,
// having no earlier value to copy a type from, is ExpandSz.
TEST_F(QNLDiskTest, SystemPathFromControlSetAndNewValueType) {
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine,
                              "SYSTEM\\ControlSet002\\Control\\Session Manager\\Environment",
                              "Path", "c:\\old\\;"));
  EXPECT_EQ(disk.GetSystemPath(), "c:\\old\\;");
  EXPECT_TRUE(disk.AddToSystemPath("d:\\new"));
  RegValue v;
  ASSERT_TRUE(reg.Read(Hive::LocalMachine, kEnv, "Path", v));
  EXPECT_EQ(v.type, RegType::ExpandSz);
  EXPECT_EQ(v.Text(), "d:\\new;c:\\old");
}

TEST_F(QNLDiskTest, LongSystemPathKeepsEveryElement) {
  // A machine path of several thousand characters, longer than any fixed field.
  std::string old;
  // Each element is about 30 characters, so 300 of them pass the 8000 the ASSERT checks.
  for (int i = 0; i < 300; ++i)
    old += (i ? ";" : "") + std::string("c:\\program files\\vendor ") + std::to_string(i) + "\\bin";
  ASSERT_GT(old.size(), 8000u);
  ASSERT_TRUE(reg.WriteString(Hive::LocalMachine, kEnv, "Path", old, RegType::ExpandSz));
  EXPECT_EQ(disk.GetSystemPath(), old);

  EXPECT_TRUE(disk.AddToSystemPath("d:\\c11\\accessory\\bin\\"));
  RegValue v;
  ASSERT_TRUE(reg.Read(Hive::LocalMachine, kEnv, "Path", v));
  EXPECT_EQ(v.type, RegType::ExpandSz);
  EXPECT_EQ(v.Text(), "d:\\c11\\accessory\\bin;" + old);
  // The last element is still recognised, so a second run adds nothing.
  EXPECT_FALSE(disk.AddToSystemPath("c:\\program files\\vendor 299\\bin"));
}

TEST_F(QNLDiskTest, SystemPathUnwritableMachineHive) {
  // With the machine hive locked, adding fails and the path reads as empty.
  tp.LockMachineHive();
  EXPECT_FALSE(disk.AddToSystemPath("d:\\new"));
  EXPECT_EQ(disk.GetSystemPath(), "");
}

// 500 ms and 1 s are recorded as 1500 ms by the fake clock, with no real wait.
TEST_F(QNLDiskTest, SleepsGoThroughTheClock) {
  disk.SleepMilliseconds(500);
  disk.SleepSeconds(1);
  EXPECT_EQ(tp.GetClock().SleptMs(), 1500);
}

}  // namespace
}  // namespace zov
