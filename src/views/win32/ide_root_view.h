#pragma once
// The IDE-root window on Windows: menu bar, toolbar with the release buttons, the output text,
// the root entry with a folder picker, and its tray icon.
#include "views/win32/windows_api.h"

#include <shellapi.h>

#include <map>
#include <string>

#include "views/win32/views.h"
#include "views/win32/win32_controls.h"

namespace zov {
class DisplayOutPut;
struct DisplayOutPutState;
struct IdeControl;
}  // namespace zov

namespace zov::win32 {

class IdeRootView : public WindowView {
 public:
  static constexpr UINT kTrayMessage = WM_APP + 21;
  static constexpr int kBrowseId = 499;

  IdeRootView(DisplayOutPut& procedure, Win32WindowHost& host, const ViewContext& context);
  ~IdeRootView() override;
  HWND Window() const override { return window_; }
  void Refresh(std::string_view control) override;
  bool HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) override;
  void DpiChanged(UINT dpi) override;

  // Asks for a folder with the system's folder picker; empty when the user cancelled.
  static std::wstring PickFolder(HWND owner, const std::wstring& start);

 private:
  void MakeFonts(UINT dpi);
  RECT Place(const IdeControl& c) const;
  int ToolbarHeight() const { return du_.Y(20); }
  void CommitEntry();
  void ReportGeometry();
  void ShowTrayIcon(const DisplayOutPutState& s);
  void Paint(HDC dc);
  HFONT ControlFont(const IdeControl& c);

  DisplayOutPut& procedure_;
  Win32WindowHost& host_;
  ViewContext context_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  Font font_;
  std::map<std::string, Font, std::less<>> fonts_;
  DialogUnits du_;
  std::map<std::string, HWND, std::less<>> controls_;
  std::map<int, std::string> commands_;
  Tooltips tips_;
  HWND entry_ = nullptr, output_ = nullptr, browse_ = nullptr;
  HBRUSH outputBrush_ = nullptr;
  NOTIFYICONDATAW tray_{};
  bool trayShown_ = false;
  bool restored_ = false;
  bool refreshing_ = false;
  int focusRequests_ = 0;
};

}  // namespace zov::win32
