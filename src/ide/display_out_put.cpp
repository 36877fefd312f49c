/*
 * Runs the IDE-root window of one release. The window keeps all control state in state_, which
 * Layout fills when the window is made. HandleEvent stores the host and hands each event on:
 * Opened to Open, Accepted to Accepted, and resizes, posted events and closing are handled in
 * place. Open restores the entry and the window's place, styles the window, then for a known
 * release shows only that release's buttons, reads its root from the registry, runs the silent
 * pointing and loads the written log into the output. Info and Set clear the output and pass the
 * work to RegistryPointing. RegistryPointing writes back through the PointingView overrides, so
 * its reports land in the same output text.
 */
#include "ide/display_out_put.h"

#include <array>

#include "ide/banners.h"
#include "util/text.h"

namespace zov {

namespace {

// These names are used to look up the controls, to target redraws and to record the focus.
constexpr std::string_view kOutput = "?SNAPCRYPTRETURNSTRING";
constexpr std::string_view kEntry = "?DISKLABEL";
constexpr std::string_view kReleaseIcon = "zov_ggl_triangleright_red.ico";
constexpr std::string_view kSetTip = "Set Clarion Root Shown Below";
// The window's tray icon name; the program ships no icon of that name, so the view shows the
// window's own icon for it.
constexpr std::string_view kTrayIconName = "zov_ggl_disk_red_ico";

// Each reference that add returns is used up before the next add, because a later push_back may
// reallocate the vector and leave the reference dangling.
std::vector<IdeControl> Layout() {
  using K = IdeControlKind;
  std::vector<IdeControl> c;
  auto add = [&](std::string name, K kind, int x, int y, int w, int h, std::string text = {},
                 std::string tip = {}, std::string icon = {}) -> IdeControl& {
    IdeControl ctl;
    // The number is the position in declaration order: the first control is 1, the tenth is 10.
    ctl.number = static_cast<int>(c.size()) + 1;
    ctl.name = std::move(name);
    ctl.kind = kind;
    ctl.x = x;
    ctl.y = y;
    ctl.width = w;
    ctl.height = h;
    ctl.text = std::move(text);
    ctl.tip = std::move(tip);
    ctl.icon = std::move(icon);
    c.push_back(std::move(ctl));
    return c.back();
  };
  // All eight release buttons share this icon, and the four SET buttons share this tip.
  const std::string ri(kReleaseIcon), st(kSetTip);
  add("?MENUBAR1", K::MenuBar, -1, -1, -1, -1);
  add("?MENU:FILE", K::Menu, -1, -1, -1, -1, "File");
  add("?ITEM:EXIT", K::MenuItem, -1, -1, -1, -1, "Exit", {}, "zov_ggl_cancel_red.ico");
  add("?TOOLBAR1", K::Toolbar, -1, -1, -1, -1);
  add("?TOOLBARGRADIENT", K::Box, 437, 2, 13, 7);
  add("?BUTTON:CLOSE", K::Button, 4, 2, 39, 16, "Exit", "Close the application.",
      "zov_ggl_cancel_red.ico");
  add("?BUTTON:RUNINFO10PARAMETER", K::Button, 207, 0, 50, 16, "Info10", "Send --Info10 Parameter",
      ri);
  add("?BUTTON:SET10", K::Button, 153, 0, 50, 16, "SetC10", st, ri);
  add("?BUTTON:RUNINFO11PARAMETER", K::Button, 266, 0, 61, 16, "InfoC11", "Information about C11",
      ri);
  add("?BUTTON:SET11", K::Button, 321, 0, 50, 16, "SetC11", st, ri);
  add("?BUTTON:RUNINFO111PARAMETER", K::Button, 374, 0, 50, 16, "InfoC111",
      "Information about C111", ri);
  add("?BUTTON:SET111", K::Button, 428, 2, 50, 16, "SetC111", st, ri);
  add("?BUTTON:RUNINFO91PARAMETER", K::Button, 46, 2, 50, 16, "InfoC91", "Information about C91",
      ri);
  add("?BUTTON:SET91", K::Button, 99, 0, 50, 16, "SetC91", st, ri);
  // The C90 pair sits at x 46 and 99; Open moves the shown release's pair onto these places.
  add("?BUTTON:RUNINFO90PARAMETER", K::Button, 46, 1, 50, 16, "InfoC90", "Information about C90",
      ri);
  add("?BUTTON:SET90", K::Button, 99, 1, 50, 16, "SetC90", st, ri);
  IdeControl& title =
      add("?DISPLAYSTRING", K::String, 114, 5, 242, 16, std::string(DisplayOutPut::kCaption));
  title.font = "Segoe UI";
  title.fontSize = 12;
  title.bold = true;
  title.textColor = 0xFFFFFF;
  add("?WINDOWGRADIENT", K::Box, 0, 0, 470, 282);
  // The box's fill colour is set on the reference that add returns.
  add("?WINDOWBLACKBOX", K::Box, 4, 51, 400, 197).fillColor = 0x404040;
  IdeControl& output = add(std::string(kOutput), K::TextArea, 18, 51, 446, 197);
  output.font = "Consolas";
  output.fontSize = 11;
  output.textColor = 0xFFFFFF;
  output.backColor = 0x404040;
  IdeControl& prompt = add("?PROMPT:FILENAME", K::Prompt, 114, 29, 50, -1, "Clarion Root:");
  prompt.font = "Segoe UI";
  prompt.fontSize = 10;
  prompt.bold = true;
  prompt.textColor = 0xC00000;
  IdeControl& entry = add(std::string(kEntry), K::Entry, 166, 29, 187, 10, {},
                          "This path MUST point to the ROOT DIRECTORY of the Clarion version for "
                          "which you are installing.");
  entry.font = "Segoe UI";
  entry.fontSize = 10;
  return c;
}

// The buttons of every release, C90 included.
constexpr std::array<std::string_view, 10> kReleaseButtons{
    "?BUTTON:RUNINFO10PARAMETER",  "?BUTTON:SET10",  "?BUTTON:RUNINFO11PARAMETER", "?BUTTON:SET11",
    "?BUTTON:RUNINFO111PARAMETER", "?BUTTON:SET111", "?BUTTON:RUNINFO91PARAMETER", "?BUTTON:SET91",
    "?BUTTON:RUNINFO90PARAMETER",  "?BUTTON:SET90"};

}  // namespace

// This is a case-insensitive linear search that returns the first match, or nullptr. Callers in
// this file use the result directly, so every name they pass must be one that Layout creates.
IdeControl* DisplayOutPutState::Control(std::string_view name) {
  for (auto& c : controls)
    if (IEquals(c.name, name)) return &c;
  return nullptr;
}

const IdeControl* DisplayOutPutState::Control(std::string_view name) const {
  for (const auto& c : controls)
    if (IEquals(c.name, name)) return &c;
  return nullptr;
}

// The code is right-trimmed and upper-cased, so "c91 " finds C91. "C90" and unknown codes give
// nullptr. The table is static, so the returned pointer stays valid. Each sw value is what Open
// passes to ProcessSetupSwitches.
const DisplayOutPut::Release* DisplayOutPut::FindRelease(std::string_view code) {
  static constexpr std::array<Release, 4> kReleases{{
      {"C91", "?BUTTON:RUNINFO91PARAMETER", "?BUTTON:SET91", "--info91",
       "Insert a path to the Clarion Root of your C91!"},
      {"C10", "?BUTTON:RUNINFO10PARAMETER", "?BUTTON:SET10", "--info10",
       "Insert a path to the Clarion Root of your C10!"},
      {"C11", "?BUTTON:RUNINFO11PARAMETER", "?BUTTON:SET11", "--info11",
       "Insert a path to the Clarion Root of your C11!"},
      {"C111", "?BUTTON:RUNINFO111PARAMETER", "?BUTTON:SET111", "--infor111",
       "Insert a path to the Clarion Root of your C11.1!"},
  }};
  // For example, "c111" becomes "C111", and only the fourth entry matches it.
  const std::string rel = Upper(RTrim(code));
  for (const auto& r : kReleases)
    if (rel == r.code) return &r;
  return nullptr;
}

// pointing_ works on the same disk object, so its registry writes and log files go through disk_
// as well.
DisplayOutPut::DisplayOutPut(std::string_view releaseCode, QNLDisk& disk, SettingsStore& settings,
                             WindowPositionStore& positions)
    : releaseCode_(releaseCode),
      disk_(disk),
      settings_(settings),
      positions_(positions),
      pointing_(disk) {
  state_.caption = std::string(kCaption);
  state_.controls = Layout();
}

void DisplayOutPut::SetDiskLabel(std::string_view value) {
  // The entry value is kept to at most kEntryLimit (254) characters, the same limit the state's
  // comment gives.
  state_.diskLabel = Cut(value, kEntryLimit);
}

void DisplayOutPut::SetWindowSize(int width, int height) {
  state_.width = width;
  state_.height = height;
}

void DisplayOutPut::SetOutputText(std::string_view text) {
  // This is also the PointingView override, so reports from RegistryPointing arrive here too. It
  // redraws only the output area.
  state_.snapCryptReturnString = Cut(text, kOutputLimit);
  RedrawWindow(kOutput);
}

void DisplayOutPut::Focus() {
  // The focus always goes to the root entry. The counter grows on every call, so a repeated
  // request differs from the last one even when focus names the same control.
  state_.focus = std::string(kEntry);
  ++state_.focusRequests;
}

void DisplayOutPut::RedrawWindow(std::string_view control) {
  // Before the first event there is no host, and redraws are dropped.
  if (host_) host_->Redraw(control);
}

void DisplayOutPut::PlaceGradient() {
  // The gradient box covers the whole window at the size last given by SetWindowSize or by the
  // restored geometry.
  IdeControl* g = state_.Control("?WINDOWGRADIENT");
  g->x = 0;
  g->y = 0;
  g->width = state_.width;
  g->height = state_.height;
  g->visible = true;
}

bool DisplayOutPut::HandleEvent(WindowHost& host, const WindowEvent& e) {
  // The host is stored on every event, and Open, Accepted, Info and Set all use host_. No event
  // handled below may run before this line.
  host_ = &host;
  switch (e.kind) {
    case EventKind::Opened:
      Open();
      return true;
    case EventKind::Accepted:
      Accepted(e.control);
      return true;
    case EventKind::Posted:
      // The Exit menu item posts kCloseWindow, so it reaches the close here, one event later.
      if (e.number == event::kCloseWindow) {
        host.Close();
      } else if (e.number == event::kRestart) {
        // A restart happens only when the adapter has given facilities; without them it is
        // ignored.
        if (facilities_) facilities_->Restart();
      }
      return true;
    case EventKind::Resized:
      PlaceGradient();
      RedrawWindow("?WINDOWGRADIENT");
      return true;
    case EventKind::CloseRequest:
      host.Close();
      return true;
    case EventKind::Closing:
      // The geometry saved here is the one the view reported last. The tray icon is marked as
      // gone.
      positions_.SaveWindowPosition(kName, state_.geometry);
      state_.trayIconShown = false;
      return true;
    // Unhandled kinds return false, so the host can treat them itself.
    default:
      return false;
  }
}

void DisplayOutPut::Open() {
  Ui& ui = host_->GetUi();
  // The stored root, then the saved place of the window.
  SetDiskLabel(settings_.GetSetting(kSettingsSection, kSettingsEntry, state_.diskLabel));
  // The size is taken only from a saved place that carries one. Otherwise it stays at 470 by 282,
  // or at the size the view reported.
  if (positions_.FetchWindowPosition(kName, bounds_, state_.geometry) && state_.geometry.hasSize) {
    state_.width = state_.geometry.width;
    state_.height = state_.geometry.height;
  }
  // Banner and caption.
  state_.banner = WindowBanner();
  state_.caption = std::string(kCaption);
  // Background.
  PlaceGradient();
  IdeControl* g = state_.Control("?WINDOWGRADIENT");
  g->borderLine = false;
  g->transparent = true;
  g->fillColor = 0xEFEFEF;
  g->gradientColor = 0xD5D5D5;
  g->gradientStyle = 2;
  state_.Control("?TOOLBARGRADIENT")->visible = false;
  IdeControl* bar = state_.Control("?TOOLBAR1");
  bar->fillColor = 0xB1B6C9;
  bar->gradientColor = 0xFFFFFF;
  bar->gradientStyle = 3;
  // Notification-area icon.
  state_.trayIconShown = true;
  state_.trayTip = std::string(kTrayTip);
  state_.trayIcon = std::string(kTrayIconName);
  RedrawWindow();

  // No release: ask, and do nothing else.
  if (RTrim(releaseCode_).empty()) {
    ui.Message("What Clarion version are you installing for?", "Clarion Version?",
               MsgIcon::Question, MsgButtons::Ok);
    return;
  }

  if (const Release* rel = FindRelease(releaseCode_)) {
    // Only Exit and this release's pair stay, moved to the places of the C90 pair.
    for (std::string_view name : kReleaseButtons) state_.Control(name)->visible = false;
    IdeControl* set = state_.Control(rel->set);
    IdeControl* info = state_.Control(rel->info);
    const IdeControl* set90 = state_.Control("?BUTTON:SET90");
    const IdeControl* info90 = state_.Control("?BUTTON:RUNINFO90PARAMETER");
    // For C11, SetC11 moves from (321,0) to (99,1) and InfoC11 moves from (266,0) to (46,1).
    set->x = set90->x;
    set->y = set90->y;
    info->x = info90->x;
    info->y = info90->y;
    set->visible = true;
    info->visible = true;
    // The registry decides, also when it holds nothing.
    SetDiskLabel(disk_.GetClarionRoot(rel->code));
    // No root registered: the user has to type one.
    if (RTrim(state_.diskLabel).empty()) {
      RedrawWindow();
      ui.Message(rel->missing, "Clarion Root Missing", MsgIcon::Information, MsgButtons::Ok);
      return;
    }
    // The log of the settings as they were, then the settings from the root found.
    RedrawWindow();
    // The switch names this release, so ProcessSetupSwitches writes the log and then applies the
    // root that the registry holds.
    pointing_.ProcessSetupSwitches(rel->sw);
    // The log is read back from where it was written.
    if (disk_.LoadFileToBuffer(pointing_.LastLogPath(), 100) != 0)
      SetOutputText("\r\n" + std::string(disk_.BufferText()));
  } else if (RTrim(state_.diskLabel).empty()) {
    // Any other code keeps every button and the stored root.
    RedrawWindow();
    ui.Message("Insert a path to the Clarion Root!", "Clarion Root Missing", MsgIcon::Information,
               MsgButtons::Ok);
    return;
  }
  // This line is reached for a known release with a registered root, or for another code with a
  // stored root.
  Focus();
  RedrawWindow();
}

void DisplayOutPut::Accepted(const std::string& control) {
  // Exit and the Close button both end in host Close; Exit goes through a posted event, and Close
  // calls it directly.
  if (IEquals(control, "?ITEM:EXIT")) {
    host_->PostEvent(event::kCloseWindow);
  } else if (IEquals(control, "?BUTTON:CLOSE")) {
    host_->Close();
  } else if (IEquals(control, kEntry)) {
    // The view has already stored the typed value with SetDiskLabel, so the entry value is saved
    // as it stands.
    settings_.PutSetting(kSettingsSection, kSettingsEntry, state_.diskLabel);
  } else if (IEquals(control, "?BUTTON:RUNINFO90PARAMETER")) {
    // C90 has no FindRelease entry, so its INFO is routed here by name. The report then reads the
    // names derived from "C90".
    Info("C90");
  } else if (IEquals(control, "?BUTTON:SET90")) {
    // The C90 pair only reports.
  } else {
    // FindRelease finds every one of these four codes. A control that matches none of their
    // buttons is ignored.
    for (std::string_view code : {"C91", "C10", "C11", "C111"}) {
      const Release* rel = FindRelease(code);
      if (IEquals(control, rel->info)) return Info(rel->code);
      if (IEquals(control, rel->set)) return Set(rel->code);
    }
  }
}

void DisplayOutPut::Info(std::string_view code) {
  // The output is cleared and redrawn first, so the old report disappears before the new one is
  // built.
  state_.snapCryptReturnString.clear();
  RedrawWindow(kOutput);
  Focus();
  RedrawWindow();
  // Let the cleared area be seen before the new report.
  host_->GetUi().ProcessPending();
  disk_.SleepMilliseconds(500);
  // The report comes back through the SetOutputText override, which cuts it to 4999 characters and
  // redraws the output area.
  pointing_.ReleaseReport(Upper(Trim(code)), *this);
  RedrawWindow(kOutput);
  Focus();
  RedrawWindow();
}

void DisplayOutPut::Set(std::string_view code) {
  Ui& ui = host_->GetUi();
  const std::string rel = Upper(RTrim(code));
  state_.snapCryptReturnString.clear();
  // Blanks on both sides are dropped, so an entry made only of blanks counts as missing.
  const std::string typed = Trim(state_.diskLabel);
  if (typed.empty()) {
    ui.Message("Set Drive and Directory Missing!", "Set Value Missing!", MsgIcon::Information,
               MsgButtons::Ok);
  } else {
    // A typed root is taken as a folder: every derived path is appended directly to it.
    const std::string root = QNLUTIL::AppendBackslash(typed);
    // With code "c91" and root d:\c91\, the question reads "OK to SETC91 to: D:\C91\?".
    MsgAnswer a = ui.Message("OK to SET" + rel + " to: " + Upper(root) + "?", "OK To Proceed?",
                             MsgIcon::Question, MsgButtons::YesNo);
    if (a == MsgAnswer::No) {
      // Declining leaves the registry alone and shows only the cancellation line, framed by the
      // right-trimmed banner.
      const std::string banner = RTrim(state_.banner);
      SetOutputText("\r\n     " + banner + "     SET" + rel + " Operation Cancelled!\r\n\r\n     " +
                    banner + "\r\n");
    } else {
      // Confirming writes all settings, including the alternate IDE key, then shows the report and
      // the completion message.
      pointing_.SetReleaseRoot(root, rel, *this);
    }
  }
  // Every path ends here, including the missing-entry message: the output area is redrawn and the
  // entry gets the focus.
  RedrawWindow(kOutput);
  Focus();
  RedrawWindow();
}

}  // namespace zov
