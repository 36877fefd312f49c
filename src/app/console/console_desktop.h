#pragma once
// Windows without a display: each window's event loop runs its queued events and, while its
// timer runs, its ticks one after the other without waiting for the interval. The window
// procedures are the desktop program's, unchanged.
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/window_host.h"

namespace zov::console {

class ConsoleDesktop;

class ConsoleHost : public WindowHost {
 public:
  ConsoleHost(ConsoleDesktop& desktop, WindowProcedure& procedure)
      : desktop_(desktop), procedure_(procedure) {}
  void StartTimer(int hundredths) override { timer_ = hundredths > 0 ? hundredths : 1; }
  void StopTimer() override { timer_ = 0; }
  bool TimerRunning() const override { return timer_ > 0; }
  void PostEvent(int number) override { queue_.push_back({EventKind::Posted, number, {}}); }
  void PostAccepted(std::string_view control) override {
    queue_.push_back({EventKind::Accepted, 0, std::string(control)});
  }
  void Close() override { closeRequested_ = true; }
  bool Closed() const override { return closed_; }
  void Redraw(std::string_view) override {}
  void Register(EventHandler& handler) override;
  void Unregister(EventHandler& handler) override;
  Ui& GetUi() override;

  WindowProcedure& Procedure() { return procedure_; }
  // Runs the window until it closes. A window that would wait for a person (no event queued,
  // no timer) is given to the desktop's idle hook, and closed when the hook has nothing to do.
  void Run();

 private:
  void Dispatch(const WindowEvent& e);

  ConsoleDesktop& desktop_;
  WindowProcedure& procedure_;
  std::deque<WindowEvent> queue_;
  std::vector<EventHandler*> handlers_;
  int timer_ = 0;
  bool closeRequested_ = false;
  bool closed_ = false;
  bool interruptSeen_ = false;
};

class ConsoleDesktop : public Desktop {
 public:
  explicit ConsoleDesktop(Ui& ui) : ui_(ui) {}
  void RunModal(WindowProcedure& procedure) override;
  Ui& GetUi() override { return ui_; }

  // Sees every event a window handled, after the window (progress display).
  std::function<void(ConsoleHost&, const WindowEvent&)> watcher;
  // Acts for the person when a window waits for input; false when there is nothing to do.
  std::function<bool(ConsoleHost&)> onIdle;

  // From any thread: the window running on this desktop, and any opened after it until
  // ClearInterrupt, is closed as by its title bar (a transfer counts that as cancelled).
  void Interrupt() { interrupted_ = true; }
  void ClearInterrupt() { interrupted_ = false; }
  bool Interrupted() const { return interrupted_; }

 private:
  Ui& ui_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace zov::console
