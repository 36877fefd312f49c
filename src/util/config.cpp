/*
 * Reads the program's own settings from section Config of the settings store, each with a built-in
 * default. Values are trimmed before use. URLs get a trailing slash, numbers are parsed strictly
 * and replaced by their default when malformed or out of range, and the server ids are split on
 * "|". The defaults chain: the web site and installer page fall back on the server URL, which
 * falls back on ZOV_SERVER_URL.
 */
#include "util/config.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "util/text.h"

#ifndef ZOV_SERVER_URL
// Used only when the build defines no address and the store has no ServerUrl entry.
#define ZOV_SERVER_URL "https://localhost:8443/"
#endif

namespace zov {

namespace {
std::string WithSlash(std::string url) {
  url = Trim(url);
  if (!url.empty() && url.back() != '/') url.push_back('/');
  return url;
}
}  // namespace

std::string Config::Get(const char* entry, const std::string& fallback) {
  return store_.GetSetting(kSection, entry, fallback);
}

std::string Config::ServerUrl() {
  return WithSlash(Get("ServerUrl", ZOV_SERVER_URL));
}

std::string Config::WebSiteUrl() {
  // The default is the server URL, which already ends in a slash, and a stored value gets its
  // slash added too.
  return WithSlash(Get("WebSiteUrl", ServerUrl()));
}

std::string Config::InstallerPageUrl() {
  return Trim(Get("InstallerPageUrl", ServerUrl() + "getsetup.html"));
}

uint8_t Config::Mask() {
  std::string text = Trim(Get("Mask", "90"));
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Stray characters, no digits at all, or a value outside 1 to 255 give 90: "90x", "0" and "300"
  // all yield 90.
  if (end == text.c_str() || *end != '\0' || v < 1 || v > 255) v = 90;
  return static_cast<uint8_t>(v);
}

std::string Config::ClientConstant() {
  return Trim(Get("ClientConstant", "k7q2m9x4v1p8z"));
}

std::vector<std::string> Config::ServerIds() {
  // Four identification texts separated by "|".
  std::string text = Get("ServerIds", "ZOVSERVE/28|ZOVHTTPS-INSTALL|QNL-INSTALL-SERVER|ZOVARI-IIS");
  std::vector<std::string> ids;
  size_t pos = 0;
  // Using <= lets the last field be read after a final bar, and blank fields are skipped, so
  // "a||b|" yields just "a" and "b".
  while (pos <= text.size()) {
    size_t bar = text.find('|', pos);
    if (bar == std::string::npos) bar = text.size();
    std::string id = Trim(std::string_view(text).substr(pos, bar - pos));
    if (!id.empty()) ids.push_back(id);
    pos = bar + 1;
  }
  return ids;
}

std::string Config::ContainerPasskey() {
  // Returned untrimmed, unlike the other text settings.
  return Get("ContainerPasskey", "pmvbrtyhqe817260x92w7x;6nbq;hgtcue;zmpwoiu61t68y");
}

std::string Config::ExtraCaFile() {
  return Trim(Get("ExtraCaFile", ""));
}

int Config::Tick(const char* entry, int fallback) {
  std::string text = Trim(Get(entry, ""));
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Anything but a whole number in range keeps the windows at their usual pace.
  if (text.empty() || end == text.c_str() || *end != '\0' || v < 0 || v > kTickMax) return fallback;
  return static_cast<int>(v);
}

int64_t Config::Number(const char* entry, int64_t fallback, int64_t low, int64_t high) {
  std::string text = Trim(Get(entry, ""));
  char* end = nullptr;
  // errno is cleared so that ERANGE can only come from this call; an overflowing number then gives
  // the fallback instead of a clamped value.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE || v < low || v > high)
    return fallback;
  return static_cast<int64_t>(v);
}

int64_t Config::ContainerLimit() {
  return Number("ContainerLimit", kContainerLimitDefault, 1, INT64_MAX);
}

int64_t Config::SideFileLimit() {
  return Number("SideFileLimit", kSideFileLimitDefault, 1, INT64_MAX);
}

int64_t Config::TransferRateFloor() {
  // A floor of 0 is accepted and turns the rate check off; the top is 2^40 bytes per second.
  return Number("TransferRateFloor", kRateFloorDefault, 0, int64_t{1} << 40);
}

int Config::TransferRatePeriod() {
  // Bounded to at most 86400 seconds, one day, so the value fits the int it is cast to.
  return static_cast<int>(Number("TransferRatePeriod", kRatePeriodDefault, 1, 86400));
}

int Config::InUseWait() {
  // From 0 to 3600 seconds; a malformed or out-of-range entry gives kInUseWaitDefault, 60.
  return static_cast<int>(Number("InUseWait", kInUseWaitDefault, 0, 3600));
}

int Config::TransferTick() {
  return Tick("TransferTick", kTransferTickDefault);
}

int Config::ExtractionTick() {
  return Tick("ExtractionTick", kExtractionTickDefault);
}

std::string Config::ReleasePublicKey() {
  return Trim(Get("ReleasePublicKey", ""));
}

}  // namespace zov
