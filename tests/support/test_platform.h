#pragma once
// The real adapters of this system inside a private temporary folder, with a virtual clock in
// place of the system clock. Drive c: is <tmp>/c and drive d: is <tmp>/d (both created), and
// both registry hives are the test's own:
// - on Linux, through the adapters' own drive map (<tmp>/dosdevices, z: the whole file system)
//   and SQLite hives under <tmp>/registry (test_platform.cpp);
// - on Windows, the system's registry with HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
//   HKEY_CLASSES_ROOT pointed at fresh keys for the platform's life, and c: and d: mapped to
//   the folders in front of the real files adapter (test_platform_win32.cpp).
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/temp_env.h"
#include "support/virtual_desktop.h"

namespace zov::test {

class TestPlatform {
 public:
  TestPlatform();
  ~TestPlatform();
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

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
  struct Impl;
  TempDir temp_;
  VirtualClock clock_;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace zov::test
