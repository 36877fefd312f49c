/*
 * Builds the fixed-size container-unpacking window from controls placed absolutely in dialog
 * units, and keeps it in step with the ExtractionWindow procedure's state. Data flows both ways.
 * Refresh copies the state into all controls (empty name) or one named control. CommitEdits writes
 * changed fields back into the state and delivers an Accepted event named after each field. Both
 * buttons commit pending edits before delivering their own Accepted event, so the procedure sees
 * typed text before the command. Moves and resizes are reported as geometry only once Refresh has
 * applied a stored position.
 */
#include "views/extraction_view.h"

#if defined(ZOV_CONTAINERS_AVAILABLE)
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>

#include "platform/qt/pictures.h"
#include "views/placement.h"
#include "views/view_text.h"

namespace zov::qt {

namespace {

// Forwards every move and resize to ReportGeometry after the base handling, so the procedure's
// geometry follows the window.
class ExtractionWidget : public HostedWidget {
 public:
  // Esc is alerted: the window takes it away from the run.
  ExtractionWidget(QtWindowHost& host, ExtractionView& view)
      : HostedWidget(host, true), view_(view) {}

 protected:
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    view_.ReportGeometry();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    view_.ReportGeometry();
  }

 private:
  ExtractionView& view_;
};

// Creates a named label at a pixel point. A positive width fixes the width and keeps the hint's
// height; -1 or 0 lets adjustSize fit the label to its text.
QLabel* Label(QWidget* parent, const char* name, const QString& text, QPoint at, int width = -1) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->move(at);
  if (width > 0)
    l->resize(width, l->sizeHint().height());
  else
    l->adjustSize();
  return l;
}

// The percentage text is hidden, so only the red chunk shows progress.
QProgressBar* Bar(QWidget* parent, const char* name, QRect place) {
  auto* b = new QProgressBar(parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(place);
  b->setTextVisible(false);
  b->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #8E0000; background: white; }"
                     "QProgressBar::chunk { background: #FF0000; }"));
  return b;
}

}  // namespace

ExtractionView::ExtractionView(ExtractionWindow& procedure, QtWindowHost& host)
    : procedure_(procedure),
      host_(host),
      widget_(std::make_unique<ExtractionWidget>(host, *this)),
      du_(NearestFont("Segoe UI", 10, true)) {
  QWidget* w = widget_.get();
  w->setObjectName(Q(extraction::kProcedureName));
  w->setFont(NearestFont("Segoe UI", 10, true));
  w->setStyleSheet(QStringLiteral("QLabel { color: #D90000; }"));
  w->setWindowIcon(Icon("zov_ggl_clarion_red.ico"));
  // The window cannot be resized: 281 by 163 dialog units turned into pixels by du_. Refresh sets
  // the same size again when it remakes the native window.
  w->setFixedSize(du_.Size(281, 163));

  const QFont field = NearestFont("Courier New", 11, true);
  Label(w, "?SOURCECONTAINERFILENAMEPROMPT", QStringLiteral("Source Container File Name:"),
        QPoint(du_.X(22), du_.Y(32)));
  source_ = new QLineEdit(w);
  source_->setObjectName(QStringLiteral("?SOURCECONTAINERFILENAME"));
  source_->setGeometry(du_.Rect(22, 42, 207, 10));
  source_->setToolTip(QStringLiteral("Select source container file name."));
  Label(w, "?TARGETDIRPROMPT", QStringLiteral("Target Base Directory:"),
        QPoint(du_.X(22), du_.Y(56)));
  target_ = new QLineEdit(w);
  target_->setObjectName(QStringLiteral("?TARGETDIRECTORY"));
  target_->setGeometry(du_.Rect(22, 67, 207, 10));
  target_->setToolTip(QStringLiteral("Enter source directory."));
  Label(w, "?FILEQUERY", QStringLiteral("File Query:"), QPoint(du_.X(22), du_.Y(81)));
  query_ = new QPlainTextEdit(w);
  query_->setObjectName(QStringLiteral("?QUERY"));
  query_->setGeometry(du_.Rect(22, 92, 237, 16));
  query_->setToolTip(QStringLiteral(
      "Enter file-limiting query, or drop files here from MS Windows File Manager.\n"
      "Files accumulate with each drop until filter clear button is clicked or\n"
      "maximum query length is reached. \nDouble click for MS Windows File Manager."));
  for (QWidget* f : {static_cast<QWidget*>(source_), static_cast<QWidget*>(target_),
                     static_cast<QWidget*>(query_)})
    f->setFont(field);

  auto* start = start_ = new QToolButton(w);
  start->setObjectName(QStringLiteral("?STARTBUTTON"));
  start->setGeometry(du_.Rect(240, 67, 18, 18));
  start->setIcon(Icon("zov_ggl_triangleright_red.ico"));
  start->setToolTip(QStringLiteral("Start decontainerization."));
  auto* exit = new QToolButton(w);
  exit->setObjectName(QStringLiteral("?EXITBUTTON"));
  exit->setGeometry(du_.Rect(260, 3, 17, 16));
  exit->setIcon(Icon("zov_ggl_cancel_red.ico"));
  exit->setIconSize(QSize(16, 16));
  exit->setToolTip(QStringLiteral("Close this window."));
  exit->setAutoRaise(true);
  // The buttons take no focus, so edits are handed over before their press is.
  QObject::connect(start, &QToolButton::clicked, start, [this] {
    CommitEdits();
    host_.Deliver({EventKind::Accepted, 0, "?STARTBUTTON"});
  });
  QObject::connect(exit, &QToolButton::clicked, exit, [this] {
    CommitEdits();
    host_.Deliver({EventKind::Accepted, 0, "?EXITBUTTON"});
  });
  QObject::connect(source_, &QLineEdit::editingFinished, source_, [this] { CommitEdits(); });
  QObject::connect(target_, &QLineEdit::editingFinished, target_, [this] { CommitEdits(); });
  // Each keystroke writes the query straight into the state but only marks it edited. The Accepted
  // event waits for CommitEdits, when focus leaves the field or a button is pressed.
  QObject::connect(query_, &QPlainTextEdit::textChanged, query_, [this] {
    const std::string text = query_->toPlainText().toStdString();
    if (text == procedure_.State().query) return;  // shown by Refresh, not typed
    procedure_.State().query = text;
    queryEdited_ = true;
  });
  // QPlainTextEdit has no editingFinished signal, so the application-wide focus change stands in.
  // Leaving the query field commits. The connection is bound to query_, so it ends when the field
  // is destroyed.
  QObject::connect(qApp, &QApplication::focusChanged, query_, [this](QWidget* old, QWidget*) {
    if (old == query_) CommitEdits();
  });

  progress_ = Bar(w, "?PROGRESSBAR", du_.Rect(22, 125, 237, 6));
  fileProgress_ = Bar(w, "?FILEPROGRESS", du_.Rect(22, 136, 237, 6));
  message_ = Label(w, "?DECONTAINERIZEMESSAGE", {}, QPoint(du_.X(22), du_.Y(112)), du_.X(237));
  downloadPrompt_ = Label(w, "?DOWNLOADPROMPT", {}, QPoint(du_.X(22), du_.Y(10)), du_.X(224));
  // Fills every control from the current state at once, since an empty name means all of them.
  Refresh({});
}

// A line edit's modified flag is set only by typing and is cleared here before delivering. So a
// focus change followed by a button press delivers a field once, not twice.
void ExtractionView::CommitEdits() {
  if (source_->isModified()) {
    source_->setModified(false);
    procedure_.State().source = source_->text().toStdString();
    host_.Deliver({EventKind::Accepted, 0, "?SOURCECONTAINERFILENAME"});
  }
  if (target_->isModified()) {
    target_->setModified(false);
    procedure_.State().target = target_->text().toStdString();
    host_.Deliver({EventKind::Accepted, 0, "?TARGETDIRECTORY"});
  }
  if (queryEdited_) {
    queryEdited_ = false;
    host_.Deliver({EventKind::Accepted, 0, "?QUERY"});
  }
}

// Stays silent until Refresh has applied a stored position, so the widget's default place never
// overwrites it. Storing the result in applied_ too keeps Refresh from moving the window back to
// the place just reported.
void ExtractionView::ReportGeometry() {
  if (!placed_) return;
  applied_ = procedure_.State().geometry = GeometryOf(*widget_, du_);
}

void ExtractionView::Refresh(std::string_view control) {
  const ExtractionWindowState& s = procedure_.State();
  // Caption, close button, position, field colour and focus are applied on every call; only the
  // per-control branches below depend on the name.
  const bool all = control.empty();
  widget_->setWindowTitle(Q(s.caption));
  // The Close command of the title bar is greyed out once the window has taken it away. The
  // native window is made anew for that, so its size and place are given again.
  const bool closable = widget_->windowFlags().testFlag(Qt::WindowCloseButtonHint);
  // Only when visible: changing window flags hides a shown widget, so the position is taken first
  // and show and MoveOnScreen restore it.
  if (closable != s.closeEnabled && widget_->isVisible()) {
    const QPoint at = widget_->pos();
    widget_->setWindowFlag(Qt::WindowCloseButtonHint, s.closeEnabled);
    widget_->setFixedSize(du_.Size(281, 163));
    widget_->show();
    MoveOnScreen(*widget_, at);
  }
  // A position is applied the first time one exists, and afterwards only when x or y differ from
  // the last applied or reported one; a change of size alone moves nothing. Example: state 40,20
  // after applied 40,20 leaves the window where it is.
  if (s.geometry.hasPosition &&
      (!placed_ || s.geometry.x != applied_.x || s.geometry.y != applied_.y)) {
    placed_ = true;
    applied_ = s.geometry;
    MoveOnScreen(*widget_, QPoint(du_.X(s.geometry.x), du_.Y(s.geometry.y)));
  }
  if (all || control == "?SOURCECONTAINERFILENAME") source_->setText(Q(s.source));
  if (all || control == "?TARGETDIRECTORY") target_->setText(Q(s.target));
  // Comparing first avoids setPlainText, which would reset the cursor and fire textChanged for
  // text that was not typed.
  if ((all || control == "?QUERY") && query_->toPlainText() != Q(s.query))
    query_->setPlainText(Q(s.query));
  // Zero leaves the fields' style untouched. Any other value becomes six lowercase hex digits; for
  // example 255 gives "color: #0000ff;".
  if (s.fieldColor != 0) {
    const QString style = QStringLiteral("color: #%1;").arg(s.fieldColor, 6, 16, QLatin1Char('0'));
    for (QWidget* f : {static_cast<QWidget*>(source_), static_cast<QWidget*>(target_),
                       static_cast<QWidget*>(query_)})
      f->setStyleSheet(style);
  }
  if (all || control == "?PROGRESSBAR") {
    progress_->setRange(s.progressLow, s.progressHigh);
    // The value is clamped into the range, so 120 in a 0..100 range shows a full bar.
    progress_->setValue(std::clamp(s.progress, s.progressLow, s.progressHigh));
  }
  if (all || control == "?FILEPROGRESS") {
    fileProgress_->setRange(s.fileProgressLow, s.fileProgressHigh);
    fileProgress_->setValue(std::clamp(s.fileProgress, s.fileProgressLow, s.fileProgressHigh));
  }
  if (all || control == "?DECONTAINERIZEMESSAGE") message_->setText(Q(s.message));
  if (all || control == "?DOWNLOADPROMPT") downloadPrompt_->setText(Q(s.downloadPrompt));
  if (all || control == "?STARTBUTTON") start_->setEnabled(s.startEnabled);
  // While selected names a control, every Refresh gives it focus again; a name with no matching
  // child is ignored.
  if (!s.selected.empty()) {
    if (QWidget* f = widget_->findChild<QWidget*>(Q(s.selected))) f->setFocus();
  }
}

}  // namespace zov::qt
#endif
