#pragma once
// A deterministic stand-in for the window system: windows run their event loop on virtual
// time, message boxes are answered from a script, nothing sleeps.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/window_host.h"

namespace zov::test {

// Virtual time that only moves when a window timer fires or somebody sleeps.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int64_t unixStart = 1797120000 /* 2026-12-13 00:00:00 UTC */,
                        int64_t utcOffset = 0)
      : nowMs_(unixStart * 1000), utcOffset_(utcOffset) {}
  DateTime NowLocal() override;
  DateTime NowUtc() override;
  int64_t UnixNow() override { return nowMs_ / 1000; }
  int64_t UtcOffsetAt(int64_t) override { return utcOffset_; }
  void SleepMs(uint32_t ms) override {
    nowMs_ += ms;
    slept_ += ms;
  }
  int64_t MonotonicMs() override { return nowMs_; }
  void Advance(int64_t ms) { nowMs_ += ms; }
  void Set(int64_t unixSeconds) { nowMs_ = unixSeconds * 1000; }
  int64_t SleptMs() const { return slept_; }

 private:
  int64_t nowMs_;
  int64_t utcOffset_;
  int64_t slept_ = 0;
};

// Converts a civil date and time (as UTC) to Unix seconds.
int64_t UnixFromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

struct ShownMessage {
  std::string text, caption;
  MsgIcon icon;
  MsgButtons buttons;
};

// Answers message boxes from a queue; with an empty queue it answers the first button.
class ScriptedUi : public Ui {
 public:
  MsgAnswer Message(std::string_view text, std::string_view caption, MsgIcon icon,
                    MsgButtons buttons) override;
  void SetWaitCursor(bool wait) override {
    wait_ = wait;
    cursorChanges_.push_back(wait);
  }
  void ProcessPending() override { ++pendingProcessed_; }

  void Answer(MsgAnswer a) { answers_.push_back(a); }
  const std::vector<ShownMessage>& Messages() const { return messages_; }
  bool WaitCursor() const { return wait_; }
  const std::vector<bool>& CursorChanges() const { return cursorChanges_; }
  int PendingProcessed() const { return pendingProcessed_; }

 private:
  std::deque<MsgAnswer> answers_;
  std::vector<ShownMessage> messages_;
  std::vector<bool> cursorChanges_;
  bool wait_ = false;
  int pendingProcessed_ = 0;
};

class VirtualDesktop;

// One window of the virtual desktop.
class VirtualHost : public WindowHost {
 public:
  VirtualHost(VirtualDesktop& desktop, WindowProcedure& procedure);
  void StartTimer(int hundredths) override;
  void StopTimer() override {
    timer_ = 0;
    timerOn_ = false;
  }
  bool TimerRunning() const override { return timerOn_; }
  void PostEvent(int number) override;
  void PostAccepted(std::string_view control) override;
  void Close() override { closeRequested_ = true; }
  bool Closed() const override { return closed_; }
  void Redraw(std::string_view control) override;
  void Register(EventHandler& handler) override;
  void Unregister(EventHandler& handler) override;
  Ui& GetUi() override;

  // Delivers an event as if it came from the user (a button press, a key).
  void Inject(const WindowEvent& e) { queue_.push_back(e); }
  WindowProcedure& Procedure() { return procedure_; }
  int TimerInterval() const { return timer_; }
  int Ticks() const { return ticks_; }
  const std::vector<std::string>& Redraws() const { return redraws_; }
  // Runs the event loop until the window closes or nothing can happen any more.
  void Run();
  bool Stalled() const { return stalled_; }

 private:
  void Dispatch(const WindowEvent& e);

  VirtualDesktop& desktop_;
  WindowProcedure& procedure_;
  std::deque<WindowEvent> queue_;
  std::vector<EventHandler*> handlers_;
  std::vector<std::string> redraws_;
  int timer_ = 0;
  bool timerOn_ = false;
  int ticks_ = 0;
  bool closeRequested_ = false;
  bool closed_ = false;
  bool stalled_ = false;
};

// Runs windows on virtual time. Tests watch every event with `observer` and act when the
// window would wait for the user with `onIdle` (return false to leave the window stalled).
class VirtualDesktop : public Desktop {
 public:
  explicit VirtualDesktop(VirtualClock& clock) : clock_(clock) {}
  void RunModal(WindowProcedure& procedure) override;
  Ui& GetUi() override { return ui_; }

  ScriptedUi& ScriptUi() { return ui_; }
  VirtualClock& GetClock() { return clock_; }
  std::function<void(VirtualHost&, const WindowEvent&)> observer;
  std::function<bool(VirtualHost&)> onIdle;
  // Names of the windows opened, in order.
  const std::vector<std::string>& Opened() const { return opened_; }
  // Guards against a procedure that never ends.
  int maxEventsPerWindow = 1000000;

 private:
  friend class VirtualHost;
  VirtualClock& clock_;
  ScriptedUi ui_;
  std::vector<std::string> opened_;
};

}  // namespace zov::test
