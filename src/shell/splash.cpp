/*
 * Supplies the splash window's about text and handles its events. On opening, it fills the shown
 * strings from the splash constants and starts the close timer. The timer, a close request or the
 * posted close event shuts the window, and the posted restart event calls the restart hook if one
 * is set. Closing stops the timer and takes the window's name back out of the error reporter.
 */
#include "shell/splash.h"

#include "shell/error_reporter.h"

namespace zov {

namespace splash {

const std::vector<std::string>& AboutLines() {
  // Built once on the first call and kept for the life of the program, so the returned reference
  // stays valid for every caller.
  static const std::vector<std::string> lines = {
      "This application is our latest ZOVHTTPS installer-updater.  It has been revised several "
      "times since its original release to broaden its usefuleness and ease of use. This HTTPS "
      "installer has several unique features, which distinguish it from earlier ZOV "
      "installer-updaters. ",
      "Version 28.00 or later of this installer is needed to complete an update or an "
      "installation; the install server turns earlier installer versions away. ",
      "These features are listed below. ",
      " ** Installs  C9.1, C10, C11 and C11.1 versions of ZOV (Zovari) to multiple drive location "
      "instances of Clarion 9.1, Clarion 10, Clarion 11 and Clarion 11.1. ",
      " ** Assists with pointing your registry settings to the currently active version of "
      "Clarion 9.1, Clarion 10, Clarion 11 and/or Clarion 11.1 ",
      "** Downloads and extracts changed or missing containers in order to bring your ZOV toolkit "
      "located at the target location, up to date ",
      "** Registers ZOV's COM Dlls with your Windows 10 system ",
      "** Registers or re-registers ZOV's templates with your target Clarion 9.1, Clarion 10, "
      "Clarion 11 or Clarion 11.1 IDE instance ",
      "** Connects via secure HTTPS.",
  };
  return lines;
}

// Each paragraph gets an empty line after it: the paragraphs "A" and "B" give
// "\r\nA\r\n\r\nB\r\n\r\n".
std::string AboutText() {
  std::string text = "\r\n";
  for (const auto& line : AboutLines()) text += line + "\r\n\r\n";
  return text;
}

}  // namespace splash

bool SplashWindow::HandleEvent(WindowHost& host, const WindowEvent& e) {
  switch (e.kind) {
    case EventKind::Opened:
      // The name is added here and removed again at Closing, so it is registered only while the
      // window is open.
      reporter_.SetProcedureName(kName);
      version_ = std::string(splash::kVersion);
      about_ = splash::AboutText();
      // kTimeout is 1000 hundredths, which is ten seconds; when it runs out, the Timer case below
      // closes the window.
      host.StartTimer(splash::kTimeout);
      dateTime_ = std::string(splash::kBuilt);
      buildNumber_ = std::string(splash::kBuildNumber);
      copyright_ = std::string(splash::kCopyright);
      // Redrawn only after every field is set, so the first paint shows the real stamps instead of
      // the placeholder member defaults.
      host.Redraw();
      return true;
    case EventKind::Timer:
    case EventKind::CloseRequest:
      host.Close();
      return true;
    case EventKind::Posted:
      if (e.number == event::kCloseWindow) {
        host.Close();
        return true;
      }
      // A restart event with no hook set falls through to the false return below and stays
      // unhandled.
      if (e.number == event::kRestart && restart_ != nullptr) {
        restart_();
        return true;
      }
      return false;
    case EventKind::Closing:
      // Stops the timer whatever closed the window, so it cannot fire for a window that is gone.
      host.StopTimer();
      reporter_.RemoveProcedureName(kName);
      return true;
    default:
      return false;
  }
}

}  // namespace zov
