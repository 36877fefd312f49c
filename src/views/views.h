#pragma once
// The views of the program's windows and what they need from the program.
#include <functional>

#include "platform/qt/qt_desktop.h"

namespace zov {
class Config;
class ErrorReporter;
class WindowPositionStore;
}  // namespace zov

namespace zov::qt {

struct ViewContext {
  WindowPositionStore* positions = nullptr;
  Config* config = nullptr;
  ErrorReporter* reporter = nullptr;
  // Starts the program anew and ends this process.
  void (*restart)() = nullptr;
};

// Registers the views of every window this build knows.
void RegisterViews(QtDesktop& desktop, const ViewContext& context);

}  // namespace zov::qt
