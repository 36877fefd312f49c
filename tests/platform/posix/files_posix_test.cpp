#include "platform/posix/files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cctype>
#include <ctime>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "env_guard.h"
#include "support/test_platform.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

class FilesPosixTest : public ::testing::Test {
 protected:
  std::string R(const std::string& rel) { return tp.Root() + "/" + rel; }
  TestPlatform tp;
  Files& files = tp.GetFiles();
};

TEST_F(FilesPosixTest, MapsWindowsPathsToHostPaths) {
  fs::create_directories(R("c/Clarion11/Accessory/BIN"));
  WriteHostFile(R("d/Data.TXT"), "x");
  ASSERT_TRUE(files.SetCurrentDirectory("c:\\clarion11"));

  struct Case {
    std::string path;
    std::string expected;  // relative to the temporary folder
  };
  const std::string hostTyped = R("c/clarion11/ACCESSORY\\bin");
  const Case cases[] = {
      {"c:\\clarion11\\accessory\\bin\\x.exe", "c/Clarion11/Accessory/BIN/x.exe"},
      {"C:\\CLARION11\\Accessory", "c/Clarion11/Accessory"},
      {"c:/clarion11/accessory/", "c/Clarion11/Accessory"},
      {"d:\\data.txt", "d/Data.TXT"},
      {"\\clarion11\\accessory", "c/Clarion11/Accessory"},
      {"accessory\\bin", "c/Clarion11/Accessory/BIN"},
      {"..\\CLARION11\\.\\accessory", "c/Clarion11/Accessory"},
      {"c:accessory", "c/Clarion11/Accessory"},
      {"d:new\\Folder", "d/new/Folder"},
      {"c:\\..\\..\\top", "c/top"},
      {"c:\\NewDir\\Sub\\File.Txt", "c/NewDir/Sub/File.Txt"},
      {"c:\\", "c"},
      {hostTyped, "c/Clarion11/Accessory/BIN"},
  };
  for (const auto& c : cases) {
    std::string host;
    EXPECT_TRUE(files.ToHost(c.path, host)) << c.path;
    EXPECT_EQ(host, R(c.expected)) << c.path;
  }

  struct Refused {
    std::string path;
    int code;
  };
  const Refused refused[] = {
      {"\\\\server\\share\\x.txt", win32::kBadNetPath},
      {"//server/share", win32::kBadNetPath},
      {"q:\\x", win32::kPathNotFound},
      {"c:\\a|b", win32::kInvalidName},
      {"sub\\a?b", win32::kInvalidName},
      {"", win32::kPathNotFound},
  };
  for (const auto& r : refused) {
    std::string host = "unchanged";
    EXPECT_FALSE(files.ToHost(r.path, host)) << r.path;
    EXPECT_EQ(files.ErrorCode(), r.code) << r.path;
    EXPECT_FALSE(files.ErrorText().empty());
  }
}

TEST_F(FilesPosixTest, ExactNameWinsOverCaseVariants) {
  fs::create_directories(R("c/Foo"));
  fs::create_directories(R("c/FOO"));
  std::string host;
  ASSERT_TRUE(files.ToHost("c:\\Foo", host));
  EXPECT_EQ(host, R("c/Foo"));
  // Without an exact match the choice is stable: the first name in byte order.
  ASSERT_TRUE(files.ToHost("c:\\foo", host));
  EXPECT_EQ(host, R("c/FOO"));
  // Letters beyond ASCII match across case too.
  fs::create_directories(R("c/\u00e4rger \u0436"));
  ASSERT_TRUE(files.ToHost("c:\\\u00c4RGER \u0416\\x", host));
  EXPECT_EQ(host, R("c/\u00e4rger \u0436/x"));
}

TEST_F(FilesPosixTest, CaseMatchesFollowChangesToTheFolder) {
  fs::create_directories(R("d/dir"));
  std::string host;
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));  // the folder is read once here
  EXPECT_EQ(host, R("d/dir/readme.txt"));
  // Made through us after the folder was read: found under another case.
  ASSERT_TRUE(files.WriteAll("d:\\dir\\ReadMe.TXT", "1"));
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));
  EXPECT_EQ(host, R("d/dir/ReadMe.TXT"));
  // Made by another program: the folder's change is seen.
  WriteHostFile(R("d/dir/Other.txt"), "2");
  ASSERT_TRUE(files.ToHost("d:\\dir\\OTHER.TXT", host));
  EXPECT_EQ(host, R("d/dir/Other.txt"));
  // Gone through us, while another spelling stays.
  WriteHostFile(R("d/dir/README.TXT"), "3");
  ASSERT_TRUE(files.Delete("d:\\dir\\ReadMe.TXT"));
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));
  EXPECT_EQ(host, R("d/dir/README.TXT"));
  ASSERT_TRUE(files.Delete("d:\\dir\\README.TXT"));
  EXPECT_FALSE(files.Exists("d:\\dir\\readme.txt"));
}

// A listing read long after the folder's last change is trusted and amended by our own changes;
// a name another program made in between is still found after one of ours.
TEST_F(FilesPosixTest, ANameMadeByAnotherProgramSurvivesOurNextChange) {
  fs::create_directories(R("d/dir"));
  WriteHostFile(R("d/dir/ReadMe.TXT"), "1");
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, R("d/dir").c_str(), anHourAgo, 0), 0);
  std::string host;
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));  // the folder is read here
  EXPECT_EQ(host, R("d/dir/ReadMe.TXT"));
  WriteHostFile(R("d/dir/README.TXT"), "2");  // another program
  ASSERT_TRUE(files.Delete("d:\\dir\\ReadMe.TXT"));
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));
  EXPECT_EQ(host, R("d/dir/README.TXT"));
}

// Files for other threads reach the same drive map, current directory and folder listings,
// and keep errors of their own.
TEST_F(FilesPosixTest, FilesForOtherThreadsShareWhatTheyKnowButNotTheirErrors) {
  fs::create_directories(R("d/dir"));
  std::unique_ptr<Files> other = files.ForAnotherThread();
  ASSERT_NE(other, nullptr);
  std::string host;
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));  // the folder is read here
  ASSERT_TRUE(other->WriteAll("d:\\dir\\ReadMe.TXT", "1"));
  ASSERT_TRUE(files.ToHost("d:\\dir\\readme.txt", host));
  EXPECT_EQ(host, R("d/dir/ReadMe.TXT"));
  WriteHostFile(R("d/dir/Other.txt"), "2");  // another program
  ASSERT_TRUE(other->ToHost("d:\\dir\\OTHER.TXT", host));
  EXPECT_EQ(host, R("d/dir/Other.txt"));
  ASSERT_TRUE(files.Delete("d:\\dir\\readme.txt"));
  EXPECT_FALSE(other->Exists("d:\\dir\\README.txt"));
  EXPECT_EQ(other->ErrorCode(), win32::kFileNotFound);
  EXPECT_EQ(files.ErrorCode(), 0);
  ASSERT_TRUE(other->SetCurrentDirectory("d:\\DIR"));
  EXPECT_EQ(files.CurrentDirectory(), "d:\\dir");
}

// Threads making and renaming files in one folder at once, while another program adds files
// there too: afterwards every name is found under any case.
TEST_F(FilesPosixTest, ChangesFromSeveralThreadsKeepTheFolderListingTrue) {
  fs::create_directories(R("d/shared"));
  constexpr int kThreads = 3, kFiles = 60;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, own = files.ForAnotherThread()] {
      for (int i = 0; i < kFiles; ++i) {
        std::string temporary;
        auto file = own->CreateTemporary("d:\\shared", temporary);
        if (!file || !file->Write("x", 1) || !file->Close() ||
            !own->Rename(temporary,
                         "d:\\shared\\Made" + std::to_string(t) + "_" + std::to_string(i) + ".TXT"))
          ++failures;
        // Looked up at once, under another case: reads the kept listing while others change it.
        std::string host;
        if (!own->ToHost("d:\\shared\\nosuch" + std::to_string(i) + ".txt", host)) ++failures;
      }
    });
  }
  for (int i = 0; i < kFiles; ++i)
    WriteHostFile(R("d/shared/Theirs" + std::to_string(i) + ".Txt"), "y");
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::string host;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "Made" + std::to_string(t) + "_" + std::to_string(i) + ".TXT";
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_TRUE(files.ToHost("d:\\shared\\" + lower, host));
      EXPECT_EQ(host, R("d/shared/" + name));
    }
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(files.ToHost("d:\\shared\\THEIRS" + std::to_string(i) + ".TXT", host));
    EXPECT_EQ(host, R("d/shared/Theirs" + std::to_string(i) + ".Txt"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(R("d/shared")), fs::directory_iterator{}),
            kThreads * kFiles + kFiles);
}

TEST_F(FilesPosixTest, ToWindowsTakesTheLongestDriveRoot) {
  fs::create_directories(R("d/nested/deep"));
  fs::create_symlink(R("d/nested"), R("dosdevices/E:"));  // a drive added while running
  EXPECT_EQ(files.ToWindows(R("d/nested/deep/x.txt")), "e:\\deep\\x.txt");
  EXPECT_EQ(files.ToWindows(R("d/other")), "d:\\other");
  EXPECT_EQ(files.ToWindows(R("c")), "c:\\");
  EXPECT_EQ(files.ToWindows(R("c/a/../b/./f")), "c:\\b\\f");
  EXPECT_EQ(files.ToWindows("/nowhere/else"), "z:\\nowhere\\else");
  std::string host;
  ASSERT_TRUE(files.ToHost("E:\\Deep", host));
  EXPECT_EQ(host, R("d/nested/deep"));
}

TEST_F(FilesPosixTest, CurrentDirectoryIsOwnedByTheAdapter) {
  const fs::path processDir = fs::current_path();
  fs::create_directories(R("c/Work/Sub"));
  EXPECT_EQ(files.CurrentDirectory(), "c:\\");
  ASSERT_TRUE(files.SetCurrentDirectory("c:\\work\\sub"));
  EXPECT_EQ(files.CurrentDirectory(), "c:\\Work\\Sub");
  EXPECT_EQ(fs::current_path(), processDir);

  EXPECT_FALSE(files.SetCurrentDirectory("c:\\missing"));
  EXPECT_EQ(files.ErrorCode(), win32::kFileNotFound);
  WriteHostFile(R("c/plain.txt"), "x");
  EXPECT_FALSE(files.SetCurrentDirectory("c:\\plain.txt"));
  EXPECT_EQ(files.CurrentDirectory(), "c:\\Work\\Sub");
}

TEST_F(FilesPosixTest, CanonicalResolvesLinksAndDots) {
  fs::create_directories(R("d/target/sub"));
  fs::create_directory_symlink(R("d/target"), R("c/link"));
  EXPECT_EQ(files.Canonical("c:\\LINK\\sub\\..\\new.txt"), "d:\\target\\new.txt");
  EXPECT_EQ(files.Canonical("c:\\link\\sub"), "d:\\target\\sub");
  EXPECT_EQ(files.Canonical("\\\\server\\x"), "");
}

TEST_F(FilesPosixTest, ReadOnlyFilesAreNotDeletedOrOverwritten) {
  ASSERT_TRUE(files.WriteAll("c:\\ro.txt", "keep"));
  uint32_t a = 0;
  ASSERT_TRUE(files.GetAttributes("c:\\ro.txt", a));
  EXPECT_EQ(a, attr::kArchive);

  ASSERT_TRUE(files.SetAttributes("c:\\RO.TXT", attr::kReadOnly | attr::kArchive));
  ASSERT_TRUE(files.GetAttributes("c:\\ro.txt", a));
  EXPECT_EQ(a, attr::kReadOnly | attr::kArchive);
  EXPECT_EQ(fs::status(R("c/ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);

  EXPECT_FALSE(files.Delete("c:\\ro.txt"));
  EXPECT_EQ(files.ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(files.WriteAll("c:\\ro.txt", "lost"));
  EXPECT_EQ(files.ErrorCode(), win32::kAccessDenied);
  EXPECT_EQ(ReadHostFile(R("c/ro.txt")), "keep");

  // Clearing the flag gives the owner write access back.
  ASSERT_TRUE(files.SetAttributes("c:\\ro.txt", attr::kArchive));
  EXPECT_NE(fs::status(R("c/ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(files.Delete("c:\\ro.txt"));
  EXPECT_FALSE(HostExists(R("c/ro.txt")));

  EXPECT_FALSE(files.Delete("c:\\ro.txt"));
  EXPECT_EQ(files.ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(files.Delete("c:\\nofolder\\x.txt"));
  EXPECT_EQ(files.ErrorCode(), win32::kPathNotFound);
  fs::create_directories(R("c/dir"));
  EXPECT_FALSE(files.Delete("c:\\dir"));
  EXPECT_EQ(files.ErrorCode(), win32::kAccessDenied);
  ASSERT_TRUE(files.GetAttributes("c:\\dir", a));
  EXPECT_EQ(a, attr::kDirectory);
}

// A folder removed with everything in it, by the adapter's own removal and by the port's one
// name at a time: read-only files go, links inside or in the folder's place go themselves, and
// nothing they lead to is touched.
TEST_F(FilesPosixTest, ATreeGoesWithoutFollowingItsLinks) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the adapter's removal" : "one name at a time");
    auto remove = [&](const std::string& folder) {
      return own ? files.RemoveTree(folder) : files.Files::RemoveTree(folder);
    };
    fs::remove_all(R("c/Kept"));
    fs::remove_all(R("d/outside"));
    WriteHostFile(R("d/outside/o.txt"), "not ours");
    WriteHostFile(R("c/Kept/a.txt"), "a");
    WriteHostFile(R("c/Kept/Sub/b.txt"), "b");
    WriteHostFile(R("c/Kept/Sub/Deeper/c.txt"), "c");
    fs::permissions(R("c/Kept/Sub/b.txt"), fs::perms::owner_read);
    fs::create_directory_symlink(R("d/outside"), R("c/Kept/Sub/out"));
    fs::create_symlink(R("d/outside/o.txt"), R("c/Kept/file-link"));
    fs::create_directory_symlink(R("d/outside"), R("c/alias"));

    EXPECT_TRUE(remove("c:\\kept")) << files.ErrorText();
    EXPECT_FALSE(fs::exists(fs::symlink_status(R("c/Kept"))));
    EXPECT_TRUE(remove("c:\\alias")) << files.ErrorText();
    EXPECT_FALSE(fs::exists(fs::symlink_status(R("c/alias"))));
    EXPECT_EQ(ReadHostFile(R("d/outside/o.txt")), "not ours");
    EXPECT_TRUE(remove("c:\\nothing\\here"));

    WriteHostFile(R("c/plain.txt"), "a file");
    EXPECT_FALSE(remove("c:\\plain.txt"));
    EXPECT_EQ(ReadHostFile(R("c/plain.txt")), "a file");
  }
  // The kept listing of the folder above follows the removal: the name can be made again.
  fs::create_directories(R("c/Again/x"));
  std::string host;
  ASSERT_TRUE(files.ToHost("c:\\AGAIN\\new", host));
  ASSERT_TRUE(files.RemoveTree("c:\\again"));
  EXPECT_TRUE(files.CreateDirectory("c:\\again"));
  EXPECT_TRUE(fs::is_directory(R("c/again")));
}

// While a hold lasts, paths map through the drives as they were when it began; the next call
// after it sees the map as it is.
TEST_F(FilesPosixTest, AHeldDriveMapStaysAsItWasUntilReleased) {
  fs::create_directories(R("d/one"));
  fs::create_directories(R("d/two"));
  fs::create_directory_symlink(R("d/one"), R("dosdevices/e:"));
  std::string host;
  ASSERT_TRUE(files.ToHost("e:\\x", host));
  EXPECT_EQ(host, R("d/one/x"));
  {
    DriveMapHold hold(files);
    DriveMapHold nested(files);
    fs::remove(R("dosdevices/e:"));
    fs::create_directory_symlink(R("d/two"), R("dosdevices/e:"));
    fs::create_directories(R("d/three"));
    fs::create_directory_symlink(R("d/three"), R("dosdevices/f:"));
    ASSERT_TRUE(files.ToHost("e:\\x", host));
    EXPECT_EQ(host, R("d/one/x"));
    EXPECT_FALSE(files.ToHost("f:\\x", host));
    EXPECT_EQ(files.ToWindows(R("d/two/y")), "d:\\two\\y");
  }
  ASSERT_TRUE(files.ToHost("e:\\x", host));
  EXPECT_EQ(host, R("d/two/x"));
  EXPECT_EQ(files.ToWindows(R("d/three/y")), "f:\\y");
  // A link that leads to a folder has no second name, as a folder has none.
  fs::create_directory_symlink(R("d/one"), R("c/to-folder"));
  EXPECT_FALSE(files.Link("c:\\to-folder", "c:\\second"));
  EXPECT_EQ(files.ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(fs::exists(fs::symlink_status(R("c/second"))));
}

TEST_F(FilesPosixTest, DirectoriesCreateListAndRemove) {
  EXPECT_TRUE(files.CreateDirectory("c:\\Top"));
  EXPECT_FALSE(files.CreateDirectory("c:\\top"));
  EXPECT_EQ(files.ErrorCode(), win32::kAlreadyExists);
  EXPECT_FALSE(files.CreateDirectory("c:\\none\\deeper"));
  EXPECT_EQ(files.ErrorCode(), win32::kPathNotFound);

  ASSERT_TRUE(files.WriteAll("c:\\top\\b.txt", "12345"));
  ASSERT_TRUE(files.WriteAll("c:\\top\\A.txt", ""));
  ASSERT_TRUE(files.CreateDirectory("c:\\top\\c"));
  auto list = files.List("c:\\TOP\\");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "A.txt");
  EXPECT_EQ(list[1].name, "b.txt");
  EXPECT_EQ(list[1].size, 5);
  EXPECT_FALSE(list[1].directory);
  EXPECT_EQ(list[2].name, "c");
  EXPECT_TRUE(list[2].directory);

  EXPECT_FALSE(files.RemoveDirectory("c:\\top"));
  EXPECT_EQ(files.ErrorCode(), win32::kDirNotEmpty);
  EXPECT_TRUE(files.RemoveDirectory("c:\\top\\c"));
  EXPECT_FALSE(files.IsDirectory("c:\\top\\c"));
  EXPECT_TRUE(files.IsDirectory("c:\\top"));
  EXPECT_TRUE(files.List("c:\\missing").empty());
  EXPECT_EQ(files.ErrorCode(), win32::kFileNotFound);
}

TEST_F(FilesPosixTest, RenameReplacesTheTarget) {
  ASSERT_TRUE(files.WriteAll("c:\\new.bin", "new"));
  ASSERT_TRUE(files.WriteAll("c:\\old.bin", "old"));
  EXPECT_TRUE(files.Rename("c:\\new.bin", "C:\\OLD.BIN"));
  EXPECT_EQ(ReadHostFile(R("c/old.bin")), "new");
  EXPECT_FALSE(files.Exists("c:\\new.bin"));

  // A change of case only renames.
  EXPECT_TRUE(files.Rename("c:\\old.bin", "c:\\Old.Bin"));
  EXPECT_TRUE(HostExists(R("c/Old.Bin")));
  EXPECT_FALSE(HostExists(R("c/old.bin")));

  ASSERT_TRUE(files.WriteAll("c:\\src.bin", "src"));
  ASSERT_TRUE(files.SetAttributes("c:\\old.bin", attr::kReadOnly));
  EXPECT_FALSE(files.Rename("c:\\src.bin", "c:\\old.bin"));
  EXPECT_EQ(files.ErrorCode(), win32::kAccessDenied);
  EXPECT_EQ(ReadHostFile(R("c/Old.Bin")), "new");
  EXPECT_FALSE(files.Rename("c:\\gone.bin", "c:\\x.bin"));
  EXPECT_EQ(files.ErrorCode(), win32::kFileNotFound);
}

TEST_F(FilesPosixTest, OpenModesFollowWindows) {
  EXPECT_EQ(files.Open("c:\\none.txt", OpenMode::Read), nullptr);
  EXPECT_EQ(files.ErrorCode(), win32::kFileNotFound);
  EXPECT_EQ(files.Open("c:\\nodir\\none.txt", OpenMode::CreateTruncate), nullptr);
  EXPECT_EQ(files.ErrorCode(), win32::kPathNotFound);

  auto f = files.Open("c:\\f.txt", OpenMode::CreateNew);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Write("hello", 5));
  EXPECT_TRUE(f->Sync());
  EXPECT_TRUE(f->Close());
  EXPECT_FALSE(f->Write("x", 1));
  EXPECT_EQ(f->ErrorCode(), win32::kInvalidHandle);
  EXPECT_EQ(files.Open("c:\\F.TXT", OpenMode::CreateNew), nullptr);
  EXPECT_EQ(files.ErrorCode(), win32::kFileExists);

  f = files.Open("c:\\f.txt", OpenMode::Append);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Write(" world", 6));
  f.reset();
  f = files.Open("c:\\f.txt", OpenMode::ReadWrite);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 11);
  EXPECT_TRUE(f->Seek(6));
  EXPECT_TRUE(f->Write("W", 1));
  EXPECT_TRUE(f->Seek(0));
  char buf[32] = {};
  EXPECT_EQ(f->Read(buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf), "hello World");
  EXPECT_EQ(f->Read(buf, sizeof buf), 0);
  f.reset();

  int64_t size = 0;
  EXPECT_TRUE(files.GetSize("c:\\f.txt", size));
  EXPECT_EQ(size, 11);
  std::string data;
  EXPECT_TRUE(files.ReadAll("c:\\f.txt", data));
  EXPECT_EQ(data, "hello World");
  fs::create_directories(R("c/folder"));
  EXPECT_EQ(files.Open("c:\\folder", OpenMode::Read), nullptr);
  EXPECT_EQ(files.ErrorCode(), win32::kAccessDenied);
}

TEST_F(FilesPosixTest, TemporaryFilesAreUniqueInTheirFolder) {
  fs::create_directories(R("d/Work"));
  std::string p1, p2;
  auto t1 = files.CreateTemporary("d:\\work", p1);
  auto t2 = files.CreateTemporary("d:\\work\\", p2);
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1.rfind("d:\\work\\", 0), 0u) << p1;
  EXPECT_EQ(p2.rfind("d:\\work\\", 0), 0u) << p2;
  EXPECT_TRUE(t1->Write("temp", 4));
  EXPECT_TRUE(t1->Close());
  std::string data;
  EXPECT_TRUE(files.ReadAll(p1, data));
  EXPECT_EQ(data, "temp");
  int64_t size = -1;
  EXPECT_TRUE(files.GetSize(p2, size));
  EXPECT_EQ(size, 0);
  // It becomes an ordinary file by a rename, so it has an ordinary file's mode.
  EXPECT_EQ(static_cast<unsigned>(fs::status(R("d/Work/" + p1.substr(8))).permissions()),
            DefaultFileMode());
  ASSERT_TRUE(files.SetCurrentDirectory("d:\\work"));
  std::string p3;
  EXPECT_NE(files.CreateTemporary("", p3), nullptr);
  EXPECT_EQ(p3.find('\\'), std::string::npos) << p3;
  EXPECT_TRUE(HostExists(R("d/Work/" + p3)));
  EXPECT_EQ(files.CreateTemporary("d:\\missing", p1), nullptr);
  EXPECT_EQ(files.ErrorCode(), win32::kPathNotFound);
}

TEST_F(FilesPosixTest, ModifiedTimesRoundTripInUtc) {
  ASSERT_TRUE(files.WriteAll("c:\\t.txt", "t"));
  const int64_t jan2000 = UnixFromCivil(2000, 1, 15, 12, 30, 45);
  const FileTime set{jan2000, 123456789};
  ASSERT_TRUE(files.SetModified("c:\\T.TXT", set));
  FileTime got;
  ASSERT_TRUE(files.GetModified("c:\\t.txt", got));
  EXPECT_EQ(got, set);
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(R("c/t.txt")));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count(),
            jan2000);
  EXPECT_FALSE(files.SetModified("c:\\t.txt", FileTime{jan2000, 1000000000}));
  EXPECT_EQ(files.ErrorCode(), win32::kInvalidParameter);
  EXPECT_FALSE(files.GetModified("c:\\none.txt", got));
  EXPECT_EQ(files.ErrorCode(), win32::kFileNotFound);
}

TEST_F(FilesPosixTest, ProgramPathIsTheRunningBinary) {
  const std::string program = files.ProgramPath();
  ASSERT_EQ(program.rfind("z:\\", 0), 0u) << program;
  std::string host;
  ASSERT_TRUE(files.ToHost(program, host));
  EXPECT_EQ(fs::path(host), fs::read_symlink("/proc/self/exe"));
}

TEST(DosDevices, ChosenFromTheEnvironment) {
  TempDir tmp;
  EnvGuard home("HOME", tmp.Path());
  EnvGuard data("XDG_DATA_HOME", tmp / "data");
  EnvGuard wine("WINEPREFIX", std::nullopt);
  {
    EnvGuard own("ZOV_DOSDEVICES", tmp / "mine");
    EXPECT_EQ(DosDevicesFromEnvironment(), tmp / "mine");
  }
  EnvGuard own("ZOV_DOSDEVICES", std::nullopt);
  // Nothing else present: our own map, c: a folder of ours and z: the file-system root.
  const std::string made = tmp / "data/zovsetup/dosdevices";
  EXPECT_EQ(DosDevicesFromEnvironment(), made);
  EXPECT_EQ(fs::read_symlink(made + "/c:"), fs::path("../drive_c"));
  EXPECT_EQ(fs::read_symlink(made + "/z:"), fs::path("/"));
  {
    FilesPosix ownMap(made);
    EXPECT_EQ(ownMap.ToWindows("/usr"), "z:\\usr");
    std::string host;
    ASSERT_TRUE(ownMap.ToHost("C:\\Users", host));
    EXPECT_EQ(host, tmp / "data/zovsetup/drive_c/users");
    EXPECT_TRUE(fs::is_directory(host));
    EXPECT_EQ(ownMap.ToWindows(tmp / "data/zovsetup/drive_c/programdata"), "c:\\programdata");
  }
  // A c: at "/" left by an earlier version is moved to our folder; a drive of the user's stays.
  fs::remove(made + "/c:");
  fs::create_symlink("/", made + "/c:");
  fs::create_symlink(tmp.Path(), made + "/d:");
  EXPECT_EQ(DosDevicesFromEnvironment(), made);
  EXPECT_EQ(fs::read_symlink(made + "/c:"), fs::path("../drive_c"));
  EXPECT_EQ(fs::read_symlink(made + "/d:"), fs::path(tmp.Path()));
  fs::remove(made + "/c:");
  fs::create_symlink(tmp.Path(), made + "/c:");
  EXPECT_EQ(DosDevicesFromEnvironment(), made);
  EXPECT_EQ(fs::read_symlink(made + "/c:"), fs::path(tmp.Path()));

  // With Wine installed, a Wine prefix in the home folder is the prefix (its drives too), and
  // WINEPREFIX wins over it.
  WriteHostFile(tmp / "bin/wine", "#!/bin/sh\n");
  fs::permissions(tmp / "bin/wine", fs::perms(0755));
  EnvGuard path("PATH", tmp / "bin");
  fs::create_directories(tmp / ".wine/dosdevices");
  EXPECT_EQ(DosDevicesFromEnvironment(), tmp / ".wine/dosdevices");
  fs::create_directories(tmp / "prefix/dosdevices");
  EnvGuard prefix("WINEPREFIX", tmp / "prefix");
  EXPECT_EQ(DosDevicesFromEnvironment(), tmp / "prefix/dosdevices");
}

TEST(DosDevices, RelativeLinksResolveFromTheMapFolder) {
  TempDir tmp;
  fs::create_directories(tmp / "prefix/dosdevices");
  fs::create_directories(tmp / "prefix/drive_c/Windows");
  fs::create_symlink("../drive_c", tmp / "prefix/dosdevices/c:");
  FilesPosix files(tmp / "prefix/dosdevices");
  std::string host;
  ASSERT_TRUE(files.ToHost("C:\\windows", host));
  EXPECT_EQ(host, tmp / "prefix/drive_c/Windows");
  EXPECT_EQ(files.ToWindows(tmp / "prefix/drive_c/x"), "c:\\x");
  // Outside every drive a host path stays as it is.
  EXPECT_EQ(files.ToWindows("/nowhere/else"), "/nowhere/else");
}

}  // namespace
}  // namespace zov::test
