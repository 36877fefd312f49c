#pragma once
// The registry on SQLite: one database per hive (HKCU, HKLM); HKEY_CLASSES_ROOT is a merged
// view of Software\Classes of the two, the user's first.
//
// Files. The user hive is "user.db" in userDir, the machine hive "machine.db" in machineDir
// (both may be the same folder). A hive file is created on the first write only, owner-only
// (0600, its WAL companions inherit that mode); folders we create are 0700. Reads of a missing
// hive find nothing (error 2) and never create a file.
//
// Read-only hives. A hive cannot be written, and every write to it fails with error 5 (access
// denied) without creating or changing anything, when
//   - its file exists and is not writable, or
//   - its folder (or, when the folder is missing, the nearest existing parent folder) is not
//     writable.
// "Not writable" means access(W_OK) refuses, or stat shows no write permission bit at all
// (mode & 0222 == 0). The second rule makes the state reproducible for root, whom access()
// never refuses. To lock only the machine hive when both hives share a folder, chmod its file to
// 0444 (an empty file is fine: it reads as an empty hive); when the machine hive has a folder of
// its own, chmod that folder to 0555. The check runs before every write, so locking takes effect
// on an open registry.
//
// Damaged hives. A hive file that is not empty and is not an intact SQLite database (shorter than
// its header, another kind of file, or failing SQLite's quick check) is refused for reading and
// writing with error 13 and a text naming the file; it is never replaced or changed.
//
// Classes root. Reads look in HKCU\Software\Classes first, then HKLM\Software\Classes; SubKeys
// and Values merge both (the user's entry wins). Writes and key creation go to
// HKCU\Software\Classes; deletes remove the user's entry when there is one, else the machine's.
//
// Concurrency. Every change is one IMMEDIATE transaction that touches only the rows it changes,
// and connections wait for each other (busy timeout), so processes writing the same hive at once
// lose nothing.
#include <memory>
#include <string>
#include <utility>

#include "platform/registry.h"

namespace zov {

class SqliteRegistry : public Registry {
 public:
  // userDir holds the HKEY_CURRENT_USER hive, machineDir the HKEY_LOCAL_MACHINE hive.
  SqliteRegistry(std::string userDir, std::string machineDir);
  ~SqliteRegistry() override;
  SqliteRegistry(const SqliteRegistry&) = delete;
  SqliteRegistry& operator=(const SqliteRegistry&) = delete;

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

  // Host paths of the two hive files.
  const std::string& UserHiveFile() const;
  const std::string& MachineHiveFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the hives live: {userDir, machineDir}. $ZOV_REGISTRY_DIR, when set and not empty, holds
// both; otherwise the user hive is in $XDG_CONFIG_HOME/zovsetup/registry (XDG_CONFIG_HOME
// defaulting to ~/.config) and the machine hive in /var/lib/zovsetup/registry.
std::pair<std::string, std::string> RegistryDirsFromEnvironment();

}  // namespace zov
