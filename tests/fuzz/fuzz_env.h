#pragma once
// A private folder for one fuzzing process: a drive map whose c: is a folder of ours, a registry
// folder, and room for the files an input turns into. Removed when the process ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/posix/posix_platform.h"

namespace zov::fuzz {

class FuzzEnv {
 public:
  static FuzzEnv& Get() {
    static FuzzEnv env;
    return env;
  }
  const std::string& Root() const { return root_; }
  // Host folder of drive c:.
  std::string DriveC() const { return root_ + "/c"; }
  std::string RegistryDir() const { return root_ + "/registry"; }
  PosixPlatform& Platform() { return *platform_; }

  static void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      if (size) std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
  }

  ~FuzzEnv() {
    platform_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  FuzzEnv() {
    namespace fs = std::filesystem;
    std::string base = fs::temp_directory_path().string() + "/zovfuzz-XXXXXX";
    if (!mkdtemp(base.data())) std::abort();
    root_ = base;
    fs::create_directories(root_ + "/dosdevices");
    fs::create_directories(DriveC());
    fs::create_directories(RegistryDir());
    fs::create_symlink(DriveC(), root_ + "/dosdevices/c:");
    PosixOptions options;
    options.registryDir = RegistryDir();
    options.dosDevicesDir = root_ + "/dosdevices";
    platform_ = std::make_unique<PosixPlatform>(options);
  }

  std::string root_;
  std::unique_ptr<PosixPlatform> platform_;
};

}  // namespace zov::fuzz
