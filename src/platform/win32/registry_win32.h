#pragma once
// The registry on Windows behind the Registry port: the advapi32 wide-character functions on the
// system's own hives. Keys are seen as a 32-bit program sees them (KEY_WOW64_32KEY), as the IDE
// and its toolkit read them; `view64` shows the 64-bit view instead. The registry has no
// transactions that programs still use, so a change group keeps what each change replaces and
// dropping the group puts it back, newest first; other programs see the changes as they are
// made.
#include <memory>

#include "platform/registry.h"

namespace zov {

struct Win32RegistryOptions {
  bool view64 = false;
  // Most a change group keeps for undoing; a change that would need more is refused unmade.
  size_t undoBytes = 64u << 20;
};

class Win32Registry : public Registry {
 public:
  explicit Win32Registry(Win32RegistryOptions options = {});
  ~Win32Registry() override;

  bool Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) override;
  bool Write(Hive hive, std::string_view key, std::string_view name,
             const RegValue& value) override;
  bool CreateKey(Hive hive, std::string_view key) override;
  bool KeyExists(Hive hive, std::string_view key) override;
  bool DeleteValue(Hive hive, std::string_view key, std::string_view name) override;
  bool DeleteKey(Hive hive, std::string_view key) override;
  std::vector<std::string> SubKeys(Hive hive, std::string_view key) override;
  std::vector<RegNamedValue> Values(Hive hive, std::string_view key) override;
  bool BeginChanges(Hive hive) override;
  bool EndChanges(Hive hive, bool keep) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov
