#pragma once
// The registry on SQLite: one database per hive (HKCU, HKLM); HKEY_CLASSES_ROOT is a merged
// view of Software\Classes of the two, the user's first.
#include <memory>
#include <string>

#include "platform/registry.h"

namespace zov {

class SqliteRegistry : public Registry {
 public:
  // userDir holds the HKEY_CURRENT_USER hive, machineDir the HKEY_LOCAL_MACHINE hive.
  SqliteRegistry(std::string userDir, std::string machineDir);
  ~SqliteRegistry() override;

  bool Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) override;
  bool Write(Hive hive, std::string_view key, std::string_view name,
             const RegValue& value) override;
  bool CreateKey(Hive hive, std::string_view key) override;
  bool KeyExists(Hive hive, std::string_view key) override;
  bool DeleteValue(Hive hive, std::string_view key, std::string_view name) override;
  bool DeleteKey(Hive hive, std::string_view key) override;
  std::vector<std::string> SubKeys(Hive hive, std::string_view key) override;
  std::vector<RegNamedValue> Values(Hive hive, std::string_view key) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov
