#pragma once
// The extraction window on Windows: source, target and query fields, two progress bars, Start
// and Exit.
#include "views/win32/windows_api.h"

#include "views/win32/win32_controls.h"
#include "views/win32/win32_desktop.h"

namespace zov {
class ExtractionWindow;
}

namespace zov::win32 {

class ExtractionView : public WindowView {
 public:
  ExtractionView(ExtractionWindow& procedure, Win32WindowHost& host);
  ~ExtractionView() override;
  HWND Window() const override { return window_; }
  void Refresh(std::string_view control) override;
  bool HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) override;
  void DpiChanged(UINT dpi) override;
  // Esc is alerted: the window takes it away from the run.
  bool AlertsEscape() const override { return true; }

 private:
  void MakeFonts(UINT dpi);
  void CommitEdits();
  void ReportGeometry();
  std::string Text(HWND edit) const;

  ExtractionWindow& procedure_;
  Win32WindowHost& host_;
  HWND window_ = nullptr;
  Font font_, field_;
  DialogUnits du_;
  Layout layout_;
  Tooltips tips_;
  HWND source_ = nullptr, target_ = nullptr, query_ = nullptr;
  HWND start_ = nullptr, exit_ = nullptr, progress_ = nullptr, fileProgress_ = nullptr;
  HWND message_ = nullptr, downloadPrompt_ = nullptr;
  std::vector<HWND> labels_;
  HBRUSH background_ = nullptr;
  bool queryEdited_ = false;
  bool placed_ = false;
  bool refreshing_ = false;
  WindowGeometry applied_;
};

}  // namespace zov::win32
