// The files, profile and shell adapters on the real Windows functions (under Wine in the
// suite), in a temporary folder of the test.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on
#undef CreateDirectory
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SearchPath

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/files_win32.h"
#include "platform/win32/profile_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/shell_win32.h"

namespace zov {
namespace {

// A fresh folder under the system's temporary folder, removed with its content.
class Win32Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring w(temp);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    w += L"zovtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::wstring(info->name(), info->name() + std::strlen(info->name()));
    dir_.assign(w.begin(), w.end());
    ASSERT_TRUE(files_.CreateDirectory(dir_)) << files_.ErrorText();
  }
  void TearDown() override { RemoveTree(dir_); }
  void RemoveTree(const std::string& dir) {
    for (const auto& e : files_.List(dir)) {
      const std::string p = dir + "\\" + e.name;
      if (e.directory)
        RemoveTree(p);
      else
        files_.Delete(p);
    }
    files_.RemoveDirectory(dir);
  }
  std::string P(const std::string& name) const { return dir_ + "\\" + name; }

  FilesWin32 files_;
  std::string dir_;
};

TEST_F(Win32Folder, FilesAreWrittenReadRenamedAndListedInNameOrder) {
  ASSERT_TRUE(files_.WriteAll(P("b.txt"), "beta"));
  ASSERT_TRUE(files_.WriteAll(P("A.txt"), "alpha"));
  ASSERT_TRUE(files_.WriteAll(P("c.txt"), "gamma"));
  // A rename replaces its target whole.
  ASSERT_TRUE(files_.Rename(P("c.txt"), P("b.txt"))) << files_.ErrorText();
  std::string data;
  ASSERT_TRUE(files_.ReadAll(P("B.TXT"), data));
  EXPECT_EQ(data, "gamma");
  EXPECT_FALSE(files_.Exists(P("c.txt")));
  EXPECT_EQ(files_.ErrorCode(), win32::kFileNotFound);
  ASSERT_TRUE(files_.CreateDirectory(P("sub")));
  auto list = files_.List(dir_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "A.txt");
  EXPECT_EQ(list[1].name, "b.txt");
  EXPECT_EQ(list[1].size, 5);
  EXPECT_TRUE(list[2].directory);
  EXPECT_FALSE(files_.RemoveDirectory(dir_));
}

TEST_F(Win32Folder, PathsBeyondTwoHundredSixtyCharactersWork) {
  std::string deep = dir_;
  while (deep.size() < 300) {
    deep += "\\" + std::string(40, 'd');
    ASSERT_TRUE(files_.CreateDirectory(deep)) << deep << ": " << files_.ErrorText();
  }
  const std::string file = deep + "\\long name.txt";
  ASSERT_GT(file.size(), 300u);
  ASSERT_TRUE(files_.WriteAll(file, "far"));
  int64_t size = 0;
  ASSERT_TRUE(files_.GetSize(file, size));
  EXPECT_EQ(size, 3);
  ASSERT_TRUE(files_.Rename(file, deep + "\\other.txt"));
  std::string data;
  ASSERT_TRUE(files_.ReadAll(deep + "\\other.txt", data));
  EXPECT_EQ(data, "far");
  EXPECT_EQ(files_.List(deep).size(), 1u);
}

TEST_F(Win32Folder, RelativePathsFollowTheAdaptersCurrentFolder) {
  ASSERT_TRUE(files_.SetCurrentDirectory(dir_));
  ASSERT_TRUE(files_.WriteAll("rel.txt", "here"));
  EXPECT_TRUE(files_.Exists(P("rel.txt")));
  EXPECT_EQ(files_.CurrentDirectory(), dir_);
  std::string host;
  ASSERT_TRUE(files_.ToHost("sub\\..\\rel.txt", host));
  EXPECT_EQ(host, P("rel.txt"));
  EXPECT_FALSE(files_.SetCurrentDirectory(P("rel.txt")));
}

TEST_F(Win32Folder, TimesAttributesAndLinksAreTheFileSystems) {
  ASSERT_TRUE(files_.WriteAll(P("t.txt"), "time"));
  const FileTime when{1700000000, 123456700};
  ASSERT_TRUE(files_.SetModified(P("t.txt"), when));
  FileTime back;
  ASSERT_TRUE(files_.GetModified(P("t.txt"), back));
  EXPECT_EQ(back, when);
  ASSERT_TRUE(files_.SetAttributes(P("t.txt"), attr::kReadOnly));
  uint32_t a = 0;
  ASSERT_TRUE(files_.GetAttributes(P("t.txt"), a));
  EXPECT_TRUE(a & attr::kReadOnly);
  ASSERT_TRUE(files_.SetAttributes(P("t.txt"), attr::kNormal));
  ASSERT_TRUE(files_.Link(P("t.txt"), P("second.txt"))) << files_.ErrorText();
  std::string data;
  ASSERT_TRUE(files_.ReadAll(P("second.txt"), data));
  EXPECT_EQ(data, "time");
  int64_t free = 0;
  ASSERT_TRUE(files_.FreeSpace(P("missing\\deeper\\file"), free));
  EXPECT_GT(free, 0);
}

TEST_F(Win32Folder, OnlyTemporariesThatNobodyHoldsAreSwept) {
  std::string held, left;
  auto open = files_.CreateTemporary(dir_, held);
  ASSERT_NE(open, nullptr);
  auto closed = files_.CreateTemporary(dir_, left);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(closed->Write("x", 1));
  ASSERT_TRUE(closed->Close());
  ASSERT_TRUE(files_.WriteAll(P("zovABCDEF.txt"), "not ours"));
  EXPECT_EQ(files_.RemoveStaleTemporaries(dir_), 1);
  EXPECT_TRUE(files_.Exists(held));
  EXPECT_FALSE(files_.Exists(left));
  EXPECT_TRUE(files_.Exists(P("zovABCDEF.txt")));
  ASSERT_TRUE(open->Close());
  EXPECT_EQ(files_.RemoveStaleTemporaries(dir_), 1);
  // Written files are flushed by the sync of their file system.
  EXPECT_TRUE(files_.SyncFileSystem(dir_)) << files_.ErrorText();
}

// A file written and closed, then opened for writing again (an install's journal, made anew by
// the next install of the same program): the sync reaches it through the open handle instead
// of failing to open it beside that handle.
TEST_F(Win32Folder, ASyncPassesAFileWrittenBeforeAndOpenForWritingNow) {
  for (OpenMode again : {OpenMode::CreateTruncate, OpenMode::Append, OpenMode::ReadWrite}) {
    auto first = files_.Open(P("journal"), OpenMode::CreateTruncate);
    ASSERT_NE(first, nullptr) << files_.ErrorText();
    ASSERT_TRUE(first->Write("one\n", 4));
    ASSERT_TRUE(first->Close());
    first.reset();
    auto open = files_.Open(P("journal"), again);
    ASSERT_NE(open, nullptr) << files_.ErrorText();
    EXPECT_TRUE(files_.SyncFileSystem(dir_)) << files_.ErrorText();
    open.reset();
    // What the earlier handle wrote waits for the next sync.
    EXPECT_TRUE(files_.SyncFileSystem(dir_)) << files_.ErrorText();
  }
}

TEST_F(Win32Folder, AnExclusiveFileHasOneHolderAndNamesIt) {
  auto first = files_.OpenExclusive(P("lock"));
  ASSERT_NE(first, nullptr) << files_.ErrorText();
  FilesWin32 other;
  EXPECT_EQ(other.OpenExclusive(P("lock")), nullptr);
  EXPECT_EQ(other.ErrorCode(), win32::kSharingViolation);
  std::string pid;
  ASSERT_TRUE(other.ReadAll(P("lock"), pid));
  EXPECT_EQ(pid, std::to_string(::GetCurrentProcessId()) + "\n");
  first.reset();
  EXPECT_NE(other.OpenExclusive(P("lock")), nullptr);
}

// Each write of an INI file puts the new text in place at once: a program that looks at any
// instant (or a write killed at any instant) finds the file, old or new, never no file.
TEST_F(Win32Folder, AnIniFileIsNeverMissingWhileItIsWritten) {
  ProfileWin32 profile(files_);
  const std::string ini = P("tpl.ini");
  ASSERT_TRUE(profile.Write("S", "K", "0", ini)) << profile.ErrorText();
  ASSERT_TRUE(::SetFileAttributesW(std::wstring(ini.begin(), ini.end()).c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  std::atomic<bool> done{false};
  std::atomic<int> looks{0}, missing{0};
  std::thread watcher([&] {
    const std::wstring w(ini.begin(), ini.end());
    while (!done) {
      ++looks;
      if (::GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) ++missing;
    }
  });
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(profile.Write("S", "K", std::to_string(i), ini));
  done = true;
  watcher.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_EQ(profile.Read("S", "K", "", ini), "200");
  // The file's own attributes stay.
  uint32_t attributes = 0;
  ASSERT_TRUE(files_.GetAttributes(ini, attributes));
  EXPECT_NE(attributes & attr::kHidden, 0u);
}

TEST_F(Win32Folder, ProfileKeepsOtherLinesAndReadsNamesInAnyCase) {
  ProfileWin32 profile(files_);
  const std::string ini = P("set.ini");
  EXPECT_EQ(profile.Read("Main", "Root", "none  ", ini), "none");
  ASSERT_TRUE(profile.Write("Main", "Root", "d:\\clarion11\\", ini)) << profile.ErrorText();
  std::string data;
  ASSERT_TRUE(files_.ReadAll(ini, data));
  EXPECT_EQ(data, "[Main]\r\nRoot=d:\\clarion11\\\r\n");
  ASSERT_TRUE(files_.WriteAll(ini, "; kept\n[main]\nroot = old\nother=1\n"));
  ASSERT_TRUE(profile.Write("MAIN", "ROOT", "new", ini));
  ASSERT_TRUE(files_.ReadAll(ini, data));
  EXPECT_EQ(data, "; kept\n[main]\nroot=new\nother=1\n");
  EXPECT_EQ(profile.Read("main", "OTHER", "", ini), "1");
  EXPECT_FALSE(profile.Write("Main", "a=b", "x", ini));
  EXPECT_EQ(profile.ErrorCode(), win32::kInvalidParameter);
  // Nothing of the replacement is left behind.
  EXPECT_EQ(files_.List(dir_).size(), 1u);
}

TEST_F(Win32Folder, ShellFindsProgramsOnTheMachineSearchPathAndStartsThem) {
  Win32Registry registry;
  ShellWin32 shell(registry, files_);
  const std::string desktop = shell.SpecialFolder(csidl::kDesktop);
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ(desktop.back(), '\\');
  EXPECT_TRUE(files_.IsDirectory(desktop));
  // The system's own command interpreter is on the machine's search path.
  const std::string cmd = shell.SearchPath("cmd.exe");
  EXPECT_NE(cmd, "cmd.exe");
  EXPECT_TRUE(files_.Exists(cmd));
  EXPECT_EQ(shell.SearchPath("no-such-program.exe"), "no-such-program.exe");
  // A batch runs hidden in the folder given and nobody waits; its file tells it ran.
  ASSERT_TRUE(files_.WriteAll(P("run.bat"), "@echo ran> done.txt\r\n"));
  EXPECT_GT(shell.Open(P("run.bat"), "", dir_, ShowMode::Hidden), 32) << shell.ErrorText();
  for (int i = 0; i < 200 && !files_.Exists(P("done.txt")); ++i) ::Sleep(50);
  EXPECT_TRUE(files_.Exists(P("done.txt")));
  EXPECT_EQ(shell.Open(P("missing.exe"), "", dir_, ShowMode::Hidden), 2);
  // A program file that is no Windows program (a host script) is refused as the system
  // refuses it, and this process's own handles stay whole: the registry and the shell's
  // folders still answer after a few such starts.
  ASSERT_TRUE(files_.WriteAll(P("script.exe"), "#!/bin/sh\necho ran > ran.txt\n"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(shell.Open(P("script.exe"), "", dir_, ShowMode::Hidden), 11);
    EXPECT_EQ(shell.ErrorCode(), 11) << shell.ErrorText();
  }
  RegValue v;
  EXPECT_TRUE(registry.Read(Hive::LocalMachine,
                            "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                            "Path", v))
      << registry.ErrorText();
  EXPECT_EQ(shell.SpecialFolder(csidl::kDesktop), desktop) << shell.ErrorText();
  EXPECT_FALSE(files_.Exists(P("ran.txt")));
  // An unknown folder is an error with its number, not an empty success.
  EXPECT_EQ(shell.SpecialFolder(5000), "");
  EXPECT_NE(shell.ErrorCode(), 0);
}

}  // namespace
}  // namespace zov
