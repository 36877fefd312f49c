#pragma once
// What a window host does with its window's events, whatever toolkit draws the window: the
// handlers registered in front of the procedure, events that arrive while one is being handled
// (queued behind it, timer ticks merged into one), a close request carried out at the end of the
// event that made it, and the closing sequence. The Qt and the Windows hosts share it; each adds
// only how its toolkit posts, ticks, shows and hides.
#include <deque>
#include <functional>
#include <vector>

#include "platform/window_host.h"

namespace zov {

class EventDispatch {
 public:
  // The handlers are given `host`; `finished` runs once "closing" has been handled, for the
  // toolkit's part (hide the window, end its loop).
  EventDispatch(WindowHost& host, WindowProcedure& procedure, std::function<void()> finished);

  void Register(EventHandler& handler);
  void Unregister(EventHandler& handler);

  // Hands the event to the handlers, then to the procedure; during another event it waits for
  // that one to end. Nothing is delivered once the window is closing.
  void Deliver(const WindowEvent& e);
  // The window is to close: at the end of the current event, or by `Finish` outside one.
  void RequestClose() { closeRequested_ = true; }
  // The closing sequence, once: the timer stopped, "closing" handled, the queue emptied.
  void Finish();

  bool InEvent() const { return depth_ > 0; }
  bool CloseRequested() const { return closeRequested_; }
  bool Finishing() const { return finishing_; }
  bool Closed() const { return closed_; }

 private:
  bool Handle(const WindowEvent& e);
  void Dispatch(const WindowEvent& e);

  WindowHost& host_;
  WindowProcedure& procedure_;
  std::function<void()> finished_;
  std::vector<EventHandler*> handlers_;
  std::deque<WindowEvent> pending_;
  bool pendingTimer_ = false;
  int depth_ = 0;
  bool closeRequested_ = false;
  bool finishing_ = false;
  bool closed_ = false;
};

}  // namespace zov
