#pragma once
// Which Windows the programs work on. A prefix is one Windows: the drive map and the registry
// always come from the same place, never a mix:
//   - our own prefix: our drive map ($ZOV_DOSDEVICES, else $XDG_DATA_HOME/zovsetup/dosdevices)
//     and the SQLite hives ($ZOV_REGISTRY_DIR, else the usual folders);
//   - a Wine prefix: its dosdevices folder and its registry, reached through Wine.
//
// ZOV_PREFIX=own or ZOV_PREFIX=wine chooses. Unset or empty, a Wine prefix is used when one exists
// ($WINEPREFIX when set, else ~/.wine, holding a dosdevices folder) and Wine is installed (`wine`
// on PATH); otherwise our own. ZOV_REGISTRY_DIR or ZOV_DOSDEVICES name parts of our own prefix:
// they make the default our own, and with ZOV_PREFIX=wine they are an error.
#include <memory>
#include <string>

#include "platform/registry.h"

namespace zov {

struct PrefixChoice {
  enum class Kind { Own, Wine };
  Kind kind = Kind::Own;
  std::string winePrefix;     // Wine: host folder of the prefix
  std::string dosDevicesDir;  // the drive map of the prefix
  std::string reason;         // why this prefix: "ZOV_PREFIX=wine", "Wine is not installed", ...
  // Why the chosen prefix cannot be used, with the fix; empty when it can.
  std::string error;

  // One line for --help, About and logs, e.g. "Wine prefix /home/ann/.wine (ZOV_PREFIX=wine)".
  std::string Describe() const;
};

// What the programs' help says of the drives and registry they work on, and what zovreg's says
// of the registry (lines of text, each ending in a newline).
std::string PrefixHelp();
std::string RegistryHelp();

// With `createDriveMap`, our own drive map is made when it is chosen and missing.
PrefixChoice ChoosePrefix(bool createDriveMap = true);

// The registry of a prefix: the SQLite hives, or the Wine registry through the helper
// zovwinereg.exe of the running program (WineHelperPath). A choice with an error gives a registry
// that refuses every operation with that error. A Wine prefix's registry is seen as a 32-bit
// program sees it, or with `view64` as a 64-bit one.
std::unique_ptr<Registry> OpenPrefixRegistry(const PrefixChoice& choice, bool view64 = false);

// Makes sure the registry of the prefix can be used: for a Wine prefix the helper is started.
// False with the one error text (naming the prefix and the fix) when it cannot.
bool CheckPrefixRegistry(const PrefixChoice& choice, Registry& registry, std::string& error);

// Host path of the helper for the running program (see WineHelperPathFor).
std::string WineHelperPath();

// The helper of the program at host path `program`: next to it (a build tree), else in the
// private library folder of an installed tree (`bin/../lib/zovsetup/`). When neither holds it,
// the path next to the program, which the missing-helper message names.
std::string WineHelperPathFor(const std::string& program);

}  // namespace zov
