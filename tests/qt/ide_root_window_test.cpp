// STEP 1's window as the program shows it: a registered root is found, pointed at and reported.
#include <gtest/gtest.h>

#include <filesystem>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include "app/program.h"
#include "ide/display_out_put.h"
#include "platform/qt/dialog_units.h"
#include "shell/startup.h"
#include "support/test_platform.h"
#include "ui_script.h"
#include "util/settings_store.h"

namespace zov::qt {
namespace {

using test::TopLevel;

// The root comes from the LocalMachine registry value, and the accessory\bin folder is created
// under it on the host.
TEST(IdeRootWindow, ShowsTheRegisteredRootAndItsReportAndSavesItsPlace) {
  zov::test::TestPlatform tp;
  tp.GetRegistry().WriteString(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root",
                               "D:\\Clarion11");
  std::filesystem::create_directories(tp.Root() + "/d/Clarion11/accessory/bin");
  app::Program program(tp.Get());
  std::vector<std::string> messages;
  // Every message is recorded and answered with Ok; the test expects that none is shown.
  program.Desktop().SetMessageHook(
      [&](std::string_view text, std::string_view, MsgIcon, MsgButtons) {
        messages.emplace_back(text);
        return std::optional<MsgAnswer>(MsgAnswer::Ok);
      });

  QString entry, output;
  bool setVisible = false, otherSetHidden = false, setMoved = false;
  QString trayTip;
  test::UiScript user(program.Desktop());
  user.Then(
      "window shows", [] { return TopLevel("DisplayOutPut") != nullptr; },
      [&] {
        QWidget* w = TopLevel("DisplayOutPut");
        entry = w->findChild<QLineEdit*>("?DISKLABEL")->text();
        output = w->findChild<QPlainTextEdit*>("?SNAPCRYPTRETURNSTRING")->toPlainText();
        auto* set11 = w->findChild<QToolButton*>("?BUTTON:SET11");
        setVisible = set11->isVisible();
        // With "c11" only SET11 is expected to show; the SET91 and SET90 buttons must stay hidden.
        otherSetHidden = !w->findChild<QToolButton*>("?BUTTON:SET91")->isVisible() &&
                         !w->findChild<QToolButton*>("?BUTTON:SET90")->isVisible();
        const DialogUnits du(NearestFont("Arial", 9));
        // The button's x is compared with 99 dialog units of Arial 9.
        setMoved = set11->x() == du.X(99);
        if (auto* tray = w->findChild<QSystemTrayIcon*>("zovTrayIcon")) trayTip = tray->toolTip();
        // The window is moved before Close so that the saved XPos can be checked as du.ToX(48).
        w->move(48, 40);
        QTimer::singleShot(0, [w] { w->findChild<QToolButton*>("?BUTTON:CLOSE")->click(); });
      });
  user.Start();
  DisplayOutPut step1("c11", program.Objects().Disk(), program.Objects().Ini().Settings(),
                      program.Objects().Positions());
  program.Desktop().RunModal(step1);

  EXPECT_EQ(user.Stuck(), "");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(entry.toStdString(), "D:\\Clarion11\\");
  EXPECT_TRUE(setVisible);
  EXPECT_TRUE(otherSetHidden);
  EXPECT_TRUE(setMoved);
  EXPECT_EQ(trayTip.toStdString(), "ZOVHTTPS SETUP [V28.24] Command Menu");
  // The opening run wrote its report into the root, and the window shows it.
  const std::string log = zov::test::ReadHostFile(tp.Root() + "/d/Clarion11/qnlclariondrive.log");
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(output.isEmpty());
  EXPECT_NE(output.toStdString().find("ZOVHTTPS SETUP"), std::string::npos);
  const DialogUnits du(NearestFont("Arial", 9));
  // Positions are saved in dialog units, not pixels.
  EXPECT_EQ(tp.GetRegistry().ReadString(Hive::CurrentUser,
                                        "software\\zov\\zovhttpssetup\\DisplayOutPut", "XPos"),
            std::to_string(du.ToX(48)));
  // A window left at its size saves the layout's size.
  EXPECT_EQ(tp.GetRegistry().ReadString(Hive::CurrentUser,
                                        "software\\zov\\zovhttpssetup\\DisplayOutPut", "Height"),
            "282");
  EXPECT_EQ(tp.GetRegistry().ReadString(Hive::CurrentUser,
                                        "software\\zov\\zovhttpssetup\\DisplayOutPut", "Width"),
            "470");
}

// A typed root is stored before the command of whatever button comes next.
TEST(IdeRootWindow, TypedRootIsStoredBeforeTheNextButtonsCommand) {
  zov::test::TestPlatform tp;
  app::Program program(tp.Get());
  SettingsStore settings(tp.GetRegistry());
  // A second SettingsStore over the same registry reads what the window has stored as DiskLabel.
  auto stored = [&] { return settings.GetSetting("ZOVSNAPDISK", "DiskLabel"); };
  std::string storedAtConfirmation;
  program.Desktop().SetMessageHook(
      [&](std::string_view text, std::string_view, MsgIcon, MsgButtons) {
        // rfind with position 0 matches only a prefix. Answering No cancels SET, so what gets
        // stored must be written before the confirmation appears.
        if (text.rfind("OK to SET", 0) == 0) storedAtConfirmation = stored();
        return std::optional<MsgAnswer>(MsgAnswer::No);
      });
  // The entry is cleared and retyped, then the button is clicked on a queued call once the current
  // step has returned.
  auto typeAndPress = [](const char* root, const char* button) {
    QWidget* w = TopLevel("DisplayOutPut");
    auto* entry = w->findChild<QLineEdit*>("?DISKLABEL");
    entry->clear();
    QTest::keyClicks(entry, root);
    auto* b = w->findChild<QToolButton*>(button);
    QTimer::singleShot(0, b, [b] { b->click(); });
  };
  std::string storedAfterInfo;
  test::UiScript user(program.Desktop());
  user.Then(
      "window shows", [] { return TopLevel("DisplayOutPut") != nullptr; },
      [&] { typeAndPress("e:\\typed\\", "?BUTTON:SET11"); });
  user.Then(
      "SET was asked", [&] { return !storedAtConfirmation.empty(); },
      [&] { typeAndPress("f:\\second\\", "?BUTTON:RUNINFO11PARAMETER"); });
  user.Then(
      "INFO ran",
      [&] {
        // The report replaces the cancellation text of SET once INFO has finished.
        const QString out = TopLevel("DisplayOutPut")
                                ->findChild<QPlainTextEdit*>("?SNAPCRYPTRETURNSTRING")
                                ->toPlainText();
        // The output is non-empty while it still holds SET's cancellation text, so the "Cancelled"
        // check is what tells that INFO's report has arrived.
        return !out.isEmpty() && !out.contains("Cancelled");
      },
      [&] {
        storedAfterInfo = stored();
        // Even Close stores the typed root, which the final check reads back.
        typeAndPress("g:\\third\\", "?BUTTON:CLOSE");
      });
  user.Start();
  DisplayOutPut step1("c11", program.Objects().Disk(), program.Objects().Ini().Settings(),
                      program.Objects().Positions());
  program.Desktop().RunModal(step1);

  EXPECT_EQ(user.Stuck(), "");
  EXPECT_EQ(storedAtConfirmation, "e:\\typed\\");
  EXPECT_EQ(storedAfterInfo, "f:\\second\\");
  EXPECT_EQ(stored(), "g:\\third\\");
}

}  // namespace
}  // namespace zov::qt
