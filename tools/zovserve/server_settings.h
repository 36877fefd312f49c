#pragma once
// The values the server shares with the client: read through the same settings (section
// "Config" of the settings store) with the same built-in defaults.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zov {
class Registry;
}

namespace zovserve {

struct ServerSettings {
  uint8_t mask = 0;
  std::string clientConstant;  // a shared secret: never logged
  std::vector<std::string> serverIds;
};

// registryDir: folder of the settings hives; empty means $ZOV_REGISTRY_DIR when set, else the
// built-in defaults alone.
ServerSettings LoadServerSettings(const std::string& registryDir);
// The registry those settings are read from (same rule for the folder).
std::unique_ptr<zov::Registry> SettingsRegistry(const std::string& registryDir);

}  // namespace zovserve
