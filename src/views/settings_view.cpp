/*
 * Builds a settings dialog with one line edit per configuration entry in a scrolling form, each
 * with its name and explanation, plus a result line and Test, OK and Cancel buttons. Each button
 * copies every edit's text into the procedure through TakeEntries before delivering its Accepted
 * event. Refresh with an empty name pushes the procedure's field texts, placeholders and problems
 * back into the edits. For an empty name or the result control it rewrites and repaints the result
 * line.
 */
#include "views/settings_view.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/qt/dialog_units.h"
#include "platform/qt/pictures.h"
#include "shell/identity.h"
#include "views/view_text.h"

namespace zov::qt {

SettingsView::SettingsView(SettingsWindow& procedure, QtWindowHost& host)
    : procedure_(procedure), host_(host), widget_(std::make_unique<HostedWidget>(host, true)) {
  QWidget* w = widget_.get();
  w->setObjectName(Q(SettingsWindow::kName));
  w->setWindowTitle(Q(SettingsWindow::kCaption));
  w->setWindowIcon(Icon(identity::kDefaultIcon));
  w->setFont(NearestFont("Segoe UI", 9));

  auto* outer = new QVBoxLayout(w);
  auto* scroll = new QScrollArea(w);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget(scroll);
  auto* layout = new QFormLayout(form);
  layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Each edit is stored under the control name built from its entry name, and Refresh and
  // TakeEntries look it up the same way.
  for (const ConfigEntry& entry : ConfigEntries()) {
    auto* column = new QWidget(form);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 4);
    stack->setSpacing(1);
    auto* edit = new QLineEdit(column);
    const std::string control = SettingsWindow::EntryControl(entry.name);
    edit->setObjectName(Q(control));
    // Secret entries are masked while typed.
    if (entry.secret) edit->setEchoMode(QLineEdit::Password);
    auto* explanation = new QLabel(Q(entry.explanation), column);
    explanation->setObjectName(Q("?PROMPT:" + std::string(entry.name)));
    explanation->setWordWrap(true);
    QPalette pal = explanation->palette();
    pal.setColor(QPalette::WindowText, QColor(90, 90, 90));
    explanation->setPalette(pal);
    stack->addWidget(edit);
    stack->addWidget(explanation);
    layout->addRow(Q(entry.name), column);
    entries_[control] = edit;
  }
  scroll->setWidget(form);
  outer->addWidget(scroll, 1);

  result_ = new QLabel(w);
  result_->setObjectName(Q(SettingsWindow::kResult));
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The minimum height of 24 dialog units of the window font keeps room for the result text.
  result_->setMinimumHeight(DialogUnits(w->font()).Y(24));
  outer->addWidget(result_);

  auto* buttons = new QHBoxLayout();
  auto add = [&](std::string_view name, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), w);
    b->setObjectName(Q(name));
    // The name is copied into a std::string so the click handler owns it rather than a view of the
    // caller's text.
    const std::string control(name);
    QObject::connect(b, &QPushButton::clicked, b, [this, control] {
      TakeEntries();
      host_.Deliver({EventKind::Accepted, 0, control});
    });
    return b;
  };
  buttons->addWidget(add(SettingsWindow::kTest, "&Test connection"));
  buttons->addStretch(1);
  QPushButton* ok = add(SettingsWindow::kOk, "OK");
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(add(SettingsWindow::kCancel, "Cancel"));
  outer->addLayout(buttons);

  // The install server comes first and has the focus: it is what a newcomer must set.
  if (auto it = entries_.find(SettingsWindow::EntryControl("ServerUrl")); it != entries_.end())
    it->second->setFocus();
  const DialogUnits du(w->font());
  w->resize(du.X(330), du.Y(300));
}

void SettingsView::TakeEntries() {
  // Only fields with a matching edit are copied; the rest keep the procedure's text.
  for (const SettingsWindow::Field& f : procedure_.Fields()) {
    auto it = entries_.find(SettingsWindow::EntryControl(f.entry->name));
    if (it != entries_.end()) procedure_.SetText(f.entry->name, it->second->text().toStdString());
  }
}

void SettingsView::Refresh(std::string_view control) {
  if (control.empty()) {
    for (const SettingsWindow::Field& f : procedure_.Fields()) {
      auto it = entries_.find(SettingsWindow::EntryControl(f.entry->name));
      if (it == entries_.end()) continue;
      QLineEdit* edit = it->second;
      // Text is set only when it differs, so a refresh leaves the cursor of an unchanged edit
      // alone.
      if (edit->text().toStdString() != f.text) edit->setText(Q(f.text));
      edit->setPlaceholderText(Q(procedure_.Placeholder(f)));
      edit->setToolTip(Q(f.problem));
      // A field with a problem gets a red border and the problem as its tooltip; an empty problem
      // clears both.
      edit->setStyleSheet(f.problem.empty() ? QString()
                                            : QStringLiteral("border: 1px solid #b22222;"));
    }
  }
  if (control.empty() || control == SettingsWindow::kResult) {
    result_->setText(Q(procedure_.Result()));
    const int state = procedure_.ResultState();
    // A positive state shows green, a negative one red, and zero the default colour.
    result_->setStyleSheet(state > 0   ? QStringLiteral("color: #1b6e20;")
                           : state < 0 ? QStringLiteral("color: #b22222;")
                                       : QString());
    // The test runs inside the button's handler: its "testing" line is painted before it.
    result_->repaint();
  }
}

}  // namespace zov::qt
