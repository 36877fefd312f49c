#include "platform/event_dispatch.h"

#include <algorithm>
#include <utility>

namespace zov {

EventDispatch::EventDispatch(WindowHost& host, WindowProcedure& procedure,
                             std::function<void()> finished)
    : host_(host), procedure_(procedure), finished_(std::move(finished)) {}

void EventDispatch::Register(EventHandler& handler) {
  if (std::find(handlers_.begin(), handlers_.end(), &handler) == handlers_.end())
    handlers_.push_back(&handler);
}

void EventDispatch::Unregister(EventHandler& handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), &handler), handlers_.end());
}

bool EventDispatch::Handle(const WindowEvent& e) {
  // A handler may unregister itself or another one while handling: each is asked only while
  // it is still registered.
  const auto handlers = handlers_;
  for (auto* h : handlers) {
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) continue;
    if (h->HandleEvent(host_, e)) return true;
  }
  return procedure_.HandleEvent(host_, e);
}

void EventDispatch::Deliver(const WindowEvent& e) {
  if (closed_ || finishing_) return;
  if (depth_ > 0) {
    // A tick that finds the window busy is merged with the next one, as system timers are.
    if (e.kind == EventKind::Timer)
      pendingTimer_ = true;
    else
      pending_.push_back(e);
    return;
  }
  Dispatch(e);
  while (!closed_ && !finishing_ && depth_ == 0) {
    if (!pending_.empty()) {
      WindowEvent next = std::move(pending_.front());
      pending_.pop_front();
      Dispatch(next);
    } else if (pendingTimer_) {
      pendingTimer_ = false;
      if (host_.TimerRunning()) Dispatch({EventKind::Timer, 0, {}});
    } else {
      break;
    }
  }
}

void EventDispatch::Dispatch(const WindowEvent& e) {
  ++depth_;
  const bool consumed = Handle(e);
  // A close request nobody took closes the window, as the title-bar button does.
  if (!consumed && e.kind == EventKind::CloseRequest) closeRequested_ = true;
  --depth_;
  if (depth_ == 0 && closeRequested_ && !finishing_) Finish();
}

void EventDispatch::Finish() {
  if (finishing_) return;
  finishing_ = true;
  host_.StopTimer();
  ++depth_;
  Handle({EventKind::Closing, 0, {}});
  --depth_;
  closed_ = true;
  pending_.clear();
  pendingTimer_ = false;
  if (finished_) finished_();
}

}  // namespace zov
