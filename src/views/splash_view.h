/*
 * Declares the view of the splash and about window: it owns the top-level widget, keeps pointers
 * to the labels and text edit that Refresh rewrites, and holds the dialog units used to place
 * them.
 */
#pragma once
// The borderless splash and about window.
#include <QWidget>
#include <memory>

#include "platform/qt/dialog_units.h"
#include "platform/qt/qt_desktop.h"
#include "shell/splash.h"

class QLabel;
class QTextEdit;

namespace zov::qt {

// Created per SplashWindow procedure; Widget() hands the owned widget to the desktop, and Refresh
// pulls every text from the procedure.
class SplashView : public WindowView {
 public:
  SplashView(SplashWindow& procedure, QtWindowHost& host);
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;

 private:
  SplashWindow& procedure_;
  std::unique_ptr<QWidget> widget_;
  // Derived from the window's own font, so dialog-unit positions scale with it.
  DialogUnits du_;
  QLabel* build_ = nullptr;
  QLabel* copyright_ = nullptr;
  QLabel* dateTime_ = nullptr;
  QLabel* version_ = nullptr;
  QTextEdit* about_ = nullptr;
};

}  // namespace zov::qt
