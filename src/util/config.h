#pragma once
// Settings of our own: values the program needs that are not fixed by the toolkit. Each has a
// built-in default and may be overridden in section "Config" of the settings store. Values that
// are keys or passwords are never logged or shown.
#include <cstdint>
#include <string>
#include <vector>

#include "util/settings_store.h"
#include "util/text.h"

namespace zov {

class Config {
 public:
  explicit Config(SettingsStore& store) : store_(store) {}

  // Install server base URL, ending in "/".
  std::string ServerUrl();
  // Maker's web-site base URL, ending in "/".
  std::string WebSiteUrl();
  // Address of the installer download page.
  std::string InstallerPageUrl();
  // One-byte mask of the request scrambler.
  uint8_t Mask();
  // The 13-character client constant (a shared secret).
  std::string ClientConstant();
  // The install server's four identification texts.
  std::vector<std::string> ServerIds();
  // The container passkey (a secret).
  std::string ContainerPasskey();
  // Extra CA file (PEM) trusted besides the system store; empty for none.
  std::string ExtraCaFile();
  // Base64 of the publisher's Ed25519 public key; empty (the default) leaves version lists
  // unchecked.
  std::string ReleasePublicKey();
  // Tick intervals of the transfer window (one chunk per tick) and the extraction window (one
  // record per tick), in hundredths of a second; 0 runs them as fast as the machine allows while
  // the window still handles input between ticks.
  int TransferTick();
  int ExtractionTick();
  // The most bytes a fetched container, and a fetched side file (the to-do document, the
  // certificate archive), may have; a longer reply is refused at its first byte past the bound.
  int64_t ContainerLimit();
  int64_t SideFileLimit();
  // A transfer that brings fewer than TransferRateFloor bytes per second over
  // TransferRatePeriod seconds of waiting fails as a time-out does; a floor of 0 turns it off.
  int64_t TransferRateFloor();
  int TransferRatePeriod();
  // Seconds an unattended install waits for the programs that hold files it must replace to
  // let go of them, before it stops with the previous toolkit whole.
  int InUseWait();

  static constexpr int kTransferTickDefault = 20;
  static constexpr int kExtractionTickDefault = 25;
  static constexpr int kTickMax = 255;
  static constexpr int64_t kContainerLimitDefault = int64_t{4} << 30;   // 4 GiB
  static constexpr int64_t kSideFileLimitDefault = int64_t{256} << 20;  // 256 MiB
  static constexpr int64_t kRateFloorDefault = 1024;                    // bytes per second
  static constexpr int kRatePeriodDefault = 30;                         // seconds
  static constexpr int kInUseWaitDefault = 60;                          // seconds

  static constexpr const char* kSection = "Config";

  // Whether an install server was ever set (the built-in default is a placeholder on this
  // machine's own port).
  bool ServerUrlSet() { return !Trim(Get("ServerUrl", "")).empty(); }
  SettingsStore& Store() { return store_; }

 private:
  std::string Get(const char* entry, const std::string& fallback);
  int Tick(const char* entry, int fallback);
  // A whole number from `low` to `high`, else the fallback.
  int64_t Number(const char* entry, int64_t fallback, int64_t low, int64_t high);
  SettingsStore& store_;
};

}  // namespace zov
