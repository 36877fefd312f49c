#include "support/test_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/posix/posix_platform.h"
#include "platform/posix/registry/sqlite_registry.h"
#include "platform/posix/shell_posix.h"

namespace zov::test {

namespace fs = std::filesystem;

struct TestPlatform::Impl {
  std::unique_ptr<PosixPlatform> posix;
};

TestPlatform::TestPlatform() : impl_(std::make_unique<Impl>()) {
  const std::string& root = temp_.Path();
  fs::create_directories(root + "/registry");
  fs::create_directories(root + "/dosdevices");
  fs::create_directories(root + "/c");
  fs::create_directories(root + "/d");
  fs::create_symlink(root + "/c", root + "/dosdevices/c:");
  fs::create_symlink(root + "/d", root + "/dosdevices/d:");
  // As in every real drive map, z: is the whole file system, so that each host path (the
  // test program's own, for one) has a Windows form.
  fs::create_symlink("/", root + "/dosdevices/z:");

  PosixOptions options;
  options.registryDir = root + "/registry";
  options.dosDevicesDir = root + "/dosdevices";
  auto& posix = impl_->posix = std::make_unique<PosixPlatform>(options);
  // Launchers of the host's desktop stay in the temporary folder too.
  dynamic_cast<ShellPosix&>(posix->GetShell())
      .SetLauncherFolders(root + "/xdg/Desktop", root + "/xdg/applications");
  // The files adapter keeps its own current directory; the process's stays where it is.
  if (!posix->GetFiles().SetCurrentDirectory("c:\\"))
    throw std::runtime_error("TestPlatform: cannot enter c:\\");
  platform_ = std::make_unique<Platform>(Platform{posix->GetRegistry(), posix->GetProfile(),
                                                  posix->GetFiles(), posix->GetShell(), clock_});
}

TestPlatform::~TestPlatform() = default;

std::string TestPlatform::Host(std::string_view windowsPath) {
  std::string host;
  if (!platform_->files.ToHost(windowsPath, host)) return {};
  return host;
}

void TestPlatform::LockMachineHive() {
  // Both hives share one folder here, so only the machine hive's file is made read-only; an
  // empty file reads as an empty hive.
  auto& registry = dynamic_cast<SqliteRegistry&>(impl_->posix->GetRegistry());
  const std::string& file = registry.MachineHiveFile();
  if (!fs::exists(file)) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) throw std::runtime_error("TestPlatform: cannot create " + file);
    std::fclose(f);
  }
  if (::chmod(file.c_str(), 0444) != 0)
    throw std::runtime_error("TestPlatform: cannot lock " + file);
}

}  // namespace zov::test
