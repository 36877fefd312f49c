// Drives the desktop program's windows from inside Wine, as a user would, for the end-to-end
// script: it finds top-level windows by caption, presses controls by their names, picks popup
// menu rows, answers message boxes and saves a window's picture. Every wait polls with a limit.
//
//   zov_desktop_driver wait CAPTION [SECONDS]        prints the window's place: x y width height
//   zov_desktop_driver gone CAPTION [SECONDS]        until no visible window bears the caption
//   zov_desktop_driver list                          prints the visible windows: class | caption
//   zov_desktop_driver count CAPTION                 prints how many visible windows bear it
//   zov_desktop_driver count CAPTION N [SECONDS]     until exactly N visible windows bear it
//   zov_desktop_driver click CAPTION                 a left click into the window (the splash)
//   zov_desktop_driver press CAPTION CONTROL         the button of that name ("E&xit" is "Exit")
//   zov_desktop_driver menu CAPTION CONTROL ROW      presses the button, then picks row ROW (1..)
//   zov_desktop_driver pick CAPTION ROW              row ROW of the open popup menu (0: none)
//   zov_desktop_driver tray CAPTION ROW              right click on the tray icon, then row ROW
//                                                    (-1: the menu is left open)
//   zov_desktop_driver answer CAPTION [SECONDS]      the default button of a message box
//   zov_desktop_driver access CAPTION                what a screen reader is told of each visible
//                                                    control (role, name, value); 1 when a control
//                                                    has no name or a bar no percentage
//   zov_desktop_driver shot CAPTION FILE.png         the window as it is on the screen
//
// CAPTION ending in "*" matches every caption that begins with the rest; "#32768" (a "#" and a
// class) matches windows of that class, "#32768" being the open popup menu. The exit code is 0 when
// the action was done, 1 when its window or control never came, 2 for a wrong call.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <oleacc.h>
#include <wincodec.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The tray icon's callback message of the command-menu window.
constexpr UINT kTrayMessage = WM_APP + 20;

std::wstring Text(HWND w) {
  const int n = GetWindowTextLengthW(w);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(w, s.data(), n + 1);
  s.resize(wcslen(s.c_str()));
  return s;
}

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 63);
  return name;
}

// A control's name as a user reads it: the mnemonic's "&" left out.
std::wstring Plain(std::wstring s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'&' && i + 1 < s.size() && s[i + 1] != L'&') continue;
    out += s[i];
  }
  return out;
}

bool Matches(HWND w, const std::wstring& pattern) {
  if (!pattern.empty() && pattern.front() == L'#') return ClassOf(w) == pattern;
  const std::wstring caption = Text(w);
  if (!pattern.empty() && pattern.back() == L'*')
    return caption.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return caption == pattern;
}

std::vector<HWND> TopWindows(const std::wstring& pattern, bool hidden = false) {
  struct Search {
    const std::wstring* pattern;
    bool hidden;
    std::vector<HWND> found;
  } search{&pattern, hidden, {}};
  EnumWindows(
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        if ((s->hidden || IsWindowVisible(w)) && Matches(w, *s->pattern)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitWindow(const std::wstring& pattern, double seconds, bool hidden = false) {
  const DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
  for (;;) {
    auto found = TopWindows(pattern, hidden);
    if (!found.empty()) return found.front();
    if (static_cast<LONG>(GetTickCount() - end) > 0) return nullptr;
    Sleep(100);
  }
}

HWND FindControl(HWND window, const std::wstring& name) {
  struct Search {
    const std::wstring* name;
    HWND found;
  } search{&name, nullptr};
  EnumChildWindows(
      window,
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        if (Plain(Text(w)) != *s->name) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The popup menu window that is open. Its menu handle is of no use here: Wine keeps menus per
// process, so the rows are reached with the keys a user would press.
HWND WaitPopup(double seconds) {
  const DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
  for (;;) {
    HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup != nullptr && IsWindowVisible(popup)) return popup;
    if (static_cast<LONG>(GetTickCount() - end) > 0) return nullptr;
    Sleep(100);
  }
}

void Key(HWND target, UINT key) {
  PostMessageW(target, WM_KEYDOWN, key, 1);
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
}

// Picks row `row` (1-based, separators and greyed rows not counted: the keys pass over them) of
// the open popup menu. The menu's own loop reads the keys from its thread's queue, whichever of
// the thread's windows they are posted to.
bool PickRow(HWND owner, int row) {
  HWND popup = WaitPopup(30);
  if (popup == nullptr) {
    std::fprintf(stderr, "no popup menu opened\n");
    return false;
  }
  Sleep(200);
  if (row < 1) {
    Key(owner, VK_ESCAPE);
    row = 0;
  }
  for (int i = 0; i < row; ++i) {
    Key(owner, VK_DOWN);
    Sleep(50);
  }
  if (row > 0) Key(owner, VK_RETURN);
  for (int i = 0; i < 100 && IsWindow(popup) && IsWindowVisible(popup); ++i) Sleep(50);
  if (IsWindow(popup) && IsWindowVisible(popup)) {
    std::fprintf(stderr, "the popup menu did not close\n");
    return false;
  }
  return true;
}

bool SavePng(HBITMAP bitmap, int width, int height, const std::wstring& file) {
  bool ok = false;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IWICBitmap* source = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &source)) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
      SUCCEEDED(frame->Initialize(nullptr)) &&
      SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
      SUCCEEDED(frame->SetPixelFormat(&format)) && SUCCEEDED(frame->WriteSource(source, nullptr)) &&
      SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit()))
    ok = true;
  for (IUnknown* u : {static_cast<IUnknown*>(frame), static_cast<IUnknown*>(encoder),
                      static_cast<IUnknown*>(stream), static_cast<IUnknown*>(source),
                      static_cast<IUnknown*>(factory)})
    if (u != nullptr) u->Release();
  return ok;
}

// The window's rectangle of the screen, with whatever of other windows lies on it.
bool Shot(HWND window, const std::wstring& file) {
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(dc, old);
  const bool ok = SavePng(bitmap, width, height, file);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return ok;
}

std::wstring Bstr(BSTR b) {
  std::wstring s = b != nullptr ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// Asks each visible control of the window, through MSAA as Narrator does, for its name (and a
// progress bar for its value).
std::vector<HWND> VisibleControls(HWND window) {
  std::vector<HWND> controls;
  EnumChildWindows(
      window,
      [](HWND w, LPARAM l) -> BOOL {
        if (IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(l)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&controls));
  return controls;
}

// A progress window is asked once its bar shows (a transfer window opens with it hidden).
bool Accessible(HWND window) {
  std::vector<HWND> controls;
  for (int i = 0; i < 200; ++i) {
    controls = VisibleControls(window);
    bool bar = false;
    for (HWND c : controls) bar = bar || ClassOf(c) == PROGRESS_CLASSW;
    if (bar) break;
    Sleep(50);
  }
  bool ok = !controls.empty();
  if (!ok) std::printf("no visible controls\n");
  for (HWND c : controls) {
    const std::wstring cls = ClassOf(c);
    if (cls == L"tooltips_class32") continue;
    IAccessible* acc = nullptr;
    // The interface's id from its declaration: the import library's IID_IAccessible is the
    // DLL export's thunk, not the id.
    const HRESULT hr = AccessibleObjectFromWindow(
        c, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&acc));
    if (FAILED(hr) || acc == nullptr) {
      std::printf("%ls: no accessible object (0x%08lx)\n", cls.c_str(), static_cast<long>(hr));
      ok = false;
      continue;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr, value = nullptr;
    acc->get_accName(self, &name);
    acc->get_accValue(self, &value);
    VARIANT role;
    VariantInit(&role);
    acc->get_accRole(self, &role);
    acc->Release();
    const std::wstring n = Bstr(name), v = Bstr(value);
    const long r = role.vt == VT_I4 ? role.lVal : 0;
    std::printf("%ls role %ld name '%ls' value '%ls'\n", cls.c_str(), r, n.c_str(), v.c_str());
    if (n.empty()) ok = false;
    // A bar's percentage is its value (Windows), or in its name where the reader has no value
    // for a bar (Wine's client object).
    if (cls == PROGRESS_CLASSW && (v.empty() || v.back() != L'%') &&
        (n.empty() || n.back() != L'%'))
      ok = false;
  }
  return ok;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: zov_desktop_driver wait|gone|count|click|press|menu|pick|tray|answer|access|shot "
      "...\n");
  return 2;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring verb = argv[1];
  if (verb == L"list") {
    for (HWND w : TopWindows(L"*")) std::printf("%ls | %ls\n", ClassOf(w).c_str(), Text(w).c_str());
    return 0;
  }
  if (argc < 3) return Usage();
  const std::wstring caption = argv[2];
  auto seconds = [&](int at, double fallback) {
    return argc > at ? std::wcstod(argv[at], nullptr) : fallback;
  };
  if (verb == L"count" && argc > 3) {
    const size_t want = std::wcstoul(argv[3], nullptr, 10);
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds(4, 30) * 1000);
    size_t now = 0;
    while ((now = TopWindows(caption).size()) != want) {
      if (static_cast<LONG>(GetTickCount() - end) > 0) {
        std::fprintf(stderr, "%zu windows '%ls', not %zu\n", now, caption.c_str(), want);
        return 1;
      }
      Sleep(100);
    }
    return 0;
  }
  if (verb == L"count") {
    std::printf("%zu\n", TopWindows(caption).size());
    return 0;
  }
  if (verb == L"gone") {
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds(3, 30) * 1000);
    while (!TopWindows(caption).empty()) {
      if (static_cast<LONG>(GetTickCount() - end) > 0) {
        std::fprintf(stderr, "window '%ls' did not go\n", caption.c_str());
        return 1;
      }
      Sleep(100);
    }
    return 0;
  }
  const double wait = verb == L"wait" || verb == L"answer" ? seconds(3, 60) : 60;
  // The tray icon stays while its window is hidden in the notification area.
  HWND window = WaitWindow(caption, wait, verb == L"tray");
  if (window == nullptr) {
    std::fprintf(stderr, "window '%ls' never appeared\n", caption.c_str());
    return 1;
  }
  if (verb == L"wait") {
    RECT r{};
    GetWindowRect(window, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (verb == L"click") {
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    return 0;
  }
  if (verb == L"answer") {
    if (ClassOf(window) != L"#32770") {
      std::fprintf(stderr, "'%ls' is no message box\n", caption.c_str());
      return 1;
    }
    const LRESULT def = SendMessageW(window, DM_GETDEFID, 0, 0);
    const WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
    return 0;
  }
  if (verb == L"pick") {
    if (argc < 4) return Usage();
    return PickRow(window, std::wcstol(argv[3], nullptr, 10)) ? 0 : 1;
  }
  if (verb == L"tray") {
    if (argc < 4) return Usage();
    PostMessageW(window, kTrayMessage, 1, MAKELPARAM(WM_CONTEXTMENU, 1));
    const int row = std::wcstol(argv[3], nullptr, 10);
    // A negative row leaves the menu open (for its picture).
    if (row < 0) return WaitPopup(30) != nullptr ? 0 : 1;
    return PickRow(window, row) ? 0 : 1;
  }
  if (verb == L"access") {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    bool ok = Accessible(window);
    // A transfer window lives for one container: one that closed while it was read is no
    // answer; the next window of that caption is read instead.
    for (int again = 0; !ok && !IsWindow(window) && again < 5; ++again) {
      std::printf("the window closed while it was read; reading the next one\n");
      window = WaitWindow(caption, 10, false);
      ok = window != nullptr && Accessible(window);
    }
    if (com) CoUninitialize();
    return ok ? 0 : 1;
  }
  if (verb == L"shot") {
    if (argc < 4) return Usage();
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const bool ok = Shot(window, argv[3]);
    if (com) CoUninitialize();
    if (!ok) std::fprintf(stderr, "the picture of '%ls' could not be saved\n", caption.c_str());
    return ok ? 0 : 1;
  }
  if (verb == L"press" || verb == L"menu") {
    if (argc < 4) return Usage();
    HWND control = nullptr;
    for (int i = 0; i < 300 && control == nullptr; ++i) {
      control = FindControl(window, argv[3]);
      if (control == nullptr) Sleep(100);
    }
    if (control == nullptr) {
      std::fprintf(stderr, "'%ls' has no control '%ls'\n", caption.c_str(), argv[3]);
      return 1;
    }
    // Posted, not sent: a button that opens a menu or a window runs its own loop.
    PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
    if (verb == L"press") return 0;
    if (argc < 5) return Usage();
    return PickRow(window, std::wcstol(argv[4], nullptr, 10)) ? 0 : 1;
  }
  return Usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int code = Run(argc, argv);
  std::fflush(stdout);
  return code;
}
