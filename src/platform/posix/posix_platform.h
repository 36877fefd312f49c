#pragma once
// The Linux adapters behind the ports, gathered in one object.
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/prefix_choice.h"

namespace zov {

struct PosixOptions {
  // Folder of the registry hives (both in it). Together with dosDevicesDir this sets up our own
  // prefix in given folders (the suites do); when both are empty the prefix is chosen from the
  // environment (prefix_choice.h).
  std::string registryDir;
  // Folder of the drive map (symbolic links "c:", "d:", ...).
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

  // The prefix in use.
  const PrefixChoice& Prefix() const;
  // False, with one text naming the prefix and the fix, when the prefix cannot be used (for a
  // Wine prefix this starts the registry helper). Programs call it before their first step.
  bool CheckPrefix(std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace zov
