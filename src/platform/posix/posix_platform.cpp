#include "platform/posix/posix_platform.h"

#include "platform/posix/clock_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/profile_ini.h"
#include "platform/posix/registry/sqlite_registry.h"
#include "platform/posix/shell_posix.h"

namespace zov {

struct PosixPlatform::Impl {
  explicit Impl(const PosixOptions& options)
      : registry(MakeRegistry(options)),
        files(options.dosDevicesDir.empty() ? DosDevicesFromEnvironment() : options.dosDevicesDir),
        profile(files),
        shell(*registry, files) {}

  static std::unique_ptr<SqliteRegistry> MakeRegistry(const PosixOptions& options) {
    if (!options.registryDir.empty())
      return std::make_unique<SqliteRegistry>(options.registryDir, options.registryDir);
    auto [userDir, machineDir] = RegistryDirsFromEnvironment();
    return std::make_unique<SqliteRegistry>(userDir, machineDir);
  }

  std::unique_ptr<SqliteRegistry> registry;
  FilesPosix files;
  ProfileIni profile;
  ShellPosix shell;
  ClockPosix clock;
};

PosixPlatform::PosixPlatform(const PosixOptions& options)
    : impl_(std::make_unique<Impl>(options)),
      platform_(std::make_unique<Platform>(
          Platform{*impl_->registry, impl_->profile, impl_->files, impl_->shell, impl_->clock})) {}

PosixPlatform::~PosixPlatform() = default;

}  // namespace zov
