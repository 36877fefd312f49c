/*
 * Builds the borderless splash and about window at fixed dialog-unit positions and fills its
 * labels and about text from the SplashWindow procedure on each Refresh. Every way of dismissing
 * it is turned into one CloseRequest event delivered through the host: a click on the window or
 * any child, losing the focus after having had it, or a close from the window system. The
 * procedure then decides when the window really closes. Each path checks the host's Closed()
 * first, so nothing is delivered once the window is gone.
 */
#include "views/splash_view.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QTextEdit>

#include "platform/bench_stamp.h"
#include "platform/qt/pictures.h"
#include "views/view_text.h"

namespace zov::qt {

namespace {

// Any click on the window or its controls, and losing the focus, ask the window to close.
class SplashWidget : public QWidget {
 public:
  explicit SplashWidget(QtWindowHost& host) : host_(host) {}

  // Installed on every child in the constructor, so a press or double-click on a label or the
  // about text is swallowed here and never reaches the child.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
      Ask();
      return true;
    }
    return QWidget::eventFilter(watched, e);
  }

 protected:
  // The bench stamp is taken on the first paint only; painted_ keeps later repaints from stamping
  // again.
  void paintEvent(QPaintEvent* e) override {
    QWidget::paintEvent(e);
    if (!painted_) BenchStamp("splash shown");
    painted_ = true;
  }
  void mousePressEvent(QMouseEvent*) override { Ask(); }
  void mouseDoubleClickEvent(QMouseEvent*) override { Ask(); }
  // Focus loss asks to close only after the window has once been active, so a splash that never
  // got the focus is not closed by its first deactivation.
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::ActivationChange) return;
    if (isActiveWindow()) {
      wasActive_ = true;
    } else if (wasActive_) {
      Ask();
    }
  }
  // While the host is still open, the close is refused and routed through the procedure as a
  // request; once the host reports Closed, the event is left accepted and the window goes.
  void closeEvent(QCloseEvent* e) override {
    if (host_.Closed()) return;
    e->ignore();
    Ask();
  }

 private:
  // Guarded so that no request is delivered after the host has closed, which the click, focus and
  // close paths could otherwise trigger during teardown.
  void Ask() {
    if (!host_.Closed()) host_.Deliver({EventKind::CloseRequest, 0, {}});
  }
  QtWindowHost& host_;
  bool wasActive_ = false;
  bool painted_ = false;
};

// Creates a named label as a child of parent, which then owns it, and places it at the given
// rectangle.
QLabel* Text(QWidget* parent, const char* name, const QString& text, QRect place) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setGeometry(place);
  return l;
}

}  // namespace

SplashView::SplashView(SplashWindow& procedure, QtWindowHost& host)
    : procedure_(procedure),
      widget_(std::make_unique<SplashWidget>(host)),
      du_(NearestFont("MS Sans Serif", 8)) {
  QWidget* w = widget_.get();
  w->setObjectName(Q(SplashWindow::kName));
  w->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  w->setFont(NearestFont("MS Sans Serif", 8));
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, QColor(247, 247, 247));
  w->setPalette(pal);
  w->setFixedSize(du_.Size(splash::kWidth, splash::kHeight));
  w->setWindowIcon(Icon(splash::kIcon));
  // Borderless, so the title is seen only by the window system (task lists, automation).
  w->setWindowTitle(QStringLiteral("About ZOVHTTPS SETUP"));

  // The picture fills the left band of the window from top to bottom.
  const QSize pictureSize(du_.X(140), du_.Y(splash::kHeight));
  // Empty label that only carries the picture, scaled to the left band: 140 dialog units wide and
  // the window's full height.
  auto* image = Text(w, "?IMAGE1", {}, QRect(QPoint(0, 0), pictureSize));
  image->setPixmap(Picture(splash::kPicture, pictureSize));

  // The placeholder texts given here are the ones Refresh compares against, so they must stay
  // identical to the strings there.
  build_ = Text(w, "?BUILDNUMBERSTAMP", QStringLiteral("Build number appears here"),
                du_.Rect(167, 10, 237, 16));
  QFont bold = NearestFont("Segoe UI", 14, true);
  build_->setFont(bold);
  build_->setStyleSheet(QStringLiteral("color: #B71C1C;"));
  copyright_ = Text(w, "?COPYRIGHTSTAMP", QStringLiteral("Your copyright stamp appears here"),
                    du_.Rect(147, 42, 268, 14));
  about_ = new QTextEdit(w);
  about_->setObjectName(QStringLiteral("?TELLMETEXT"));
  about_->setReadOnly(true);
  about_->setGeometry(du_.Rect(147, 58, 268, 236));
  about_->setFont(NearestFont("Segoe UI", 9));
  dateTime_ = Text(w, "?DATETIMESTAMP", QStringLiteral("Date/Time stamp appears here"),
                   du_.Rect(147, 311, 268, 14));
  version_ = Text(w, "?PMTCLAVERSION", QStringLiteral("C10"), du_.Rect(39, 296, 63, 21));
  version_->setStyleSheet(QStringLiteral("color: white;"));
  auto* icon = Text(w, "?IMAGE2", {}, du_.Rect(147, 11, 24, 22));
  icon->setPixmap(Picture(splash::kIcon, QSize(32, 32)));
  auto* caption =
      Text(w, "?PMTCLAVERSION:2", Q(splash::kVersionCaption), du_.Rect(19, 267, 98, 21));
  caption->setStyleSheet(QStringLiteral("color: white;"));
  caption->setFont(NearestFont("Segoe UI", 12, true));

  // Only direct children get the filter; the text edit's viewport is its own child and receives
  // the mouse presses, so it gets the filter separately below.
  for (QObject* child : w->children())
    if (auto* cw = qobject_cast<QWidget*>(child)) cw->installEventFilter(w);
  about_->viewport()->installEventFilter(w);
}

// The control name is ignored; every field is refilled from the procedure on each call.
void SplashView::Refresh(std::string_view) {
  build_->setText(Q(procedure_.BuildNumber()));
  copyright_->setText(Q(procedure_.Copyright()));
  if (procedure_.Copyright() != "Your copyright stamp appears here")
    copyright_->setFont(NearestFont("Segoe UI", 12));
  dateTime_->setText(Q(procedure_.DateTimeStamp()));
  if (procedure_.DateTimeStamp() != "Date/Time stamp appears here")
    dateTime_->setFont(NearestFont("Segoe UI", 12));
  version_->setText(Q(procedure_.Version()));
  if (procedure_.Version() != "C10") version_->setFont(NearestFont("Segoe UI", 17, true));
  QString about = Q(procedure_.AboutBox());
  // Line breaks are normalised to \n so the comparison below matches the text edit's plain text.
  // Setting it only when it differs keeps an unchanged refresh from resetting the view's content
  // and cursor.
  about.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (about_->toPlainText() != about) about_->setPlainText(about);
}

}  // namespace zov::qt
