/*
 * Builds and runs two small windows on a Win32WindowHost: the splash/about window, and, when
 * ZOV_NET_AVAILABLE is defined, the transfer progress window. Each constructor creates the host
 * window, makes DPI-scaled fonts, creates its controls, registers their rectangles in dialog units
 * with a Layout, and then calls DpiChanged, which applies the layout and sizes the frame. Only
 * after that does it centre the window and call Refresh. Refresh pulls text and state from the
 * procedure object into the controls. HandleMessage turns clicks, loss of focus and the Cancel
 * button into events delivered through the host.
 */
#include "views/win32/small_views.h"

#include <commctrl.h>

#include <algorithm>
#include <limits>

#include "platform/bench_stamp.h"

#if defined(ZOV_NET_AVAILABLE)
#include "net/http_window.h"
#endif

namespace zov::win32 {

namespace {

// These are the transfer window's control IDs. WM_COMMAND recognises the Cancel button by
// kCancelId.
constexpr int kCancelId = 201;
constexpr int kProgressId = 202;
constexpr int kTextId = 203;

// A text drawn over the window's picture is erased by the picture, not by a background of its
// own: its place in the window is painted anew before it.
void SetTransparentText(HWND control, const std::wstring& text) {
  // The current text is read first so an unchanged text returns without any invalidation, and
  // repeated Refresh calls then cause no flicker.
  const int n = GetWindowTextLengthW(control);
  std::wstring shown(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(control, shown.data(), n + 1);
  shown.resize(static_cast<size_t>(n));
  if (shown == text) return;
  HWND parent = GetParent(control);
  RECT r{};
  GetWindowRect(control, &r);
  // MapWindowPoints treats the RECT as two POINTs. This turns the control's screen rectangle into
  // parent client coordinates, so the parent can repaint exactly that area.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  SetWindowTextW(control, text.c_str());
  // Erasing this area of the parent repaints the picture behind the control. The version label is
  // drawn with NULL_BRUSH, so without this the old glyphs would stay under the new ones.
  InvalidateRect(parent, &r, TRUE);
  InvalidateRect(control, nullptr, TRUE);
}

// A click into the about text closes the splash too, as any click on it does.
LRESULT CALLBACK AboutTextProc(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                               DWORD_PTR data) {
  // data is the host pointer given to SetWindowSubclass in the SplashView constructor. Returning 0
  // without calling DefSubclassProc keeps the edit from handling the click itself.
  if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
    auto* host = reinterpret_cast<Win32WindowHost*>(data);
    if (!host->Closed()) host->Deliver({EventKind::CloseRequest, 0, {}});
    return 0;
  }
  return DefSubclassProc(window, message, w, l);
}

// A multiline EDIT breaks lines only on CR LF, so every lone LF gets a CR before it. For example,
// "a\nb" becomes "a\r\nb", while "a\r\nb" is left as it is because its LF already follows a CR.
std::wstring CrLf(std::string_view text) {
  std::wstring s = Wide(text), out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\n' && (i == 0 || s[i - 1] != L'\r')) out += L'\r';
    out += s[i];
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- SplashView

SplashView::SplashView(SplashWindow& procedure, Win32WindowHost& host)
    : procedure_(procedure), host_(host) {
  // Borderless, so the title is seen only by the system (task lists, automation).
  window_ = host.Desktop().CreateHostWindow(host, WS_EX_TOOLWINDOW, WS_POPUP | WS_BORDER,
                                            L"About ZOVHTTPS SETUP", 0, 0);
  // If the host window cannot be created, the constructor stops here and every handle stays null.
  // The destructor checks each one before freeing it.
  if (window_ == nullptr) return;
  // The fonts must exist before the controls, because each MakeControl call is given a font
  // handle.
  MakeFonts(WindowDpi(window_));
  picture_ = PictureBitmap(splash::kPicture);
  const DWORD label = SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
  buildText_ =
      MakeControl(window_, L"STATIC", L"Build number appears here", label, 0, build_.Get());
  copyright_ =
      MakeControl(window_, L"STATIC", L"Your copyright stamp appears here", label, 0, font_.Get());
  aboutText_ = MakeControl(window_, L"EDIT", L"",
                           ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP | ES_AUTOVSCROLL, 0,
                           about_.Get(), WS_EX_CLIENTEDGE);
  // The subclass makes clicks inside the read-only edit close the splash. Without it the edit
  // takes those clicks, and the window's own WM_LBUTTONDOWN case never sees them.
  SetWindowSubclass(aboutText_, &AboutTextProc, 1, reinterpret_cast<DWORD_PTR>(&host));
  dateTime_ =
      MakeControl(window_, L"STATIC", L"Date/Time stamp appears here", label, 0, font_.Get());
  version_ = MakeControl(window_, L"STATIC", L"C10", label | SS_CENTER, 0, font_.Get());
  versionCaption_ = MakeControl(window_, L"STATIC", Wide(splash::kVersionCaption),
                                label | SS_CENTER, 0, caption_.Get());
  // These rectangles are x, y, width and height in dialog units of font_. Layout::Apply converts
  // them to pixels each time the DPI changes.
  layout_.Add(buildText_, 167, 10, 237, 16);
  layout_.Add(copyright_, 147, 42, 268, 14);
  layout_.Add(aboutText_, 147, 58, 268, 236);
  layout_.Add(dateTime_, 147, 311, 268, 14);
  layout_.Add(version_, 39, 296, 63, 21);
  layout_.Add(versionCaption_, 19, 267, 98, 21);
  // This must run before the centring below, because it sets the frame size that GetWindowRect
  // reads.
  DpiChanged(WindowDpi(window_));
  // Centred on the screen of the pointer, as a splash is.
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT r{};
  GetWindowRect(window_, &r);
  if (GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &info)) {
    const RECT& a = info.rcWork;
    // For example, a work area 1920 wide starting at 0 and a window 600 wide give a left edge of
    // (1920 - 600) / 2 = 660; the top is worked out the same way. If GetMonitorInfoW fails, the
    // window stays where it was created.
    MoveOnScreen(window_, POINT{a.left + (a.right - a.left - (r.right - r.left)) / 2,
                                a.top + (a.bottom - a.top - (r.bottom - r.top)) / 2});
  }
  Refresh({});
}

SplashView::~SplashView() {
  // The subclass is removed before the edit is destroyed along with its parent. The bitmap is
  // deleted only after the window that paints it is gone.
  if (aboutText_ != nullptr) RemoveWindowSubclass(aboutText_, &AboutTextProc, 1);
  if (window_ != nullptr) DestroyWindow(window_);
  if (picture_ != nullptr) DeleteObject(picture_);
}

void SplashView::MakeFonts(UINT dpi) {
  font_ = Font(L"MS Sans Serif", 8, false, dpi);
  // Dialog units come from the 8-point base font alone, so the layout follows that font and not
  // the larger display fonts.
  du_ = DialogUnits::OfFont(font_.Get());
  build_ = Font(L"Segoe UI", 14, true, dpi);
  stamp_ = Font(L"Segoe UI", 12, false, dpi);
  versionFont_ = Font(L"Segoe UI", 17, true, dpi);
  caption_ = Font(L"Segoe UI", 12, true, dpi);
  about_ = Font(L"Segoe UI", 9, false, dpi);
}

void SplashView::DpiChanged(UINT dpi) {
  MakeFonts(dpi);
  SendMessageW(buildText_, WM_SETFONT, reinterpret_cast<WPARAM>(build_.Get()), FALSE);
  SendMessageW(aboutText_, WM_SETFONT, reinterpret_cast<WPARAM>(about_.Get()), FALSE);
  SendMessageW(versionCaption_, WM_SETFONT, reinterpret_cast<WPARAM>(caption_.Get()), FALSE);
  layout_.Apply(du_);
  const SIZE frame = FrameSize(window_, du_.X(splash::kWidth), du_.Y(splash::kHeight));
  SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Refresh({});
}

// The control name is ignored, so every text is read again from the procedure each time.
void SplashView::Refresh(std::string_view) {
  SetWindowTextW(buildText_, Wide(procedure_.BuildNumber()).c_str());
  SetWindowTextW(copyright_, Wide(procedure_.Copyright()).c_str());
  // The stamps take the larger font once the program has filled them.
  const bool stamped = procedure_.Copyright() != "Your copyright stamp appears here";
  SendMessageW(copyright_, WM_SETFONT,
               reinterpret_cast<WPARAM>(stamped ? stamp_.Get() : font_.Get()), TRUE);
  SetWindowTextW(dateTime_, Wide(procedure_.DateTimeStamp()).c_str());
  const bool dated = procedure_.DateTimeStamp() != "Date/Time stamp appears here";
  SendMessageW(dateTime_, WM_SETFONT, reinterpret_cast<WPARAM>(dated ? stamp_.Get() : font_.Get()),
               TRUE);
  SendMessageW(
      version_, WM_SETFONT,
      reinterpret_cast<WPARAM>(procedure_.Version() != "C10" ? versionFont_.Get() : font_.Get()),
      FALSE);
  SetTransparentText(version_, Wide(procedure_.Version()));
  const std::wstring about = CrLf(procedure_.AboutBox());
  // The about text is set only when it differs, because setting an edit control's text resets its
  // scroll position and caret.
  const int n = GetWindowTextLengthW(aboutText_);
  std::wstring shown(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(aboutText_, shown.data(), n + 1);
  shown.resize(static_cast<size_t>(n));
  if (shown != about) SetWindowTextW(aboutText_, about.c_str());
}

bool SplashView::HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window_, &ps);
      RECT client{};
      GetClientRect(window_, &client);
      // The whole client area is filled white first. The picture then covers the left band, 140
      // dialog units wide and the full client height, and HALFTONE is used for smoother
      // stretching.
      FillRect(dc, &client, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      // The picture fills the left band of the window from top to bottom.
      if (picture_ != nullptr) {
        BITMAP bm{};
        GetObjectW(picture_, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, picture_);
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, 0, 0, du_.X(140), client.bottom, mem, 0, 0, bm.bmWidth, bm.bmHeight,
                   SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      if (HICON icon = PictureIcon(splash::kIcon, 32))
        DrawIconEx(dc, du_.X(147), du_.Y(11), icon, 32, 32, 0, nullptr, DI_NORMAL);
      EndPaint(window_, &ps);
      // The bench stamp is written on the first paint only.
      if (!painted_) BenchStamp("splash shown");
      painted_ = true;
      result = 0;
      return true;
    }
    // Read-only edit controls also send this message, so the about text gets the white background
    // as well.
    case WM_CTLCOLORSTATIC: {
      auto* dc = reinterpret_cast<HDC>(w);
      const auto control = reinterpret_cast<HWND>(l);
      SetBkMode(dc, TRANSPARENT);
      // The version texts sit on the picture. White text on a hollow brush lets the picture show
      // through, which is why SetTransparentText has the parent repaint behind them.
      if (control == version_ || control == versionCaption_) {
        SetTextColor(dc, RGB(255, 255, 255));
        result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        return true;
      }
      if (control == buildText_) SetTextColor(dc, RGB(0xB7, 0x1C, 0x1C));
      result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
      return true;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      host_.Deliver({EventKind::CloseRequest, 0, {}});
      result = 0;
      return true;
    case WM_COMMAND:
      // A click on one of the texts (they notify) asks the window to close as well.
      if (HIWORD(w) == STN_CLICKED || HIWORD(w) == STN_DBLCLK) {
        if (!host_.Closed()) host_.Deliver({EventKind::CloseRequest, 0, {}});
        result = 0;
        return true;
      }
      return false;
    case WM_ACTIVATE:
      // wasActive_ stops a deactivation that arrives before the splash was ever active from
      // closing it. Returning false leaves the message to default processing.
      if (LOWORD(w) != WA_INACTIVE) {
        wasActive_ = true;
      } else if (wasActive_ && !host_.Closed()) {
        // Losing the focus closes the splash.
        host_.Deliver({EventKind::CloseRequest, 0, {}});
      }
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- TransferView

#if defined(ZOV_NET_AVAILABLE)
TransferView::TransferView(HttpWindow& procedure, Win32WindowHost& host)
    : procedure_(procedure), host_(host) {
  window_ =
      host.Desktop().CreateHostWindow(host, WS_EX_DLGMODALFRAME, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                      Wide(HttpWindow::kTitle).c_str(), 0, 0);
  if (window_ == nullptr) return;
  MakeFonts(WindowDpi(window_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(PictureIcon(HttpWindow::kIcon, 16)));
  // The text comes first, so a screen reader names the bar after it and reads its percentage.
  text_ = MakeControl(window_, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kTextId, bold_.Get());
  progress_ = MakeProgressBar(window_, L"Progress", kProgressId);
  // The button shows only the icon set by BM_SETIMAGE. The tooltip added below gives it a visible
  // description.
  cancel_ = MakeControl(window_, L"BUTTON", L"&Cancel", BS_PUSHBUTTON | BS_ICON | WS_TABSTOP,
                        kCancelId, font_.Get());
  SendMessageW(cancel_, BM_SETIMAGE, IMAGE_ICON,
               reinterpret_cast<LPARAM>(PictureIcon(HttpWindow::kCancelIcon, 16)));
  tips_.Add(window_, cancel_, Wide(HttpWindow::kCancelTip));
  layout_.Add(progress_, 5, 21, 275, 7);
  layout_.Add(cancel_, 262, 2, 20, 16);
  layout_.Add(text_, 5, 33, 245, 15);
  DpiChanged(WindowDpi(window_));
  // Centred on its owner, as dialogs are.
  if (HWND owner = GetWindow(window_, GW_OWNER); owner != nullptr && IsWindowVisible(owner)) {
    RECT o{}, r{};
    GetWindowRect(owner, &o);
    GetWindowRect(window_, &r);
    MoveOnScreen(window_, POINT{o.left + (o.right - o.left - (r.right - r.left)) / 2,
                                o.top + (o.bottom - o.top - (r.bottom - r.top)) / 2});
  }
  // Starting with focus on Cancel lets the keyboard press it straight away.
  SetFocus(cancel_);
  Refresh({});
}

TransferView::~TransferView() {
  // The tooltips are cleared while the window they belong to still exists.
  tips_.Clear();
  if (window_ != nullptr) DestroyWindow(window_);
}

void TransferView::MakeFonts(UINT dpi) {
  font_ = Font(L"Segoe UI", 10, false, dpi);
  bold_ = Font(L"Segoe UI", 10, true, dpi);
  du_ = DialogUnits::OfFont(font_.Get());
}

void TransferView::DpiChanged(UINT dpi) {
  MakeFonts(dpi);
  SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(bold_.Get()), TRUE);
  SendMessageW(cancel_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), TRUE);
  layout_.Apply(du_);
  // The client area is 285 by 57 dialog units, and FrameSize turns it into the outer window size.
  const SIZE frame = FrameSize(window_, du_.X(285), du_.Y(57));
  SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TransferView::Refresh(std::string_view control) {
  const auto& p = procedure_.Progress();
  // An empty name refreshes every part; any other name updates only the part it names.
  if (control.empty() || control == HttpWindow::kProgress) {
    // The bar counts in ints; a long range is scaled down to keep the same proportion.
    int64_t low = p.low, high = p.high;
    // The position is clamped into the range. If high is below low, the range collapses to low and
    // the position becomes low.
    const int64_t pos = std::clamp(p.position, low, std::max(low, high));
    const int64_t limit = std::numeric_limits<int>::max();
    int64_t scale = 1;
    while (high / scale > limit || -low / scale > limit) scale *= 1024;
    SendMessageW(progress_, PBM_SETRANGE32, static_cast<WPARAM>(low / scale),
                 static_cast<LPARAM>(high / scale));
    SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(pos / scale), 0);
    ShowWindow(progress_, p.visible ? SW_SHOWNA : SW_HIDE);
  }
  if (control.empty() || control == HttpWindow::kText) {
    const auto& t = procedure_.Text();
    SetWindowTextW(text_, Wide(t.text).c_str());
    LONG_PTR style = GetWindowLongPtrW(text_, GWL_STYLE);
    // The border follows t.boxed by setting or clearing the WS_BORDER style bit directly.
    style = t.boxed ? (style | WS_BORDER) : (style & ~static_cast<LONG_PTR>(WS_BORDER));
    SetWindowLongPtrW(text_, GWL_STYLE, style);
    // Until the first bytes arrive the line is empty: nothing to see or to read out.
    ShowWindow(text_, t.visible && !t.text.empty() ? SW_SHOWNA : SW_HIDE);
  }
  if (control.empty() || control == HttpWindow::kCancel)
    ShowWindow(cancel_, procedure_.CancelVisible() ? SW_SHOWNA : SW_HIDE);
}

bool TransferView::HandleMessage(UINT message, WPARAM w, LPARAM, LRESULT& result) {
  // Only a click on Cancel is handled. It is reported as an Accepted event naming kCancel, the
  // same control name that Refresh uses for the button.
  if (message == WM_COMMAND && LOWORD(w) == kCancelId && HIWORD(w) == BN_CLICKED) {
    host_.Deliver({EventKind::Accepted, 0, HttpWindow::kCancel});
    result = 0;
    return true;
  }
  return false;
}
#endif

}  // namespace zov::win32
