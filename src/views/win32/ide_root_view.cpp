/*
 * Builds a resizable main window from the control list of a `DisplayOutPut`'s state and keeps that
 * window and the state in step. The constructor turns each listed control into a menu, a menu
 * item, a button, a static text, a read-only output edit, or a root entry with a Browse button. It
 * maps each command id to its control name in `commands_`, and those names are sent to the host as
 * Accepted events. `Refresh` applies the saved geometry once, repositions and retexts the
 * controls, and updates the output, the entry, the tray icon and the focus. Size and position
 * changes go back through `SetWindowSize` and `SetGeometry` when no refresh is running. Toolbars,
 * boxes and the window gradient have no windows of their own; they are painted while the
 * background is erased.
 */
#include "views/win32/ide_root_view.h"

#if defined(ZOV_IDE_AVAILABLE)
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>

#include "ide/display_out_put.h"

namespace zov::win32 {

namespace {

// Menu items and buttons take ids counting up from 400; the root entry uses the fixed id 498.
constexpr int kFirstId = 400;
constexpr int kEntryId = 498;

// Colours arrive as 0xRRGGBB integers. Each 8-bit channel is moved into the high byte of the
// 16-bit COLOR16 that GradientFill expects; for example, red 0x33 becomes 0x3300. When
// `horizontal` is true the fill runs left to right, otherwise top to bottom.
void FillGradient(HDC dc, const RECT& r, int from, int to, bool horizontal) {
  TRIVERTEX v[2] = {};
  v[0].x = r.left;
  v[0].y = r.top;
  v[0].Red = static_cast<COLOR16>(((from >> 16) & 0xFF) << 8);
  v[0].Green = static_cast<COLOR16>(((from >> 8) & 0xFF) << 8);
  v[0].Blue = static_cast<COLOR16>((from & 0xFF) << 8);
  v[1].x = r.right;
  v[1].y = r.bottom;
  v[1].Red = static_cast<COLOR16>(((to >> 16) & 0xFF) << 8);
  v[1].Green = static_cast<COLOR16>(((to >> 8) & 0xFF) << 8);
  v[1].Blue = static_cast<COLOR16>((to & 0xFF) << 8);
  GRADIENT_RECT g{0, 1};
  GradientFill(dc, v, 2, &g, 1, horizontal ? GRADIENT_FILL_RECT_H : GRADIENT_FILL_RECT_V);
}

}  // namespace

// COM is started for this call alone and stopped only if starting it succeeded. The result is the
// chosen file-system path, or empty if the dialog cannot be made, is cancelled or yields no path.
// An empty `start` leaves the dialog on its default folder.
std::wstring IdeRootView::PickFolder(HWND owner, const std::wstring& start) {
  std::wstring chosen;
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The folder-picking flags are added to the dialog's existing options rather than replacing
    // them.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(L"Clarion Root");
    IShellItem* folder = nullptr;
    if (!start.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&folder)))) {
      dialog->SetFolder(folder);
      folder->Release();
    }
    if (SUCCEEDED(dialog->Show(owner))) {
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          chosen = path;
          CoTaskMemFree(path);
        }
        item->Release();
      }
    }
    dialog->Release();
  }
  if (com) CoUninitialize();
  return chosen;
}

IdeRootView::IdeRootView(DisplayOutPut& procedure, Win32WindowHost& host,
                         const ViewContext& context)
    : procedure_(procedure), host_(host), context_(context) {
  const DisplayOutPutState& s = procedure_.State();
  window_ =
      host.Desktop().CreateHostWindow(host, 0, WS_OVERLAPPEDWINDOW, Wide(s.caption).c_str(), 0, 0);
  if (window_ == nullptr) return;
  MakeFonts(WindowDpi(window_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(PictureIcon(s.icon, 16)));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(PictureIcon(s.icon, 32)));
  menu_ = CreateMenu();
  HMENU current = nullptr;
  int id = kFirstId;
  for (const IdeControl& c : s.controls) {
    const std::wstring text = Wide(c.text);
    HWND made = nullptr;
    switch (c.kind) {
      // These kinds make no window; toolbars and boxes are drawn by `Paint`.
      case IdeControlKind::MenuBar:
      case IdeControlKind::Toolbar:
      case IdeControlKind::Box:
        break;
      case IdeControlKind::Menu:
        // Each Menu opens a new popup, and the MenuItems after it go into that popup. An item that
        // comes before any Menu is skipped and takes no id.
        current = CreatePopupMenu();
        AppendMenuW(menu_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(current),
                    (L"&" + text).c_str());
        break;
      case IdeControlKind::MenuItem:
        if (current != nullptr) {
          AppendMenuW(current, MF_STRING, static_cast<UINT_PTR>(id), (L"&" + text).c_str());
          commands_[id++] = c.name;
        }
        break;
      case IdeControlKind::Button:
        // The button's id is recorded in `commands_`, so its click is delivered under the
        // control's name.
        made = MakeControl(window_, L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, id, font_.Get());
        if (HICON icon = PictureIcon(c.icon, 16))
          SendMessageW(made, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
        tips_.Add(window_, made, Wide(c.tip));
        commands_[id++] = c.name;
        break;
      case IdeControlKind::String:
      case IdeControlKind::Prompt:
        made =
            MakeControl(window_, L"STATIC", c.kind == IdeControlKind::Prompt ? L"&" + text : text,
                        SS_LEFT, 0, ControlFont(c));
        break;
      case IdeControlKind::TextArea:
        output_ = made = MakeControl(window_, L"EDIT", L"",
                                     ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL |
                                         WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                                     0, ControlFont(c));
        SetWindowTextW(output_, L"");
        break;
      case IdeControlKind::Entry:
        // The entry is limited to `DisplayOutPut::kEntryLimit` characters. Its Browse button is
        // not listed in `controls_`; `Refresh` places it beside the entry, and `DpiChanged` gives
        // it its font separately.
        entry_ = made = MakeControl(window_, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, kEntryId,
                                    ControlFont(c), WS_EX_CLIENTEDGE);
        SendMessageW(entry_, EM_SETLIMITTEXT, DisplayOutPut::kEntryLimit, 0);
        tips_.Add(window_, entry_, Wide(c.tip));
        browse_ = MakeControl(window_, L"BUTTON", L"&Browse...", BS_PUSHBUTTON | WS_TABSTOP,
                              kBrowseId, font_.Get());
        tips_.Add(window_, browse_, L"Choose the root folder with the folder picker.");
        break;
    }
    if (made != nullptr) controls_[c.name] = made;
  }
  SetMenu(window_, menu_);
  // The toolbar sits above the layout, so its height is added to the layout's height when the
  // frame is sized.
  const SIZE frame = FrameSize(window_, du_.X(s.width), du_.Y(s.height) + ToolbarHeight());
  SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The position check needs the screen and the window in both units before the window opens.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  PositionBounds bounds;
  // If the monitor cannot be queried, the screen sizes keep their `PositionBounds` defaults.
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &info)) {
    bounds.screenWidthPx = info.rcMonitor.right - info.rcMonitor.left;
    bounds.screenHeightPx = info.rcMonitor.bottom - info.rcMonitor.top;
  }
  bounds.windowWidthDu = s.width;
  bounds.windowHeightDu = s.height;
  bounds.windowWidthPx = du_.X(s.width);
  bounds.windowHeightPx = du_.Y(s.height);
  procedure_.SetPositionBounds(bounds);
  Refresh({});
}

IdeRootView::~IdeRootView() {
  // The tray icon is removed before the window it reports to is destroyed.
  if (trayShown_) Shell_NotifyIconW(NIM_DELETE, &tray_);
  tips_.Clear();
  if (window_ != nullptr) DestroyWindow(window_);
  if (outputBrush_ != nullptr) DeleteObject(outputBrush_);
}

// Controls without a font of their own share `font_`. Each other control gets one font, cached
// under its name until `MakeFonts` empties the cache; a missing size defaults to 9.
HFONT IdeRootView::ControlFont(const IdeControl& c) {
  if (c.font.empty()) return font_.Get();
  auto it = fonts_.find(c.name);
  if (it == fonts_.end())
    it = fonts_
             .emplace(c.name, Font(Wide(c.font), c.fontSize > 0 ? c.fontSize : 9, c.bold,
                                   WindowDpi(window_)))
             .first;
  return it->second.Get();
}

void IdeRootView::MakeFonts(UINT dpi) {
  font_ = Font(Wide(procedure_.State().baseFont), 9, false, dpi);
  du_ = DialogUnits::OfFont(font_.Get());
  // Clearing the cache makes `ControlFont` rebuild each control's font at the new DPI.
  fonts_.clear();
}

void IdeRootView::DpiChanged(UINT dpi) {
  MakeFonts(dpi);
  for (const IdeControl& c : procedure_.State().controls) {
    auto it = controls_.find(c.name);
    if (it != controls_.end())
      SendMessageW(it->second, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont(c)), TRUE);
  }
  // The Browse button is set here because it is not listed in `controls_`.
  SendMessageW(browse_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), TRUE);
  Refresh({});
}

// Buttons are measured from the top of the client area, and all other controls from below the
// toolbar. A negative width or height falls back to 60 or 10 dialog units.
RECT IdeRootView::Place(const IdeControl& c) const {
  const int top = c.kind == IdeControlKind::Button ? 0 : ToolbarHeight();
  int w = c.width >= 0 ? du_.X(c.width) : du_.X(60);
  // A prompt or string keeps its whole text when the installed font is wider than the layout's.
  if (c.kind == IdeControlKind::Prompt || c.kind == IdeControlKind::String) {
    auto it = fonts_.find(c.name);
    HDC dc = GetDC(window_);
    HGDIOBJ old = SelectObject(dc, it != fonts_.end() ? it->second.Get() : font_.Get());
    const std::wstring text = Wide(c.text);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    // The measured text plus 4 pixels wins over a narrower layout width.
    w = std::max(w, static_cast<int>(extent.cx) + 4);
  }
  const int h = c.height >= 0 ? du_.Y(c.height) : du_.Y(10);
  return RECT{du_.X(c.x), top + du_.Y(c.y), du_.X(c.x) + w, top + du_.Y(c.y) + h};
}

void IdeRootView::Refresh(std::string_view control) {
  const DisplayOutPutState& s = procedure_.State();
  refreshing_ = true;
  SetWindowTextW(window_, Wide(s.caption).c_str());
  // The saved size, position and maximized state are applied at the first refresh where both
  // caption and banner are non-empty. After that, `restored_` lets `ReportGeometry` send the
  // user's changes back.
  if (!restored_ && !s.caption.empty() && !s.banner.empty()) {
    // The place restored while the window opened is applied once; later the view reports it.
    restored_ = true;
    const WindowGeometry& g = s.geometry;
    if (g.hasSize) {
      const SIZE frame = FrameSize(window_, du_.X(g.width), du_.Y(g.height) + ToolbarHeight());
      SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (g.hasPosition) MoveOnScreen(window_, POINT{du_.X(g.x), du_.Y(g.y)});
    if (g.maximized) ShowWindow(window_, SW_MAXIMIZE);
  }
  for (const IdeControl& c : s.controls) {
    if (!control.empty() && c.name != control) continue;
    auto it = controls_.find(c.name);
    if (it == controls_.end()) continue;
    HWND cw = it->second;
    // A negative x leaves the control where it is.
    if (c.x >= 0) {
      const RECT r = Place(c);
      SetWindowPos(cw, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (cw == entry_)
        SetWindowPos(browse_, nullptr, r.right + du_.X(3), r.top - du_.Y(1), du_.X(44), du_.Y(12),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (c.kind == IdeControlKind::String || c.kind == IdeControlKind::Prompt)
      SetWindowTextW(cw, ((c.kind == IdeControlKind::Prompt ? L"&" : L"") + Wide(c.text)).c_str());
    // SW_SHOWNA shows the control without activating it.
    ShowWindow(cw, c.visible ? SW_SHOWNA : SW_HIDE);
  }
  if (output_ != nullptr && (control.empty() || control == "?SNAPCRYPTRETURNSTRING")) {
    std::wstring text;
    // The multiline edit needs CRLF line breaks, so each bare \n gets a \r in front. For example,
    // "a\nb" becomes "a\r\nb", while an existing "\r\n" is left as it is.
    for (wchar_t ch : Wide(s.snapCryptReturnString)) {
      if (ch == L'\n' && (text.empty() || text.back() != L'\r')) text += L'\r';
      text += ch;
    }
    SetWindowTextW(output_, text.c_str());
  }
  if (entry_ != nullptr && (control.empty() || control == "?DISKLABEL")) {
    const std::wstring text = Wide(s.diskLabel);
    const int n = GetWindowTextLengthW(entry_);
    std::wstring shown(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(entry_, shown.data(), n + 1);
    shown.resize(static_cast<size_t>(n));
    // The entry is rewritten only when its text differs, so typing is not reset. The modify flag
    // is cleared so the new text is not committed back.
    if (shown != text) {
      SetWindowTextW(entry_, text.c_str());
      SendMessageW(entry_, EM_SETMODIFY, FALSE, 0);
    }
  }
  ShowTrayIcon(s);
  // `focusRequests` is a counter; each new value seen here moves the focus to the entry once.
  if (s.focusRequests != focusRequests_ && entry_ != nullptr) {
    focusRequests_ = s.focusRequests;
    SetFocus(entry_);
  }
  InvalidateRect(window_, nullptr, TRUE);
  refreshing_ = false;
}

void IdeRootView::ShowTrayIcon(const DisplayOutPutState& s) {
  // When the state hides the icon, it is removed if shown. When the state shows it, it is added
  // only once; later changes to the tip or icon are not applied while it is shown.
  if (!s.trayIconShown) {
    if (trayShown_) Shell_NotifyIconW(NIM_DELETE, &tray_);
    trayShown_ = false;
    return;
  }
  if (trayShown_) return;
  tray_ = NOTIFYICONDATAW{};
  tray_.cbSize = sizeof tray_;
  tray_.hWnd = window_;
  tray_.uID = 2;
  tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  tray_.uCallbackMessage = kTrayMessage;
  // The icon asked for is not among the program's pictures; the window's own icon stands in.
  tray_.hIcon = PictureIcon(s.trayIcon, GetSystemMetrics(SM_CXSMICON));
  if (tray_.hIcon == nullptr) tray_.hIcon = PictureIcon(s.icon, GetSystemMetrics(SM_CXSMICON));
  // The tip is cut to one character short of `szTip`'s size; the structure was zeroed just before,
  // so the tip stays terminated.
  wcsncpy(tray_.szTip, Wide(s.trayTip).c_str(), std::size(tray_.szTip) - 1);
  trayShown_ = Shell_NotifyIconW(NIM_ADD, &tray_) != FALSE;
}

void IdeRootView::CommitEntry() {
  // A typed root is accepted before whatever control comes next.
  if (entry_ == nullptr || SendMessageW(entry_, EM_GETMODIFY, 0, 0) == 0) return;
  SendMessageW(entry_, EM_SETMODIFY, FALSE, 0);
  const int n = GetWindowTextLengthW(entry_);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(entry_, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  procedure_.SetDiskLabel(Narrow(text));
  host_.Deliver({EventKind::Accepted, 0, "?DISKLABEL"});
}

void IdeRootView::ReportGeometry() {
  // Nothing is reported before the saved geometry has been restored or while `Refresh` is moving
  // the window.
  if (!restored_ || refreshing_) return;
  // The size is the layout's measure, the client area below the toolbar.
  WindowGeometry g = GeometryOf(window_, du_);
  RECT client{};
  GetClientRect(window_, &client);
  g.width = du_.ToX(client.right);
  // The height is clamped at zero when the client area is shorter than the toolbar.
  g.height = du_.ToY(std::max(0L, client.bottom - ToolbarHeight()));
  procedure_.SetGeometry(g);
}

// The button face is painted first, then each visible control with a fill colour of 0 or more, in
// list order, so later ones paint over earlier ones. A toolbar fills the top strip,
// `?WINDOWGRADIENT` fills everything below it, and a placed box fills its own rectangle. A
// gradient style of 3 fills horizontally, and any other non-zero style fills vertically.
void IdeRootView::Paint(HDC dc) {
  RECT client{};
  GetClientRect(window_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  for (const IdeControl& c : procedure_.State().controls) {
    if (!c.visible || c.fillColor < 0) continue;
    RECT r{};
    if (c.kind == IdeControlKind::Toolbar) {
      r = RECT{0, 0, client.right, ToolbarHeight()};
    } else if (c.name == "?WINDOWGRADIENT") {
      r = RECT{0, ToolbarHeight(), client.right, client.bottom};
    } else if (c.kind == IdeControlKind::Box && c.x >= 0) {
      r = Place(c);
    } else {
      continue;
    }
    if (c.gradientColor >= 0 && c.gradientStyle != 0) {
      FillGradient(dc, r, c.fillColor, c.gradientColor, c.gradientStyle == 3);
    } else {
      // A brush is made for each fill and deleted right after.
      HBRUSH b = CreateSolidBrush(Rgb(c.fillColor));
      FillRect(dc, &r, b);
      DeleteObject(b);
    }
  }
}

bool IdeRootView::HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) {
  switch (message) {
    case WM_ERASEBKGND:
      Paint(reinterpret_cast<HDC>(w));
      // Returning 1 tells Windows the background is erased, so it does not paint over the
      // gradient.
      result = 1;
      return true;
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (id == kBrowseId && HIWORD(w) == BN_CLICKED) {
        const std::wstring folder = PickFolder(window_, {});
        if (!folder.empty()) {
          std::wstring root = folder;
          // A trailing backslash is added, so "C:\Tools" becomes "C:\Tools\". The modify flag is
          // set so `CommitEntry` treats the pick as typed.
          if (root.back() != L'\\') root += L'\\';
          SetWindowTextW(entry_, root.c_str());
          SendMessageW(entry_, EM_SETMODIFY, TRUE, 0);
          CommitEntry();
        }
        result = 0;
        return true;
      }
      // Enter in the root entry accepts it.
      if ((id == IDOK && HIWORD(w) == 0) || (id == kEntryId && HIWORD(w) == EN_KILLFOCUS)) {
        CommitEntry();
        result = 0;
        return true;
      }
      auto it = commands_.find(id);
      if (it == commands_.end()) return false;
      // The entry is committed first, so a typed root reaches the procedure before the command it
      // precedes.
      CommitEntry();
      host_.Deliver({EventKind::Accepted, 0, it->second});
      result = 0;
      return true;
    }
    case WM_CTLCOLORSTATIC: {
      auto* dc = reinterpret_cast<HDC>(w);
      const auto control = reinterpret_cast<HWND>(l);
      for (const IdeControl& c : procedure_.State().controls) {
        auto it = controls_.find(c.name);
        if (it == controls_.end() || it->second != control) continue;
        // The read-only output edit asks for its colours through WM_CTLCOLORSTATIC. Its brush is
        // made once, from the back colour at that time, and kept until the view is destroyed.
        if (control == output_) {
          if (outputBrush_ == nullptr) outputBrush_ = CreateSolidBrush(Rgb(c.backColor));
          SetTextColor(dc, Rgb(c.textColor));
          SetBkColor(dc, Rgb(c.backColor));
          result = reinterpret_cast<LRESULT>(outputBrush_);
          return true;
        }
        // Texts stand on the window's gradient.
        SetBkMode(dc, TRANSPARENT);
        if (c.textColor >= 0) SetTextColor(dc, Rgb(c.textColor));
        // The null brush leaves the background unpainted, so the gradient shows through.
        result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        return true;
      }
      return false;
    }
    case WM_SIZE:
      // While `Refresh` sizes the window nothing is reported. Otherwise the client area below the
      // toolbar is passed on in dialog units, a Resized event is sent, the geometry is recorded
      // and the window is repainted.
      if (!refreshing_) {
        RECT client{};
        GetClientRect(window_, &client);
        procedure_.SetWindowSize(du_.ToX(client.right),
                                 du_.ToY(std::max(0L, client.bottom - ToolbarHeight())));
        host_.Deliver({EventKind::Resized, 0, {}});
        ReportGeometry();
        InvalidateRect(window_, nullptr, TRUE);
      }
      return false;
    case WM_MOVE:
      ReportGeometry();
      return false;
    case kTrayMessage:
      // The mouse event may come in the low word of lParam or as the whole lParam, depending on
      // the notify-icon version, so both are checked.
      if (LOWORD(l) == WM_LBUTTONDBLCLK || l == WM_LBUTTONDBLCLK) {
        ShowWindow(window_, SW_RESTORE);
        SetForegroundWindow(window_);
      }
      result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace zov::win32
#endif
