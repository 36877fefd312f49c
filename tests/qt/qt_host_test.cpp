// The Qt window host: timers, posted events, closing, modal windows, message boxes, signals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <string>
#include <vector>

#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_desktop.h"

namespace zov::qt {
namespace {

// Posted events log their number and accepted events their control name; any kind not listed gives
// "?".
std::string Describe(const WindowEvent& e) {
  switch (e.kind) {
    case EventKind::Opened:
      return "opened";
    case EventKind::Timer:
      return "timer";
    case EventKind::Posted:
      return "posted " + std::to_string(e.number);
    case EventKind::Accepted:
      return "accepted " + e.control;
    case EventKind::AlertKey:
      return "key";
    case EventKind::CloseRequest:
      return "close request";
    case EventKind::Resized:
      return "resized";
    case EventKind::Closing:
      return "closing";
  }
  return "?";
}

// A window that records what it sees and acts through a script of its own.
class Recorder : public WindowProcedure {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  std::string_view WindowName() const override { return name_; }
  // Resized events are kept out of the log so that the expected sequences do not depend on how
  // often the window is resized. Returning true marks each event as handled.
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override {
    if (e.kind != EventKind::Resized) log.push_back(Describe(e));
    if (onEvent) onEvent(host, e);
    return true;
  }
  std::vector<std::string> log;
  std::function<void(WindowHost&, const WindowEvent&)> onEvent;

 private:
  std::string name_;
};

TEST(QtWindowHost, EventsArriveInOrderAndClosingIsLast) {
  QtDesktop desktop;
  Recorder w("Recorder");
  int ticks = 0;
  w.onEvent = [&](WindowHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Opened) {
      // The log shows event::kProgressNotice as 1374; the posted event and the accepted control
      // both arrive before the first timer tick.
      host.PostEvent(event::kProgressNotice);
      host.PostAccepted("?A");
      host.StartTimer(1);
      EXPECT_TRUE(host.TimerRunning());
    } else if (e.kind == EventKind::Timer && ++ticks == 3) {
      // Close only asks for closing: Closing comes after this handler returns, so "after close" is
      // logged before "closing".
      host.Close();
      // Closing waits until this event has been handled.
      EXPECT_FALSE(host.Closed());
      w.log.push_back("after close");
    }
  };
  desktop.RunModal(w);
  EXPECT_EQ(w.log, (std::vector<std::string>{"opened", "posted 1374", "accepted ?A", "timer",
                                             "timer", "timer", "after close", "closing"}));
  // Once RunModal returns, the desktop holds no windows.
  EXPECT_TRUE(desktop.OpenWindows().empty());
}

TEST(QtWindowHost, EventsForABusyWindowWaitForItsModalChild) {
  QtDesktop desktop;
  Recorder outer("Outer");
  Recorder inner("Inner");
  outer.onEvent = [&](WindowHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Opened) host.PostAccepted("?RUN");
    if (e.kind == EventKind::Accepted && e.control == "?RUN") {
      desktop.RunModal(inner);
      outer.log.push_back("inner returned");
    }
    if (e.kind == EventKind::Posted) host.Close();
  };
  inner.onEvent = [&](WindowHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Opened) {
      // Addressed to the outer window while it waits for this one.
      desktop.FindWindow("Outer")->PostEvent(event::kCloseWindow);
      host.PostEvent(event::kProgressNotice);
    }
    if (e.kind == EventKind::Posted) host.Close();
  };
  desktop.RunModal(outer);
  EXPECT_EQ(inner.log, (std::vector<std::string>{"opened", "posted 1374", "closing"}));
  EXPECT_EQ(outer.log, (std::vector<std::string>{"opened", "accepted ?RUN", "inner returned",
                                                 "posted 1323", "closing"}));
}

TEST(QtWindowHost, AnUnhandledCloseRequestClosesTheWindow) {
  QtDesktop desktop;
  struct Silent : WindowProcedure {
    std::string_view WindowName() const override { return "Silent"; }
    // Returning false leaves every event unhandled. The queued close is a Qt close of the widget
    // whose object name is the window name, and the test expects that this alone closes the window
    // and still delivers Closing.
    bool HandleEvent(WindowHost& host, const WindowEvent& e) override {
      if (e.kind == EventKind::Opened) {
        QTimer::singleShot(0, [] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "Silent" && w->isVisible()) w->close();
        });
      }
      (void)host;
      closing = closing || e.kind == EventKind::Closing;
      return false;
    }
    bool closing = false;
  } silent;
  desktop.RunModal(silent);
  EXPECT_TRUE(silent.closing);
}

TEST(QtDesktopUi, MessageBoxShowsBarsAsLineBreaksAndReturnsTheAnswer) {
  QtDesktop desktop;
  QString seenText, seenTitle;
  QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
  // The box is found and answered from a queued call, because Message blocks until the box is
  // dismissed.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seenText = box->text();
    seenTitle = box->windowTitle();
    seenIcon = box->icon();
    box->button(QMessageBox::No)->click();
  });
  const MsgAnswer answer = desktop.Message("OK to SETC11 to: D:\\C11\\?|second line",
                                           "OK To Proceed?", MsgIcon::Question, MsgButtons::YesNo);
  EXPECT_EQ(answer, MsgAnswer::No);
  // Each "|" in the text becomes a line break in the box.
  EXPECT_EQ(seenText, "OK to SETC11 to: D:\\C11\\?\nsecond line");
  EXPECT_EQ(seenTitle, "OK To Proceed?");
  EXPECT_EQ(seenIcon, QMessageBox::Question);
}

TEST(QtDesktopUi, AHookAnswersInsteadOfTheUser) {
  QtDesktop desktop;
  std::string caption;
  // The hook gets the caption as its second argument, and its answer is returned without a box
  // being shown.
  desktop.SetMessageHook([&](std::string_view, std::string_view c, MsgIcon, MsgButtons) {
    caption = c;
    return std::optional<MsgAnswer>(MsgAnswer::Yes);
  });
  EXPECT_EQ(desktop.Message("a", "b", MsgIcon::Stop, MsgButtons::YesNo), MsgAnswer::Yes);
  EXPECT_EQ(caption, "b");
}

TEST(QtDesktopSignals, TerminationClosesEveryOpenWindow) {
  QtDesktop desktop;
  ASSERT_TRUE(desktop.WatchSignals());
  Recorder w("Signalled");
  w.onEvent = [&](WindowHost& host, const WindowEvent& e) {
    // With WatchSignals on, SIGTERM arrives as a posted event 1323, which the handler answers by
    // closing.
    if (e.kind == EventKind::Opened) std::raise(SIGTERM);
    if (e.kind == EventKind::Posted && e.number == event::kCloseWindow) host.Close();
  };
  desktop.RunModal(w);
  EXPECT_EQ(w.log, (std::vector<std::string>{"opened", "posted 1323", "closing"}));
}

TEST(QtDesktopSignals, UserSignalOneAsksForARestart) {
  QtDesktop desktop;
  ASSERT_TRUE(desktop.WatchSignals());
  Recorder w("Restarted");
  w.onEvent = [&](WindowHost& host, const WindowEvent& e) {
    // SIGUSR1 arrives as posted event 1329.
    if (e.kind == EventKind::Opened) std::raise(SIGUSR1);
    if (e.kind == EventKind::Posted) host.Close();
  };
  desktop.RunModal(w);
  EXPECT_EQ(w.log, (std::vector<std::string>{"opened", "posted 1329", "closing"}));
}

TEST(DialogUnits, ConvertFromTheWindowFont) {
  const DialogUnits du(NearestFont("Segoe UI", 9));
  ASSERT_GT(du.AverageCharWidth(), 0);
  ASSERT_GT(du.CharHeight(), 0);
  // Four X units make one average character width and eight Y units one character height.
  EXPECT_EQ(du.X(4), du.AverageCharWidth());
  EXPECT_EQ(du.Y(8), du.CharHeight());
  // The result is rounded to the nearest pixel: with a width of 7, (479 * 7 + 2) / 4 = 3355 / 4 =
  // 838.
  EXPECT_EQ(du.X(479), (479 * du.AverageCharWidth() + 2) / 4);
  for (int v : {0, 17, 321, 479}) {
    // Each value must survive the round trip from units to pixels and back, including 0.
    EXPECT_EQ(du.ToX(du.X(v)), v);
    EXPECT_EQ(du.ToY(du.Y(v)), v);
  }
}

}  // namespace
}  // namespace zov::qt
