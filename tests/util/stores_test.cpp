#include <gtest/gtest.h>

#include "shell/qnl_ini.h"
#include "support/test_platform.h"
#include "util/config.h"
#include "util/settings_store.h"
#include "util/window_position_store.h"

namespace zov {
namespace {

class StoresTest : public ::testing::Test {
 protected:
  test::TestPlatform tp;
  Registry& reg = tp.GetRegistry();
  WindowPositionStore positions{reg};
  QnlIni ini{reg, positions};
  // A 479 by 321 dialog-unit window that is 958 by 642 pixels on a 1920 by 1080 screen.
  PositionBounds bounds{1920, 1080, 479, 321, 958, 642};
};

TEST_F(StoresTest, SettingsLiveUnderLowerCaseSections) {
  EXPECT_TRUE(ini.PutSetting("ZOVSNAPDISK", "DiskLabel", "d:\\clarion11\\"));
  EXPECT_EQ(
      reg.ReadString(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\zovsnapdisk", "DiskLabel"),
      "d:\\clarion11\\");
  auto keys = reg.SubKeys(Hive::CurrentUser, "software\\zov\\zovhttpssetup");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], "zovsnapdisk");
  EXPECT_EQ(ini.GetSetting("zovsnapdisk", "disklabel", "x"), "d:\\clarion11\\");
}

TEST_F(StoresTest, ReadingCreatesNothingAndEmptyReadsAsDefault) {
  EXPECT_EQ(ini.GetSetting("NOSECTION", "Entry", "fallback"), "fallback");
  EXPECT_FALSE(reg.KeyExists(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\nosection"));
  ini.PutSetting("DEFAULT", "qnlzstore", "");
  EXPECT_EQ(ini.GetSetting("DEFAULT", "qnlzstore", "dflt"), "dflt");
}

TEST_F(StoresTest, FirstRunHasNoPositionAndSaveWritesSixEntries) {
  WindowGeometry g;
  EXPECT_FALSE(positions.FetchWindowPosition("ZOVHTTPSSetupMain", bounds, g));
  EXPECT_FALSE(g.hasPosition);
  positions.SaveWindowPosition("ZOVHTTPSSetupMain", {12, 34, 479, 321, false, false, true, true});
  auto values = reg.Values(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\ZOVHTTPSSetupMain");
  ASSERT_EQ(values.size(), 6u);
  ASSERT_TRUE(positions.FetchWindowPosition("ZOVHTTPSSetupMain", bounds, g));
  EXPECT_EQ(g.x, 12);
  EXPECT_EQ(g.y, 34);
  EXPECT_EQ(g.width, 479);
  EXPECT_FALSE(g.maximized);
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\ZOVHTTPSSetupMain",
                           "Maximize"),
            "No");
}

TEST_F(StoresTest, PositionCheck) {
  // With a large font a dialog unit is 3 pixels: 479 by 321 units are 1437 by 963 pixels, and
  // the pixel rule (1900 and 1070 pixels) is the stricter one: 633 units are 1899 pixels.
  const PositionBounds large{1920, 1080, 479, 321, 1437, 963};
  struct Case {
    const PositionBounds& bounds;
    int x, y;
    int expectX, expectY;
  } cases[] = {
      {bounds, -479, 0, -479, 0},       // minus the window width stays
      {bounds, -480, 0, 0, 0},          // one more is off screen
      {bounds, 940, 0, 940, 0},         // half the width minus 20 is still on screen
      {bounds, 941, 0, 0, 0},           // beyond it in dialog units
      {bounds, 10, 531, 10, 0},         // below the bottom in dialog units
      {bounds, 10, -322, 10, 0},        // above minus the height
      {large, 633, 356, 633, 356},      // 1899 and 1068 pixels: on the screen
      {large, 634, 5, 0, 5},            // 1902 pixels: beyond the right edge in pixels
      {large, 700, 357, 0, 0},          // 2100 and 1071 pixels, yet within the dialog-unit limits
      {large, -479, -321, -479, -321},  // minus the window's size in pixels stays
  };
  for (const auto& c : cases) {
    positions.SaveWindowPosition("W", {c.x, c.y, 479, 321, false, false, true, true});
    WindowGeometry g;
    positions.FetchWindowPosition("W", c.bounds, g);
    EXPECT_EQ(g.x, c.expectX) << c.x;
    EXPECT_EQ(g.y, c.expectY) << c.y;
    // The reset is written back before the window is shown.
    EXPECT_EQ(positions.GetEntry("W", "XPos"), std::to_string(c.expectX));
  }
}

TEST_F(StoresTest, ApplicationFrameBoundsTheCheck) {
  positions.PutEntry("APPWIN", "Width", "800");
  positions.PutEntry("APPWIN", "Height", "600");
  positions.SaveWindowPosition("W", {400, 10, 100, 100, true, false, true, true});
  WindowGeometry g;
  positions.FetchWindowPosition("W", bounds, g);
  EXPECT_EQ(g.x, 0);  // 400 > 800 / 2 - 20
  EXPECT_TRUE(g.maximized);
}

TEST_F(StoresTest, ConfigDefaultsAndOverrides) {
  SettingsStore store(reg);
  Config config(store);
  EXPECT_EQ(config.ContainerPasskey(), "pmvbrtyhqe817260x92w7x;6nbq;hgtcue;zmpwoiu61t68y");
  EXPECT_EQ(config.ServerIds().size(), 4u);
  EXPECT_EQ(config.ClientConstant().size(), 13u);
  store.PutSetting("Config", "ServerUrl", "https://127.0.0.1:4443");
  EXPECT_EQ(config.ServerUrl(), "https://127.0.0.1:4443/");
  EXPECT_EQ(config.InstallerPageUrl(), "https://127.0.0.1:4443/getsetup.html");
  store.PutSetting("Config", "Mask", "300");
  EXPECT_EQ(config.Mask(), 90);  // out of range falls back to the default
}

TEST_F(StoresTest, BoundsAndRateFloorOfTransfersAreSettings) {
  SettingsStore store(reg);
  Config config(store);
  EXPECT_EQ(config.ContainerLimit(), int64_t{4} << 30);
  EXPECT_EQ(config.SideFileLimit(), int64_t{256} << 20);
  EXPECT_EQ(config.TransferRateFloor(), 1024);
  EXPECT_EQ(config.TransferRatePeriod(), 30);
  struct Case {
    const char* entry;
    const char* value;
    int64_t expected;
  };
  const Case cases[] = {
      {"ContainerLimit", "8589934592", int64_t{8} << 30},
      {"ContainerLimit", "0", int64_t{4} << 30},  // no file may have nothing
      {"ContainerLimit", "99999999999999999999", int64_t{4} << 30},
      {"SideFileLimit", " 4096 ", 4096},
      {"SideFileLimit", "4k", int64_t{256} << 20},
      {"TransferRateFloor", "0", 0},  // off
      {"TransferRateFloor", "-5", 1024},
      {"TransferRatePeriod", "5", 5},
      {"TransferRatePeriod", "0", 30},
  };
  for (const Case& c : cases) {
    store.PutSetting("Config", c.entry, c.value);
    const std::string entry = c.entry;
    const int64_t got = entry == "ContainerLimit"  ? config.ContainerLimit()
                        : entry == "SideFileLimit" ? config.SideFileLimit()
                        : entry == "TransferRateFloor"
                            ? config.TransferRateFloor()
                            : static_cast<int64_t>(config.TransferRatePeriod());
    EXPECT_EQ(got, c.expected) << c.entry << "=" << c.value;
  }
}

}  // namespace
}  // namespace zov
