// The command-menu window as the program runs it: splash first, toolbar, step menus, the
// document view, minimizing without a tray, and a termination signal that still saves the place.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <csignal>

#include "app/program.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_desktop.h"
#include "shell/command_menu.h"
#include "shell/document_view.h"
#include "shell/startup.h"
#include "support/loopback_port.h"
#include "support/test_platform.h"
#include "ui_script.h"
#include "util/config.h"
#include "util/settings_store.h"
#include "views/web_browser.h"

namespace zov::qt {
namespace {

using test::TopLevel;

// Returns the open popup as a QMenu, or null when no popup is active or it is not a menu; the
// script's conditions poll this to tell when a menu has opened or been dismissed.
QMenu* OpenMenu() {
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Looks the toolbar button up by object name anywhere under the given window. A failed ASSERT here
// ends only this helper, not the test, so a missing button shows as an assertion message and then
// as a stuck script step.
void Press(QWidget* main, const char* button) {
  auto* b = main->findChild<QToolButton*>(QLatin1String(button));
  ASSERT_NE(b, nullptr) << button;
  // Queued, so the menu's own loop does not run inside the script's step.
  QTimer::singleShot(0, b, [b] { b->click(); });
}

// The script's steps run in order: each waits until its condition holds, then runs its action.
// Results are kept in locals and checked only after Run returns, which the SIGTERM raised in the
// last step brings about.
TEST(CommandMenuWindow, OpensAfterTheSplashAndRunsTheChosenStep) {
  zov::test::TestPlatform tp;
  // The install server is a port of this test's own where nothing answers.
  const int port = zov::test::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string server = "https://127.0.0.1:" + std::to_string(port) + "/";
  // Written before the Program is built so the program reads this address from the settings.
  ASSERT_TRUE(SettingsStore(tp.GetRegistry()).PutSetting(Config::kSection, "ServerUrl", server));
  app::Program program(tp.Get());
  // Signal watching must be in place before Run, so the SIGTERM of the last step reaches the
  // program rather than the default action, which would end the test process.
  ASSERT_TRUE(program.Desktop().WatchSignals());
  std::vector<std::string> ran;
  // Records each run of the operation instead of its real output, so running STEP 1 for release
  // c91 leaves "STEP 1 c91".
  program.Window().Operations().displayOutPut = [&](std::string_view r) {
    ran.push_back("STEP 1 " + std::string(r));
  };

  bool mainHiddenDuringSplash = false;
  QStringList menuTexts;
  QString title, url;
  bool visibleAfterMinimize = false;
  QStringList missing, cutOff;
  test::UiScript user(program.Desktop());
  user.Then(
      "splash shows", [] { return TopLevel("ShowSplash") != nullptr; },
      [&] {
        // Taken while the splash is up: the command-menu window must not yet exist as a top level.
        mainHiddenDuringSplash = TopLevel("ZOVHTTPSSetupMain") == nullptr;
        // Clicking the splash dismisses it, which lets the command-menu window open.
        QTest::mouseClick(TopLevel("ShowSplash"), Qt::LeftButton);
      });
  user.Then(
      "command menu shows", [] { return TopLevel("ZOVHTTPSSetupMain") != nullptr; },
      [&] {
        QWidget* main = TopLevel("ZOVHTTPSSetupMain");
        title = main->windowTitle();
        // Each control the window declares must exist as a child widget with that object name.
        for (const auto& c : program.Window().Controls())
          if (main->findChild<QWidget*>(QString::fromStdString(c.name)) == nullptr)
            missing << QString::fromStdString(c.name);
        // Made as small as a user may make it, every toolbar button can still be reached.
        const QSize before = main->size();
        // A button is cut off when its rectangle, mapped into the window, does not lie wholly
        // inside the window's rectangle at 500x300.
        main->resize(500, 300);
        for (QToolButton* b : main->findChildren<QToolButton*>())
          if (!main->rect().contains(QRect(b->mapTo(main, QPoint(0, 0)), b->size())))
            cutOff << b->objectName();
        // The old size comes back so later geometry checks start from the window as opened.
        main->resize(before);
        // The press is queued, so this action returns before the menu's loop starts and the next
        // condition can see the popup.
        Press(main, "?BUTTON:POPMENUC10");
      });
  user.Then(
      "Clarion_10 menu opens", [] { return OpenMenu() != nullptr; },
      [&] {
        // The entry texts are collected here and compared with the five STEP entries after Run.
        for (QAction* a : OpenMenu()->actions()) menuTexts << a->text();
        // Escape closes the menu without choosing, so this menu runs nothing.
        QTest::keyClick(OpenMenu(), Qt::Key_Escape);
      });
  user.Then(
      "menu dismissed", [] { return OpenMenu() == nullptr; },
      [&] { Press(TopLevel("ZOVHTTPSSetupMain"), "?BUTTON:POPMENUC91"); });
  user.Then(
      "Clarion_91 menu opens", [] { return OpenMenu() != nullptr; },
      [&] {
        // Down then Return chooses an entry of this menu; the checks after Run show it was STEP 1
        // for release c91.
        QTest::keyClick(OpenMenu(), Qt::Key_Down);
        QTest::keyClick(OpenMenu(), Qt::Key_Return);
      });
  // A value of -1 for docTop or docBottom means the document view was never measured.
  int loadsStarted = 0, loadsBeforeRefresh = 0, docTop = -1, docBottom = -1, mainHeight = 0;
  bool aboutWhileMenuVisible = false;
  user.Then(
      "STEP 1 ran", [&] { return !ran.empty(); },
      [&] {
        QWidget* main = TopLevel("ZOVHTTPSSetupMain");
        auto* web = main->findChild<QWebEngineView*>("zovWebView");
        ASSERT_NE(web, nullptr);
        url = web->url().toString();
        // Measured on the web view's parent, in that parent's parent coordinates, and compared
        // later with the toolbar and message-line heights.
        docTop = web->parentWidget()->geometry().top();
        docBottom = web->parentWidget()->geometry().bottom();
        mainHeight = main->height();
        // Counting load starts is how the later steps see that a refresh has begun a new load.
        QObject::connect(web, &QWebEngineView::loadStarted, [&] { ++loadsStarted; });
        // The about window opens as a top level with the splash's name, which the next condition
        // waits for.
        Press(main, "?BUTTON:ABOUTSCREEN");
      });
  user.Then(
      "about window shows beside the command menu",
      [] { return TopLevel("ShowSplash") != nullptr; },
      [&] {
        // True when the command-menu window is still a top level while the about window shows.
        aboutWhileMenuVisible = TopLevel("ZOVHTTPSSetupMain") != nullptr;
        QTest::mouseClick(TopLevel("ShowSplash"), Qt::LeftButton);
      });
  // Refresh does nothing until the first page has completed (here it fails: no server runs),
  // so the user presses it until the page loads again.
  user.Then(
      "about window closed", [] { return TopLevel("ShowSplash") == nullptr; },
      [&] { loadsBeforeRefresh = loadsStarted; });
  int presses = 0;
  user.Then(
      "page loads again",
      [&] {
        // The condition is polled repeatedly; presses starts at 0, so Refresh is pressed on the
        // first poll and again on every twentieth poll after it (20, 40, ...), giving each press
        // time to take effect.
        if (loadsStarted > loadsBeforeRefresh) return true;
        if (presses++ % 20 == 0) Press(TopLevel("ZOVHTTPSSetupMain"), "?BUTTON:REFRESHDOC");
        return false;
      },
      [&] { TopLevel("ZOVHTTPSSetupMain")->showMinimized(); });
  user.Then(
      "minimized",
      [] {
        // Scans every top level for the window's name and reports whether it is minimized; false
        // while it is not found.
        for (QWidget* t : QApplication::topLevelWidgets())
          if (t->objectName() == "ZOVHTTPSSetupMain") return t->isMinimized();
        return false;
      },
      [&] {
        QWidget* main = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
          if (t->objectName() == "ZOVHTTPSSetupMain") main = t;
        // Without a tray the minimized window must still count as visible, else the user could not
        // get it back.
        visibleAfterMinimize = main->isVisible();
        main->showNormal();
        // Moved to a known pixel position so the position saved on close can be checked as
        // du.ToX(96) and du.ToY(64).
        main->move(96, 64);
        // Handled through the watched signals: the window closes through its closing sequence and
        // Run returns.
        std::raise(SIGTERM);
      });
  user.Start();
  program.Run();

  // An empty Stuck() means no step was left waiting on its condition.
  EXPECT_EQ(user.Stuck(), "");
  EXPECT_TRUE(user.Done());
  EXPECT_TRUE(mainHiddenDuringSplash);
  EXPECT_EQ(title, "ZOVHTTPS SETUP [V28.24]");
  EXPECT_TRUE(missing.isEmpty()) << missing.join(",").toStdString();
  EXPECT_TRUE(cutOff.isEmpty()) << cutOff.join(",").toStdString();
  {
    // The document view fills the client area below the toolbar and the message line.
    const DialogUnits du(NearestFont("Segoe UI", 9));
    // Expected top: the toolbar height plus 18 dialog units for the message line, both converted
    // to pixels with the 9-point font's units.
    EXPECT_EQ(docTop, du.Y(ZOVHTTPSSetupMain::kToolbarHeight) + du.Y(18));
    // QRect's bottom is top + height - 1, so a view reaching the window's last row has bottom
    // height - 1.
    EXPECT_EQ(docBottom, mainHeight - 1);
  }
  EXPECT_EQ(
      menuTexts,
      (QStringList{"STEP 1 - DRIVE LOCATION [REQ]", "STEP 2 - USER CONFIGURATION CHECK [REQ]",
                   "STEP 3 - INSTALL FROM EXISTING CONTAINERS [OPT]", "STEP 4 - DOWNLOAD + INSTALL",
                   "STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]"}));
  // Dismissing the first menu ran nothing; the second ran STEP 1 for its release.
  EXPECT_EQ(ran, (std::vector<std::string>{"STEP 1 c91"}));
  // The chosen release is kept in the window's context.
  EXPECT_EQ(program.Window().Context().selectedRelease, "c91");
  // The document view went to the month's news page of the install server.
  EXPECT_EQ(url.toStdString(), server + "december2026.html");
  EXPECT_TRUE(aboutWhileMenuVisible);
  // No tray on this desktop: a minimized window must stay reachable.
  EXPECT_TRUE(visibleAfterMinimize);

  // The termination signal closed the window through its closing sequence.
  const DialogUnits du(NearestFont("Segoe UI", 9));
  auto& reg = tp.GetRegistry();
  const std::string key = "software\\zov\\zovhttpssetup\\ZOVHTTPSSetupMain";
  // Position is saved in dialog units, so the pixel position 96,64 set before SIGTERM is converted
  // with ToX and ToY.
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "XPos"), std::to_string(du.ToX(96)));
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "YPos"), std::to_string(du.ToY(64)));
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Width"), "479");
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Height"), "321");
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Maximize"), "No");
  EXPECT_EQ(reg.ReadString(Hive::CurrentUser, key, "Minimize"), "No");
  // No procedure is still current after the window closed.
  EXPECT_EQ(program.Objects().Reporter().CurrentProcedure(), "");
}

// The first page the web view is sent to, with nothing in the settings: a valid address.
TEST(CommandMenuWindow, FirstNavigationWithTheBuiltInSettingsIsAValidAddress) {
  zov::test::TestPlatform tp;
  SettingsStore settings(tp.GetRegistry());
  Config config(settings);
  DocumentView view(tp.GetRegistry(), config, tp.GetClock());
  QWidget area;
  WebBrowser browser(&area, [] { return QString(); });
  // Setup with a browser makes the first navigation, whose address is checked below.
  ASSERT_TRUE(view.Setup(&browser));
  const std::string first = view.CurrentAddress();
  EXPECT_EQ(first, config.WebSiteUrl() + "getsetup.html");
  // StrictMode parsing rejects an address a lenient parse would accept, so isValid is a real check
  // of the built address.
  const QUrl url(QString::fromStdString(first), QUrl::StrictMode);
  EXPECT_TRUE(url.isValid()) << url.errorString().toStdString();
  // The view must have been sent to that same address, not just have computed it.
  EXPECT_EQ(browser.View()->url(), url);
}

TEST(CommandMenuWindow, WithoutAWebEngineTheProgramEndsAfterTheSplash) {
  zov::test::TestPlatform tp;
  const QByteArray saved = qgetenv("QTWEBENGINEPROCESS_PATH");
  // Pointing the helper path at a file that does not exist makes the web engine unable to start.
  qputenv("QTWEBENGINEPROCESS_PATH", "/nonexistent/QtWebEngineProcess");
  app::Program program(tp.Get());
  test::UiScript user(program.Desktop());
  user.Then(
      "splash shows", [] { return TopLevel("ShowSplash") != nullptr; },
      [] { QTest::mouseClick(TopLevel("ShowSplash"), Qt::LeftButton); });
  QString shown;
  // The failure is shown as a modal message box; accepting it lets the program end.
  user.Then(
      "the reason shows", [] { return QApplication::activeModalWidget() != nullptr; },
      [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->accept();
      });
  user.Start();
  // Run reports failure with 1 when the document view cannot be shown.
  EXPECT_EQ(program.Run(), 1);
  EXPECT_NE(shown.indexOf("/nonexistent/QtWebEngineProcess\" is missing"), -1)
      << shown.toStdString();
  EXPECT_EQ(program.Window().StartFailure(),
            "The document view cannot be shown: the web engine's helper program "
            "\"/nonexistent/QtWebEngineProcess\" is missing.");
  // Every earlier check is an EXPECT, so this restore is always reached; an empty saved value is
  // treated as the variable being unset.
  if (saved.isEmpty())
    qunsetenv("QTWEBENGINEPROCESS_PATH");
  else
    qputenv("QTWEBENGINEPROCESS_PATH", saved);
  EXPECT_TRUE(user.Done());
  // Since the window never opened, no placement key may have been written for it.
  EXPECT_FALSE(program.Window().WasOpened());
  EXPECT_FALSE(tp.GetRegistry().KeyExists(Hive::CurrentUser,
                                          "software\\zov\\zovhttpssetup\\ZOVHTTPSSetupMain"));
}

// Every entry of the five menus and the latest-installer button runs an operation of the program,
// through the window's one install-server client.
TEST(CommandMenuWindow, EveryCommandIsConnected) {
  zov::test::TestPlatform tp;
  app::Program program(tp.Get());
  StepOperations& ops = program.Window().Operations();
  // EXPECT_TRUE on each std::function checks that a callable is set, not that it works.
  EXPECT_TRUE(ops.displayOutPut);
  EXPECT_TRUE(ops.checkContainerUpdates);
  EXPECT_TRUE(ops.installContainers);
  EXPECT_TRUE(ops.registerDotNetDlls);
  EXPECT_TRUE(ops.viewForwardDevelopmentDocument);
  EXPECT_TRUE(ops.installCodeSignCertificate);
  EXPECT_TRUE(ops.checkLatestInstaller);
  EXPECT_TRUE(ops.openSettings);
  // The window's install-server client must exist for the operations to use.
  EXPECT_NE(program.Window().Http(), nullptr);
}

// The message line and the document view side by side at every size a user may give the window:
// the page starts right under the line and nothing of it is covered.
TEST(CommandMenuWindow, TheDocumentViewStartsBelowTheMessageLineAtEverySize) {
  zov::test::TestPlatform tp;
  const int port = zov::test::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  SettingsStore(tp.GetRegistry())
      .PutSetting(Config::kSection, "ServerUrl", "https://127.0.0.1:" + std::to_string(port) + "/");
  app::Program program(tp.Get());
  QStringList faults;
  test::UiScript user(program.Desktop());
  user.Then(
      "splash shows", [] { return TopLevel("ShowSplash") != nullptr; },
      [] { QTest::mouseClick(TopLevel("ShowSplash"), Qt::LeftButton); });
  user.Then(
      "command menu shows", [] { return TopLevel("ZOVHTTPSSetupMain") != nullptr; },
      [&] {
        QWidget* main = TopLevel("ZOVHTTPSSetupMain");
        auto* line = main->findChild<QWidget*>("?DOWNLOADPROMPT");
        auto* web = main->findChild<QWebEngineView*>("zovWebView");
        ASSERT_NE(line, nullptr);
        ASSERT_NE(web, nullptr);
        // Sizes cover the minimum, a small one, the size as opened, a large one and a wide but
        // short one.
        const QSize sizes[] = {main->minimumSize(), QSize(640, 420), main->size(), QSize(1280, 900),
                               QSize(2400, 300)};
        for (const QSize& size : sizes) {
          main->resize(size);
          // Lets the layout apply the new size before anything is measured.
          QApplication::processEvents();
          const QRect lineRect(line->mapTo(main, QPoint(0, 0)), line->size());
          const QRect webRect(web->mapTo(main, QPoint(0, 0)), web->size());
          const QString at = QStringLiteral("%1x%2").arg(main->width()).arg(main->height());
          if (lineRect.intersects(webRect)) faults << at + " overlaps";
          // The view must start on the row right after the message line's bottom: no gap and no
          // overlap.
          if (webRect.top() != lineRect.bottom() + 1) faults << at + " gap or overlap";
          if (webRect.width() != main->width() || lineRect.width() != main->width())
            faults << at + " width";
          // The view must reach the window's last row, bottom being height - 1.
          if (webRect.bottom() != main->height() - 1) faults << at + " bottom";
        }
        // Closing the window ends Run.
        main->close();
      });
  user.Start();
  program.Run();
  EXPECT_TRUE(user.Done()) << user.Stuck();
  EXPECT_TRUE(faults.isEmpty()) << faults.join(", ").toStdString();
}

// With no server answering, the document view shows the program's own page, which says which
// address failed and why, and its button opens the settings window.
TEST(CommandMenuWindow, AnUnreachableServerGivesTheOwnPageWhoseButtonOpensTheSettings) {
  zov::test::TestPlatform tp;
  const int port = zov::test::UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string server = "https://127.0.0.1:" + std::to_string(port) + "/";
  SettingsStore(tp.GetRegistry()).PutSetting(Config::kSection, "ServerUrl", server);
  app::Program program(tp.Get());
  QString pageText;
  bool settingsShown = false;
  test::UiScript user(program.Desktop());
  user.Then(
      "splash shows", [] { return TopLevel("ShowSplash") != nullptr; },
      [] { QTest::mouseClick(TopLevel("ShowSplash"), Qt::LeftButton); });
  user.Then(
      "command menu shows", [] { return TopLevel("ZOVHTTPSSetupMain") != nullptr; }, [] {});
  user.Then(
      "the own page shows",
      [&] {
        auto* web = TopLevel("ZOVHTTPSSetupMain")->findChild<QWebEngineView*>("zovWebView");
        // The own page is told apart by a scheme other than https; until then the condition is
        // false.
        if (web == nullptr || web->url().scheme() == QLatin1String("https")) return false;
        bool done = false;
        // toPlainText answers through a callback, so the wait below gives it up to 200 times 10
        // ms, about two seconds.
        web->page()->toPlainText([&](const QString& text) {
          pageText = text;
          done = true;
        });
        for (int i = 0; i < 200 && !done; ++i) QTest::qWait(10);
        // Only the own page's failure text ends the wait; any other page keeps the step polling.
        return pageText.contains(QStringLiteral("could not be reached"));
      },
      [&] {
        auto* web = TopLevel("ZOVHTTPSSetupMain")->findChild<QWebEngineView*>("zovWebView");
        // The button, as the user presses it.
        web->page()->runJavaScript(
            QStringLiteral("document.getElementById('open-settings').click()"));
      });
  user.Then(
      "the settings window opens", [] { return TopLevel("ZOVSETTINGS") != nullptr; },
      [&] {
        settingsShown = true;
        // The settings window's Cancel button closes it, which the next condition waits for.
        auto* cancel = TopLevel("ZOVSETTINGS")->findChild<QPushButton*>("?BUTTON:CANCEL");
        ASSERT_NE(cancel, nullptr);
        cancel->click();
      });
  user.Then(
      "the settings window closed", [] { return TopLevel("ZOVSETTINGS") == nullptr; },
      [] { TopLevel("ZOVHTTPSSetupMain")->close(); });
  user.Start();
  program.Run();
  EXPECT_TRUE(user.Done()) << user.Stuck();
  // The page must name the address that failed and the reason, here a refused connection.
  EXPECT_TRUE(pageText.contains(QString::fromStdString(server))) << pageText.toStdString();
  EXPECT_TRUE(pageText.contains(QStringLiteral("The connection was refused")))
      << pageText.toStdString();
  EXPECT_TRUE(pageText.contains(QStringLiteral("zovsetup config set ServerUrl")));
  EXPECT_TRUE(settingsShown);
}

}  // namespace
}  // namespace zov::qt
