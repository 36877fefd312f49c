// The command-menu window's step menus, tray guard and opening without a browser.
#include "shell/command_menu.h"

#include <gtest/gtest.h>

#include <functional>

#include "shell/error_reporter.h"
#include "shell/identity.h"
#include "shell/splash.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/config.h"
#include "util/settings_store.h"

namespace zov {
namespace {

// Collects each item's text, in the items' order.
std::vector<std::string> Texts(const std::vector<MenuItem>& items) {
  std::vector<std::string> t;
  for (const auto& i : items) t.push_back(i.text);
  return t;
}

// Fill adds rows group by group: five each for C10, C11.1, C9.1 and C11, then four for the
// Pre-Checks menu, 24 in all.
TEST(StepMenuTable, RowsAreFilledInButtonOrder) {
  StepMenuTable table;
  table.Fill();
  std::vector<int> groups;
  for (const auto& row : table.Rows()) groups.push_back(row.group);
  const int c10 = group::kC10, c111 = group::kC111, c91 = group::kC91, c11 = group::kC11,
            pre = group::kPreChecks;
  EXPECT_EQ(groups,
            (std::vector<int>{c10, c10, c10, c10, c10, c111, c111, c111, c111, c111, c91, c91,
                              c91, c91, c91, c11, c11, c11,  c11,  c11,  pre,  pre,  pre, pre}));
}

// Every entry of the five menus as the user meets it: the button, the entry's place in its
// menu, its text and bitmap, and the operation it runs with its release argument.
TEST(StepMenuTable, EveryEntryRunsItsOperationForItsRelease) {
  // One expected menu entry. `choice` is its 1-based place in the pop-up menu, and `release` is
  // the argument its operation receives (empty for the Pre-Checks entries).
  struct Entry {
    const char* button;
    int choice;
    const char* text;
    const char* bitmap;
    Operation operation;
    const char* release;
  };
  using enum Operation;
  // Texts are compared exactly. C10's step 4 has no "[OPT]" tag, while the same step for the other
  // releases has one.
  const Entry entries[] = {
      {"?BUTTON:POPMENUC91", 1, "STEP 1 - DRIVE LOCATION [REQ]", "firebrick.bmp", DisplayOutPut,
       "c91"},
      {"?BUTTON:POPMENUC91", 2, "STEP 2 - USER CONFIGURATION CHECK [REQ]", "firebrick.bmp",
       CheckContainerUpdates, "c91"},
      {"?BUTTON:POPMENUC91", 3, "STEP 3 - INSTALL FROM EXISTING CONTAINERS [OPT]", "steelblue.bmp",
       InstallContainers, "c91"},
      {"?BUTTON:POPMENUC91", 4, "STEP 4 - DOWNLOAD + INSTALL [OPT]", "firebrick.bmp",
       DownloadAndInstall, "c91"},
      {"?BUTTON:POPMENUC91", 5, "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]", "firebrick.bmp",
       RegisterDotNetDlls, "c91"},
      {"?BUTTON:POPMENUC10", 1, "STEP 1 - DRIVE LOCATION [REQ]", "firebrick.bmp", DisplayOutPut,
       "c10"},
      {"?BUTTON:POPMENUC10", 2, "STEP 2 - USER CONFIGURATION CHECK [REQ]", "firebrick.bmp",
       CheckContainerUpdates, "c10"},
      {"?BUTTON:POPMENUC10", 3, "STEP 3 - INSTALL FROM EXISTING CONTAINERS [OPT]", "steelblue.bmp",
       InstallContainers, "c10"},
      {"?BUTTON:POPMENUC10", 4, "STEP 4 - DOWNLOAD + INSTALL", "firebrick.bmp", DownloadAndInstall,
       "c10"},
      {"?BUTTON:POPMENUC10", 5, "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]", "firebrick.bmp",
       RegisterDotNetDlls, "c10"},
      {"?BUTTON:POPMENUC11", 1, "STEP 1 - DRIVE LOCATION [REQ]", "firebrick.bmp", DisplayOutPut,
       "c11"},
      {"?BUTTON:POPMENUC11", 2, "STEP 2 - USER CONFIGURATION CHECK [REQ]", "firebrick.bmp",
       CheckContainerUpdates, "c11"},
      {"?BUTTON:POPMENUC11", 3, "STEP 3 - INSTALL FROM EXISTING CONTAINERS [OPT]", "steelblue.bmp",
       InstallContainers, "c11"},
      {"?BUTTON:POPMENUC11", 4, "STEP 4 - DOWNLOAD + INSTALL [OPT]", "firebrick.bmp",
       DownloadAndInstall, "c11"},
      {"?BUTTON:POPMENUC11", 5, "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]", "firebrick.bmp",
       RegisterDotNetDlls, "c11"},
      {"?BUTTON:POPMENUC111", 1, "STEP 1 - DRIVE LOCATION [REQ]", "firebrick.bmp", DisplayOutPut,
       "c111"},
      {"?BUTTON:POPMENUC111", 2, "STEP 2 - USER CONFIGURATION CHECK [REQ]", "firebrick.bmp",
       CheckContainerUpdates, "c111"},
      {"?BUTTON:POPMENUC111", 3, "STEP 3 - INSTALL FROM EXISTING CONTAINERS [OPT]", "steelblue.bmp",
       InstallContainers, "c111"},
      {"?BUTTON:POPMENUC111", 4, "STEP 4 - DOWNLOAD + INSTALL [OPT]", "firebrick.bmp",
       DownloadAndInstall, "c111"},
      {"?BUTTON:POPMENUC111", 5, "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]", "firebrick.bmp",
       RegisterDotNetDlls, "c111"},
      {"?BUTTON:POPMENU", 1, "VIEW ZOV FORWARD DEVELOPMENT DOC", "firebrick.bmp",
       ViewForwardDevelopmentDocument, ""},
      {"?BUTTON:POPMENU", 2, "INSTALL ZOV CODE-SIGN CERTIFICATE", "firebrick.bmp",
       InstallCodeSignCertificate, ""},
      {"?BUTTON:POPMENU", 3, "CHECK FOR LATEST INSTALLER", "firebrick.bmp", CheckLatestInstaller,
       ""},
      {"?BUTTON:POPMENU", 4, "SETTINGS", "steelblue.bmp", OpenSettings, ""},
  };
  StepMenuTable table;
  table.Fill();
  // The table holds exactly these 24 entries and no others.
  EXPECT_EQ(table.Rows().size(), std::size(entries));
  for (const char* button : {"?BUTTON:POPMENUC91", "?BUTTON:POPMENUC10", "?BUTTON:POPMENUC11",
                             "?BUTTON:POPMENUC111", "?BUTTON:POPMENU"}) {
    SCOPED_TRACE(button);
    // The button name picks the group that Prepare and Find work on.
    const int group = GroupOfButton(button);
    const std::vector<MenuItem> items = table.Prepare(group);
    std::vector<const Entry*> expected;
    // Entries keep their table order, which is choice order 1 to 5 within each button.
    for (const Entry& e : entries)
      if (std::string_view(e.button) == button) expected.push_back(&e);
    // Equal sizes keep every items[choice - 1] below in range.
    ASSERT_EQ(items.size(), expected.size());
    for (const Entry* e : expected) {
      SCOPED_TRACE(e->text);
      // What the pop-up menu shows at the entry's place.
      EXPECT_EQ(items[e->choice - 1].text, e->text);
      EXPECT_EQ(items[e->choice - 1].icon, e->bitmap);
      // What choosing that place runs.
      const StepMenuRow* row = table.Find(group, e->choice);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->text, e->text);
      EXPECT_EQ(row->bitmap, e->bitmap);
      EXPECT_EQ(row->operation, e->operation);
      EXPECT_EQ(row->release, e->release);
    }
  }
}

// Preparing one group clears the choice numbers of every other group. After C11, C9.1 and C11
// again, only C11's rows keep numbers; every C9.1 row and all other rows are back at 0.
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
  const StepMenuRow* fifth = table.Find(group::kC11, 5);
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth->text, "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]");
  // Choice 0 marks an unnumbered row and never matches. 6 lies past C11's five rows.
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
  // A button that opens no step menu maps to group 0.
  EXPECT_EQ(GroupOfButton("?BUTTON:CLOSE"), 0);
}

// Each tray text ends with the version tag in brackets and a trailing space. The fourth and fifth
// entries, Settings and Verify Toolkit, are the places the window tests below choose.
TEST(TrayMenu, ItemsCarryTheVersionTag) {
  auto items = TrayMenuItems();
  EXPECT_EQ(Texts(items),
            (std::vector<std::string>{"Restore [23.12] ", "Minimize [23.12] ", "Close [23.12] ",
                                      "Settings [23.12] ", "Verify Toolkit [23.12] "}));
  // The icon name is kept as given, leading tilde included.
  EXPECT_EQ(items[2].icon, "~zov_ggl_close_red.ico");
}

// A request that is let through starts a one-second window. Requests 500 ms and 1000 ms later are
// dropped, and one 1020 ms later passes. Dropped requests do not restart the window: had they done
// so, 1020 ms would be only 520 ms after the last one.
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

// The clock starts at 23:59:59.7 before the guard exists, so the first request passes with nothing
// before it.
TEST(TrayMenuGuard, ARequestJustAfterMidnightPasses) {
  test::VirtualClock clock(test::UnixFromCivil(2026, 12, 12, 23, 59, 59) * 1 + 0);
  clock.Advance(700);
  TrayMenuGuard guard(clock);
  EXPECT_TRUE(guard.Allow());
  // Only 400 ms after the passed request, yet it is allowed because the day has changed.
  clock.Advance(400);  // 00:00:00.1 the next day
  EXPECT_TRUE(guard.Allow());
}

// Names are lowercased and lose a leading tilde. Only the first dot becomes an underscore:
// "a.b.ico" gives "a_b.ico".
TEST(Identity, IconResourceNames) {
  EXPECT_EQ(identity::IconResourceName("zov_ggl_bookmarkprevious_red.ico"),
            "zov_ggl_bookmarkprevious_red_ico");
  EXPECT_EQ(identity::IconResourceName("~ZOV_GGL_Close_Red.ico"), "zov_ggl_close_red_ico");
  EXPECT_EQ(identity::IconResourceName("a.b.ico"), "a_b.ico");
}

// With no browser available the window does not open: the splash has been shown first, the
// browser settings are written, and the window closes at once.
TEST(ZOVHTTPSSetupMain, WithoutABrowserTheWindowClosesAfterTheSplash) {
  // No facilities are set on this window, so it has no browser to create.
  test::TestPlatform tp;
  test::VirtualDesktop desktop(tp.GetClock());
  ErrorReporter reporter;
  SettingsStore settings(tp.GetRegistry());
  Config config(settings);
  DocumentView view(tp.GetRegistry(), config, tp.GetClock());
  SplashWindow splash(reporter);
  ZOVHTTPSSetupMain window(desktop, tp.GetClock(), reporter, view, splash);
  bool ran = false;
  // The stub records whether the first step's operation ran; without a browser it must not.
  window.Operations().displayOutPut = [&](std::string_view) { ran = true; };

  desktop.RunModal(window);

  // The desktop records windows in the order they were opened: the main window first, then the
  // splash.
  EXPECT_EQ(desktop.Opened(), (std::vector<std::string>{"ZOVHTTPSSetupMain", "ShowSplash"}));
  EXPECT_FALSE(window.WasOpened());
  EXPECT_FALSE(view.Attached());
  EXPECT_FALSE(ran);
  // The user is told why, in one stop box.
  EXPECT_EQ(window.StartFailure(),
            "The document view cannot be shown: no web browser is available.");
  ASSERT_EQ(desktop.ScriptUi().Messages().size(), 1u);
  // The stop box joins the reason and "The program ends." with '|'.
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].text,
            "The document view cannot be shown: no web browser is available.|The program ends.");
  EXPECT_EQ(desktop.ScriptUi().Messages()[0].icon, MsgIcon::Stop);
  // The reporter has no procedure recorded once the window has ended.
  EXPECT_EQ(reporter.CurrentProcedure(), "");
  RegValue mode;
  ASSERT_TRUE(tp.GetRegistry().Read(Hive::CurrentUser, DocumentView::kEmulationKey,
                                    DocumentView::kEmulationValue, mode));
  EXPECT_EQ(mode.type, RegType::Dword);
  // The browser emulation value is written even though the view never opens.
  EXPECT_EQ(mode.AsDword(), 16000u);
  // The position is saved only for a window that had opened.
  EXPECT_FALSE(tp.GetRegistry().KeyExists(Hive::CurrentUser,
                                          "software\\zov\\zovhttpssetup\\ZOVHTTPSSetupMain"));
}

// A browser that keeps the addresses it was sent to, and a window system that chooses a given
// menu item: the toolkit's part of the window, as the procedure sees it.
class RecordingBrowser : public BrowserControl {
 public:
  // Creation always succeeds and a document is always present. Navigate keeps every address in
  // order, so the last one is the page shown.
  bool Create(std::string_view) override { return true; }
  void Navigate(std::string_view address) override { addresses.emplace_back(address); }
  void Reload() override {}
  bool HasDocument() const override { return true; }
  std::vector<std::string> addresses;
};

class ChoosingFacilities : public CommandMenuFacilities {
 public:
  int PopupMenu(const std::vector<MenuItem>& items) override {
    shownMenus.push_back(items.size());
    return choice;
  }
  void SetCaption(std::string_view) override {}
  void RestorePosition(std::string_view) override {}
  void SavePosition(std::string_view) override {}
  void FadeIn(int) override {}
  void FadeOut(int) override {}
  void AddTrayIcon(std::string_view, std::string_view) override {}
  void RemoveTrayIcon() override {}
  void RestoreWindow() override { ++restored; }
  void MinimizeWindow() override {}
  BrowserControl* Browser() override { return &browser; }
  void ShowAboutWindow() override {}
  void Restart() override {}
  int choice = 0;
  int restored = 0;
  std::vector<size_t> shownMenus;
  RecordingBrowser browser;
};

// The settings window is reached from the Pre-Checks menu, the tray menu and the button of the
// document view's own page; settings that were saved send the document view to the news page of
// the server they name.
TEST(ZOVHTTPSSetupMain, EveryWayToTheSettingsWindowOpensIt) {
  // `saved` is what the settings window reports; when true it has also written a new server
  // address.
  struct Way {
    const char* what;
    std::function<void(test::VirtualHost&, ChoosingFacilities&)> act;
    bool saved;
  };
  const Way ways[] = {
      {"Pre-Checks menu, fourth entry",
       [](test::VirtualHost& host, ChoosingFacilities& f) {
         f.choice = 4;
         // Pre-Checks button pressed with the pick set to 4, the SETTINGS entry.
         host.Inject({EventKind::Accepted, 0, "?BUTTON:POPMENU"});
       },
       true},
      {"tray menu, fourth entry",
       [](test::VirtualHost& host, ChoosingFacilities& f) {
         f.choice = 4;
         // Posted tray-menu request with the pick set to 4, the tray's Settings entry.
         host.Inject({EventKind::Posted, event::kTrayMenu, {}});
       },
       false},
      {"the own page's button",
       [](test::VirtualHost& host, ChoosingFacilities&) {
         // The command behind the button on the document view's own page.
         host.Inject({EventKind::Accepted, 0, std::string(ZOVHTTPSSetupMain::kSettingsCommand)});
       },
       true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    test::TestPlatform tp;
    test::VirtualDesktop desktop(tp.GetClock());
    ErrorReporter reporter;
    SettingsStore settings(tp.GetRegistry());
    Config config(settings);
    DocumentView view(tp.GetRegistry(), config, tp.GetClock());
    SplashWindow splash(reporter);
    ZOVHTTPSSetupMain window(desktop, tp.GetClock(), reporter, view, splash);
    ChoosingFacilities facilities;
    window.SetFacilities(&facilities);
    int opened = 0;
    window.Operations().openSettings = [&] {
      ++opened;
      // Settings are saved before returning true, so the window's next page must come from the new
      // server.
      if (way.saved) settings.PutSetting("Config", "ServerUrl", "https://new.example/");
      return way.saved;
    };
    bool acted = false;
    // Handles idle only for the main window's host. The first idle acts and the next one closes
    // the window; returning true marks the idle as used.
    desktop.onIdle = [&](test::VirtualHost& host) {
      if (&host.Procedure() != &window) return false;
      if (acted) {
        host.Close();
        return true;
      }
      acted = true;
      way.act(host, facilities);
      return true;
    };
    desktop.RunModal(window);
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(facilities.browser.addresses.empty());
    // The last navigated address is the page left showing after settings closed.
    const std::string last = facilities.browser.addresses.back();
    if (way.saved)
      EXPECT_EQ(last, "https://new.example/december2026.html");
    else
      EXPECT_NE(last.find("december2026.html"), std::string::npos) << last;
  }
}

// The tray menu's fifth entry opens the verify window for the release last chosen in a step
// menu (Clarion 11 before any was chosen), and the step menus stay as they are.
TEST(ZOVHTTPSSetupMain, TheTrayMenuOpensTheVerifyWindowOfTheChosenRelease) {
  // An empty string stands for no release chosen, which must fall back to "c11".
  for (const char* chosen : {"", "c10"}) {
    SCOPED_TRACE(chosen);
    test::TestPlatform tp;
    test::VirtualDesktop desktop(tp.GetClock());
    ErrorReporter reporter;
    SettingsStore settings(tp.GetRegistry());
    Config config(settings);
    DocumentView view(tp.GetRegistry(), config, tp.GetClock());
    SplashWindow splash(reporter);
    ZOVHTTPSSetupMain window(desktop, tp.GetClock(), reporter, view, splash);
    ChoosingFacilities facilities;
    window.SetFacilities(&facilities);
    // Selecting a release on the window's context stands in for a choice made in a step menu.
    if (*chosen) window.Context().SelectRelease(chosen);
    std::vector<std::string> verified;
    window.Operations().verifyToolkit = [&](std::string_view r) { verified.emplace_back(r); };
    bool acted = false;
    desktop.onIdle = [&](test::VirtualHost& host) {
      if (&host.Procedure() != &window) return false;
      if (acted) {
        host.Close();
        return true;
      }
      acted = true;
      // Pick 5 in the tray menu is Verify Toolkit.
      facilities.choice = 5;
      host.Inject({EventKind::Posted, event::kTrayMenu, {}});
      return true;
    };
    desktop.RunModal(window);
    EXPECT_EQ(verified, std::vector<std::string>{*chosen ? chosen : "c11"});
    // Only the five-item tray menu was shown; no step menu was prepared.
    EXPECT_EQ(facilities.shownMenus, std::vector<size_t>{5});
    // The tray path restored the window once before verifying.
    EXPECT_EQ(facilities.restored, 1);
  }
}

}  // namespace
}  // namespace zov
