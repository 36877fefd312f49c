// The command-menu window's step menus, tray guard and opening without a browser.
#include "shell/command_menu.h"

#include <gtest/gtest.h>

#include "shell/error_reporter.h"
#include "shell/identity.h"
#include "shell/splash.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/config.h"
#include "util/settings_store.h"

namespace zov {
namespace {

std::vector<std::string> Texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> t;
  for (const auto& i : items) t.push_back(i.text);
  return t;
}

TEST(StepMenuTable, RowsAreFilledInButtonOrderWithTheirBitmaps) {
  StepMenuTable table;
  table.Fill();
  const auto& rows = table.Rows();
  ASSERT_EQ(rows.size(), 23u);
  const std::vector<int> groupOrder = {group::kC10, group::kC111, group::kC91, group::kC11};
  for (size_t g = 0; g < groupOrder.size(); ++g)
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rows[g * 5 + i].group, groupOrder[g]);
  EXPECT_EQ(rows[2].bitmap, "steelblue.bmp");  // STEP 3
  EXPECT_EQ(rows[3].bitmap, "firebrick.bmp");
  EXPECT_EQ(rows[20].text, "VIEW ZOV FORWARD DEVELOPMENT DOC");
  EXPECT_EQ(rows[22].text, "CHECK FOR LATEST INSTALLER");
  EXPECT_EQ(rows[22].group, group::kPreChecks);
}

TEST(StepMenuTable, OnlyClarion10LacksTheOptTagOnStep4) {
  struct Case {
    int group;
    const char* step4;
  };
  for (Case c : {Case{group::kC10, "STEP 4 - DOWNLOAD + INSTALL"},
                 Case{group::kC91, "STEP 4 - DOWNLOAD + INSTALL [OPT]"},
                 Case{group::kC11, "STEP 4 - DOWNLOAD + INSTALL [OPT]"},
                 Case{group::kC111, "STEP 4 - DOWNLOAD + INSTALL [OPT]"}}) {
    StepMenuTable table;
    table.Fill();
    auto texts = Texts(table.Prepare(c.group));
    ASSERT_EQ(texts.size(), 5u) << c.group;
    EXPECT_EQ(texts[0], "STEP 1 - DRIVE LOCATION [REQ]");
    EXPECT_EQ(texts[3], c.step4) << c.group;
    EXPECT_EQ(texts[4], "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]");
  }
}

TEST(StepMenuTable, ChoicesAreNumberedFromOneAtEveryShow) {
  StepMenuTable table;
  table.Fill();
  table.Prepare(group::kC11);
  table.Prepare(group::kC91);
  auto items = table.Prepare(group::kC11);
  ASSERT_EQ(items.size(), 5u);
  for (const auto& row : table.Rows()) {
    if (row.group == group::kC11)
      EXPECT_GE(row.choice, 1);
    else
      EXPECT_EQ(row.choice, 0) << row.text;
  }
  const StepMenuRow* first = table.Find(group::kC11, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->operation, Operation::DisplayOutPut);
  EXPECT_EQ(first->release, "c11");
  const StepMenuRow* fifth = table.Find(group::kC11, 5);
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth->operation, Operation::RegisterDotNetDlls);
  EXPECT_EQ(table.Find(group::kC11, 0), nullptr);
  EXPECT_EQ(table.Find(group::kC11, 6), nullptr);
  // Every item is drawn bold in "Segoe UI" 11, firebrick red.
  EXPECT_EQ(items[0].font, "Segoe UI");
  EXPECT_EQ(items[0].size, 11);
  EXPECT_EQ(items[0].weight, 700);
  EXPECT_EQ(items[0].rgb, 0xB22222u);
}

TEST(StepMenuTable, ButtonsNameTheirGroups) {
  EXPECT_EQ(GroupOfButton("?BUTTON:POPMENUC91"), group::kC91);
  EXPECT_EQ(GroupOfButton("?BUTTON:POPMENUC111"), group::kC111);
  EXPECT_EQ(GroupOfButton("?BUTTON:POPMENU"), group::kPreChecks);
  EXPECT_EQ(GroupOfButton("?BUTTON:CLOSE"), 0);
}

TEST(TrayMenu, ItemsCarryTheVersionTag) {
  auto items = TrayMenuItems();
  EXPECT_EQ(Texts(items),
            (std::vector<std::string>{"Restore [23.12] ", "Minimize [23.12] ", "Close [23.12] "}));
  EXPECT_EQ(items[2].icon, "~zov_ggl_close_red.ico");
}

TEST(TrayMenuGuard, DropsARequestWithinOneSecondOfThePostedOne) {
  test::VirtualClock clock(test::UnixFromCivil(2026, 12, 12, 15, 0, 0));
  TrayMenuGuard guard(clock);
  EXPECT_TRUE(guard.Allow());
  clock.Advance(500);
  EXPECT_FALSE(guard.Allow());
  clock.Advance(500);  // exactly one second after the posted request: still dropped
  EXPECT_FALSE(guard.Allow());
  clock.Advance(20);
  EXPECT_TRUE(guard.Allow());
}

TEST(TrayMenuGuard, ARequestJustAfterMidnightPasses) {
  test::VirtualClock clock(test::UnixFromCivil(2026, 12, 12, 23, 59, 59) * 1 + 0);
  clock.Advance(700);
  TrayMenuGuard guard(clock);
  EXPECT_TRUE(guard.Allow());
  clock.Advance(400);  // 00:00:00.1 the next day
  EXPECT_TRUE(guard.Allow());
}

TEST(Identity, IconResourceNames) {
  EXPECT_EQ(identity::IconResourceName("zov_ggl_bookmarkprevious_red.ico"),
            "zov_ggl_bookmarkprevious_red_ico");
  EXPECT_EQ(identity::IconResourceName("~ZOV_GGL_Close_Red.ico"), "zov_ggl_close_red_ico");
  EXPECT_EQ(identity::IconResourceName("a.b.ico"), "a_b.ico");
}

// With no browser available the window does not open: the splash has been shown first, the
// browser settings are written, and the window closes at once.
TEST(ZOVHTTPSSetupMain, WithoutABrowserTheWindowClosesAfterTheSplash) {
  test::TestPlatform tp;
  test::VirtualDesktop desktop(tp.GetClock());
  ErrorReporter reporter;
  SettingsStore settings(tp.GetRegistry());
  Config config(settings);
  DocumentView view(tp.GetRegistry(), config, tp.GetClock());
  SplashWindow splash(reporter);
  ZOVHTTPSSetupMain window(desktop, tp.GetClock(), reporter, view, splash);
  bool ran = false;
  window.Operations().displayOutPut = [&](std::string_view) { ran = true; };

  desktop.RunModal(window);

  EXPECT_EQ(desktop.Opened(), (std::vector<std::string>{"ZOVHTTPSSetupMain", "ShowSplash"}));
  EXPECT_FALSE(window.WasOpened());
  EXPECT_FALSE(view.Attached());
  EXPECT_FALSE(ran);
  // The user is told why, in one stop box.
  EXPECT_EQ(window.StartFailure(),
            "The document view cannot be shown: no web browser is available.");
  ASSERT_EQ(desktop.ScriptUi().Messages().size(), 1u);
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].text,
            "The document view cannot be shown: no web browser is available.|The program ends.");
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].icon, MsgIcon::Stop);
  EXPECT_EQ(reporter.CurrentProcedure(), "");
  RegValue mode;
  ASSERT_TRUE(tp.GetRegistry().Read(Hive::CurrentUser, DocumentView::kEmulationKey,
                                    DocumentView::kEmulationValue, mode));
  EXPECT_EQ(mode.type, RegType::Dword);
  EXPECT_EQ(mode.AsDword(), 16000u);
  // The position is saved only for a window that had opened.
  EXPECT_FALSE(tp.GetRegistry().KeyExists(Hive::CurrentUser,
                                          "software\\zov\\zovhttpssetup\\ZOVHTTPSSetupMain"));
}

}  // namespace
}  // namespace zov
