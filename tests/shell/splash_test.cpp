// The splash and about window on virtual time.
#include "shell/splash.h"

#include <gtest/gtest.h>

#include "shell/error_reporter.h"
#include "support/virtual_desktop.h"

namespace zov {
namespace {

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

  EXPECT_EQ(clock.MonotonicMs() - start, 10000);
  EXPECT_EQ(nameWhileOpen, "ShowSplash");
  EXPECT_EQ(reporter.CurrentProcedure(), "");
  EXPECT_EQ(splash.BuildNumber(), "ZOVHTTPS SETUP [V28.24]");
  EXPECT_EQ(splash.Version(), "V28.24");
  EXPECT_EQ(splash.DateTimeStamp(), "Application Built: 4/12/2023 10:09:51");
}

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

TEST(SplashAbout, LinesInOrderEachFollowedByAnEmptyLine) {
  const auto& lines = splash::AboutLines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "These features are listed below. ");
  EXPECT_EQ(lines[8], "** Connects via secure HTTPS.");
  const std::string text = splash::AboutText();
  EXPECT_EQ(text.rfind("\r\n", 0), 0u);  // begins with an empty line
  std::string expected = "\r\n";
  for (const auto& l : lines) expected += l + "\r\n\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_NE(lines[0].find("usefuleness"), std::string::npos);
}

}  // namespace
}  // namespace zov
