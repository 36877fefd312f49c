#pragma once
// The Qt window host: one top-level widget per window procedure, a QTimer per window in
// hundredths of a second, private events queued behind the current event, a modal event loop
// per RunModal, and message boxes with "|" as line breaks.
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_dispatch.h"
#include "platform/window_host.h"

class QSocketNotifier;

namespace zov {
class SignalPipe;
}

namespace zov::qt {

class QtDesktop;
class QtWindowHost;

// Renders one procedure's control state.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual QWidget* Widget() = 0;
  // Re-reads the state of one control, or of every control when empty.
  virtual void Refresh(std::string_view control) = 0;
  // Shown before its procedure sees "opened"; a window that shows itself later says false.
  virtual bool ShowBeforeOpened() const { return true; }
};

using ViewFactory = std::function<std::unique_ptr<WindowView>(WindowProcedure&, QtWindowHost&)>;

class QtWindowHost : public QObject, public WindowHost {
  Q_OBJECT
 public:
  QtWindowHost(QtDesktop& desktop, WindowProcedure& procedure, bool modal);
  ~QtWindowHost() override;

  void StartTimer(int hundredths) override;
  void StopTimer() override;
  bool TimerRunning() const override { return timer_.isActive(); }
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
  QWidget* Widget() { return view_ ? view_->Widget() : nullptr; }
  QtDesktop& Desktop() { return desktop_; }

  // Opens the window and, for a modal one, runs its loop until it has closed.
  void Run();
  // For a modeless window: deletes the host (and an owned procedure) after it closed.
  void SetOwnedProcedure(std::unique_ptr<WindowProcedure> procedure);

 signals:
  void closed();

 private:
  void Finished();

  QtDesktop& desktop_;
  WindowProcedure& procedure_;
  std::unique_ptr<WindowProcedure> owned_;
  std::unique_ptr<WindowView> view_;
  EventDispatch events_;
  QTimer timer_;
  QEventLoop loop_;
  bool modal_;
};

// A view that shows a window without controls of its own (for procedures without a view).
class PlainView : public WindowView {
 public:
  explicit PlainView(QtWindowHost& host);
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view) override {}

 private:
  std::unique_ptr<QWidget> widget_;
};

// The widget of a window: a close through the title bar, and the Esc key where the window
// alerts it, reach the procedure as events instead of acting on their own.
class HostedWidget : public QWidget {
 public:
  explicit HostedWidget(QtWindowHost& host, bool alertEscape = false)
      : host_(host), alertEscape_(alertEscape) {}

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  QtWindowHost& host_;

 private:
  bool alertEscape_;
};

class QtDesktop : public QObject, public Desktop, public Ui {
  Q_OBJECT
 public:
  QtDesktop();
  ~QtDesktop() override;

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

  // Views by window name.
  void RegisterView(std::string name, ViewFactory factory);
  std::unique_ptr<WindowView> CreateView(WindowProcedure& procedure, QtWindowHost& host);

  // Answers message boxes instead of the user (tests); returning nothing shows the box.
  using MessageHook = std::function<std::optional<MsgAnswer>(
      std::string_view text, std::string_view caption, MsgIcon icon, MsgButtons buttons)>;
  void SetMessageHook(MessageHook hook) { messageHook_ = std::move(hook); }

  // Termination signals become the close event of every open window, the restart signal the
  // restart event of the innermost one.
  bool WatchSignals();

  // Open windows, outermost first.
  const std::vector<QtWindowHost*>& OpenWindows() const { return open_; }
  QtWindowHost* FindWindow(std::string_view name) const;

  // Called by hosts.
  void WindowOpened(QtWindowHost* host);
  void WindowClosed(QtWindowHost* host);

 private:
  void OnSignal();
  std::map<std::string, ViewFactory, std::less<>> factories_;
  std::vector<QtWindowHost*> open_;
  MessageHook messageHook_;
  int waitDepth_ = 0;
  std::unique_ptr<SignalPipe> signals_;
  QSocketNotifier* notifier_ = nullptr;
};

// "|" starts a new line in a message text.
QString MessageText(std::string_view text);

}  // namespace zov::qt
