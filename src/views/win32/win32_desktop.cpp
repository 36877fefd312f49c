/*
 * Runs window procedures in top-level Win32 windows. Win32Desktop registers one window class whose
 * procedure finds the Win32WindowHost passed at creation and hands it the window's messages. The
 * host lets its view answer first, then handles timer ticks, queued private events, close
 * requests, Esc, the wait cursor and scale changes. Run adds the host to the desktop's open list
 * and builds a view from the factory registered under the procedure's window name, or a plain
 * window. A modal host then disables the other open windows and spins Loop until its dispatcher
 * reports closed; modeless hosts belong to the desktop and are freed by ReleaseClosed.
 */
#include "views/win32/win32_desktop.h"

#include <algorithm>

namespace zov::win32 {

// Two passes: the first call, with no buffer, returns the number of UTF-16 units needed, and the
// second fills a string of that size. A failed conversion gives n of 0 and so an empty string.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The same two passes as Wide, in the other direction, counting UTF-8 bytes.
std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// "Saved|Done" becomes "Saved\r\nDone". The reserve is only a lower bound, because each '|' adds
// one unit.
std::wstring MessageText(std::string_view text) {
  std::wstring s = Wide(text);
  std::wstring out;
  out.reserve(s.size());
  for (wchar_t c : s) {
    if (c == L'|')
      out += L"\r\n";
    else
      out += c;
  }
  return out;
}

namespace {

// CreateHostWindow passes the host as lpCreateParams. It is stored at WM_NCCREATE so later
// messages find it. Messages before that, or after the host's destructor zeroed the slot, go to
// DefWindowProcW.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host == nullptr) return DefWindowProcW(window, message, w, l);
  return host->HandleMessage(window, message, w, l);
}

// A window for a procedure that has no view of its own.
class PlainView : public WindowView {
 public:
  // The window is titled with the procedure's window name and sized 320 by 200. If creation fails,
  // window_ stays null and Run takes the no-window path.
  explicit PlainView(Win32WindowHost& host) {
    const std::wstring title = Wide(host.Procedure().WindowName());
    window_ =
        host.Desktop().CreateHostWindow(host, 0, WS_OVERLAPPEDWINDOW, title.c_str(), 320, 200);
  }
  ~PlainView() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  HWND Window() const override { return window_; }
  // It has no controls to re-read.
  void Refresh(std::string_view) override {}

 private:
  HWND window_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- Win32WindowHost

Win32WindowHost::Win32WindowHost(Win32Desktop& desktop, WindowProcedure& procedure, bool modal)
    : desktop_(desktop),
      procedure_(procedure),
      events_(*this, procedure, [this] { Finished(); }),
      modal_(modal) {}

Win32WindowHost::~Win32WindowHost() {
  if (HWND w = Window()) {
    KillTimer(w, Win32Desktop::kTimerId);
    // The window's last messages no longer reach a host that is going away.
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
  }
  // Resetting here destroys the view and its window while events_ and posted_ still exist; by
  // declaration order the view would otherwise outlive them.
  view_.reset();
}

// owned_ is declared before view_ and events_, so the procedure they refer to is destroyed after
// them.
void Win32WindowHost::SetOwnedProcedure(std::unique_ptr<WindowProcedure> procedure) {
  owned_ = std::move(procedure);
}

// The interval is clamped to 0 or more and converted to milliseconds: 25 hundredths become 250 ms.
// With no window yet only the state is kept, and Run starts the timer later.
void Win32WindowHost::StartTimer(int hundredths) {
  interval_ = std::max(0, hundredths);
  timerRunning_ = true;
  HWND w = Window();
  if (w == nullptr) return;
  // An interval of 0 ticks whenever the queue is empty (see Win32Desktop::Loop), so input and
  // painting still come between ticks.
  if (interval_ > 0)
    SetTimer(w, Win32Desktop::kTimerId, static_cast<UINT>(interval_) * 10, nullptr);
  else
    KillTimer(w, Win32Desktop::kTimerId);
}

void Win32WindowHost::StopTimer() {
  timerRunning_ = false;
  if (HWND w = Window()) KillTimer(w, Win32Desktop::kTimerId);
}

// One wake-up is posted per queued event, and each wake-up delivers the front event, so events
// arrive in the order they were posted.
void Win32WindowHost::Wake() {
  if (HWND w = Window()) PostMessageW(w, Win32Desktop::kPostedMessage, 0, 0);
}

void Win32WindowHost::PostEvent(int number) {
  posted_.push_back({EventKind::Posted, number, {}});
  Wake();
}

void Win32WindowHost::PostAccepted(std::string_view control) {
  posted_.push_back({EventKind::Accepted, 0, std::string(control)});
  Wake();
}

void Win32WindowHost::Close() {
  events_.RequestClose();
  // Outside an event the window closes as soon as the loop runs again.
  if (!events_.InEvent()) {
    // With no window there is no queue to pass through, so the window finishes at once.
    if (HWND w = Window())
      PostMessageW(w, Win32Desktop::kCloseLaterMessage, 0, 0);
    else
      events_.Finish();
  }
}

void Win32WindowHost::Redraw(std::string_view control) {
  if (view_) view_->Refresh(control);
}

void Win32WindowHost::Register(EventHandler& handler) {
  events_.Register(handler);
}

void Win32WindowHost::Unregister(EventHandler& handler) {
  events_.Unregister(handler);
}

Ui& Win32WindowHost::GetUi() {
  return desktop_;
}

// Called by Loop when the queue is empty and this host has the innermost zero-interval timer.
void Win32WindowHost::IdleTick() {
  Deliver({EventKind::Timer, 0, {}});
}

void Win32WindowHost::Deliver(const WindowEvent& e) {
  events_.Deliver(e);
}

// Runs through the lambda given to events_ in the constructor. Clearing posted_ makes wake-ups
// still in the queue find nothing to deliver.
void Win32WindowHost::Finished() {
  posted_.clear();
  // The windows a modal one disabled take input again before it hides, so the activation
  // goes back to its owner.
  for (HWND w : disabled_)
    if (IsWindow(w)) EnableWindow(w, TRUE);
  disabled_.clear();
  // A window its view has hidden already (a fade-out) is not hidden again: each hide costs a
  // round trip to the display.
  if (HWND w = Window(); w != nullptr && IsWindowVisible(w)) ShowWindow(w, SW_HIDE);
  // Removed from open_, so OwnerWindow, Translate and the idle tick stop seeing it.
  desktop_.WindowClosed(this);
}

void Win32WindowHost::Run() {
  desktop_.WindowOpened(this);
  // While the view makes its window, this host is already in open_ but has no Window().
  // OwnerWindow therefore skips it and gives the innermost visible other window as owner.
  view_ = desktop_.CreateView(procedure_, *this);
  if (!view_) view_ = std::make_unique<PlainView>(*this);
  HWND w = view_->Window();
  if (w == nullptr) {
    // No window could be made: the procedure still sees its opening and closing.
    Deliver({EventKind::Opened, 0, {}});
    events_.Finish();
    return;
  }
  // A timer started before the window existed gets its system timer now.
  if (timerRunning_) StartTimer(interval_);
  // Wake found no window for events posted before now, so their wake-ups are posted here, one per
  // event.
  for (size_t i = 0; i < posted_.size(); ++i) PostMessageW(w, Win32Desktop::kPostedMessage, 0, 0);
  // Only windows that were enabled are disabled and remembered, so Finished re-enables just those.
  // Windows an outer modal disabled stay disabled.
  if (modal_) {
    for (Win32WindowHost* other : desktop_.OpenWindows()) {
      HWND o = other->Window();
      if (other == this || o == nullptr || !IsWindowEnabled(o)) continue;
      EnableWindow(o, FALSE);
      disabled_.push_back(o);
    }
  }
  if (view_->ShowBeforeOpened()) {
    ShowWindow(w, SW_SHOWNORMAL);
    UpdateWindow(w);
  }
  Deliver({EventKind::Opened, 0, {}});
  // The Opened handler may already have finished the window.
  if (events_.Closed()) return;
  // Also shows a view that declined to show before Opened and did not show itself.
  if (!events_.CloseRequested() && !IsWindowVisible(w)) ShowWindow(w, SW_SHOWNORMAL);
  // A nested loop, so a modal Run returns only once closed; a modeless Run returns here at once.
  if (modal_ && !events_.Closed()) desktop_.Loop([this] { return events_.Closed(); });
}

LRESULT Win32WindowHost::HandleMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Messages can arrive while the view's constructor is still creating its window, before view_ is
  // set.
  if (view_) {
    LRESULT result = 0;
    if (view_->HandleMessage(message, w, l, result)) return result;
  }
  switch (message) {
    case WM_TIMER:
      // Other timer ids fall through to DefWindowProcW.
      if (w == Win32Desktop::kTimerId) {
        // A tick already queued when StopTimer ran is dropped.
        if (timerRunning_) Deliver({EventKind::Timer, 0, {}});
        return 0;
      }
      break;
    case Win32Desktop::kPostedMessage:
      if (!posted_.empty()) {
        WindowEvent e = posted_.front();
        posted_.pop_front();
        Deliver(e);
      }
      return 0;
    case Win32Desktop::kCloseLaterMessage:
      // State can change between posting and arrival: the window may be finishing already, or an
      // event may be running.
      if (!events_.Finishing() && events_.CloseRequested() && !events_.InEvent()) events_.Finish();
      return 0;
    case WM_CLOSE:
      // Not passed to DefWindowProcW, which would destroy the window; the procedure decides
      // through CloseRequest.
      if (!events_.Closed()) Deliver({EventKind::CloseRequest, 0, {}});
      return 0;
    case WM_COMMAND:
      // Esc, as the dialog manager reports it.
      if (LOWORD(w) == IDCANCEL && HIWORD(w) == 0) {
        // Esc reaches the procedure as AlertKey 27 and the window stays open.
        if (view_ && view_->AlertsEscape())
          Deliver({EventKind::AlertKey, VK_ESCAPE, {}});
        else if (!events_.Closed())
          Deliver({EventKind::CloseRequest, 0, {}});
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // Only over the client area, so borders keep their resize cursors.
      if (desktop_.Waiting() && LOWORD(l) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      // lParam holds the suggested rectangle and HIWORD(w) the new vertical DPI. The view rebuilds
      // fonts before the resize, so the layout uses the new scale.
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      if (view_) view_->DpiChanged(HIWORD(w));
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

// ---------------------------------------------------------------- Win32Desktop

Win32Desktop::Win32Desktop(HINSTANCE instance) : instance_(instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &HostWindowProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour index plus one is the class-brush convention.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  // The program's own icon (resource 1) when the executable carries one.
  wc.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  RegisterClassExW(&wc);
}

// The modeless hosts and their windows go first, since a class cannot be unregistered while
// windows of it exist.
Win32Desktop::~Win32Desktop() {
  modeless_.clear();
  UnregisterClassW(kWindowClass, instance_);
}

HWND Win32Desktop::CreateHostWindow(Win32WindowHost& host, DWORD exStyle, DWORD style,
                                    const wchar_t* title, int width, int height) {
  return CreateWindowExW(exStyle, kWindowClass, title, style, CW_USEDEFAULT, CW_USEDEFAULT, width,
                         height, host.Modal() ? OwnerWindow() : nullptr, nullptr, instance_, &host);
}

void Win32Desktop::RunModal(WindowProcedure& procedure) {
  // Lives on this stack frame, which Run leaves only after the window has closed.
  Win32WindowHost host(*this, procedure, true);
  host.Run();
}

void Win32Desktop::OpenModeless(std::unique_ptr<WindowProcedure> procedure) {
  // The host keeps a reference to the procedure, and moving the unique_ptr into the host does not
  // move the procedure itself.
  auto host = std::make_unique<Win32WindowHost>(*this, *procedure, false);
  host->SetOwnedProcedure(std::move(procedure));
  Win32WindowHost* h = host.get();
  modeless_.push_back(std::move(host));
  h->Run();
}

void Win32Desktop::ReleaseClosed() {
  modeless_.erase(
      std::remove_if(modeless_.begin(), modeless_.end(), [](const auto& h) { return h->Closed(); }),
      modeless_.end());
}

void Win32Desktop::RegisterView(std::string name, ViewFactory factory) {
  // A second factory under the same name replaces the first.
  factories_[std::move(name)] = std::move(factory);
}

std::unique_ptr<WindowView> Win32Desktop::CreateView(WindowProcedure& procedure,
                                                     Win32WindowHost& host) {
  auto it = factories_.find(procedure.WindowName());
  // Null makes Run fall back to PlainView.
  if (it == factories_.end()) return nullptr;
  return it->second(procedure, host);
}

void Win32Desktop::WindowOpened(Win32WindowHost* host) {
  open_.push_back(host);
}

void Win32Desktop::WindowClosed(Win32WindowHost* host) {
  open_.erase(std::remove(open_.begin(), open_.end(), host), open_.end());
}

Win32WindowHost* Win32Desktop::FindWindow(std::string_view name) const {
  // Searched from the most recently opened window, so the innermost of several with the same name
  // wins.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    if ((*it)->Procedure().WindowName() == name) return *it;
  return nullptr;
}

HWND Win32Desktop::OwnerWindow() const {
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    HWND w = (*it)->Window();
    if (w != nullptr && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

bool Win32Desktop::Translate(MSG& msg) {
  if (msg.hwnd == nullptr) return false;
  // Messages for child controls are mapped to their top-level window.
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  for (Win32WindowHost* h : open_) {
    // Tab, Shift+Tab, mnemonics, Enter and Esc as in every dialog of the system.
    if (h->Window() == root) return IsDialogMessageW(root, &msg) != FALSE;
  }
  return false;
}

void Win32Desktop::Loop(const std::function<bool()>& done) {
  // PeekMessageW rather than a blocking get, so an empty queue can give an idle tick before
  // WaitMessage blocks.
  while (!done()) {
    ReleaseClosed();
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Seen by every loop down to the outermost.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      if (!Translate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    Win32WindowHost* idle = nullptr;
    // Only the innermost zero-interval host ticks in each empty-queue pass.
    for (auto it = open_.rbegin(); it != open_.rend() && idle == nullptr; ++it)
      if ((*it)->IdleTimer()) idle = *it;
    if (idle != nullptr) {
      idle->IdleTick();
      continue;
    }
    WaitMessage();
  }
  // Frees modeless hosts that closed during the last pass.
  ReleaseClosed();
}

MsgAnswer Win32Desktop::Message(std::string_view text, std::string_view caption, MsgIcon icon,
                                MsgButtons buttons) {
  // A hook that returns nothing lets the real box be shown.
  if (messageHook_) {
    if (auto answer = messageHook_(text, caption, icon, buttons)) return *answer;
  }
  UINT flags = MB_SETFOREGROUND;
  switch (icon) {
    case MsgIcon::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case MsgIcon::Question:
      flags |= MB_ICONQUESTION;
      break;
    case MsgIcon::Exclamation:
      flags |= MB_ICONEXCLAMATION;
      break;
    case MsgIcon::Stop:
      flags |= MB_ICONSTOP;
      break;
    case MsgIcon::None:
      break;
  }
  switch (buttons) {
    case MsgButtons::Ok:
      flags |= MB_OK;
      break;
    case MsgButtons::OkCancel:
      flags |= MB_OKCANCEL;
      break;
    case MsgButtons::YesNo:
      flags |= MB_YESNO;
      break;
  }
  HWND owner = OwnerWindow();
  // With an owner, only that window is disabled; without one, every top-level window of the thread
  // is.
  flags |= owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
  // The wait cursor must not hide the pointer over a question.
  const bool waiting = waitDepth_ > 0;
  if (waiting) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  const int result =
      MessageBoxW(owner, MessageText(text).c_str(), MessageText(caption).c_str(), flags);
  if (waiting) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  switch (result) {
    case IDCANCEL:
      return MsgAnswer::Cancel;
    case IDYES:
      return MsgAnswer::Yes;
    case IDNO:
      return MsgAnswer::No;
    case IDOK:
      return MsgAnswer::Ok;
    default:
      // A box that could not be shown answers like its safe button.
      if (buttons == MsgButtons::YesNo) return MsgAnswer::No;
      if (buttons == MsgButtons::OkCancel) return MsgAnswer::Cancel;
      return MsgAnswer::Ok;
  }
}

void Win32Desktop::SetWaitCursor(bool wait) {
  // The depth is set, not counted: one call with false clears any number of calls with true.
  waitDepth_ = wait ? 1 : 0;
  SetCursor(LoadCursorW(nullptr, wait ? IDC_WAIT : IDC_ARROW));
}

void Win32Desktop::ProcessPending() {
  MSG msg;
  // Only what waits now: a message posted while handling these waits for the next call.
  for (int i = 0; i < 256 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (!Translate(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace zov::win32
