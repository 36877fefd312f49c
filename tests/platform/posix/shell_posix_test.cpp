#include "platform/posix/shell_posix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/posix/desktop_entry.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/test_platform.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

// Started programs run on their own; their traces are awaited with a generous bound.
std::string AwaitFile(const std::string& path) {
  for (int i = 0; i < 3000 && !HostExists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ReadHostFile(path);
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteHostFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class ShellPosixTest : public ::testing::Test {
 protected:
  ShellPosixTest() {
    // Helper programs come only from a folder of the test's own.
    fs::create_directories(R("bin"));
    shell().SetHostSearchPath(R("bin"));
  }
  std::string R(const std::string& rel) { return tp.Root() + "/" + rel; }
  ShellPosix& shell() { return dynamic_cast<ShellPosix&>(tp.GetShell()); }
  void Associate(const std::string& ext, const std::string& cls, const std::string& command) {
    Registry& reg = tp.GetRegistry();
    ASSERT_TRUE(reg.WriteString(Hive::ClassesRoot, ext, "", cls));
    ASSERT_TRUE(reg.WriteString(Hive::ClassesRoot, cls + "\\shell\\open\\command", "", command));
  }
  TestPlatform tp;
};

TEST_F(ShellPosixTest, OpensThroughTheClassesRootAssociation) {
  // The reply is written under another name and renamed, so it is complete once it exists.
  WriteScript(R("c/Tools/open.sh"),
              "printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$3\" \"$(pwd)\" > \"$0.part\"\n"
              "mv \"$0.part\" \"$0.out\"\n");
  Associate(".zovtest", "ZovTest.Document", "\"c:\\tools\\open.sh\" \"%1\" /flag");
  WriteHostFile(R("c/My Docs/a b.ZOVTEST"), "doc");

  intptr_t r = tp.GetShell().Open("c:\\my docs\\a b.zovtest", "", "d:\\", ShowMode::Normal);
  ASSERT_GT(r, 32) << tp.GetShell().ErrorText();
  // A Linux program gets the host path of the document, in one argument despite the blank.
  EXPECT_EQ(AwaitFile(R("c/Tools/open.sh.out")), R("c/My Docs/a b.ZOVTEST") + "|/flag||" + R("d"));
}

TEST_F(ShellPosixTest, HiddenProgramsRunDetachedOnNothing) {
  WriteScript(R("c/probe.sh"),
              "out=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1)"
              " $(readlink /proc/$$/fd/2) $(cut -d' ' -f6 /proc/$$/stat) $$\"\n"
              "echo \"$out\" > \"$0.part\"\nmv \"$0.part\" \"$0.out\"\n");
  Associate(".zovprobe", "ZovProbe", "c:\\probe.sh %1");
  WriteHostFile(R("c/x.zovprobe"), "");

  ASSERT_GT(tp.GetShell().Open("c:\\x.zovprobe", "", "", ShowMode::Hidden), 32);
  std::string out = AwaitFile(R("c/probe.sh.out"));
  std::istringstream words(out);
  std::string in, stdOut, stdErr, session, pid;
  words >> in >> stdOut >> stdErr >> session >> pid;
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(stdOut, "/dev/null");
  EXPECT_EQ(stdErr, "/dev/null");
  EXPECT_EQ(session, pid) << "leads a session of its own: " << out;
}

TEST_F(ShellPosixTest, ReportsFailuresTheWindowsWay) {
  Shell& shell = tp.GetShell();
  EXPECT_EQ(shell.Open("c:\\none.zovtest", "", "", ShowMode::Normal), 2);
  EXPECT_EQ(shell.Open("c:\\nofolder\\none.zovtest", "", "", ShowMode::Normal), 3);
  EXPECT_EQ(shell.Open("\\\\server\\share\\x.txt", "", "", ShowMode::Normal), 3);

  WriteHostFile(R("c/plain.zovnone"), "x");
  EXPECT_EQ(shell.Open("c:\\plain.zovnone", "", "", ShowMode::Normal), 31);
  EXPECT_FALSE(shell.ErrorText().empty());
  EXPECT_EQ(shell.Open("c:\\plain.zovnone", "", "c:\\nofolder", ShowMode::Normal), 3);

  // Without a Windows runner a batch file has nowhere to go.
  WriteHostFile(R("c/job.bat"), "echo\r\n");
  EXPECT_EQ(shell.Open("c:\\job.bat", "", "", ShowMode::Hidden), 31);

  // An associated program that is not there.
  Associate(".zovgone", "ZovGone", "c:\\gone\\viewer.sh \"%1\"");
  WriteHostFile(R("c/x.zovgone"), "x");
  EXPECT_EQ(shell.Open("c:\\x.zovgone", "", "", ShowMode::Normal), 2);
}

TEST_F(ShellPosixTest, BatchFilesRunThroughTheWindowsRunner) {
  // A stand-in runner that records how it was called.
  WriteScript(R("bin/wine"), "printf '%s|' \"$@\" > \"" + R("wine.part") +
                                 "\"\n"
                                 "printf '%s' \"$(pwd)\" >> \"" +
                                 R("wine.part") +
                                 "\"\n"
                                 "mv \"" +
                                 R("wine.part") + "\" \"" + R("wine.out") + "\"\n");
  fs::create_directories(R("d/Setup"));
  WriteHostFile(R("d/Setup/Reg Tpl.bat"), "echo\r\n");

  ASSERT_GT(tp.GetShell().Open("d:\\setup\\reg tpl.bat", "", "d:\\setup", ShowMode::Hidden), 32);
  EXPECT_EQ(AwaitFile(R("wine.out")), "cmd|/c|d:\\Setup\\Reg Tpl.bat|" + R("d/Setup"));
}

TEST_F(ShellPosixTest, SplitsCommandLinesByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\ed.exe\" \"%1\" /n", {"C:\\Program Files\\ed.exe", "%1", "/n"}},
      {"c:\\x\\ed.exe %1", {"c:\\x\\ed.exe", "%1"}},
      {"  prog  a\\\\b  \"c d\"  ", {"prog", "a\\\\b", "c d"}},
      {"prog a\\\"b \"x\\\\\" y", {"prog", "a\"b", "x\\", "y"}},
      {"prog \"\" \"a\"\"b\"", {"prog", "", "a\"b"}},
      {"c:\\dir\\ prog", {"c:\\dir\\", "prog"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellPosix::SplitCommandLine(c.line), c.args) << c.line;
}

TEST_F(ShellPosixTest, SpecialFoldersLieOnDriveC) {
  Shell& shell = tp.GetShell();
  const std::string desktop = shell.SpecialFolder(csidl::kDesktop);
  EXPECT_EQ(desktop, "c:\\users\\" + ShellPosix::UserName() + "\\Desktop\\");
  EXPECT_TRUE(fs::is_directory(R("c/users/" + ShellPosix::UserName() + "/Desktop")));
  EXPECT_EQ(shell.SpecialFolder(csidl::kCommonPrograms),
            "c:\\programdata\\microsoft\\windows\\start menu\\programs\\");
  EXPECT_TRUE(fs::is_directory(R("c/programdata/microsoft/windows/start menu/programs")));
  EXPECT_EQ(shell.SpecialFolder(csidl::kLocalAppData),
            "c:\\users\\" + ShellPosix::UserName() + "\\AppData\\Local\\");
  EXPECT_EQ(shell.SpecialFolder(5), "");
}

// A container keeps no executable bit: a shell script under a Windows program's name is run by
// the shell, with no Windows runner; a file that only looks alike is not.
TEST_F(ShellPosixTest, AShellScriptUnderAWindowsNameRunsWithoutTheExecutableBit) {
  WriteHostFile(R("d/Apps/stand-in.exe"), "#!/bin/sh\ntouch \"$0.out\"\n");
  fs::permissions(R("d/Apps/stand-in.exe"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_GT(tp.GetShell().Open("d:\\Apps\\stand-in.exe", "", "", ShowMode::Normal), 32);
  EXPECT_TRUE(AwaitFile(R("d/Apps/stand-in.exe.out")).empty());
  EXPECT_TRUE(HostExists(R("d/Apps/stand-in.exe.out")));

  WriteHostFile(R("d/Apps/other.exe"), "#!/usr/bin/env python3\n");
  // No runner in the test's search path: a non-shell file under that name is not started.
  EXPECT_LE(tp.GetShell().Open("d:\\Apps\\other.exe", "", "", ShowMode::Normal), 32);
}

TEST_F(ShellPosixTest, SearchPathLooksInProgramFolderCurrentFolderThenSystemPath) {
  Shell& shell = tp.GetShell();
  Files& files = tp.GetFiles();
  const std::string self = fs::read_symlink("/proc/self/exe").filename();
  WriteHostFile(R("d/Path1/Tool.EXE"), "1");
  WriteHostFile(R("d/path2/tool.exe"), "2");
  WriteHostFile(R("c/cur/") + self, "shadow");
  ASSERT_TRUE(files.SetCurrentDirectory("c:\\cur"));
  ASSERT_TRUE(tp.GetRegistry().WriteString(
      Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
      "Path", "d:\\missing; d:\\PATH1\\ ;d:\\path2", RegType::ExpandSz));

  EXPECT_EQ(shell.SearchPath("TOOL.exe"), "d:\\path1\\tool.exe");
  WriteHostFile(R("c/cur/tool.exe"), "cur");
  EXPECT_EQ(shell.SearchPath("tool.exe"), "c:\\cur\\tool.exe");
  // The program's own folder comes first.
  std::string expectedSelf = "z:" + fs::read_symlink("/proc/self/exe").string();
  for (char& c : expectedSelf)
    c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(shell.SearchPath(self), expectedSelf);
  EXPECT_EQ(shell.SearchPath("Missing.EXE"), "missing.exe");
}

TEST_F(ShellPosixTest, BareProgramNamesAreFoundOnTheSearchPath) {
  WriteScript(R("d/Apps/hello.exe"), "touch \"$0.out\"\n");  // a Linux build keeps its name
  ASSERT_TRUE(tp.GetRegistry().WriteString(
      Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
      "Path", "d:\\apps"));
  EXPECT_GT(tp.GetShell().Open("hello.exe", "", "", ShowMode::Hidden), 32);
  AwaitFile(R("d/Apps/hello.exe.out"));
  EXPECT_TRUE(HostExists(R("d/Apps/hello.exe.out")));
}

}  // namespace
}  // namespace zov::test

namespace zov::test {
namespace {

// A launcher is written under the temporary name every program of ours uses; what a killed
// writer left in the folder goes with the next write and with the removal of a launcher, and
// a temporary file another program still holds stays.
TEST(LauncherFile, ItsTemporaryNameIsTheCommonOneAndLeftoversAreSwept) {
  const fs::path folder =
      fs::temp_directory_path() / ("zov-launchers-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::string held;
  const int holder = OpenHostTemporary(folder.string(), held);  // another writer at work
  ASSERT_GE(holder, 0);
  for (const bool viaRemoval : {false, true}) {
    SCOPED_TRACE(viaRemoval);
    WriteHostFile((folder / "zovKILLED.tmp").string(), "half");
    std::string error;
    if (viaRemoval)
      EXPECT_EQ(RemoveHostTemporaries(folder.string()), 1);
    else
      ASSERT_TRUE(WriteLauncherFile(folder.string(), "zovsetup-a.desktop", "[Desktop Entry]\n",
                                    false, error))
          << error;
    EXPECT_FALSE(fs::exists(folder / "zovKILLED.tmp"));
    EXPECT_TRUE(fs::exists(held));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The held file's name is drawn at random: the expected names are sorted as well.
  std::vector<std::string> expected{fs::path(held).filename().string(), "zovsetup-a.desktop"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  ::close(holder);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zov::test
