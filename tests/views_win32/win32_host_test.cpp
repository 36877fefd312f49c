// What the Windows window host adds to the window procedures: places on a screen, sizes in
// dialog units of the window's font, a change of scale, the event loop's order, message boxes,
// and the web view's fallback. Runs under Wine in the Windows build.
#include "views/win32/windows_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "views/win32/web_browser.h"
#include "views/win32/win32_controls.h"
#include "views/win32/win32_desktop.h"

namespace zov::win32 {
namespace {

struct PlaceCase {
  const char* what;
  POINT at;
  SIZE frame;
  POINT expected;
};

TEST(PlaceInside, KeepsEveryPartOfTheWindowOnTheWorkArea) {
  const RECT area{0, 0, 1920, 1040};  // a task bar takes the bottom 40 pixels
  const PlaceCase cases[] = {
      {"inside stays", {100, 100}, {400, 300}, {100, 100}},
      {"off the right edge", {1800, 100}, {400, 300}, {1520, 100}},
      {"below the task bar", {100, 900}, {400, 300}, {100, 740}},
      {"left of the screen", {-500, -20}, {400, 300}, {0, 0}},
      {"larger than the area: left and top win", {50, 50}, {2500, 1200}, {0, 0}},
      {"saved on a screen that is gone", {4000, 3000}, {400, 300}, {1520, 740}},
  };
  for (const PlaceCase& c : cases) {
    const POINT p = PlaceInside(c.at, c.frame, area);
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
  }
  // A second screen to the left of the first has negative coordinates.
  const POINT left = PlaceInside({-1900, 10}, {400, 300}, RECT{-1920, 0, 0, 1080});
  EXPECT_EQ(left.x, -1900);
}

TEST(DialogUnits, ConvertWithTheFontsBaseUnits) {
  const DialogUnits du(7, 16);  // average width 7, height 16 pixels
  EXPECT_EQ(du.X(4), 7);
  EXPECT_EQ(du.Y(8), 16);
  EXPECT_EQ(du.X(285), 499);  // 285 * 7 / 4 = 498.75
  EXPECT_EQ(du.Y(57), 114);
  const RECT r = du.Rect(5, 21, 275, 7);
  EXPECT_EQ(r.left, 9);
  EXPECT_EQ(r.top, 42);
  EXPECT_EQ(r.right, du.X(280));
  EXPECT_EQ(du.ToX(du.X(479)), 479);
  EXPECT_EQ(du.ToY(du.Y(321)), 321);
  EXPECT_EQ(DialogUnits().ToX(100), 0);  // no font: no division by zero
}

TEST(DialogUnits, GrowWithTheScaleOfTheScreen) {
  const Font f96(L"Segoe UI", 9, false, 96);
  const Font f144(L"Segoe UI", 9, false, 144);
  const Font f192(L"Segoe UI", 9, false, 192);
  const DialogUnits d96 = DialogUnits::OfFont(f96.Get());
  const DialogUnits d144 = DialogUnits::OfFont(f144.Get());
  const DialogUnits d192 = DialogUnits::OfFont(f192.Get());
  ASSERT_GT(d96.AverageCharWidth(), 0);
  ASSERT_GT(d96.CharHeight(), 0);
  // The command-menu window (479 x 321 units) at 150 % and 200 %: within the rounding of the
  // font's sizes, one and a half and twice the pixels.
  const double w = d96.X(479), h = d96.Y(321);
  EXPECT_NEAR(d144.X(479) / w, 1.5, 0.15);
  EXPECT_NEAR(d144.Y(321) / h, 1.5, 0.15);
  EXPECT_NEAR(d192.X(479) / w, 2.0, 0.15);
  EXPECT_NEAR(d192.Y(321) / h, 2.0, 0.15);
}

// A procedure that records what it sees; its answers are scripted.
class Recorder : public WindowProcedure {
 public:
  std::string_view WindowName() const override { return "TestWindow"; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override {
    std::string line;
    switch (e.kind) {
      case EventKind::Opened:
        line = "opened";
        if (onOpened) onOpened(host);
        break;
      case EventKind::Timer:
        line = "timer";
        if (++ticks == stopAfterTicks) {
          host.StopTimer();
          host.Close();
        }
        break;
      case EventKind::Posted:
        line = "posted " + std::to_string(e.number);
        if (e.number == 1323) host.Close();
        break;
      case EventKind::Accepted:
        line = "accepted " + e.control;
        break;
      case EventKind::AlertKey:
        line = "key " + std::to_string(e.number);
        break;
      case EventKind::CloseRequest:
        line = "close request";
        events.push_back(line);
        return keepOpen;  // consumed: the window stays
      case EventKind::Resized:
        line = "resized";
        break;
      case EventKind::Closing:
        line = "closing";
        break;
    }
    events.push_back(line);
    return true;
  }
  std::vector<std::string> events;
  std::function<void(WindowHost&)> onOpened;
  int ticks = 0;
  int stopAfterTicks = -1;
  bool keepOpen = false;
};

// A window of 285 x 57 units of Segoe UI 10 with one bar at 5, 21, 275, 7, like the transfer
// window, made anew when the scale changes.
class TestView : public WindowView {
 public:
  TestView(Win32WindowHost& host, bool alertEscape) : alertEscape_(alertEscape) {
    window_ = host.Desktop().CreateHostWindow(host, WS_EX_DLGMODALFRAME,
                                              WS_POPUP | WS_CAPTION | WS_SYSMENU, L"Test", 0, 0);
    bar_ = MakeControl(window_, L"STATIC", L"bar", SS_LEFT, 1, nullptr);
    layout_.Add(bar_, 5, 21, 275, 7);
    DpiChanged(WindowDpi(window_));
  }
  ~TestView() override { DestroyWindow(window_); }
  HWND Window() const override { return window_; }
  void Refresh(std::string_view) override { ++refreshes; }
  void DpiChanged(UINT dpi) override {
    dpi_ = dpi;
    font_ = Font(L"Segoe UI", 10, false, dpi);
    du_ = DialogUnits::OfFont(font_.Get());
    layout_.Apply(du_);
    const SIZE frame = FrameSize(window_, du_.X(285), du_.Y(57));
    SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER);
  }
  bool AlertsEscape() const override { return alertEscape_; }
  HWND Bar() const { return bar_; }
  const DialogUnits& Units() const { return du_; }
  UINT Dpi() const { return dpi_; }
  int refreshes = 0;

 private:
  HWND window_ = nullptr;
  HWND bar_ = nullptr;
  Font font_;
  DialogUnits du_;
  Layout layout_;
  UINT dpi_ = 96;
  bool alertEscape_;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.RegisterView("TestWindow", [this](WindowProcedure&, Win32WindowHost& host) {
      auto v = std::make_unique<TestView>(host, alertEscape);
      view = v.get();
      return v;
    });
    desktop.SetMessageHook([this](std::string_view text, std::string_view caption, MsgIcon,
                                  MsgButtons) -> std::optional<MsgAnswer> {
      messages.push_back(std::string(caption) + ": " + std::string(text));
      return MsgAnswer::Yes;
    });
  }
  Win32Desktop desktop;
  TestView* view = nullptr;
  bool alertEscape = false;
  std::vector<std::string> messages;
};

RECT ClientOf(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

RECT PlaceOf(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST_F(HostTest, WindowIsSizedInDialogUnitsAndFollowsAChangeOfScale) {
  Recorder p;
  p.onOpened = [&](WindowHost& host) {
    const DialogUnits du = view->Units();
    const RECT client = ClientOf(view->Window());
    EXPECT_EQ(client.right, du.X(285));
    EXPECT_EQ(client.bottom, du.Y(57));
    EXPECT_EQ(PlaceOf(view->Bar()).left, du.X(5));
    EXPECT_EQ(PlaceOf(view->Bar()).right - PlaceOf(view->Bar()).left, du.X(280) - du.X(5));
    // The window moves to a screen at 200 %: the system suggests a frame, the view makes its
    // font anew and places its controls in the new units.
    RECT suggested{};
    GetWindowRect(view->Window(), &suggested);
    suggested.right = suggested.left + (suggested.right - suggested.left) * 2;
    suggested.bottom = suggested.top + (suggested.bottom - suggested.top) * 2;
    SendMessageW(view->Window(), WM_DPICHANGED, MAKEWPARAM(192, 192),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(view->Dpi(), 192u);
    const DialogUnits big = view->Units();
    EXPECT_NEAR(static_cast<double>(big.X(285)) / du.X(285), 2.0, 0.15);
    EXPECT_EQ(PlaceOf(view->Bar()).left, big.X(5));
    EXPECT_EQ(PlaceOf(view->Bar()).top, big.Y(21));
    RECT frame{};
    GetWindowRect(view->Window(), &frame);
    EXPECT_EQ(frame.left, suggested.left);
    EXPECT_EQ(frame.top, suggested.top);
    host.Close();
  };
  desktop.RunModal(p);
  EXPECT_EQ(p.events.front(), "opened");
  EXPECT_EQ(p.events.back(), "closing");
}

TEST_F(HostTest, EventsArriveInTheOrderTheyWerePostedAndCloseEndsTheLoop) {
  Recorder p;
  p.onOpened = [](WindowHost& host) {
    host.PostEvent(1374);
    host.PostAccepted("?STARTBUTTON");
    host.PostEvent(1378);
    host.PostEvent(1323);  // closes the window
    host.PostEvent(1399);  // comes after the close: never seen
  };
  desktop.RunModal(p);
  const std::vector<std::string> expected{"opened",      "posted 1374", "accepted ?STARTBUTTON",
                                          "posted 1378", "posted 1323", "closing"};
  EXPECT_EQ(p.events, expected);
  EXPECT_TRUE(desktop.OpenWindows().empty());
}

TEST_F(HostTest, TimerTicksUntilStoppedAndAZeroIntervalTicksWhenIdle) {
  for (int interval : {0, 1}) {
    Recorder p;
    p.stopAfterTicks = 5;
    p.onOpened = [interval](WindowHost& host) { host.StartTimer(interval); };
    desktop.RunModal(p);
    EXPECT_EQ(p.ticks, 5) << interval;
    EXPECT_EQ(p.events.back(), "closing") << interval;
  }
}

TEST_F(HostTest, TitleBarCloseAndEscReachTheProcedure) {
  // Esc in a window that alerts it is a key for the procedure; in another it asks to close.
  for (bool alerts : {true, false}) {
    alertEscape = alerts;
    Recorder p;
    p.keepOpen = true;
    p.onOpened = [&](WindowHost& host) {
      PostMessageW(view->Window(), WM_KEYDOWN, VK_ESCAPE, 0);
      PostMessageW(view->Window(), WM_CLOSE, 0, 0);
      host.PostEvent(1323);
    };
    desktop.RunModal(p);
    const std::vector<std::string> expected{"opened", alerts ? "key 27" : "close request",
                                            "close request", "posted 1323", "closing"};
    EXPECT_EQ(p.events, expected) << alerts;
  }
}

TEST_F(HostTest, AnUnconsumedCloseRequestClosesTheWindow) {
  Recorder p;
  p.keepOpen = false;
  p.onOpened = [&](WindowHost&) { PostMessageW(view->Window(), WM_CLOSE, 0, 0); };
  desktop.RunModal(p);
  const std::vector<std::string> expected{"opened", "close request", "closing"};
  EXPECT_EQ(p.events, expected);
}

TEST_F(HostTest, AModalWindowDisablesTheWindowsBelowIt) {
  Recorder outer, inner;
  inner.onOpened = [&](WindowHost& host) {
    EXPECT_FALSE(IsWindowEnabled(desktop.OpenWindows().front()->Window()));
    EXPECT_EQ(desktop.GetUi().Message("A|B", "Caption", MsgIcon::Question, MsgButtons::YesNo),
              MsgAnswer::Yes);
    host.Close();
  };
  outer.onOpened = [&](WindowHost& host) {
    desktop.RunModal(inner);
    EXPECT_TRUE(IsWindowEnabled(desktop.OpenWindows().front()->Window()));
    host.Close();
  };
  desktop.RunModal(outer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Caption: A|B");
  EXPECT_EQ(MessageText("first|second"), L"first\r\nsecond");
}

TEST_F(HostTest, PlacesOfAWindowRoundTripInDialogUnitsAndStayOnScreen) {
  Recorder p;
  p.onOpened = [&](WindowHost& host) {
    HWND w = view->Window();
    const DialogUnits du = view->Units();
    MoveOnScreen(w, POINT{du.X(40), du.Y(48)});
    const WindowGeometry g = GeometryOf(w, du);
    EXPECT_NEAR(g.x, 40, 1);
    EXPECT_NEAR(g.y, 48, 1);
    EXPECT_FALSE(g.maximized);
    // A place far off every screen is pulled back onto the nearest one.
    MoveOnScreen(w, POINT{100000, 100000});
    RECT r{};
    GetWindowRect(w, &r);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_LE(r.right, info.rcWork.right);
    EXPECT_LE(r.bottom, info.rcWork.bottom);
    EXPECT_GE(r.left, info.rcWork.left);
    host.Close();
  };
  desktop.RunModal(p);
}

TEST(WebBrowserFallback, OpensPagesInTheDefaultBrowserAndSaysSoOnTheStatusLine) {
  Win32Desktop desktop;
  HWND area = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(area, nullptr);
  std::vector<std::wstring> opened;
  WebBrowser::SetControlDisabled(true);
  {
    WebBrowser browser(area, nullptr, [&](const std::wstring& url) {
      opened.push_back(url);
      return true;
    });
    // The document view goes on: creation succeeds without the control.
    EXPECT_TRUE(browser.Create("IEFRAME.DLL"));
    EXPECT_FALSE(browser.Embedded());
    EXPECT_NE(browser.Status().find(L"default web browser"), std::wstring::npos);
    EXPECT_FALSE(browser.HasDocument());
    browser.Navigate("https://localhost:8443/start.html");
    browser.Navigate("https://localhost:8443/start.html");  // the same page is not opened twice
    browser.Navigate("https://localhost:8443/getsetup.html");
    const std::vector<std::wstring> expected{L"https://localhost:8443/start.html",
                                             L"https://localhost:8443/getsetup.html"};
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(browser.HasDocument());
    EXPECT_NE(browser.Status().find(L"getsetup.html"), std::wstring::npos);
    EXPECT_NE(browser.Unavailable().find("turned off"), std::string::npos);
    // The status line is a real control at the bottom of the area.
    HWND line = FindWindowExW(area, nullptr, L"STATIC", nullptr);
    ASSERT_NE(line, nullptr);
    wchar_t text[512] = {};
    GetWindowTextW(line, text, 512);
    EXPECT_EQ(std::wstring(text), browser.Status());
  }
  WebBrowser::SetControlDisabled(false);
  // A browser that cannot open the page either says that instead.
  {
    WebBrowser::SetControlDisabled(true);
    WebBrowser browser(area, nullptr, [](const std::wstring&) { return false; });
    browser.Create({});
    browser.Navigate("https://localhost:8443/x.html");
    EXPECT_FALSE(browser.HasDocument());
    EXPECT_NE(browser.Status().find(L"No web browser could open the page"), std::wstring::npos);
    WebBrowser::SetControlDisabled(false);
  }
  DestroyWindow(area);
}

}  // namespace
}  // namespace zov::win32
