/*
 * Declares the view of the transfer progress window, compiled only when networking is available.
 * It owns its top-level widget and keeps pointers to the bar, button and text that Refresh updates
 * from the HttpWindow procedure.
 */
#pragma once
// The transfer progress window "P110$HTTPWINDOW": progress bar, Cancel button, progress text.
#if defined(ZOV_NET_AVAILABLE)
#include <QWidget>
#include <memory>

#include "net/http_window.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_desktop.h"

class QLabel;
class QProgressBar;
class QToolButton;

namespace zov::qt {

class TransferView : public WindowView {
 public:
  TransferView(HttpWindow& procedure, QtWindowHost& host);
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;

 private:
  HttpWindow& procedure_;
  std::unique_ptr<QWidget> widget_;
  // Built from the same font as the window, so the dialog-unit geometry matches its text size.
  DialogUnits du_;
  QProgressBar* progress_ = nullptr;
  QToolButton* cancel_ = nullptr;
  QLabel* text_ = nullptr;
};

}  // namespace zov::qt
#endif
