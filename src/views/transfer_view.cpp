/*
 * Builds the transfer progress window: a progress bar, a flat Cancel button and a text line, laid
 * out in dialog units of a 10 pt Segoe UI font. The Cancel button delivers an Accepted event named
 * by the cancel control through the host; the procedure then decides what stops. Refresh reads the
 * HttpWindow procedure's progress, text and cancel state and updates only the named control, or
 * all three for an empty name. The whole file exists only in builds with networking.
 */
#include "views/transfer_view.h"

#if defined(ZOV_NET_AVAILABLE)
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <limits>

#include "platform/qt/pictures.h"

namespace zov::qt {

namespace {

// A key of the window (Esc) stops the transfer like the Cancel button.
class TransferWidget : public HostedWidget {
 public:
  explicit TransferWidget(QtWindowHost& host) : HostedWidget(host, true) {}
};

}  // namespace

// The constructor ends with a full Refresh, so the window opens showing the procedure's current
// state.
TransferView::TransferView(HttpWindow& procedure, QtWindowHost& host)
    : procedure_(procedure),
      widget_(std::make_unique<TransferWidget>(host)),
      du_(NearestFont("Segoe UI", 10)) {
  QWidget* w = widget_.get();
  w->setObjectName(QString::fromLatin1(HttpWindow::kName));
  w->setWindowTitle(QString::fromLatin1(HttpWindow::kTitle));
  w->setWindowIcon(Icon(HttpWindow::kIcon));
  w->setFont(NearestFont("Segoe UI", 10));
  w->setFixedSize(du_.Size(285, 57));

  progress_ = new QProgressBar(w);
  progress_->setObjectName(QString::fromLatin1(HttpWindow::kProgress));
  progress_->setGeometry(du_.Rect(5, 21, 275, 7));
  progress_->setTextVisible(false);
  progress_->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #8E0000; background: white; }"
                     "QProgressBar::chunk { background: #FF0000; }"));

  cancel_ = new QToolButton(w);
  cancel_->setObjectName(QString::fromLatin1(HttpWindow::kCancel));
  cancel_->setGeometry(du_.Rect(262, 2, 20, 16));
  cancel_->setIcon(Icon(HttpWindow::kCancelIcon));
  cancel_->setIconSize(QSize(16, 16));
  cancel_->setToolTip(QString::fromLatin1(HttpWindow::kCancelTip));
  cancel_->setAutoRaise(true);
  // The lambda holds the host by reference, so the host must outlive this button.
  QObject::connect(cancel_, &QToolButton::clicked, cancel_, [&host] {
    host.Deliver({EventKind::Accepted, 0, HttpWindow::kCancel});
  });

  text_ = new QLabel(w);
  text_->setObjectName(QString::fromLatin1(HttpWindow::kText));
  text_->setGeometry(du_.Rect(5, 33, 245, 15));
  text_->setFont(NearestFont("Segoe UI", 10, true));
  Refresh({});
}

void TransferView::Refresh(std::string_view control) {
  const auto& p = procedure_.Progress();
  // Each part updates when its own name is given or when the name is empty.
  if (control.empty() || control == HttpWindow::kProgress) {
    // The bar counts in ints; a long range is scaled down to keep the same proportion.
    int64_t low = p.low, high = p.high, pos = p.position;
    const int64_t limit = std::numeric_limits<int>::max();
    int64_t scale = 1;
    while (high / scale > limit || -low / scale > limit) scale *= 1024;
    progress_->setRange(static_cast<int>(low / scale), static_cast<int>(high / scale));
    // The position is clamped to the unscaled range before dividing, so the bar never gets a value
    // outside its range.
    progress_->setValue(static_cast<int>(std::clamp(pos, low, high) / scale));
    progress_->setVisible(p.visible);
  }
  if (control.empty() || control == HttpWindow::kText) {
    const auto& t = procedure_.Text();
    text_->setText(QString::fromStdString(t.text));
    text_->setFrameShape(t.boxed ? QFrame::Box : QFrame::NoFrame);
    text_->setVisible(t.visible);
  }
  if (control.empty() || control == HttpWindow::kCancel)
    cancel_->setVisible(procedure_.CancelVisible());
}

}  // namespace zov::qt
#endif
