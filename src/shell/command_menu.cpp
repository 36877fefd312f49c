/*
 * Builds the command-menu window from its controls, the per-release step menus and the tray menu,
 * and dispatches window events to connected operations. Opening fills the step table, shows the
 * splash and attaches the document view; closing saves the position, removes the tray icon and
 * withdraws the reporter name. A menu button's group selects rows of StepMenuTable, Prepare
 * numbers them to match the pop-up's item numbers, Find maps the chosen number back to a row, and
 * Run calls the matching StepOperations entry. host_ keeps the current host between events so
 * prompt updates from a running step can redraw.
 */
#include "shell/command_menu.h"

#include <iostream>

#include "shell/error_reporter.h"
#include "shell/identity.h"

namespace zov {

namespace {

constexpr std::string_view kFirebrick = "firebrick.bmp";
constexpr std::string_view kSteelblue = "steelblue.bmp";

// Every step item gets the same font, size, weight and colour; only the text and bitmap come from
// the row.
MenuItem StepItem(const StepMenuRow& row) {
  return {row.text, row.bitmap, "Segoe UI", 11, 700, 0xB22222};
}

}  // namespace

// Appends five rows for one release in menu order, all sharing the group and release code; choice
// stays 0 until Prepare numbers them.
void StepMenuTable::AddRelease(int group, std::string_view release, bool optTagOnStep4) {
  const std::string r(release);
  rows_.push_back({"STEP 1 - DRIVE LOCATION [REQ]", std::string(kFirebrick), group, 0,
                   Operation::DisplayOutPut, r});
  rows_.push_back({"STEP 2 - USER CONFIGURATION CHECK [REQ]", std::string(kFirebrick), group, 0,
                   Operation::CheckContainerUpdates, r});
  rows_.push_back({"STEP 3 - INSTALL FROM EXISTING CONTAINERS [OPT]", std::string(kSteelblue),
                   group, 0, Operation::InstallContainers, r});
  // Only STEP 4 varies: Fill passes false just for c10, whose STEP 4 carries no [OPT] tag.
  rows_.push_back(
      {optTagOnStep4 ? "STEP 4 - DOWNLOAD + INSTALL [OPT]" : "STEP 4 - DOWNLOAD + INSTALL",
       std::string(kFirebrick), group, 0, Operation::DownloadAndInstall, r});
  rows_.push_back({"STEP 5 - REGISTER COM DLLS + TEMPLATES [REQ]", std::string(kFirebrick), group,
                   0, Operation::RegisterDotNetDlls, r});
}

void StepMenuTable::Fill() {
  // Clearing first lets Fill run again without doubling the rows; Open calls it on each open.
  rows_.clear();
  AddRelease(group::kC10, "c10", false);
  AddRelease(group::kC111, "c111", true);
  AddRelease(group::kC91, "c91", true);
  AddRelease(group::kC11, "c11", true);
  // The side commands carry an empty release, so Run leaves the selected release as it was.
  rows_.push_back({"VIEW ZOV FORWARD DEVELOPMENT DOC",
                   std::string(kFirebrick),
                   group::kPreChecks,
                   0,
                   Operation::ViewForwardDevelopmentDocument,
                   {}});
  rows_.push_back({"INSTALL ZOV CODE-SIGN CERTIFICATE",
                   std::string(kFirebrick),
                   group::kPreChecks,
                   0,
                   Operation::InstallCodeSignCertificate,
                   {}});
  rows_.push_back({"CHECK FOR LATEST INSTALLER",
                   std::string(kFirebrick),
                   group::kPreChecks,
                   0,
                   Operation::CheckLatestInstaller,
                   {}});
  rows_.push_back(
      {"SETTINGS", std::string(kSteelblue), group::kPreChecks, 0, Operation::OpenSettings, {}});
}

// Numbers are recounted on every call, so a choice means something only for the group prepared
// last. Example: for kC111 the rows in 6th to 10th insertion place get choices 1 to 5, and every
// other row gets 0.
std::vector<MenuItem> StepMenuTable::Prepare(int group) {
  std::vector<MenuItem> items;
  int counter = 0;
  for (auto& row : rows_) {
    if (row.group == group) {
      row.choice = ++counter;
      items.push_back(StepItem(row));
    } else {
      row.choice = 0;
    }
  }
  return items;
}

const StepMenuRow* StepMenuTable::Find(int group, int choice) const {
  // PopupMenu returns 0 for no choice; rejecting 0 and below keeps that from matching an
  // unnumbered row.
  if (choice <= 0) return nullptr;
  for (const auto& row : rows_)
    if (row.group == group && row.choice == choice) return &row;
  return nullptr;
}

int GroupOfButton(std::string_view control) {
  if (control == "?BUTTON:POPMENUC91") return group::kC91;
  if (control == "?BUTTON:POPMENUC10") return group::kC10;
  if (control == "?BUTTON:POPMENUC11") return group::kC11;
  if (control == "?BUTTON:POPMENUC111") return group::kC111;
  if (control == "?BUTTON:POPMENU") return group::kPreChecks;
  // No group constant is 0, so 0 means the control is not a menu button.
  return 0;
}

// TrayMenu's cases 1 to 5 follow this order, and Verify Toolkit must stay last so that pop_back
// can drop it.
std::vector<MenuItem> TrayMenuItems() {
  return {
      {"Restore [23.12] ", "~zov_ggl_arrowup_red.ico", "Segoe UI Semibold", 10, 600, 0},
      {"Minimize [23.12] ", "~zov_ggl_arrowdown_red.ico", "Segoe UI Semibold", 10, 600, 0},
      {"Close [23.12] ", "~zov_ggl_close_red.ico", "Segoe UI Semibold", 10, 600, 0},
      {"Settings [23.12] ", "~zov_ggl_check_red.ico", "Segoe UI Semibold", 10, 600, 0},
      {"Verify Toolkit [23.12] ", "~zov_ggl_check_red.ico", "Segoe UI Semibold", 10, 600, 0},
  };
}

ZOVHTTPSSetupMain::ZOVHTTPSSetupMain(Desktop& desktop, Clock& clock, ErrorReporter& reporter,
                                     DocumentView& documentView, WindowProcedure& splash)
    : desktop_(desktop),
      reporter_(reporter),
      documentView_(documentView),
      splash_(splash),
      trayGuard_(clock) {
  const std::string triangle = "zov_ggl_triangleright_red.ico";
  // Toolbar and button places are in dialog units, and menu buttons are told apart by name through
  // GroupOfButton. The round box starts hidden, and Open makes it visible.
  controls_ = {
      {"?THETOOLBAR", ControlKind::Toolbar, 0, 0, 479, 27, {}, {}, {}},
      {"?BUTTON:CLOSE", ControlKind::Button, 3, 5, 15, 16, {}, "zov_ggl_cancel_red.ico", "Close"},
      {"?BUTTON:REFRESHDOC",
       ControlKind::Button,
       22,
       5,
       15,
       16,
       {},
       "zov_ggl_refresh_red.ico",
       "Refresh display of current document."},
      {"?BUTTON:BACKHOME",
       ControlKind::Button,
       41,
       5,
       15,
       16,
       {},
       "zov_ggl_arrowleft_red.ico",
       "Reset this installer to startup page."},
      {"?BUTTON:POPMENUC91", ControlKind::Button, 173, 6, 73, 17, "Clarion_91", triangle,
       "Install or update Clarion 9.1"},
      {"?BUTTON:POPMENUC11", ControlKind::Button, 325, 6, 73, 17, "Clarion_11", triangle,
       "Install or update Clarion 11"},
      {"?BUTTON:POPMENUC10", ControlKind::Button, 250, 6, 73, 17, "Clarion_10", triangle,
       "Install or update Clarion 10"},
      {"?BUTTON:POPMENUC111", ControlKind::Button, 402, 6, 74, 17, "Clarion_111", triangle,
       "Install or update Clarion 11.1"},
      {"?BUTTON:POPMENU",
       ControlKind::Button,
       98,
       6,
       73,
       17,
       "Pre-Checks",
       "zov_ggl_checkall_red.ico",
       {}},
      {"?BUTTON:ABOUTSCREEN",
       ControlKind::Button,
       59,
       5,
       15,
       16,
       {},
       "zov_ggl_help_red.ico",
       "Reset this installer to startup page."},
      {"?BUTTON:AUTOUPDATE",
       ControlKind::Button,
       78,
       5,
       15,
       16,
       {},
       "zov_ggl_download_red.ico",
       "Check for latest installer version."},
      // The places below are relative to the client area under the toolbar.
      {"?DOWNLOADPROMPT", ControlKind::Prompt, 0, 0, 482, 18, "Downloading Message Here:", {}, {}},
      {"?QNLINTERNETEXPLORER",
       ControlKind::Browser,
       0,
       18,
       479,
       294,
       "ZOV Com Internet Explorer Control",
       {},
       {}},
      {"?ROUNDBOXGRADIENT", ControlKind::Box, 0, 0, 469, 18, {}, {}, {}, false},
  };
}

// A linear search by name; it returns nullptr when no control has that name.
ControlState* ZOVHTTPSSetupMain::Control(std::string_view name) {
  for (auto& c : controls_)
    if (c.name == name) return &c;
  return nullptr;
}

void ZOVHTTPSSetupMain::ShowPrompt(std::string_view text, bool coloured) {
  // Dereferenced without a check, because the constructor always adds "?DOWNLOADPROMPT".
  ControlState* prompt = Control("?DOWNLOADPROMPT");
  prompt->visible = true;
  prompt->text = text;
  // Colours are only ever set here, never reset, so a prompt once shown coloured keeps those
  // colours when it is later shown uncoloured.
  if (coloured) {
    prompt->background = kPromptBackground;
    prompt->textColour = kPromptText;
  }
  // host_ is null before the first event and after Closing, so prompt updates made then change the
  // state without a redraw.
  if (host_ != nullptr) host_->Redraw("?DOWNLOADPROMPT");
}

void ZOVHTTPSSetupMain::SetPromptText(std::string_view text) {
  Control("?DOWNLOADPROMPT")->text = text;
  if (host_ != nullptr) host_->Redraw("?DOWNLOADPROMPT");
}

// Only a redraw: handling input here could start a second step inside the running one. The
// progress windows that follow run their own loops, which paint the window.
void ZOVHTTPSSetupMain::RefreshPrompt() {
  if (host_ != nullptr) host_->Redraw("?DOWNLOADPROMPT");
}

void ZOVHTTPSSetupMain::RefreshWindow() {
  if (host_ != nullptr) host_->Redraw();
}

bool ZOVHTTPSSetupMain::HandleEvent(WindowHost& host, const WindowEvent& e) {
  // Recorded on every event and cleared on Closing, so DownloadPrompt calls from a running step
  // reach the live host and never a closing one.
  host_ = e.kind == EventKind::Closing ? nullptr : &host;
  switch (e.kind) {
    case EventKind::Opened:
      Open(host);
      return true;
    case EventKind::Accepted: {
      if (e.control == "?BUTTON:CLOSE") {
        host.Close();
      } else if (e.control == "?BUTTON:REFRESHDOC") {
        documentView_.RefreshDocument();
      } else if (e.control == "?BUTTON:BACKHOME") {
        documentView_.ShowStartPage();
      } else if (e.control == "?BUTTON:ABOUTSCREEN") {
        if (facilities_ != nullptr) facilities_->ShowAboutWindow();
        host.Redraw();
      } else if (e.control == kSettingsCommand) {
        OpenSettings(host);
      } else if (e.control == "?BUTTON:AUTOUPDATE") {
        if (operations_.checkLatestInstaller) operations_.checkLatestInstaller();
      } else if (int g = GroupOfButton(e.control); g != 0) {
        ShowStepMenu(host, g);
      } else {
        // Unhandled controls return false so the caller can deal with them.
        return false;
      }
      return true;
    }
    case EventKind::Posted:
      // These numbers arrive through PostEvent, as from TrayDoubleClicked and
      // TrayRightButtonReleased, so tray actions run inside this window's event handling.
      switch (e.number) {
        case event::kTrayRestore:
          if (facilities_ != nullptr) facilities_->RestoreWindow();
          return true;
        case event::kTrayMenu:
          TrayMenu(host);
          return true;
        case event::kCloseWindow:
          host.Close();
          return true;
        case event::kRestart:
          if (facilities_ != nullptr) facilities_->Restart();
          return true;
        default:
          return false;
      }
    case EventKind::CloseRequest:
      host.Close();
      return true;
    case EventKind::Resized:
      // The view lays the document view and the message line out from the window's size.
      host.Redraw();
      return true;
    case EventKind::Closing:
      Closing(host);
      return true;
    default:
      return false;
  }
}

void ZOVHTTPSSetupMain::Open(WindowHost& host) {
  // The reporter learns the window name first, and reporterTold_ lets Closing withdraw it exactly
  // once.
  reporter_.SetProcedureName(kName);
  reporterTold_ = true;
  menus_.Fill();
  // The splash runs modally and must return before the window is placed, captioned and faded in.
  desktop_.RunModal(splash_);
  if (facilities_ != nullptr) facilities_->RestorePosition(kName);
  if (facilities_ != nullptr) facilities_->SetCaption(identity::kCaption);
  if (auto* box = Control("?ROUNDBOXGRADIENT")) box->visible = true;
  host.Redraw("?ROUNDBOXGRADIENT");
  if (facilities_ != nullptr) {
    facilities_->FadeIn(800);
    facilities_->AddTrayIcon(identity::kTrayTip, identity::IconResourceName(kTrayIcon));
  }
  BrowserControl* browser = facilities_ != nullptr ? facilities_->Browser() : nullptr;
  // On this path opened_ stays false, so Closing does not save the position of a window that never
  // showed.
  if (!documentView_.Setup(browser)) {
    // Without a browser the window does not open and the program ends, saying why: on standard
    // error first, since a message box may not be seen.
    startFailure_ = "The document view cannot be shown: " +
                    (browser != nullptr ? browser->Unavailable() : "no web browser is available") +
                    ".";
    std::cerr << "zovhttpssetup28: " << startFailure_ << "\n";
    host.GetUi().Message(startFailure_ + "|The program ends.", identity::kCaption, MsgIcon::Stop,
                         MsgButtons::Ok);
    host.Close();
    return;
  }
  // Set only once the browser is attached; WasOpened and Closing both rely on it.
  opened_ = true;
  documentView_.ShowStartPage();
  host.Redraw();
}

void ZOVHTTPSSetupMain::ShowStepMenu(WindowHost& host, int group) {
  if (facilities_ == nullptr) return;
  // Prepare must run before the pop-up so the numbers PopupMenu returns match the rows' choices; 0
  // or an unknown number gives a null row, and nothing runs.
  const std::vector<MenuItem> items = menus_.Prepare(group);
  const int chosen = facilities_->PopupMenu(items);
  const StepMenuRow* row = menus_.Find(group, chosen);
  if (row == nullptr) return;
  // The row may move when the table is refilled; run a copy.
  const StepMenuRow copy = *row;
  Run(copy, host);
}

void ZOVHTTPSSetupMain::Run(const StepMenuRow& row, WindowHost& host) {
  // Release rows select their release first, so the tray's Verify Toolkit later uses the release
  // last picked from a step menu.
  if (!row.release.empty()) context_.SelectRelease(row.release);
  switch (row.operation) {
    case Operation::DisplayOutPut:
      if (operations_.displayOutPut) {
        operations_.displayOutPut(row.release);
        host.Redraw();
      }
      break;
    case Operation::CheckContainerUpdates:
      if (operations_.checkContainerUpdates) {
        operations_.checkContainerUpdates(row.release);
        host.Redraw();
      }
      break;
    // STEP 3 and STEP 4 share one operation: false installs from existing containers, while true
    // downloads first.
    case Operation::InstallContainers:
      if (operations_.installContainers) operations_.installContainers(row.release, false);
      break;
    case Operation::DownloadAndInstall:
      if (operations_.installContainers) operations_.installContainers(row.release, true);
      break;
    case Operation::RegisterDotNetDlls:
      if (operations_.registerDotNetDlls) operations_.registerDotNetDlls(row.release);
      break;
    case Operation::ViewForwardDevelopmentDocument:
      if (operations_.viewForwardDevelopmentDocument) operations_.viewForwardDevelopmentDocument();
      break;
    case Operation::InstallCodeSignCertificate:
      if (operations_.installCodeSignCertificate) operations_.installCodeSignCertificate();
      break;
    case Operation::CheckLatestInstaller:
      if (operations_.checkLatestInstaller) operations_.checkLatestInstaller();
      break;
    case Operation::OpenSettings:
      OpenSettings(host);
      break;
    case Operation::None:
      break;
  }
}

void ZOVHTTPSSetupMain::OpenSettings(WindowHost& host) {
  // With no settings operation connected nothing happens, not even a redraw.
  if (!operations_.openSettings) return;
  // New settings take effect at once: the document view goes to the news page of the server.
  if (operations_.openSettings()) documentView_.ShowStartPage();
  host.Redraw();
}

void ZOVHTTPSSetupMain::TrayDoubleClicked(WindowHost& host) {
  host.PostEvent(event::kTrayRestore);
}

void ZOVHTTPSSetupMain::TrayRightButtonReleased(WindowHost& host) {
  // The menu is posted only when the guard allows it, and it is shown later from the Posted event.
  if (trayGuard_.Allow()) host.PostEvent(event::kTrayMenu);
}

void ZOVHTTPSSetupMain::TrayMenu(WindowHost& host) {
  if (facilities_ == nullptr) return;
  std::vector<MenuItem> items = TrayMenuItems();
  // A program whose windows have no verify view (the Windows one) offers no entry that does
  // nothing.
  if (!operations_.verifyToolkit) items.pop_back();
  // The returned numbers follow TrayMenuItems' order; 5 can come back only when verifyToolkit is
  // connected, since otherwise that item was dropped.
  switch (facilities_->PopupMenu(items)) {
    case 1:
      facilities_->RestoreWindow();
      break;
    case 2:
      facilities_->MinimizeWindow();
      break;
    case 3:
      host.Close();
      break;
    case 4:
      facilities_->RestoreWindow();
      OpenSettings(host);
      break;
    case 5:
      facilities_->RestoreWindow();
      // The release last chosen in a step menu, else the newest.
      if (operations_.verifyToolkit)
        operations_.verifyToolkit(context_.selectedRelease.empty() ? "c11"
                                                                   : context_.selectedRelease);
      break;
    default:
      break;
  }
}

void ZOVHTTPSSetupMain::Closing(WindowHost&) {
  if (facilities_ != nullptr) {
    // Only a window that opened saves its position; the fade-out and tray-icon removal run either
    // way.
    if (opened_) facilities_->SavePosition(kName);
    facilities_->FadeOut(800);
    facilities_->RemoveTrayIcon();
  }
  // Cleared after removal so that a second Closing does not withdraw the name twice.
  if (reporterTold_) reporter_.RemoveProcedureName(kName);
  reporterTold_ = false;
}

}  // namespace zov
