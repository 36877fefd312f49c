#pragma once
// The command-menu window "ZOVHTTPSSetupMain": its controls, the step menus, the tray requests
// and the order in which the window is opened and closed. The toolkit adapter renders the
// controls and provides the facilities below; every step is run through a connected operation.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/container_updates.h"
#include "net/qnl_http.h"
#include "platform/clock.h"
#include "platform/window_host.h"
#include "shell/document_view.h"
#include "shell/step_context.h"
#include "shell/tray_guard.h"

namespace zov {

class ErrorReporter;

enum class ControlKind { Toolbar, Button, Prompt, Browser, Box };

// One control of a window as the view renders it; places are in dialog units.
struct ControlState {
  std::string name;
  ControlKind kind = ControlKind::Button;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
  std::string icon;
  std::string tip;
  bool visible = true;
  // 0xRRGGBB, or -1 for the toolkit's own colour.
  int background = -1;
  int textColour = -1;
};

// An item of a pop-up menu.
struct MenuItem {
  std::string text;
  std::string icon;  // bitmap or icon file name
  std::string font;
  int size = 0;
  int weight = 400;
  unsigned rgb = 0;  // 0xRRGGBB
};

// The operations a menu entry can run.
enum class Operation {
  None,
  DisplayOutPut,
  CheckContainerUpdates,
  InstallContainers,
  DownloadAndInstall,
  RegisterDotNetDlls,
  ViewForwardDevelopmentDocument,
  InstallCodeSignCertificate,
  CheckLatestInstaller,
  OpenSettings,
};

// Menu groups of the step-menu table.
namespace group {
constexpr int kC91 = 91;
constexpr int kC10 = 10;
constexpr int kC11 = 11;
constexpr int kC111 = 111;
constexpr int kPreChecks = 1;
}  // namespace group

struct StepMenuRow {
  std::string text;
  std::string bitmap;
  int group = 0;
  int choice = 0;
  Operation operation = Operation::None;
  std::string release;  // lower-case release code, empty for the side commands
};

// The rows of every step menu, in insertion order.
class StepMenuTable {
 public:
  // Fills the rows once: "Clarion_10", "Clarion_111", "Clarion_91", "Clarion_11", "Pre-Checks".
  void Fill();
  // Numbers the rows of the group from 1 (other rows get 0) and returns the menu's items.
  std::vector<MenuItem> Prepare(int group);
  // The row of the group with the chosen number, or nullptr.
  const StepMenuRow* Find(int group, int choice) const;
  const std::vector<StepMenuRow>& Rows() const { return rows_; }

 private:
  void AddRelease(int group, std::string_view release, bool optTagOnStep4);
  std::vector<StepMenuRow> rows_;
};

// The group of a menu button, 0 for other controls.
int GroupOfButton(std::string_view control);

// The items of the tray menu: Restore, Minimize, Close, then Settings and Verify Toolkit.
std::vector<MenuItem> TrayMenuItems();

// What the toolkit adapter provides to the command-menu window.
class CommandMenuFacilities {
 public:
  virtual ~CommandMenuFacilities() = default;
  // Shows a pop-up menu at the mouse position; the chosen item's number from 1, 0 for none.
  virtual int PopupMenu(const std::vector<MenuItem>& items) = 0;
  virtual void SetCaption(std::string_view caption) = 0;
  virtual void RestorePosition(std::string_view procedure) = 0;
  virtual void SavePosition(std::string_view procedure) = 0;
  virtual void FadeIn(int milliseconds) = 0;
  virtual void FadeOut(int milliseconds) = 0;
  virtual void AddTrayIcon(std::string_view tip, std::string_view iconResource) = 0;
  virtual void RemoveTrayIcon() = 0;
  // Not hidden, not minimized, active.
  virtual void RestoreWindow() = 0;
  // Minimized and hidden (kept in the tray).
  virtual void MinimizeWindow() = 0;
  // The browser of the document view; nullptr when no web engine can be created.
  virtual BrowserControl* Browser() = 0;
  // Opens one more about window without blocking this one.
  virtual void ShowAboutWindow() = 0;
  // Starts the program anew and ends this process at once.
  virtual void Restart() = 0;
};

// The connected operations; an empty one is not available yet and does nothing.
struct StepOperations {
  std::function<void(std::string_view release)> displayOutPut;
  std::function<void(std::string_view release)> checkContainerUpdates;
  std::function<void(std::string_view release, bool download)> installContainers;
  std::function<void(std::string_view release)> registerDotNetDlls;
  std::function<void()> viewForwardDevelopmentDocument;
  std::function<void()> installCodeSignCertificate;
  std::function<void()> checkLatestInstaller;
  // The settings window; returns true when it saved new settings.
  std::function<bool()> openSettings;
  // The verify window of a release's toolkit (from the tray menu).
  std::function<void(std::string_view release)> verifyToolkit;
};

// The window's status prompt "?DOWNLOADPROMPT" is the message line of the download and install
// steps; the window owns the install-server client and the changed-containers list of the run.
class ZOVHTTPSSetupMain : public WindowProcedure, public DownloadPrompt {
 public:
  static constexpr int kPromptBackground = 0xCD5C5C;  // RGB(205, 92, 92)
  static constexpr int kPromptText = 0xFFFFFF;
  static constexpr std::string_view kName = "ZOVHTTPSSetupMain";
  static constexpr std::string_view kTrayIcon = "zov_ggl_bookmarkprevious_red.ico";
  // Accepted from the document view's own start page: its button that opens the settings.
  static constexpr std::string_view kSettingsCommand = "?BUTTON:SETTINGS";

  // `splash` is shown modally while the window opens; `documentView` lives as long as the window.
  ZOVHTTPSSetupMain(Desktop& desktop, Clock& clock, ErrorReporter& reporter,
                    DocumentView& documentView, WindowProcedure& splash);

  std::string_view WindowName() const override { return kName; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  void SetFacilities(CommandMenuFacilities* facilities) { facilities_ = facilities; }
  StepOperations& Operations() { return operations_; }

  // Tray activity, turned into the window's private events.
  void TrayDoubleClicked(WindowHost& host);
  void TrayRightButtonReleased(WindowHost& host);

  const std::vector<ControlState>& Controls() const { return controls_; }
  ControlState* Control(std::string_view name);
  const StepMenuTable& Menus() const { return menus_; }
  // The step operations' shared variables: the selected release and the IDE root variable.
  StepContext& Context() { return context_; }
  bool WasOpened() const { return opened_; }

  // The one install-server client of the window, kept for its whole life.
  void SetHttpClient(std::unique_ptr<QNLHTTP> client) { http_ = std::move(client); }
  QNLHTTP* Http() { return http_.get(); }
  // The changed-containers list that STEP 2 leaves for STEP 4.
  UpdateSession& Session() { return session_; }

  void ShowPrompt(std::string_view text, bool coloured) override;
  void SetPromptText(std::string_view text) override;
  void RefreshPrompt() override;
  void RefreshWindow() override;
  // Why the window could not open (no browser); empty when it opened or was never run.
  const std::string& StartFailure() const { return startFailure_; }
  // The window's layout size in dialog units.
  static constexpr int kWidth = 479;
  static constexpr int kHeight = 321;
  static constexpr int kToolbarHeight = 27;

 private:
  void Open(WindowHost& host);
  void Closing(WindowHost& host);
  void ShowStepMenu(WindowHost& host, int group);
  void Run(const StepMenuRow& row, WindowHost& host);
  void TrayMenu(WindowHost& host);
  void OpenSettings(WindowHost& host);

  Desktop& desktop_;
  ErrorReporter& reporter_;
  DocumentView& documentView_;
  WindowProcedure& splash_;
  CommandMenuFacilities* facilities_ = nullptr;
  StepOperations operations_;
  StepMenuTable menus_;
  TrayMenuGuard trayGuard_;
  std::vector<ControlState> controls_;
  StepContext context_;
  UpdateSession session_;
  std::unique_ptr<QNLHTTP> http_;
  WindowHost* host_ = nullptr;
  bool opened_ = false;
  std::string startFailure_;
  bool reporterTold_ = false;
};

}  // namespace zov
