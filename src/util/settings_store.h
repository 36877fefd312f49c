#pragma once
// Registry-backed key/value store: a section is a key under the base key (lower case), an entry
// is a REG_SZ value in it. Reading creates nothing; an empty value reads as the default.
#include <map>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace zov {

inline constexpr std::string_view kSettingsBaseKey = "software\\zov\\zovhttpssetup";

class SettingsStore {
 public:
  SettingsStore(Registry& registry, std::string_view baseKey = kSettingsBaseKey,
                Hive hive = Hive::CurrentUser, bool lowerCaseSections = true);

  std::string GetSetting(std::string_view section, std::string_view entry,
                         std::string_view defaultValue = {});
  bool PutSetting(std::string_view section, std::string_view entry, std::string_view value);
  // Removes the entry, so that its default applies again; true when it is gone.
  bool DeleteSetting(std::string_view section, std::string_view entry);
  // Values read as if they were stored, without writing them (a trial of entered settings);
  // an empty value reads as missing.
  void Override(std::string_view section, std::string_view entry, std::string_view value);
  const std::string& BaseKey() const { return baseKey_; }
  Registry& GetRegistry() { return registry_; }

 private:
  std::string SectionKey(std::string_view section) const;
  Registry& registry_;
  std::string baseKey_;
  Hive hive_;
  bool lowerCaseSections_;
  std::map<std::string, std::string> overrides_;
};

}  // namespace zov
