#pragma once
// The desktop program as it is on every system: the splash, the document view and the
// command-menu window with its steps connected, over the program-wide objects of start-up and
// the system's desktop, internet, crypto and container-table adapters; and its run.
#include <functional>
#include <memory>

#include "platform/window_host.h"

namespace zov {

class Clock;
class ContainerTable;
class Crypto;
class DocumentView;
class Internet;
class ProgramObjects;
class SetupSteps;
class SplashWindow;
class TouchingPlatform;
class ZOVHTTPSSetupMain;

struct ProgramAdapters {
  Desktop& desktop;
  Internet& internet;
  Crypto& crypto;
  ContainerTable& table;
  void (*restart)();  // the restart event: the program anew, this process ends at once
};

class SetupProgram {
 public:
  // `objects` lives on `touching`, which notes each step's changes for an uninstall; `clock` is
  // the system's own.
  SetupProgram(TouchingPlatform& touching, ProgramObjects& objects, Clock& clock,
               ProgramAdapters adapters);
  ~SetupProgram();
  SetupProgram(const SetupProgram&) = delete;
  SetupProgram& operator=(const SetupProgram&) = delete;

  // An install that was interrupted in one of the releases' roots is finished or undone first;
  // then the command-menu window runs until it closes. The exit code: 1 when the window could
  // not open (it has said why).
  int Run();

  ZOVHTTPSSetupMain& Window();
  SetupSteps& Steps();

 private:
  ProgramObjects& objects_;
  ProgramAdapters adapters_;
  std::unique_ptr<SplashWindow> splash_;
  std::unique_ptr<DocumentView> documentView_;
  std::unique_ptr<ZOVHTTPSSetupMain> window_;
  std::unique_ptr<SetupSteps> steps_;
};

}  // namespace zov
