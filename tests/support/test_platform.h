#pragma once
// The real Linux adapters inside a private temporary folder: both registry hives under
// <tmp>/registry, a drive map under <tmp>/dosdevices with c: -> <tmp>/c and d: -> <tmp>/d
// (both created), and a virtual clock in place of the system clock.
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "support/temp_env.h"
#include "support/virtual_desktop.h"

namespace zov::test {

class TestPlatform {
 public:
  TestPlatform();
  ~TestPlatform();

  Platform& Get() { return *platform_; }
  Registry& GetRegistry() { return platform_->registry; }
  Files& GetFiles() { return platform_->files; }
  Profile& GetProfile() { return platform_->profile; }
  Shell& GetShell() { return platform_->shell; }
  VirtualClock& GetClock() { return clock_; }
  // The temporary folder (host path).
  const std::string& Root() const { return temp_.Path(); }
  // Host path of a Windows-form path ("d:\clarion11\bin" -> "<tmp>/d/clarion11/bin").
  std::string Host(std::string_view windowsPath);
  // Makes the machine hive read-only, as for a user without administrator rights.
  void LockMachineHive();

 private:
  TempDir temp_;
  VirtualClock clock_;
  std::unique_ptr<PosixPlatform> posix_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace zov::test
