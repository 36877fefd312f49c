#pragma once
// One install into an IDE root as a transaction: the new files wait beside their targets until
// every container of the install is unpacked, then one commit, driven by a plan on disk, puts
// them all in place and records what is installed. A program killed at any instant leaves a
// journal from which the next program that opens the root finishes the install (the plan was
// written: forward) or undoes it (it was not: the staged files go).
//
// Everything lives in the root's folder ".zovsetup\" (the root's own file system, so renames
// are atomic):
//   lock       held by whatever writes into the root (it outlives an uninstall: a second
//              program must never lock a new file while the first still holds the old one)
//   journal    the folders an install under way writes to, and those it made
//   commit     the plan of a commit that has begun
//   undo       present while a commit that could not finish is run back
//   installed  what is installed: the release, its version, the container copies and files
//   previous\  the files the last install replaced (hard links) with its plan and the record
//              before it, for a rollback
//   replaced\  the previous\ that a later install superseded, until it is removed (once that
//              install's plan is gone, or at the next start)
//   original\  files that were in the root before the toolkit replaced them, for an uninstall
//
// Every state file starts with a line naming its format and ends with a checksum of its content,
// and names only places inside the root: one that does not is refused whole, never taken as
// empty, since a root may be shared with other users who can write into it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_state.h"
#include "platform/platform.h"

namespace zov {

// Orders names as the file system compares them: without regard to case.
struct ILess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const char x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
  static char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};

// Where an extraction's new files wait while an install is under way; called from the
// extraction's threads, so every call is safe to make from several at once.
class FileStaging {
 public:
  virtual ~FileStaging() = default;
  // True the first time this install writes into the folder (leftovers of a killed run there
  // may go then, and only then).
  virtual bool FirstUse(const std::string& folder) = 0;
  // Called before the install creates the folder; false when it must not (the install has
  // stopped).
  virtual bool MakingFolder(const std::string& folder) = 0;
  // A file of the root stands where the new version has a folder: the folder in which the new
  // files bound for it wait (beside it; the file goes, and the folder comes, at the commit).
  virtual std::string StandIn(const std::string& file) = 0;
  // Whether a folder where the new version has a file is the toolkit's own (the commit takes
  // it away then, with the toolkit's files in it); a folder of anyone else stays in the way.
  virtual bool FolderGoes(const std::string& folder) = 0;
  // Why nothing more may be written for the install (the note of where it writes, which the
  // next start needs to sweep its files after a kill, could not be made); empty when it may.
  virtual std::string Stopped() = 0;
  // The file that holds the new content of `target` so far: the copy staged for it by an
  // earlier container of this install, else empty.
  virtual std::string Staged(const std::string& target) = 0;
  // Takes the complete, closed temporary file as the new content of `target`; `existed` says
  // whether the target was there when the record was checked.
  virtual void Stage(const std::string& temporary, const std::string& target, uint32_t checksum,
                     bool existed) = 0;
  // A file of `size` bytes could not be written for want of space.
  virtual void OutOfSpace(const std::string& target, int64_t size) = 0;
  // The SHA-256 (hex) of the content about to be staged for `target`, told before Stage.
  virtual void StageDigest(const std::string& target, const std::string& sha256) {
    (void)target;
    (void)sha256;
  }
};

// What is installed in a root, as the last commit left it.
struct InstalledRecord {
  std::string release;
  std::string version;                           // empty: no whole toolkit version recorded
  std::map<std::string, int32_t> containers;     // lower-case container name -> checksum
  std::map<std::string, uint32_t, ILess> files;  // path below the root -> checksum installed
  // path below the root -> SHA-256 (hex) of the content installed, where it was taken
  std::map<std::string, std::string, ILess> sha256;
  std::map<std::string, std::string, ILess> originals;  // path below the root -> name in original
  std::set<std::string, ILess> folders;                 // folders the toolkit made, below the root
  bool finished = true;                                 // the finishing of the last install ran

  std::string Text() const;
  static bool Parse(std::string_view text, InstalledRecord& record);
  // The same, saying in `why` what is wrong with a text that is refused.
  static bool Parse(std::string_view text, InstalledRecord& record, std::string& why);
};

// One step of a commit's plan; every step can be done again with the same result.
struct PlanStep {
  enum Kind : char {
    // a -> b, replacing b (done when a is gone). In an install's plan c is the checksum of the
    // new content and d the name in next\ of what b held ("": nothing), so the step can be run
    // back. a == b puts the name's spelling right.
    Move = 'M',
    Keep = 'U',         // a -> b, a name nothing takes (done when b is there or a is gone)
    Remove = 'X',       // a deleted
    Folder = 'D',       // a removed when empty
    IniEntry = 'I',     // file a, section b, key c := d
    UserString = 'G',   // HKEY_CURRENT_USER key a, value b := c
    Copy = 'C',         // the content of a written to b (skipped when a is gone)
    Value = 'R',        // hive a (number), key b, value c := d ("-": deleted; see TouchLog)
    KeyGone = 'K',      // hive a, key b deleted when it holds nothing
    PathOut = 'P',      // element a taken out of the machine-wide search path
    LauncherOut = 'L',  // the launcher of shortcut b in special folder a removed
    // a goes: a file of the root where the new version has a folder (d: its name in next\),
    // or a folder of the toolkit where it has a file (d empty; it is empty by then)
    Gone = 'Y',
  };
  Kind kind = Move;
  std::string a, b, c, d;
};

struct CommitPlan {
  std::string release;
  std::vector<PlanStep> steps;
  InstalledRecord record;  // what the root holds once the steps are done
  // The last install's previous\ folder: kept as the new one ("next"), dropped ("drop") or
  // left as it is ("keep"); "uninstall" removes the whole state folder at the end.
  std::string previous = "keep";

  std::string Text() const;
  static bool Parse(std::string_view text, CommitPlan& plan);
  static bool Parse(std::string_view text, CommitPlan& plan, std::string& why);
  // "install", "rollback" or "uninstall".
  std::string Operation() const;
};

// What reading a state file found.
enum class StateFile { Missing, Valid, Damaged };

// The install's hold on a root: one install at a time.
class RootLock {
 public:
  RootLock(Files& files, std::string root);
  // False when another program holds the root (Busy, its process number in HolderText) or the
  // lock cannot be made (ErrorText says why).
  bool Acquire();
  bool Held() const { return file_ != nullptr; }
  bool Busy() const { return busy_; }
  const std::string& HolderText() const { return holder_; }
  const std::string& ErrorText() const { return error_; }

 private:
  Files& files_;
  std::string root_;
  std::unique_ptr<File> file_;
  bool busy_ = false;
  std::string holder_, error_;
};

// The folder of our own in a root: root + ".zovsetup\".
std::string StateFolder(std::string_view root);
// Reads the installed record of a root; false when there is none or it is damaged.
bool ReadInstalled(Files& files, std::string_view root, InstalledRecord& record);
// The same, telling a damaged record (`message` says so, naming the file) from a missing one.
StateFile LoadInstalled(Files& files, std::string_view root, InstalledRecord& record,
                        std::string& message);
// The message for a state file that cannot be trusted: names it, says nothing was done.
std::string DamagedState(std::string_view what, std::string_view root, std::string_view path,
                         std::string_view why);
// The name beside `path` (below `root`) under which a user's copy of a file is kept.
std::string UserCopyName(Files& files, std::string_view root, const std::string& path);
// The last version list an update check read for the root (its release, version and the
// checksum of each container), kept for an install of a later run.
bool WriteListed(Files& files, std::string_view root, const InstalledRecord& list);
bool ReadListed(Files& files, std::string_view root, InstalledRecord& list);

// Finishes or undoes what an install, rollback or uninstall left in the root. Returns one line
// saying what was done, empty when nothing was left. Takes the root's lock for the time it
// works, unless `locked`. `unsettled`, when given, is set when a plan is still on the disk
// (it could be neither finished nor run back, or a state file is damaged): nothing may start
// over it.
std::string RecoverRoot(Platform& platform, std::string_view root, bool locked = false,
                        bool* unsettled = nullptr);

// Carries out a plan: written and synced before its first step, removed after its last.
bool ExecutePlan(Platform& platform, std::string_view root, const CommitPlan& plan,
                 std::string& error);

// Plans the removal of the toolkit from the root, from what its installs recorded: the files
// it installed removed (one changed since it was installed is kept and named in `kept`; where
// it had replaced a file of the root, the user's copy moves aside and the name it keeps is in
// `kept`), the files they replaced put back, and whatever the touch log noted put back as it
// was. False with `error` when nothing is recorded as installed there, or a state file is
// damaged.
bool PlanUninstall(Platform& platform, std::string_view root, CommitPlan& plan,
                   std::vector<std::string>& kept, std::string& error);
// Plans the return to the toolkit the last install replaced; a file the user changed or made
// where the toolkit had one is kept under a name given in `kept`. False with `error` when none
// is kept, or a state file is damaged.
bool PlanRollback(Platform& platform, std::string_view root, CommitPlan& plan, std::string& error,
                  std::vector<std::string>* kept = nullptr);
// What the kept previous toolkit holds: its version, the files the last install replaced and
// their bytes. False when none is kept.
bool PreviousToolkit(Files& files, std::string_view root, std::string& version, int64_t& count,
                     int64_t& bytes);

class InstallTransaction : public FileStaging, public ErrorState {
 public:
  static constexpr int kErrBusy = 32;
  // Files to be replaced are held by another program (the Windows sharing violation).
  static constexpr int kErrInUse = 32;
  InstallTransaction(Platform& platform, std::string root, std::string release);
  // Abandons the install when it was not committed.
  ~InstallTransaction() override;
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  static constexpr int kErrUnsettled = 33;
  // Takes the root's lock and finishes what an earlier install left. False when another
  // install holds the root, the state folder cannot be made, or an earlier plan is still
  // unfinished (or a state file is damaged); the error says which.
  bool Begin();
  // The line RecoverRoot gave in Begin (empty when there was nothing to finish).
  const std::string& Recovered() const { return recovered_; }

  bool FirstUse(const std::string& folder) override;
  bool MakingFolder(const std::string& folder) override;
  std::string StandIn(const std::string& file) override;
  bool FolderGoes(const std::string& folder) override;
  std::string Stopped() override;
  std::string Staged(const std::string& target) override;
  void Stage(const std::string& temporary, const std::string& target, uint32_t checksum,
             bool existed) override;
  void OutOfSpace(const std::string& target, int64_t size) override;
  void StageDigest(const std::string& target, const std::string& sha256) override;
  // The first file that found the disk full, with the space it needed; empty when none did.
  std::string DiskFull() const;
  // After a commit that put every file in place but could not write the record: says so (the
  // next program that opens the root completes it). Empty otherwise.
  const std::string& Unrecorded() const { return unrecorded_; }

  // The container copy the install unpacked.
  void Unpacked(std::string_view name, int32_t checksum);
  // The toolkit version the install brings, recorded (with `writes`, the settings that name
  // it) only when after the commit every container matches `listed` (lower-case name ->
  // checksum): a version is never named while files of another are in place.
  void RecordVersionWhenWhole(std::string version, std::map<std::string, int32_t> listed,
                              std::vector<PlanStep> writes);

  // Puts every staged file in place and records the install. False (nothing of the new version
  // in place) when the plan cannot be written, what a staged file replaces cannot be kept, or a
  // rename fails (the renames made are run back); a kill after the plan is written is finished
  // by the next program that opens the root.
  bool Commit();
  // The files the commit would replace that another program holds now, with their holders.
  // Commit refuses to begin while there are any (kErrInUse), so no commit stops half done
  // because one file was busy.
  std::vector<FileInUse> FilesInUse();
  // The message that names them, for the user and the log.
  static std::string InUseText(const std::vector<FileInUse>& busy);
  // Removes the staged files: the root holds what it held before the install.
  void Abandon();
  // The finishing ran (or did not) after the commit.
  void MarkFinished(bool finished);
  // A repair: further steps for the commit's plan (a user's copy moved aside goes before the
  // renames, registry and INI values after them), and the toolkit kept for a rollback stays
  // the one the last install replaced.
  void Repairing(std::vector<PlanStep> steps);

  // The files the install staged so far (one per target).
  int64_t StagedFiles() const;
  const std::string& Root() const { return root_; }

 private:
  struct Entry {
    std::string temporary, target;
    uint32_t checksum = 0;
    bool existed = false;
  };
  // Writes a line of the journal; a line that cannot be written stops the install.
  bool Note(char kind, const std::string& path);
  // The folder `path` (made while staging) stands for once its stand-in is replaced; empty
  // when it is no stand-in's.
  std::string StoodFor(const std::string& path) const;

  Platform& platform_;
  std::string root_, release_;
  RootLock lock_;
  std::unique_ptr<File> journal_;
  mutable std::mutex mutex_;
  std::set<std::string> used_;              // lower-case folders used
  std::map<std::string, size_t> byTarget_;  // lower-case target -> index in entries_
  std::vector<Entry> entries_;
  std::vector<std::string> made_;  // folders made, in order
  std::map<std::string, int32_t> unpacked_;
  std::vector<std::string> superseded_;  // staged copies a later one replaced
  std::vector<PlanStep> versionSteps_;
  std::vector<PlanStep> repairSteps_;
  bool repairing_ = false;
  std::map<std::string, std::string> digests_;  // lower-case target -> SHA-256 of its staged copy
  std::string diskFull_;
  std::string stopped_;                                 // the journal could not be written
  std::map<std::string, std::string, ILess> standIns_;  // file in the way -> its stand-in
  std::set<std::string, ILess> toolkitFolders_;         // below the root, as the record has them
  std::string version_;
  std::map<std::string, int32_t> listed_;
  bool versionGiven_ = false;
  bool begun_ = false, committed_ = false;
  std::string recovered_, unrecorded_;
};

}  // namespace zov
