#pragma once
// The run of the desktop program on Windows: the same start-up, steps and windows as on Linux,
// over the system's adapters and its own controls.
#include <memory>

#include "platform/platform.h"

namespace zov {
class ProgramObjects;
class ZOVHTTPSSetupMain;
namespace win32 {
class Win32Desktop;
}
}  // namespace zov

namespace zov::app {

class WindowsProgram {
 public:
  explicit WindowsProgram(Platform& platform);
  ~WindowsProgram();
  WindowsProgram(const WindowsProgram&) = delete;
  WindowsProgram& operator=(const WindowsProgram&) = delete;

  // Runs the command-menu window until it has closed; the program's exit code (1 when the
  // window could not open).
  int Run();

  ProgramObjects& Objects();
  win32::Win32Desktop& Desktop();
  ZOVHTTPSSetupMain& Window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One running program per user and session: true when this process is it. A second start
// brings the first one's window to the front instead, or with `restart` asks it to start anew.
bool TakeInstance(bool restart = false);
// Gives the instance up (before a restart starts the program anew).
void ReleaseInstance();

// The program on the system's adapters; the exit code.
int RunWindowsProgram();

}  // namespace zov::app
