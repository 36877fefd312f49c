#pragma once
// The Windows adapters behind the ports, gathered in one object. On Windows the "prefix" the
// Linux programs choose is simply the running system: its registry and its drives.
#include <memory>
#include <string>

#include "platform/platform.h"

namespace zov {

struct Win32Options {
  // The registry as a 64-bit program sees it, instead of the 32-bit view the IDE reads.
  bool view64 = false;
  // Keys below HKEY_CURRENT_USER that stand for the user's and the machine's keys
  // (Win32RegistryOptions); empty for the system's.
  std::string registryUserKey, registryMachineKey;
};

// Which Windows the programs work on: always the running one.
struct PrefixChoice {
  std::string error;  // always empty: the system's own registry and drives can be used
  std::string Describe() const;
};

PrefixChoice ChoosePrefix(bool createDriveMap = true);

// What the programs' help says of the drives and registry they work on, and what zovreg's says
// of the registry (lines of text, each ending in a newline).
std::string PrefixHelp();
std::string RegistryHelp();
std::unique_ptr<Registry> OpenPrefixRegistry(const PrefixChoice& choice, bool view64 = false);
bool CheckPrefixRegistry(const PrefixChoice& choice, Registry& registry, std::string& error);

// Replaces the arguments of main (in the ANSI code page) by the wide command line's in UTF-8,
// and has the console show the program's UTF-8 output.
void UseUtf8Arguments(int& argc, char**& argv);

class Win32Platform {
 public:
  explicit Win32Platform(const Win32Options& options = {});
  ~Win32Platform();
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  Platform& Get() { return *platform_; }
  Registry& GetRegistry() { return platform_->registry; }
  Files& GetFiles() { return platform_->files; }
  Profile& GetProfile() { return platform_->profile; }
  Shell& GetShell() { return platform_->shell; }
  Clock& GetClock() { return platform_->clock; }

  const PrefixChoice& Prefix() const;
  bool CheckPrefix(std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace zov
