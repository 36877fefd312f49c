/*
 * Builds the Qt main window of the command menu from its procedure's control list, and serves that
 * procedure as its facilities: control refresh, menus, caption, placement, fading, tray icon and
 * minimizing. User actions travel the other way, as events delivered through the window host, so
 * the procedure decides what a click or a close does. Geometry is given in dialog units of the
 * window's font and converted by du_. The view registers with the procedure when built and
 * unregisters first when destroyed.
 */
#include "views/command_menu_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>

#include "platform/bench_stamp.h"
#include "platform/qt/pictures.h"
#include "shell/identity.h"
#include "shell/splash.h"
#include "util/config.h"
#include "util/window_position_store.h"
#include "views/placement.h"
#include "views/view_text.h"

namespace zov::qt {

namespace {

class MainWidget : public QWidget {
 public:
  MainWidget(QtWindowHost& host, CommandMenuView& view) : host_(host), view_(view) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The procedure decides; the widget is hidden when the window has closed.
    if (host_.Closed()) {
      e->accept();
      return;
    }
    // Closing is refused here and asked of the procedure as a CloseRequest; once the host reports
    // the window closed, the next close is accepted.
    e->ignore();
    host_.Deliver({EventKind::CloseRequest, 0, {}});
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Laying out before delivering the event lets the procedure see the children at their new
    // places.
    view_.LayOut();
    host_.Deliver({EventKind::Resized, 0, {}});
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized()) view_.Minimized();
  }

 private:
  QtWindowHost& host_;
  CommandMenuView& view_;
};

// The rounded box behind the message line: a vertical gradient between its two colours.
class GradientBox : public QWidget {
 public:
  using QWidget::QWidget;
  QColor from = Qt::white, to = Qt::white;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    QPainterPath path;
    // Shrinking the rectangle by half a pixel keeps the antialiased outline inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, g);
  }
};

}  // namespace

CommandMenuView::CommandMenuView(ZOVHTTPSSetupMain& procedure, QtWindowHost& host,
                                 const ViewContext& context)
    : procedure_(procedure),
      host_(host),
      context_(context),
      widget_(std::make_unique<MainWidget>(host, *this)),
      du_(NearestFont("Segoe UI", 9)) {
  QWidget* w = widget_.get();
  w->setObjectName(Q(ZOVHTTPSSetupMain::kName));
  w->setFont(NearestFont("Segoe UI", 9));
  w->setWindowTitle(Q(identity::kDesignCaption));
  w->setWindowIcon(Icon(identity::kDefaultIcon));
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor(220, 220, 220));
  w->setPalette(pal);

  // Controls are created in the procedure's order, so a button goes on the toolbar only when a
  // Toolbar control came before it. Object names are the control names, which Refresh uses to find
  // the widgets again.
  for (const ControlState& c : procedure_.Controls()) {
    const QString name = Q(c.name);
    switch (c.kind) {
      case ControlKind::Toolbar:
        toolbar_ = new QWidget(w);
        toolbar_->setObjectName(name);
        break;
      case ControlKind::Button: {
        auto* b = new QToolButton(toolbar_ != nullptr ? toolbar_ : w);
        b->setObjectName(name);
        b->setAutoRaise(true);
        b->setIcon(Icon(c.icon));
        b->setToolTip(Q(c.tip));
        if (!c.text.empty()) {
          b->setText(Q(c.text));
          b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        b->setGeometry(du_.Rect(c.x, c.y, c.width, c.height));
        b->setIconSize(QSize(16, 16));
        // The lambda captures a copy of the name, not the loop's reference into the control list.
        const std::string control = c.name;
        QObject::connect(b, &QToolButton::clicked, b, [this, control] {
          host_.Deliver({EventKind::Accepted, 0, control});
        });
        buttons_[c.name] = b;
        break;
      }
      case ControlKind::Box: {
        auto* box = new GradientBox(w);
        box->setObjectName(name);
        box_ = box;
        break;
      }
      case ControlKind::Prompt:
        prompt_ = new QLabel(Q(c.text), w);
        prompt_->setObjectName(name);
        prompt_->setIndent(du_.X(4));
        break;
      case ControlKind::Browser:
        browserArea_ = new QWidget(w);
        browserArea_->setObjectName(name);
        browserArea_->setAccessibleName(Q(c.text));
        break;
    }
  }
  // The message line and its box stay in front, so the steps' progress texts are seen.
  if (browserArea_ != nullptr) browserArea_->lower();
  // The box sits directly under the label, so the label's text is drawn over the gradient.
  if (box_ != nullptr && prompt_ != nullptr) box_->stackUnder(prompt_);
  browser_ = std::make_unique<WebBrowser>(browserArea_, [this] {
    return context_.config != nullptr ? QString::fromStdString(context_.config->ExtraCaFile())
                                      : QString();
  });
  // The own page's button opens the settings window through the window's procedure.
  QObject::connect(browser_.get(), &WebBrowser::settingsRequested, w,
                   [this] { host_.PostAccepted(ZOVHTTPSSetupMain::kSettingsCommand); });
  browser_->SetUnreachableNote([this] {
    // A note is given only when a config exists and no server URL was set, meaning the built-in
    // address was used.
    if (context_.config == nullptr || context_.config->ServerUrlSet()) return QString();
    return QStringLiteral(
               "No install server has been set yet, so the built-in address %1 was "
               "tried.")
        .arg(QString::fromStdString(context_.config->ServerUrl()));
  });
  w->resize(du_.Size(ZOVHTTPSSetupMain::kWidth, ZOVHTTPSSetupMain::kHeight));
  // Smaller than this, toolbar buttons would be cut off and could not be reached.
  int right = 0;
  for (const auto& [name, button] : buttons_)
    right = std::max(right, button->geometry().right() + 1);
  // Example: a rightmost button ending at pixel 400 gives a minimum width of 400 plus 3 dialog
  // units; the minimum height fits the toolbar and one 18-unit message line, as LayOut places
  // them.
  w->setMinimumSize(right + du_.X(3), du_.Y(ZOVHTTPSSetupMain::kToolbarHeight + 18));
  procedure_.SetFacilities(this);
  QObject::connect(&host_, &QtWindowHost::closed, widget_.get(), [] { BenchStamp("window gone"); });
  // An empty control name refreshes every control; LayOut is called directly so the children have
  // their places before the window is first shown.
  Refresh({});
  LayOut();
}

CommandMenuView::~CommandMenuView() {
  // Unregistering first keeps the procedure from reaching this view while the tray icon and
  // browser are taken down.
  procedure_.SetFacilities(nullptr);
  RemoveTrayIcon();
  browser_.reset();
}

void CommandMenuView::LayOut() {
  const int width = widget_->width();
  const int toolbarHeight = du_.Y(ZOVHTTPSSetupMain::kToolbarHeight);
  const int lineHeight = du_.Y(18);
  if (toolbar_ != nullptr) toolbar_->setGeometry(0, 0, width, toolbarHeight);
  // The message line and its box take the document view's width.
  if (prompt_ != nullptr) prompt_->setGeometry(0, toolbarHeight, width, lineHeight);
  // The box is inset by 2 dialog units on each side and has the message line's height.
  if (box_ != nullptr) box_->setGeometry(du_.X(2), toolbarHeight, width - du_.X(4), lineHeight);
  // The document view starts below the message line, so the page's heading is never hidden.
  if (browserArea_ != nullptr)
    browserArea_->setGeometry(0, toolbarHeight + lineHeight, width,
                              std::max(0, widget_->height() - toolbarHeight - lineHeight));
}

void CommandMenuView::Refresh(std::string_view control) {
  for (const ControlState& c : procedure_.Controls()) {
    // An empty name selects every control; otherwise only the control with that name is refreshed.
    if (!control.empty() && c.name != control) continue;
    QWidget* target = widget_->findChild<QWidget*>(Q(c.name));
    if (target == nullptr) continue;
    target->setVisible(c.visible);
    if (c.kind == ControlKind::Prompt) {
      // The cast relies on Prompt controls having been created as QLabel in the constructor.
      auto* label = static_cast<QLabel*>(target);
      label->setText(Q(c.text));
      QString style;
      // A negative colour means none; any other is written as six hex digits, so 0xFF8000 gives
      // "#ff8000". The style is set even when empty, which clears colours left by an earlier
      // refresh.
      if (c.background >= 0)
        style +=
            QStringLiteral("background-color: #%1;").arg(c.background, 6, 16, QLatin1Char('0'));
      if (c.textColour >= 0)
        style += QStringLiteral("color: #%1;").arg(c.textColour, 6, 16, QLatin1Char('0'));
      label->setStyleSheet(style);
    }
  }
  widget_->update();
}

int CommandMenuView::PopupMenu(const std::vector<MenuItem>& items) {
  QMenu menu(widget_.get());
  menu.setObjectName(QStringLiteral("zovPopupMenu"));
  QString style;
  for (const MenuItem& item : items) {
    QAction* a = menu.addAction(Icon(item.icon), Q(item.text));
    // A weight of 700 or more asks for bold, 401 to 699 gives demi-bold, and 400 or less keeps the
    // normal weight.
    QFont f = NearestFont(Q(item.font), item.size, item.weight >= 700);
    if (item.weight > 400 && item.weight < 700) f.setWeight(QFont::DemiBold);
    a->setFont(f);
    if (item.rgb != 0)
      style = QStringLiteral("QMenu::item { color: #%1; }").arg(item.rgb, 6, 16, QLatin1Char('0'));
  }
  if (!style.isEmpty()) menu.setStyleSheet(style);
  QAction* chosen = menu.exec(QCursor::pos());
  if (chosen == nullptr) return 0;
  // The result counts from 1 in item order, so the second item gives 2; 0 means the menu was
  // dismissed.
  return static_cast<int>(menu.actions().indexOf(chosen)) + 1;
}

void CommandMenuView::SetCaption(std::string_view caption) {
  widget_->setWindowTitle(Q(caption));
}

void CommandMenuView::RestorePosition(std::string_view procedure) {
  RestorePlacement(*widget_, du_, context_.positions, procedure);
}

void CommandMenuView::SavePosition(std::string_view procedure) {
  SavePlacement(*widget_, du_, context_.positions, procedure);
}

void CommandMenuView::FadeIn(int milliseconds) {
  BenchStamp("menu shown");
  // Opacity is set to 0 before showing, so the window never appears at full strength first. The
  // animation belongs to the widget and deletes itself when stopped, so this call returns at once.
  widget_->setWindowOpacity(0.0);
  widget_->show();
  widget_->activateWindow();
  auto* fade = new QPropertyAnimation(widget_.get(), "windowOpacity", widget_.get());
  fade->setDuration(milliseconds);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void CommandMenuView::FadeOut(int milliseconds) {
  if (!widget_->isVisible()) return;
  BenchStamp("fade-out start");
  QPropertyAnimation fade(widget_.get(), "windowOpacity");
  fade.setDuration(milliseconds);
  fade.setStartValue(widget_->windowOpacity());
  fade.setEndValue(0.0);
  QEventLoop wait;
  QObject::connect(&fade, &QPropertyAnimation::finished, &wait, &QEventLoop::quit);
  fade.start();
  // The call blocks in a local event loop until the fade ends; user input is held back meanwhile,
  // while other events still run.
  wait.exec(QEventLoop::ExcludeUserInputEvents);
}

void CommandMenuView::AddTrayIcon(std::string_view tip, std::string_view iconResource) {
  // A second call is ignored while an icon exists.
  if (tray_ != nullptr) return;
  tray_ = new QSystemTrayIcon(Icon(iconResource), widget_.get());
  tray_->setObjectName(QStringLiteral("zovTrayIcon"));
  tray_->setToolTip(Q(tip));
  QObject::connect(tray_, &QSystemTrayIcon::activated, tray_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::DoubleClick)
                       procedure_.TrayDoubleClicked(host_);
                     else if (reason == QSystemTrayIcon::Context)
                       procedure_.TrayRightButtonReleased(host_);
                   });
  // Without a system tray the icon exists but stays hidden, so HidesWhenMinimized stays false.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

void CommandMenuView::RemoveTrayIcon() {
  if (tray_ == nullptr) return;
  tray_->hide();
  delete tray_.data();
}

bool CommandMenuView::HidesWhenMinimized() const {
  return tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable() && tray_->isVisible();
}

void CommandMenuView::Minimized() {
  // Without a tray icon to bring it back, a hidden window would be lost: it stays minimized
  // on the task bar instead.
  if (HidesWhenMinimized()) widget_->hide();
}

void CommandMenuView::RestoreWindow() {
  // Clearing only the minimized flag keeps a maximized state; show is needed because minimizing
  // may have hidden the widget.
  widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
  widget_->show();
  widget_->raise();
  widget_->activateWindow();
}

void CommandMenuView::MinimizeWindow() {
  widget_->setWindowState(widget_->windowState() | Qt::WindowMinimized);
  if (HidesWhenMinimized()) widget_->hide();
}

void CommandMenuView::ShowAboutWindow() {
  // Without a reporter no about window is opened.
  if (context_.reporter == nullptr) return;
  auto splash = std::make_unique<SplashWindow>(*context_.reporter);
  splash->SetRestart(context_.restart);
  // Ownership of the splash window passes to the desktop.
  host_.Desktop().OpenModeless(std::move(splash));
}

void CommandMenuView::Restart() {
  // Without a restart callback this does nothing.
  if (context_.restart != nullptr) context_.restart();
}

}  // namespace zov::qt
