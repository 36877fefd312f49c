/*
 * Checks how ChoosePrefix picks between a Wine prefix and the program's own prefix from
 * ZOV_PREFIX, WINEPREFIX, ZOV_REGISTRY_DIR and whether a wine program is on PATH. It also checks
 * which error text each unusable choice carries, that PosixPlatform then refuses registry calls
 * with that same text, and where WineHelperPathFor looks for its helper.
 */
#include "platform/posix/prefix_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "env_guard.h"
#include "platform/posix/posix_platform.h"
#include "support/temp_env.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using Kind = PrefixChoice::Kind;

TEST(PrefixChoice, FollowsZovPrefixAndWhatIsInstalled) {
  TempDir tmp;
  fs::create_directories(tmp / "home/.wine/dosdevices");
  fs::create_directories(tmp / "ide/dosdevices");
  fs::create_directories(tmp / "bin");
  fs::create_directories(tmp / "nowine");
  // With bin on PATH, the executable wine script makes Wine count as installed; the empty nowine
  // folder on PATH makes it count as absent.
  WriteHostFile(tmp / "bin/wine", "#!/bin/sh\n");
  ::chmod((tmp / "bin/wine").c_str(), 0755);

  EnvGuard home("HOME", tmp / "home");
  EnvGuard data("XDG_DATA_HOME", tmp / "data");
  // These are the expected drive maps: the own prefix lies under XDG_DATA_HOME, and a Wine prefix
  // is HOME/.wine unless WINEPREFIX names another.
  const std::string own = tmp / "data/zovsetup/dosdevices";
  const std::string homeWine = tmp / "home/.wine";
  const std::string ide = tmp / "ide";

  struct Case {
    std::string name;
    std::optional<std::string> zovPrefix, winePrefix, registryDir;
    bool wineInstalled;
    Kind kind;
    std::string drives;              // the drive map of the choice
    std::vector<std::string> error;  // parts of the error; none when it can be used
  };
  // In these rows an unset ZOV_PREFIX picks Wine when Wine is installed, the prefix folder exists
  // and no own hives are given, and it falls back to own without error when one of these fails. An
  // explicit wine keeps Kind::Wine and reports why it cannot be used, and an unknown value reports
  // Own with an error.
  const std::vector<Case> cases = {
      {"default, Wine and ~/.wine", {}, {}, {}, true, Kind::Wine, homeWine + "/dosdevices", {}},
      {"default, WINEPREFIX", {}, ide, {}, true, Kind::Wine, ide + "/dosdevices", {}},
      {"default, no Wine", {}, {}, {}, false, Kind::Own, own, {}},
      {"default, WINEPREFIX without a prefix", {}, tmp / "none", {}, true, Kind::Own, own, {}},
      {"default, own hives given", {}, {}, tmp / "reg", true, Kind::Own, own, {}},
      {"own", "own", {}, {}, true, Kind::Own, own, {}},
      {"wine", "wine", ide, {}, true, Kind::Wine, ide + "/dosdevices", {}},
      {"wine, no Wine",
       "wine",
       {},
       {},
       false,
       Kind::Wine,
       homeWine + "/dosdevices",
       {"The Wine prefix " + homeWine, "Wine is not installed", "ZOV_PREFIX=own"}},
      {"wine, no prefix",
       "wine",
       tmp / "none",
       {},
       true,
       Kind::Wine,
       tmp / "none/dosdevices",
       {"no Wine prefix at " + (tmp / "none"), "wineboot", "ZOV_PREFIX=own"}},
      {"wine with own hives",
       "wine",
       {},
       tmp / "reg",
       true,
       Kind::Wine,
       homeWine + "/dosdevices",
       {"ZOV_REGISTRY_DIR", "ZOV_PREFIX=own"}},
      {"unknown kind", "mine", {}, {}, true, Kind::Own, own, {"ZOV_PREFIX=own or ZOV_PREFIX=wine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard zovPrefix("ZOV_PREFIX", c.zovPrefix);
    EnvGuard winePrefix("WINEPREFIX", c.winePrefix);
    EnvGuard registryDir("ZOV_REGISTRY_DIR", c.registryDir);
    // ZOV_DOSDEVICES is unset in every case, because the first platform test shows it can name the
    // drive map folder by itself.
    EnvGuard dosDevices("ZOV_DOSDEVICES", std::nullopt);
    EnvGuard path("PATH", c.wineInstalled ? tmp / "bin" : tmp / "nowine");
    PrefixChoice choice = ChoosePrefix();
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.dosDevicesDir, c.drives);
    // An empty list demands no error; otherwise each listed part must appear somewhere in the
    // text, so the wording around the parts may change.
    if (c.error.empty()) {
      EXPECT_EQ(choice.error, "");
    }
    for (const auto& part : c.error)
      EXPECT_NE(choice.error.find(part), std::string::npos) << choice.error;
    // The one line programs show names the prefix.
    EXPECT_NE(choice.Describe().find(c.kind == Kind::Wine ? "Wine prefix " : "our own prefix"),
              std::string::npos)
        << choice.Describe();
  }
}

TEST(PrefixChoice, AnUnusablePrefixRefusesEveryRegistryCallWithItsError) {
  TempDir tmp;
  EnvGuard zovPrefix("ZOV_PREFIX", "wine");
  EnvGuard winePrefix("WINEPREFIX", tmp / "none");
  EnvGuard registryDir("ZOV_REGISTRY_DIR", std::nullopt);
  EnvGuard dosDevices("ZOV_DOSDEVICES", std::nullopt);
  PosixPlatform posix;
  std::string error;
  // WINEPREFIX names a folder that does not exist, so the explicit wine choice cannot be used.
  EXPECT_FALSE(posix.CheckPrefix(error));
  EXPECT_EQ(error, posix.Prefix().error);
  EXPECT_NE(error.find(tmp / "none"), std::string::npos) << error;
  // Never a silent switch to our own hives.
  Registry& reg = posix.GetRegistry();
  EXPECT_FALSE(reg.WriteString(Hive::CurrentUser, "Software\\zov", "x", "1"));
  EXPECT_EQ(reg.ErrorText(), error);
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, "Software\\zov", "x"), "");
  // The refused calls leave tmp empty, so nothing is created at the missing prefix.
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// The helper sits next to a program in the build tree, and in the package's own library folder
// of an installed tree; next to the program wins.
TEST(PrefixChoice, TheWineHelperIsFoundBesideTheProgramOrInTheInstalledLibraryFolder) {
  TempDir tmp;
  const std::string program = tmp / "usr/bin/zovsetup";
  const std::string beside = tmp / "usr/bin/zovwinereg.exe";
  const std::string installed = tmp / "usr/bin/../lib/zovsetup/zovwinereg.exe";
  fs::create_directories(tmp / "usr/bin");
  EXPECT_EQ(WineHelperPathFor(program), beside);  // neither: the message names this one
  fs::create_directories(tmp / "usr/lib/zovsetup/zovwinereg.exe");
  EXPECT_EQ(WineHelperPathFor(program), beside);  // a folder of that name is no helper
  fs::remove(tmp / "usr/lib/zovsetup/zovwinereg.exe");
  // The installed path comes back unnormalised, with its bin/.. kept as written.
  WriteHostFile(tmp / "usr/lib/zovsetup/zovwinereg.exe", "MZ");
  EXPECT_EQ(WineHelperPathFor(program), installed);
  WriteHostFile(beside, "MZ");
  EXPECT_EQ(WineHelperPathFor(program), beside);
}

}  // namespace
}  // namespace zov::test
