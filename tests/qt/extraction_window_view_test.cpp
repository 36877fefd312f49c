// The extraction window as the program shows it: a real container unpacked by its engine, the
// view's controls and place, and the Exit button.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "containers/extraction_window.h"
#include "containers/zstore_writer.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_desktop.h"
#include "support/test_platform.h"
#include "ui_script.h"
#include "util/qnl_disk.h"
#include "views/views.h"

namespace zov::qt {
namespace {

using test::TopLevel;

// Each test gets a fresh fixture, so every run starts from a new container of eight records
// written into the test platform's disk and unpacked through the progress window.
class ExtractionView : public ::testing::Test {
 protected:
  void SetUp() override {
    QNLDisk disk(tp.Get());
    // The test expects CreateDirectoryPath to return 1; the container cannot be written into the
    // qnl folder until that folder exists.
    ASSERT_EQ(disk.CreateDirectoryPath("d:\\clarion11\\accessory\\qnl\\"), 1);
    SqliteContainerBuilder builder(&tp.GetFiles());
    ZStoreWriter writer(builder);
    ASSERT_TRUE(writer.Create("d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo"));
    for (int i = 1; i <= 8; ++i) {
      PackItem item{"\\accessory\\bin\\", "tool" + std::to_string(i) + ".txt"};
      // Record i is the file tooli.txt holding "file i\r\n", which the first test reads back after
      // unpacking.
      ASSERT_TRUE(writer.Add(item, "file " + std::to_string(i) + "\r\n", false));
    }
    ASSERT_TRUE(writer.Finish());
    ViewContext views;
    // The views are registered with the desktop before any test opens the window.
    RegisterViews(desktop, views);
  }

  // The tests expect this to return 0 when the window finishes unpacking by itself and 1 when Exit
  // stops it; the target is passed without a trailing backslash.
  int Run() {
    return BulkFileDeContainerizeWithProgress(ctx, "zovsetupc11_1.qzo",
                                              "d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo",
                                              "d:\\clarion11", "NAME *");
  }

  // Members are built in declaration order, so tp must come before table, positions and settings,
  // which use its files and registry; settings must come before config, and ctx comes last because
  // it refers to all of them.
  zov::test::TestPlatform tp;
  QtDesktop desktop;
  OpenSslCrypto crypto;
  SqliteContainerTable table{&tp.GetFiles()};
  // The third test reads the saved query back from this store, under the DEFAULT entry.
  WindowPositionStore positions{tp.GetRegistry(), "software\\zov\\zovhttpssetup"};
  SettingsStore settings{tp.GetRegistry()};
  Config config{settings};
  ExtractionContext ctx{tp.Get(), desktop, crypto, table, positions, settings, config, {}};
};

// The script only looks at the window and does not touch it, so the run has to end and close the
// window without any input.
TEST_F(ExtractionView, UnpacksEveryRecordAndClosesByItself) {
  QString source, target;
  bool exitInside = false, placed = false, exitOnScreen = false, fixedPlaceOff = false;
  int progressMax = 0;
  // Each Then step waits for its condition and then runs its action; the tests expect Stuck() to
  // be empty once the run is over.
  test::UiScript user(desktop);
  user.Then(
      "window shows", [] { return TopLevel("BulkFileDeContainerizeWithProgress") != nullptr; },
      [&] {
        QWidget* w = TopLevel("BulkFileDeContainerizeWithProgress");
        source = w->findChild<QLineEdit*>("?SOURCECONTAINERFILENAME")->text();
        target = w->findChild<QLineEdit*>("?TARGETDIRECTORY")->text();
        auto* exit = w->findChild<QToolButton*>("?EXITBUTTON");
        exitInside = w->rect().contains(exit->geometry()) && exit->isVisible();
        // The fixed place, 300 by 100 units, moved in just enough to keep the whole window
        // (and its Exit button, the only way out) on the screen.
        const DialogUnits du(NearestFont("Segoe UI", 10, true));
        const QRect area = w->screen()->availableGeometry();
        const QRect frame = w->frameGeometry();
        // Example: if du.X(300) is 450, the area starts at 0 and is 1024 wide, and the frame is
        // 700 wide, the expected x is min(450, 1024 - 700) = 324.
        placed = area.contains(frame) &&
                 frame.x() == std::min(du.X(300), area.x() + area.width() - frame.width()) &&
                 frame.y() == std::min(du.Y(100), area.y() + area.height() - frame.height());
        exitOnScreen = area.contains(QRect(exit->mapToGlobal(QPoint(0, 0)), exit->size()));
        // This is true only when the fixed place would run past the right edge, so it shows that
        // the pull-in was exercised and not merely allowed for.
        fixedPlaceOff = du.X(300) + frame.width() > area.x() + area.width();
        progressMax = w->findChild<QProgressBar*>("?PROGRESSBAR")->maximum();
      });
  user.Start();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(user.Stuck(), "");
  EXPECT_EQ(source.toStdString(), "d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo");
  // The window shows the target with a trailing backslash added.
  EXPECT_EQ(target.toStdString(), "d:\\clarion11\\");
  EXPECT_TRUE(exitInside);
  EXPECT_TRUE(placed);
  EXPECT_TRUE(exitOnScreen);
  EXPECT_TRUE(fixedPlaceOff) << "the screen is wide enough for the fixed place: nothing was shown";
  EXPECT_GT(progressMax, 0);
  // Drive d: maps to the directory d under the platform root, and each record lands at the target
  // plus its own stored path.
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(zov::test::ReadHostFile(tp.Root() + "/d/clarion11/accessory/bin/tool" +
                                      std::to_string(i) + ".txt"),
              "file " + std::to_string(i) + "\r\n");
}

TEST_F(ExtractionView, ExitStopsTheRunAndAnswersOne) {
  test::UiScript user(desktop);
  user.Then(
      "window shows", [] { return TopLevel("BulkFileDeContainerizeWithProgress") != nullptr; },
      [&] {
        auto* exit =
            TopLevel("BulkFileDeContainerizeWithProgress")->findChild<QToolButton*>("?EXITBUTTON");
        // The click is queued so that it happens after this action returns, inside the window's
        // own loop; because exit is the context object, Qt drops the call if the button is
        // destroyed first.
        QTimer::singleShot(0, exit, [exit] { exit->click(); });
      });
  user.Start();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(user.Stuck(), "");
}

// The window is built here, rather than through Run, so that its State and Result can be read
// after it closes.
TEST_F(ExtractionView, TypedQueryReachesTheParserBeforeTheButtonPress) {
  // A missing target keeps the window waiting, so the user can edit the query.
  ExtractionWindow window(ctx, "zovsetupc11_1.qzo",
                          "d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo", "d:\\nosuchroot",
                          "NAME *");
  test::UiScript user(desktop);
  user.Then(
      "the missing target is reported",
      [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
      [] { qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->accept(); });
  user.Then(
      "the query is typed and Exit pressed",
      [] { return TopLevel("BulkFileDeContainerizeWithProgress") != nullptr; },
      [&] {
        QWidget* w = TopLevel("BulkFileDeContainerizeWithProgress");
        auto* query = w->findChild<QPlainTextEdit*>("?QUERY");
        query->setFocus();
        query->selectAll();
        // The typed text replaces the selection; it is a query that does not parse, and the Exit
        // press follows it.
        QTest::keyClicks(query, "NAME = = (((");
        auto* exit = w->findChild<QToolButton*>("?EXITBUTTON");
        QTimer::singleShot(0, exit, [exit] { exit->click(); });
      });
  user.Start();
  desktop.RunModal(window);
  EXPECT_EQ(user.Stuck(), "");
  EXPECT_EQ(window.Result(), 1);
  // The typed text reaches the window's state and the position store even though the parser did
  // not accept it.
  EXPECT_EQ(window.State().query, "NAME = = (((");
  EXPECT_FALSE(window.State().queryAccepted);
  EXPECT_EQ(positions.GetEntry("DEFAULT", "DecontainerizeQuery"), "NAME = = (((");
}

}  // namespace
}  // namespace zov::qt
