/*
 * Drives the browser of the document view. Setup writes the browser-emulation and debugger
 * settings under the current user, loads the browser server library and opens the setup page. The
 * other methods build addresses from the configured URLs and navigate to them. Every navigation
 * goes through Navigate, which records the address even while no browser is attached.
 */
#include "shell/document_view.h"

#include <array>

#include "util/config.h"
#include "util/text.h"

namespace zov {

namespace {
constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
}

std::string DocumentView::StartPageAddress(std::string_view base, int year, int month) {
  std::string address = RTrim(base);
  if (!address.empty() && address.back() != '/') address.push_back('/');
  if (month >= 1 && month <= 12) address += kMonths[month - 1];
  std::string y = std::to_string(year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  return address + y + ".html";
}

std::string DocumentView::HomeSiteAddress(std::string_view base, int port, std::string_view page) {
  std::string address = RTrim(base);
  if (!address.empty() && address.back() == '/') address.pop_back();
  // The port belongs right after the host name, and a base that names its own port keeps it:
  // "https://localhost:8443" must not become "https://localhost:8443:443".
  size_t start = address.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = address.find_first_of("/?#", start);
  if (end == std::string::npos) end = address.size();
  std::string_view host = std::string_view(address).substr(start, end - start);
  // User info before '@' is skipped so that a colon inside it is not taken for a port.
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  const size_t colon = host.rfind(':');
  // A colon that comes before a closing ']' belongs to a bracketed IPv6 address, not to a port.
  const bool hasPort = colon != std::string_view::npos &&
                       (host.rfind(']') == std::string_view::npos || colon > host.rfind(']'));
  if (port != 80 && !hasPort) address.insert(end, ":" + std::to_string(port));
  // A page starting with '#' is a fragment, so it is joined without a slash.
  if (!page.empty() && page.front() != '#') address.push_back('/');
  return address + std::string(page);
}

bool DocumentView::Setup(BrowserControl* browser) {
  RegValue mode;
  // The emulation value is written only when it is missing or different; the two debugger settings
  // below are written on every call.
  if (!registry_.Read(Hive::CurrentUser, kEmulationKey, kEmulationValue, mode) ||
      mode.Text() != std::to_string(kEmulationMode)) {
    registry_.Write(Hive::CurrentUser, kEmulationKey, kEmulationValue,
                    RegValue::Dword(kEmulationMode));
  }
  registry_.WriteString(Hive::CurrentUser, kMainKey, "Disable Diagnostics Mode", "yes");
  registry_.WriteString(Hive::CurrentUser, kMainKey, "Disable Script Debugger", "yes");

  serverLibrary_ = RTrim(registry_.ReadString(Hive::ClassesRoot, kServerKey, ""));
  // The default value of kServerKey names the library; when it is empty or missing, kDefaultServer
  // is used.
  if (serverLibrary_.empty()) serverLibrary_ = std::string(kDefaultServer);
  // On failure browser_ and attached_ stay unset, so later navigations only record the address.
  if (browser == nullptr || !browser->Create(serverLibrary_)) return false;
  browser_ = browser;
  attached_ = true;
  Navigate(HomeSiteAddress(config_.WebSiteUrl(), 443, "getsetup.html"));
  return true;
}

void DocumentView::Navigate(const std::string& address) {
  // Recorded before the browser call so that the address is known even when no browser is
  // attached.
  current_ = address;
  if (attached_ && browser_ != nullptr) browser_->Navigate(address);
}

void DocumentView::ShowStartPage() {
  const DateTime today = clock_.NowLocal();
  Navigate(StartPageAddress(config_.ServerUrl(), today.year, today.month));
}

void DocumentView::ShowInstallerPage() {
  Navigate(config_.ServerUrl() + "getsetup.html");
}

void DocumentView::RefreshDocument() {
  // The page is loaded again; before the first document has completed there is nothing to do.
  if (attached_ && browser_ != nullptr && browser_->HasDocument()) browser_->Reload();
}

}  // namespace zov
