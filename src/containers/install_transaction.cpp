#include "containers/install_transaction.h"

#include <algorithm>
#include <charconv>

#include "containers/state_lines.h"
#include "containers/touch_log.h"
#include "util/qnl_disk.h"
#include "util/text.h"

namespace zov {

namespace {

using state::Escape;
using state::Fields;
using state::Lines;
using state::Number;

constexpr std::string_view kRecordHeader = "ZOVINSTALLED 1";
constexpr std::string_view kPlanHeader = "ZOVCOMMIT 1";
constexpr std::string_view kJournalHeader = "ZOVJOURNAL 1";
constexpr std::string_view kRecordMark = "RECORD";

bool Absolute(std::string_view p) {
  return (p.size() >= 2 && p[1] == ':') || (!p.empty() && (p[0] == '\\' || p[0] == '/'));
}

// Paths below the root are kept relative to it, so the plan still holds when the root is
// reached by another spelling.
std::string Relative(std::string_view root, std::string_view path) {
  if (IStartsWith(path, root)) return std::string(path.substr(root.size()));
  return std::string(path);
}

std::string Full(std::string_view root, std::string_view path) {
  return Absolute(path) ? std::string(path) : std::string(root) + std::string(path);
}

// Removes a folder with everything in it.
void DeleteTree(Files& files, const std::string& folder) {
  if (!files.IsDirectory(folder)) return;
  for (const DirEntry& e : files.List(folder)) {
    const std::string path = folder + "\\" + e.name;
    if (e.directory) {
      DeleteTree(files, path);
    } else {
      uint32_t attributes = 0;
      if (files.GetAttributes(path, attributes) && (attributes & attr::kReadOnly))
        files.SetAttributes(path, attr::kNormal);
      files.Delete(path);
    }
  }
  files.RemoveDirectory(folder);
}

// Takes one element out of the machine-wide search path, keeping the value's type.
void RemovePathElement(Registry& reg, const std::string& element) {
  RegValue value;
  if (!reg.Read(Hive::LocalMachine, QNLDisk::kEnvironmentKey, "Path", value) || !value.IsString())
    return;
  std::string kept;
  bool removed = false;
  for (const std::string& e : TouchLog::PathList(value.Text())) {
    if (IEquals(e, element)) {
      removed = true;
      continue;
    }
    kept += (kept.empty() ? "" : ";") + e;
  }
  if (removed)
    reg.Write(Hive::LocalMachine, QNLDisk::kEnvironmentKey, "Path",
              RegValue::String(kept, value.type));
}

Hive HiveOf(const std::string& number) {
  int n = 0;
  state::Number(number, n);
  return n == 1 ? Hive::LocalMachine : n == 2 ? Hive::ClassesRoot : Hive::CurrentUser;
}

// Writes a small file whole or not at all: beside it first, synced, then renamed over it.
bool WriteWhole(Files& files, const std::string& path, std::string_view text, std::string& error) {
  const std::string temporary = path + ".new";
  auto file = files.Open(temporary, OpenMode::CreateTruncate);
  bool ok = file && file->Write(text.data(), static_cast<int64_t>(text.size())) && file->Sync() &&
            file->Close();
  if (!ok) {
    error = temporary + ": " + (file ? file->ErrorText() : files.ErrorText());
    file.reset();
    files.Delete(temporary);
    return false;
  }
  file.reset();
  if (!files.Rename(temporary, path)) {
    error = path + ": " + files.ErrorText();
    files.Delete(temporary);
    return false;
  }
  return true;
}

// Folders the longest first, so a folder goes after those inside it.
void RemoveEmptyFolders(Files& files, std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& f : folders) files.RemoveDirectory(f);
}

}  // namespace

// ---- Records ---------------------------------------------------------------------------------

std::string InstalledRecord::Text() const {
  std::string t(kRecordHeader);
  t += "\nR\t" + Escape(release) + "\nV\t" + Escape(version) + "\nW\t" + (finished ? "1" : "0") +
       "\n";
  for (const auto& [name, crc] : containers)
    t += "K\t" + Escape(name) + "\t" + std::to_string(crc) + "\n";
  for (const auto& [path, crc] : files)
    t += "F\t" + Escape(path) + "\t" + std::to_string(crc) + "\n";
  for (const auto& [path, kept] : originals) t += "O\t" + Escape(path) + "\t" + Escape(kept) + "\n";
  for (const std::string& f : folders) t += "D\t" + Escape(f) + "\n";
  return t;
}

bool InstalledRecord::Parse(std::string_view text, InstalledRecord& record) {
  record = InstalledRecord{};
  bool first = true, ok = true;
  Lines(text, [&](std::string_view line) {
    if (first) {
      first = false;
      ok = line == kRecordHeader;
      return ok;
    }
    if (line.empty()) return true;
    std::vector<std::string> f = Fields(line);
    const std::string& k = f[0];
    if (k == "R" && f.size() == 2) {
      record.release = f[1];
    } else if (k == "V" && f.size() == 2) {
      record.version = f[1];
    } else if (k == "W" && f.size() == 2) {
      record.finished = f[1] == "1";
    } else if (k == "K" && f.size() == 3) {
      int32_t crc = 0;
      ok = Number(f[2], crc);
      record.containers[f[1]] = crc;
    } else if (k == "F" && f.size() == 3) {
      uint32_t crc = 0;
      ok = Number(f[2], crc);
      record.files[f[1]] = crc;
    } else if (k == "O" && f.size() == 3) {
      record.originals[f[1]] = f[2];
    } else if (k == "D" && f.size() == 2) {
      record.folders.insert(f[1]);
    } else {
      ok = false;
    }
    return ok;
  });
  return ok && !first;
}

std::string CommitPlan::Text() const {
  std::string t(kPlanHeader);
  t += "\nR\t" + Escape(release) + "\nP\t" + Escape(previous) + "\n";
  for (const PlanStep& s : steps)
    t += "S\t" + std::string(1, s.kind) + "\t" + Escape(s.a) + "\t" + Escape(s.b) + "\t" +
         Escape(s.c) + "\t" + Escape(s.d) + "\n";
  t += std::string(kRecordMark) + "\n" + record.Text();
  return t;
}

bool CommitPlan::Parse(std::string_view text, CommitPlan& plan) {
  plan = CommitPlan{};
  const std::string mark = "\n" + std::string(kRecordMark) + "\n";
  const size_t at = text.find(mark);
  if (at == std::string_view::npos) return false;
  if (!InstalledRecord::Parse(text.substr(at + mark.size()), plan.record)) return false;
  bool first = true, ok = true;
  Lines(text.substr(0, at), [&](std::string_view line) {
    if (first) {
      first = false;
      ok = line == kPlanHeader;
      return ok;
    }
    std::vector<std::string> f = Fields(line);
    if (f[0] == "R" && f.size() == 2) {
      plan.release = f[1];
    } else if (f[0] == "P" && f.size() == 2) {
      plan.previous = f[1];
    } else if (f[0] == "S" && f.size() == 6 && f[1].size() == 1 &&
               std::string_view("MXDIGCRKPL").find(f[1][0]) != std::string_view::npos) {
      plan.steps.push_back({static_cast<PlanStep::Kind>(f[1][0]), f[2], f[3], f[4], f[5]});
    } else {
      ok = false;
    }
    return ok;
  });
  return ok && !first;
}

namespace {

// A touched file is as one of our writes left it (a rollback brings back a state an earlier
// install left): its size and time match one of the states noted after our writes.
bool AsWeLeftIt(Files& files, const std::string& path,
                const std::vector<const TouchEntry*>& after) {
  if (after.empty()) return true;  // the run ended before it noted the state
  uint32_t attributes = 0;
  const bool exists = files.GetAttributes(path, attributes);
  int64_t size = 0;
  FileTime modified;
  const bool known = exists && files.GetSize(path, size) && files.GetModified(path, modified);
  for (const TouchEntry* a : after) {
    if (a->b == "-"
            ? !exists
            : known && std::to_string(size) == a->b && std::to_string(modified.seconds) == a->c &&
                  std::to_string(modified.nanos) == a->d)
      return true;
  }
  return false;
}

}  // namespace

bool PlanUninstall(Platform& platform, std::string_view rootView, CommitPlan& plan,
                   std::vector<std::string>& kept, std::string& error) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  Files& files = platform.files;
  InstalledRecord record;
  TouchLog touched(files, platform.registry, root);
  const bool installed = ReadInstalled(files, root, record);
  if (!touched.Load() && !installed) {
    error = "Nothing of the toolkit is recorded as installed in " + root + ".";
    return false;
  }
  plan = CommitPlan{};
  plan.release = record.release;
  plan.previous = "uninstall";
  QNLDisk disk(platform);
  const std::vector<TouchEntry>& entries = touched.Entries();
  // The states our writes left a touched file in.
  auto ourWrites = [&](const std::string& path) {
    std::vector<const TouchEntry*> after;
    for (const TouchEntry& a : entries)
      if (a.kind == 'A' && IEquals(a.a, path)) after.push_back(&a);
    return after;
  };
  // The toolkit's files, unless changed since: as installed, or as the finishing left a file
  // it rewrote (the tools file). What they replaced comes back.
  std::set<std::string> toolkit;
  for (const auto& [rel, crc] : record.files) {
    const std::string full = root + rel;
    toolkit.insert(Lower(full));
    if (!files.Exists(full)) continue;
    const auto after = ourWrites(full);
    if (!after.empty() ? !AsWeLeftIt(files, full, after) : disk.FileCrc(full) != crc) {
      kept.push_back(full);
      continue;
    }
    plan.steps.push_back({PlanStep::Remove, rel, {}, {}, {}});
    if (auto o = record.originals.find(rel); o != record.originals.end())
      plan.steps.push_back({PlanStep::Move, ".zovsetup\\original\\" + o->second, rel, {}, {}});
  }
  // The containers the installs fetched (the fetch replaces them whole; nobody edits them).
  for (const auto& [name, crc] : record.containers) {
    const std::string rel = "accessory\\qnl\\" + name;
    toolkit.insert(Lower(root + rel));
    plan.steps.push_back({PlanStep::Remove, rel, {}, {}, {}});
  }
  // Everything else, newest first, as it was before the first change.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const TouchEntry& e = *it;
    switch (e.kind) {
      case 'W': {
        if (e.b == "!" || toolkit.count(Lower(e.a))) break;
        if (e.c != "ini" && !AsWeLeftIt(files, e.a, ourWrites(e.a))) {
          if (files.Exists(e.a)) kept.push_back(e.a);
          break;
        }
        if (e.b == "-")
          plan.steps.push_back({PlanStep::Remove, e.a, {}, {}, {}});
        else
          plan.steps.push_back({PlanStep::Copy, ".zovsetup\\touched\\" + e.b, e.a, {}, {}});
        break;
      }
      case 'G':
        plan.steps.push_back({PlanStep::Value, e.a, e.b, e.c, e.d});
        break;
      case 'K':
        plan.steps.push_back({PlanStep::KeyGone, e.a, e.b, {}, {}});
        break;
      case 'D':
        plan.steps.push_back({PlanStep::Folder, e.a, {}, {}, {}});
        break;
      case 'P':
        plan.steps.push_back({PlanStep::PathOut, e.a, {}, {}, {}});
        break;
      case 'L':
        plan.steps.push_back({PlanStep::LauncherOut, e.a, e.b, {}, {}});
        break;
      default:
        break;
    }
  }
  for (const std::string& f : record.folders)
    plan.steps.push_back({PlanStep::Folder, f, {}, {}, {}});
  return true;
}

bool PlanRollback(Platform& platform, std::string_view rootView, CommitPlan& plan,
                  std::string& error) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  Files& files = platform.files;
  const std::string previous = StateFolder(root) + "previous\\";
  std::string steps, before;
  InstalledRecord current;
  if (!files.IsDirectory(previous) || !files.ReadAll(previous + "plan", steps) ||
      !files.ReadAll(previous + "record", before) || !ReadInstalled(files, root, current)) {
    error = "No previous toolkit is kept for " + root + ".";
    return false;
  }
  if (steps.rfind("PARTIAL", 0) == 0) {
    error = "The previous toolkit in " + root +
            " cannot be put back: not every file the last install replaced could be kept.";
    return false;
  }
  plan = CommitPlan{};
  plan.previous = "drop";
  if (!before.empty() && !InstalledRecord::Parse(before, plan.record)) {
    error = previous + "record cannot be read.";
    return false;
  }
  plan.release = current.release;
  if (plan.record.release.empty()) plan.record.release = current.release;
  Lines(steps, [&](std::string_view line) {
    std::vector<std::string> f = Fields(line);
    if (f.size() == 3 && f[0] == "M")
      plan.steps.push_back({PlanStep::Move, ".zovsetup\\previous\\" + f[1], f[2], {}, {}});
    else if (f.size() == 2 && f[0] == "X")
      plan.steps.push_back({PlanStep::Remove, f[1], {}, {}, {}});
    return true;
  });
  // Folders only the replaced install made go when they are empty.
  for (const std::string& f : current.folders)
    if (!plan.record.folders.count(f)) plan.steps.push_back({PlanStep::Folder, f, {}, {}, {}});
  return true;
}

bool PreviousToolkit(Files& files, std::string_view root, std::string& version, int64_t& count,
                     int64_t& bytes) {
  const std::string previous = StateFolder(root) + "previous";
  std::string before;
  if (!files.IsDirectory(previous) || !files.ReadAll(previous + "\\record", before)) return false;
  InstalledRecord record;
  version = InstalledRecord::Parse(before, record) ? record.version : std::string();
  count = bytes = 0;
  for (const DirEntry& e : files.List(previous)) {
    if (e.directory || e.name == "plan" || e.name == "record") continue;
    ++count;
    bytes += e.size;
  }
  return true;
}

std::string StateFolder(std::string_view root) {
  return QNLUTIL::AppendBackslash(root) + ".zovsetup\\";
}

bool ReadInstalled(Files& files, std::string_view root, InstalledRecord& record) {
  std::string text;
  if (!files.ReadAll(StateFolder(root) + "installed", text)) return false;
  return InstalledRecord::Parse(text, record);
}

bool WriteListed(Files& files, std::string_view root, const InstalledRecord& list) {
  const std::string state = StateFolder(root);
  if (!files.IsDirectory(state)) files.CreateDirectory(QNLUTIL::RemoveBackslash(state));
  std::string error;
  return WriteWhole(files, state + "listed", list.Text(), error);
}

bool ReadListed(Files& files, std::string_view root, InstalledRecord& list) {
  std::string text;
  return files.ReadAll(StateFolder(root) + "listed", text) && InstalledRecord::Parse(text, list);
}

// ---- The lock --------------------------------------------------------------------------------

RootLock::RootLock(Files& files, std::string root) : files_(files), root_(std::move(root)) {}

bool RootLock::Acquire() {
  if (file_) return true;
  const std::string folder = StateFolder(root_);
  if (!files_.IsDirectory(folder)) files_.CreateDirectory(QNLUTIL::RemoveBackslash(folder));
  file_ = files_.OpenExclusive(folder + "lock");
  if (!file_) {
    busy_ = files_.ErrorCode() == win32::kSharingViolation;
    error_ = files_.ErrorText();
    std::string text;
    if (busy_) files_.ReadAll(folder + "lock", text);
    holder_ = Trim(text);
    return false;
  }
  return true;
}

// ---- Carrying out a plan ---------------------------------------------------------------------

namespace {

bool RunPlan(Platform& platform, const std::string& root, const CommitPlan& plan,
             std::string& error) {
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  bool ok = true;
  std::vector<std::string> folders;
  for (const PlanStep& s : plan.steps) {
    switch (s.kind) {
      case PlanStep::Move: {
        const std::string from = Full(root, s.a), to = Full(root, s.b);
        // Gone: moved before a kill; the step is done.
        if (!files.Exists(from)) break;
        if (!files.Rename(from, to)) {
          error = to + ": " + files.ErrorText();
          ok = false;
        }
        break;
      }
      case PlanStep::Remove: {
        const std::string path = Full(root, s.a);
        uint32_t attributes = 0;
        if (!files.GetAttributes(path, attributes) || (attributes & attr::kDirectory)) break;
        if (attributes & attr::kReadOnly) files.SetAttributes(path, attr::kNormal);
        if (!files.Delete(path)) {
          error = path + ": " + files.ErrorText();
          ok = false;
        }
        break;
      }
      case PlanStep::Folder:
        folders.push_back(Full(root, s.a));
        break;
      case PlanStep::IniEntry:
        platform.profile.Write(s.b, s.c, s.d, Full(root, s.a));
        break;
      case PlanStep::UserString:
        platform.registry.WriteString(Hive::CurrentUser, s.a, s.b, s.c);
        break;
      case PlanStep::Copy: {
        std::string data;
        const std::string from = Full(root, s.a), to = Full(root, s.b);
        if (!files.ReadAll(from, data)) break;
        if (!files.WriteAll(to, data)) {
          error = to + ": " + files.ErrorText();
          ok = false;
        }
        break;
      }
      case PlanStep::Value: {
        RegValue value;
        if (s.d == "-")
          platform.registry.DeleteValue(HiveOf(s.a), s.b, s.c);
        else if (TouchLog::DecodeValue(s.d, value))
          platform.registry.Write(HiveOf(s.a), s.b, s.c, value);
        break;
      }
      case PlanStep::KeyGone:
        if (platform.registry.KeyExists(HiveOf(s.a), s.b) &&
            platform.registry.Values(HiveOf(s.a), s.b).empty() &&
            platform.registry.SubKeys(HiveOf(s.a), s.b).empty())
          platform.registry.DeleteKey(HiveOf(s.a), s.b);
        break;
      case PlanStep::PathOut:
        RemovePathElement(platform.registry, s.a);
        break;
      case PlanStep::LauncherOut: {
        int folder = 0;
        state::Number(s.a, folder);
        platform.shell.RemoveLauncher(folder, s.b);
        break;
      }
    }
    if (!ok) return false;
  }
  if (plan.previous == "uninstall") {
    // Nothing of ours stays; the folders the toolkit made go once they are empty.
    DeleteTree(files, QNLUTIL::RemoveBackslash(state));
    RemoveEmptyFolders(files, folders);
    return true;
  }
  RemoveEmptyFolders(files, folders);
  if (!WriteWhole(files, state + "installed", plan.record.Text(), error)) return false;
  const std::string previous = state + "previous", next = state + "next";
  if (plan.previous == "next") {
    if (files.IsDirectory(next)) {
      DeleteTree(files, previous);
      files.Rename(next, previous);
    }
  } else if (plan.previous == "drop") {
    DeleteTree(files, previous);
  }
  files.Delete(state + "journal");
  files.Delete(state + "commit");
  return true;
}

}  // namespace

bool ExecutePlan(Platform& platform, std::string_view rootView, const CommitPlan& plan,
                 std::string& error) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  const std::string state = StateFolder(root);
  Files& files = platform.files;
  // Once the plan is on the disk, the commit has begun: a kill from here on is finished forward.
  if (!WriteWhole(files, state + "commit", plan.Text(), error)) return false;
  files.SyncFileSystem(QNLUTIL::RemoveBackslash(state));
  return RunPlan(platform, root, plan, error);
}

namespace {

// Finishes the commit whose plan is on the disk, or undoes the install that left a journal.
std::string SettleJournal(Platform& platform, const std::string& root) {
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  const bool planned = files.Exists(state + "commit");
  if (!planned && !files.Exists(state + "journal")) return {};

  if (planned) {
    std::string text, error;
    CommitPlan plan;
    if (!files.ReadAll(state + "commit", text) || !CommitPlan::Parse(text, plan))
      return "The interrupted install into " + root +
             " cannot be finished: its plan cannot be read (" + state + "commit).";
    if (!RunPlan(platform, root, plan, error))
      return "The interrupted install into " + root + " cannot be finished yet: " + error;
    return "Finished the interrupted install of " + Upper(plan.release) + " into " + root +
           ": the new toolkit is in place.";
  }

  // The commit never began: what the install staged goes, the previous toolkit stays.
  std::string text, release;
  files.ReadAll(state + "journal", text);
  std::vector<std::string> made;
  Lines(text, [&](std::string_view line) {
    std::vector<std::string> f = Fields(line);
    if (f.size() != 2) return true;
    if (f[0] == "R") release = f[1];
    if (f[0] == "U") files.RemoveStaleTemporaries(Full(root, f[1]));
    if (f[0] == "N") {
      files.RemoveStaleTemporaries(Full(root, f[1]));
      made.push_back(Full(root, f[1]));
    }
    return true;
  });
  RemoveEmptyFolders(files, made);
  DeleteTree(files, state + "next");
  files.Delete(state + "journal");
  return "Undid the interrupted install" + (release.empty() ? "" : " of " + Upper(release)) +
         " into " + root + ": the previous toolkit is whole.";
}

}  // namespace

std::string RecoverRoot(Platform& platform, std::string_view rootView, bool locked) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  // A root no install of ours has touched has nothing to settle.
  if (!files.IsDirectory(state)) return {};
  RootLock lock(files, root);
  if (!locked && !lock.Acquire()) {
    // Another program holds the root: its install is under way, not interrupted.
    if (lock.Busy()) return {};
    return "The interrupted install into " + root + " cannot be finished: " + lock.ErrorText();
  }
  std::string said = SettleJournal(platform, root);
  // Then the temporary files that a killed step left where it writes whole files (after the
  // journal, whose staged files look the same).
  TouchLog touched(files, platform.registry, root);
  if (touched.Load())
    for (const TouchEntry& e : touched.Entries())
      if (e.kind == 'T') files.RemoveStaleTemporaries(e.a);
  return said;
}

// ---- One install -----------------------------------------------------------------------------

InstallTransaction::InstallTransaction(Platform& platform, std::string root, std::string release)
    : platform_(platform),
      root_(QNLUTIL::AppendBackslash(root)),
      release_(std::move(release)),
      lock_(platform.files, root_) {}

InstallTransaction::~InstallTransaction() {
  if (begun_ && !committed_) Abandon();
}

bool InstallTransaction::Begin() {
  Files& files = platform_.files;
  if (!files.IsDirectory(root_)) {
    SetError(win32::kPathNotFound, root_ + ": no such folder");
    return false;
  }
  if (!lock_.Acquire()) {
    if (lock_.Busy())
      SetError(kErrBusy,
               "Another installation into " + root_ + " is under way" +
                   (lock_.HolderText().empty() ? std::string()
                                               : " (process " + lock_.HolderText() + ")") +
                   ". Please wait until it has finished, then repeat this step.");
    else
      SetError(win32::kAccessDenied, "The install cannot keep its state in " + StateFolder(root_) +
                                         ": " + lock_.ErrorText());
    return false;
  }
  recovered_ = RecoverRoot(platform_, root_, true);
  // From the first install on, the record says which container copies are in place: one that
  // stops before its commit leaves a record that names none of its own.
  InstalledRecord record;
  if (!ReadInstalled(files, root_, record)) {
    record.release = release_;
    std::string error;
    if (!WriteWhole(files, StateFolder(root_) + "installed", record.Text(), error)) {
      SetError(win32::kWriteFault, error);
      return false;
    }
  }
  const std::string journal = StateFolder(root_) + "journal";
  journal_ = files.Open(journal, OpenMode::CreateTruncate);
  if (!journal_) {
    SetError(files.ErrorCode(), journal + ": " + files.ErrorText());
    return false;
  }
  const std::string head = std::string(kJournalHeader) + "\nR\t" + Escape(release_) + "\n";
  journal_->Write(head.data(), static_cast<int64_t>(head.size()));
  begun_ = true;
  ClearError();
  return true;
}

void InstallTransaction::Note(char kind, const std::string& path) {
  // Written at once (no sync): after a kill the next program finds every folder this install
  // wrote into, and with it every file it left there.
  const std::string line = std::string(1, kind) + "\t" + Escape(Relative(root_, path)) + "\n";
  if (journal_) journal_->Write(line.data(), static_cast<int64_t>(line.size()));
}

bool InstallTransaction::FirstUse(const std::string& folder) {
  std::lock_guard lock(mutex_);
  if (!used_.insert(Lower(folder)).second) return false;
  Note('U', folder);
  return true;
}

void InstallTransaction::MakingFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  made_.push_back(folder);
  Note('N', folder);
}

std::string InstallTransaction::Staged(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = byTarget_.find(Lower(target));
  return it == byTarget_.end() ? std::string() : entries_[it->second].temporary;
}

void InstallTransaction::Stage(const std::string& temporary, const std::string& target,
                               uint32_t checksum, bool existed) {
  std::lock_guard lock(mutex_);
  auto [it, added] = byTarget_.emplace(Lower(target), entries_.size());
  if (added) {
    entries_.push_back({temporary, target, checksum, existed});
    return;
  }
  // A later container of the install brings the file again: its copy wins, and the earlier
  // one goes at the commit (or with the install).
  Entry& e = entries_[it->second];
  superseded_.push_back(e.temporary);
  e.temporary = temporary;
  e.checksum = checksum;
}

void InstallTransaction::OutOfSpace(const std::string& target, int64_t size) {
  std::lock_guard lock(mutex_);
  if (diskFull_.empty())
    diskFull_ = "There is not enough space on the disk for " + target + " (" +
                std::to_string(size) + " bytes needed).";
}

std::string InstallTransaction::DiskFull() const {
  std::lock_guard lock(mutex_);
  return diskFull_;
}

void InstallTransaction::Unpacked(std::string_view name, int32_t checksum) {
  unpacked_[Lower(name)] = checksum;
}

void InstallTransaction::RecordVersionWhenWhole(std::string version,
                                                std::map<std::string, int32_t> listed,
                                                std::vector<PlanStep> writes) {
  version_ = std::move(version);
  listed_ = std::move(listed);
  for (PlanStep& w : writes)
    if (w.kind == PlanStep::IniEntry) w.a = Relative(root_, w.a);
  versionSteps_ = std::move(writes);
  versionGiven_ = true;
}

int64_t InstallTransaction::StagedFiles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int64_t>(byTarget_.size());
}

std::vector<FileInUse> InstallTransaction::FilesInUse() {
  std::vector<std::string> targets;
  for (const Entry& e : entries_)
    if (e.existed) targets.push_back(e.target);
  if (targets.empty()) return {};
  return platform_.files.FilesInUse(targets);
}

std::string InstallTransaction::InUseText(const std::vector<FileInUse>& busy) {
  std::string text = "These files are in use by another program and cannot be replaced:";
  for (const FileInUse& f : busy) {
    text += "|  " + f.path;
    if (!f.holders.empty()) {
      text += " (";
      for (size_t i = 0; i < f.holders.size(); ++i) text += (i ? ", " : "") + f.holders[i];
      text += ")";
    }
  }
  return text;
}

bool InstallTransaction::Commit() {
  if (!begun_ || committed_) return false;
  Files& files = platform_.files;
  const std::string state = StateFolder(root_);
  std::string error;
  // Nothing is renamed while a file to be replaced is held: the old toolkit stays whole.
  if (const auto busy = FilesInUse(); !busy.empty()) {
    SetError(kErrInUse, InUseText(busy));
    return false;
  }
  // The staged data reaches the disk before any of it takes an old file's place.
  if (!files.SyncFileSystem(QNLUTIL::RemoveBackslash(root_))) {
    SetError(files.ErrorCode(),
             "The new files cannot be written to the disk: " + files.ErrorText());
    return false;
  }
  InstalledRecord before;
  const bool hadRecord = ReadInstalled(files, root_, before);
  CommitPlan plan;
  plan.release = release_;
  plan.previous = "next";
  InstalledRecord& after = plan.record;
  after = before;
  after.release = release_;
  after.finished = false;

  // What each replaced file held stays in next\ (a second name, no copy) for a rollback, and
  // what the root held before the toolkit came stays in original\ for an uninstall.
  const std::string next = state + "next";
  DeleteTree(files, next);
  files.CreateDirectory(next);
  std::string previousPlan;
  size_t backups = 0;
  bool wholeBackup = true;
  for (const std::string& t : superseded_) files.Delete(t);
  superseded_.clear();
  for (const Entry& e : entries_) {
    const std::string rel = Relative(root_, e.target);
    std::string backup;
    if (e.existed && files.Exists(e.target)) {
      backup = std::to_string(++backups);
      if (!files.Link(e.target, next + "\\" + backup)) {
        backup.clear();
        wholeBackup = false;
      }
      if (!after.files.count(rel) && !after.originals.count(rel)) {
        const std::string originals = state + "original";
        if (!files.IsDirectory(originals)) files.CreateDirectory(originals);
        std::string kept;
        for (size_t n = after.originals.size() + 1;
             kept.empty() || files.Exists(originals + "\\" + kept); ++n)
          kept = std::to_string(n);
        if (files.Link(e.target, originals + "\\" + kept)) after.originals[rel] = kept;
      }
    }
    plan.steps.push_back({PlanStep::Move, Relative(root_, e.temporary), rel, {}, {}});
    // The rollback's own plan: the kept file back, or the new one removed.
    previousPlan += (backup.empty() ? "X\t" : "M\t" + backup + "\t") + Escape(rel) + "\n";
    after.files[rel] = e.checksum;
  }
  for (const std::string& f : made_) after.folders.insert(Relative(root_, f));
  for (const auto& [name, crc] : unpacked_) after.containers[name] = crc;
  // The version is recorded only when every container of it is installed.
  if (versionGiven_) {
    bool whole = true;
    for (const auto& [name, crc] : listed_) {
      auto it = after.containers.find(name);
      whole = whole && it != after.containers.end() && it->second == crc;
    }
    if (whole) {
      after.version = version_;
      for (const PlanStep& s : versionSteps_) plan.steps.push_back(s);
    }
  }
  const std::string beforeText = hadRecord ? before.Text() : std::string();
  if (!WriteWhole(files, next + "\\record", beforeText, error) ||
      !WriteWhole(files, next + "\\plan", (wholeBackup ? "" : "PARTIAL\n") + previousPlan, error) ||
      !ExecutePlan(platform_, root_, plan, error)) {
    SetError(files.ErrorCode() ? files.ErrorCode() : win32::kWriteFault,
             "The install cannot be committed: " + error);
    // A plan not written leaves everything as it was; one written is finished next time.
    if (!files.Exists(state + "commit")) return false;
    committed_ = true;
    return false;
  }
  committed_ = true;
  journal_.reset();
  return true;
}

void InstallTransaction::Abandon() {
  if (!begun_ || committed_) return;
  Files& files = platform_.files;
  for (const Entry& e : entries_) files.Delete(e.temporary);
  for (const std::string& t : superseded_) files.Delete(t);
  entries_.clear();
  superseded_.clear();
  byTarget_.clear();
  RemoveEmptyFolders(files, made_);
  made_.clear();
  journal_.reset();
  files.Delete(StateFolder(root_) + "journal");
  begun_ = false;
}

void InstallTransaction::MarkFinished(bool finished) {
  InstalledRecord record;
  std::string error;
  if (!ReadInstalled(platform_.files, root_, record) || record.finished == finished) return;
  record.finished = finished;
  WriteWhole(platform_.files, StateFolder(root_) + "installed", record.Text(), error);
}

}  // namespace zov
