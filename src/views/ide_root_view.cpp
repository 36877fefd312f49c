/*
 * Builds the DisplayOutPut window from the procedure's list of control descriptions. A menu bar
 * and toolbar are stacked above a client area, and every other control is placed absolutely in
 * dialog units. Refresh reapplies the caption, the one-time placement, each control's place, fill,
 * text and visibility, the output text, the entry and the tray icon. Buttons and menu items commit
 * a changed entry before delivering their own Accepted event. The view registers as the
 * procedure's facilities on construction and unregisters in the destructor. It reports geometry
 * only after the stored placement has been applied once.
 */
#include "views/ide_root_view.h"

#if defined(ZOV_IDE_AVAILABLE)
#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include <QGuiApplication>
#include <QScreen>
#include "platform/qt/pictures.h"
#include "views/placement.h"
#include "views/view_text.h"

#include "util/window_position_store.h"

namespace zov::qt {

namespace {

// Splits a 0xRRGGBB integer into channels; 0x336699 gives red 0x33, green 0x66 and blue 0x99. Bits
// above the low 24 are dropped, so callers treat negatives as "no colour" before calling.
QColor Rgb(int rgb) {
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A resize first hands the new layout size to the procedure, then the geometry; a move reports
// geometry only.
class IdeWidget : public HostedWidget {
 public:
  IdeWidget(QtWindowHost& host, IdeRootView& view) : HostedWidget(host), view_(view) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    view_.Resized();
    view_.ReportGeometry();
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    view_.ReportGeometry();
  }

 private:
  IdeRootView& view_;
};

// A box with an optional gradient fill: style 2 runs top to bottom, style 3 left to right.
class BoxWidget : public QWidget {
 public:
  BoxWidget(QWidget* parent, const IdeControl& c) : QWidget(parent) { Set(c); }
  void Set(const IdeControl& c) {
    fill_ = c.fillColor;
    to_ = c.gradientColor;
    style_ = c.gradientStyle;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // A negative fill paints nothing, so the parent shows through the box.
    if (fill_ < 0) return;
    QPainter p(this);
    // A gradient needs both a target colour and a non-zero style; any non-zero style other than 3
    // runs top to bottom.
    if (to_ >= 0 && style_ != 0) {
      QLinearGradient g(0, 0, style_ == 3 ? width() : 0, style_ == 3 ? 0 : height());
      g.setColorAt(0, Rgb(fill_));
      g.setColorAt(1, Rgb(to_));
      p.fillRect(rect(), g);
    } else {
      p.fillRect(rect(), Rgb(fill_));
    }
  }

 private:
  // -1 means no colour has been given.
  int fill_ = -1, to_ = -1, style_ = 0;
};

}  // namespace

IdeRootView::IdeRootView(DisplayOutPut& procedure, QtWindowHost& host, const ViewContext& context)
    : procedure_(procedure),
      host_(host),
      context_(context),
      widget_(std::make_unique<IdeWidget>(host, *this)),
      du_(NearestFont("Arial", 9)) {
  const DisplayOutPutState& s = procedure_.State();
  QWidget* w = widget_.get();
  w->setObjectName(Q(DisplayOutPut::kName));
  w->setFont(NearestFont(Q(s.baseFont), 9));
  w->setWindowIcon(Icon(s.icon));
  w->setWindowTitle(Q(s.caption));

  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  menuBar_ = new QMenuBar(w);
  layout->addWidget(menuBar_);
  client_ = new QWidget(w);

  // Controls are made in list order. A button lands on the toolbar created before it, or on the
  // client area when none came first.
  for (const IdeControl& c : s.controls) {
    const QString name = Q(c.name);
    QWidget* made = nullptr;
    switch (c.kind) {
      case IdeControlKind::MenuBar:
        menuBar_->setObjectName(name);
        break;
      case IdeControlKind::Menu: {
        QMenu* m = menuBar_->addMenu(Q(c.text));
        m->setObjectName(name);
        break;
      }
      case IdeControlKind::MenuItem: {
        auto menus = menuBar_->findChildren<QMenu*>();
        // A menu item with no menu before it is dropped; otherwise it joins the last menu found
        // under the menu bar.
        if (menus.isEmpty()) break;
        QAction* a = menus.back()->addAction(Icon(c.icon), Q(c.text));
        a->setObjectName(name);
        const std::string control = c.name;
        QObject::connect(a, &QAction::triggered, a, [this, control] {
          CommitEntry();
          host_.Deliver({EventKind::Accepted, 0, control});
        });
        break;
      }
      case IdeControlKind::Toolbar: {
        auto* bar = new BoxWidget(w, c);
        bar->setObjectName(name);
        bar->setFixedHeight(du_.Y(20));
        layout->addWidget(bar);
        toolbar_ = bar;
        // The toolbar is recorded here because made stays null for it, which skips the shared
        // naming, font and colour steps below.
        controls_[c.name] = bar;
        break;
      }
      case IdeControlKind::Box:
        // The toolbar gradient is drawn inside the toolbar when one exists; every other box goes
        // into the client area.
        made = new BoxWidget(c.name == "?TOOLBARGRADIENT" && toolbar_ ? toolbar_ : client_, c);
        break;
      case IdeControlKind::Button: {
        auto* b = new QToolButton(toolbar_ != nullptr ? toolbar_ : client_);
        b->setIcon(Icon(c.icon));
        b->setText(Q(c.text));
        b->setToolTip(Q(c.tip));
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const std::string control = c.name;
        QObject::connect(b, &QToolButton::clicked, b, [this, control] {
          CommitEntry();
          host_.Deliver({EventKind::Accepted, 0, control});
        });
        made = b;
        break;
      }
      case IdeControlKind::String:
      case IdeControlKind::Prompt: {
        auto* l = new QLabel(Q(c.text), client_);
        if (c.kind == IdeControlKind::String) {
          auto* shadow = new QGraphicsDropShadowEffect(l);
          shadow->setOffset(1, 1);
          shadow->setBlurRadius(2);
          shadow->setColor(QColor(60, 60, 60));
          l->setGraphicsEffect(shadow);
        }
        made = l;
        break;
      }
      case IdeControlKind::TextArea: {
        output_ = new QPlainTextEdit(client_);
        output_->setReadOnly(true);
        output_->setFrameShape(QFrame::NoFrame);
        output_->setLineWrapMode(QPlainTextEdit::NoWrap);
        made = output_;
        break;
      }
      case IdeControlKind::Entry: {
        entry_ = new QLineEdit(client_);
        // The entry's length is capped at the procedure's limit, so longer text cannot be typed or
        // pasted.
        entry_->setMaxLength(static_cast<int>(DisplayOutPut::kEntryLimit));
        entry_->setToolTip(Q(c.tip));
        const std::string control = c.name;
        QObject::connect(entry_, &QLineEdit::editingFinished, entry_, [this] { CommitEntry(); });
        made = entry_;
        break;
      }
    }
    // The menu bar, menus, menu items and toolbar leave made null: they are named above, and apart
    // from the toolbar are never looked up by Refresh.
    if (made == nullptr) continue;
    made->setObjectName(name);
    if (!c.font.empty())
      made->setFont(NearestFont(Q(c.font), c.fontSize > 0 ? c.fontSize : 9, c.bold));
    // Only the colours that are set, meaning non-negative, go into the style sheet, so a text
    // colour alone keeps the default background.
    if (c.textColor >= 0 || c.backColor >= 0) {
      QString style;
      if (c.textColor >= 0) style += QStringLiteral("color: %1;").arg(Rgb(c.textColor).name());
      if (c.backColor >= 0)
        style += QStringLiteral("background-color: %1;").arg(Rgb(c.backColor).name());
      made->setStyleSheet(style);
    }
    // A later control with the same name replaces the earlier one here, and only the later one is
    // refreshed.
    controls_[c.name] = made;
  }
  layout->addWidget(client_, 1);
  // The gradient is the background: everything else is drawn over it.
  if (auto it = controls_.find("?WINDOWGRADIENT"); it != controls_.end()) it->second->lower();
  // The stored height measures only the client area, so the bars are added. Example: height 200
  // gives du_.Y(200) plus the menu bar's hint plus du_.Y(20).
  w->resize(du_.X(s.width), du_.Y(s.height) + BarsHeight());
  // The position check needs the screen and the window in both units before the window opens.
  QScreen* screen = QGuiApplication::primaryScreen();
  PositionBounds bounds;
  if (screen != nullptr) {
    bounds.screenWidthPx = screen->geometry().width();
    bounds.screenHeightPx = screen->geometry().height();
  }
  bounds.windowWidthDu = s.width;
  bounds.windowHeightDu = s.height;
  bounds.windowWidthPx = w->width();
  // The bars are taken out again so the pixel height matches windowHeightDu, which also leaves
  // them out.
  bounds.windowHeightPx = w->height() - BarsHeight();
  procedure_.SetPositionBounds(bounds);
  procedure_.SetFacilities(this);
  Refresh({});
}

// Unregisters first, so the procedure cannot call back into a view being torn down. Deleting a
// null tray pointer does nothing.
IdeRootView::~IdeRootView() {
  procedure_.SetFacilities(nullptr);
  delete tray_.data();
}

// Uses the control's own font once created, otherwise the window's. A negative width or height
// falls back to the text: width is its advance plus 4 px, height is line height plus 2. Example:
// "Root:" measuring 30 px in a prompt with width 10 du at 15 px gets 34 px.
QRect IdeRootView::Place(const IdeControl& c) const {
  const QFontMetrics fm(controls_.count(c.name) ? controls_.at(c.name)->font() : widget_->font());
  // A prompt or string keeps its whole text when the installed font is wider than the layout's.
  const int textWidth = fm.horizontalAdvance(Q(c.text)) + 4;
  int w = c.width >= 0 ? du_.X(c.width) : textWidth;
  if (c.kind == IdeControlKind::Prompt || c.kind == IdeControlKind::String)
    w = std::max(w, textWidth);
  const int h = c.height >= 0 ? du_.Y(c.height) : fm.height() + 2;
  return QRect(du_.X(c.x), du_.Y(c.y), w, h);
}

void IdeRootView::Refresh(std::string_view control) {
  const DisplayOutPutState& s = procedure_.State();
  widget_->setWindowTitle(Q(s.caption));
  // Placement waits for the first Refresh in which both caption and banner are set; until then
  // ReportGeometry stays silent.
  if (!restored_ && !s.caption.empty() && !s.banner.empty()) {
    // The place restored while the window opened is applied once; later the view reports it.
    restored_ = true;
    const WindowGeometry& g = s.geometry;
    if (g.hasSize) widget_->resize(du_.X(g.width), du_.Y(g.height) + BarsHeight());
    if (g.hasPosition) MoveOnScreen(*widget_, QPoint(du_.X(g.x), du_.Y(g.y)));
    if (g.maximized) widget_->setWindowState(widget_->windowState() | Qt::WindowMaximized);
    ReportGeometry();
  }
  for (const IdeControl& c : s.controls) {
    // A named refresh touches only the matching control. Controls that are not in controls_, such
    // as menu items, are skipped.
    if (!control.empty() && c.name != control) continue;
    auto it = controls_.find(c.name);
    if (it == controls_.end()) continue;
    QWidget* cw = it->second;
    // A negative x leaves the place to the layout, as for the toolbar.
    if (c.x >= 0) cw->setGeometry(Place(c));
    // The window gradient always covers the whole client area, whatever Place computed.
    if (c.name == "?WINDOWGRADIENT") cw->setGeometry(client_->rect());
    if (auto* box = dynamic_cast<BoxWidget*>(cw)) box->Set(c);
    if (auto* label = qobject_cast<QLabel*>(cw)) label->setText(Q(c.text));
    cw->setVisible(c.visible);
  }
  if (output_ != nullptr && (control.empty() || control == "?SNAPCRYPTRETURNSTRING")) {
    const QString text = Q(s.snapCryptReturnString);
    // Comparing first avoids resetting the scroll and cursor when the text has not changed.
    if (output_->toPlainText() != text) output_->setPlainText(text);
  }
  if (entry_ != nullptr && (control.empty() || control == "?DISKLABEL")) {
    const QString text = Q(s.diskLabel);
    if (entry_->text() != text) {
      entry_->setText(text);
      // Clearing the flag keeps CommitEntry from sending the procedure's own text back as if it
      // were typed.
      entry_->setModified(false);
    }
  }
  ShowTrayIcon(s);
  // Each increase of the procedure's counter gives the entry focus once, so later refreshes do not
  // take focus back.
  if (s.focusRequests != focusRequests_ && entry_ != nullptr) {
    focusRequests_ = s.focusRequests;
    entry_->setFocus();
  }
}

void IdeRootView::ShowTrayIcon(const DisplayOutPutState& s) {
  // Deleting nulls the QPointer, so showing again later makes a fresh icon.
  if (!s.trayIconShown) {
    delete tray_.data();
    return;
  }
  // An existing icon is kept as it is, so changes to the icon or tip after it appears are not
  // applied.
  if (tray_ != nullptr) return;
  // The icon asked for is not among the program's pictures; the window's own icon stands in.
  QIcon icon = Icon(s.trayIcon);
  if (icon.isNull()) icon = Icon(s.icon);
  tray_ = new QSystemTrayIcon(icon, widget_.get());
  tray_->setObjectName(QStringLiteral("zovTrayIcon"));
  tray_->setToolTip(Q(s.trayTip));
  // The icon object exists even where the desktop has no tray, but it is shown only where one is
  // available.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

int IdeRootView::BarsHeight() const {
  // Equals the menu bar's hint plus the toolbar's fixed height of 20 dialog units.
  return menuBar_->sizeHint().height() + du_.Y(20);
}

// Runs on every resize, even before placement is restored. The height excludes the bars and is
// clamped at 0, then Resized is delivered and the window gradient is stretched over the new client
// area.
void IdeRootView::Resized() {
  procedure_.SetWindowSize(du_.ToX(widget_->width()),
                           du_.ToY(std::max(0, widget_->height() - BarsHeight())));
  host_.Deliver({EventKind::Resized, 0, {}});
  if (auto it = controls_.find("?WINDOWGRADIENT"); it != controls_.end())
    it->second->setGeometry(client_->rect());
}

void IdeRootView::TakeEntry() {
  if (entry_ != nullptr) procedure_.SetDiskLabel(entry_->text().toStdString());
}

void IdeRootView::CommitEntry() {
  // A typed root is accepted before whatever control comes next: the buttons take no focus, so
  // the entry would otherwise be accepted only after their command, or never.
  if (entry_ == nullptr || !entry_->isModified()) return;
  entry_->setModified(false);
  TakeEntry();
  host_.Deliver({EventKind::Accepted, 0, "?DISKLABEL"});
}

void IdeRootView::ReportGeometry() {
  if (!restored_) return;
  // The size is the layout's measure, the area below the menu bar and the toolbar, so a window
  // left as it opened saves the layout's height and opens the same size again.
  WindowGeometry g = GeometryOf(*widget_, du_);
  // While maximized, the normal geometry's height is used, so the maximized size is never saved as
  // the window's size.
  const QRect normal = widget_->isMaximized() ? widget_->normalGeometry() : widget_->geometry();
  g.height = du_.ToY(std::max(0, normal.height() - BarsHeight()));
  procedure_.SetGeometry(g);
}

void IdeRootView::Restart() {
  // Does nothing when the context holds no restart callback.
  if (context_.restart != nullptr) context_.restart();
}

}  // namespace zov::qt
#endif
