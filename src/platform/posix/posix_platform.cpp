/*
 * Builds the Linux adapters for the ports and hands them out as one Platform. The folders come
 * from the caller, or else from the environment's prefix choice. Impl owns every adapter, and its
 * members are built in declaration order. So the prefix exists before the registry and the drive
 * map read it, and files exists before profile and shell take references to it. The Platform holds
 * only references into Impl, so impl_ must be built first and destroyed last.
 */
#include "platform/posix/posix_platform.h"

#include "platform/posix/clock_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/profile_ini.h"
#include "platform/posix/registry/sqlite_registry.h"
#include "platform/posix/shell_posix.h"

namespace zov {

namespace {

// With neither folder given, the environment decides. Otherwise the choice keeps the default Own
// kind and carries no error. A missing drive-map folder still comes from ChoosePrefix, which may
// create our own map.
PrefixChoice ChoiceFor(const PosixOptions& options) {
  if (options.registryDir.empty() && options.dosDevicesDir.empty()) return ChoosePrefix();
  // Folders given by the caller: our own prefix in them.
  PrefixChoice c;
  c.reason = "folders given by the program";
  c.dosDevicesDir =
      options.dosDevicesDir.empty() ? ChoosePrefix().dosDevicesDir : options.dosDevicesDir;
  return c;
}

// A caller's registry folder holds both hives. Otherwise the prefix's registry is used, which
// refuses every operation when the choice carries an error.
std::unique_ptr<Registry> RegistryFor(const PosixOptions& options, const PrefixChoice& choice) {
  if (!options.registryDir.empty())
    return std::make_unique<SqliteRegistry>(options.registryDir, options.registryDir);
  return OpenPrefixRegistry(choice);
}

}  // namespace

struct PosixPlatform::Impl {
  explicit Impl(const PosixOptions& options)
      : prefix(ChoiceFor(options)),
        registry(RegistryFor(options, prefix)),
        files(prefix.dosDevicesDir),
        profile(files),
        shell(*registry, files) {}

  PrefixChoice prefix;
  std::unique_ptr<Registry> registry;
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

const PrefixChoice& PosixPlatform::Prefix() const {
  return impl_->prefix;
}

bool PosixPlatform::CheckPrefix(std::string& error) {
  return CheckPrefixRegistry(impl_->prefix, *impl_->registry, error);
}

}  // namespace zov
