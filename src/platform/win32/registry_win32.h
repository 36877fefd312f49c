#pragma once
// The registry on Windows behind the Registry port: the advapi32 wide-character functions on the
// system's own hives. Keys are seen as a 32-bit program sees them (KEY_WOW64_32KEY), as the IDE
// and its toolkit read them; `view64` shows the 64-bit view instead. The registry has no
// transactions that programs still use, so a change group keeps what each change replaces and
// dropping the group puts it back, newest first; other programs see the changes as they are
// made.
#include <memory>
#include <string>

#include "platform/registry.h"

namespace zov {

struct Win32RegistryOptions {
  bool view64 = false;
  // Most a change group keeps for undoing; a change that would need more is refused unmade.
  size_t undoBytes = 64u << 20;
  // Keys below the real HKEY_CURRENT_USER that stand for the user's and the machine's keys (a
  // registry of its own for tests and demos, as ZOV_REGISTRY_DIR is on Linux); empty for the
  // system's. HKEY_CLASSES_ROOT then shows the machine's Software\Classes, as Wine's does. The
  // system's own readers (CryptoAPI, the shell) keep the real keys, which pointing the
  // predefined keys of the whole process elsewhere would take from them.
  std::string userKey, machineKey;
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
