#pragma once
// The settings window: one entry per setting with its explanation beneath, the connection test
// and its result, OK and Cancel.
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "platform/qt/qt_desktop.h"
#include "shell/settings_window.h"

class QLabel;
class QLineEdit;

namespace zov::qt {

class SettingsView : public WindowView {
 public:
  SettingsView(SettingsWindow& procedure, QtWindowHost& host);
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;

 private:
  // Hands every entry's text to the procedure before a button is delivered.
  void TakeEntries();
  SettingsWindow& procedure_;
  QtWindowHost& host_;
  std::unique_ptr<QWidget> widget_;
  std::map<std::string, QLineEdit*, std::less<>> entries_;
  QLabel* result_ = nullptr;
};

}  // namespace zov::qt
