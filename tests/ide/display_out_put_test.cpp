/*
 * Tests the window that points a release at its root folder. Each test seeds a test platform's
 * registry and disk and builds the window for a release code. It then drives the window through a
 * virtual desktop whose idle callback plays scripted steps, and finally checks the window state,
 * the messages the scripted UI recorded, and the registry the window wrote. The settings, position
 * and disk objects all sit over the one platform registry, so Get sees exactly what the window
 * stored. Run must be the only driver of a fixture window, because it wires the restart counter,
 * the idle steps and the closing observer before the modal run.
 */
#include "ide/display_out_put.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "support/test_platform.h"
#include "util/qnl_disk.h"
#include "util/settings_store.h"
#include "util/window_position_store.h"

namespace zov {
namespace {

using test::ReadHostFile;
using test::ScriptedUi;
using test::TestPlatform;
using test::VirtualDesktop;
using test::VirtualHost;

// The program's restart, as the toolkit adapter would do it, counted instead.
class CountedRestart : public DisplayOutPutFacilities {
 public:
  // Counts restart requests instead of acting on them, so a test can check that the posted restart
  // event reached the facilities exactly once.
  void Restart() override { ++restarts; }
  int restarts = 0;
};

using Step = std::function<void(VirtualHost&, DisplayOutPut&)>;

// Shared fixture. Its members are built in declaration order, so pt exists before the disk, stores
// and desktop that take its registry and clock.
class DisplayOutPutTest : public ::testing::Test {
 protected:
  // Runs the window; each step acts when the window waits for the user. When the steps are
  // used up the window would wait for ever: the run ends there.
  void Run(DisplayOutPut& window, std::deque<Step> steps = {}) {
    // Set before RunModal so that a restart event posted by a step reaches the counter and not a
    // real restart.
    window.SetFacilities(&restart);
    // Returning false once the steps are used up is what ends the modal run. Each true return
    // means exactly one step was played.
    desktop.onIdle = [&](VirtualHost& host) {
      if (steps.empty()) return false;
      // Popped before it runs, so the deque only ever holds steps that have not been played yet.
      Step s = std::move(steps.front());
      steps.pop_front();
      s(host, window);
      return true;
    };
    // Records on closing whether the host saw the window stall, so tests that close through a
    // button or item can expect false.
    desktop.observer = [&](VirtualHost& host, const WindowEvent& e) {
      if (e.kind == EventKind::Closing) stalled = host.Stalled();
    };
    desktop.RunModal(window);
  }
  // Injects an Accepted event for the named control, as a click or an Enter on that control would.
  static Step Press(std::string control) {
    return [control](VirtualHost& h, DisplayOutPut&) {
      h.Inject({EventKind::Accepted, 0, control});
    };
  }
  // Sets the entry text directly and sends no event. A later Press of the entry is what makes the
  // window accept and store it.
  static Step Type(std::string text) {
    return [text](VirtualHost&, DisplayOutPut& w) { w.SetDiskLabel(text); };
  }
  void Put(Hive hive, std::string_view key, std::string_view name, std::string_view data) {
    ASSERT_TRUE(pt.GetRegistry().WriteString(hive, key, name, data));
  }
  std::string Get(Hive hive, std::string_view key, std::string_view name) {
    return pt.GetRegistry().ReadString(hive, key, name);
  }
  // Gives name@x,y for each visible button in control order, so one comparison checks which
  // buttons show and where they sit.
  std::vector<std::string> VisibleButtons(const DisplayOutPut& w) {
    std::vector<std::string> names;
    for (const IdeControl& c : w.State().controls)
      if (c.kind == IdeControlKind::Button && c.visible)
        names.push_back(c.name + "@" + std::to_string(c.x) + "," + std::to_string(c.y));
    return names;
  }
  const std::vector<test::ShownMessage>& Messages() { return desktop.ScriptUi().Messages(); }
  // Must match the window's banner byte for byte. Framed and the report expectations below are
  // built from it.
  static std::string Banner() {
    return "ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n";
  }
  // The window's report: the banner, the report lines, the banner again.
  static std::string Framed(const std::string& lines) {
    // For example, Framed("L\r\n") gives "\r\n     ", the banner, "L\r\n", "\r\n     ", the banner
    // again, then "\r\n\r\n".
    return "\r\n     " + Banner() + lines + "\r\n     " + Banner() + "\r\n\r\n";
  }

  TestPlatform pt;
  QNLDisk disk{pt.Get()};
  SettingsStore settings{pt.GetRegistry()};
  WindowPositionStore positions{pt.GetRegistry()};
  CountedRestart restart;
  // Shares the platform clock, so a pause the window takes shows up as SleptMs and never as real
  // waiting.
  VirtualDesktop desktop{pt.GetClock()};
  // Written only by the closing observer that Run installs.
  bool stalled = false;
};

// A code of three blanks names no release. The window asks for the version, keeps the stored
// label, and only restores and saves its place.
TEST_F(DisplayOutPutTest, BlankReleaseAsksForTheVersionAndDoesNothingElse) {
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\displayoutput", "XPos", "12");
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\displayoutput", "YPos", "34");
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\displayoutput", "Width", "500");
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\displayoutput", "Height", "300");
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\zovsnapdisk", "DiskLabel", "d:\\c11\\");
  // With no stored root for a blank code, the entry shows the stored disk label unchanged.
  DisplayOutPut window("   ", disk, settings, positions);
  WindowGeometry restored;
  // One step, after which the run ends: the first wait captures the restored place, then moves the
  // window to x 40 so the save on closing can be told apart from the restore.
  Run(window, {[&](VirtualHost&, DisplayOutPut& w) {
        // The view applies the restored place; then the user moves the window.
        restored = w.State().geometry;
        WindowGeometry moved = restored;
        moved.x = 40;
        w.SetGeometry(moved);
      }});

  // Only the version question appears. A blank code leads to no root prompt and no report.
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "What Clarion version are you installing for?");
  EXPECT_EQ(Messages()[0].caption, "Clarion Version?");
  EXPECT_EQ(Messages()[0].icon, MsgIcon::Question);
  EXPECT_EQ(Messages()[0].buttons, MsgButtons::Ok);

  const DisplayOutPutState& s = window.State();
  EXPECT_EQ(s.diskLabel, "d:\\c11\\");
  EXPECT_EQ(s.caption, "ZOVHTTPS SETUP [V28.24]");
  EXPECT_EQ(s.banner, Banner());
  EXPECT_EQ(s.trayTip, "ZOVHTTPS SETUP [V28.24] Command Menu");
  EXPECT_EQ(s.focusRequests, 0);
  EXPECT_TRUE(s.snapCryptReturnString.empty());
  // The background control is sized to the restored 500 by 300, at the origin.
  const IdeControl* gradient = s.Control("?WINDOWGRADIENT");
  EXPECT_EQ(std::make_tuple(gradient->x, gradient->y, gradient->width, gradient->height),
            std::make_tuple(0, 0, 500, 300));
  EXPECT_EQ(gradient->fillColor, 0xEFEFEF);
  EXPECT_EQ(gradient->gradientColor, 0xD5D5D5);
  EXPECT_FALSE(s.Control("?TOOLBARGRADIENT")->visible);
  EXPECT_EQ(s.Control("?TOOLBAR1")->fillColor, 0xB1B6C9);
  // The dark output area: RGB 40 40 40 in hex, white text.
  EXPECT_EQ(s.Control("?WINDOWBLACKBOX")->fillColor, 0x404040);
  EXPECT_EQ(s.Control("?SNAPCRYPTRETURNSTRING")->backColor, 0x404040);
  EXPECT_EQ(s.Control("?SNAPCRYPTRETURNSTRING")->textColor, 0xFFFFFF);
  EXPECT_EQ(s.Control("?PROMPT:FILENAME")->textColor, 0xC00000);

  // The place was restored under the procedure's name, the background sized to it, and the
  // moved place saved on closing.
  EXPECT_EQ(std::make_tuple(restored.x, restored.y, restored.width, restored.height),
            std::make_tuple(12, 34, 500, 300));
  EXPECT_EQ(std::make_pair(gradient->width, gradient->height), std::make_pair(500, 300));
  EXPECT_FALSE(s.trayIconShown);
  // Written under "displayoutput" and read under "DisplayOutPut": the test relies on key names
  // matching without regard to case.
  EXPECT_EQ(Get(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\DisplayOutPut", "XPos"), "40");
  EXPECT_EQ(Get(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\DisplayOutPut", "Maximize"),
            "No");
}

// With a root in the vendor key, the window logs the old settings, points the release, and shows
// the log without asking anything.
TEST_F(DisplayOutPutTest, KnownRootIsPointedAtOnOpeningAndItsLogShown) {
  std::filesystem::create_directories(pt.Host("d:\\clarion91\\accessory\\bin"));
  Put(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion91", "root", "D:\\Clarion91.");
  Put(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C91PATH", "c:\\old\\");
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\zovsnapdisk", "DiskLabel", "x:\\typed\\");
  DisplayOutPut window("c91", disk, settings, positions);
  Run(window);

  EXPECT_TRUE(Messages().empty());
  const DisplayOutPutState& s = window.State();
  // The registry's root, its trailing dot made a backslash.
  EXPECT_EQ(s.diskLabel, "D:\\Clarion91\\");
  // A known release shows only Close and its own Info and Set buttons, at the positions listed.
  EXPECT_EQ(VisibleButtons(window),
            (std::vector<std::string>{"?BUTTON:CLOSE@4,2", "?BUTTON:RUNINFO91PARAMETER@46,1",
                                      "?BUTTON:SET91@99,1"}));
  const std::string log = ReadHostFile(pt.Host("d:\\clarion91\\qnlclariondrive.log"));
  ASSERT_FALSE(log.empty());
  // The output area is the log file's text with one leading CRLF.
  EXPECT_EQ(s.snapCryptReturnString, "\r\n" + log);
  // The log was written before the settings.
  EXPECT_NE(log.find("C91PATH=c:\\old\\\r\n"), std::string::npos);
  // The setting now holds the root lower-cased, replacing the old value the log still shows.
  EXPECT_EQ(Get(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C91PATH"), "d:\\clarion91\\");
  // Empty means nothing was written to the alternate key under the current user.
  EXPECT_EQ(Get(Hive::CurrentUser, "SOFTWARE\\SoftVelocity\\Clarion9.1", "root"), "");
  EXPECT_EQ(s.focus, "?DISKLABEL");
  EXPECT_GE(s.focusRequests, 1);
}

// No root in the registry for c10, so the stored label is not used. The root is typed, accepted,
// and then set with a Yes answer.
TEST_F(DisplayOutPutTest, MissingRootEmptiesTheEntryAndATypedRootCanBeSet) {
  Put(Hive::CurrentUser, "software\\zov\\zovhttpssetup\\zovsnapdisk", "DiskLabel", "d:\\stored\\");
  std::string storedAfterEntry, entryOnOpen = "unset";
  DisplayOutPut window("c10", disk, settings, positions);
  Run(window, {
                  [&](VirtualHost&, DisplayOutPut& w) { entryOnOpen = w.State().diskLabel; },
                  Type("D:\\Clarion10"),
                  Press("?DISKLABEL"),
                  [&](VirtualHost&, DisplayOutPut&) {
                    // Read between accepting the entry and pressing SET, which shows that the
                    // accept alone stored the text as typed.
                    storedAfterEntry = settings.GetSetting("ZOVSNAPDISK", "DiskLabel");
                  },
                  Press("?BUTTON:SET10"),
                  Press("?BUTTON:CLOSE"),
              });

  EXPECT_FALSE(stalled);
  // The registry has no root, so the stored one is not shown either.
  EXPECT_EQ(entryOnOpen, "");
  // Accepting the entry stored the typed value before any SET.
  EXPECT_EQ(storedAfterEntry, "D:\\Clarion10");
  ASSERT_EQ(Messages().size(), 3u);
  EXPECT_EQ(Messages()[0].text, "Insert a path to the Clarion Root of your C10!");
  EXPECT_EQ(Messages()[0].caption, "Clarion Root Missing");
  EXPECT_EQ(Messages()[0].icon, MsgIcon::Information);
  // The confirmation shows the typed root upper-cased with a trailing backslash added:
  // "D:\Clarion10" becomes "D:\CLARION10\".
  EXPECT_EQ(Messages()[1].text, "OK to SETC10 to: D:\\CLARION10\\?");
  EXPECT_EQ(Messages()[1].caption, "OK To Proceed?");
  EXPECT_EQ(Messages()[1].icon, MsgIcon::Question);
  EXPECT_EQ(Messages()[1].buttons, MsgButtons::YesNo);
  EXPECT_EQ(Messages()[2].caption, "SET10 Complete!");
  // The typed root is taken as a folder.
  EXPECT_EQ(Get(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C10PATH"), "d:\\clarion10\\");
  // The apps setting is the root plus "qnlapps\", written to the machine hive as well.
  EXPECT_EQ(Get(Hive::LocalMachine, "SOFTWARE\\ZOVToolsAll", "QNLAPPSC10"),
            "d:\\clarion10\\qnlapps\\");
  // Eight report lines, each value for both hives, framed by the banner. C10 has no alternate key,
  // so it has no ninth pair.
  EXPECT_EQ(window.State().snapCryptReturnString,
            "\r\n     ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C10PATH=d:\\clarion10\\\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C10PATH=d:\\clarion10\\\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC10=d:\\clarion10\\qnlapps\\\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC10=d:\\clarion10\\qnlapps\\\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC10=d:\\clarion10\\\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC10=d:\\clarion10\\\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion10\\root=d:\\clarion10\\\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion10\\root=d:\\clarion10\\\r\n"
            "\r\n     ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n\r\n\r\n");
}

// The scripted No answers the confirmation, so the registry keeps its seeded root and the output
// holds only the cancellation line.
TEST_F(DisplayOutPutTest, AnsweringNoWritesNothingAndShowsTheCancellation) {
  Put(Hive::CurrentUser, "SOFTWARE\\SoftVelocity\\Clarion11", "root", "d:\\clarion11\\");
  DisplayOutPut window("C11", disk, settings, positions);
  desktop.ScriptUi().Answer(MsgAnswer::No);
  Run(window, {Type("e:\\other\\"), Press("?BUTTON:SET11")});

  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "OK to SETC11 to: E:\\OTHER\\?");
  // Still the seeded value, so nothing was written after the No.
  EXPECT_EQ(Get(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C11PATH"), "d:\\clarion11\\");
  // The cancellation frame ends in a single CRLF after the closing banner, where Framed adds two.
  EXPECT_EQ(
      window.State().snapCryptReturnString,
      "\r\n     " + Banner() + "     SETC11 Operation Cancelled!\r\n\r\n     " + Banner() + "\r\n");
}

// c111 has no root, so the prompt on opening names the release as C11.1. SET with a blank entry
// then reports the missing value and creates no settings key at all.
TEST_F(DisplayOutPutTest, SetWithABlankEntryAsksForTheRoot) {
  DisplayOutPut window("c111", disk, settings, positions);
  Run(window, {Press("?BUTTON:SET111")});
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].text, "Insert a path to the Clarion Root of your C11.1!");
  EXPECT_EQ(Messages()[1].text, "Set Drive and Directory Missing!");
  EXPECT_EQ(Messages()[1].caption, "Set Value Missing!");
  EXPECT_FALSE(pt.GetRegistry().KeyExists(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll"));
}

// Each Info button reports the registry rows of its own release, whatever the window's code. Each
// report comes after a pause on the test clock.
TEST_F(DisplayOutPutTest, InfoPausesThenReportsTheButtonsRelease) {
  Put(Hive::LocalMachine, "SOFTWARE\\ZOVToolsAll", "C90PATH", "c:\\c90\\");
  std::string afterInfo11;
  DisplayOutPut window("c11", disk, settings, positions);
  Run(window,
      {Press("?BUTTON:RUNINFO11PARAMETER"),
       [&](VirtualHost&, DisplayOutPut& w) { afterInfo11 = w.State().snapCryptReturnString; },
       Press("?BUTTON:RUNINFO90PARAMETER"), Press("?BUTTON:SET90")});

  // Captured after Info11, before Info90 replaces the output.
  EXPECT_EQ(afterInfo11,
            Framed("     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C11PATH=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C11PATH=\r\n"
                   "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC11=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC11=\r\n"
                   "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC11=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC11=\r\n"
                   "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion11\\root=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion11\\root=\r\n"));
  // 1000 ms in total on the test clock, although two Info presses were made.
  EXPECT_EQ(pt.GetClock().SleptMs(), 1000);
  EXPECT_EQ(window.State().snapCryptReturnString,
            Framed("     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C90PATH=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C90PATH=c:\\c90\\\r\n"
                   "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC90=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC90=\r\n"
                   "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC90=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC90=\r\n"
                   "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion90\\root=\r\n"
                   "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion90\\root=\r\n"));
  // SET90 has nothing to do.
  EXPECT_EQ(Messages().size(), 1u);
}

// C90 is not among the releases the window points. For a stored label and for none, every button
// stays visible and the stored label is shown as it is.
TEST_F(DisplayOutPutTest, OtherCodesKeepEveryButtonAndTheStoredRoot) {
  for (const char* stored : {"d:\\stored\\", ""}) {
    SCOPED_TRACE(stored);
    // Each pass builds its own platform, stores and desktop instead of using the fixture's
    // members, so the two cases share no registry.
    TestPlatform p;
    QNLDisk d(p.Get());
    SettingsStore st(p.GetRegistry());
    VirtualDesktop desk(p.GetClock());
    if (*stored) {
      ASSERT_TRUE(st.PutSetting("ZOVSNAPDISK", "DiskLabel", stored));
    }
    WindowPositionStore pos(p.GetRegistry());
    DisplayOutPut window("C90", d, st, pos);
    // Run directly without steps: the window ends at its first wait.
    desk.RunModal(window);

    EXPECT_EQ(window.State().diskLabel, stored);
    EXPECT_EQ(VisibleButtons(window).size(), 11u);
    // In this layout SET91 sits at y 0, while the c91 layout puts it at y 1.
    EXPECT_EQ(window.State().Control("?BUTTON:SET91")->x, 99);
    EXPECT_EQ(window.State().Control("?BUTTON:SET91")->y, 0);
    const auto& msgs = desk.ScriptUi().Messages();
    if (*stored) {
      EXPECT_TRUE(msgs.empty());
      EXPECT_EQ(window.State().focus, "?DISKLABEL");
    } else {
      ASSERT_EQ(msgs.size(), 1u);
      // With nothing stored, the prompt carries no release name.
      EXPECT_EQ(msgs[0].text, "Insert a path to the Clarion Root!");
      EXPECT_EQ(msgs[0].caption, "Clarion Root Missing");
    }
  }
}

// Size change, restart and exit, played in that order in one run.
TEST_F(DisplayOutPutTest, WindowEventsResizeRestartAndExit) {
  DisplayOutPut window("C90", disk, settings, positions);
  Run(window,
      {[](VirtualHost& h, DisplayOutPut& w) {
         // The new size is set first, then the Resized event is injected so the window lays out
         // against it.
         w.SetWindowSize(600, 400);
         h.Inject({EventKind::Resized, 0, {}});
       },
       [](VirtualHost& h, DisplayOutPut&) { h.PostEvent(event::kRestart); }, Press("?ITEM:EXIT")});

  // The exit item closed the window through its close event; nothing was left waiting.
  EXPECT_FALSE(stalled);
  // Exactly one restart was counted for the one posted event.
  EXPECT_EQ(restart.restarts, 1);
  const IdeControl* gradient = window.State().Control("?WINDOWGRADIENT");
  // The background followed the resize to 600 by 400.
  EXPECT_EQ(std::make_pair(gradient->width, gradient->height), std::make_pair(600, 400));
  EXPECT_TRUE(gradient->visible);
}

}  // namespace
}  // namespace zov
