#pragma once
// The Linux adapters behind the ports, gathered in one object.
#include <memory>
#include <string>

#include "platform/platform.h"

namespace zov {

struct PosixOptions {
  // Folder of the registry hives. Empty: $ZOV_REGISTRY_DIR when set (both hives in it), else
  // $XDG_CONFIG_HOME/zovsetup/registry/ for HKCU and /var/lib/zovsetup/registry/ for HKLM.
  std::string registryDir;
  // Folder of the drive map (symbolic links "c:", "d:", ...). Empty: $ZOV_DOSDEVICES, else
  // $WINEPREFIX/dosdevices or ~/.wine/dosdevices when present, else our own folder under
  // $XDG_DATA_HOME/zovsetup/dosdevices with c: at $XDG_DATA_HOME/zovsetup/drive_c and z: at "/".
  std::string dosDevicesDir;
};

class PosixPlatform {
 public:
  explicit PosixPlatform(const PosixOptions& options = {});
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  Platform& Get() { return *platform_; }
  Registry& GetRegistry() { return platform_->registry; }
  Files& GetFiles() { return platform_->files; }
  Profile& GetProfile() { return platform_->profile; }
  Shell& GetShell() { return platform_->shell; }
  Clock& GetClock() { return platform_->clock; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace zov
