// STEP 1's window as the program shows it: a registered root is found, pointed at and reported.
#include <gtest/gtest.h>

#include <filesystem>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "app/program.h"
#include "ide/display_out_put.h"
#include "platform/qt/dialog_units.h"
#include "shell/startup.h"
#include "support/test_platform.h"
#include "ui_script.h"

namespace zov::qt {
namespace {

using test::TopLevel;

TEST(IdeRootWindow, ShowsTheRegisteredRootAndItsReportAndSavesItsPlace) {
  zov::test::TestPlatform tp;
  tp.GetRegistry().WriteString(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root",
                               "D:\\Clarion11");
  std::filesystem::create_directories(tp.Root() + "/d/Clarion11/accessory/bin");
  app::Program program(tp.Get());
  std::vector<std::string> messages;
  program.Desktop().SetMessageHook(
      [&](std::string_view text, std::string_view, MsgIcon, MsgButtons) {
        messages.emplace_back(text);
        return std::optional<MsgAnswer>(MsgAnswer::Ok);
      });

  QString entry, output;
  bool setVisible = false, otherSetHidden = false, setMoved = false;
  test::UiScript user(program.Desktop());
  user.Then(
      "window shows", [] { return TopLevel("DisplayOutPut") != nullptr; },
      [&] {
        QWidget* w = TopLevel("DisplayOutPut");
        entry = w->findChild<QLineEdit*>("?DISKLABEL")->text();
        output = w->findChild<QPlainTextEdit*>("?SNAPCRYPTRETURNSTRING")->toPlainText();
        auto* set11 = w->findChild<QToolButton*>("?BUTTON:SET11");
        setVisible = set11->isVisible();
        otherSetHidden = !w->findChild<QToolButton*>("?BUTTON:SET91")->isVisible() &&
                         !w->findChild<QToolButton*>("?BUTTON:SET90")->isVisible();
        const DialogUnits du(NearestFont("Arial", 9));
        setMoved = set11->x() == du.X(99);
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
  // The opening run wrote its report into the root, and the window shows it.
  const std::string log = zov::test::ReadHostFile(tp.Root() + "/d/Clarion11/qnlclariondrive.log");
  ASSERT_FALSE(log.empty());
  EXPECT_FALSE(output.isEmpty());
  EXPECT_NE(output.toStdString().find("ZOVHTTPS SETUP"), std::string::npos);
  const DialogUnits du(NearestFont("Arial", 9));
  EXPECT_EQ(tp.GetRegistry().ReadString(Hive::CurrentUser,
                                        "software\\zov\\zovhttpssetup\\DisplayOutPut", "XPos"),
            std::to_string(du.ToX(48)));
}

}  // namespace
}  // namespace zov::qt
