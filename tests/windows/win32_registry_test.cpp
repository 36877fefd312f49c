// The shared registry behaviour table against the system's registry (a Wine prefix in the
// suite), and what only the Windows adapter does: the 32-bit view and the undo of a group.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
// clang-format on

#include "platform/win32/registry_win32.h"
#include "registry_behaviour.h"

namespace zov::test {
namespace {

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32Store : public RegistryStore {
 public:
  std::unique_ptr<Registry> Open() override { return std::make_unique<Win32Registry>(); }
  // Windows shows the user's classes over the machine's and writes new classes to the
  // machine's; Wine 8's HKEY_CLASSES_ROOT is the machine's classes alone.
  Hive ClassesWriteHive() const override { return Hive::LocalMachine; }
  bool MergesUserClasses() const override { return !UnderWine(); }
};

INSTANTIATE_TEST_SUITE_P(Win32, RegistryBehaviour,
                         ::testing::Values(RegistryAdapter{
                             "Win32",
                             [](std::string&) -> std::unique_ptr<RegistryStore> {
                               return std::make_unique<Win32Store>();
                             }}),
                         AdapterName);

TEST(Win32Registry, MachineSoftwareIsSeenAsAThirtyTwoBitProgramSeesIt) {
  Win32Registry view32;
  Win32RegistryOptions o;
  o.view64 = true;
  Win32Registry view64(o);
  const std::string key = "Software\\ZovTest\\Views";
  ASSERT_TRUE(view32.WriteString(Hive::LocalMachine, key, "Where", "32")) << view32.ErrorText();
  // The 64-bit view holds it below Wow6432Node, where the IDE's 32-bit readers look.
  EXPECT_EQ(view64.ReadString(Hive::LocalMachine, "Software\\Wow6432Node\\ZovTest\\Views", "Where"),
            "32");
  EXPECT_FALSE(view64.KeyExists(Hive::LocalMachine, key));
  EXPECT_TRUE(view32.DeleteKey(Hive::LocalMachine, "Software\\ZovTest"));
}

TEST(Win32Registry, ADroppedGroupPutsBackWhatItReplacedNewestFirst) {
  Win32Registry reg;
  const std::string key = "Software\\ZovTest\\Group";
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key, "Kept", "before"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key + "\\Old", "Inner", "tree"));
  ASSERT_TRUE(reg.BeginChanges(Hive::CurrentUser));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key, "Kept", "after"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key + "\\New\\Deep", "Made", "1"));
  ASSERT_TRUE(reg.DeleteKey(Hive::CurrentUser, key + "\\Old"));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key, "Kept", "twice"));
  ASSERT_TRUE(reg.EndChanges(Hive::CurrentUser, false)) << reg.ErrorText();
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Kept"), "before");
  EXPECT_FALSE(reg.KeyExists(Hive::CurrentUser, key + "\\New"));
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key + "\\Old", "Inner"), "tree");
  // A kept group stays.
  ASSERT_TRUE(reg.BeginChanges(Hive::CurrentUser));
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key, "Kept", "final"));
  ASSERT_TRUE(reg.EndChanges(Hive::CurrentUser, true));
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Kept"), "final");
  EXPECT_TRUE(reg.DeleteKey(Hive::CurrentUser, "Software\\ZovTest"));
}

TEST(Win32Registry, AGroupRefusesAChangeItCouldNotUndo) {
  Win32RegistryOptions o;
  o.undoBytes = 4096;
  Win32Registry reg(o);
  const std::string key = "Software\\ZovTest\\Bound";
  const std::string big(10000, 'b');
  ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, key, "Big", big));
  ASSERT_TRUE(reg.BeginChanges(Hive::CurrentUser));
  // Replacing the large value would mean keeping more than the bound: refused, unmade.
  EXPECT_FALSE(reg.WriteString(Hive::CurrentUser, key, "Big", "small"));
  EXPECT_EQ(reg.ErrorCode(), win32::kNotEnoughMemory);
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Big"), big);
  EXPECT_TRUE(reg.WriteString(Hive::CurrentUser, key, "Small", "fits"));
  ASSERT_TRUE(reg.EndChanges(Hive::CurrentUser, false));
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Small"), "");
  EXPECT_TRUE(reg.DeleteKey(Hive::CurrentUser, "Software\\ZovTest"));
}

}  // namespace
}  // namespace zov::test
