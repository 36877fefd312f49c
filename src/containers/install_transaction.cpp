#include "containers/install_transaction.h"

#include <algorithm>
#include <charconv>

#include "containers/state_lines.h"
#include "containers/touch_log.h"
#include "util/qnl_disk.h"
#include "util/sha256.h"
#include "util/text.h"

namespace zov {

namespace {

using state::Escape;
using state::Fields;
using state::Lines;
using state::Number;

constexpr std::string_view kRecordHeader = "ZOVINSTALLED";
constexpr std::string_view kPlanHeader = "ZOVCOMMIT";
constexpr std::string_view kJournalHeader = "ZOVJOURNAL";
constexpr std::string_view kPreviousHeader = "ZOVPREVIOUS";
constexpr std::string_view kRecordMark = "RECORD";
// Where the kept toolkit of the install before last waits to be removed, in the state folder.
constexpr std::string_view kReplacedFolder = "replaced";

std::string Head(std::string_view header) {
  return std::string(header) + " 2\n";
}

using state::OwnedKey;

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

// The files below a folder, and its folders, those inside first and the folder itself last.
void ListTree(Files& files, const std::string& folder, std::vector<std::string>& inside,
              std::vector<std::string>& folders) {
  for (const DirEntry& e : files.List(folder)) {
    const std::string path = folder + "\\" + e.name;
    if (e.directory)
      ListTree(files, path, inside, folders);
    else
      inside.push_back(path);
  }
  folders.push_back(folder);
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

// Writes a small file whole or not at all: beside it first (under a temporary name that the
// next start sweeps when this one is killed), synced, then renamed over it.
bool WriteWhole(Files& files, const std::string& path, std::string_view text, std::string& error) {
  std::string temporary;
  auto file = files.CreateTemporary(QNLUTIL::DirectoryPart(path), temporary);
  bool ok = file && file->Write(text.data(), static_cast<int64_t>(text.size())) && file->Sync() &&
            file->Close();
  if (!ok) {
    error = path + ": " + (file ? file->ErrorText() : files.ErrorText());
    file.reset();
    if (!temporary.empty()) files.Delete(temporary);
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

// Removes a folder that holds nothing but empty folders; false (and nothing of it removed that
// holds a file) when it holds a file.
bool RemoveEmptyTree(Files& files, const std::string& folder) {
  for (const DirEntry& e : files.List(folder))
    if (!e.directory || !RemoveEmptyTree(files, folder + "\\" + e.name)) return false;
  return files.RemoveDirectory(folder);
}

// Makes the missing folders above `path`.
bool MakeParents(Files& files, const std::string& path) {
  const std::string parent = QNLUTIL::RemoveBackslash(QNLUTIL::DirectoryPart(path));
  if (parent.size() <= 2 || parent.size() >= path.size() || files.IsDirectory(parent)) return true;
  return MakeParents(files, parent) && (files.CreateDirectory(parent) || files.IsDirectory(parent));
}

// Syncs each file system that holds one of the folders, once; false with `error` naming the
// first that failed.
bool SyncFolders(Files& files, const std::set<std::string, ILess>& folders, std::string& error) {
  std::set<std::string> done;
  for (const std::string& folder : folders) {
    const std::string id = files.FileSystemOf(folder);
    if (id.empty() && !files.IsDirectory(folder)) continue;  // gone since: nothing to sync
    if (!id.empty() && !done.insert(id).second) continue;
    if (!files.SyncFileSystem(folder)) {
      error = folder + ": " + files.ErrorText();
      return false;
    }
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
  // A record with digests is of format 3, which a program that knows only 2 refuses rather
  // than reads in part; one without stays readable by it.
  std::string t = sha256.empty() ? Head(kRecordHeader) : std::string(kRecordHeader) + " 3\n";
  t +=
      "R\t" + Escape(release) + "\nV\t" + Escape(version) + "\nW\t" + (finished ? "1" : "0") + "\n";
  for (const auto& [name, crc] : containers)
    t += "K\t" + Escape(name) + "\t" + std::to_string(crc) + "\n";
  for (const auto& [path, crc] : files) {
    auto digest = sha256.find(path);
    t += "F\t" + Escape(path) + "\t" + std::to_string(crc) +
         (digest == sha256.end() ? std::string() : "\t" + digest->second) + "\n";
  }
  for (const auto& [path, kept] : originals) t += "O\t" + Escape(path) + "\t" + Escape(kept) + "\n";
  for (const std::string& f : folders) t += "D\t" + Escape(f) + "\n";
  return state::Sealed(std::move(t));
}

namespace {

// A name of our own inside the state folder: digits only.
bool KeptName(std::string_view name) {
  return !name.empty() && name.size() < 12 &&
         name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool InstalledRecord::Parse(std::string_view text, InstalledRecord& record) {
  std::string why;
  return Parse(text, record, why);
}

bool InstalledRecord::Parse(std::string_view text, InstalledRecord& record, std::string& why) {
  record = InstalledRecord{};
  std::string_view body;
  if (!state::Unseal(text, kRecordHeader, body, why, '3')) return false;
  const bool digests =
      body.substr(0, kRecordHeader.size() + 2) == std::string(kRecordHeader) + " 3";
  bool first = true, ok = true;
  Lines(body, [&](std::string_view line) {
    if (first) {
      first = false;
      return true;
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
      ok = Number(f[2], crc) && state::BelowRoot(f[1]) && f[1].find('\\') == std::string::npos;
      record.containers[f[1]] = crc;
    } else if (k == "F" && (f.size() == 3 || (digests && f.size() == 4))) {
      uint32_t crc = 0;
      ok = Number(f[2], crc) && state::BelowRoot(f[1]) && (f.size() == 3 || Sha256::IsHex(f[3]));
      // One entry per file: a spelling of another case is the same file.
      record.files.erase(f[1]);
      record.files[f[1]] = crc;
      record.sha256.erase(f[1]);
      if (f.size() == 4) record.sha256[f[1]] = f[3];
    } else if (k == "O" && f.size() == 3) {
      ok = state::BelowRoot(f[1]) && KeptName(f[2]);
      record.originals.erase(f[1]);
      record.originals[f[1]] = f[2];
    } else if (k == "D" && f.size() == 2) {
      ok = state::BelowRoot(f[1]);
      record.folders.insert(f[1]);
    } else {
      ok = false;
    }
    if (!ok) why = "it holds a line this program does not accept: " + EscapeControls(line);
    return ok;
  });
  if (!ok) record = InstalledRecord{};
  return ok;
}

std::string CommitPlan::Text() const {
  std::string t = Head(kPlanHeader);
  t += "R\t" + Escape(release) + "\nP\t" + Escape(previous) + "\n";
  for (const PlanStep& s : steps)
    t += "S\t" + std::string(1, s.kind) + "\t" + Escape(s.a) + "\t" + Escape(s.b) + "\t" +
         Escape(s.c) + "\t" + Escape(s.d) + "\n";
  t += std::string(kRecordMark) + "\n" + record.Text();
  return state::Sealed(std::move(t));
}

std::string CommitPlan::Operation() const {
  return previous == "uninstall" ? "uninstall" : previous == "drop" ? "rollback" : "install";
}

namespace {

// Whether a step names only places the plan of this root may touch.
bool StepAccepted(const PlanStep& s) {
  auto below = [](const std::string& p) { return state::BelowRoot(p); };
  // A full path: checked against the places of the root before the plan runs.
  auto anywhere = [](const std::string& p) {
    return state::BelowRoot(p) || (p.size() > 3 && p[1] == ':' && p[2] == '\\' &&
                                   ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
                                   state::BelowRoot(p.substr(3)));
  };
  auto number = [](const std::string& n) {
    uint32_t v = 0;
    return n.empty() || Number(n, v);
  };
  switch (s.kind) {
    case PlanStep::Move:
      return below(s.a) && below(s.b) && number(s.c) && (s.d.empty() || KeptName(s.d));
    case PlanStep::Keep:
      return below(s.a) && below(s.b);
    case PlanStep::Gone:
      return below(s.a) && (s.d.empty() || KeptName(s.d));
    case PlanStep::Copy:
      return below(s.a) && anywhere(s.b);
    case PlanStep::Remove:
    case PlanStep::Folder:
      return anywhere(s.a);
    case PlanStep::IniEntry:
      return anywhere(s.a) && IEndsWith(s.a, ".ini");
    case PlanStep::UserString:
      return OwnedKey("0", s.a);
    case PlanStep::Value:
      return OwnedKey(s.a, s.b);
    case PlanStep::KeyGone:
      return OwnedKey(s.a, s.b, true);
    case PlanStep::PathOut:
      return !s.a.empty() && s.a.find(';') == std::string::npos;
    case PlanStep::LauncherOut:
      return (s.a == "0" || s.a == "23") && !s.b.empty() &&
             s.b.find_first_of("\\/:") == std::string::npos && s.b != "." && s.b != "..";
  }
  return false;
}

}  // namespace

bool CommitPlan::Parse(std::string_view text, CommitPlan& plan) {
  std::string why;
  return Parse(text, plan, why);
}

bool CommitPlan::Parse(std::string_view text, CommitPlan& plan, std::string& why) {
  plan = CommitPlan{};
  std::string_view body;
  if (!state::Unseal(text, kPlanHeader, body, why)) return false;
  const std::string mark = "\n" + std::string(kRecordMark) + "\n";
  const size_t at = body.find(mark);
  if (at == std::string_view::npos) {
    why = "it was cut short";
    return false;
  }
  if (!InstalledRecord::Parse(body.substr(at + mark.size()), plan.record, why)) return false;
  bool first = true, ok = true;
  Lines(body.substr(0, at), [&](std::string_view line) {
    if (first) {
      first = false;
      return true;
    }
    std::vector<std::string> f = Fields(line);
    if (f[0] == "R" && f.size() == 2) {
      plan.release = f[1];
    } else if (f[0] == "P" && f.size() == 2) {
      plan.previous = f[1];
      ok = f[1] == "keep" || f[1] == "next" || f[1] == "drop" || f[1] == "uninstall";
    } else if (f[0] == "S" && f.size() == 6 && f[1].size() == 1 &&
               std::string_view("MUXDIGCRKPLY").find(f[1][0]) != std::string_view::npos) {
      plan.steps.push_back({static_cast<PlanStep::Kind>(f[1][0]), f[2], f[3], f[4], f[5]});
      ok = StepAccepted(plan.steps.back());
    } else {
      ok = false;
    }
    if (!ok) why = "it holds a step this program does not accept: " + EscapeControls(line);
    return ok;
  });
  if (!ok) plan = CommitPlan{};
  return ok;
}

std::string DamagedState(std::string_view what, std::string_view root, std::string_view path,
                         std::string_view why) {
  return "The " + std::string(what) + " of " + std::string(root) +
         " is damaged: " + std::string(path) + " cannot be used (" + std::string(why) +
         "). Nothing was changed. Please put back a good copy of the file, or ask the "
         "administrator of the folder; do not delete it, since it keeps what the toolkit "
         "replaced.";
}

std::string UserCopyName(Files& files, std::string_view root, const std::string& path) {
  const std::string base = Absolute(path) ? path : std::string(root) + path;
  std::string name = base + ".user";
  for (int n = 2; files.Exists(name); ++n) name = base + ".user" + std::to_string(n);
  return name;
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

namespace {

// Where the state files of a root may send a program: the root, and the user's folders the
// toolkit puts its shortcuts in.
// A folder the shell cannot tell now (an error, not an unknown folder) leaves `unread` naming
// it: what the state files name there cannot be judged, which is no damage of theirs.
std::vector<std::string> Places(Platform& platform, const std::string& root, std::string& unread) {
  std::vector<std::string> places{root};
  unread.clear();
  for (int folder : {csidl::kDesktop, csidl::kCommonPrograms}) {
    const std::string f = platform.shell.SpecialFolder(folder);
    if (f.empty() && platform.shell.ErrorCode() != 0 && unread.empty())
      unread = platform.shell.ErrorText();
    if (f.size() > 3) places.push_back(QNLUTIL::AppendBackslash(f));
  }
  return places;
}

// The message of a state file that names a place outside the root when the shell could not
// tell its folders: the file may well be sound, so it is not called damaged.
std::string PlacesUnread(std::string_view what, std::string_view root, std::string_view unread) {
  return "The " + std::string(what) + " of " + std::string(root) +
         " cannot be checked, since the system's folders for shortcuts cannot be read (" +
         std::string(unread) + "). Nothing was changed. Please try again.";
}

// The log of changes names only the root and the shortcut folders; false with the message.
bool TouchedInPlaces(Platform& platform, const std::string& root, const TouchLog& touched,
                     std::string& message) {
  std::string unread, why;
  const std::vector<std::string> places = Places(platform, root, unread);
  if (touched.Check(places, why)) return true;
  message = unread.empty()
                ? DamagedState("log of changes", root, StateFolder(root) + "touched", why)
                : PlacesUnread("log of changes", root, unread);
  return false;
}

// Every full path of the plan is inside one of the places.
bool PlanInPlaces(const CommitPlan& plan, const std::vector<std::string>& places,
                  std::string& why) {
  auto placed = [&](const std::string& p) {
    if (!Absolute(p)) return true;
    for (const std::string& place : places)
      if (IEquals(QNLUTIL::AppendBackslash(p), place) ||
          (IStartsWith(p, place) && state::BelowRoot(p.substr(place.size()))))
        return true;
    return false;
  };
  for (const PlanStep& s : plan.steps) {
    const bool paths =
        s.kind == PlanStep::Copy ? placed(s.b)
        : s.kind == PlanStep::Remove || s.kind == PlanStep::Folder || s.kind == PlanStep::IniEntry
            ? placed(s.a)
            : true;
    if (!paths) {
      why = "it names a place outside the root: " + EscapeControls(s.a + " " + s.b);
      return false;
    }
  }
  return true;
}

// Reads a state file of the root; a damaged one gives the message that names it.
StateFile LoadRecordFile(Files& files, const std::string& root, const std::string& path,
                         std::string_view what, InstalledRecord& record, std::string& message) {
  std::string text, why;
  record = InstalledRecord{};
  if (!files.Exists(path)) return StateFile::Missing;
  if (!files.ReadAll(path, text)) {
    message = DamagedState(what, root, path, files.ErrorText());
    return StateFile::Damaged;
  }
  if (!InstalledRecord::Parse(text, record, why)) {
    message = DamagedState(what, root, path, why);
    return StateFile::Damaged;
  }
  return StateFile::Valid;
}

// The plan that puts back what the last install replaced, as it kept it in previous\.
struct PreviousPlan {
  std::vector<std::pair<std::string, std::string>> moves;  // kept name -> path below the root
  std::vector<std::string> removes;                        // paths the last install added
};

StateFile LoadPrevious(Files& files, const std::string& root, PreviousPlan& previous,
                       std::string& message) {
  const std::string path = StateFolder(root) + "previous\\plan";
  std::string text, why;
  if (!files.Exists(path)) return StateFile::Missing;
  if (!files.ReadAll(path, text)) {
    message = DamagedState("kept previous toolkit", root, path, files.ErrorText());
    return StateFile::Damaged;
  }
  std::string_view body = text;
  const bool headed = text.rfind(kPreviousHeader, 0) == 0;
  if (headed && !state::Unseal(text, kPreviousHeader, body, why)) {
    message = DamagedState("kept previous toolkit", root, path, why);
    return StateFile::Damaged;
  }
  if (!headed && text.rfind("PARTIAL", 0) == 0) {
    message = "The previous toolkit in " + root +
              " cannot be put back: not every file the last install replaced could be kept.";
    return StateFile::Damaged;
  }
  bool ok = true, first = headed;
  Lines(body, [&](std::string_view line) {
    if (first) {
      first = false;
      return true;
    }
    std::vector<std::string> f = Fields(line);
    if (f.size() == 3 && f[0] == "M" && KeptName(f[1]) && state::BelowRoot(f[2]))
      previous.moves.emplace_back(f[1], f[2]);
    else if (f.size() == 2 && f[0] == "X" && state::BelowRoot(f[1]))
      previous.removes.push_back(f[1]);
    else
      ok = false;
    if (!ok) why = "it holds a line this program does not accept: " + EscapeControls(line);
    return ok;
  });
  if (!ok) {
    message = DamagedState("kept previous toolkit", root, path, why);
    return StateFile::Damaged;
  }
  return StateFile::Valid;
}

}  // namespace

namespace {

// NAME.qzo.previous in the root's container folder.
bool IsKeptContainerCopy(const std::string& root, const std::string& path) {
  static constexpr std::string_view kSuffix = ".qzo.previous";
  const std::string folder = Lower(root + "accessory\\qnl\\");
  const std::string p = Lower(path);
  return p.size() > folder.size() + kSuffix.size() && p.compare(0, folder.size(), folder) == 0 &&
         p.find('\\', folder.size()) == std::string::npos &&
         p.compare(p.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

bool PlanUninstall(Platform& platform, std::string_view rootView, CommitPlan& plan,
                   std::vector<std::string>& kept, std::string& error) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  Files& files = platform.files;
  DriveMapHold hold(files);
  InstalledRecord record;
  TouchLog touched(files, platform.registry, root);
  const StateFile installed = LoadInstalled(files, root, record, error);
  if (installed == StateFile::Damaged) return false;
  const bool logged = touched.Load();
  if (logged && !TouchedInPlaces(platform, root, touched, error)) return false;
  if (!logged && installed == StateFile::Missing) {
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
  // it rewrote (the tools file). What they replaced comes back in one rename over the
  // toolkit's copy, so the step is done once the kept original is gone; a copy the user
  // changed moves aside first, under a name the output gives.
  std::set<std::string> toolkit;
  std::set<std::string> userNames;
  for (const auto& [rel, crc] : record.files) {
    const std::string full = root + rel;
    toolkit.insert(Lower(full));
    auto o = record.originals.find(rel);
    const bool original =
        o != record.originals.end() && files.Exists(StateFolder(root) + "original\\" + o->second);
    uint32_t attributes = 0;
    const bool exists = files.GetAttributes(full, attributes);
    bool changed = false;
    if (exists) {
      const auto after = ourWrites(full);
      changed = (attributes & attr::kDirectory) ||
                (!after.empty() ? !AsWeLeftIt(files, full, after) : disk.FileCrc(full) != crc);
    }
    if (changed && !original) {
      kept.push_back(full);
      continue;
    }
    if (changed) {
      std::string aside = UserCopyName(files, root, rel);
      while (userNames.count(Lower(aside))) aside += "_";
      userNames.insert(Lower(aside));
      plan.steps.push_back({PlanStep::Keep, rel, Relative(root, aside), {}, {}});
      kept.push_back(full + " (kept as " + aside + ")");
    }
    if (original)
      plan.steps.push_back({PlanStep::Move, ".zovsetup\\original\\" + o->second, rel, {}, {}});
    else if (exists)
      plan.steps.push_back({PlanStep::Remove, rel, {}, {}, {}});
  }
  // The containers the installs fetched (the fetch replaces them whole; nobody edits them),
  // with what a download leaves beside one: the part fetched so far and its note (a cancelled
  // download), and the copy kept while a newer one was fetched. The last list read names those
  // of a download that never came to an install.
  std::set<std::string> containers;
  for (const auto& [name, crc] : record.containers) containers.insert(name);
  InstalledRecord listed;
  if (ReadListed(files, root, listed))
    for (const auto& [name, crc] : listed.containers) containers.insert(name);
  for (const std::string& name : containers) {
    const std::string rel = "accessory\\qnl\\" + name;
    for (const char* side : {"", ".part", ".part.note", ".previous"}) {
      if (*side == 0 && !record.containers.count(name)) continue;
      toolkit.insert(Lower(root + rel + side));
      plan.steps.push_back({PlanStep::Remove, rel + side, {}, {}, {}});
    }
  }
  // Everything else, newest first, as it was before the first change.
  auto relative = [&](const std::string& path) { return Relative(root, path); };
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const TouchEntry& e = *it;
    switch (e.kind) {
      case 'W': {
        if (e.b == "!" || toolkit.count(Lower(e.a))) break;
        // The copies of the containers an install keeps while it fetches are its own side
        // files, whatever the log saw of them: they go, and nothing of them comes back.
        if (IsKeptContainerCopy(root, e.a)) {
          plan.steps.push_back({PlanStep::Remove, relative(e.a), {}, {}, {}});
          break;
        }
        if (e.c != "ini" && !AsWeLeftIt(files, e.a, ourWrites(e.a))) {
          if (files.Exists(e.a)) kept.push_back(e.a);
          break;
        }
        if (e.b == "-")
          plan.steps.push_back({PlanStep::Remove, relative(e.a), {}, {}, {}});
        else
          plan.steps.push_back({PlanStep::Copy,
                                ".zovsetup\\" + std::string(TouchLog::kSavedFolder) + "\\" + e.b,
                                relative(e.a),
                                {},
                                {}});
        break;
      }
      case 'G':
        plan.steps.push_back({PlanStep::Value, e.a, e.b, e.c, e.d});
        break;
      case 'K':
        plan.steps.push_back({PlanStep::KeyGone, e.a, e.b, {}, {}});
        break;
      case 'D':
        plan.steps.push_back({PlanStep::Folder, relative(e.a), {}, {}, {}});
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
  // Files of the root where a later version of the toolkit made a folder: back once the
  // toolkit's files in it are gone.
  for (const auto& [rel, name] : record.originals)
    if (!record.files.count(rel) && files.Exists(StateFolder(root) + "original\\" + name))
      plan.steps.push_back({PlanStep::Move, ".zovsetup\\original\\" + name, rel, {}, {}});
  for (const std::string& f : record.folders)
    plan.steps.push_back({PlanStep::Folder, f, {}, {}, {}});
  return true;
}

bool PlanRollback(Platform& platform, std::string_view rootView, CommitPlan& plan,
                  std::string& error, std::vector<std::string>* kept) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  Files& files = platform.files;
  DriveMapHold hold(files);
  const std::string previous = StateFolder(root) + "previous\\";
  InstalledRecord current;
  PreviousPlan steps;
  const StateFile now = LoadInstalled(files, root, current, error);
  if (now == StateFile::Damaged) return false;
  const StateFile kept1 = LoadPrevious(files, root, steps, error);
  if (kept1 == StateFile::Damaged) return false;
  if (now == StateFile::Missing || kept1 == StateFile::Missing || !files.IsDirectory(previous)) {
    error = "No previous toolkit is kept for " + root + ".";
    return false;
  }
  plan = CommitPlan{};
  plan.previous = "drop";
  std::string text;
  if (files.ReadAll(previous + "record", text) && !text.empty() &&
      LoadRecordFile(files, root, previous + "record", "kept previous record", plan.record,
                     error) != StateFile::Valid)
    return false;
  plan.release = current.release;
  if (plan.record.release.empty()) plan.record.release = current.release;
  // A toolkit file the user changed since, or one the user made where the last install put a
  // file, moves aside under a name the output gives before the previous toolkit comes back. A
  // file our own steps rewrote since (the finishing's tools file) is as we left it.
  TouchLog touched(files, platform.registry, root);
  if (touched.Load() && !TouchedInPlaces(platform, root, touched, error)) return false;
  QNLDisk disk(platform);
  std::set<std::string> userNames;
  auto keepUsers = [&](const std::string& rel) {
    const std::string full = root + rel;
    uint32_t attributes = 0;
    if (!files.GetAttributes(full, attributes)) return;
    // A folder the last install made where the previous toolkit had a file: the removes empty
    // it before the file comes back; whatever else is in it is the user's and moves aside.
    if (attributes & attr::kDirectory) {
      std::vector<std::string> inside, folders;
      ListTree(files, full, inside, folders);
      for (const std::string& file : inside) {
        const std::string r = Relative(root, file);
        auto it = current.files.find(r);
        if (it != current.files.end() && disk.FileCrc(file) == it->second) continue;
        // The file moves out of the folder that is about to go: beside the folder.
        std::string aside = UserCopyName(files, root, rel + "." + r.substr(r.rfind('\\') + 1));
        while (userNames.count(Lower(aside))) aside += "_";
        userNames.insert(Lower(aside));
        plan.steps.push_back({PlanStep::Keep, r, Relative(root, aside), {}, {}});
        if (kept) kept->push_back(file + " (kept as " + aside + ")");
      }
      return;
    }
    auto it = current.files.find(rel);
    std::vector<const TouchEntry*> after;
    for (const TouchEntry& a : touched.Entries())
      if (a.kind == 'A' && IEquals(a.a, full)) after.push_back(&a);
    const bool ours =
        it != current.files.end() && !(attributes & attr::kDirectory) &&
        (!after.empty() ? AsWeLeftIt(files, full, after) : disk.FileCrc(full) == it->second);
    if (ours) return;
    std::string aside = UserCopyName(files, root, rel);
    while (userNames.count(Lower(aside))) aside += "_";
    userNames.insert(Lower(aside));
    plan.steps.push_back({PlanStep::Keep, rel, Relative(root, aside), {}, {}});
    if (kept) kept->push_back(full + " (kept as " + aside + ")");
  };
  // The files the last install added go first: a file of the previous toolkit may come back
  // where they made a folder.
  for (const std::string& rel : steps.removes) {
    keepUsers(rel);
    plan.steps.push_back({PlanStep::Remove, rel, {}, {}, {}});
  }
  for (const auto& [name, rel] : steps.moves) {
    keepUsers(rel);
    plan.steps.push_back({PlanStep::Move, ".zovsetup\\previous\\" + name, rel, {}, {}});
  }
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
  std::string message;
  return LoadInstalled(files, root, record, message) == StateFile::Valid;
}

StateFile LoadInstalled(Files& files, std::string_view root, InstalledRecord& record,
                        std::string& message) {
  const std::string r = QNLUTIL::AppendBackslash(root);
  return LoadRecordFile(files, r, StateFolder(r) + "installed", "install record", record, message);
}

bool WriteListed(Files& files, std::string_view root, const InstalledRecord& list) {
  const std::string state = StateFolder(root);
  if (!files.IsDirectory(state) && files.CreateDirectory(QNLUTIL::RemoveBackslash(state)))
    files.MakePrivate(QNLUTIL::RemoveBackslash(state));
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
  // What the toolkit replaced is kept here: no other user of a shared root may reach it.
  files_.MakePrivate(QNLUTIL::RemoveBackslash(folder));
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

// A step of an install that puts a staged file in place (it knows how to go back).
bool Staged(const PlanStep& s) {
  return s.kind == PlanStep::Move && !s.c.empty();
}

// Empties the state folder but for the lock, which its holder still has open: a second program
// must not lock a new file while this one holds the old.
void ClearStateFolder(Files& files, const std::string& state) {
  const std::string folder = QNLUTIL::RemoveBackslash(state);
  for (const DirEntry& e : files.List(folder)) {
    // The plan goes last: until then a next start carries out the rest again.
    if (IEquals(e.name, "lock") || IEquals(e.name, "commit")) continue;
    const std::string path = folder + "\\" + e.name;
    if (e.directory)
      files.RemoveTree(path);
    else
      files.Delete(path);
  }
  files.Delete(folder + "\\commit");
}

// Carries out the steps of a plan, each one done only when its effect is not there yet, so the
// plan may run again from its start after a kill at any step. `stepsDone` says whether every
// step was carried out (a failure after that is one of writing the state).
bool RunPlan(Platform& platform, const std::string& root, const CommitPlan& plan,
             std::string& error, bool& stepsDone) {
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  bool ok = true;
  stepsDone = false;
  std::vector<std::string> folders;
  std::set<std::string, ILess> renamedIn;  // the folders that names came into or left
  std::set<std::string, ILess> swept;      // the folders whose leftovers went
  for (const PlanStep& s : plan.steps) {
    switch (s.kind) {
      case PlanStep::Move: {
        const std::string from = Full(root, s.a), to = Full(root, s.b);
        if (IEquals(s.a, s.b)) {
          // The same name in another spelling: the name takes it.
          if (files.Exists(from) && !files.Rename(from, to)) {
            error = to + ": " + files.ErrorText();
            ok = false;
          }
          break;
        }
        // Most steps are one rename; what is looked at below is for one that does not go at
        // once.
        if (!files.Rename(from, to)) {
          // Gone: moved before a kill; the step is done.
          if (!files.Exists(from)) break;
          uint32_t attributes = 0;
          if (files.GetAttributes(to, attributes)) {
            if (attributes & attr::kDirectory) {
              // A folder where the file belongs (the toolkit's, emptied by the steps before).
              RemoveEmptyTree(files, to);
            } else if (attributes & attr::kReadOnly) {
              // A read-only file gives way at the commit, never before it.
              files.SetAttributes(to, attr::kNormal);
            }
          }
          // A folder that a file stood in for until this commit comes with its first file.
          if (!(MakeParents(files, to) && files.Rename(from, to))) {
            error = to + ": " + files.ErrorText();
            ok = false;
          }
        }
        renamedIn.insert(QNLUTIL::DirectoryPart(from));
        renamedIn.insert(QNLUTIL::DirectoryPart(to));
        break;
      }
      case PlanStep::Gone: {
        const std::string path = Full(root, s.a);
        uint32_t attributes = 0;
        if (!files.GetAttributes(path, attributes)) break;
        const bool folder = (attributes & attr::kDirectory) != 0;
        // Done when what comes in its place is there.
        if (folder != s.d.empty()) break;
        if (!folder && (attributes & attr::kReadOnly)) files.SetAttributes(path, attr::kNormal);
        if (folder ? !RemoveEmptyTree(files, path) : !files.Delete(path)) {
          error = path + ": " + (folder ? "the folder is not empty" : files.ErrorText());
          ok = false;
        }
        renamedIn.insert(QNLUTIL::DirectoryPart(path));
        break;
      }
      case PlanStep::Keep: {
        const std::string from = Full(root, s.a), to = Full(root, s.b);
        if (!files.Exists(from) || files.Exists(to)) break;
        if (!files.Rename(from, to)) {
          error = to + ": " + files.ErrorText();
          ok = false;
        }
        renamedIn.insert(QNLUTIL::DirectoryPart(to));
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
      case PlanStep::IniEntry: {
        // What a run killed while it wrote the file left beside it goes.
        const std::string ini = Full(root, s.a);
        if (swept.insert(QNLUTIL::DirectoryPart(ini)).second)
          files.RemoveStaleTemporaries(QNLUTIL::DirectoryPart(ini));
        platform.profile.Write(s.b, s.c, s.d, ini);
        break;
      }
      case PlanStep::UserString:
        platform.registry.WriteString(Hive::CurrentUser, s.a, s.b, s.c);
        break;
      case PlanStep::Copy: {
        std::string data;
        const std::string from = Full(root, s.a), to = Full(root, s.b);
        // What a run killed while it wrote the file left beside it goes.
        if (swept.insert(QNLUTIL::DirectoryPart(to)).second)
          files.RemoveStaleTemporaries(QNLUTIL::DirectoryPart(to));
        if (!files.ReadAll(from, data)) break;
        std::string current;
        if (files.ReadAll(to, current) && current == data) break;
        if (!WriteWhole(files, to, data, error)) ok = false;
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
  stepsDone = true;
  // What the steps did is on the disk before the plan that could redo it goes: the root's file
  // system and that of each folder a name was renamed in (a disk mounted inside the root).
  renamedIn.insert(root);
  if (!SyncFolders(files, renamedIn, error)) return false;
  if (plan.previous == "uninstall") {
    // What a killed writer left under a temporary name where the toolkit's files were goes
    // with them; then the folders the toolkit made, once they are empty. Nothing of ours stays
    // but the lock.
    for (const PlanStep& s : plan.steps)
      if (s.kind == PlanStep::Remove &&
          swept.insert(QNLUTIL::DirectoryPart(Full(root, s.a))).second)
        files.RemoveStaleTemporaries(QNLUTIL::DirectoryPart(Full(root, s.a)));
    RemoveEmptyFolders(files, folders);
    ClearStateFolder(files, state);
    return true;
  }
  RemoveEmptyFolders(files, folders);
  if (!WriteWhole(files, state + "installed", plan.record.Text(), error)) {
    // A disk that was full a moment ago may have room again.
    std::string again;
    if (!WriteWhole(files, state + "installed", plan.record.Text(), again)) return false;
  }
  const std::string previous = state + "previous", next = state + "next";
  const std::string replaced = state + std::string(kReplacedFolder);
  if (plan.previous == "next") {
    if (files.IsDirectory(next)) {
      // The toolkit kept until now steps aside in one rename; its files go once the plan is
      // gone (or at the next start), so that the plan does not wait for thousands of
      // deletions. (What a run stopped before they went left there is no one's.)
      files.RemoveTree(replaced);
      if (files.IsDirectory(previous) && !files.Rename(previous, replaced))
        files.RemoveTree(previous);
      // Without it no rollback is possible: the plan stays, and the next start tries again.
      if (!files.Rename(next, previous)) {
        error = previous + ": " + files.ErrorText();
        return false;
      }
    }
  } else if (plan.previous == "drop") {
    files.RemoveTree(previous);
  }
  if (!files.SyncFileSystem(QNLUTIL::RemoveBackslash(state))) {
    error = state + ": " + files.ErrorText();
    return false;
  }
  files.Delete(state + "journal");
  files.Delete(state + "commit");
  return true;
}

// Writes the plan whole and makes it durable: from then on the operation is finished by the
// next program when this one stops.
bool WritePlan(Files& files, const std::string& root, const CommitPlan& plan, std::string& error) {
  const std::string state = StateFolder(root);
  if (!WriteWhole(files, state + "commit", plan.Text(), error)) return false;
  if (!files.SyncFileSystem(QNLUTIL::RemoveBackslash(state))) {
    error = state + "commit: " + files.ErrorText();
    files.Delete(state + "commit");
    return false;
  }
  return true;
}

// The first staged file of an install's plan that is neither waiting as the plan made it nor
// in place: empty when the plan can go forward.
std::string StagedAmiss(Platform& platform, const std::string& root, const CommitPlan& plan) {
  Files& files = platform.files;
  QNLDisk disk(platform);
  for (const PlanStep& s : plan.steps) {
    if (!Staged(s)) continue;
    uint32_t crc = 0;
    state::Number(s.c, crc);
    const std::string from = Full(root, s.a), to = Full(root, s.b);
    const std::string& holder = files.Exists(from) ? from : to;
    if (!files.Exists(holder) || disk.FileCrc(holder) != crc)
      return to + (holder == from ? " was changed before it was put in place"
                                  : " is missing or not as the install made it");
  }
  return {};
}

// Runs an install's plan back: each file put in place gives way to what it replaced (kept in
// next\), the staged files go. Marked on the disk first, so a kill meanwhile goes on backward.
bool RunBack(Platform& platform, const std::string& root, const CommitPlan& plan,
             std::string& error) {
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  if (!files.Exists(state + "undo") && !WriteWhole(files, state + "undo", "", error)) return false;
  QNLDisk disk(platform);
  bool ok = true;
  for (auto it = plan.steps.rbegin(); it != plan.steps.rend(); ++it) {
    const PlanStep& s = *it;
    if (s.kind == PlanStep::Gone) {
      // What stood in the way of a type change comes back: the folder, or the file (kept in
      // next\) once the folder that took its place is empty again.
      const std::string path = Full(root, s.a);
      if (s.d.empty()) {
        if (!files.IsDirectory(path) && !files.CreateDirectory(path)) {
          error = path + ": " + files.ErrorText();
          ok = false;
        }
        continue;
      }
      const std::string kept = state + "next\\" + s.d;
      if (!files.Exists(kept)) continue;
      if (files.IsDirectory(path) && !RemoveEmptyTree(files, path)) {
        error = path + ": the folder is not empty";
        ok = false;
      } else if (!files.Rename(kept, path)) {
        error = path + ": " + files.ErrorText();
        ok = false;
      }
      continue;
    }
    if (s.kind == PlanStep::Keep) {
      // A user's copy a repair moved aside goes back once the renames after it are undone; where
      // the kept second name already brought it back, the two names hold the same file.
      const std::string place = Full(root, s.a), aside = Full(root, s.b);
      if (!files.Exists(aside)) continue;
      int64_t a = -1, b = -2;
      if (!files.Exists(place)) {
        if (!files.Rename(aside, place)) {
          error = place + ": " + files.ErrorText();
          ok = false;
        }
      } else if (files.GetSize(place, a) && files.GetSize(aside, b) && a == b &&
                 disk.FileCrc(place) == disk.FileCrc(aside)) {
        files.Delete(aside);
      }
      continue;
    }
    if (!Staged(s)) continue;
    const std::string from = Full(root, s.a), to = Full(root, s.b);
    if (files.Exists(from)) {
      // Never put in place.
      files.Delete(from);
      continue;
    }
    if (!s.d.empty()) {
      const std::string kept = state + "next\\" + s.d;
      if (files.Exists(kept) && !files.Rename(kept, to)) {
        error = to + ": " + files.ErrorText();
        ok = false;
      }
      continue;
    }
    // A file the install added goes, when it is the install's.
    uint32_t crc = 0;
    state::Number(s.c, crc);
    if (files.Exists(to) && disk.FileCrc(to) == crc && !files.Delete(to)) {
      error = to + ": " + files.ErrorText();
      ok = false;
    }
  }
  if (!ok) return false;
  if (!files.SyncFileSystem(QNLUTIL::RemoveBackslash(root))) {
    error = root + ": " + files.ErrorText();
    return false;
  }
  return true;
}

// What an install that never committed left: its staged files and the folders it made.
bool UndoJournal(Files& files, const std::string& root, std::string& release, std::string& why) {
  const std::string state = StateFolder(root);
  std::string text;
  if (files.Exists(state + "journal") && !files.ReadAll(state + "journal", text)) {
    why = files.ErrorText();
    return false;
  }
  std::vector<std::string> used, made;
  bool first = true, ok = true;
  Lines(text, [&](std::string_view line) {
    if (first) {
      first = false;
      ok = line == std::string(kJournalHeader) + " 1" || line == std::string(kJournalHeader) + " 2";
      if (!ok) why = "it is not in a format this program knows";
      return ok;
    }
    std::vector<std::string> f = Fields(line);
    if (f.size() != 2) return true;  // a line cut short by a kill
    if (f[0] == "R") {
      release = f[1];
      return true;
    }
    if ((f[0] == "U" || f[0] == "N") && !f[1].empty()) {
      ok = state::BelowRoot(f[1]);
      if (!ok) why = "it names a place outside the root: " + EscapeControls(f[1]);
      (f[0] == "N" ? made : used).push_back(f[1]);
    }
    return ok;
  });
  if (!ok) return false;
  for (const std::string& f : used) files.RemoveStaleTemporaries(Full(root, f));
  std::vector<std::string> folders;
  for (const std::string& f : made) {
    files.RemoveStaleTemporaries(Full(root, f));
    folders.push_back(Full(root, f));
  }
  RemoveEmptyFolders(files, folders);
  files.RemoveTree(state + "next");
  files.Delete(state + "journal");
  return true;
}

}  // namespace

bool ExecutePlan(Platform& platform, std::string_view rootView, const CommitPlan& plan,
                 std::string& error) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  DriveMapHold hold(platform.files);
  // Once the plan is on the disk, the operation has begun: a kill from here on is finished
  // forward.
  if (!WritePlan(platform.files, root, plan, error)) return false;
  bool stepsDone = false;
  if (!RunPlan(platform, root, plan, error, stepsDone)) return false;
  if (plan.Operation() == "rollback") {
    // The values and INI entries a rollback set are what a verify now expects.
    TouchLog touched(platform.files, platform.registry, root);
    if (touched.Load())
      for (const PlanStep& s : plan.steps) {
        RegValue value;
        if (s.kind == PlanStep::Value)
          touched.ValueLeft(HiveOf(s.a), s.b, s.c,
                            s.d != "-" && TouchLog::DecodeValue(s.d, value) ? &value : nullptr);
        else if (s.kind == PlanStep::UserString)
          touched.ValueLeft(Hive::CurrentUser, s.a, s.b, &(value = RegValue::String(s.c)));
        else if (s.kind == PlanStep::IniEntry)
          touched.EntryLeft(Full(root, s.a), s.b, s.c, s.d);
      }
  }
  return true;
}

namespace {

std::string What(const CommitPlan& plan) {
  return plan.release.empty() ? std::string() : " of " + Upper(plan.release);
}

// Finishes the operation whose plan is on the disk, or undoes the install that left a journal.
std::string SettleJournal(Platform& platform, const std::string& root, bool& unsettled) {
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  const bool planned = files.Exists(state + "commit");
  if (!planned && !files.Exists(state + "journal")) {
    files.Delete(state + "undo");
    return {};
  }

  if (planned) {
    std::string text, why, error;
    CommitPlan plan;
    if (!files.ReadAll(state + "commit", text)) why = files.ErrorText();
    std::string unread;
    if (why.empty() && CommitPlan::Parse(text, plan, why) &&
        !PlanInPlaces(plan, Places(platform, root, unread), why) && !unread.empty()) {
      unsettled = true;
      return PlacesUnread("plan of the interrupted operation", root, unread);
    }
    if (!why.empty()) {
      unsettled = true;
      return DamagedState("plan of the interrupted operation", root, state + "commit", why);
    }
    const std::string op = plan.Operation();
    if (op != "install") {
      bool stepsDone = false;
      if (!RunPlan(platform, root, plan, error, stepsDone)) {
        unsettled = true;
        return "The interrupted " + op + What(plan) + " in " + root +
               " cannot be finished yet: " + error;
      }
      return op == "rollback" ? "Finished the interrupted rollback" + What(plan) + " in " + root +
                                    ": the previous toolkit is back in place."
                              : "Finished the interrupted uninstall" + What(plan) + " from " +
                                    root + ": the toolkit is removed.";
    }
    // An install goes forward when every staged file is as the plan made it, else back.
    std::string reason;
    if (!files.Exists(state + "undo")) {
      reason = StagedAmiss(platform, root, plan);
      if (reason.empty()) {
        bool stepsDone = false;
        if (RunPlan(platform, root, plan, error, stepsDone))
          return "Finished the interrupted install" + What(plan) + " into " + root +
                 ": the new toolkit is in place.";
        if (stepsDone) {
          unsettled = true;
          return "The new toolkit" + What(plan) + " is in place in " + root +
                 ", but its record cannot be written yet: " + error;
        }
        reason = error;
      }
    }
    std::string release;
    if (!RunBack(platform, root, plan, error) || !UndoJournal(files, root, release, why)) {
      unsettled = true;
      return "The interrupted install" + What(plan) + " into " + root +
             " can be neither finished nor undone yet: " + (error.empty() ? why : error);
    }
    // The toolkit kept for a rollback before the install stays the one kept.
    const std::string previous = state + "previous",
                      replaced = state + std::string(kReplacedFolder);
    if (!files.IsDirectory(previous) && files.IsDirectory(replaced))
      files.Rename(replaced, previous);
    files.Delete(state + "commit");
    files.Delete(state + "undo");
    return "Undid the interrupted install" + What(plan) + " into " + root +
           (reason.empty() ? std::string() : " (" + reason + ")") +
           ": the previous toolkit is whole.";
  }

  // The commit never began: what the install staged goes, the previous toolkit stays.
  std::string release, why;
  if (!UndoJournal(files, root, release, why)) {
    unsettled = true;
    return DamagedState("journal of the interrupted install", root, state + "journal", why);
  }
  return "Undid the interrupted install" + (release.empty() ? "" : " of " + Upper(release)) +
         " into " + root + ": the previous toolkit is whole.";
}

}  // namespace

std::string RecoverRoot(Platform& platform, std::string_view rootView, bool locked,
                        bool* unsettled) {
  const std::string root = QNLUTIL::AppendBackslash(rootView);
  Files& files = platform.files;
  const std::string state = StateFolder(root);
  bool stuck = false;
  if (unsettled) *unsettled = false;
  // A root no install of ours has touched has nothing to settle.
  if (!files.IsDirectory(state)) return {};
  RootLock lock(files, root);
  if (!locked && !lock.Acquire()) {
    // Another program holds the root: its install is under way, not interrupted.
    if (lock.Busy()) return {};
    if (unsettled) *unsettled = true;
    return "The interrupted install into " + root + " cannot be finished: " + lock.ErrorText();
  }
  DriveMapHold hold(files);
  std::string said = SettleJournal(platform, root, stuck);
  if (unsettled) *unsettled = stuck;
  // Then the temporary files that a killed step left where it writes whole files (after the
  // journal, whose staged files look the same).
  TouchLog touched(files, platform.registry, root);
  if (touched.Load()) {
    if (std::string damaged; !TouchedInPlaces(platform, root, touched, damaged)) {
      if (unsettled) *unsettled = true;
      return said.empty() ? damaged : said + " " + damaged;
    }
    for (const TouchEntry& e : touched.Entries())
      if (e.kind == 'T') files.RemoveStaleTemporaries(e.a);
  }
  // And those of the state files themselves, and a kept toolkit that a stopped run had put
  // aside to be removed.
  files.RemoveStaleTemporaries(QNLUTIL::RemoveBackslash(state));
  // The downloads write the containers' notes there while no log of changes is kept.
  files.RemoveStaleTemporaries(root + "accessory\\qnl");
  if (!stuck) files.RemoveTree(state + std::string(kReplacedFolder));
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
  bool unsettled = false;
  recovered_ = RecoverRoot(platform_, root_, true, &unsettled);
  // Nothing starts over a plan that is still unfinished, or a state that cannot be trusted.
  if (unsettled) {
    SetError(kErrUnsettled, recovered_ + " Please repeat this step once that is mended.");
    return false;
  }
  // From the first install on, the record says which container copies are in place: one that
  // stops before its commit leaves a record that names none of its own.
  InstalledRecord record;
  std::string message;
  const StateFile found = LoadInstalled(files, root_, record, message);
  if (found == StateFile::Damaged) {
    SetError(kErrUnsettled, message);
    return false;
  }
  toolkitFolders_ = record.folders;
  if (found == StateFile::Missing) {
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
  const std::string head = Head(kJournalHeader) + "R\t" + Escape(release_) + "\n";
  if (!journal_->Write(head.data(), static_cast<int64_t>(head.size()))) {
    SetError(journal_->ErrorCode(), journal + ": " + journal_->ErrorText());
    journal_.reset();
    files.Delete(journal);
    return false;
  }
  begun_ = true;
  ClearError();
  return true;
}

bool InstallTransaction::Note(char kind, const std::string& path) {
  // Written at once (no sync): after a kill the next program finds every folder this install
  // wrote into, and with it every file it left there. A folder it could not note would keep
  // what was written there for ever, so nothing more is written once a note fails.
  if (!stopped_.empty()) return false;
  const std::string line = std::string(1, kind) + "\t" + Escape(Relative(root_, path)) + "\n";
  if (journal_ && journal_->Write(line.data(), static_cast<int64_t>(line.size()))) return true;
  stopped_ = "The install cannot note where it writes in " + StateFolder(root_) + "journal (" +
             (journal_ ? journal_->ErrorText() : std::string("it is not open")) +
             "), so it stopped before writing more; nothing of the new version was put in place.";
  return false;
}

bool InstallTransaction::FirstUse(const std::string& folder) {
  std::lock_guard lock(mutex_);
  if (!used_.insert(Lower(folder)).second) return false;
  Note('U', folder);
  return true;
}

bool InstallTransaction::MakingFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  if (!Note('N', folder)) return false;
  made_.push_back(folder);
  return true;
}

std::string InstallTransaction::Stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::string InstallTransaction::StandIn(const std::string& file) {
  std::lock_guard lock(mutex_);
  auto it = standIns_.find(file);
  if (it != standIns_.end()) return it->second;
  // A name beside the file; the journal notes the folder when it is made, so a kill before the
  // commit leaves nothing of it.
  std::string folder = file + ".zovnew";
  for (int n = 2; platform_.files.Exists(folder); ++n)
    folder = file + ".zovnew" + std::to_string(n);
  standIns_[file] = folder;
  return folder;
}

bool InstallTransaction::FolderGoes(const std::string& folder) {
  std::lock_guard lock(mutex_);
  return toolkitFolders_.count(Relative(root_, QNLUTIL::RemoveBackslash(folder))) > 0;
}

std::string InstallTransaction::StoodFor(const std::string& path) const {
  for (const auto& [file, standIn] : standIns_)
    if (IStartsWith(path, standIn) &&
        (path.size() == standIn.size() || path[standIn.size()] == '\\'))
      return file + path.substr(standIn.size());
  return {};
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

void InstallTransaction::StageDigest(const std::string& target, const std::string& sha256) {
  std::lock_guard lock(mutex_);
  digests_[Lower(target)] = sha256;
}

void InstallTransaction::Repairing(std::vector<PlanStep> steps) {
  repairSteps_ = std::move(steps);
  repairing_ = true;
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

namespace {

// A copy of a file in the state folder, with its time; false (and nothing left of it) when it
// cannot be made whole.
bool CopyKept(Files& files, const std::string& from, const std::string& to) {
  std::string data;
  FileTime modified;
  const bool dated = files.GetModified(from, modified);
  if (!files.ReadAll(from, data)) return false;
  auto copy = files.Open(to, OpenMode::CreateTruncate);
  const bool ok = copy && copy->Write(data.data(), static_cast<int64_t>(data.size())) &&
                  copy->Sync() && copy->Close();
  copy.reset();
  if (!ok) {
    files.Delete(to);
    return false;
  }
  if (dated) files.SetModified(to, modified);
  return true;
}

// A second name for a file in the state folder, else a copy of it (another file system, one
// without hard links); false when neither can be made.
bool KeepFile(Files& files, const std::string& from, const std::string& to) {
  return files.Link(from, to) || CopyKept(files, from, to);
}

}  // namespace

bool InstallTransaction::Commit() {
  if (!begun_ || committed_) return false;
  Files& files = platform_.files;
  // The root's lock is held: every path of the commit maps through the drives of this moment.
  DriveMapHold hold(files);
  const std::string state = StateFolder(root_);
  std::string error;
  // Nothing is renamed while a file to be replaced is held: the old toolkit stays whole.
  if (const auto busy = FilesInUse(); !busy.empty()) {
    SetError(kErrInUse, InUseText(busy));
    return false;
  }
  if (!stopped_.empty()) {
    SetError(win32::kWriteFault, stopped_);
    return false;
  }
  // The staged data reaches the disk before any of it takes an old file's place: every file
  // system that holds a staged file (a disk mounted inside the root has its own) is synced.
  {
    std::set<std::string, ILess> folders{root_};
    for (const Entry& e : entries_) folders.insert(QNLUTIL::DirectoryPart(e.temporary));
    if (!SyncFolders(files, folders, error)) {
      SetError(files.ErrorCode() ? files.ErrorCode() : win32::kWriteFault,
               "The new files cannot be written to the disk: " + error);
      return false;
    }
  }
  InstalledRecord before;
  std::string message;
  const bool hadRecord = LoadInstalled(files, root_, before, message) == StateFile::Valid;
  if (!message.empty()) {
    SetError(kErrUnsettled, message);
    return false;
  }
  CommitPlan plan;
  plan.release = release_;
  plan.previous = repairing_ ? "keep" : "next";
  InstalledRecord& after = plan.record;
  // A user's copy moves aside before the toolkit's takes its place.
  for (const PlanStep& s : repairSteps_)
    if (s.kind == PlanStep::Keep) plan.steps.push_back(s);
  after = before;
  after.release = release_;
  // A repair puts files back; whether the finishing ran stays as it was.
  after.finished = repairing_ && hadRecord ? before.finished : false;

  // What each replaced file held stays in next\ (a second name, else a copy) for a rollback,
  // and what the root held before the toolkit came stays in original\ for an uninstall. A file
  // that cannot be kept either way stops the install before its first rename.
  const std::string next = state + "next";
  files.RemoveTree(next);
  files.CreateDirectory(next);
  std::string previousPlan;
  size_t backups = 0;
  for (const std::string& t : superseded_) files.Delete(t);
  superseded_.clear();
  const std::string originals = state + "original";
  std::vector<std::string> newOriginals;
  auto refuse = [&](const std::string& file) {
    SetError(files.ErrorCode() ? files.ErrorCode() : win32::kWriteFault,
             "The install cannot keep a copy of " + file + " (" + files.ErrorText() +
                 "), so nothing of the new version was put in place. Please make room on the "
                 "disk of " +
                 root_ + ", then repeat this step.");
    for (const std::string& o : newOriginals) files.Delete(originals + "\\" + o);
    files.RemoveTree(next);
    return false;
  };
  // A file of the root that the toolkit did not bring stays in original\ until an uninstall.
  auto keepOriginal = [&](const std::string& target, const std::string& rel) {
    if (after.files.count(rel) || after.originals.count(rel)) return true;
    if (!files.IsDirectory(originals)) files.CreateDirectory(originals);
    std::string kept;
    for (size_t n = after.originals.size() + 1;
         kept.empty() || files.Exists(originals + "\\" + kept); ++n)
      kept = std::to_string(n);
    if (!KeepFile(files, target, originals + "\\" + kept)) return false;
    newOriginals.push_back(kept);
    after.originals[rel] = kept;
    return true;
  };
  // The type changes come first. A file where the new version has a folder goes (kept as any
  // replaced file is); the folder comes with the new files that waited in its stand-in. A
  // folder of the toolkit where the new version has a file goes with the toolkit's files in
  // it (kept in next\ for a rollback); one that holds anything else stops the install here.
  for (const auto& [file, standIn] : standIns_) {
    uint32_t attributes = 0;
    if (!files.GetAttributes(file, attributes) || (attributes & attr::kDirectory)) continue;
    const std::string rel = Relative(root_, file);
    const std::string backup = std::to_string(++backups);
    if (!KeepFile(files, file, next + "\\" + backup) || !keepOriginal(file, rel))
      return refuse(file);
    plan.steps.push_back({PlanStep::Gone, rel, {}, {}, backup});
    previousPlan += "M\t" + backup + "\t" + Escape(rel) + "\n";
    after.files.erase(rel);
    after.folders.insert(rel);
  }
  QNLDisk disk(platform_);
  // The moves follow every step of a type change; the rollback's lines for them likewise.
  std::vector<PlanStep> moves;
  std::string previousMoves;
  for (const Entry& e : entries_) {
    const std::string rel = Relative(root_, e.target);
    std::string backup;
    // Whatever is there now is kept, also a file that came while the install staged. A target
    // that was there when it was staged is kept at once: the second name says it still is.
    bool there = e.existed && files.Link(e.target, next + "\\" + std::to_string(backups + 1));
    if (there) {
      backup = std::to_string(++backups);
    } else if (uint32_t attributes = 0; files.GetAttributes(e.target, attributes)) {
      if (attributes & attr::kDirectory) {
        // A folder where the new version has a file: the toolkit's goes with the toolkit's
        // files in it (kept for a rollback); anyone else's stops the install here.
        if (!after.folders.count(rel)) {
          SetError(win32::kAccessDenied, "A folder of that name is in the way of " + e.target +
                                             ", so nothing of the new version was put in place.");
          for (const std::string& o : newOriginals) files.Delete(originals + "\\" + o);
          files.RemoveTree(next);
          return false;
        }
        std::vector<std::string> inside, folders;
        ListTree(files, e.target, inside, folders);
        for (const std::string& file : inside) {
          const std::string in = Relative(root_, file);
          auto it = after.files.find(in);
          if (it == after.files.end() || disk.FileCrc(file) != it->second) {
            SetError(win32::kAccessDenied,
                     "The new version has a file where " + e.target + " is a folder, and " + file +
                         " in it is not the toolkit's as it was installed, so nothing of the new "
                         "version was put in place. Please move it elsewhere, then repeat this "
                         "step.");
            for (const std::string& o : newOriginals) files.Delete(originals + "\\" + o);
            files.RemoveTree(next);
            return false;
          }
          const std::string kept = std::to_string(++backups);
          if (!KeepFile(files, file, next + "\\" + kept)) return refuse(file);
          plan.steps.push_back({PlanStep::Gone, in, {}, {}, kept});
          previousPlan += "M\t" + kept + "\t" + Escape(in) + "\n";
          after.files.erase(it);
        }
        for (const std::string& f : folders)
          plan.steps.push_back({PlanStep::Gone, Relative(root_, f), {}, {}, {}});
      } else {
        backup = std::to_string(++backups);
        // A second name was tried already where the file was there when it was staged.
        if (!(e.existed ? CopyKept(files, e.target, next + "\\" + backup)
                        : KeepFile(files, e.target, next + "\\" + backup)))
          return refuse(e.target);
      }
    }
    if (!backup.empty() && !keepOriginal(e.target, rel)) return refuse(e.target);
    moves.push_back(
        {PlanStep::Move, Relative(root_, e.temporary), rel, std::to_string(e.checksum), backup});
    // The rollback's own plan: the kept file back, or the new one removed.
    previousMoves += (backup.empty() ? "X\t" : "M\t" + backup + "\t") + Escape(rel) + "\n";
    // One entry per file, whatever the case of its name; a new spelling is taken.
    auto old = after.files.find(rel);
    if (old != after.files.end() && old->first != rel) {
      moves.push_back({PlanStep::Move, rel, rel, {}, {}});
      if (auto o = after.originals.find(rel); o != after.originals.end()) {
        const std::string kept = o->second;
        after.originals.erase(o);
        after.originals[rel] = kept;
      }
      after.files.erase(old);
    }
    after.files[rel] = e.checksum;
    after.sha256.erase(rel);
    if (auto d = digests_.find(Lower(e.target)); d != digests_.end()) after.sha256[rel] = d->second;
  }
  plan.steps.insert(plan.steps.end(), std::make_move_iterator(moves.begin()),
                    std::make_move_iterator(moves.end()));
  previousPlan += previousMoves;
  for (const PlanStep& s : repairSteps_)
    if (s.kind != PlanStep::Keep) plan.steps.push_back(s);
  for (const std::string& f : made_) {
    // A stand-in goes once its files are in place; the folder it stood for is the toolkit's.
    const std::string real = StoodFor(f);
    after.folders.insert(Relative(root_, real.empty() ? f : real));
    if (!real.empty()) plan.steps.push_back({PlanStep::Folder, Relative(root_, f), {}, {}, {}});
  }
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
      !WriteWhole(files, next + "\\plan", state::Sealed(Head(kPreviousHeader) + previousPlan),
                  error) ||
      !WritePlan(files, root_, plan, error)) {
    SetError(files.ErrorCode() ? files.ErrorCode() : win32::kWriteFault,
             "The install cannot be committed: " + error);
    for (const std::string& o : newOriginals) files.Delete(originals + "\\" + o);
    files.RemoveTree(next);
    return false;
  }
  // From here the plan is on the disk.
  committed_ = true;
  bool stepsDone = false;
  if (RunPlan(platform_, root_, plan, error, stepsDone)) {
    journal_.reset();
    // The files of the toolkit kept before this install's go now that nothing waits for them.
    files.RemoveTree(state + std::string(kReplacedFolder));
    // A repair keeps the last install's previous\ for a rollback; what it replaced is done with.
    if (repairing_) files.RemoveTree(next);
    return true;
  }
  if (stepsDone) {
    // Every file is in place; only the record is not. The next program that opens the root
    // writes it from the plan.
    unrecorded_ = "The new toolkit is in place in " + root_ +
                  ", but its record cannot be written yet (" + error +
                  "); the next start of the setup completes it.";
    journal_.reset();
    return true;
  }
  // A rename failed: the renames made go back, and the root holds the previous toolkit.
  const int code = files.ErrorCode() ? files.ErrorCode() : win32::kWriteFault;
  std::string back, release;
  if (RunBack(platform_, root_, plan, back) && UndoJournal(files, root_, release, back)) {
    for (const std::string& o : newOriginals) files.Delete(originals + "\\" + o);
    files.Delete(state + "commit");
    files.Delete(state + "undo");
    journal_.reset();
    SetError(code, "The install cannot be committed: " + error +
                       "|Nothing of the new version was kept in place; the previous toolkit "
                       "is whole.");
    return false;
  }
  SetError(code, "The install cannot be committed: " + error + "|It cannot be undone yet (" + back +
                     "); the next start of the setup undoes it.");
  return false;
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
  if (!unrecorded_.empty()) return;  // the record is written from the plan first
  InstalledRecord record;
  std::string error;
  if (!ReadInstalled(platform_.files, root_, record) || record.finished == finished) return;
  record.finished = finished;
  WriteWhole(platform_.files, StateFolder(root_) + "installed", record.Text(), error);
}

}  // namespace zov
