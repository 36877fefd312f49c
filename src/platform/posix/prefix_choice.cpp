/*
 * Decides which prefix the programs work on: our own drive map with SQLite hives, or a Wine
 * prefix. The inputs are ZOV_PREFIX, the own-prefix variables, the Wine prefix folder and whether
 * wine is on PATH. ChoosePrefix records the kind, folders, reason and any error in a PrefixChoice.
 * OpenPrefixRegistry turns that choice into a registry, or a refusing one when an error was
 * recorded. CheckPrefixRegistry then starts the Wine helper or reports the error. The helper is
 * looked for beside the running executable, then in the installed library folder.
 */
#include "platform/posix/prefix_choice.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/posix/files_posix.h"
#include "platform/posix/registry/sqlite_registry.h"
#include "platform/posix/registry/wine_registry.h"

namespace zov {

namespace {

// An unset variable and an empty one both give an empty string, so every caller treats them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Falls back to the password entry of the effective user, then to the root folder, so the result
// is never empty.
std::string Home() {
  if (std::string h = Env("HOME"); !h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Wine prefix that Wine itself would use: $WINEPREFIX, else ~/.wine.
std::string WinePrefixFolder() {
  // Trailing slashes are stripped so that "/dosdevices" joins with a single separator, e.g.
  // "/x/pfx//" becomes "/x/pfx"; a lone "/" is kept.
  std::string p = Env("WINEPREFIX");
  if (p.empty()) p = Home() + "/.wine";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Only an absolute path counts, so a relative WINEPREFIX never selects a Wine prefix.
bool PrefixExists(const std::string& prefix) {
  return !prefix.empty() && prefix[0] == '/' && IsDir(prefix + "/dosdevices");
}

// ZOV_DOSDEVICES wins over the default map. Without createDriveMap the default path is only named,
// not made, so it may not exist.
void ChooseOwn(PrefixChoice& c, std::string reason, bool createDriveMap) {
  c.kind = PrefixChoice::Kind::Own;
  c.reason = std::move(reason);
  std::string map = Env("ZOV_DOSDEVICES");
  if (!map.empty())
    c.dosDevicesDir = map;
  else if (createDriveMap)
    c.dosDevicesDir = OwnDosDevices(UserDataHome());
  else
    c.dosDevicesDir = UserDataHome() + "/zovsetup/dosdevices";
}

void ChooseWine(PrefixChoice& c, std::string prefix, std::string reason) {
  c.kind = PrefixChoice::Kind::Wine;
  c.reason = std::move(reason);
  c.winePrefix = std::move(prefix);
  c.dosDevicesDir = c.winePrefix + "/dosdevices";
}

// Refuses every operation with the reason the prefix cannot be used.
class RefusingRegistry : public Registry {
 public:
  explicit RefusingRegistry(std::string why) : why_(std::move(why)) {}
  // Every operation fails with the stored reason, so a caller meets the unusable prefix at its
  // first registry call rather than as a missing value.
  bool Read(Hive, std::string_view, std::string_view, RegValue&) override { return Refuse(); }
  bool Write(Hive, std::string_view, std::string_view, const RegValue&) override {
    return Refuse();
  }
  bool CreateKey(Hive, std::string_view) override { return Refuse(); }
  bool KeyExists(Hive, std::string_view) override { return Refuse(); }
  bool DeleteValue(Hive, std::string_view, std::string_view) override { return Refuse(); }
  bool DeleteKey(Hive, std::string_view) override { return Refuse(); }
  // Listings return empty but still record the error.
  std::vector<std::string> SubKeys(Hive, std::string_view) override {
    Refuse();
    return {};
  }
  std::vector<RegNamedValue> Values(Hive, std::string_view) override {
    Refuse();
    return {};
  }
  // BeginChanges reports access denied; every other operation reports invalid parameter.
  bool BeginChanges(Hive) override { return Refuse(win32::kAccessDenied); }
  bool EndChanges(Hive, bool) override { return Refuse(); }

 private:
  bool Refuse(int code = win32::kInvalidParameter) {
    SetError(code, why_);
    return false;
  }
  std::string why_;
};

}  // namespace

// An explicit ZOV_PREFIX wins. An unknown value still picks our own prefix but records an error.
// Next, an own-prefix variable picks our own prefix, and then a missing Wine prefix or a missing
// wine falls back to ours. Example: ZOV_PREFIX unset, ZOV_DOSDEVICES=/m and ~/.wine/dosdevices
// present give our own prefix, reason "ZOV_DOSDEVICES is set", map /m.
PrefixChoice ChoosePrefix(bool createDriveMap) {
  PrefixChoice c;
  const std::string asked = Env("ZOV_PREFIX");
  // When both are set, ZOV_REGISTRY_DIR is the one named.
  const std::string ownParts = !Env("ZOV_REGISTRY_DIR").empty() ? "ZOV_REGISTRY_DIR"
                               : !Env("ZOV_DOSDEVICES").empty() ? "ZOV_DOSDEVICES"
                                                                : "";
  const std::string prefix = WinePrefixFolder();
  const bool wineInstalled = !FindProgramOnPath("wine").empty();

  if (asked == "own") {
    ChooseOwn(c, "ZOV_PREFIX=own", createDriveMap);
  } else if (asked == "wine") {
    // The Wine folders are kept even with an error, so Describe still names them. The first
    // failing check sets the error: an own-prefix variable, then a missing prefix, then a missing
    // wine.
    ChooseWine(c, prefix, "ZOV_PREFIX=wine");
    if (!ownParts.empty()) {
      c.error = "ZOV_PREFIX=wine uses the drives and the registry of the Wine prefix " + prefix +
                ", but " + ownParts + " names a part of our own prefix. Unset " + ownParts +
                ", or set ZOV_PREFIX=own.";
    } else if (!PrefixExists(prefix)) {
      c.error = "ZOV_PREFIX=wine: there is no Wine prefix at " + prefix +
                " (no dosdevices folder). Set WINEPREFIX to the prefix of the IDE, create one "
                "with \"wineboot -i\", or set ZOV_PREFIX=own.";
    } else if (!wineInstalled) {
      c.error = "The Wine prefix " + prefix +
                " cannot be used: Wine is not installed (no \"wine\" on PATH). Install Wine "
                "(Debian: apt-get install wine wine64), or set ZOV_PREFIX=own.";
    }
  } else if (!asked.empty()) {
    ChooseOwn(c, "ZOV_PREFIX=" + asked, createDriveMap);
    c.error =
        "ZOV_PREFIX=" + asked + " is not a prefix kind: use ZOV_PREFIX=own or ZOV_PREFIX=wine.";
  } else if (!ownParts.empty()) {
    ChooseOwn(c, ownParts + " is set", createDriveMap);
  } else if (!PrefixExists(prefix)) {
    ChooseOwn(c, "no Wine prefix at " + prefix, createDriveMap);
  } else if (!wineInstalled) {
    ChooseOwn(c, "Wine is not installed", createDriveMap);
  } else {
    ChooseWine(c, prefix, "a Wine prefix exists and Wine is installed");
  }
  return c;
}

// For our own prefix the hive folders are read from the environment again, and a folder is named
// once when both hives share it.
std::string PrefixChoice::Describe() const {
  if (kind == Kind::Wine)
    return "Wine prefix " + winePrefix + ": its drives and its registry (" + reason + ")";
  auto [userDir, machineDir] = RegistryDirsFromEnvironment();
  std::string hives = userDir == machineDir ? userDir : userDir + " and " + machineDir;
  return "our own prefix: drives in " + dosDevicesDir + ", registry in " + hives + " (" + reason +
         ")";
}

std::string PrefixHelp() {
  return "ZOV_PREFIX=own|wine chooses the prefix (drives and registry); without it a Wine prefix\n"
         "is used when one exists and Wine is installed.\n";
}

std::string RegistryHelp() {
  return "  /reg:32, /reg:64  the 32-bit (default) or 64-bit view of a Wine prefix's registry\n"
         "\n"
         "  The registry is that of the prefix in use. ZOV_PREFIX=own: our own hives, in\n"
         "  $ZOV_REGISTRY_DIR when it is set, otherwise HKCU in "
         "$XDG_CONFIG_HOME/zovsetup/registry\n"
         "  and HKLM in /var/lib/zovsetup/registry. ZOV_PREFIX=wine: the registry of the Wine\n"
         "  prefix ($WINEPREFIX, else ~/.wine) through Wine, as a 32-bit program sees it. Without\n"
         "  ZOV_PREFIX a Wine prefix is used when one exists and Wine is installed.\n";
}

std::string WineHelperPath() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so its returned length builds the string. On failure
  // the path is empty and the helper is looked for in ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return WineHelperPathFor(n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string());
}

// Example: program /opt/z/bin/zovsetup gives /opt/z/bin/<helper>, then
// /opt/z/bin/../lib/zovsetup/<helper>. A program with no slash uses the current folder.
std::string WineHelperPathFor(const std::string& program) {
  auto slash = program.rfind('/');
  std::string dir = slash == std::string::npos ? "." : program.substr(0, slash);
  const std::string beside = dir + "/" + WineRegistry::kHelperName;
  // A Windows program has no place among the commands of bin/; an installed tree keeps it in
  // the package's own library folder.
  const std::string installed = dir + "/../lib/zovsetup/" + WineRegistry::kHelperName;
  struct stat st {};
  // Only a regular file counts; a folder or a dangling link with that name is passed over.
  for (const std::string& candidate : {beside, installed})
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  return beside;
}

std::unique_ptr<Registry> OpenPrefixRegistry(const PrefixChoice& choice, bool view64) {
  // The error check comes first, so a Wine choice with an error never starts the helper.
  if (!choice.error.empty()) return std::make_unique<RefusingRegistry>(choice.error);
  if (choice.kind == PrefixChoice::Kind::Wine) {
    WineRegistryOptions o;
    o.prefix = choice.winePrefix;
    o.helper = WineHelperPath();
    o.view64 = view64;
    return std::make_unique<WineRegistry>(std::move(o));
  }
  // Our own hives come from the environment, not from the choice, so ZOV_REGISTRY_DIR moves them.
  auto [userDir, machineDir] = RegistryDirsFromEnvironment();
  return std::make_unique<SqliteRegistry>(userDir, machineDir);
}

bool CheckPrefixRegistry(const PrefixChoice& choice, Registry& registry, std::string& error) {
  if (!choice.error.empty()) {
    error = choice.error;
    return false;
  }
  // Only a Wine registry needs starting; any other registry passes once the choice has no error. A
  // failed start gives the helper's own error text.
  if (auto* wine = dynamic_cast<WineRegistry*>(&registry); wine && !wine->Start()) {
    error = wine->ErrorText();
    return false;
  }
  return true;
}

}  // namespace zov
