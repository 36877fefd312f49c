/*
 * Tests the SQLite-backed registry directly and through the shared RegistryBehaviour suite.
 * SqliteRegistryTest gives each test a temporary folder with a user and a machine hive folder, and
 * opens registries over them. Folders and hive files can be chmod-ed before or after opening to
 * check refusals, files left unmodified and modes on disk. Other tests cover absent, empty and
 * damaged hive files, and grouped changes seen from another connection. RegistryDirsTest saves the
 * three environment variables that RegistryDirsFromEnvironment reads, sets them per case, and
 * restores them afterwards.
 */
#include "platform/posix/registry/sqlite_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "registry_behaviour.h"
#include "support/temp_env.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::RegistryBehaviour;
using test::TempDir;

// Every registry this fixture opens points at the same two folders inside temp_, so a second Open
// sees what the first wrote to disk.
class SqliteRegistryTest : public ::testing::Test {
 protected:
  // The path is nested, so HiveFilesAreOwnerOnly can check each folder created on the way to it.
  std::string UserDir() const { return temp_ / "home/.config/zovsetup/registry"; }
  std::string MachineDir() const { return temp_ / "var/registry"; }
  std::unique_ptr<SqliteRegistry> Open() const {
    return std::make_unique<SqliteRegistry>(UserDir(), MachineDir());
  }
  // Keeps only the permission bits, so results compare directly with fs::perms(0600) or (0700).
  static fs::perms Mode(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::mask;
  }

  TempDir temp_;
};

TEST_F(SqliteRegistryTest, WritesToAReadOnlyMachineFolderFailWithAccessDeniedAndCreateNothing) {
  fs::create_directories(MachineDir());
  // 0555 allows listing and entering the folder but not creating files in it.
  fs::permissions(MachineDir(), fs::perms(0555));
  auto reg = Open();
  EXPECT_FALSE(reg->WriteString(Hive::LocalMachine, "SYSTEM\\Env", "Path", "x"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  // The error names the hive by its Windows root name.
  EXPECT_NE(reg->ErrorText().find("HKEY_LOCAL_MACHINE"), std::string::npos) << reg->ErrorText();
  EXPECT_FALSE(reg->CreateKey(Hive::LocalMachine, "SYSTEM"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(reg->DeleteKey(Hive::LocalMachine, "SYSTEM"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  // The refused calls left no hive file, journal or other file behind.
  EXPECT_TRUE(fs::is_empty(MachineDir()));
  // The user's hive is not affected.
  EXPECT_TRUE(reg->WriteString(Hive::CurrentUser, "Software\\A", "v", "1"));
}

TEST_F(SqliteRegistryTest, AMissingMachineFolderUnderAReadOnlyParentCannotBeCreated) {
  fs::create_directories(temp_ / "var");
  // The machine folder does not exist, and its parent is read-only, so it cannot be created.
  fs::permissions(temp_ / "var", fs::perms(0555));
  auto reg = Open();
  EXPECT_FALSE(reg->WriteString(Hive::LocalMachine, "SYSTEM", "v", "x"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(fs::exists(MachineDir()));
}

TEST_F(SqliteRegistryTest, AReadOnlyHiveFileStaysReadableAndUnchanged) {
  auto reg = Open();
  // This write creates the machine hive file that is locked below.
  ASSERT_TRUE(reg->WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "root", "c:\\c11\\"));
  std::string file = reg->MachineHiveFile();
  // Locked while the registry is open, as a test of a non-admin user does it.
  fs::permissions(file, fs::perms(0444));

  // The file became read-only after the connection was opened; writes on that open connection must
  // still be refused.
  EXPECT_FALSE(reg->WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "root", "d:\\"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(reg->DeleteValue(Hive::LocalMachine, "SOFTWARE\\zov", "root"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  // Reads go on working, and the refused write did not change the stored value.
  EXPECT_EQ(reg->ReadString(Hive::LocalMachine, "SOFTWARE\\zov", "root"), "c:\\c11\\");

  auto fresh = Open();
  // A connection opened on a file that is already read-only can still read it.
  EXPECT_EQ(fresh->ReadString(Hive::LocalMachine, "SOFTWARE\\zov", "root"), "c:\\c11\\");
  EXPECT_FALSE(fresh->WriteString(Hive::LocalMachine, "SOFTWARE\\other", "v", "1"));
  EXPECT_EQ(fresh->ErrorCode(), win32::kAccessDenied);
  // The refused write did not create the key.
  EXPECT_FALSE(fresh->KeyExists(Hive::LocalMachine, "SOFTWARE\\other"));

  // Unlocked again, writes go through.
  fs::permissions(file, fs::perms(0600));
  // Write permission comes back and the same connection can write again without reopening.
  EXPECT_TRUE(fresh->WriteString(Hive::LocalMachine, "SOFTWARE\\other", "v", "1"));
}

TEST_F(SqliteRegistryTest, AnEmptyReadOnlyHiveFileInASharedFolderReadsAsEmpty) {
  // Both hives in one folder, the machine hive locked by an empty read-only file.
  std::string dir = temp_ / "registry";
  fs::create_directories(dir);
  // The same folder serves both hives, so the two hive files must have different names within it.
  SqliteRegistry reg(dir, dir);
  // An empty read-only file is the machine hive.
  test::WriteHostFile(reg.MachineHiveFile(), "");
  fs::permissions(reg.MachineHiveFile(), fs::perms(0444));

  RegValue v;
  EXPECT_FALSE(reg.Read(Hive::LocalMachine, "SOFTWARE\\zov", "root", v));
  // An empty file reads as an empty hive: not found, not damaged.
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  EXPECT_TRUE(reg.SubKeys(Hive::LocalMachine, "").empty());
  // Listing the root of an empty hive succeeds with no entries.
  EXPECT_EQ(reg.ErrorCode(), 0);
  EXPECT_FALSE(reg.WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "root", "x"));
  EXPECT_EQ(reg.ErrorCode(), win32::kAccessDenied);
  // The refused write left the file at zero bytes.
  EXPECT_EQ(fs::file_size(reg.MachineHiveFile()), 0u);
  EXPECT_TRUE(reg.WriteString(Hive::CurrentUser, "SOFTWARE\\zov", "root", "x"));
  // A missing class reads as the empty string, even though the machine hive that supplies classes
  // is an empty locked file.
  EXPECT_EQ(reg.ReadString(Hive::ClassesRoot, "x", ""), "");
}

TEST_F(SqliteRegistryTest, ReadsOfAMissingHiveCreateNothing) {
  auto reg = Open();
  RegValue v;
  // None of these calls may create a hive file or folder just to answer.
  EXPECT_FALSE(reg->Read(Hive::CurrentUser, "Software", "x", v));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(reg->Read(Hive::ClassesRoot, ".txt", "", v));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(reg->KeyExists(Hive::LocalMachine, "SYSTEM"));
  // The root exists even when the hive file does not.
  EXPECT_TRUE(reg->KeyExists(Hive::LocalMachine, ""));
  EXPECT_TRUE(reg->SubKeys(Hive::LocalMachine, "").empty());
  EXPECT_TRUE(reg->Values(Hive::CurrentUser, "").empty());
  EXPECT_FALSE(reg->DeleteValue(Hive::CurrentUser, "Software", "x"));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(reg->DeleteKey(Hive::LocalMachine, "SYSTEM"));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  // Nothing at all was created under the temporary folder.
  EXPECT_TRUE(fs::is_empty(temp_.Path()));
}

TEST_F(SqliteRegistryTest, HiveFilesAreOwnerOnly) {
  auto reg = Open();
  ASSERT_TRUE(reg->WriteString(Hive::CurrentUser, "Software", "v", "1"));
  // The user hive is the file user.db inside the user folder.
  EXPECT_EQ(reg->UserHiveFile(), UserDir() + "/user.db");
  EXPECT_EQ(Mode(reg->UserHiveFile()), fs::perms(0600));
  // The hive is in WAL mode; its log has the same private mode.
  ASSERT_TRUE(fs::exists(reg->UserHiveFile() + "-wal"));
  EXPECT_EQ(Mode(reg->UserHiveFile() + "-wal"), fs::perms(0600));
  // Every folder made on the way is private.
  EXPECT_EQ(Mode(UserDir()), fs::perms(0700));
  EXPECT_EQ(Mode(temp_ / "home/.config"), fs::perms(0700));
  EXPECT_EQ(Mode(temp_ / "home"), fs::perms(0700));
}

TEST_F(SqliteRegistryTest, ADamagedHiveFileIsReportedNotOverwritten) {
  // A real hive to damage in several ways.
  {
    // The block closes the registry before the file is read.
    auto reg = Open();
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(reg->WriteString(Hive::CurrentUser, "Software\\Zov\\K" + std::to_string(i), "v",
                                   std::string(100, 'a')));
  }
  const std::string hive = UserDir() + "/user.db";
  // The log must be merged into the main file, or the copy read below would lack data and the
  // damage cases would test the wrong bytes.
  ASSERT_FALSE(fs::exists(hive + "-wal")) << "the hive was not checkpointed on close";
  const std::string good = test::ReadHostFile(hive);
  // 200 keys with 100-character values make the file longer than 8192 bytes, so the range
  // overwritten below lies inside it.
  ASSERT_GT(good.size(), 8192u);
  std::string pageTorn = good;
  // Bytes 4096 to 8191 are overwritten with one fixed byte.
  for (size_t i = 4096; i < 8192; ++i) pageTorn[i] = static_cast<char>(0xA5);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut below its header", good.substr(0, 60)},
      {"cut after its first page", good.substr(0, 4096)},
      {"not a database", std::string(4096, 'x')},
      {"a page overwritten", pageTorn},
  };
  // Each case writes the damaged bytes over the hive and opens a fresh registry on them.
  for (const auto& c : cases) {
    test::WriteHostFile(hive, c.bytes);
    auto reg = Open();
    RegValue v;
    EXPECT_FALSE(reg->Read(Hive::CurrentUser, "Software\\Zov\\K1", "v", v)) << c.what;
    // Damage is reported as invalid data, and the text names the file path and contains "damaged".
    EXPECT_EQ(reg->ErrorCode(), win32::kInvalidData) << c.what;
    EXPECT_NE(reg->ErrorText().find(hive), std::string::npos) << c.what << ": " << reg->ErrorText();
    EXPECT_NE(reg->ErrorText().find("damaged"), std::string::npos) << reg->ErrorText();
    // Writes and BeginChanges are refused too, so nothing tries to repair or replace the file.
    EXPECT_FALSE(reg->WriteString(Hive::CurrentUser, "Software", "v", "1")) << c.what;
    EXPECT_EQ(reg->ErrorCode(), win32::kInvalidData) << c.what;
    EXPECT_FALSE(reg->BeginChanges(Hive::CurrentUser)) << c.what;
    // The registry is closed first, so the check below also sees anything done on close.
    reg.reset();
    // The file is byte for byte what was written: not rebuilt, truncated or extended.
    EXPECT_EQ(test::ReadHostFile(hive), c.bytes) << c.what;
  }
  // The machine hive next to it is not affected, and an empty file is an empty hive.
  test::WriteHostFile(hive, "");
  auto reg = Open();
  // The machine hive in its own folder is unaffected by the user hive's damage.
  EXPECT_TRUE(reg->WriteString(Hive::LocalMachine, "Software", "v", "1"));
  // An empty user.db is treated as an empty hive and accepts writes.
  EXPECT_TRUE(reg->WriteString(Hive::CurrentUser, "Software", "v", "1"));
}

TEST_F(SqliteRegistryTest, ChangesKeptWholeOrDropped) {
  auto reg = Open();
  // "old" exists before either group, so dropping the group must bring it back.
  ASSERT_TRUE(reg->WriteString(Hive::CurrentUser, "Keep", "old", "1"));
  for (bool keep : {false, true}) {
    ASSERT_TRUE(reg->BeginChanges(Hive::CurrentUser));
    EXPECT_TRUE(reg->WriteString(Hive::CurrentUser, "Keep", "new", "2"));
    // A ClassesRoot write inside the CU group is kept or dropped with it.
    EXPECT_TRUE(reg->WriteString(Hive::ClassesRoot, ".zov", "", "zovfile"));
    EXPECT_TRUE(reg->DeleteValue(Hive::CurrentUser, "Keep", "old"));
    // A failing delete does not end the group.
    EXPECT_FALSE(reg->DeleteValue(Hive::CurrentUser, "Keep", "missing"));
    // Another reader sees nothing until the end.
    EXPECT_EQ(Open()->ReadString(Hive::CurrentUser, "Keep", "old"), "1");
    ASSERT_TRUE(reg->EndChanges(Hive::CurrentUser, keep));
    auto other = Open();
    // Kept: old gone and new present. Dropped: the reverse.
    EXPECT_EQ(other->ReadString(Hive::CurrentUser, "Keep", "old"), keep ? "" : "1") << keep;
    EXPECT_EQ(other->ReadString(Hive::CurrentUser, "Keep", "new"), keep ? "2" : "") << keep;
    EXPECT_EQ(other->ReadString(Hive::ClassesRoot, ".zov", ""), keep ? "zovfile" : "") << keep;
  }
  // A hive that cannot be written cannot start changes.
  fs::create_directories(MachineDir());
  fs::permissions(MachineDir(), fs::perms(0555));
  // BeginChanges on a hive whose folder cannot be written fails at once with access denied.
  EXPECT_FALSE(reg->BeginChanges(Hive::LocalMachine));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  // Write permission is given back before the test ends.
  fs::permissions(MachineDir(), fs::perms(0700));
}

// The behaviour shared with Windows, on hives in a folder of each test's own.
class SqliteStore : public test::RegistryStore {
 public:
  // Each Open makes a new SqliteRegistry over the same two folders, so connections share state
  // only through the files.
  std::unique_ptr<Registry> Open() override {
    return std::make_unique<SqliteRegistry>(temp_ / "user", temp_ / "machine");
  }
  // ClassesRoot writes go to the user's classes, and ClassesRoot shows the user's classes over the
  // machine's.
  Hive ClassesWriteHive() const override { return Hive::CurrentUser; }
  bool MergesUserClasses() const override { return true; }

 private:
  TempDir temp_;
};

// One adapter, named Sqlite. Its make function always returns a store and leaves the skip text
// untouched.
INSTANTIATE_TEST_SUITE_P(Sqlite, RegistryBehaviour,
                         ::testing::Values(test::RegistryAdapter{
                             "Sqlite",
                             [](std::string&) -> std::unique_ptr<test::RegistryStore> {
                               return std::make_unique<SqliteStore>();
                             }}),
                         test::AdapterName);

// ---------------------------------------------------------------------------------------------

class RegistryDirsTest : public ::testing::Test {
 protected:
  // An unset variable is saved as nullopt, kept apart from one set to the empty string, so
  // TearDown can restore the exact state.
  void SetUp() override {
    for (const char* name : {"ZOV_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    // Restores what SetUp saw, so later tests run in the original environment.
    for (const auto& [name, value] : saved_) Set(name, value);
  }
  // nullopt unsets the variable; any string, including "", sets it and overwrites an existing
  // value.
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RegistryDirsTest, FollowTheEnvironment) {
  struct Case {
    std::optional<std::string> registryDir, xdg, home;
    std::string user, machine;
  };
  // 1: ZOV_REGISTRY_DIR set gives both hives that folder. 2: an empty ZOV_REGISTRY_DIR counts as
  // unset, XDG_CONFIG_HOME picks the user folder, and the machine folder is fixed. 3 and 4:
  // XDG_CONFIG_HOME unset or empty falls back to HOME/.config.
  const std::vector<Case> cases = {
      {"/tmp/r", "/x", "/h", "/tmp/r", "/tmp/r"},
      {"", "/x", "/h", "/x/zovsetup/registry", "/var/lib/zovsetup/registry"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/zovsetup/registry",
       "/var/lib/zovsetup/registry"},
      {std::nullopt, "", "/h", "/h/.config/zovsetup/registry", "/var/lib/zovsetup/registry"},
  };
  for (const auto& c : cases) {
    // All three variables are set or unset on every pass, so no case inherits the previous one's
    // environment.
    Set("ZOV_REGISTRY_DIR", c.registryDir);
    Set("XDG_CONFIG_HOME", c.xdg);
    Set("HOME", c.home);
    // The result is read afresh from the environment on each call.
    auto [user, machine] = RegistryDirsFromEnvironment();
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(machine, c.machine);
  }
}

}  // namespace
}  // namespace zov
