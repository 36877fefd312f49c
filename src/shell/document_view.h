#pragma once
// The document view of the command-menu window: the browser settings it writes, the lookup of
// the browser control's server library, and the addresses of the home-site, news and installer
// pages. The page itself is rendered by a browser control of the toolkit adapter.
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/registry.h"

namespace zov {

class Config;

// The embedded browser, provided by the toolkit adapter.
class BrowserControl {
 public:
  virtual ~BrowserControl() = default;
  // Creates the browser object; false when no browser engine is available.
  virtual bool Create(std::string_view serverLibrary) = 0;
  virtual void Navigate(std::string_view address) = 0;
  // Loads the current page again.
  virtual void Reload() = 0;
  // True once a document has completed loading.
  virtual bool HasDocument() const = 0;
  // After a failed Create: what is missing, in one sentence.
  virtual std::string Unavailable() const { return "no web browser is available"; }
};

class DocumentView {
 public:
  static constexpr std::string_view kEmulationKey =
      "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
  static constexpr std::string_view kEmulationValue = "zovhttpssetup28.exe";
  static constexpr uint32_t kEmulationMode = 16000;
  static constexpr std::string_view kMainKey = "Software\\Microsoft\\Internet Explorer\\Main";
  static constexpr std::string_view kServerKey =
      "\\CLSID\\{8856F961-340A-11D0-A96B-00C04FD705A2}\\InProcServer32";
  static constexpr std::string_view kDefaultServer = "IEFRAME.DLL";

  DocumentView(Registry& registry, Config& config, Clock& clock)
      : registry_(registry), config_(config), clock_(clock) {}

  // Writes the browser settings, creates the control and opens the home-site page.
  bool Setup(BrowserControl* browser);
  void ShowStartPage();
  void ShowInstallerPage();
  // Reloads the current page; ignored before a document has completed loading.
  void RefreshDocument();

  bool Attached() const { return attached_; }
  const std::string& CurrentAddress() const { return current_; }
  const std::string& ServerLibrary() const { return serverLibrary_; }

  // Month page under the base: "https://h/december2026.html".
  static std::string StartPageAddress(std::string_view base, int year, int month);
  // The web-site base without its "/", the port part (none for 80), then the page.
  static std::string HomeSiteAddress(std::string_view base, int port, std::string_view page);

 private:
  void Navigate(const std::string& address);
  Registry& registry_;
  Config& config_;
  Clock& clock_;
  BrowserControl* browser_ = nullptr;
  bool attached_ = false;
  std::string current_;
  std::string serverLibrary_;
};

}  // namespace zov
