#pragma once
// Windows of the program are toolkit-free procedures that own their control state and react to
// events delivered by a WindowHost. The Qt adapter renders that state; tests drive the same
// procedures through a deterministic host with a virtual clock and scripted answers.
#include <string>
#include <string_view>

namespace zov {

enum class MsgIcon { None, Information, Question, Exclamation, Stop };
enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgAnswer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

// Message boxes and the cursor. In a message text a vertical bar "|" starts a new line.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual MsgAnswer Message(std::string_view text, std::string_view caption, MsgIcon icon,
                            MsgButtons buttons) = 0;
  virtual void SetWaitCursor(bool wait) = 0;
  // Lets pending paint and input events of the program be processed.
  virtual void ProcessPending() = 0;
  // True when the answers come without a person (zovsetup --yes): a question that waits for
  // the user to act elsewhere is then a wait of bounded length instead.
  virtual bool Unattended() const { return false; }
};

// Private window events.
namespace event {
constexpr int kTrayRestore = 1309;
constexpr int kTrayMenu = 1312;
constexpr int kCloseWindow = 1323;
constexpr int kRestart = 1329;
constexpr int kProgressNotice = 1374;
constexpr int kEngineFinish = 1378;
constexpr int kRunCompleted = 1399;
}  // namespace event

enum class EventKind {
  Opened,        // the window is shown and its event loop runs
  Timer,         // the window's timer fired
  Posted,        // a private event (number) from the window's queue
  Accepted,      // a control (name) was accepted: button pressed, entry completed
  AlertKey,      // an alerted key (number = key code) was pressed
  CloseRequest,  // the user asked to close through the title bar or the system menu
  Resized,
  Closing,  // the window is about to close; the last event a procedure sees
};

struct WindowEvent {
  EventKind kind = EventKind::Opened;
  int number = 0;
  std::string control;
};

class WindowHost;

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // True when the event was consumed.
  virtual bool HandleEvent(WindowHost& host, const WindowEvent& e) = 0;
};

// What a procedure can ask of the window it runs in.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void StartTimer(int hundredths) = 0;
  virtual void StopTimer() = 0;
  virtual bool TimerRunning() const = 0;
  // Queues a private event behind the events already waiting.
  virtual void PostEvent(int number) = 0;
  // Queues an "accepted" event for a control.
  virtual void PostAccepted(std::string_view control) = 0;
  // Closes the window once the current event has been handled; Closing is delivered then.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // The view re-reads the procedure's state of one control, or of every control when empty.
  virtual void Redraw(std::string_view control = {}) = 0;
  // Handlers see events before the procedure, in registration order.
  virtual void Register(EventHandler& handler) = 0;
  virtual void Unregister(EventHandler& handler) = 0;
  virtual Ui& GetUi() = 0;
};

// A window: its name selects the view that renders it.
class WindowProcedure : public EventHandler {
 public:
  virtual std::string_view WindowName() const = 0;
};

// Opens windows.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Shows a window for the procedure and runs its event loop until it closes.
  virtual void RunModal(WindowProcedure& procedure) = 0;
  virtual Ui& GetUi() = 0;
};

}  // namespace zov
