/*
 * Runs one window without a display. ConsoleHost keeps the window's event queue, handler list and
 * timer, and Run pumps them until the window asks to close. Dispatch offers each event to the
 * handlers in order, then to the window procedure, and last to the desktop's watcher.
 */
#include "app/console/console_desktop.h"

#include <algorithm>

namespace zov::console {

// Registering a handler twice has no effect, so it is never offered the same event twice.
void ConsoleHost::Register(EventHandler& handler) {
  if (std::find(handlers_.begin(), handlers_.end(), &handler) == handlers_.end())
    handlers_.push_back(&handler);
}

void ConsoleHost::Unregister(EventHandler& handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), &handler), handlers_.end());
}

Ui& ConsoleHost::GetUi() {
  return desktop_.GetUi();
}

void ConsoleHost::Dispatch(const WindowEvent& e) {
  // A handler may unregister itself while it handles the event.
  const auto handlers = handlers_;
  bool consumed = false;
  for (EventHandler* h : handlers) {
    // This skips a handler that an earlier handler removed during this same dispatch.
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) continue;
    if (h->HandleEvent(*this, e)) {
      consumed = true;
      break;
    }
  }
  // The procedure gets the event only when no handler consumed it; the watcher always sees it.
  if (!consumed) procedure_.HandleEvent(*this, e);
  if (desktop_.watcher) desktop_.watcher(*this, e);
}

void ConsoleHost::Run() {
  Dispatch({EventKind::Opened, 0, {}});
  int idleCloses = 0;
  while (!closeRequested_) {
    if (!interruptSeen_ && desktop_.Interrupted()) {
      interruptSeen_ = true;
      Dispatch({EventKind::CloseRequest, 0, {}});
    } else if (!queue_.empty()) {
      WindowEvent e = std::move(queue_.front());
      queue_.pop_front();
      Dispatch(e);
    } else if (timer_ > 0) {
      Dispatch({EventKind::Timer, 0, {}});
    } else if (!(desktop_.onIdle && desktop_.onIdle(*this))) {
      // Nobody is there to press a button: the window is closed as by its title bar.
      Dispatch({EventKind::CloseRequest, 0, {}});
      // The loop stops if the close request left nothing queued and no timer running. It also
      // stops on the fourth idle close, even when the procedure keeps refusing.
      if ((queue_.empty() && timer_ == 0) || ++idleCloses > 3) break;
    }
  }
  // The timer is stopped before Closing, so no tick can follow it.
  timer_ = 0;
  Dispatch({EventKind::Closing, 0, {}});
  closed_ = true;
}

void ConsoleDesktop::RunModal(WindowProcedure& procedure) {
  ConsoleHost host(*this, procedure);
  host.Run();
}

}  // namespace zov::console
