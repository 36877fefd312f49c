/*
 * Picks the settings registry from a folder argument or $ZOV_REGISTRY_DIR, or a registry with no
 * hive when neither is given. LoadServerSettings then reads the shared values through a settings
 * store and config built on that registry.
 */
#include "server_settings.h"

#include <cstdlib>
#include <memory>

#include "platform/posix/registry/sqlite_registry.h"
#include "util/config.h"
#include "util/settings_store.h"

namespace zovserve {

namespace {
// No hive at all: every read gives the default.
class NoRegistry : public zov::Registry {
 public:
  // Reads fail as "file not found", so each value counts as absent and the built-in default
  // applies.
  bool Read(zov::Hive, std::string_view, std::string_view, zov::RegValue&) override {
    SetError(zov::win32::kFileNotFound);
    return false;
  }
  // Writes and change batches are refused with "access denied", so nothing can be stored.
  bool Write(zov::Hive, std::string_view, std::string_view, const zov::RegValue&) override {
    SetError(zov::win32::kAccessDenied);
    return false;
  }
  bool CreateKey(zov::Hive, std::string_view) override { return false; }
  bool KeyExists(zov::Hive, std::string_view) override { return false; }
  bool DeleteValue(zov::Hive, std::string_view, std::string_view) override { return false; }
  bool DeleteKey(zov::Hive, std::string_view) override { return false; }
  std::vector<std::string> SubKeys(zov::Hive, std::string_view) override { return {}; }
  std::vector<zov::RegNamedValue> Values(zov::Hive, std::string_view) override { return {}; }
  bool BeginChanges(zov::Hive) override {
    SetError(zov::win32::kAccessDenied);
    return false;
  }
  bool EndChanges(zov::Hive, bool) override { return true; }
};
}  // namespace

std::unique_ptr<zov::Registry> SettingsRegistry(const std::string& registryDir) {
  std::string dir = registryDir;
  if (dir.empty()) {
    const char* env = std::getenv("ZOV_REGISTRY_DIR");
    // An empty variable counts as unset.
    if (env && *env) dir = env;
  }
  if (dir.empty()) return std::make_unique<NoRegistry>();
  return std::make_unique<zov::SqliteRegistry>(dir, dir);
}

ServerSettings LoadServerSettings(const std::string& registryDir) {
  // The store and config are built on *registry, which lives until this function returns.
  std::unique_ptr<zov::Registry> registry = SettingsRegistry(registryDir);
  zov::SettingsStore store(*registry);
  zov::Config config(store);
  ServerSettings s;
  s.mask = config.Mask();
  s.clientConstant = config.ClientConstant();
  s.serverIds = config.ServerIds();
  return s;
}

}  // namespace zovserve
