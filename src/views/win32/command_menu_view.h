#pragma once
// The command-menu window on Windows: toolbar, message line, document view and tray icon.
#include "views/win32/windows_api.h"

#include <shellapi.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "shell/command_menu.h"
#include "views/win32/views.h"
#include "views/win32/web_browser.h"
#include "views/win32/win32_controls.h"

namespace zov::win32 {

class CommandMenuView : public WindowView, public CommandMenuFacilities {
 public:
  static constexpr UINT kTrayMessage = WM_APP + 20;
  // The registered message by which a second start of the program asks for this window.
  static constexpr wchar_t kShowRequest[] = L"zovhttpssetup28-show";
  // The registered message by which `zovhttpssetup28 --restart` asks the running program to
  // start anew (what SIGUSR1 does on Linux).
  static constexpr wchar_t kRestartRequest[] = L"zovhttpssetup28-restart";

  CommandMenuView(ZOVHTTPSSetupMain& procedure, Win32WindowHost& host, const ViewContext& context);
  ~CommandMenuView() override;

  // WindowView
  HWND Window() const override { return window_; }
  void Refresh(std::string_view control) override;
  bool ShowBeforeOpened() const override { return false; }
  bool HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) override;
  void DpiChanged(UINT dpi) override;

  // CommandMenuFacilities
  int PopupMenu(const std::vector<MenuItem>& items) override;
  void SetCaption(std::string_view caption) override;
  void RestorePosition(std::string_view procedure) override;
  void SavePosition(std::string_view procedure) override;
  void FadeIn(int milliseconds) override;
  void FadeOut(int milliseconds) override;
  void AddTrayIcon(std::string_view tip, std::string_view iconResource) override;
  void RemoveTrayIcon() override;
  void RestoreWindow() override;
  void MinimizeWindow() override;
  BrowserControl* Browser() override { return browser_.get(); }
  void ShowAboutWindow() override;
  void Restart() override;

  WebBrowser* Web() { return browser_.get(); }
  bool TrayShown() const { return trayShown_; }
  const DialogUnits& Units() const { return du_; }

 private:
  void MakeFonts(UINT dpi);
  void LayOut();
  int ControlId(std::string_view name) const;

  ZOVHTTPSSetupMain& procedure_;
  Win32WindowHost& host_;
  ViewContext context_;
  HWND window_ = nullptr;
  Font font_;
  DialogUnits du_;
  HWND prompt_ = nullptr;
  HWND box_ = nullptr;
  HWND browserArea_ = nullptr;
  std::map<std::string, HWND, std::less<>> controls_;
  std::map<int, std::string> commands_;
  Tooltips tips_;
  HBRUSH promptBrush_ = nullptr;
  int promptBrushColour_ = -1;
  std::unique_ptr<WebBrowser> browser_;
  NOTIFYICONDATAW tray_{};
  bool trayShown_ = false;
  // The shell answers the icon's removal only once it is done; it goes on a thread of its own
  // while the window fades out, and is waited for before the window is destroyed.
  std::thread trayRemoval_;
  // The rows of the popup menu that is open: each is drawn in its own font and colour.
  struct MenuRow {
    std::wstring text;
    Font font;
    COLORREF colour;
    HICON icon;
    bool swatch;
    COLORREF swatchColour;
  };
  std::vector<MenuRow> menuRows_;
  bool MeasureMenuRow(MEASUREITEMSTRUCT& item);
  void DrawMenuRow(const DRAWITEMSTRUCT& item);
  bool balloonShown_ = false;
  bool fadingOut_ = false;
  UINT taskbarCreated_ = 0;
  UINT showRequest_ = 0;
  UINT restartRequest_ = 0;
};

}  // namespace zov::win32
