// The qzo tool, run as a program on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "support/temp_env.h"

namespace zov {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder, points the tool's drive map, registry and XDG folders
// into it through the environment, and runs the qzo binary through the shell, so that exit codes
// and both output streams can be checked.
class QzoTest : public ::testing::Test {
 protected:
  QzoTest() {
    fs::create_directories(tmp / "dos");
    // The drive map is a folder of links named like drives; "z:" leading to "/" lets the tool
    // reach the temporary folder through that drive, and one test removes this link to see a
    // target that no drive reaches.
    fs::create_directory_symlink("/", tmp / "dos/z:");
    for (const char* dir : {"registry", "config", "data"}) fs::create_directories(tmp / dir);
    // The last argument of 1 replaces any inherited value, and the child processes started by Qzo
    // inherit these variables, so every run of the tool sees only this test's folders.
    setenv("ZOV_DOSDEVICES", (tmp / "dos").c_str(), 1);
    setenv("ZOV_REGISTRY_DIR", (tmp / "registry").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  }
  ~QzoTest() override {
    // Clearing the four variables keeps this test's folder paths from reaching code run later in
    // the same process.
    for (const char* name :
         {"ZOV_DOSDEVICES", "ZOV_REGISTRY_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      unsetenv(name);
  }

  // Runs qzo with the arguments; keeps its output and returns its exit code.
  int Qzo(const std::string& args, const std::string& environment = {}) {
    // The whole line is run by the shell: `environment` must be empty or end with a space, since
    // it is placed directly before the program path as NAME=value assignments that apply to qzo
    // alone, as the ASAN_OPTIONS calls do.
    std::string command = std::string("cd '") + tmp.Path() + "' && " + environment +
                          "'" ZOV_QZO_PATH "' " + args + " >out.txt 2>err.txt";
    // On POSIX std::system returns a wait status; a run ended by a signal has no exit code, and
    // the -1 returned for it matches no expected value, so a crash fails the check.
    int status = std::system(command.c_str());
    // `out` and `err` are overwritten on every call, so a test comparing two runs must copy them
    // first, as the threads test does.
    out = test::ReadHostFile(tmp / "out.txt");
    err = test::ReadHostFile(tmp / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Five files, among them CRLF text, a name with a space, an upper-case extension and an empty
  // file; the "5 records" and "5 of 5" checks depend on this count.
  void MakeTree() {
    test::WriteHostFile(tmp / "src/readme.txt", "read me\r\n");
    test::WriteHostFile(tmp / "src/accessory/bin/tool.dll", test::SampleData(100000, 1, false));
    test::WriteHostFile(tmp / "src/accessory/libsrc/win/zov class.clw",
                        test::SampleData(30000, 2, true));
    test::WriteHostFile(tmp / "src/accessory/images/Logo.PNG", test::SampleData(5000, 3, false));
    test::WriteHostFile(tmp / "src/accessory/empty.txt", "");
  }

  // True when both trees hold the same files with the same bytes.
  static bool SameTree(const fs::path& a, const fs::path& b) {
    // Bytes are compared for each file of `a`, and the second count catches files found only in
    // `b`; `count > 0` keeps two empty trees from passing as the same.
    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
      if (!e.is_regular_file()) continue;
      ++count;
      fs::path other = b / fs::relative(e.path(), a);
      if (test::ReadHostFile(e.path()) != test::ReadHostFile(other)) return false;
    }
    size_t countB = 0;
    for (const auto& e : fs::recursive_directory_iterator(b)) countB += e.is_regular_file();
    return count == countB && count > 0;
  }

  test::TempDir tmp;
  std::string out, err;
};

TEST_F(QzoTest, PlainAndEncryptedContainersListVerifyAndExtractTheSameTree) {
  MakeTree();
  for (std::string flags : {"", " --encrypt"}) {
    SCOPED_TRACE(flags);
    // Both passes extract into the same folder, so it is removed first and each extraction starts
    // from an empty target.
    fs::remove_all(tmp / "out");
    ASSERT_EQ(Qzo("pack c.qzo src" + flags), 0) << err;
    ASSERT_EQ(Qzo("list c.qzo"), 0) << err;
    EXPECT_NE(out.find("\\accessory\\libsrc\\win\\zov class.clw"), std::string::npos) << out;
    EXPECT_NE(out.find("5 records"), std::string::npos);
    // Unencrypted records show "-" in the E column, encrypted ones "E".
    EXPECT_EQ(out.find(" - ") == std::string::npos, !flags.empty()) << out;
    EXPECT_EQ(Qzo("verify c.qzo"), 0) << err;
    EXPECT_NE(out.find("5 records verified, 0 bad"), std::string::npos) << out;
    ASSERT_EQ(Qzo("extract c.qzo out"), 0) << err;
    EXPECT_TRUE(SameTree(tmp / "src", tmp / "out"));
    // Again: every file is current and counts.
    EXPECT_EQ(Qzo("extract c.qzo out"), 0) << err;
    EXPECT_NE(out.find("Files Decontainerized =  5 of 5"), std::string::npos) << out;
  }
}

// The passkey file ends in a newline; verify and extract without the file use another key, so
// every record fails with the cipher's text, exit code 1, and nothing is written.
TEST_F(QzoTest, WrongPasskeyFailsEveryEncryptedRecord) {
  MakeTree();
  test::WriteHostFile(tmp / "key.txt", "my own passkey\n");
  ASSERT_EQ(Qzo("pack c.qzo src --encrypt --passkey-file key.txt"), 0) << err;
  EXPECT_EQ(Qzo("verify c.qzo --passkey-file key.txt"), 0) << err;
  EXPECT_EQ(Qzo("verify c.qzo"), 1);
  EXPECT_NE(err.find("Invalid key or input"), std::string::npos) << err;
  EXPECT_EQ(Qzo("extract c.qzo out"), 1);
  EXPECT_NE(err.find("DeContainerize errors were encountered"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(tmp / "out/readme.txt"));
}

// A record under "\..\" would land beside the target: it is refused in one line on stderr, the
// other record is still written, and the summary counts it as refused, giving exit code 1.
TEST_F(QzoTest, RecordLeavingTheTargetIsRefusedWithOneLine) {
  test::BuildRaw(tmp / "evil.qzo", {test::PlainRecord("\\..\\", "evil.txt", "evil"),
                                    test::PlainRecord("\\", "good.txt", "good")});
  EXPECT_EQ(Qzo("extract evil.qzo out"), 1);
  EXPECT_EQ(test::ReadHostFile(tmp / "out/good.txt"), "good");
  EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
  EXPECT_NE(err.find("qzo: refused \\..\\evil.txt: the path leaves the target directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("Files Decontainerized =  1 of 2, 1 refused"), std::string::npos) << out;
  EXPECT_EQ(Qzo("verify evil.qzo"), 1);
}

// Of the 40 records, i = 4, 13, 22 and 31 get a declared size one too large and i = 5, 16, 27 and
// 38 a changed checksum; with the escaping and non-zlib records, both commands must exit 1 with
// the same output at one and four threads.
TEST_F(QzoTest, ThreadsReportTheSameLinesInTheSameOrderAsOneThread) {
  std::vector<test::RawRecord> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(test::PlainRecord("\\d" + std::to_string(i % 3) + "\\",
                                        "f" + std::to_string(i) + ".txt",
                                        test::SampleData(500 + 900 * (i % 4), i, true)));
    if (i % 9 == 4) records.back().record.fileSize += 1;   // expands to the wrong size
    if (i % 11 == 5) records.back().record.origHash ^= 1;  // checksum differs
  }
  records.push_back(test::PlainRecord("\\..\\", "evil.txt", "evil"));
  test::RawRecord junk = test::PlainRecord("\\", "junk.txt", "junk");
  junk.blob = "not zlib";
  junk.record.dataSize = 8;
  records.push_back(junk);
  test::BuildRaw(tmp / "bad.qzo", records);
  for (const char* command : {"extract bad.qzo out", "verify bad.qzo"}) {
    const int one = Qzo(std::string(command) + " --threads 1");
    // Copied before the second run, which overwrites `out` and `err`.
    const std::string oneOut = out, oneErr = err;
    fs::remove_all(tmp / "out");
    EXPECT_EQ(Qzo(std::string(command) + " --threads 4"), one) << command;
    EXPECT_EQ(out, oneOut) << command;
    EXPECT_EQ(err, oneErr) << command;
    EXPECT_EQ(one, 1) << command;
    EXPECT_NE(oneErr.find("junk.txt"), std::string::npos) << oneErr;
    fs::remove_all(tmp / "out");
  }
}

// Once "z:" is gone, the only drive leads to an unrelated folder; extracting to the relative "out"
// must still write the whole tree there without a warning and leave that folder empty.
TEST_F(QzoTest, TargetThatNoDriveReachesIsAPlainFolder) {
  MakeTree();
  ASSERT_EQ(Qzo("pack c.qzo src"), 0) << err;
  // A drive map that reaches neither the temporary folder nor "/".
  fs::remove(tmp / "dos/z:");
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "dos/d:");
  EXPECT_EQ(Qzo("extract c.qzo out"), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_TRUE(SameTree(tmp / "src", tmp / "out"));
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  // A folder link inside the target still cannot lead out of it.
  fs::remove_all(tmp / "out/accessory/bin");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "out/accessory/bin");
  EXPECT_EQ(Qzo("extract c.qzo out"), 1);
  EXPECT_NE(err.find("refused \\accessory\\bin\\tool.dll: the path leaves the target"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

// Half a container, a text file, a file that does not exist and a database holding only the
// container's marks over an endless view: all twelve runs must exit 3 with a message starting
// "qzo: ", and no extract may create "out".
TEST_F(QzoTest, ForeignDamagedAndMissingFilesGiveAnError) {
  MakeTree();
  ASSERT_EQ(Qzo("pack c.qzo src"), 0) << err;
  std::string bytes = test::ReadHostFile(tmp / "c.qzo");
  test::WriteHostFile(tmp / "cut.qzo", bytes.substr(0, bytes.size() / 2));
  test::WriteHostFile(tmp / "text.qzo", "just text\n");
  // The container's marks over a view that never ends.
  test::ExecSql(tmp / "view.qzo",
                "PRAGMA application_id = 1515148881; PRAGMA user_version = 1; CREATE VIEW ZStore "
                "AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x AS "
                "\"ZST:ID\" FROM r");
  for (std::string file : {"cut.qzo", "text.qzo", "missing.qzo", "view.qzo"}) {
    for (std::string command : {"list ", "verify ", "extract "}) {
      std::string args = command + file + (command == "extract " ? " out" : "");
      EXPECT_EQ(Qzo(args), 3) << args;
      EXPECT_EQ(err.rfind("qzo: ", 0), 0u) << args << ": " << err;
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "out"));
}

// An IDE root reached as a drive's root ("e:\\"): an install under way there (its lock held) is
// never written into.
TEST_F(QzoTest, ARootReachedAsADrivesRootIsLockedToo) {
  MakeTree();
  ASSERT_EQ(Qzo("pack c.qzo src"), 0) << err;
  fs::create_directories(tmp / "ide/.zovsetup");
  fs::create_directory_symlink(tmp / "ide", tmp / "dos/e:");
  // O_CLOEXEC keeps qzo from inheriting this descriptor; an OFD lock belongs to the open file
  // description, so an inherited copy would let the child share the lock instead of meeting it.
  const int fd = ::open((tmp / "ide/.zovsetup/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Held the way every installer takes it: a record lock of the whole open file.
  struct flock whole {};
  // l_start and l_len stay zero, which locks from the start to the end of the file whatever its
  // length.
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
  // While the lock is held the tool exits 4 and writes nothing; after close the same extraction
  // succeeds.
  EXPECT_EQ(Qzo("extract c.qzo ide"), 4) << err;
  EXPECT_NE(err.find("an installation into e:\\ is under way"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(tmp / "ide/readme.txt"));
  ::close(fd);
  EXPECT_EQ(Qzo("extract c.qzo ide"), 0) << err;
  EXPECT_TRUE(fs::exists(tmp / "ide/readme.txt"));
}

TEST_F(QzoTest, ChecksumsUsageAndHelp) {
  test::WriteHostFile(tmp / "abc.txt", "abc");
  test::WriteHostFile(tmp / "empty.txt", "");
  // Each line is the hex checksum, the same 32 bits as a signed integer and the name: 0xCBA7F2E7
  // is 3416781543, minus 2^32 gives -878185753; an empty file gives 0 in both columns.
  EXPECT_EQ(Qzo("crc abc.txt empty.txt"), 0);
  EXPECT_EQ(out, "CBA7F2E7  -878185753  abc.txt\n00000000           0  empty.txt\n");
  EXPECT_EQ(Qzo("crc abc.txt nothing.txt"), 1);
  EXPECT_EQ(err, "qzo: cannot read nothing.txt\n");
  // From these tests: 0 success, 1 a file or record failed, 2 bad usage, 3 unreadable container, 4
  // unusable target.
  EXPECT_EQ(Qzo("frobnicate"), 2);
  EXPECT_EQ(Qzo("list"), 2);
  EXPECT_EQ(Qzo("pack c.qzo"), 2);
  EXPECT_EQ(Qzo("--help"), 0);
  EXPECT_NE(out.find("exit codes:"), std::string::npos);
  // A target that cannot be a folder.
  test::WriteHostFile(tmp / "src/a.txt", "a");
  ASSERT_EQ(Qzo("pack c.qzo src"), 0);
  // src/a.txt is a file, so nothing below it can be a folder, and the target is rejected with 4.
  EXPECT_EQ(Qzo("extract c.qzo src/a.txt/deeper"), 4);
}

TEST_F(QzoTest, NamesReachTheTerminalEscapedAndEveryBadRecordIsNamed) {
  test::RawRecord declared = test::PlainRecord("\\", "huge.bin", "abc");
  // With allocations over 64 MB fatal under the sanitizer, the tool has to report the size
  // mismatch without allocating the declared size first.
  declared.record.fileSize = INT32_MAX;  // 2 GiB declared, 3 bytes held
  test::BuildRaw(tmp / "c.qzo", {test::PlainRecord("\\", "\x1b]0;owned\x07title.txt", "esc"),
                                 test::PlainRecord("\\", "new\nline.txt", "nl"), declared,
                                 test::PlainRecord("\\", "good.txt", "good"),
                                 test::PlainRecord("\\", "last.txt", "last")});
  // A stored checksum of -1 makes good.txt read as damaged, leaving last.txt as the only file
  // written: 1 of 5, with two names refused and two records failed.
  test::ExecSql(tmp / "c.qzo",
                "UPDATE ZStore SET \"ZST:ORIGHASH\" = -1 WHERE \"ZST:FILENAME\" = 'good.txt'");
  // Any allocation over 64 MB is fatal in a sanitizer build.
  EXPECT_EQ(Qzo("extract c.qzo out", "ASAN_OPTIONS=max_allocation_size_mb=64 "), 1) << err;
  EXPECT_EQ(test::ReadHostFile(tmp / "out/last.txt"), "last");
  EXPECT_NE(out.find("Files Decontainerized =  1 of 5, 2 refused, 2 failed"), std::string::npos)
      << out;
  for (const char* line :
       {"qzo: refused \\\\x1B]0;owned\\x07title.txt: the name holds a control character",
        "qzo: refused \\new\\x0Aline.txt: the name holds a control character",
        "qzo: failed \\good.txt: the record is damaged",
        "qzo: failed \\huge.bin: the data expands to 3 bytes, not ZST:FILESIZE (2147483647)"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  EXPECT_EQ(Qzo("list c.qzo"), 1);
  EXPECT_NE(out.find("\\\\x1B]0;owned\\x07title.txt"), std::string::npos) << out;
  EXPECT_EQ(Qzo("verify c.qzo", "ASAN_OPTIONS=max_allocation_size_mb=64 "), 1);
  EXPECT_NE(err.find("qzo: bad \\huge.bin: the data expands to 3 bytes, not ZST:FILESIZE"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("qzo: bad \\good.txt: the record is damaged"), std::string::npos) << err;
  // No raw escape or control character from a name reached either stream.
  for (const std::string* text : {&out, &err})
    EXPECT_EQ(text->find_first_of("\x1b\x07"), std::string::npos);
}

}  // namespace
}  // namespace zov
