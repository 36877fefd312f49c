/*
 * Shared Win32 helpers: dialog-unit scaling from a font, owned GDI fonts, DPI lookup, icons and
 * PNG bitmaps from the executable's resources, child controls, a self-painted progress bar,
 * tooltips, dialog-unit layouts and saving and restoring window placement. PictureResource turns
 * picture names into resource names, and PictureIcon, PictureBitmap and PictureSwatch all go
 * through it. Placement converts between pixels and dialog units with DialogUnits, so a stored
 * geometry follows the font's scale, while PlaceInside and MoveOnScreen keep a restored window
 * inside a monitor's work area. Newer user32 exports are looked up at run time, with older calls
 * used when they are missing.
 */
#include "views/win32/win32_controls.h"

#include <commctrl.h>
#include <wincodec.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <mutex>
#include <string>

#include "views/win32/win32_desktop.h"

namespace zov::win32 {

// Measured on the screen DC with the font selected and then restored.
DialogUnits DialogUnits::OfFont(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE size{};
  static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, kLetters, 52, &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // The 52-letter width over 26 and then halved with rounding gives the rounded average letter
  // width. For example, cx 364 gives 364 / 26 = 14, and (14 + 1) / 2 = 7.
  return DialogUnits((size.cx / 26 + 1) / 2, tm.tmHeight);
}

Font::Font(std::wstring_view face, int points, bool bold, UINT dpi)
    : Font(Weighted(face, points, bold ? FW_BOLD : FW_NORMAL, dpi)) {}

Font Font::Weighted(std::wstring_view face, int points, int weight, UINT dpi) {
  Font made;
  LOGFONTW lf{};
  // A negative height asks for the character height rather than the cell height. For example, 9
  // points at 96 dpi gives -MulDiv(9, 96, 72) = -12 px, and at 144 dpi it gives -18.
  lf.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
  // Weights outside LOGFONT's 100 to 900 scale are pulled to its ends.
  lf.lfWeight = std::clamp(weight, 100, 900);
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  // Faces longer than LF_FACESIZE - 1 characters are cut so the terminator always fits.
  const size_t n = std::min(face.size(), static_cast<size_t>(LF_FACESIZE - 1));
  face.copy(lf.lfFaceName, n);
  lf.lfFaceName[n] = L'\0';
  // May be null when creation fails; Get then returns null and the destructor skips DeleteObject.
  made.font_ = CreateFontIndirectW(&lf);
  return made;
}

Font::~Font() {
  if (font_ != nullptr) DeleteObject(font_);
}

// The held font is deleted before taking over the other's. Moving into itself changes nothing, and
// the source is left empty so only one object deletes the handle.
Font& Font::operator=(Font&& other) noexcept {
  if (this != &other) {
    if (font_ != nullptr) DeleteObject(font_);
    font_ = other.font_;
    other.font_ = nullptr;
  }
  return *this;
}

UINT WindowDpi(HWND window) {
  // GetDpiForWindow is looked up, so the program still starts on systems before it.
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up once per process; on systems without the export the pointer stays null.
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = (get != nullptr && window != nullptr) ? get(window) : 0;
  if (dpi == 0) {
    HDC dc = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(nullptr, dc);
  }
  // A zero from both sources falls back to 96, the 100 % scale.
  return dpi == 0 ? 96 : dpi;
}

std::wstring PictureResource(std::string_view picture) {
  // "~" marks a picture linked into the program; it is not part of the name.
  if (!picture.empty() && picture.front() == '~') picture.remove_prefix(1);
  // Everything from the first '.' on is dropped and the rest upper-cased. For example,
  // "~zov_ggl_cancel_red.ico" becomes "ZOV_GGL_CANCEL_RED", and a name without a dot is kept
  // whole. The cast to unsigned char keeps toupper defined for bytes above 127.
  std::string base(picture.substr(0, picture.find('.')));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Wide(base);
}

// Only two names are recognised; on false, colour is left untouched.
bool PictureSwatch(std::string_view picture, COLORREF& colour) {
  const std::wstring name = PictureResource(picture);
  if (name == L"FIREBRICK") {
    colour = RGB(178, 34, 34);
    return true;
  }
  if (name == L"STEELBLUE") {
    colour = RGB(70, 130, 180);
    return true;
  }
  return false;
}

void DrawSwatch(HDC dc, const RECT& r, COLORREF colour) {
  // Darker by 140 %, as the edge of the Linux program's swatch.
  const COLORREF edge = RGB(GetRValue(colour) * 100 / 140, GetGValue(colour) * 100 / 140,
                            GetBValue(colour) * 100 / 140);
  HBRUSH outer = CreateSolidBrush(edge);
  FillRect(dc, &r, outer);
  DeleteObject(outer);
  // The colour fills all but a 1 px border of edge colour.
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  HBRUSH fill = CreateSolidBrush(colour);
  FillRect(dc, &inner, fill);
  DeleteObject(fill);
}

// Cached by the name as passed plus size, under a mutex. A failed load is cached as null too and
// is not tried again. Cached icons are kept, not destroyed.
HICON PictureIcon(std::string_view picture, int size) {
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, HICON> icons;
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_pair(std::string(picture), size);
  if (auto it = icons.find(key); it != icons.end()) return it->second;
  const std::wstring name = PictureResource(picture);
  auto* icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), name.c_str(), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  icons[key] = icon;
  return icon;
}

HBITMAP PictureBitmap(std::string_view picture) {
  HMODULE module = GetModuleHandleW(nullptr);
  const std::wstring name = PictureResource(picture);
  HRSRC found = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  auto* bytes = static_cast<BYTE*>(LockResource(loaded));
  if (bytes == nullptr || size == 0) return nullptr;
  // COM is released at the end only if this call initialized it. S_FALSE also counts as success
  // and needs the matching CoUninitialize. A thread already in another apartment mode fails here
  // and is left untouched.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  HBITMAP result = nullptr;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT width = 0, height = 0;
  // The && chain stops at the first failing step, leaving later pointers null for the release
  // loop. Frame 0 is converted to premultiplied 32-bit BGRA. The 4096 bound keeps width * height *
  // 4 at or below 67,108,864, well within UINT.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(bytes, size)) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                 &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                      nullptr, 0.0, WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height)) && width > 0 && height > 0 && width <= 4096 &&
      height <= 4096) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = static_cast<LONG>(width);
    // A negative height makes a top-down DIB, so the first row in memory is the top row, matching
    // the row order that CopyPixels writes.
    bi.bmiHeader.biHeight = -static_cast<LONG>(height);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    result = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The stride is width * 4 bytes and the buffer is width * height * 4; for example, a 32 x 32
    // picture has a 128-byte stride and 4096 bytes. A failed copy frees the bitmap and returns
    // null.
    if (result != nullptr && FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                                          static_cast<BYTE*>(bits)))) {
      DeleteObject(result);
      result = nullptr;
    }
  }
  // Interfaces are released in reverse order of creation; null ones are skipped.
  for (IUnknown* u : std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory})
    if (u != nullptr) u->Release();
  if (com) CoUninitialize();
  return result;
}

// Controls start at 0,0 with zero size until a Layout or SetWindowPos places them. A child
// window's HMENU slot carries its control ID. The font is set without an immediate redraw.
HWND MakeControl(HWND parent, const wchar_t* className, std::wstring_view text, DWORD style, int id,
                 HFONT font, DWORD exStyle) {
  const std::wstring t(text);
  HWND c = CreateWindowExW(exStyle, className, t.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
  if (c != nullptr && font != nullptr)
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  return c;
}

namespace {

// The bar's name with its percentage ("Progress 42%"): screen readers that take the window's
// text for a name (and Wine's, which has no value for a bar) read how far it is.
void ShowPercent(HWND bar, const std::wstring& name) {
  const auto low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
  const auto high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  const auto pos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  // The position is clamped into the range before scaling. For example, with a range of 0 to 200
  // and position 50, MulDiv(50, 100, 200) = 25 gives "Progress 25%". An empty or inverted range
  // shows 0%.
  const int percent = high > low ? MulDiv(std::clamp(pos, low, high) - low, 100, high - low) : 0;
  const std::wstring text = name + L" " + std::to_wstring(percent) + L"%";
  // Only a change is told, so a reader is not made to repeat the same figure at every tick.
  wchar_t shown[128] = {};
  GetWindowTextW(bar, shown, 127);
  if (text != shown) SetWindowTextW(bar, text.c_str());
}

// data is the heap copy of the bar's name, owned by this subclass and freed at WM_NCDESTROY.
LRESULT CALLBACK RedProgressProc(HWND bar, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                 DWORD_PTR data) {
  auto* name = reinterpret_cast<std::wstring*>(data);
  switch (message) {
    case WM_ERASEBKGND:
      // WM_PAINT covers the whole client area, so skipping the erase avoids flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(bar, &ps);
      RECT r{};
      GetClientRect(bar, &r);
      HBRUSH edge = CreateSolidBrush(RGB(0x8E, 0, 0));
      FrameRect(dc, &r, edge);
      DeleteObject(edge);
      InflateRect(&r, -1, -1);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      const auto low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
      const auto high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
      const auto pos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
      if (high > low && pos > low) {
        RECT done = r;
        // The filled width is proportional to the clamped position. For example, an inner width of
        // 198 px with range 0 to 100 and position 50 fills 99 px.
        done.right = r.left + MulDiv(r.right - r.left, std::min(pos, high) - low, high - low);
        HBRUSH red = CreateSolidBrush(RGB(0xFF, 0, 0));
        FillRect(dc, &done, red);
        DeleteObject(red);
      }
      EndPaint(bar, &ps);
      return 0;
    }
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The default handler updates range or position first, so ShowPercent reads the new values.
      const LRESULT result = DefSubclassProc(bar, message, w, l);
      ShowPercent(bar, *name);
      return result;
    }
    case WM_NCDESTROY:
      // The subclass ID 1 must match the one given to SetWindowSubclass.
      RemoveWindowSubclass(bar, RedProgressProc, 1);
      delete name;
      break;
    default:
      break;
  }
  return DefSubclassProc(bar, message, w, l);
}

}  // namespace

HWND MakeProgressBar(HWND parent, std::wstring_view name, int id) {
  HWND bar = MakeControl(parent, PROGRESS_CLASSW, name, PBS_SMOOTH, id, nullptr);
  if (bar == nullptr) return nullptr;
  auto* kept = new std::wstring(name);
  // If subclassing fails, the name copy is freed and the bar stays a plain, system-drawn progress
  // control.
  if (!SetWindowSubclass(bar, RedProgressProc, 1, reinterpret_cast<DWORD_PTR>(kept))) {
    delete kept;
    return bar;
  }
  // Sets the initial text, such as "name 0%", at once.
  ShowPercent(bar, *kept);
  return bar;
}

void Tooltips::Add(HWND parent, HWND control, std::wstring_view tip) {
  if (tip.empty() || control == nullptr) return;
  // One tooltip window is created on the first non-empty tip and shared by all later tools. A
  // maximum width of 600 px lets long tips wrap onto several lines.
  if (tips_ == nullptr) {
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    if (tips_ == nullptr) return;
    SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 600);
  }
  texts_.emplace_back(tip);
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  // TTF_IDISHWND makes uId the control's handle. TTF_SUBCLASS lets the tooltip watch that
  // control's mouse messages itself.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = parent;
  info.uId = reinterpret_cast<UINT_PTR>(control);
  info.lpszText = texts_.back().data();
  SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

// Destroying the tooltip window drops all its tools before their texts are cleared; the next Add
// creates a new window.
void Tooltips::Clear() {
  if (tips_ != nullptr) DestroyWindow(tips_);
  tips_ = nullptr;
  texts_.clear();
}

void Layout::Apply(const DialogUnits& du) const {
  for (const Place& p : places_) {
    // Rect computes the right edge as X(x + w), not X(x) + X(w), so controls that share an edge in
    // dialog units also share it in pixels after rounding.
    const RECT r = du.Rect(p.x, p.y, p.w, p.h);
    SetWindowPos(p.control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

SIZE FrameSize(HWND window, int clientWidth, int clientHeight) {
  RECT r{0, 0, clientWidth, clientHeight};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  const BOOL menu = GetMenu(window) != nullptr;
  using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = reinterpret_cast<Adjust>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  // The DPI-aware variant sizes the borders for the window's own scale; without it the system's
  // scale is used.
  if (adjust != nullptr)
    adjust(&r, style, menu, exStyle, WindowDpi(window));
  else
    AdjustWindowRectEx(&r, style, menu, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Right and bottom are corrected first, then left and top, so when the frame is larger than the
// area the left and top edges win. For example, an area of 0 to 1920 with an 800-wide frame asked
// at x 1500 gives x 1120.
POINT PlaceInside(POINT at, SIZE frame, const RECT& area) {
  POINT p = at;
  if (p.x + frame.cx > area.right) p.x = area.right - frame.cx;
  if (p.y + frame.cy > area.bottom) p.y = area.bottom - frame.cy;
  if (p.x < area.left) p.x = area.left;
  if (p.y < area.top) p.y = area.top;
  return p;
}

void MoveOnScreen(HWND window, POINT at) {
  RECT r{};
  GetWindowRect(window, &r);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The monitor is chosen from the target point, not the window's current place. If no monitor
  // information is available, the window goes to at unchanged.
  HMONITOR monitor = MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST);
  POINT p = at;
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info))
    p = PlaceInside(at, SIZE{r.right - r.left, r.bottom - r.top}, info.rcWork);
  SetWindowPos(window, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowGeometry GeometryOf(HWND window, const DialogUnits& du) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  GetWindowPlacement(window, &wp);
  RECT normal = wp.rcNormalPosition;
  // The normal place is in work-area coordinates; the saved place is in screen coordinates.
  if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info))
      OffsetRect(&normal, info.rcWork.left - info.rcMonitor.left,
                 info.rcWork.top - info.rcMonitor.top);
  }
  WindowGeometry g;
  g.x = du.ToX(normal.left);
  g.y = du.ToY(normal.top);
  g.width = du.ToX(normal.right - normal.left);
  g.height = du.ToY(normal.bottom - normal.top);
  // The normal-place geometry is still reported for a maximized or minimized window, together with
  // those flags.
  g.maximized = wp.showCmd == SW_SHOWMAXIMIZED || IsZoomed(window);
  g.minimized = IsIconic(window) != FALSE;
  g.hasPosition = g.hasSize = true;
  return g;
}

void RestorePlacement(HWND window, const DialogUnits& du, WindowPositionStore* store,
                      std::string_view procedure) {
  if (store == nullptr) return;
  RECT r{};
  GetWindowRect(window, &r);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // The store receives the monitor and the current window size in pixels and dialog units, and may
  // adjust the saved geometry or decline it.
  PositionBounds bounds;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) {
    bounds.screenWidthPx = info.rcMonitor.right - info.rcMonitor.left;
    bounds.screenHeightPx = info.rcMonitor.bottom - info.rcMonitor.top;
  }
  bounds.windowWidthPx = r.right - r.left;
  bounds.windowHeightPx = r.bottom - r.top;
  bounds.windowWidthDu = du.ToX(bounds.windowWidthPx);
  bounds.windowHeightDu = du.ToY(bounds.windowHeightPx);
  WindowGeometry g;
  if (!store->FetchWindowPosition(procedure, bounds, g)) return;
  // Size is applied before position because MoveOnScreen reads the current window rect to keep the
  // whole frame inside the work area. Maximizing comes last so the normal place is already set.
  if (g.hasSize)
    SetWindowPos(window, nullptr, 0, 0, du.X(g.width), du.Y(g.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (g.hasPosition) MoveOnScreen(window, POINT{du.X(g.x), du.Y(g.y)});
  if (g.maximized) ShowWindow(window, SW_MAXIMIZE);
}

void SavePlacement(HWND window, const DialogUnits& du, WindowPositionStore* store,
                   std::string_view procedure) {
  if (store == nullptr) return;
  // Stores the normal place in dialog units, so it can be restored at another font scale.
  store->SaveWindowPosition(procedure, GeometryOf(window, du));
}

}  // namespace zov::win32
