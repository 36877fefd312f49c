#pragma once
// What our programs changed for a release's toolkit besides the files an install put in place:
// registry values and keys, files written whole (INI files, shortcuts, the tools file, batches,
// the containers fetched), folders, elements of the machine-wide search path and launchers.
// Each thing is noted the first time it changes, with what it held before, so an uninstall can
// put it back from this record rather than from guesses. The log lives in the root's state
// folder as "touched" (one line per note, appended as it is made, each with the checksum of its
// text) with copies of the files' earlier contents in "saved\" (a name no file of the log
// takes).
//
// TouchingPlatform wraps the ports of a platform and notes into the log it is given while a
// step runs; with no log, or while paused, it only passes calls on.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zov {

struct TouchEntry {
  // 'G' value (a hive, b key, c name, d before: "-" none, else "<type>:<hex>"), 'K' key made
  // (a hive, b key), 'W' file (a path, b before: "-" none, else its copy's name), 'A' a file's
  // state after our last write (a path, b size or "-" when gone, c seconds, d nanoseconds),
  // 'D' folder made (a), 'P' search-path element added (a), 'L' launcher (a folder number,
  // b shortcut name), 'T' a folder our programs write temporary files in (a), where the next
  // program removes what a killed one left; 'V' a value as our last write left it (a hive,
  // b key, c name, d "-" deleted, else "<type>:<hex>") and 'E' an INI entry as our last write
  // left it (a file, b section, c key, d value), which a verify compares with what is there.
  char kind = 0;
  std::string a, b, c, d;
};

class TouchLog {
 public:
  // The folder in the state folder that holds the copies.
  static constexpr const char* kSavedFolder = "saved";
  // `files`, `registry`: ports that note nothing (the log reads and keeps through them).
  TouchLog(Files& files, Registry& registry, std::string root);
  // Reads what earlier runs noted; false when there is no log yet. A damaged log loads as
  // nothing and fails Check.
  bool Load();
  // True when the log was read whole and every path it names is inside one of `places` (the
  // root, the user's folders the toolkit writes to) and every key is the toolkit's own; else
  // `why` says what is wrong.
  bool Check(const std::vector<std::string>& places, std::string& why) const;

  void Value(Hive hive, std::string_view key, std::string_view name);
  void KeysOf(Hive hive, std::string_view key);
  // A file about to change; an INI file (`settings`) is put back by an uninstall whatever
  // changed it since, any other only when it is as our last write left it.
  void File(std::string_view path, bool settings = false);
  void Written(std::string_view path);
  void Folder(std::string_view path);
  void PathElements(const std::string& before, const std::string& after);
  void Launcher(int specialFolder, std::string_view name);
  // What a write left: a value (nullptr: deleted) and an INI entry. Noted when it differs from
  // the last such note; the setup program's own settings are not the toolkit's and are left out.
  void ValueLeft(Hive hive, std::string_view key, std::string_view name, const RegValue* value);
  void EntryLeft(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view value);
  void Temporaries(std::string_view folder);
  // Notes the state each file written since the last call is left in.
  void Seal();

  const std::vector<TouchEntry>& Entries() const { return entries_; }
  const std::string& Root() const { return root_; }

  static std::string EncodeValue(const RegValue& v);
  static bool DecodeValue(std::string_view text, RegValue& v);
  // The elements of a search path, trimmed, without trailing backslashes.
  static std::vector<std::string> PathList(std::string_view path);

 private:
  void Add(TouchEntry entry);
  void Flush();

  Files& files_;
  Registry& registry_;
  std::string root_;
  std::mutex mutex_;
  std::vector<TouchEntry> entries_;
  std::set<std::string> noted_;              // "<kind>|<lower-case name>"
  std::set<std::string> written_;            // paths written since the last Seal
  std::map<std::string, std::string> left_;  // "V|..." or "E|..." -> what the last note said
  std::string pending_;                      // lines not yet on the disk (no state folder yet)
  int kept_ = 0;
  std::string why_;      // what is wrong with the log on the disk
  bool legacy_ = false;  // the log on the disk is of the format before seals
};

// The ports of `inner`, noting changes into the log set with Begin.
class TouchingPlatform {
 public:
  explicit TouchingPlatform(Platform& inner);
  ~TouchingPlatform();
  TouchingPlatform(const TouchingPlatform&) = delete;
  TouchingPlatform& operator=(const TouchingPlatform&) = delete;

  Platform& Get() { return *platform_; }
  Platform& Inner() { return inner_; }

  // Notes into the log of `root` from now on (the log of another root is sealed first).
  void Begin(std::string_view root);
  // Seals and drops the log.
  void End();
  // Notes the state of the files written so far (the end of a step).
  void Seal() {
    if (owned_) owned_->Seal();
  }
  // While paused no file is noted (an install's staging and commit keep their own record of
  // the files); registry values and INI files still are.
  void Pause(bool paused) { paused_ += paused ? 1 : -1; }
  TouchLog* Active() const { return log_.load(); }
  TouchLog* ActiveForFiles() const { return paused_ > 0 ? nullptr : log_.load(); }

 private:
  class TouchingRegistry;
  class TouchingProfile;
  class TouchingFiles;
  class TouchingShell;

  Platform& inner_;
  std::unique_ptr<TouchingRegistry> registry_;
  std::unique_ptr<TouchingProfile> profile_;
  std::unique_ptr<TouchingFiles> files_;
  std::unique_ptr<TouchingShell> shell_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<TouchLog> owned_;
  std::atomic<TouchLog*> log_{nullptr};
  std::atomic<int> paused_{0};
};

// Pauses the noting of a platform for a scope (nothing when there is none).
class TouchPause {
 public:
  explicit TouchPause(TouchingPlatform* platform) : platform_(platform) {
    if (platform_) platform_->Pause(true);
  }
  ~TouchPause() {
    if (platform_) platform_->Pause(false);
  }
  TouchPause(const TouchPause&) = delete;
  TouchPause& operator=(const TouchPause&) = delete;

 private:
  TouchingPlatform* platform_;
};

}  // namespace zov
