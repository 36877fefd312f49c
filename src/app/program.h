#pragma once
// The run of the desktop program: start-up, the command-menu window, shut-down.
#include <memory>

#include "platform/platform.h"

namespace zov {
class ProgramObjects;
class ZOVHTTPSSetupMain;
namespace qt {
class QtDesktop;
}
}  // namespace zov

namespace zov::app {

// Prepares the process for the web engine and registers the pictures; call before the
// application object exists.
void PrepareProcess();

// The program over a set of ports: the program-wide objects, the desktop with its views, the
// splash, the document view and the command-menu window with its connected steps.
class Program {
 public:
  explicit Program(Platform& platform);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the command-menu window until it has closed; the program's exit code (1 when the
  // window could not open).
  int Run();

  ProgramObjects& Objects();
  qt::QtDesktop& Desktop();
  ZOVHTTPSSetupMain& Window();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Names the program to the desktop: its application name (the class of its windows) and its
// desktop entry, so the menu entry's icon is the one the task bar shows. Call once the
// application object exists.
void SetProgramIdentity();

// Runs the program on the Linux adapters and an existing application object; the exit code.
int RunProgram();

}  // namespace zov::app
