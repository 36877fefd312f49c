#pragma once
// The Windows views of the program's windows and what they need from the program.
#include "views/win32/win32_desktop.h"

namespace zov {
class Config;
class ErrorReporter;
class WindowPositionStore;
}  // namespace zov

namespace zov::win32 {

struct ViewContext {
  WindowPositionStore* positions = nullptr;
  Config* config = nullptr;
  ErrorReporter* reporter = nullptr;
  // Starts the program anew and ends this process.
  void (*restart)() = nullptr;
};

// Registers the views of every window this build knows.
void RegisterViews(Win32Desktop& desktop, const ViewContext& context);

}  // namespace zov::win32
