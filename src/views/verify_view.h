#pragma once
// The verify window: the findings one a line, the status beneath (green when all is as
// installed, red otherwise), "Also replace the files I changed", Repair, Verify again, Close.
#include <QWidget>
#include <memory>

#include "platform/qt/qt_desktop.h"
#include "shell/verify_window.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace zov::qt {

class VerifyView : public WindowView {
 public:
  VerifyView(VerifyWindow& procedure, QtWindowHost& host);
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;

 private:
  VerifyWindow& procedure_;
  QtWindowHost& host_;
  std::unique_ptr<QWidget> widget_;
  QListWidget* list_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* force_ = nullptr;
  QPushButton* repair_ = nullptr;
};

}  // namespace zov::qt
