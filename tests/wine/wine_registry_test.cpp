// The registry of a real Wine prefix through our helper, next to Wine's own reg.exe: the shared
// behaviour table, values crossing between `wine reg` and zovreg, a SET and the machine search
// path. One prefix serves the whole program.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/posix_platform.h"
#include "platform/posix/registry/wine_registry.h"
#include "platform/posix/registry/wine_wire.h"
#include "registry_behaviour.h"
#include "support/temp_env.h"
#include "util/qnl_disk.h"
#include "wine_prefix.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

#define NEED_WINE_PREFIX(var)                                    \
  std::string skip_, failure_;                                   \
  TestWinePrefix* var = TestWinePrefix::Shared(skip_, failure_); \
  if (!var && !skip_.empty()) GTEST_SKIP() << skip_;             \
  ASSERT_NE(var, nullptr) << failure_

class WineStore : public RegistryStore {
 public:
  explicit WineStore(std::string prefix) : prefix_(std::move(prefix)) {}
  std::unique_ptr<Registry> Open() override {
    WineRegistryOptions o;
    o.prefix = prefix_;
    o.helper = TestWineHelper();
    return std::make_unique<WineRegistry>(o);
  }
  // Wine's HKEY_CLASSES_ROOT is the machine's classes alone.
  Hive ClassesWriteHive() const override { return Hive::LocalMachine; }
  bool MergesUserClasses() const override { return false; }

 private:
  std::string prefix_;
};

INSTANTIATE_TEST_SUITE_P(Wine, RegistryBehaviour,
                         ::testing::Values(RegistryAdapter{
                             "Wine",
                             [](std::string& skip) -> std::unique_ptr<RegistryStore> {
                               std::string failure;
                               TestWinePrefix* p = TestWinePrefix::Shared(skip, failure);
                               if (!p && skip.empty()) skip = "no Wine prefix: " + failure;
                               return p ? std::make_unique<WineStore>(p->Path()) : nullptr;
                             }}),
                         AdapterName);

// The desktop's and zovsetup's way in: the prefix chosen from the environment.
class ChosenWinePrefix {
 public:
  ChosenWinePrefix() {
    ::setenv("ZOV_PREFIX", "wine", 1);
    ::unsetenv("ZOV_REGISTRY_DIR");
    ::unsetenv("ZOV_DOSDEVICES");
  }
  ~ChosenWinePrefix() { ::unsetenv("ZOV_PREFIX"); }
};

TEST(WinePrefix, AValueWrittenByWineRegIsReadByZovreg) {
  NEED_WINE_PREFIX(prefix);
  struct Case {
    std::vector<std::string> add;  // after `wine reg add KEY /v NAME`
    std::string key, name, shown;  // key and name for both tools, the line zovreg prints
  };
  const std::vector<Case> cases = {
      {{"/t", "REG_SZ", "/d", "C:\\Clarion11\\ from wine"},
       "HKCU\\Software\\ZovCross",
       "Root",
       "    Root    REG_SZ    C:\\Clarion11\\ from wine\n"},
      {{"/t", "REG_DWORD", "/d", "48879"},
       "HKCU\\Software\\ZovCross",
       "Count",
       "    Count    REG_DWORD    0xbeef\n"},
      {{"/t", "REG_MULTI_SZ", "/d", "one\\0two"},
       "HKCU\\Software\\ZovCross",
       "List",
       "    List    REG_MULTI_SZ    one\\0two\n"},
      // Machine values as a 32-bit program sees them, like the IDE.
      {{"/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\zov", "/reg:32"},
       "HKLM\\Software\\ZovCross",
       "Where",
       "    Where    REG_EXPAND_SZ    %SystemRoot%\\zov\n"},
  };
  ChosenWinePrefix chosen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> add{"reg", "add", c.key, "/v", c.name, "/f"};
    add.insert(add.end(), c.add.begin(), c.add.end());
    CommandResult added = prefix->Wine(add);
    ASSERT_EQ(added.code, 0) << added.out << added.err;
    CommandResult q = prefix->Run({ZOVREG_PATH, "query", c.key, "/v", c.name});
    EXPECT_EQ(q.code, 0) << q.err;
    EXPECT_NE(q.out.find(c.shown), std::string::npos) << q.out << q.err;
  }
  // The 64-bit view, as `wine reg` shows it by default, on asking.
  ASSERT_EQ(
      prefix->Wine({"reg", "add", "HKLM\\Software\\ZovCross64", "/v", "Bits", "/d", "64", "/f"})
          .code,
      0);
  CommandResult q64 =
      prefix->Run({ZOVREG_PATH, "query", "HKLM\\Software\\ZovCross64", "/v", "Bits", "/reg:64"});
  EXPECT_NE(q64.out.find("    Bits    REG_SZ    64\n"), std::string::npos) << q64.out << q64.err;
  CommandResult q32 = prefix->Run({ZOVREG_PATH, "query", "HKLM\\Software\\ZovCross64"});
  EXPECT_EQ(q32.code, 1) << q32.out;
  // A value that is not there is the usual message, not an error of the helper.
  CommandResult missing =
      prefix->Run({ZOVREG_PATH, "query", "HKCU\\Software\\ZovCross", "/v", "X"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("unable to find"), std::string::npos) << missing.err;
  // And zovreg says which prefix it works on.
  CommandResult help = prefix->Run({ZOVREG_PATH, "/?"});
  EXPECT_NE(help.out.find("Prefix in use: Wine prefix " + prefix->Path()), std::string::npos)
      << help.out;
}

TEST(WinePrefix, TheHelperAnswersDamagedRequestsAndStopsAtABrokenFrame) {
  NEED_WINE_PREFIX(prefix);
  auto frame = [](std::string payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string head{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                     static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24)};
    return head + payload;
  };
  using namespace std::string_literals;
  struct Case {
    std::string name, payload;
    uint32_t status;  // the Windows error of the reply
  };
  const std::vector<Case> cases = {
      {"hello", "\x01"s + static_cast<char>(winereg::kProtocol) + "\0\0\0\0"s, 0},
      {"key of odd length", "\x02\0\x03\0\0\0abc\0\0\0\0"s, 87},
      {"key longer than the frame", "\x02\0\xff\0\0\0ab"s, 13},
      {"unknown root", "\x02\x07\0\0\0\0\0\0\0\0"s, 87},
      {"unknown operation", "\x63\0\0\0\0\0"s, 1},
      {"bytes after the fields", "\x05\0\0\0\0\0xyz"s, 13},
      {"the user's hive can be written", "\x0a\0\0\0\0\0"s, 0},
  };
  std::string input;
  for (const auto& c : cases) input += frame(c.payload);
  input += "\x01\0\0\x01"s;          // 16 MiB + 1 announced: more than a frame may hold
  input += frame(cases[0].payload);  // never read
  const std::string file = prefix->Path() + "/../requests.bin";
  WriteHostFile(file, input);

  CommandResult r = prefix->Run({"wine", TestWineHelper()}, file);
  EXPECT_EQ(r.code, 3) << r.err;
  size_t pos = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(pos + 8, r.out.size());
    auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<unsigned char>(r.out[at])) |
             static_cast<uint32_t>(static_cast<unsigned char>(r.out[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<unsigned char>(r.out[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<unsigned char>(r.out[at + 3])) << 24;
    };
    const uint32_t length = u32(pos);
    EXPECT_EQ(u32(pos + 4), c.status);
    pos += 4 + length;
  }
  EXPECT_EQ(pos, r.out.size());  // nothing after the broken frame
}

// A change group keeps what it needs for undoing within its bound; a change past it is refused
// before it is made, and the group still undoes the rest.
TEST(WinePrefix, AChangeTooLargeToUndoIsRefusedUnmade) {
  NEED_WINE_PREFIX(prefix);
  WineRegistryOptions o;
  o.prefix = prefix->Path();
  o.helper = TestWineHelper();
  o.undoBytes = 4096;
  WineRegistry reg(o);
  const std::string key = "Software\\ZovUndoBound";
  const RegValue big = RegValue::Binary(std::string(8000, 'b'));
  ASSERT_TRUE(reg.Write(Hive::CurrentUser, key + "\\Big", "v", big)) << reg.ErrorText();

  ASSERT_TRUE(reg.BeginChanges(Hive::CurrentUser)) << reg.ErrorText();
  EXPECT_TRUE(reg.WriteString(Hive::CurrentUser, key, "small", "1"));
  EXPECT_FALSE(reg.DeleteKey(Hive::CurrentUser, key));
  EXPECT_EQ(reg.ErrorCode(), win32::kNotEnoughMemory);
  EXPECT_NE(reg.ErrorText().find("Nothing was changed"), std::string::npos) << reg.ErrorText();
  EXPECT_FALSE(reg.WriteString(Hive::CurrentUser, key + "\\Big", "v", "over"));
  EXPECT_EQ(reg.ErrorCode(), win32::kNotEnoughMemory);
  RegValue v;
  ASSERT_TRUE(reg.Read(Hive::CurrentUser, key + "\\Big", "v", v));
  EXPECT_EQ(v, big);
  ASSERT_TRUE(reg.EndChanges(Hive::CurrentUser, false)) << reg.ErrorText();
  EXPECT_FALSE(reg.Read(Hive::CurrentUser, key, "small", v));
  EXPECT_EQ(reg.ErrorCode(), win32::kFileNotFound);
  EXPECT_TRUE(reg.DeleteKey(Hive::CurrentUser, key));
}

// zovreg import is all or nothing on a Wine prefix too: what the file changed before the line
// that fails is put back.
TEST(WinePrefix, AFailedImportLeavesThePrefixAsItWas) {
  NEED_WINE_PREFIX(prefix);
  ChosenWinePrefix chosen;
  ASSERT_EQ(
      prefix->Wine({"reg", "add", "HKCU\\Software\\ZovImport\\Old", "/v", "kept", "/d", "1", "/f"})
          .code,
      0);
  const std::string file = prefix->Path() + "/../import.reg";
  WriteHostFile(file,
                "Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\ZovImport\\New]\r\n\"made\"=\"1\"\r\n\r\n"
                "[-HKEY_CURRENT_USER\\Software\\ZovImport\\Old]\r\n\r\n"
                // A key name longer than Windows allows fails the import here.
                "[HKEY_CURRENT_USER\\Software\\ZovImport\\" +
                    std::string(300, 'x') + "]\r\n\"b\"=\"2\"\r\n");
  CommandResult r = prefix->Run({ZOVREG_PATH, "import", file});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  CommandResult q = prefix->Wine({"reg", "query", "HKCU\\Software\\ZovImport", "/s"});
  EXPECT_NE(q.out.find("kept    REG_SZ    1"), std::string::npos) << q.out << q.err;
  EXPECT_EQ(q.out.find("New"), std::string::npos) << q.out;
  EXPECT_EQ(prefix->Wine({"reg", "delete", "HKCU\\Software\\ZovImport", "/f"}).code, 0);
}

// zovsetup on the prefix chosen from the environment, as a user runs it.
TEST(WinePrefix, ASetShowsItsRowsInWineReg) {
  NEED_WINE_PREFIX(prefix);
  ChosenWinePrefix chosen;
  fs::create_directories(prefix->Path() + "/drive_c/Clarion11.1/accessory/bin");
  const std::string log = prefix->Path() + "/../set.log";
  CommandResult set =
      prefix->Run({ZOVSETUP_PATH, "set", "c111", "C:\\Clarion11.1\\", "--yes", "--log", log});
  ASSERT_EQ(set.code, 0) << set.out << set.err;

  const std::string r = "c:\\clarion11.1\\";
  for (const char* extra : {"/reg:64", "/reg:32"}) {
    // HKCU is one for both views; HKLM\Software is the 32-bit program's.
    const bool user = std::string(extra) == "/reg:64";
    const std::string root = user ? "HKCU" : "HKLM";
    CommandResult q = prefix->Wine({"reg", "query", root + "\\SOFTWARE\\ZOVToolsAll", extra});
    ASSERT_EQ(q.code, 0) << q.out << q.err;
    for (const std::string& row :
         {"C111PATH    REG_SZ    " + r, "INSTALLPATHC111    REG_SZ    " + r,
          "QNLAPPSC111    REG_SZ    " + r + "qnlapps\\"})
      EXPECT_NE(q.out.find(row), std::string::npos) << root << ": " << row << "\n" << q.out;
    for (const char* ide : {"Clarion111", "Clarion11.1"}) {
      CommandResult v = prefix->Wine(
          {"reg", "query", root + "\\SOFTWARE\\SoftVelocity\\" + ide, "/v", "root", extra});
      EXPECT_NE(v.out.find("root    REG_SZ    " + r), std::string::npos) << ide << v.out << v.err;
    }
  }
  // The report was read back through Wine, the template file is on the prefix's drive C, and the
  // install log and --help name the prefix.
  EXPECT_NE(set.out.find("REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C111PATH=" + r),
            std::string::npos)
      << set.out;
  EXPECT_NE(ReadHostFile(prefix->Path() + "/drive_c/Clarion11.1/accessory/bin/qnl111tpl.ini")
                .find("QnlAppsDir=" + r + "qnlapps\\"),
            std::string::npos);
  const std::string uses = "Wine prefix " + prefix->Path() + ": its drives and its registry";
  EXPECT_NE(ReadHostFile(log).find(uses), std::string::npos) << ReadHostFile(log);
  CommandResult help = prefix->Run({ZOVSETUP_PATH, "--help"});
  EXPECT_NE(help.out.find("Prefix in use: " + uses), std::string::npos) << help.out;
}

TEST(WinePrefix, TheMachineSearchPathRoundTrip) {
  NEED_WINE_PREFIX(prefix);
  ChosenWinePrefix chosen;
  PosixPlatform posix;
  QNLDisk disk(posix.Get());
  const std::string before = disk.GetSystemPath();
  ASSERT_EQ(before.rfind("%SystemRoot%\\system32;", 0), 0u) << before;

  EXPECT_TRUE(disk.AddToSystemPath("c:\\zovtools\\bin\\"));
  EXPECT_EQ(disk.GetSystemPath(), "c:\\zovtools\\bin;" + before);
  EXPECT_FALSE(disk.AddToSystemPath("C:\\ZovTools\\Bin"));  // there already

  const std::string env = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  CommandResult q = prefix->Wine({"reg", "query", env, "/v", "Path"});
  EXPECT_NE(q.out.find("REG_EXPAND_SZ    c:\\zovtools\\bin;%SystemRoot%\\system32;"),
            std::string::npos)
      << q.out << q.err;
  // A program started in the prefix finds the folder on its search path.
  CommandResult shown = prefix->Wine({"cmd", "/c", "echo", "%PATH%"});
  EXPECT_EQ(shown.out.rfind("c:\\zovtools\\bin;C:\\windows\\system32;", 0), 0u)
      << shown.out << shown.err;
}

}  // namespace
}  // namespace zov::test
