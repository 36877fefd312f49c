#pragma once
// The window that unpacks one container: source, target and query fields, the two progress bars
// and the message line.
#if defined(ZOV_CONTAINERS_AVAILABLE)
#include <QWidget>
#include <memory>

#include "containers/extraction_window.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_desktop.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;

namespace zov::qt {

class ExtractionView : public WindowView {
 public:
  ExtractionView(ExtractionWindow& procedure, QtWindowHost& host);
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;

  // Called by the window widget.
  void ReportGeometry();
  // Hands edits of the text fields not yet accepted to the procedure: when the focus leaves a
  // field, and before a button's press is delivered.
  void CommitEdits();

 private:
  ExtractionWindow& procedure_;
  QtWindowHost& host_;
  std::unique_ptr<QWidget> widget_;
  DialogUnits du_;
  QLineEdit* source_ = nullptr;
  QLineEdit* target_ = nullptr;
  QPlainTextEdit* query_ = nullptr;
  bool queryEdited_ = false;
  QToolButton* start_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QProgressBar* fileProgress_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* downloadPrompt_ = nullptr;
  WindowGeometry applied_;
  bool placed_ = false;
};

}  // namespace zov::qt
#endif
