/*
 * Tests how a release code becomes registry names, how setup switches select a release, and how
 * RegistryPointing writes, reports and logs a release root. The fixture builds a test platform, a
 * disk over it, and the pointing object over that disk, so every write lands in the platform's
 * registry and host folders. ApplyReleaseRoot is the silent write. SetReleaseRoot also reports to
 * a view and asks through its UI. ReportLines and WindowReport read the live values.
 * WriteReleaseReport logs into the found root. ProcessSetupSwitches chains a log and the pointing
 * for the selected release.
 */
#include "ide/registry_pointing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ide/banners.h"
#include "ide/release_names.h"
#include "support/test_platform.h"
#include "util/qnl_disk.h"

namespace zov {
namespace {

using test::ReadHostFile;
using test::TestPlatform;

class RegistryPointingTest : public ::testing::Test {
 protected:
  // Maps a Windows path to its host folder and creates it. Tests call it where the template file
  // must be written.
  void MakeFolder(std::string_view windowsPath) {
    std::filesystem::create_directories(pt.Host(windowsPath));
  }
  // Type and text of a value, "" when missing.
  std::string Value(Hive hive, std::string_view key, std::string_view name,
                    RegType expected = RegType::Sz) {
    // A failed read yields "<missing>", which stays distinct from a stored empty string. A type
    // other than the expected one is reported without stopping the test.
    RegValue v;
    if (!pt.GetRegistry().Read(hive, key, name, v)) return "<missing>";
    EXPECT_EQ(v.type, expected) << key << "\\" << name;
    return v.Text();
  }
  void Put(Hive hive, std::string_view key, std::string_view name, std::string_view data) {
    ASSERT_TRUE(pt.GetRegistry().WriteString(hive, key, name, data));
  }

  TestPlatform pt;
  QNLDisk disk{pt.Get()};
  // Built from disk, which is built from pt, so the member order matters.
  RegistryPointing pointing{disk};
};

// Each release code gives eight derived names. A code is matched without regard to case or a
// trailing blank, as "c91" and "C10 " show.
TEST(ReleaseNamesTest, DerivedNamesOfEveryRelease) {
  struct Case {
    const char* code;
    const char* root;
    const char* install;
    const char* apps;
    const char* ide;
    const char* alternate;
    const char* component;
    const char* table;
    const char* ini;
  };
  // Only 91 and 111 have an alternate IDE key, with a dot before the last digit. The others give
  // "".
  const Case cases[] = {
      {"c91", "C91PATH", "INSTALLPATHC91", "QNLAPPSC91", "Clarion91", "Clarion9.1", "qnlcmp91",
       "qnlcmpc91.tps", "qnl91tpl.ini"},
      {"C10 ", "C10PATH", "INSTALLPATHC10", "QNLAPPSC10", "Clarion10", "", "qnlcmp10",
       "qnlcmpc10.tps", "qnl10tpl.ini"},
      {"C11", "C11PATH", "INSTALLPATHC11", "QNLAPPSC11", "Clarion11", "", "qnlcmp11",
       "qnlcmpc11.tps", "qnl11tpl.ini"},
      {"c111", "C111PATH", "INSTALLPATHC111", "QNLAPPSC111", "Clarion111", "Clarion11.1",
       "qnlcmp111", "qnlcmpc111.tps", "qnl111tpl.ini"},
      {"C90", "C90PATH", "INSTALLPATHC90", "QNLAPPSC90", "Clarion90", "", "qnlcmp90",
       "qnlcmpc90.tps", "qnl90tpl.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ReleaseNames n = DeriveReleaseNames(c.code);
    EXPECT_EQ(n.rootSetting, c.root);
    EXPECT_EQ(n.installSetting, c.install);
    EXPECT_EQ(n.appsSetting, c.apps);
    EXPECT_EQ(n.ideKey, c.ide);
    EXPECT_EQ(n.alternateIdeKey, c.alternate);
    EXPECT_EQ(n.componentName, c.component);
    EXPECT_EQ(n.componentTable, c.table);
    EXPECT_EQ(n.templateIni, c.ini);
  }
}

// Switches match without regard to case, and only as whole words: "--info111" selects nothing,
// while "--infor111" selects C111.
TEST(ReleaseNamesTest, SwitchesSelectTheirReleaseAsWholeWords) {
  // When several switches match, the result follows a fixed release order and not their position:
  // 91 wins over 10, and 10 over 11.
  const std::pair<const char*, const char*> cases[] = {
      {"--info91", "C91"},
      {"--INFO10", "C10"},
      {"--info11", "C11"},
      {"--infor111", "C111"},
      {"--info111", ""},
      {"--info", ""},
      {"", ""},
      {"x --info10 --info91", "C91"},
      {"--info11 ", "C11"},
      {"--info10,--info11", "C10"},
  };
  for (const auto& [switches, release] : cases)
    EXPECT_EQ(RegistryPointing::ReleaseOfSwitches(switches), release) << switches;
}

// The interactive SET for C111 with a typed root in mixed case.
TEST_F(RegistryPointingTest, SetWritesEveryRowUnderBothHivesAndTheTemplateFile) {
  // The folder must exist for the template file to be written.
  MakeFolder("d:\\clarion11.1\\accessory\\bin");
  // The silent apply runs first, with the typed case. The interactive SET below then writes over
  // the same rows.
  pointing.ApplyReleaseRoot("D:\\Clarion11.1\\", "C111");
  // The silent SET leaves the alternate IDE key alone.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine})
    EXPECT_FALSE(pt.GetRegistry().KeyExists(hive, "SOFTWARE\\SoftVelocity\\Clarion11.1"));

  // Now the full set of rows, as the SET button writes them.
  struct Window : PointingView {
    explicit Window(Ui& ui) : ui(ui) {}
    void SetOutputText(std::string_view t) override { output = t; }
    void FocusRootEntry() override { ++focus; }
    void Refresh() override {}
    Ui& GetUi() override { return ui; }
    Ui& ui;
    std::string output;
    int focus = 0;
  };
  test::ScriptedUi ui;
  Window window(ui);
  // Takes the mixed-case root and stores it lower-cased, as the rows show.
  pointing.SetReleaseRoot("D:\\Clarion11.1\\", "C111", window);

  const std::string r = "d:\\clarion11.1\\";
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {"SOFTWARE\\ZOVToolsAll", "C111PATH", r},
      {"SOFTWARE\\ZOVToolsAll", "INSTALLPATHC111", r},
      {"SOFTWARE\\zov", "zovsnapedit", r},
      {"SOFTWARE\\root", "zovsnapedit", r},
      {"SOFTWARE\\zov\\qnlcmp111\\file", "NAME:QNLCmp", r + "accessory\\qnl\\qnlcmpc111.tps"},
      {"SOFTWARE\\ZOVToolsAll", "QNLAPPSC111", r + "qnlapps\\"},
      {"SOFTWARE\\SoftVelocity\\Clarion111", "root", r},
      {"SOFTWARE\\SoftVelocity\\Clarion11.1", "root", r},
  };
  // Every row in both hives. The machine hive is writable in this test platform unless locked.
  for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine})
    for (const auto& [key, name, data] : rows) EXPECT_EQ(Value(hive, key, name), data) << key;

  // Section and entries read back byte for byte; the repeated QnlAppsDir stays one entry.
  EXPECT_EQ(ReadHostFile(pt.Host("d:\\clarion11.1\\accessory\\bin\\qnl111tpl.ini")),
            "[ZOV (ZOVARI)]\r\n"
            "LOGOIMAGE=d:\\clarion11.1\\accessory\\images\\zovlogo001.gif\r\n"
            "HTMLLOCATION=d:\\clarion11.1\\accessory\\qnl\\html\\\r\n"
            "RUNLOCATION=d:\\clarion11.1\\accessory\\bin\\imagecfg.exe -a 0x1\r\n"
            "PrevJobFile=d:\\clarion11.1\\accessory\\qnl\\qnlcmpc111.tps\r\n"
            "QnlAppsDir=d:\\clarion11.1\\qnlapps\\\r\n"
            "CONFIGDIRARGUMENTS=/ConfigDir=D:\\Clarion11.1\\data\\options\r\n"
            "ZipTargetPath=d:\\clarion11.1\\accessory\\qnl\\bak\\zip\\\r\n"
            "UnZipRestorePath=d:\\clarion11.1\\qnlapps\\restore\\\r\n");

  // The report in the window, then the completion message.
  EXPECT_EQ(
      window.output,
      "\r\n     ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C111PATH=d:\\clarion11.1\\\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C111PATH=d:\\clarion11.1\\\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC111=d:\\clarion11.1\\qnlapps\\\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC111=d:\\clarion11.1\\qnlapps\\\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC111=d:\\clarion11.1\\\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC111=d:\\clarion11.1\\\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion111\\root=d:\\clarion11.1\\\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion111\\root=d:\\clarion11.1\\\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion11.1\\root=d:\\clarion11.1\\\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion11.1\\root=d:\\clarion11.1\\\r\n"
      "\r\n     ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n\r\n\r\n");
  // The view was asked for focus on the root entry at least once.
  EXPECT_GE(window.focus, 1);
  ASSERT_EQ(ui.Messages().size(), 1u);
  // The message text joins its two lines with "|".
  EXPECT_EQ(ui.Messages()[0].text,
            "SETC111 operation complete.|Results appear in the shaded window below.");
  EXPECT_EQ(ui.Messages()[0].caption, "SET111 Complete!");
  EXPECT_EQ(ui.Messages()[0].icon, MsgIcon::Information);
}

// The machine hive is made unwritable. Current-user rows are still written, and machine rows are
// skipped one by one, not as a whole.
TEST_F(RegistryPointingTest, LockedMachineHiveAndMissingFolderSkipOnlyWhatCannotBeWritten) {
#if defined(_WIN32)
  GTEST_SKIP() << "the machine's keys are refused by their security on Windows, which a test "
                  "cannot take from itself";
#endif
  pt.LockMachineHive();
  // Lower-case code and a root whose folder does not exist, so the template file has no folder to
  // go into.
  pointing.ApplyReleaseRoot("d:\\clarion10\\", "c10");
  EXPECT_EQ(Value(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C10PATH"), "d:\\clarion10\\");
  EXPECT_EQ(Value(Hive::CurrentUser, "SOFTWARE\\SoftVelocity\\Clarion10", "root"),
            "d:\\clarion10\\");
  // "<missing>": the locked hive took no value at all.
  EXPECT_EQ(Value(Hive::LocalMachine, "SOFTWARE\\ZOVToolsAll", "C10PATH"), "<missing>");
  // No "accessory\bin" folder: the profile writer does not create it.
  EXPECT_FALSE(std::filesystem::exists(pt.Host("d:\\clarion10\\accessory\\bin\\qnl10tpl.ini")));
}

// Report rows read the live values, empty where a value is absent. The window report wraps them as
// "\r\n     ", banner, lines, "\r\n     ", banner, "\r\n\r\n".
TEST_F(RegistryPointingTest, ReportFramesTheLiveValuesWithTheWindowBanner) {
  Put(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C91PATH", "d:\\c91\\");
  Put(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion91", "root", "D:\\C91\\");
  const std::string lines =
      "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C91PATH=d:\\c91\\\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C91PATH=\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC91=\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC91=\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC91=\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC91=\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion91\\root=\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion91\\root=D:\\C91\\\r\n"
      "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion9.1\\root=\r\n"
      "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion9.1\\root=\r\n";
  // "c91" and "C91" give the same report, so the code's case does not matter here either.
  EXPECT_EQ(pointing.ReportLines("c91"), lines);
  EXPECT_EQ(WindowBanner(), "ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n");
  EXPECT_EQ(
      pointing.WindowReport("C91"),
      "\r\n     ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n" + lines +
          "\r\n     ZOVHTTPS SETUP - V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n\r\n\r\n");
}

// Releases without an alternate IDE key report eight lines; 11.1 reports ten, as 9.1 does.
TEST_F(RegistryPointingTest, ReportLinesOfEveryOtherRelease) {
  // One value seeded per release, each in a different row, so each case shows exactly one filled
  // line.
  Put(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "QNLAPPSC10", "e:\\c10\\qnlapps\\");
  Put(Hive::LocalMachine, "SOFTWARE\\ZOVToolsAll", "INSTALLPATHC11", "e:\\c11\\");
  Put(Hive::CurrentUser, "SOFTWARE\\SoftVelocity\\Clarion90", "root", "c:\\c90\\");
  Put(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11.1", "root", "f:\\c111\\");
  const std::pair<const char*, const char*> cases[] = {
      {"C10",
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C10PATH=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C10PATH=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC10=e:\\c10\\qnlapps\\\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC10=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC10=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC10=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion10\\root=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion10\\root=\r\n"},
      {"c11",
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C11PATH=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C11PATH=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC11=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC11=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC11=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC11=e:\\c11\\\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion11\\root=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion11\\root=\r\n"},
      {"C90",
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C90PATH=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C90PATH=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC90=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC90=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC90=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC90=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion90\\root=c:\\c90\\\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion90\\root=\r\n"},
      {"C111",
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C111PATH=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C111PATH=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC111=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC111=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC111=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC111=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion111\\root=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion111\\root=\r\n"
       "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion11.1\\root=\r\n"
       "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion11.1\\root=f:\\c111\\\r\n"},
  };
  // C10, C11 and C90 give eight lines each, and C111 gives ten.
  for (const auto& [code, lines] : cases) EXPECT_EQ(pointing.ReportLines(code), lines) << code;
}

// The log file carries a banner with "Version:" and a closing frame with an extra "     " before
// the banner, so it differs from the window report.
TEST_F(RegistryPointingTest, LogGoesIntoTheFoundRootWithoutATerminatingZero) {
  // Release 9.1 has no vendor key here: the toolkit's own root setting is the fallback.
  Put(Hive::CurrentUser, "Software\\ZOVToolsAll", "C91PATH", "d:\\c91");
  MakeFolder("d:\\c91");
  // With no vendor root for 91, the root setting picks the folder the log goes into.
  pointing.WriteReleaseReport("C91");
  EXPECT_EQ(ReadHostFile(pt.Host("d:\\c91\\qnlclariondrive.log")),
            "\r\n     ZOVHTTPS SETUP - Version: V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C91PATH=d:\\c91\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\C91PATH=\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\QNLAPPSC91=\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\QNLAPPSC91=\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC91=\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC91=\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion91\\root=\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion91\\root=\r\n"
            "     REG_CURRENT_USER,SOFTWARE\\SoftVelocity\\Clarion9.1\\root=\r\n"
            "     REG_LOCAL_MACHINE,SOFTWARE\\SoftVelocity\\Clarion9.1\\root=\r\n"
            "\r\n     "
            "     ZOVHTTPS SETUP - Version: V28.24 **\r\n     (c) 2013-2026 ZOV Setup\r\n\r\n"
            "\r\n\r\n");
  // The path of the file just written, as a Windows path.
  EXPECT_EQ(pointing.LastLogPath(), "d:\\c91\\qnlclariondrive.log");
}

// "--INFO11" selects C11. The log is written first from the old values, then the vendor root
// "D:\Clarion11" is pointed, lower-cased with a backslash added.
TEST_F(RegistryPointingTest, SwitchRunLogsTheOldValuesThenPointsTwiceInLowerCase) {
  MakeFolder("d:\\clarion11\\accessory\\bin");
  Put(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root", "D:\\Clarion11");
  Put(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C11PATH", "c:\\old\\");
  // Runs the whole switch path: log, then pointing for C11.
  pointing.ProcessSetupSwitches("--INFO11");

  // The log shows the registry as it was before the run.
  const std::string log = ReadHostFile(pt.Host("d:\\clarion11\\qnlclariondrive.log"));
  EXPECT_NE(log.find("REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C11PATH=c:\\old\\\r\n"),
            std::string::npos);
  // The old "c:\old\" was replaced with the lower-cased vendor root.
  EXPECT_EQ(Value(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C11PATH"), "d:\\clarion11\\");
  EXPECT_EQ(Value(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root"),
            "d:\\clarion11\\");
  // The second run saw the lower-cased root the first one wrote.
  EXPECT_EQ(pt.GetProfile().Read("ZOV (ZOVARI)", "CONFIGDIRARGUMENTS", "",
                                 "d:\\clarion11\\accessory\\bin\\qnl11tpl.ini"),
            "/ConfigDir=d:\\clarion11\\data\\options");
}

// "--info111" selects no release, so nothing is written and no log appears even though the root
// folder exists.
TEST_F(RegistryPointingTest, UnknownSwitchChangesNothing) {
  Put(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root", "D:\\Clarion11");
  MakeFolder("d:\\clarion11");
  pointing.ProcessSetupSwitches("--info111");
  // "<missing>": the setting was never created.
  EXPECT_EQ(Value(Hive::CurrentUser, "SOFTWARE\\ZOVToolsAll", "C11PATH"), "<missing>");
  EXPECT_FALSE(std::filesystem::exists(pt.Host("d:\\clarion11\\qnlclariondrive.log")));
}

}  // namespace
}  // namespace zov
