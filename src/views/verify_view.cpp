/*
 * Builds the verify window with layouts: a fixed-font list of findings, a selectable status line,
 * the force check box and the Repair, Verify again and Close buttons. Buttons deliver an Accepted
 * event named by their control through the host, while the check box writes straight to the
 * VerifyWindow procedure. Refresh rebuilds the list or the status when asked, and re-reads the
 * Repair and force state on every call.
 */
#include "views/verify_view.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/dialog_units.h"
#include "platform/qt/pictures.h"
#include "shell/identity.h"
#include "views/view_text.h"

namespace zov::qt {

VerifyView::VerifyView(VerifyWindow& procedure, QtWindowHost& host)
    : procedure_(procedure), host_(host), widget_(std::make_unique<HostedWidget>(host, true)) {
  QWidget* w = widget_.get();
  w->setObjectName(Q(VerifyWindow::kName));
  w->setWindowTitle(Q(VerifyWindow::kCaption));
  w->setWindowIcon(Icon(identity::kDefaultIcon));
  w->setFont(NearestFont("Segoe UI", 9));

  auto* outer = new QVBoxLayout(w);
  list_ = new QListWidget(w);
  list_->setObjectName(Q(VerifyWindow::kList));
  // Checksums line up in a fixed-width font.
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  outer->addWidget(list_, 1);

  status_ = new QLabel(w);
  status_->setObjectName(Q(VerifyWindow::kStatus));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  outer->addWidget(status_);

  force_ =
      new QCheckBox(QStringLiteral("Also replace the files I &changed (my copies are kept)"), w);
  force_->setObjectName(Q(VerifyWindow::kForce));
  // The procedure holds the truth: Refresh sets the box back from Force(), and a real change there
  // comes back through this handler.
  QObject::connect(force_, &QCheckBox::toggled, force_,
                   [this](bool on) { procedure_.SetForce(on); });
  outer->addWidget(force_);

  auto* buttons = new QHBoxLayout();
  // The name is copied into a std::string because the lambda outlives the string_view passed in.
  auto add = [&](std::string_view name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), w);
    b->setObjectName(Q(name));
    const std::string control(name);
    QObject::connect(b, &QPushButton::clicked, b, [this, control] {
      host_.Deliver({EventKind::Accepted, 0, control});
    });
    return b;
  };
  repair_ = add(VerifyWindow::kRepair, "&Repair");
  buttons->addWidget(repair_);
  buttons->addWidget(add(VerifyWindow::kVerify, "&Verify again"));
  buttons->addStretch(1);
  QPushButton* close = add(VerifyWindow::kClose, "Close");
  close->setDefault(true);
  buttons->addWidget(close);
  outer->addLayout(buttons);

  // Dialog units are taken after the window font is set; this is only a starting size, and the
  // layouts still let the window be resized.
  const DialogUnits du(w->font());
  w->resize(du.X(420), du.Y(220));
}

void VerifyView::Refresh(std::string_view control) {
  if (control.empty() || control == VerifyWindow::kList) {
    // The list is cleared and refilled in full on each list refresh, so earlier selection is lost.
    list_->clear();
    for (const std::string& line : procedure_.Lines()) list_->addItem(Q(line));
  }
  if (control.empty() || control == VerifyWindow::kStatus) {
    status_->setText(Q(procedure_.Status()));
    const int state = procedure_.StatusState();
    // A positive state shows green, a negative one red, and zero the default colour.
    status_->setStyleSheet(state > 0   ? QStringLiteral("color: #1b6e20;")
                           : state < 0 ? QStringLiteral("color: #b22222;")
                                       : QString());
    // The work runs inside the button's handler: its "working" line is painted before it.
    status_->repaint();
  }
  // Updated on every refresh whatever control was named, since a list or status change can alter
  // them.
  repair_->setEnabled(procedure_.RepairEnabled());
  force_->setChecked(procedure_.Force());
}

}  // namespace zov::qt
