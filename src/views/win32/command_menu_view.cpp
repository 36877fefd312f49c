/*
 * Win32 view of the main command window. The constructor creates the host window, then one child
 * control per ControlState in the procedure's order, numbering them from kFirstId and keeping a
 * name-to-window map and an id-to-name map. LayOut places the controls from dialog units of the
 * current font, and HandleMessage turns button clicks into Accepted events. It also owner-draws
 * popup menu rows and the browser area, colours the prompt line and answers tray and registered
 * messages. The view registers itself with the procedure as its facilities (tray icon, menus,
 * fading, caption, positions) and withdraws that in the destructor before tearing anything down.
 */
#include "views/win32/command_menu_view.h"

#include <commctrl.h>

#include <algorithm>
#include <system_error>

#include "platform/bench_stamp.h"
#include "shell/identity.h"
#include "shell/splash.h"
#include "util/config.h"
#include "views/win32/win32_controls.h"

namespace zov::win32 {

namespace {

// Ids start well above 0, so ControlId's 0 can mean "no such control".
constexpr int kFirstId = 100;
// Space around a menu row's icon and text, in pixels at 100 %.
constexpr int kRowPad = 4;

}  // namespace

CommandMenuView::CommandMenuView(ZOVHTTPSSetupMain& procedure, Win32WindowHost& host,
                                 const ViewContext& context)
    : procedure_(procedure), host_(host), context_(context) {
  const std::wstring caption = Wide(identity::kDesignCaption);
  window_ = host.Desktop().CreateHostWindow(host, WS_EX_APPWINDOW, WS_OVERLAPPEDWINDOW,
                                            caption.c_str(), 0, 0);
  // Without a window nothing else is built: no controls, no browser, and the procedure is never
  // given these facilities.
  if (window_ == nullptr) return;
  SetWindowTextW(window_, caption.c_str());
  // Fonts come first because every control is created with font_ and du_ is derived from it.
  MakeFonts(WindowDpi(window_));
  int id = kFirstId;
  HWND toolbar = nullptr;
  for (const ControlState& c : procedure_.Controls()) {
    HWND made = nullptr;
    const std::wstring text = Wide(c.text);
    switch (c.kind) {
      case ControlKind::Toolbar:
        // The toolbar is the band the buttons sit on; it draws nothing of its own.
        toolbar = made = MakeControl(window_, L"STATIC", L"", SS_ETCHEDHORZ, id, font_.Get());
        break;
      case ControlKind::Button: {
        // Icon buttons are named by their tip, so screen readers have a name to say.
        const std::wstring name = text.empty() ? Wide(c.tip) : text;
        const DWORD style = WS_TABSTOP | BS_PUSHBUTTON | (text.empty() ? BS_ICON : 0);
        made = MakeControl(window_, L"BUTTON", name, style, id, font_.Get());
        if (HICON icon = PictureIcon(c.icon, 16))
          SendMessageW(made, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
        tips_.Add(window_, made, Wide(c.tip));
        break;
      }
      case ControlKind::Box:
        box_ = made = MakeControl(window_, L"STATIC", L"", SS_LEFT, id, font_.Get());
        break;
      case ControlKind::Prompt:
        prompt_ = made = MakeControl(window_, L"STATIC", text,
                                     SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, id, font_.Get());
        break;
      case ControlKind::Browser:
        // Drawn by the window (a blank page) so its name is for screen readers only.
        browserArea_ = made =
            MakeControl(window_, L"STATIC", text, SS_OWNERDRAW | WS_CLIPCHILDREN, id, font_.Get());
        break;
    }
    // A control that could not be created gets no map entry and does not use up an id.
    if (made == nullptr) continue;
    // With duplicate names the later window replaces the earlier in controls_, while both ids
    // still map to that name in commands_.
    controls_[c.name] = made;
    commands_[id] = c.name;
    ++id;
  }
  (void)toolbar;
  // The message line and its box stay in front of the document view, so the steps' progress
  // texts are seen.
  if (browserArea_ != nullptr)
    SetWindowPos(browserArea_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (box_ != nullptr && prompt_ != nullptr)
    SetWindowPos(box_, prompt_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The browser goes into the browser area or, when there is none, into the main window itself.
  browser_ =
      std::make_unique<WebBrowser>(browserArea_ != nullptr ? browserArea_ : window_, font_.Get());
  // The window is sized so that its client area is kWidth by kHeight dialog units.
  const SIZE frame =
      FrameSize(window_, du_.X(ZOVHTTPSSetupMain::kWidth), du_.Y(ZOVHTTPSSetupMain::kHeight));
  SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // RegisterWindowMessageW returns 0 on failure, which is why HandleMessage tests each message for
  // non-zero before matching it.
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  showRequest_ = RegisterWindowMessageW(kShowRequest);
  restartRequest_ = RegisterWindowMessageW(kRestartRequest);
  procedure_.SetFacilities(this);
  // Refresh sets visibility and prompt text first, then LayOut positions everything for the
  // current client size.
  Refresh({});
  LayOut();
}

// Facilities are cleared first so the procedure cannot call back into a half-destroyed view;
// RemoveTrayIcon also joins any pending removal thread. The browser goes before its window, and
// the prompt brush is freed last, after the window can no longer ask for it.
CommandMenuView::~CommandMenuView() {
  procedure_.SetFacilities(nullptr);
  RemoveTrayIcon();
  browser_.reset();
  tips_.Clear();
  if (window_ != nullptr) DestroyWindow(window_);
  if (promptBrush_ != nullptr) DeleteObject(promptBrush_);
}

void CommandMenuView::MakeFonts(UINT dpi) {
  font_ = Font(L"Segoe UI", 9, false, dpi);
  du_ = DialogUnits::OfFont(font_.Get());
}

// du_ changes with the font, so every control gets the new font and the layout is redone from the
// new units.
void CommandMenuView::DpiChanged(UINT dpi) {
  MakeFonts(dpi);
  for (const auto& [name, control] : controls_)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), TRUE);
  LayOut();
}

// Linear search over the id map; 0 for an unknown name.
int CommandMenuView::ControlId(std::string_view name) const {
  for (const auto& [id, n] : commands_)
    if (n == name) return id;
  return 0;
}

void CommandMenuView::LayOut() {
  if (window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right;
  const int toolbarHeight = du_.Y(ZOVHTTPSSetupMain::kToolbarHeight);
  const int lineHeight = du_.Y(18);
  for (const ControlState& c : procedure_.Controls()) {
    auto it = controls_.find(c.name);
    if (it == controls_.end()) continue;
    HWND w = it->second;
    RECT r{};
    switch (c.kind) {
      case ControlKind::Toolbar:
        r = RECT{0, toolbarHeight - 2, width, toolbarHeight};
        break;
      case ControlKind::Button:
        r = du_.Rect(c.x, c.y, c.width, c.height);
        break;
      case ControlKind::Prompt:
        r = RECT{0, toolbarHeight, width, toolbarHeight + lineHeight};
        break;
      case ControlKind::Box:
        r = RECT{du_.X(2), toolbarHeight, width - du_.X(2), toolbarHeight + lineHeight};
        break;
      case ControlKind::Browser:
        // std::max keeps the height from going negative: for a minimized window with client.bottom
        // 0, the browser gets zero height at toolbarHeight.
        r = RECT{0, toolbarHeight, width, std::max<LONG>(toolbarHeight, client.bottom)};
        break;
    }
    SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (browser_) browser_->Resize();
}

// An empty name refreshes every control, otherwise only the one named. SW_SHOWNA shows without
// taking the focus.
void CommandMenuView::Refresh(std::string_view control) {
  for (const ControlState& c : procedure_.Controls()) {
    if (!control.empty() && c.name != control) continue;
    auto it = controls_.find(c.name);
    if (it == controls_.end()) continue;
    ShowWindow(it->second, c.visible ? SW_SHOWNA : SW_HIDE);
    if (c.kind == ControlKind::Prompt) {
      SetWindowTextW(it->second, Wide(c.text).c_str());
      // Invalidation makes the static repaint and ask for its colours again through
      // WM_CTLCOLORSTATIC.
      InvalidateRect(it->second, nullptr, TRUE);
    }
  }
}

bool CommandMenuView::HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      auto it = commands_.find(LOWORD(w));
      // Only click notifications from known ids become events; other notifications fall through to
      // default handling.
      if (it != commands_.end() && HIWORD(w) == BN_CLICKED) {
        host_.Deliver({EventKind::Accepted, 0, it->second});
        result = 0;
        return true;
      }
      return false;
    }
    case WM_SHOWWINDOW:
      // Stamps the moment the window goes away, either after closing or at the end of a fade-out.
      if (w == FALSE && (host_.Closed() || fadingOut_)) BenchStamp("window gone");
      return false;
    case WM_MEASUREITEM:
      if (!MeasureMenuRow(*reinterpret_cast<MEASUREITEMSTRUCT*>(l))) return false;
      result = TRUE;
      return true;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      // Menu rows are recognised by an itemData that indexes menuRows_; a stale index after the
      // menu is gone fails this check.
      if (item->CtlType == ODT_MENU && item->itemData < menuRows_.size()) {
        DrawMenuRow(*item);
        result = TRUE;
        return true;
      }
      if (item->hwndItem != browserArea_) return false;
      FillRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_WINDOW));
      result = TRUE;
      return true;
    }
    // Prompt and box both take the colours of the last Prompt control; a negative background
    // leaves them to default painting.
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(l);
      if (control != prompt_ && control != box_) return false;
      const ControlState* state = nullptr;
      for (const ControlState& c : procedure_.Controls())
        if (c.kind == ControlKind::Prompt) state = &c;
      if (state == nullptr || state->background < 0) return false;
      auto* dc = reinterpret_cast<HDC>(w);
      // The brush is cached by colour and rebuilt only on a change. It has to outlive this message
      // because the system paints with it, so it lives in a member.
      if (promptBrushColour_ != state->background) {
        if (promptBrush_ != nullptr) DeleteObject(promptBrush_);
        promptBrush_ = CreateSolidBrush(Rgb(state->background));
        promptBrushColour_ = state->background;
      }
      SetBkColor(dc, Rgb(state->background));
      if (state->textColour >= 0) SetTextColor(dc, Rgb(state->textColour));
      result = reinterpret_cast<LRESULT>(promptBrush_);
      return true;
    }
    case WM_SIZE:
      LayOut();
      // Layout runs for every size change; a restore or resize also tells the procedure, a
      // minimize does not.
      if (w == SIZE_MINIMIZED) {
        // Without a tray icon to bring it back, a hidden window would be lost: it stays
        // minimized on the task bar instead.
        if (trayShown_) ShowWindow(window_, SW_HIDE);
      } else {
        host_.Deliver({EventKind::Resized, 0, {}});
      }
      result = 0;
      return true;
    // right is the furthest button edge in pixels. Example: a button at x 200 with width 40 gives
    // du_.X(240), and 3 more units of margin are added.
    case WM_GETMINMAXINFO: {
      // Smaller than this, toolbar buttons would be cut off and could not be reached.
      int right = 0;
      for (const ControlState& c : procedure_.Controls())
        if (c.kind == ControlKind::Button) right = std::max(right, du_.X(c.x + c.width));
      const SIZE min =
          FrameSize(window_, right + du_.X(3), du_.Y(ZOVHTTPSSetupMain::kToolbarHeight + 18));
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      info->ptMinTrackSize.x = min.cx;
      info->ptMinTrackSize.y = min.cy;
      result = 0;
      return true;
    }
    case kTrayMessage:
      // With version 4 of the tray interface set in AddTrayIcon, the low word of lParam carries
      // the mouse or menu event.
      switch (LOWORD(l)) {
        case WM_LBUTTONDBLCLK:
          procedure_.TrayDoubleClicked(host_);
          break;
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
          procedure_.TrayRightButtonReleased(host_);
          break;
        default:
          break;
      }
      result = 0;
      return true;
    default:
      // The restart goes to the last window in the open list, which is the innermost one.
      if (message == restartRequest_ && restartRequest_ != 0) {
        // The innermost window decides, as for the restart signal on Linux.
        const auto& open = host_.Desktop().OpenWindows();
        if (!open.empty()) open.back()->PostEvent(event::kRestart);
        result = 0;
        return true;
      }
      if (message == showRequest_ && showRequest_ != 0) {
        // A window that was never shown, being hidden, not minimized and with no tray icon, is
        // left alone.
        if (IsWindowVisible(window_) || IsIconic(window_) || trayShown_) RestoreWindow();
        result = 0;
        return true;
      }
      // trayShown_ is set again only if the new add succeeds.
      if (message == taskbarCreated_ && taskbarCreated_ != 0 && trayShown_) {
        // The shell started anew (explorer restarted): the icon is added again.
        trayShown_ = false;
        if (Shell_NotifyIconW(NIM_ADD, &tray_)) {
          Shell_NotifyIconW(NIM_SETVERSION, &tray_);
          trayShown_ = true;
        }
        result = 0;
        return true;
      }
      return false;
  }
}

// Returns the chosen row's 1-based position, or 0 when the menu is dismissed, since item ids are
// index + 1 and TPM_RETURNCMD gives 0 for no choice.
int CommandMenuView::PopupMenu(const std::vector<MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return 0;
  const UINT dpi = WindowDpi(window_);
  menuRows_.clear();
  menuRows_.reserve(items.size());
  for (const MenuItem& item : items) {
    // A row without a font of its own takes the menu's; no colour is the menu's text colour.
    const std::wstring face = item.font.empty() ? L"Segoe UI" : Wide(item.font);
    // A swatch row draws a colour patch instead of an icon, so no icon is loaded for it.
    COLORREF swatch = 0;
    const bool isSwatch = PictureSwatch(item.icon, swatch);
    menuRows_.push_back(
        {Wide(item.text), Font::Weighted(face, item.size > 0 ? item.size : 9, item.weight, dpi),
         item.rgb != 0 ? Rgb(static_cast<int>(item.rgb)) : CLR_INVALID,
         isSwatch ? nullptr : PictureIcon(item.icon, MulDiv(16, static_cast<int>(dpi), 96)),
         isSwatch, swatch});
  }
  for (size_t i = 0; i < menuRows_.size(); ++i) {
    // Owner-drawn, and still holding its text, so screen readers and the keyboard find it.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | MIIM_DATA;
    info.fType = MFT_OWNERDRAW;
    info.wID = static_cast<UINT>(i + 1);
    // The item points at the row's own string, so menuRows_ must stay unchanged until the menu is
    // destroyed below.
    info.dwTypeData = menuRows_[i].text.data();
    info.dwItemData = i;
    InsertMenuItemW(menu, static_cast<UINT>(i), TRUE, &info);
  }
  POINT at{};
  GetCursorPos(&at);
  // A menu of a window in the background (the tray's) closes when the user clicks elsewhere
  // only when the window is in front first.
  SetForegroundWindow(window_);
  const int chosen = static_cast<int>(TrackPopupMenuEx(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  // Emptied after use so that later draw or measure messages with old indices are turned away.
  menuRows_.clear();
  return chosen;
}

// Width is pad, icon, two pads, text, two pads. Example at 96 dpi with text 80 pixels wide: 4 + 16
// + 8 + 80 + 8 = 116; height is the larger of 16 and the text height, plus 8.
bool CommandMenuView::MeasureMenuRow(MEASUREITEMSTRUCT& item) {
  if (item.CtlType != ODT_MENU || item.itemData >= menuRows_.size()) return false;
  const MenuRow& row = menuRows_[item.itemData];
  const int dpi = static_cast<int>(WindowDpi(window_));
  const int pad = MulDiv(kRowPad, dpi, 96);
  const int icon = MulDiv(16, dpi, 96);
  HDC dc = GetDC(window_);
  HGDIOBJ old = SelectObject(dc, row.font.Get());
  SIZE text{};
  GetTextExtentPoint32W(dc, row.text.c_str(), static_cast<int>(row.text.size()), &text);
  SelectObject(dc, old);
  ReleaseDC(window_, dc);
  item.itemWidth = static_cast<UINT>(pad + icon + 2 * pad + text.cx + 2 * pad);
  item.itemHeight = static_cast<UINT>(std::max<LONG>(icon, text.cy) + 2 * pad);
  return true;
}

void CommandMenuView::DrawMenuRow(const DRAWITEMSTRUCT& item) {
  const MenuRow& row = menuRows_[item.itemData];
  const int dpi = static_cast<int>(WindowDpi(window_));
  const int pad = MulDiv(kRowPad, dpi, 96);
  const int icon = MulDiv(16, dpi, 96);
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const bool greyed = (item.itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  const int iconTop = r.top + (r.bottom - r.top - icon) / 2;
  if (row.swatch)
    DrawSwatch(dc, RECT{r.left + pad, iconTop, r.left + pad + icon, iconTop + icon},
               row.swatchColour);
  else if (row.icon != nullptr)
    DrawIconEx(dc, r.left + pad, iconTop, row.icon, icon, icon, 0, nullptr, DI_NORMAL);
  // Greyed overrides selected, which overrides the row's own colour, which overrides the menu text
  // colour.
  COLORREF colour = row.colour != CLR_INVALID ? row.colour : GetSysColor(COLOR_MENUTEXT);
  if (selected) colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
  if (greyed) colour = GetSysColor(COLOR_GRAYTEXT);
  HGDIOBJ old = SelectObject(dc, row.font.Get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  RECT text = r;
  // The same offset as MeasureMenuRow, so text starts where the measured width expects it.
  text.left += pad + icon + 2 * pad;
  const UINT hidePrefix = (item.itemState & ODS_NOACCEL) != 0 ? DT_HIDEPREFIX : 0;
  DrawTextW(dc, row.text.c_str(), static_cast<int>(row.text.size()), &text,
            DT_SINGLELINE | DT_VCENTER | DT_LEFT | hidePrefix);
  SelectObject(dc, old);
}

void CommandMenuView::SetCaption(std::string_view caption) {
  SetWindowTextW(window_, Wide(caption).c_str());
}

void CommandMenuView::RestorePosition(std::string_view procedure) {
  RestorePlacement(window_, du_, context_.positions, procedure);
}

void CommandMenuView::SavePosition(std::string_view procedure) {
  SavePlacement(window_, du_, context_.positions, procedure);
}

void CommandMenuView::FadeIn(int milliseconds) {
  BenchStamp("menu shown");
  // If the animation fails or leaves the window hidden, the window is shown plainly.
  if (!AnimateWindow(window_, static_cast<DWORD>(milliseconds), AW_BLEND | AW_ACTIVATE))
    ShowWindow(window_, SW_SHOWNORMAL);
  // A window the animation could not show is shown at once.
  if (!IsWindowVisible(window_)) ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  LayOut();
}

void CommandMenuView::FadeOut(int milliseconds) {
  if (!IsWindowVisible(window_)) return;
  BenchStamp("fade-out start");
  // The icon leaves with the window. Each is a wait on another party (the shell's tray, the
  // display), so the two run side by side.
  if (trayShown_ && !trayRemoval_.joinable()) {
    try {
      trayRemoval_ =
          std::thread([tray = tray_]() mutable { Shell_NotifyIconW(NIM_DELETE, &tray); });
      trayShown_ = false;
    } catch (const std::system_error&) {
      // No thread to be had: the icon goes after the window, as it did before.
    }
  }
  // Marks the hide as a fade-out, so WM_SHOWWINDOW stamps it.
  fadingOut_ = true;
  AnimateWindow(window_, static_cast<DWORD>(milliseconds), AW_BLEND | AW_HIDE);
}

void CommandMenuView::AddTrayIcon(std::string_view tip, std::string_view iconResource) {
  // A removal still running from FadeOut is waited for first, so an add cannot race that delete.
  if (trayRemoval_.joinable()) trayRemoval_.join();
  if (trayShown_) return;
  tray_ = NOTIFYICONDATAW{};
  tray_.cbSize = sizeof tray_;
  tray_.hWnd = window_;
  tray_.uID = 1;
  tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  tray_.uCallbackMessage = kTrayMessage;
  tray_.hIcon = PictureIcon(iconResource, GetSystemMetrics(SM_CXSMICON));
  if (tray_.hIcon == nullptr) tray_.hIcon = PictureIcon(identity::kDefaultIcon, 16);
  const std::wstring t = Wide(tip);
  // Copies at most one character less than the field, so the last character stays zero from the
  // reset above and the tip stays terminated when truncated.
  wcsncpy(tray_.szTip, t.c_str(), std::size(tray_.szTip) - 1);
  // If the shell refuses the icon, trayShown_ stays false and minimizing keeps the window on the
  // task bar.
  if (!Shell_NotifyIconW(NIM_ADD, &tray_)) return;
  tray_.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &tray_);
  trayShown_ = true;
}

void CommandMenuView::RemoveTrayIcon() {
  if (trayRemoval_.joinable()) trayRemoval_.join();
  if (!trayShown_) return;
  Shell_NotifyIconW(NIM_DELETE, &tray_);
  trayShown_ = false;
}

void CommandMenuView::RestoreWindow() {
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
}

void CommandMenuView::MinimizeWindow() {
  ShowWindow(window_, SW_MINIMIZE);
  // Without a tray icon the window only minimizes; with one it is also hidden.
  if (!trayShown_) return;
  ShowWindow(window_, SW_HIDE);
  if (balloonShown_) return;
  // Once per run the tray says where the window went.
  balloonShown_ = true;
  NOTIFYICONDATAW note = tray_;
  note.uFlags = NIF_INFO;
  note.dwInfoFlags = NIIF_INFO;
  wcsncpy(note.szInfoTitle, Wide(identity::kCaption).c_str(), std::size(note.szInfoTitle) - 1);
  wcsncpy(note.szInfo, L"The setup keeps running here. Double-click the icon to open it again.",
          std::size(note.szInfo) - 1);
  Shell_NotifyIconW(NIM_MODIFY, &note);
}

void CommandMenuView::ShowAboutWindow() {
  // Needs the error reporter to build the splash procedure; without one the request is ignored.
  if (context_.reporter == nullptr) return;
  auto splash = std::make_unique<SplashWindow>(*context_.reporter);
  splash->SetRestart(context_.restart);
  host_.Desktop().OpenModeless(std::move(splash));
}

// Does nothing when no restart function was given.
void CommandMenuView::Restart() {
  if (context_.restart != nullptr) context_.restart();
}

}  // namespace zov::win32
