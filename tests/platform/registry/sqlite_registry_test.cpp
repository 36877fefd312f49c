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

class SqliteRegistryTest : public ::testing::Test {
 protected:
  std::string UserDir() const { return temp_ / "home/.config/zovsetup/registry"; }
  std::string MachineDir() const { return temp_ / "var/registry"; }
  std::unique_ptr<SqliteRegistry> Open() const {
    return std::make_unique<SqliteRegistry>(UserDir(), MachineDir());
  }
  static fs::perms Mode(const std::string& path) {
    return fs::status(path).permissions() & fs::perms::mask;
  }

  TempDir temp_;
};

TEST_F(SqliteRegistryTest, WritesToAReadOnlyMachineFolderFailWithAccessDeniedAndCreateNothing) {
  fs::create_directories(MachineDir());
  fs::permissions(MachineDir(), fs::perms(0555));
  auto reg = Open();
  EXPECT_FALSE(reg->WriteString(Hive::LocalMachine, "SYSTEM\\Env", "Path", "x"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_NE(reg->ErrorText().find("HKEY_LOCAL_MACHINE"), std::string::npos) << reg->ErrorText();
  EXPECT_FALSE(reg->CreateKey(Hive::LocalMachine, "SYSTEM"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(reg->DeleteKey(Hive::LocalMachine, "SYSTEM"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_TRUE(fs::is_empty(MachineDir()));
  // The user's hive is not affected.
  EXPECT_TRUE(reg->WriteString(Hive::CurrentUser, "Software\\A", "v", "1"));
}

TEST_F(SqliteRegistryTest, AMissingMachineFolderUnderAReadOnlyParentCannotBeCreated) {
  fs::create_directories(temp_ / "var");
  fs::permissions(temp_ / "var", fs::perms(0555));
  auto reg = Open();
  EXPECT_FALSE(reg->WriteString(Hive::LocalMachine, "SYSTEM", "v", "x"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(fs::exists(MachineDir()));
}

TEST_F(SqliteRegistryTest, AReadOnlyHiveFileStaysReadableAndUnchanged) {
  auto reg = Open();
  ASSERT_TRUE(reg->WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "root", "c:\\c11\\"));
  std::string file = reg->MachineHiveFile();
  // Locked while the registry is open, as a test of a non-admin user does it.
  fs::permissions(file, fs::perms(0444));

  EXPECT_FALSE(reg->WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "root", "d:\\"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(reg->DeleteValue(Hive::LocalMachine, "SOFTWARE\\zov", "root"));
  EXPECT_EQ(reg->ErrorCode(), win32::kAccessDenied);
  EXPECT_EQ(reg->ReadString(Hive::LocalMachine, "SOFTWARE\\zov", "root"), "c:\\c11\\");

  auto fresh = Open();
  EXPECT_EQ(fresh->ReadString(Hive::LocalMachine, "SOFTWARE\\zov", "root"), "c:\\c11\\");
  EXPECT_FALSE(fresh->WriteString(Hive::LocalMachine, "SOFTWARE\\other", "v", "1"));
  EXPECT_EQ(fresh->ErrorCode(), win32::kAccessDenied);
  EXPECT_FALSE(fresh->KeyExists(Hive::LocalMachine, "SOFTWARE\\other"));

  // Unlocked again, writes go through.
  fs::permissions(file, fs::perms(0600));
  EXPECT_TRUE(fresh->WriteString(Hive::LocalMachine, "SOFTWARE\\other", "v", "1"));
}

TEST_F(SqliteRegistryTest, AnEmptyReadOnlyHiveFileInASharedFolderReadsAsEmpty) {
  // Both hives in one folder, the machine hive locked by an empty read-only file.
  std::string dir = temp_ / "registry";
  fs::create_directories(dir);
  SqliteRegistry reg(dir, dir);
  test::WriteHostFile(reg.MachineHiveFile(), "");
  fs::permissions(reg.MachineHiveFile(), fs::perms(0444));

  RegValue v;
  EXPECT_FALSE(reg.Read(Hive::LocalMachine, "SOFTWARE\\zov", "root", v));
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  EXPECT_TRUE(reg.SubKeys(Hive::LocalMachine, "").empty());
  EXPECT_EQ(reg.ErrorCode(), 0);
  EXPECT_FALSE(reg.WriteString(Hive::LocalMachine, "SOFTWARE\\zov", "root", "x"));
  EXPECT_EQ(reg.ErrorCode(), win32::kAccessDenied);
  EXPECT_EQ(fs::file_size(reg.MachineHiveFile()), 0u);
  EXPECT_TRUE(reg.WriteString(Hive::CurrentUser, "SOFTWARE\\zov", "root", "x"));
  EXPECT_EQ(reg.ReadString(Hive::ClassesRoot, "x", ""), "");
}

TEST_F(SqliteRegistryTest, ReadsOfAMissingHiveCreateNothing) {
  auto reg = Open();
  RegValue v;
  EXPECT_FALSE(reg->Read(Hive::CurrentUser, "Software", "x", v));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(reg->Read(Hive::ClassesRoot, ".txt", "", v));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(reg->KeyExists(Hive::LocalMachine, "SYSTEM"));
  EXPECT_TRUE(reg->KeyExists(Hive::LocalMachine, ""));
  EXPECT_TRUE(reg->SubKeys(Hive::LocalMachine, "").empty());
  EXPECT_TRUE(reg->Values(Hive::CurrentUser, "").empty());
  EXPECT_FALSE(reg->DeleteValue(Hive::CurrentUser, "Software", "x"));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_FALSE(reg->DeleteKey(Hive::LocalMachine, "SYSTEM"));
  EXPECT_EQ(reg->ErrorCode(), win32::kFileNotFound);
  EXPECT_TRUE(fs::is_empty(temp_.Path()));
}

TEST_F(SqliteRegistryTest, HiveFilesAreOwnerOnly) {
  auto reg = Open();
  ASSERT_TRUE(reg->WriteString(Hive::CurrentUser, "Software", "v", "1"));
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
  test::WriteHostFile(UserDir() + "/user.db", std::string(4096, 'x'));
  auto reg = Open();
  RegValue v;
  EXPECT_FALSE(reg->Read(Hive::CurrentUser, "Software", "v", v));
  EXPECT_EQ(reg->ErrorCode(), win32::kInvalidData);
  EXPECT_FALSE(reg->WriteString(Hive::CurrentUser, "Software", "v", "1"));
  EXPECT_EQ(reg->ErrorCode(), win32::kInvalidData);
  EXPECT_EQ(test::ReadHostFile(UserDir() + "/user.db"), std::string(4096, 'x'));
}

// The behaviour shared with Windows, on hives in a folder of each test's own.
class SqliteStore : public test::RegistryStore {
 public:
  std::unique_ptr<Registry> Open() override {
    return std::make_unique<SqliteRegistry>(temp_ / "user", temp_ / "machine");
  }
  Hive ClassesWriteHive() const override { return Hive::CurrentUser; }
  bool MergesUserClasses() const override { return true; }

 private:
  TempDir temp_;
};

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
  void SetUp() override {
    for (const char* name : {"ZOV_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) Set(name, value);
  }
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
  const std::vector<Case> cases = {
      {"/tmp/r", "/x", "/h", "/tmp/r", "/tmp/r"},
      {"", "/x", "/h", "/x/zovsetup/registry", "/var/lib/zovsetup/registry"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/zovsetup/registry",
       "/var/lib/zovsetup/registry"},
      {std::nullopt, "", "/h", "/h/.config/zovsetup/registry", "/var/lib/zovsetup/registry"},
  };
  for (const auto& c : cases) {
    Set("ZOV_REGISTRY_DIR", c.registryDir);
    Set("XDG_CONFIG_HOME", c.xdg);
    Set("HOME", c.home);
    auto [user, machine] = RegistryDirsFromEnvironment();
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(machine, c.machine);
  }
}

}  // namespace
}  // namespace zov
