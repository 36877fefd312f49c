#pragma once
// The settings of section "Config" as a person sees them: their names, a one-line explanation
// each, and the check a new value must pass. A value is checked the way the program reads it, so
// that a value the program would quietly replace by its default is refused with the reason.
// Shared by `zovsetup config` and the settings window of the desktop program.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/config.h"

namespace zov {

class Crypto;
class Files;

enum class ConfigKind {
  HttpsUrl,    // an https address
  CaFile,      // a PEM file of CA certificates (Windows or host path)
  ReleaseKey,  // Base64 of a 32-byte Ed25519 public key
  Number,      // a whole number from `low` to `high`
  Text,        // any text that is not blank
  ServerIds,   // one to four texts separated by "|"
};

struct ConfigEntry {
  std::string_view name;
  std::string_view explanation;
  ConfigKind kind = ConfigKind::Text;
  int64_t low = 0;
  int64_t high = 0;
  // A key or password: never printed or shown.
  bool secret = false;
  // Exactly this many characters (Text only; 0 for any).
  size_t length = 0;
};

// Every setting, in the order in which they are listed.
const std::vector<ConfigEntry>& ConfigEntries();
// The entry of that name (ASCII case ignored), or nullptr.
const ConfigEntry* FindConfigEntry(std::string_view name);

// The value the program uses now (the setting or its default), as text.
std::string EffectiveConfigValue(Config& config, const ConfigEntry& entry);

// Reads, checks and writes the settings of section "Config" in the settings store.
class ConfigEditor {
 public:
  ConfigEditor(SettingsStore& store, Files& files, Crypto& crypto)
      : store_(store), files_(files), crypto_(crypto), config_(store) {}

  // Whether the value would be taken by the program; false with the reason in words.
  bool Check(const ConfigEntry& entry, std::string_view value, std::string& reason);
  // Checks, then writes the value as the program reads it (blanks around it removed).
  bool Set(const ConfigEntry& entry, std::string_view value, std::string& reason);
  // Removes the setting, so that the default applies again.
  bool Unset(const ConfigEntry& entry);
  // Whether the setting holds a value of its own.
  bool IsSet(const ConfigEntry& entry);
  // The stored text (empty when none).
  std::string Stored(const ConfigEntry& entry);
  std::string Effective(const ConfigEntry& entry) { return EffectiveConfigValue(config_, entry); }

 private:
  bool CheckCaFile(std::string_view path, std::string& reason);
  SettingsStore& store_;
  Files& files_;
  Crypto& crypto_;
  Config config_;
};

// Why an address is not an https address the client can use; empty when it is one.
std::string HttpsUrlProblem(std::string_view url);

}  // namespace zov
