#pragma once
#include "platform/window_host.h"

namespace zov {

// The ways a dialog of ours ends without its own buttons: Escape, the program asked to end (a
// termination signal), the close box. True when `e` was one of them and the window is closing.
inline bool CloseOnDialogEnd(WindowHost& host, const WindowEvent& e) {
  const bool end = (e.kind == EventKind::AlertKey && e.number == 27) ||
                   (e.kind == EventKind::Posted && e.number == event::kCloseWindow) ||
                   e.kind == EventKind::CloseRequest;
  if (end) host.Close();
  return end;
}

}  // namespace zov
