// An install as a transaction: nothing of the new version in place before the commit, the whole
// of it after, and an interrupted install finished or undone by the next program.
#include "containers/install_transaction.h"
#include "containers/state_lines.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "container_fixture.h"
#include "containers/qnl_disk_ex.h"
#include "containers/record_pipeline.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "support/test_crypto.h"
#include "support/test_platform.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::FileItem;

constexpr const char* kRoot = "d:\\clarion11\\";

class InstallTransactionTest : public ::testing::Test {
 protected:
  InstallTransactionTest() : enc(crypto) {
    enc.SetKey(false, test::kPasskey);
    fs::create_directories(tp.Host(kRoot));
    fs::create_directories(tp.Host("d:\\qnl"));
  }

  std::string Host(const std::string& relative) { return tp.Host(std::string(kRoot) + relative); }
  void Seed(const std::string& relative, const std::string& data) {
    test::WriteHostFile(Host(relative), data);
  }
  std::string Read(const std::string& relative) { return test::ReadHostFile(Host(relative)); }

  // Every file below the root but our state folder, with its content.
  std::map<std::string, std::string> Tree() {
    std::map<std::string, std::string> tree;
    const fs::path base = tp.Host(kRoot);
    for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
      const std::string rel = fs::relative(it->path(), base).string();
      if (rel.rfind(".zovsetup", 0) == 0) {
        it.disable_recursion_pending();
        continue;
      }
      tree[rel] = it->is_directory() ? "<dir>" : test::ReadHostFile(it->path().string());
    }
    return tree;
  }

  // Unpacks a container of `items` into the root, staged in `staging` (when given).
  void Unpack(const std::vector<FileItem>& items, FileStaging* staging, int workers = 1) {
    Unpack(items, staging, workers, tp.Get(), true);
  }
  void Unpack(const std::vector<FileItem>& items, FileStaging* staging, int workers,
              Platform& platform, bool succeeds) {
    const std::string file = "d:\\qnl\\c" + std::to_string(++built_) + ".qzo";
    test::BuildContainer(tp.Host(file), items, &enc);
    SqliteContainerTable table(&tp.GetFiles());
    table.SetName(file);
    ASSERT_TRUE(table.Open());
    QNLZStore reader;
    ZStoreRecord record{};
    ASSERT_TRUE(reader.Init(&table, sizeof(ZStoreRecord), &record));
    QNLEncrypt key(crypto);
    QNLDiskEx engine(platform);
    engine.SetWorkers(workers);
    engine.staging = staging;
    ASSERT_TRUE(engine.SetEncryptionObject(&key, false, test::kPasskey));
    ASSERT_TRUE(engine.SetQZOObject(&reader, true, ""));
    EXPECT_EQ(engine.Decontainerize(kRoot), succeeds);
  }

  test::TestPlatform tp;
  test::TestCrypto crypto;
  QNLEncrypt enc;
  int built_ = 0;
};

const std::vector<FileItem> kNewVersion = {
    {"\\accessory\\bin\\", "a.tpl", "new a"},
    {"\\accessory\\bin\\", "b.tpl", "b"},  // unchanged
    {"\\accessory\\libsrc\\deep\\", "c.clw", "new c", true},
};

TEST_F(InstallTransactionTest, NothingNewIsInPlaceBeforeTheCommitAndAllOfItAfter) {
  Seed("accessory\\bin\\a.tpl", "old a");
  Seed("accessory\\bin\\b.tpl", "b");
  const auto before = Tree();
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    Unpack(kNewVersion, &install, workers);
    // Staged beside their targets; the tree still shows the old toolkit (a new folder aside).
    EXPECT_EQ(Read("accessory\\bin\\a.tpl"), "old a");
    EXPECT_FALSE(test::HostExists(Host("accessory\\libsrc\\deep\\c.clw")));
    EXPECT_EQ(install.StagedFiles(), 2);
    if (workers == 3) break;
    install.Abandon();
    EXPECT_EQ(Tree(), before) << "an abandoned install leaves the root as it was";
  }
}

// A version that has a folder where a file of the root is, and a file where a folder of the
// toolkit is: the extraction stages both without touching the live tree, the commit puts them
// in place, and a rollback brings the previous toolkit back.
TEST_F(InstallTransactionTest, AFileThatBecomesAFolderAndAFolderThatBecomesAFile) {
  {
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    Unpack({{"\\accessory\\", "doc", "doc1"}, {"\\accessory\\lib\\", "x.tpl", "x1"}}, &install);
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
  }
  const auto one = Tree();
  const std::vector<FileItem> two = {{"\\accessory\\doc\\guide\\", "g.txt", "g2"},
                                     {"\\accessory\\doc\\", "h.txt", "h2"},
                                     {"\\accessory\\", "lib", "lib2"}};
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    Unpack(two, &install, workers);
    EXPECT_EQ(install.StagedFiles(), 3);
    EXPECT_EQ(Read("accessory\\doc"), "doc1");
    EXPECT_EQ(Read("accessory\\lib\\x.tpl"), "x1");
    if (workers == 1) {
      install.Abandon();
      EXPECT_EQ(Tree(), one) << "the stand-in goes with an abandoned install";
      continue;
    }
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
  }
  EXPECT_EQ(Read("accessory\\doc\\guide\\g.txt"), "g2");
  EXPECT_EQ(Read("accessory\\doc\\h.txt"), "h2");
  EXPECT_EQ(Read("accessory\\lib"), "lib2");
  EXPECT_FALSE(test::HostExists(Host("accessory\\doc.zovnew")));
  CommitPlan plan;
  std::string error;
  ASSERT_TRUE(PlanRollback(tp.Get(), kRoot, plan, error)) << error;
  ASSERT_TRUE(ExecutePlan(tp.Get(), kRoot, plan, error)) << error;
  EXPECT_EQ(Tree(), one);
}

TEST_F(InstallTransactionTest, CommitPutsEverythingInPlaceAndKeepsWhatItReplaced) {
  Seed("accessory\\bin\\a.tpl", "old a");
  Seed("accessory\\bin\\b.tpl", "b");
  {
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin());
    Unpack(kNewVersion, &install, 2);
    install.Unpacked("zovsetupc11_1.qzo", 1234);
    install.RecordVersionWhenWhole(
        "28B.01.00", {{"zovsetupc11_1.qzo", 1234}},
        {{PlanStep::IniEntry, std::string(kRoot) + "accessory\\bin\\qnl11tpl.ini", "ZOV (ZOVARI)",
          "VERSION", "28B.01.00"},
         {PlanStep::UserString, "Software\\ZOVToolsAll\\", "ZOVVERSION", "28B.01.00", {}}});
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
  }
  EXPECT_EQ(Read("accessory\\bin\\a.tpl"), "new a");
  EXPECT_EQ(Read("accessory\\libsrc\\deep\\c.clw"), "new c");
  for (const auto& [path, data] : Tree())
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << path << " left behind";
  EXPECT_EQ(tp.GetRegistry().ReadString(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"),
            "28B.01.00");
  EXPECT_EQ(tp.GetProfile().Read("ZOV (ZOVARI)", "VERSION", "",
                                 std::string(kRoot) + "accessory\\bin\\qnl11tpl.ini"),
            "28B.01.00");

  InstalledRecord record;
  ASSERT_TRUE(ReadInstalled(tp.GetFiles(), kRoot, record));
  EXPECT_EQ(record.version, "28B.01.00");
  EXPECT_EQ(record.containers["zovsetupc11_1.qzo"], 1234);
  EXPECT_EQ(record.files["accessory\\bin\\a.tpl"], test::Checksum("new a"));
  EXPECT_EQ(record.files["accessory\\libsrc\\deep\\c.clw"], test::Checksum("new c"));
  // The file a replaced is kept for a rollback, and for an uninstall as the root's own file.
  EXPECT_EQ(test::ReadHostFile(Host(".zovsetup\\previous\\1")), "old a");
  ASSERT_EQ(record.originals.count("accessory\\bin\\a.tpl"), 1u);
  EXPECT_EQ(
      test::ReadHostFile(Host(".zovsetup\\original\\" + record.originals["accessory\\bin\\a.tpl"])),
      "old a");
  EXPECT_FALSE(test::HostExists(Host(".zovsetup\\journal")));
  EXPECT_FALSE(test::HostExists(Host(".zovsetup\\commit")));
}

// The toolkit kept for a rollback before an install steps aside at its commit and goes once the
// plan is done; one that a stopped run left aside goes at the next start.
TEST_F(InstallTransactionTest, TheToolkitKeptBeforeGoesOnceThePlanIsDone) {
  Seed("accessory\\bin\\a.tpl", "ide a");
  for (const char* content : {"a1", "a2"}) {
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    Unpack({{"\\accessory\\bin\\", "a.tpl", content}}, &install);
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
    EXPECT_EQ(Read(".zovsetup\\previous\\1"), std::string(content) == "a1" ? "ide a" : "a1");
    EXPECT_FALSE(test::HostExists(Host(".zovsetup\\replaced")));
  }
  EXPECT_FALSE(test::HostExists(Host(".zovsetup\\replaced")));
  EXPECT_EQ(Read(".zovsetup\\previous\\1"), "a1");
  // The root's own file stays kept for an uninstall.
  InstalledRecord record;
  ASSERT_TRUE(ReadInstalled(tp.GetFiles(), kRoot, record));
  EXPECT_EQ(Read(".zovsetup\\original\\" + record.originals["accessory\\bin\\a.tpl"]), "ide a");

  Seed(".zovsetup\\replaced\\1", "left by a stopped run");
  Seed(".zovsetup\\replaced\\deeper\\2", "left by a stopped run");
  EXPECT_EQ(RecoverRoot(tp.Get(), kRoot), "");
  EXPECT_FALSE(test::HostExists(Host(".zovsetup\\replaced")));
  EXPECT_EQ(Read(".zovsetup\\previous\\1"), "a1");
  CommitPlan plan;
  std::string error;
  ASSERT_TRUE(PlanRollback(tp.Get(), kRoot, plan, error)) << error;
  ASSERT_TRUE(ExecutePlan(tp.Get(), kRoot, plan, error)) << error;
  EXPECT_EQ(Read("accessory\\bin\\a.tpl"), "a1");
}

TEST_F(InstallTransactionTest, TheVersionIsRecordedOnlyWhenEveryContainerOfItIsInPlace) {
  InstallTransaction install(tp.Get(), kRoot, "c11");
  ASSERT_TRUE(install.Begin());
  Unpack({{"\\x\\", "one.txt", "1"}}, &install);
  install.Unpacked("zovsetupc11_1.qzo", 11);
  install.RecordVersionWhenWhole(
      "28B.01.00", {{"zovsetupc11_1.qzo", 11}, {"zovsetupc11_2.qzo", 22}},
      {{PlanStep::UserString, "Software\\ZOVToolsAll\\", "ZOVVERSION", "28B.01.00", {}}});
  ASSERT_TRUE(install.Commit()) << install.ErrorText();
  InstalledRecord record;
  ASSERT_TRUE(ReadInstalled(tp.GetFiles(), kRoot, record));
  EXPECT_EQ(record.version, "");
  EXPECT_EQ(tp.GetRegistry().ReadString(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"),
            "");
}

// A read-only toolkit file keeps its flag while the install stages beside it, and when the install
// is abandoned; the commit replaces it.
TEST_F(InstallTransactionTest, AReadOnlyFileIsTouchedOnlyByTheCommit) {
  Seed("accessory\\bin\\a.tpl", "old a");
  fs::permissions(Host("accessory\\bin\\a.tpl"), fs::perms::owner_write, fs::perm_options::remove);
  auto readOnly = [&] {
    uint32_t attributes = 0;
    return tp.GetFiles().GetAttributes(std::string(kRoot) + "accessory\\bin\\a.tpl", attributes) &&
           (attributes & attr::kReadOnly);
  };
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin()) << install.ErrorText();
    Unpack({{"\\accessory\\bin\\", "a.tpl", "new a"}}, &install);
    EXPECT_TRUE(readOnly());
    if (!commit) {
      install.Abandon();
      EXPECT_TRUE(readOnly());
      EXPECT_EQ(Read("accessory\\bin\\a.tpl"), "old a");
      continue;
    }
    ASSERT_TRUE(install.Commit()) << install.ErrorText();
    EXPECT_EQ(Read("accessory\\bin\\a.tpl"), "new a");
  }
}

TEST_F(InstallTransactionTest, ALaterContainerOfTheInstallWinsAndItsCurrentCheckSeesTheStagedCopy) {
  Seed("x\\f.txt", "v0");
  InstallTransaction install(tp.Get(), kRoot, "c11");
  ASSERT_TRUE(install.Begin());
  Unpack({{"\\x\\", "f.txt", "v1"}}, &install);
  // The old content again: against the staged copy it is a change, not a current file.
  Unpack({{"\\x\\", "f.txt", "v0"}}, &install);
  Unpack({{"\\x\\", "f.txt", "v2"}}, &install);
  ASSERT_TRUE(install.Commit());
  EXPECT_EQ(Read("x\\f.txt"), "v2");
  EXPECT_EQ(Tree().size(), 2u) << "the superseded copies are gone";
}

TEST_F(InstallTransactionTest, OneInstallIntoARootAtATime) {
  InstallTransaction first(tp.Get(), kRoot, "c11");
  ASSERT_TRUE(first.Begin());
  InstallTransaction second(tp.Get(), kRoot, "c11");
  EXPECT_FALSE(second.Begin());
  EXPECT_EQ(second.ErrorCode(), InstallTransaction::kErrBusy);
  EXPECT_NE(second.ErrorText().find("Another installation into d:\\clarion11\\ is under way"),
            std::string::npos)
      << second.ErrorText();
  EXPECT_NE(second.ErrorText().find(std::to_string(::getpid())), std::string::npos);
}

#if !defined(_WIN32)
// The kills below are made with fork and SIGKILL (POSIX process control); the Windows suite
// stops the programs of the road under Wine instead (killed_road_windows.sh).
// A child process stages an install and is killed before its commit: the next program undoes it.
TEST_F(InstallTransactionTest, AKilledInstallWithoutAPlanIsUndone) {
  Seed("accessory\\bin\\a.tpl", "old a");
  const auto before = Tree();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallTransaction install(tp.Get(), kRoot, "c11");
    if (!install.Begin()) ::_exit(2);
    Unpack(kNewVersion, &install, 2);
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(Tree(), before) << "the killed install left its staged files";

  const std::string said = RecoverRoot(tp.Get(), kRoot);
  EXPECT_EQ(said,
            "Undid the interrupted install of C11 into d:\\clarion11\\: the previous "
            "toolkit is whole.");
  EXPECT_EQ(Tree(), before);
  EXPECT_EQ(RecoverRoot(tp.Get(), kRoot), "") << "nothing is left to do a second time";
}
#endif

#if !defined(_WIN32)
// A plan on the disk means the commit had begun: after a kill part-way through its renames the
// next program finishes it.
TEST_F(InstallTransactionTest, AKilledCommitIsFinishedForward) {
  Seed("accessory\\bin\\a.tpl", "old a");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallTransaction install(tp.Get(), kRoot, "c11");
    if (!install.Begin()) ::_exit(2);
    Unpack(kNewVersion, &install);
    install.Unpacked("zovsetupc11_1.qzo", 5);
    if (!install.Commit()) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto after = Tree();
  InstalledRecord record;
  ASSERT_TRUE(ReadInstalled(tp.GetFiles(), kRoot, record));

  // Put the root back to the instant after the plan was written and the first rename made:
  // the other staged file back under a temporary name, the plan and journal on the disk.
  CommitPlan plan;
  plan.release = "c11";
  plan.previous = "keep";
  plan.record = record;
  fs::rename(Host("accessory\\libsrc\\deep\\c.clw"),
             Host("accessory\\libsrc\\deep\\zovab12cd.tmp"));
  plan.steps = {{PlanStep::Move, "accessory\\bin\\a.tpl", "accessory\\bin\\a.tpl", {}, {}},
                {PlanStep::Move,
                 "accessory\\libsrc\\deep\\zovab12cd.tmp",
                 "accessory\\libsrc\\deep\\c.clw",
                 {},
                 {}}};
  fs::remove(Host(".zovsetup\\installed"));
  test::WriteHostFile(Host(".zovsetup\\commit"), plan.Text());
  test::WriteHostFile(Host(".zovsetup\\journal"), "ZOVJOURNAL 1\nR\tc11\n");

  EXPECT_EQ(RecoverRoot(tp.Get(), kRoot),
            "Finished the interrupted install of C11 into d:\\clarion11\\: the new toolkit is in "
            "place.");
  EXPECT_EQ(Tree(), after);
  InstalledRecord again;
  ASSERT_TRUE(ReadInstalled(tp.GetFiles(), kRoot, again));
  EXPECT_EQ(again.Text(), record.Text());
  EXPECT_FALSE(test::HostExists(Host(".zovsetup\\commit")));
}
#endif

// A disk that fills up after a budget of bytes written to temporary files.
class FullDiskFiles : public LockedFiles {
 public:
  FullDiskFiles(Files& inner, int64_t budget) : LockedFiles(inner, mutex_), budget_(budget) {}
  std::unique_ptr<File> CreateTemporary(std::string_view directory, std::string& path) override {
    auto file = LockedFiles::CreateTemporary(directory, path);
    return file ? std::make_unique<Limited>(std::move(file), budget_) : nullptr;
  }

 private:
  class Limited : public File {
   public:
    Limited(std::unique_ptr<File> inner, int64_t& budget)
        : inner_(std::move(inner)), budget_(budget) {}
    int64_t Read(void* buffer, int64_t size) override { return inner_->Read(buffer, size); }
    bool Write(const void* data, int64_t size) override {
      if (size > budget_) {
        SetError(win32::kDiskFull, "There is not enough space on the disk.");
        return false;
      }
      budget_ -= size;
      return inner_->Write(data, size);
    }
    bool Seek(int64_t offset) override { return inner_->Seek(offset); }
    int64_t Size() override { return inner_->Size(); }
    bool Sync() override { return inner_->Sync(); }
    bool Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<File> inner_;
    int64_t& budget_;
  };
  std::mutex mutex_;
  int64_t budget_;
};

// A full disk while staging: one message naming the file and the space it needs, the previous
// toolkit whole, no staged file left.
TEST_F(InstallTransactionTest, AFullDiskWhileStagingLeavesThePreviousToolkitWhole) {
  Seed("accessory\\bin\\a.tpl", "old a");
  const auto before = Tree();
  const std::string big = test::SampleData(2000000, 7, false);  // does not compress
  FullDiskFiles full(tp.GetFiles(), 300000);
  Platform platform{tp.GetRegistry(), tp.GetProfile(), full, tp.GetShell(), tp.GetClock()};
  {
    InstallTransaction install(platform, kRoot, "c11");
    ASSERT_TRUE(install.Begin());
    Unpack({{"\\accessory\\bin\\", "a.tpl", "new a"}, {"\\accessory\\", "big.dat", big}}, &install,
           1, platform, false);
    EXPECT_EQ(install.DiskFull(),
              "There is not enough space on the disk for d:\\clarion11\\accessory\\big.dat "
              "(2000000 bytes needed).");
  }
  EXPECT_EQ(Tree(), before);
}

#if !defined(_WIN32)
// The same on a real file system that fills up: a small tmpfs for the root (only where the tests
// may mount one).
TEST_F(InstallTransactionTest, AFullTmpfsWhileStagingLeavesThePreviousToolkitWhole) {
  const std::string root = tp.Host(kRoot);
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here; the failing adapter covers this";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{root};
  Seed("accessory\\bin\\a.tpl", "old a");
  const auto before = Tree();
  const std::string big = test::SampleData(2000000, 7, false);
  {
    InstallTransaction install(tp.Get(), kRoot, "c11");
    ASSERT_TRUE(install.Begin());
    Unpack({{"\\accessory\\bin\\", "a.tpl", "new a"}, {"\\accessory\\", "big.dat", big}}, &install,
           2, tp.Get(), false);
    EXPECT_EQ(install.DiskFull(),
              "There is not enough space on the disk for d:\\clarion11\\accessory\\big.dat "
              "(2000000 bytes needed).");
  }
  EXPECT_EQ(Tree(), before);
}
#endif

TEST(InstallRecordText, NamesWithTabsAndPercentSignsReadBackAsWritten) {
  InstalledRecord r;
  r.release = "c11";
  r.version = "28B";
  r.files["a\tb%09c\\d\ne"] = 42;
  r.folders.insert("x%y");
  r.containers["zovsetupc11_1.qzo"] = -7;
  InstalledRecord back;
  ASSERT_TRUE(InstalledRecord::Parse(r.Text(), back));
  EXPECT_EQ(back.Text(), r.Text());
  EXPECT_EQ(back.files.begin()->first, "a\tb%09c\\d\ne");
  // Damage is refused, never half read.
  EXPECT_FALSE(InstalledRecord::Parse("ZOVINSTALLED 1\nF\tx\tnot-a-number\n", back));
  EXPECT_FALSE(InstalledRecord::Parse("something else\n", back));
  CommitPlan p;
  EXPECT_FALSE(CommitPlan::Parse("ZOVCOMMIT 1\nS\tQ\ta\tb\tc\td\nRECORD\nZOVINSTALLED 1\n", p));
}

// A record with digests is of format 3; one without stays of format 2, which the previous
// program reads. The previous program refuses a record of format 3 whole (it knows formats up
// to 2), with the message that names it, rather than read it without its digests.
TEST(InstallRecordText, DigestsMakeFormatThreeThatTheFormatBeforeRefuses) {
  InstalledRecord r;
  r.release = "c11";
  r.files["bin\\a.dll"] = 42;
  r.files["bin\\b.dll"] = 7;
  const std::string two = r.Text();
  EXPECT_EQ(two.rfind("ZOVINSTALLED 2\n", 0), 0u) << two;
  const std::string digest(64, 'e');
  r.sha256["BIN\\A.DLL"] = digest;
  const std::string three = r.Text();
  EXPECT_EQ(three.rfind("ZOVINSTALLED 3\n", 0), 0u) << three;
  EXPECT_NE(three.find("F\tbin\\a.dll\t42\t" + digest + "\n"), std::string::npos) << three;
  EXPECT_NE(three.find("F\tbin\\b.dll\t7\n"), std::string::npos) << three;
  InstalledRecord back;
  ASSERT_TRUE(InstalledRecord::Parse(three, back));
  EXPECT_EQ(back.sha256.size(), 1u);
  EXPECT_EQ(back.sha256["bin\\a.dll"], digest);
  EXPECT_EQ(back.Text(), three);
  ASSERT_TRUE(InstalledRecord::Parse(two, back));
  EXPECT_TRUE(back.sha256.empty());

  std::string_view body;
  std::string why;
  EXPECT_FALSE(state::Unseal(three, "ZOVINSTALLED", body, why));  // as the program before reads
  EXPECT_EQ(why, "it is not in a format this program knows");
  // A digest in a record of format 2, or one that is no SHA-256, is damage.
  InstalledRecord two4;
  two4.files["x"] = 1;
  std::string text = two4.Text();
  text = text.substr(0, text.find("\nZ\t") + 1);
  text.replace(text.find("F\tx\t1\n"), 6, "F\tx\t1\t" + digest + "\n");
  text = state::Sealed(text);
  EXPECT_FALSE(InstalledRecord::Parse(text, back, why));
  EXPECT_NE(why.find("a line this program does not accept"), std::string::npos) << why;
  r.sha256["bin\\a.dll"] = "not a digest";
  EXPECT_FALSE(InstalledRecord::Parse(r.Text(), back));
}

}  // namespace
}  // namespace zov
