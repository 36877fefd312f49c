/*
 * Stores string settings as registry values under one base key: each section is a subkey and each
 * entry is a value in it. A map of overrides can shadow stored values, but only for reading.
 * Trailing blanks are removed from section and entry names, and sections are lower-cased when the
 * store is built that way.
 */
#include "util/settings_store.h"

#include "util/text.h"

namespace zov {

SettingsStore::SettingsStore(Registry& registry, std::string_view baseKey, Hive hive,
                             bool lowerCaseSections)
    : registry_(registry), baseKey_(baseKey), hive_(hive), lowerCaseSections_(lowerCaseSections) {
  if (lowerCaseSections_) baseKey_ = Lower(baseKey_);
}

std::string SettingsStore::SectionKey(std::string_view section) const {
  std::string key = baseKey_ + "\\" + RTrim(section);
  return lowerCaseSections_ ? Lower(key) : key;
}

std::string SettingsStore::GetSetting(std::string_view section, std::string_view entry,
                                      std::string_view defaultValue) {
  if (!overrides_.empty()) {
    // Override keys are always lower-cased, whatever the section setting, so they match the key
    // Override builds. An empty override gives the default without consulting the registry.
    auto it = overrides_.find(Lower(SectionKey(section) + "\\" + RTrim(entry)));
    if (it != overrides_.end()) return it->second.empty() ? std::string(defaultValue) : it->second;
  }
  RegValue v;
  if (!registry_.Read(hive_, SectionKey(section), RTrim(entry), v))
    return std::string(defaultValue);
  std::string text = v.Text();
  if (text.empty()) return std::string(defaultValue);
  return text;
}

bool SettingsStore::PutSetting(std::string_view section, std::string_view entry,
                               std::string_view value) {
  return registry_.WriteString(hive_, SectionKey(section), RTrim(entry), value);
}

void SettingsStore::Override(std::string_view section, std::string_view entry,
                             std::string_view value) {
  overrides_[Lower(SectionKey(section) + "\\" + RTrim(entry))] = std::string(value);
}

bool SettingsStore::DeleteSetting(std::string_view section, std::string_view entry) {
  RegValue v;
  // A value that cannot be read counts as already deleted.
  if (!registry_.Read(hive_, SectionKey(section), RTrim(entry), v)) return true;
  return registry_.DeleteValue(hive_, SectionKey(section), RTrim(entry));
}

}  // namespace zov
