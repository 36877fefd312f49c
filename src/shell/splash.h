#pragma once
// The splash and about window: name, version, build time and what the installer does. It closes
// itself after ten seconds, at a mouse click or when it loses the focus.
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.h"
#include "util/notice.h"

namespace zov {

class ErrorReporter;

namespace splash {
inline constexpr std::string_view kBuildNumber = "ZOVHTTPS SETUP [V28.24]";
inline constexpr std::string_view kCopyright = kMakerNotice;
inline constexpr std::string_view kBuilt = "Application Built: 4/12/2023 10:09:51";
inline constexpr std::string_view kVersion = "V28.24";
inline constexpr std::string_view kVersionCaption = "Setup Version";
inline constexpr std::string_view kPicture = "qnl_splashred5.jpg";
inline constexpr std::string_view kIcon = "zov_ggl_zov_red.ico";
// Ten seconds, in hundredths.
inline constexpr int kTimeout = 1000;
inline constexpr int kWidth = 429;
inline constexpr int kHeight = 343;

// The about paragraphs in order.
const std::vector<std::string>& AboutLines();
// The text of the about box: an empty line first, each paragraph followed by an empty line.
std::string AboutText();
}  // namespace splash

class SplashWindow : public WindowProcedure {
 public:
  static constexpr std::string_view kName = "ShowSplash";

  explicit SplashWindow(ErrorReporter& reporter) : reporter_(reporter) {}
  std::string_view WindowName() const override { return kName; }
  // Timer, mouse clicks and focus loss (delivered as close requests) close the window; so do the
  // close (1323) and restart (1329) events, the latter after starting the program anew.
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  // Filled while the window opens.
  const std::string& BuildNumber() const { return buildNumber_; }
  const std::string& Copyright() const { return copyright_; }
  const std::string& DateTimeStamp() const { return dateTime_; }
  const std::string& Version() const { return version_; }
  const std::string& AboutBox() const { return about_; }

  // Starts the program anew (set by the toolkit adapter).
  void SetRestart(void (*restart)()) { restart_ = restart; }

 private:
  ErrorReporter& reporter_;
  std::string buildNumber_ = "Build number appears here";
  std::string copyright_ = "Your copyright stamp appears here";
  std::string dateTime_ = "Date/Time stamp appears here";
  std::string version_ = "C10";
  std::string about_;
  void (*restart_)() = nullptr;
};

}  // namespace zov
