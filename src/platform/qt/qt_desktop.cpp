/*
 * Hosts window procedures in Qt widgets and gives them message boxes, a wait cursor and signal
 * handling. RunModal or OpenModeless builds a QtWindowHost, whose Run adds it to the desktop's
 * open_ list, gets a widget from the view factory registered for the window name (or a PlainView)
 * and delivers Opened. Timer ticks, queued posts and widget input all pass through the host's
 * EventDispatch. When the dispatch finishes, Finished hides the widget, drops the host from open_,
 * quits a modal loop and emits closed, which deletes a modeless host later.
 */
#include "platform/qt/qt_desktop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <algorithm>

#include "platform/posix/desktop/signal_pipe.h"

namespace zov::qt {

QString MessageText(std::string_view text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QLatin1Char('|'), QLatin1Char('\n'));
  return s;
}

// ---------------------------------------------------------------- QtWindowHost

QtWindowHost::QtWindowHost(QtDesktop& desktop, WindowProcedure& procedure, bool modal)
    : desktop_(desktop),
      procedure_(procedure),
      events_(*this, procedure, [this] { Finished(); }),
      modal_(modal) {
  connect(&timer_, &QTimer::timeout, this, [this] { Deliver({EventKind::Timer, 0, {}}); });
}

QtWindowHost::~QtWindowHost() {
  timer_.stop();
  // Members are destroyed in reverse order, which would leave the view, whose widget refers back
  // to this host, alive after loop_, timer_ and events_; resetting it here destroys it first.
  view_.reset();
}

void QtWindowHost::SetOwnedProcedure(std::unique_ptr<WindowProcedure> procedure) {
  owned_ = std::move(procedure);
}

// Hundredths to milliseconds: 50 gives a 500 ms interval; a negative value is clamped to 0.
void QtWindowHost::StartTimer(int hundredths) {
  // An interval of 0 fires whenever the event loop has nothing else to do, so input is still
  // handled between ticks.
  timer_.start(std::max(0, hundredths) * 10);
}

void QtWindowHost::StopTimer() {
  timer_.stop();
}

void QtWindowHost::PostEvent(int number) {
  // Queued, so the event reaches the procedure only after the current event has returned, never
  // from inside it.
  QMetaObject::invokeMethod(
      this,
      [this, number] {
        Deliver({EventKind::Posted, number, {}});
      },
      Qt::QueuedConnection);
}

void QtWindowHost::PostAccepted(std::string_view control) {
  // Copied because the caller's string_view may be gone when the queued lambda runs.
  std::string name(control);
  QMetaObject::invokeMethod(
      this,
      [this, name] {
        Deliver({EventKind::Accepted, 0, name});
      },
      Qt::QueuedConnection);
}

void QtWindowHost::Close() {
  events_.RequestClose();
  // Outside an event the window closes as soon as the loop runs again.
  if (!events_.InEvent())
    QMetaObject::invokeMethod(
        this, [this] { events_.Finish(); }, Qt::QueuedConnection);
}

void QtWindowHost::Redraw(std::string_view control) {
  if (view_) view_->Refresh(control);
}

void QtWindowHost::Register(EventHandler& handler) {
  events_.Register(handler);
}

void QtWindowHost::Unregister(EventHandler& handler) {
  events_.Unregister(handler);
}

Ui& QtWindowHost::GetUi() {
  return desktop_;
}

void QtWindowHost::Deliver(const WindowEvent& e) {
  events_.Deliver(e);
}

void QtWindowHost::Finished() {
  // Only hidden here; the widget belongs to the view, which this host owns and destroys with it.
  if (QWidget* w = Widget()) w->hide();
  desktop_.WindowClosed(this);
  // A modeless host never runs loop_; for a modal one this lets Run's exec return.
  if (loop_.isRunning()) loop_.quit();
  emit closed();
}

void QtWindowHost::Run() {
  // Added to open_ before the view exists, so FindWindow and message boxes during Opened already
  // see this host.
  desktop_.WindowOpened(this);
  view_ = desktop_.CreateView(procedure_, *this);
  // A window name with no registered factory gets an empty PlainView.
  if (!view_) view_ = std::make_unique<PlainView>(*this);
  QWidget* w = view_->Widget();
  if (modal_) w->setWindowModality(Qt::ApplicationModal);
  if (view_->ShowBeforeOpened()) w->show();
  Deliver({EventKind::Opened, 0, {}});
  // The procedure may close the window while handling Opened; then nothing is shown or waited for.
  if (events_.Closed()) return;
  // A view that put off showing itself is shown now, unless a close is pending.
  if (!events_.CloseRequested() && !w->isVisible()) w->show();
  if (modal_ && !events_.Closed()) loop_.exec();
}

// ---------------------------------------------------------------- PlainView

void HostedWidget::closeEvent(QCloseEvent* e) {
  // Once the window has closed, the close proceeds; before that it is refused and left to the
  // procedure as a CloseRequest event.
  if (host_.Closed()) return;
  e->ignore();
  host_.Deliver({EventKind::CloseRequest, 0, {}});
}

void HostedWidget::keyPressEvent(QKeyEvent* e) {
  if (alertEscape_ && e->key() == Qt::Key_Escape) {
    // 27 is the Escape character code.
    host_.Deliver({EventKind::AlertKey, 27, {}});
    return;
  }
  QWidget::keyPressEvent(e);
}

PlainView::PlainView(QtWindowHost& host) : widget_(std::make_unique<HostedWidget>(host)) {
  const auto name = host.Procedure().WindowName();
  widget_->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  widget_->setWindowTitle(widget_->objectName());
  widget_->resize(320, 200);
}

// ---------------------------------------------------------------- QtDesktop

QtDesktop::QtDesktop() = default;

QtDesktop::~QtDesktop() {
  // The notifier goes first, so it never watches the pipe's descriptor after the pipe is
  // destroyed.
  delete notifier_;
  notifier_ = nullptr;
  signals_.reset();
}

void QtDesktop::RunModal(WindowProcedure& procedure) {
  QtWindowHost host(*this, procedure, true);
  host.Run();
}

void QtDesktop::OpenModeless(std::unique_ptr<WindowProcedure> procedure) {
  auto* host = new QtWindowHost(*this, *procedure, false);
  host->SetOwnedProcedure(std::move(procedure));
  // After it emits closed, the host is deleted by the event loop together with the procedure it
  // now owns.
  connect(host, &QtWindowHost::closed, host, &QObject::deleteLater);
  host->Run();
}

void QtDesktop::RegisterView(std::string name, ViewFactory factory) {
  factories_[std::move(name)] = std::move(factory);
}

std::unique_ptr<WindowView> QtDesktop::CreateView(WindowProcedure& procedure, QtWindowHost& host) {
  auto it = factories_.find(procedure.WindowName());
  if (it == factories_.end()) return nullptr;
  return it->second(procedure, host);
}

void QtDesktop::WindowOpened(QtWindowHost* host) {
  open_.push_back(host);
}

void QtDesktop::WindowClosed(QtWindowHost* host) {
  // Erase-remove drops every entry for the host, so a host added twice is cleared completely.
  open_.erase(std::remove(open_.begin(), open_.end(), host), open_.end());
}

QtWindowHost* QtDesktop::FindWindow(std::string_view name) const {
  // Searched from the newest entry, so the innermost window of that name is found.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    if ((*it)->Procedure().WindowName() == name) return *it;
  return nullptr;
}

MsgAnswer QtDesktop::Message(std::string_view text, std::string_view caption, MsgIcon icon,
                             MsgButtons buttons) {
  // A hook that returns an answer keeps the box from being shown at all.
  if (messageHook_) {
    if (auto answer = messageHook_(text, caption, icon, buttons)) return *answer;
  }
  QWidget* parent = nullptr;
  // The box is parented to the newest visible window, or has no parent when none is visible.
  for (auto it = open_.rbegin(); it != open_.rend() && parent == nullptr; ++it) {
    QWidget* w = (*it)->Widget();
    if (w != nullptr && w->isVisible()) parent = w;
  }
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("zovMessageBox"));
  box.setWindowTitle(MessageText(caption));
  box.setText(MessageText(text));
  switch (icon) {
    case MsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case MsgIcon::Question:
      box.setIcon(QMessageBox::Question);
      break;
    case MsgIcon::Exclamation:
      box.setIcon(QMessageBox::Warning);
      break;
    case MsgIcon::Stop:
      box.setIcon(QMessageBox::Critical);
      break;
    case MsgIcon::None:
      break;
  }
  switch (buttons) {
    case MsgButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MsgButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MsgButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
  }
  // The wait cursor must not hide the pointer over a question.
  const bool waiting = waitDepth_ > 0;
  if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int result = box.exec();
  if (waiting) QApplication::restoreOverrideCursor();
  switch (result) {
    case QMessageBox::Cancel:
      return MsgAnswer::Cancel;
    case QMessageBox::Yes:
      return MsgAnswer::Yes;
    case QMessageBox::No:
      return MsgAnswer::No;
    default:
      // Closing the box without a button answers like Cancel or No where there is one.
      if (buttons == MsgButtons::YesNo && result != QMessageBox::Ok) return MsgAnswer::No;
      if (buttons == MsgButtons::OkCancel && result != QMessageBox::Ok) return MsgAnswer::Cancel;
      return MsgAnswer::Ok;
  }
}

void QtDesktop::SetWaitCursor(bool wait) {
  // waitDepth_ is only ever 0 or 1: repeated wait requests push one override cursor and one end
  // request pops it, so the calls need not balance.
  if (wait && waitDepth_ == 0) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitDepth_ = 1;
  } else if (!wait && waitDepth_ > 0) {
    QApplication::restoreOverrideCursor();
    waitDepth_ = 0;
  }
}

void QtDesktop::ProcessPending() {
  QCoreApplication::processEvents();
}

bool QtDesktop::WatchSignals() {
  // A second call keeps the pipe already installed and reports success.
  if (signals_) return true;
  auto pipe = std::make_unique<SignalPipe>();
  if (!pipe->Install()) return false;
  signals_ = std::move(pipe);
  // The notifier fires inside the event loop whenever the pipe's read descriptor becomes readable.
  notifier_ = new QSocketNotifier(signals_->ReadDescriptor(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnSignal(); });
  return true;
}

void QtDesktop::OnSignal() {
  if (!signals_) return;
  // Drains every pending request; with no window open each one is discarded.
  for (SignalRequest r = signals_->Next(); r != SignalRequest::None; r = signals_->Next()) {
    if (open_.empty()) continue;
    if (r == SignalRequest::Restart) {
      // A restart goes only to the last window opened, the innermost one.
      open_.back()->PostEvent(event::kRestart);
    } else {
      // Innermost first, so every window of the program closes and saves what it keeps.
      for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        (*it)->PostEvent(event::kCloseWindow);
    }
  }
}

}  // namespace zov::qt
