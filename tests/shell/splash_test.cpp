// The splash and about window on virtual time.
#include "shell/splash.h"

#include <gtest/gtest.h>

#include "shell/error_reporter.h"
#include "support/virtual_desktop.h"

namespace zov {
namespace {

// The desktop runs on a virtual clock, so the ten-second timer passes at once and exactly 10,000
// ms go by. While open, the reporter names the ShowSplash procedure, and the name is cleared once
// the window is gone.
TEST(SplashWindow, ClosesByItselfAfterTenSeconds) {
  test::VirtualClock clock;
  test::VirtualDesktop desktop(clock);
  ErrorReporter reporter;
  SplashWindow splash(reporter);
  std::string nameWhileOpen;
  desktop.observer = [&](test::VirtualHost&, const WindowEvent& e) {
    if (e.kind == EventKind::Opened) nameWhileOpen = reporter.CurrentProcedure();
  };
  const int64_t start = clock.MonotonicMs();

  desktop.RunModal(splash);

  // Exactly ten seconds, so the timer alone closed the window.
  EXPECT_EQ(clock.MonotonicMs() - start, 10000);
  EXPECT_EQ(nameWhileOpen, "ShowSplash");
  EXPECT_EQ(reporter.CurrentProcedure(), "");
  EXPECT_EQ(splash.BuildNumber(), "ZOVHTTPS SETUP [V28.24]");
  EXPECT_EQ(splash.Version(), "V28.24");
  EXPECT_EQ(splash.DateTimeStamp(), "Application Built: 4/12/2023 10:09:51");
}

// A close request injected as soon as the window opens ends it before the timer, with no virtual
// time passing.
TEST(SplashWindow, AClickOrFocusLossClosesAtOnce) {
  test::VirtualClock clock;
  test::VirtualDesktop desktop(clock);
  ErrorReporter reporter;
  SplashWindow splash(reporter);
  desktop.onIdle = [](test::VirtualHost&) { return false; };
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Opened) host.Inject({EventKind::CloseRequest, 0, {}});
  };
  const int64_t start = clock.MonotonicMs();
  desktop.RunModal(splash);
  EXPECT_EQ(clock.MonotonicMs() - start, 0);
}

// The program-wide close event posted at opening also closes the window with no time spent.
TEST(SplashWindow, ThePrivateCloseEventClosesIt) {
  test::VirtualClock clock;
  test::VirtualDesktop desktop(clock);
  ErrorReporter reporter;
  SplashWindow splash(reporter);
  desktop.observer = [&](test::VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Opened) host.PostEvent(event::kCloseWindow);
  };
  const int64_t start = clock.MonotonicMs();
  desktop.RunModal(splash);
  EXPECT_EQ(clock.MonotonicMs() - start, 0);
}

// The text starts with a line end, and each paragraph ends with an empty line, so every paragraph
// is followed by "\r\n\r\n".
TEST(SplashAbout, LinesInOrderEachFollowedByAnEmptyLine) {
  EXPECT_EQ(
      splash::AboutText(),
      "\r\n"
      "This application is our latest ZOVHTTPS installer-updater.  It has been revised "
      "several times since its original release to broaden its usefuleness and ease of use. "
      "This HTTPS installer has several unique features, which distinguish it from earlier "
      "ZOV installer-updaters. \r\n\r\n"
      "Version 28.00 or later of this installer is needed to complete an update or an "
      "installation; the install server turns earlier installer versions away. \r\n\r\n"
      "These features are listed below. \r\n\r\n"
      " ** Installs  C9.1, C10, C11 and C11.1 versions of ZOV (Zovari) to multiple drive "
      "location instances of Clarion 9.1, Clarion 10, Clarion 11 and Clarion 11.1. \r\n\r\n"
      " ** Assists with pointing your registry settings to the currently active version of "
      "Clarion 9.1, Clarion 10, Clarion 11 and/or Clarion 11.1 \r\n\r\n"
      "** Downloads and extracts changed or missing containers in order to bring your ZOV "
      "toolkit located at the target location, up to date \r\n\r\n"
      "** Registers ZOV's COM Dlls with your Windows 10 system \r\n\r\n"
      "** Registers or re-registers ZOV's templates with your target Clarion 9.1, Clarion 10, "
      "Clarion 11 or Clarion 11.1 IDE instance \r\n\r\n"
      "** Connects via secure HTTPS.\r\n\r\n");
}

}  // namespace
}  // namespace zov
