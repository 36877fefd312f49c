#pragma once
// The Windows window host: one top-level window per window procedure, a system timer per
// window in hundredths of a second, private events queued behind the current event, a modal
// message loop per RunModal, and MessageBoxW with "|" as line breaks.
#include "views/win32/windows_api.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_dispatch.h"
#include "platform/window_host.h"

namespace zov::win32 {

class Win32Desktop;
class Win32WindowHost;

// Renders one procedure's control state in a window the view creates.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual HWND Window() const = 0;
  // Re-reads the state of one control, or of every control when empty.
  virtual void Refresh(std::string_view control) = 0;
  // Shown before its procedure sees "opened"; a window that shows itself later says false.
  virtual bool ShowBeforeOpened() const { return true; }
  // A message of the window before the host's own handling; true when it was answered.
  virtual bool HandleMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
  // The window moved to a screen of another scale: fonts and places are made anew.
  virtual void DpiChanged(UINT /*dpi*/) {}
  // What Esc does: the window alerts the key (27) to its procedure instead of closing.
  virtual bool AlertsEscape() const { return false; }
};

using ViewFactory = std::function<std::unique_ptr<WindowView>(WindowProcedure&, Win32WindowHost&)>;

class Win32WindowHost : public WindowHost {
 public:
  Win32WindowHost(Win32Desktop& desktop, WindowProcedure& procedure, bool modal);
  ~Win32WindowHost() override;
  Win32WindowHost(const Win32WindowHost&) = delete;
  Win32WindowHost& operator=(const Win32WindowHost&) = delete;

  void StartTimer(int hundredths) override;
  void StopTimer() override;
  bool TimerRunning() const override { return timerRunning_; }
  void PostEvent(int number) override;
  void PostAccepted(std::string_view control) override;
  void Close() override;
  bool Closed() const override { return events_.Closed(); }
  void Redraw(std::string_view control = {}) override;
  void Register(EventHandler& handler) override;
  void Unregister(EventHandler& handler) override;
  Ui& GetUi() override;

  // Input from the view.
  void Deliver(const WindowEvent& e);
  WindowProcedure& Procedure() { return procedure_; }
  WindowView* View() { return view_.get(); }
  HWND Window() const { return view_ ? view_->Window() : nullptr; }
  Win32Desktop& Desktop() { return desktop_; }
  bool Modal() const { return modal_; }
  // A tick interval of 0: the window ticks whenever the message queue is empty.
  bool IdleTimer() const { return timerRunning_ && interval_ == 0; }
  void IdleTick();

  // Opens the window and, for a modal one, runs its loop until it has closed.
  void Run();
  void SetOwnedProcedure(std::unique_ptr<WindowProcedure> procedure);

  // The host's part of a window's messages (called by the window class's procedure).
  LRESULT HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void Finished();
  void Wake();

  Win32Desktop& desktop_;
  WindowProcedure& procedure_;
  std::unique_ptr<WindowProcedure> owned_;
  std::unique_ptr<WindowView> view_;
  EventDispatch events_;
  // Events posted to the window's queue; one wake-up message is posted per event.
  std::deque<WindowEvent> posted_;
  bool timerRunning_ = false;
  int interval_ = 0;
  bool modal_;
  std::vector<HWND> disabled_;
};

class Win32Desktop : public Desktop, public Ui {
 public:
  // Window messages of the host.
  static constexpr UINT kPostedMessage = WM_APP + 1;
  static constexpr UINT kCloseLaterMessage = WM_APP + 2;
  static constexpr UINT_PTR kTimerId = 1;
  static constexpr wchar_t kWindowClass[] = L"ZovWindow";

  explicit Win32Desktop(HINSTANCE instance = GetModuleHandleW(nullptr));
  ~Win32Desktop() override;
  Win32Desktop(const Win32Desktop&) = delete;
  Win32Desktop& operator=(const Win32Desktop&) = delete;

  // Desktop
  void RunModal(WindowProcedure& procedure) override;
  Ui& GetUi() override { return *this; }
  // Opens a window that does not block its caller; the desktop owns the procedure.
  void OpenModeless(std::unique_ptr<WindowProcedure> procedure);

  // Ui
  MsgAnswer Message(std::string_view text, std::string_view caption, MsgIcon icon,
                    MsgButtons buttons) override;
  void SetWaitCursor(bool wait) override;
  void ProcessPending() override;

  void RegisterView(std::string name, ViewFactory factory);
  std::unique_ptr<WindowView> CreateView(WindowProcedure& procedure, Win32WindowHost& host);

  // Answers message boxes instead of the user (tests); returning nothing shows the box.
  using MessageHook = std::function<std::optional<MsgAnswer>(
      std::string_view text, std::string_view caption, MsgIcon icon, MsgButtons buttons)>;
  void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }

  const std::vector<Win32WindowHost*>& OpenWindows() const { return open_; }
  Win32WindowHost* FindWindow(std::string_view name) const;
  HINSTANCE Instance() const { return instance_; }
  // The window that owns a new window or message box: the innermost visible one.
  HWND OwnerWindow() const;
  bool Waiting() const { return waitDepth_ > 0; }

  // Called by hosts.
  void WindowOpened(Win32WindowHost* host);
  void WindowClosed(Win32WindowHost* host);
  // Runs the message loop until `done` says so.
  void Loop(const std::function<bool()>& done);
  // Creates a top-level window of the host's class; the view's messages reach the host.
  HWND CreateHostWindow(Win32WindowHost& host, DWORD exStyle, DWORD style, const wchar_t* title,
                        int width, int height);

 private:
  bool Translate(MSG& msg);
  void ReleaseClosed();
  HINSTANCE instance_;
  std::map<std::string, ViewFactory, std::less<>> factories_;
  std::vector<Win32WindowHost*> open_;
  std::vector<std::unique_ptr<Win32WindowHost>> modeless_;
  MessageHook messageHook_;
  int waitDepth_ = 0;
};

// UTF-8 to UTF-16 and back.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// "|" starts a new line in a message text.
std::wstring MessageText(std::string_view text);

}  // namespace zov::win32
