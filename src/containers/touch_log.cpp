/*
 * Keeps a log, one per root, of what the toolkit's programs change outside their recorded files,
 * and wraps a Platform so that each registry, INI, file and shortcut change is noted into it.
 * Begin loads the root's log. While it is active, the wrapped ports note the state before a change
 * (a value's old text, a copy of a file, keys and folders that did not exist) and the state after
 * it (values and entries left, paths written). End seals the written paths with their size and
 * time and drops the log. Lines are appended one at a time, each with its own checksum; noted_
 * keeps an earlier state from being noted twice, and left_ holds the latest value left. Load
 * rebuilds these from the file, and Check refuses a log that names a place outside the given
 * folders or owned keys.
 */
#include "containers/touch_log.h"

#include <algorithm>

#include "containers/install_transaction.h"
#include "containers/state_lines.h"
#include "util/qnl_disk.h"
#include "util/settings_store.h"
#include "util/text.h"

namespace zov {

namespace {

// The current format: every line after the header ends with a tab and the CRC of the text before
// that tab.
constexpr std::string_view kHeader = "ZOVTOUCHED 2";
// The older format has five fields and no checksum; Load still reads it, and Flush keeps appending
// to such a log in that form.
constexpr std::string_view kHeaderBeforeSeals = "ZOVTOUCHED 1";

// The log grows a line at a time, so each line carries the checksum of its own text.
std::string Line(const TouchEntry& e) {
  // The kind character and four escaped fields, separated by tabs; empty fields still leave their
  // tab, so every line has the same shape.
  const std::string text = std::string(1, e.kind) + "\t" + state::Escape(e.a) + "\t" +
                           state::Escape(e.b) + "\t" + state::Escape(e.c) + "\t" +
                           state::Escape(e.d);
  // The checksum covers exactly the text before the last tab and is written in decimal; Load
  // recomputes it over the same span and compares it with the sixth field.
  return text + "\t" + std::to_string(ChecksumUpdate(kChecksumStart, text.data(), text.size())) +
         "\n";
}

// Rejoins the parts SplitKey yields with single backslashes, so the keys built for noted_ and
// left_ depend on those parts rather than on the caller's text.
std::string KeyName(std::string_view key) {
  std::string joined;
  for (const std::string& part : SplitKey(key)) joined += (joined.empty() ? "" : "\\") + part;
  return joined;
}

// Our own files never count as the user's: the state folder and the temporary files of the
// writes that end in a rename.
bool Ours(std::string_view path) {
  // Compared in lowercase, so the state folder is recognized in any casing and with either
  // separator.
  const std::string lower = Lower(path);
  if (lower.find("\\.zovsetup\\") != std::string::npos ||
      lower.find("/.zovsetup/") != std::string::npos)
    return true;
  const size_t slash = lower.find_last_of("\\/");
  const std::string_view name =
      std::string_view(lower).substr(slash == std::string::npos ? 0 : slash + 1);
  // Only a name of exactly 13 characters, "zov", then six characters, then ".tmp" (for example
  // "zovab12cd.tmp"), counts as one of our temporary files.
  return name.size() == 13 && name.substr(0, 3) == "zov" && name.substr(9) == ".tmp";
}

}  // namespace

// The root is kept with a trailing backslash, the same form Begin compares against when it checks
// Root().
TouchLog::TouchLog(Files& files, Registry& registry, std::string root)
    : files_(files), registry_(registry), root_(QNLUTIL::AppendBackslash(root)) {}

std::string TouchLog::EncodeValue(const RegValue& v) {
  static const char* kHex = "0123456789abcdef";
  // The numeric type, a colon, then two lowercase hex digits per data byte: type 4 with bytes 01
  // 00 00 00 gives "4:01000000".
  std::string out = std::to_string(static_cast<uint32_t>(v.type)) + ":";
  for (unsigned char c : v.data) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Reverses EncodeValue. Returns false for a missing colon, a type that is not a number, an odd
// count of hex digits or a pair that is not hex; v may already be partly filled when it fails
// midway.
bool TouchLog::DecodeValue(std::string_view text, RegValue& v) {
  const size_t colon = text.find(':');
  uint32_t type = 0;
  if (colon == std::string_view::npos || !state::Number(text.substr(0, colon), type)) return false;
  std::string_view hex = text.substr(colon + 1);
  if (hex.size() % 2 != 0) return false;
  v.type = static_cast<RegType>(type);
  v.data.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (ec != std::errc() || p != hex.data() + i + 2) return false;
    v.data.push_back(static_cast<char>(byte));
  }
  return true;
}

// Splits at semicolons, trims each element, strips its trailing backslashes and drops empty ones:
// "C:\a\; ;C:\b" gives "C:\a" and "C:\b", so "C:\a\" and "C:\a" match in PathElements.
std::vector<std::string> TouchLog::PathList(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  // The test is <= so that the element after the last semicolon is taken too; an empty text yields
  // nothing.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string_view::npos) end = path.size();
    std::string element = Trim(path.substr(start, end - start));
    while (!element.empty() && element.back() == '\\') element.pop_back();
    if (!element.empty()) out.push_back(element);
    start = end + 1;
  }
  return out;
}

bool TouchLog::Load() {
  std::lock_guard lock(mutex_);
  std::string text;
  // Returns false only when the file cannot be read. A log in an unknown format or with a changed
  // line still returns true, with why_ set and everything read cleared, so that Check reports it.
  if (!files_.ReadAll(StateFolder(root_) + "touched", text)) return false;
  bool first = true, sealed = true;
  size_t at = 0;
  state::Lines(text, [&](std::string_view line) {
    // at is where the next line starts, on the assumption that each line ended with one line
    // break; it passes the text's size only on a last line that has none.
    const size_t start = at;
    at = start + line.size() + 1;
    if (first) {
      first = false;
      // Any other header sets why_ and stops reading; a version-1 header goes on, unsealed.
      sealed = line == kHeader;
      if (!sealed && line != kHeaderBeforeSeals) why_ = "it is not in a format this program knows";
      return why_.empty();
    }
    // A kill may cut the last line short: it ends the log without a line break.
    const bool cut = text.back() != '\n' && at > text.size();
    std::vector<std::string> f = state::Fields(line);
    if (sealed) {
      uint32_t crc = 0;
      const size_t tab = line.rfind('\t');
      // A line is whole when it has six fields, the last is a number, and that number equals the
      // checksum of everything before the last tab.
      const bool whole = f.size() == 6 && tab != std::string_view::npos &&
                         state::Number(f[5], crc) &&
                         ChecksumUpdate(kChecksumStart, line.data(), tab) == crc;
      // A damaged line stops reading. The log is still trusted, keeping the entries before it,
      // only when that line is the unterminated last one, a write cut short.
      if (!whole) {
        if (!cut) why_ = "a line was changed: " + EscapeControls(line);
        return false;
      }
      // Dropping the checksum lets both formats go on with the same five fields.
      f.pop_back();
    } else if (f.size() != 5 || f[0].size() != 1) {
      return true;  // a line cut short by a kill, before lines were sealed
    }
    if (f[0].size() != 1) {
      why_ = "a line of an unknown kind: " + EscapeControls(line);
      return false;
    }
    TouchEntry e{f[0][0], f[1], f[2], f[3], f[4]};
    // Each kind rebuilds what the noting calls keep. Earlier states go to noted_ so they are never
    // noted again. Values and entries left go to left_, where a later line for the same key
    // replaces an earlier one. A lines are kept only as entries.
    switch (e.kind) {
      case 'G':
        // The same id Value builds, so a loaded G line stops Value from noting that value a second
        // time.
        noted_.insert("G|" + e.a + "|" + Lower(KeyName(e.b)) + "|" + Lower(e.c));
        break;
      case 'K':
        noted_.insert("K|" + e.a + "|" + Lower(KeyName(e.b)));
        break;
      case 'W':
        noted_.insert("W|" + Lower(e.a));
        // kept_ counts the saved copies, and File starts its search for a free copy number from
        // it.
        if (e.b != "-" && e.b != "!") ++kept_;
        break;
      case 'D':
        noted_.insert("D|" + Lower(e.a));
        break;
      case 'P':
        noted_.insert("P|" + Lower(e.a));
        break;
      case 'L':
        noted_.insert("L|" + e.a + "|" + Lower(e.b));
        break;
      case 'T':
        noted_.insert("T|" + Lower(e.a));
        break;
      case 'A':
        break;
      case 'V':
        left_["V|" + e.a + "|" + Lower(KeyName(e.b)) + "|" + Lower(e.c)] = e.d;
        break;
      case 'E':
        left_["E|" + Lower(e.a) + "|" + Lower(e.b) + "|" + Lower(e.c)] = e.d;
        break;
      default:
        why_ = "a line of an unknown kind: " + EscapeControls(line);
        return false;
    }
    entries_.push_back(std::move(e));
    return true;
  });
  // Nothing of a log that cannot be trusted is kept, so no caller acts on part of it.
  if (!why_.empty()) {
    entries_.clear();
    noted_.clear();
    left_.clear();
  }
  // Remembered so that Flush appends in the same format.
  legacy_ = !sealed;
  return true;
}

// places are the folders the toolkit owns. Each entry's subject must lie in one of them or, for
// keys and values, be accepted by state::OwnedKey; the first entry that fails refuses the whole
// log.
bool TouchLog::Check(const std::vector<std::string>& places, std::string& why) const {
  // A log Load refused is refused here with Load's reason.
  if (!why_.empty()) {
    why = why_;
    return false;
  }
  auto placed = [&](const std::string& path) {
    for (const std::string& p : places) {
      const std::string place = QNLUTIL::AppendBackslash(p);
      // The place itself (a root the steps made), or a path below it.
      if (place.size() > 1 &&
          (IEquals(QNLUTIL::AppendBackslash(path), place) ||
           (IStartsWith(path, place) && state::BelowRoot(path.substr(place.size())))))
        return true;
    }
    return false;
  };
  auto aboveRoot = [&](const std::string& path) {
    const std::string folder = QNLUTIL::AppendBackslash(path);
    for (const std::string& p : places) {
      const std::string place = QNLUTIL::AppendBackslash(p);
      // "x:\a\" above "x:\a\b\": never a drive's root, and only whole clean names between.
      if (folder.size() > 3 && folder.size() < place.size() && IStartsWith(place, folder) &&
          state::BelowRoot(place.substr(folder.size())))
        return true;
    }
    return false;
  };
  for (const TouchEntry& e : entries_) {
    bool ok = true;
    switch (e.kind) {
      case 'W':
        // The saved-copy field must be "-" (no file before), "!" (no copy) or one clean name with
        // no backslash, naming a file directly in the saved folder.
        ok = placed(e.a) && (e.b == "-" || e.b == "!" || state::BelowRoot(e.b)) &&
             e.b.find('\\') == std::string::npos;
        break;
      case 'A':
      case 'T':
        ok = placed(e.a);
        break;
      case 'D':
        // A root that did not exist is made with the folders above it; those are ours too.
        ok = placed(e.a) || aboveRoot(e.a);
        break;
      case 'G':
      case 'V':
        ok = state::OwnedKey(e.a, e.b);
        break;
      case 'E':
        ok = placed(e.a) && IEndsWith(e.a, ".ini");
        break;
      case 'K':
        ok = state::OwnedKey(e.a, e.b, true);
        break;
      case 'P':
        // A search-path element is not a place on disk, so it only has to be non-empty and free of
        // semicolons.
        ok = !e.a.empty() && e.a.find(';') == std::string::npos;
        break;
      case 'L':
        // Only the special folders 0 and 23 are accepted, and the name must be a bare file name:
        // no separator or colon, and not "." or "..".
        ok = (e.a == "0" || e.a == "23") && !e.b.empty() &&
             e.b.find_first_of("\\/:") == std::string::npos && e.b != "." && e.b != "..";
        break;
      default:
        ok = false;
    }
    if (!ok) {
      why = "it names a place outside what the toolkit owns: " + EscapeControls(e.a + " " + e.b);
      return false;
    }
  }
  return true;
}

// Callers hold mutex_. The line goes into pending_ first, so a line that cannot be written yet (no
// root, or a failed write) is written by a later Flush.
void TouchLog::Add(TouchEntry entry) {
  pending_ += Line(entry);
  entries_.push_back(std::move(entry));
  Flush();
}

// pending_ is cleared only when the write succeeds; a failed open or write leaves the text for the
// next call.
void TouchLog::Flush() {
  if (pending_.empty()) return;
  const std::string state = StateFolder(root_);
  if (!files_.IsDirectory(state)) {
    // Before the root exists the notes wait in memory.
    if (!files_.IsDirectory(root_)) return;
    if (files_.CreateDirectory(QNLUTIL::RemoveBackslash(state)))
      files_.MakePrivate(QNLUTIL::RemoveBackslash(state));
  }
  const std::string path = state + "touched";
  // A new file is created with CreateNew and begins with the sealed header, so a log that starts
  // over is sealed even when the one it replaces was legacy.
  const bool fresh = !files_.Exists(path);
  // A log of the format before seals grows on in its own format.
  if (legacy_ && !fresh) {
    std::string lines;
    state::Lines(pending_, [&](std::string_view line) {
      // Cuts each line at its last tab, removing the checksum Line added.
      lines += std::string(line.substr(0, line.rfind('\t'))) + "\n";
      return true;
    });
    pending_ = lines;
  }
  // A freshly created file is always sealed.
  legacy_ = legacy_ && !fresh;
  auto file = files_.Open(path, fresh ? OpenMode::CreateNew : OpenMode::Append);
  if (!file) return;
  const std::string text = (fresh ? std::string(kHeader) + "\n" : std::string()) + pending_;
  if (file->Write(text.data(), static_cast<int64_t>(text.size()))) pending_.clear();
}

// Notes a value's state before our first change to it, once per hive, key and name: its encoded
// text, or "-" when it did not exist. Later writes add no G line, so the line keeps the state from
// before the toolkit touched the value.
void TouchLog::Value(Hive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  const std::string h = std::to_string(static_cast<int>(hive));
  if (!noted_.insert("G|" + h + "|" + Lower(KeyName(key)) + "|" + Lower(name)).second) return;
  RegValue before;
  const bool existed = registry_.Read(hive, key, name, before);
  Add({'G', h, KeyName(key), std::string(name), existed ? EncodeValue(before) : "-"});
}

// Notes, from the top, each key on the path that did not exist before a write: "A\B\C" with only
// "A" present gives K lines for "A\B" and "A\B\C".
void TouchLog::KeysOf(Hive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  const std::string h = std::to_string(static_cast<int>(hive));
  std::string prefix;
  bool missing = false;
  for (const std::string& part : SplitKey(key)) {
    prefix += (prefix.empty() ? "" : "\\") + part;
    const std::string id = "K|" + h + "|" + Lower(prefix);
    // Ids that start with "E" mark keys seen to exist. They live only in memory and are never
    // logged, so a later program asks the registry again.
    if (noted_.count(id) || noted_.count("E" + id)) continue;
    // Below a missing key every key is missing too.
    missing = missing || !registry_.KeyExists(hive, prefix);
    if (!missing) {
      noted_.insert("E" + id);
      continue;
    }
    noted_.insert(id);
    Add({'K', h, prefix, {}, {}});
  }
}

// Keeps a file's content from before its first change: "-" when it did not exist, otherwise the
// number of a copy in the saved folder, or "!" when the copy failed. Folders and devices are not
// noted, and because the noted_ id is added first they are not asked about again.
void TouchLog::File(std::string_view pathView, bool settings) {
  if (Ours(pathView)) return;
  std::lock_guard lock(mutex_);
  const std::string path(pathView);
  if (!noted_.insert("W|" + Lower(path)).second) return;
  const std::string kind = settings ? "ini" : "";
  uint32_t attributes = 0;
  if (!files_.GetAttributes(path, attributes)) {
    Add({'W', path, "-", kind, {}});
    return;
  }
  if (attributes & (attr::kDirectory | attr::kDevice)) return;
  const std::string folder = StateFolder(root_) + kSavedFolder;
  // The saved folder lives in the state folder, and that folder is made only once the root exists.
  if (!files_.IsDirectory(StateFolder(root_)) && files_.IsDirectory(root_))
    if (files_.CreateDirectory(QNLUTIL::RemoveBackslash(StateFolder(root_))))
      files_.MakePrivate(QNLUTIL::RemoveBackslash(StateFolder(root_)));
  if (!files_.IsDirectory(folder + "\\")) files_.CreateDirectory(folder);
  std::string kept;
  // Starts after kept_, the number of copies noted so far, and skips every number whose file
  // already exists.
  do {
    kept = std::to_string(++kept_);
  } while (files_.Exists(folder + "\\" + kept));
  // A copy, not a second name: a program that writes the file in place would change both. The
  // copy is whole on the disk before the file it keeps can change.
  std::string data;
  bool keptOk = files_.ReadAll(path, data);
  if (keptOk) {
    auto copy = files_.Open(folder + "\\" + kept, OpenMode::CreateTruncate);
    keptOk = copy && copy->Write(data.data(), static_cast<int64_t>(data.size())) && copy->Sync() &&
             copy->Close();
  }
  // Without its earlier content the file is never put back or removed.
  Add({'W', path, keptOk ? kept : "!", kind, {}});
}

// Collects the paths whose final state Seal notes; in a set, a path written many times gives one A
// line.
void TouchLog::Written(std::string_view path) {
  if (Ours(path)) return;
  std::lock_guard lock(mutex_);
  written_.insert(std::string(path));
}

// Notes a folder only when it does not exist yet, stored without its trailing backslash.
void TouchLog::Folder(std::string_view path) {
  if (Ours(path)) return;
  std::lock_guard lock(mutex_);
  if (files_.IsDirectory(path)) return;
  const std::string p = QNLUTIL::RemoveBackslash(path);
  if (!noted_.insert("D|" + Lower(p)).second) return;
  Add({'D', p, {}, {}, {}});
}

// Notes the elements of the new path that the old one lacked, compared without case, each only
// once; elements that were removed are not noted.
void TouchLog::PathElements(const std::string& before, const std::string& after) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> old = PathList(before);
  for (const std::string& e : PathList(after)) {
    const bool there =
        std::any_of(old.begin(), old.end(), [&](const std::string& o) { return IEquals(o, e); });
    if (there || !noted_.insert("P|" + Lower(e)).second) continue;
    Add({'P', e, {}, {}, {}});
  }
}

void TouchLog::Launcher(int specialFolder, std::string_view name) {
  std::lock_guard lock(mutex_);
  const std::string s = std::to_string(specialFolder);
  if (!noted_.insert("L|" + s + "|" + Lower(name)).second) return;
  Add({'L', s, std::string(name), {}, {}});
}

void TouchLog::ValueLeft(Hive hive, std::string_view key, std::string_view name,
                         const RegValue* value) {
  // Keys equal to kSettingsBaseKey or below it are skipped.
  const std::string k = Lower(KeyName(key));
  const std::string own(kSettingsBaseKey);
  if (k == own ||
      (k.size() > own.size() && k.compare(0, own.size(), own) == 0 && k[own.size()] == '\\'))
    return;
  std::lock_guard lock(mutex_);
  const std::string h = std::to_string(static_cast<int>(hive));
  // A null value, a deletion, is noted as "-".
  const std::string left = value ? EncodeValue(*value) : "-";
  auto [it, added] = left_.emplace("V|" + h + "|" + k + "|" + Lower(name), left);
  // A V line is added only when the value left differs from the last one noted, so repeating the
  // same write adds nothing.
  if (!added && it->second == left) return;
  it->second = left;
  Add({'V', h, KeyName(key), std::string(name), left});
}

void TouchLog::EntryLeft(std::string_view file, std::string_view section, std::string_view key,
                         std::string_view value) {
  std::lock_guard lock(mutex_);
  auto [it, added] = left_.emplace("E|" + Lower(file) + "|" + Lower(section) + "|" + Lower(key),
                                   std::string(value));
  if (!added && it->second == value) return;
  it->second = std::string(value);
  Add({'E', std::string(file), std::string(section), std::string(key), std::string(value)});
}

void TouchLog::Temporaries(std::string_view folder) {
  // Only a full path names the same folder for the next program.
  if (folder.size() < 3 || folder[1] != ':' || Ours(std::string(folder) + "\\x")) return;
  std::lock_guard lock(mutex_);
  if (!noted_.insert("T|" + Lower(folder)).second) return;
  Add({'T', std::string(folder), {}, {}, {}});
}

// Turns each path Written collected into an A line with its size and modified time (seconds,
// nanos), or "-" when either cannot be read, as for a removed file, and then flushes once.
void TouchLog::Seal() {
  std::lock_guard lock(mutex_);
  for (const std::string& path : written_) {
    int64_t size = 0;
    FileTime modified;
    if (!files_.GetSize(path, size) || !files_.GetModified(path, modified)) {
      // These lines bypass Add so that everything is flushed in one write at the end.
      pending_ += Line({'A', path, "-", {}, {}});
      entries_.push_back({'A', path, "-", {}, {}});
      continue;
    }
    TouchEntry e{'A', path, std::to_string(size), std::to_string(modified.seconds),
                 std::to_string(modified.nanos)};
    pending_ += Line(e);
    entries_.push_back(std::move(e));
  }
  written_.clear();
  Flush();
}

// ---- The ports that note ---------------------------------------------------------------------

class TouchingPlatform::TouchingRegistry : public Registry {
 public:
  TouchingRegistry(Registry& inner, TouchingPlatform& owner) : inner_(inner), owner_(owner) {}
  bool Read(Hive hive, std::string_view key, std::string_view name, RegValue& out) override {
    return Done(inner_.Read(hive, key, name, out));
  }
  bool Write(Hive hive, std::string_view key, std::string_view name,
             const RegValue& value) override {
    // When Active returns null, every call here only passes through.
    TouchLog* log = owner_.Active();
    // The machine's search path is noted element by element rather than as one value.
    const bool searchPath = log && hive == Hive::LocalMachine && IEquals(name, "Path") &&
                            IEquals(KeyName(key), QNLDisk::kEnvironmentKey);
    std::string before;
    // Keys the write may create are noted before it creates them.
    if (log) log->KeysOf(hive, key);
    if (searchPath)
      before = inner_.ReadString(hive, key, name);
    else if (log)
      log->Value(hive, key, name);
    const bool ok = inner_.Write(hive, key, name, value);
    // Only the elements the toolkit adds are its own; the rest of the path is the machine's.
    if (ok && searchPath) log->PathElements(before, value.Text());
    if (ok && log && !searchPath) log->ValueLeft(hive, key, name, &value);
    return Done(ok);
  }
  bool CreateKey(Hive hive, std::string_view key) override {
    if (TouchLog* log = owner_.Active()) log->KeysOf(hive, key);
    return Done(inner_.CreateKey(hive, key));
  }
  bool KeyExists(Hive hive, std::string_view key) override {
    return Done(inner_.KeyExists(hive, key));
  }
  bool DeleteValue(Hive hive, std::string_view key, std::string_view name) override {
    TouchLog* log = owner_.Active();
    // The value's earlier state is noted first; after a successful delete, ValueLeft records "-".
    if (log) log->Value(hive, key, name);
    const bool ok = inner_.DeleteValue(hive, key, name);
    if (ok && log) log->ValueLeft(hive, key, name, nullptr);
    return Done(ok);
  }
  bool DeleteKey(Hive hive, std::string_view key) override {
    return Done(inner_.DeleteKey(hive, key));
  }
  std::vector<std::string> SubKeys(Hive hive, std::string_view key) override {
    auto out = inner_.SubKeys(hive, key);
    // List results carry no flag, so success is taken from the inner registry's error code being
    // zero.
    Done(inner_.ErrorCode() == 0);
    return out;
  }
  std::vector<RegNamedValue> Values(Hive hive, std::string_view key) override {
    auto out = inner_.Values(hive, key);
    Done(inner_.ErrorCode() == 0);
    return out;
  }
  bool BeginChanges(Hive hive) override { return Done(inner_.BeginChanges(hive)); }
  bool EndChanges(Hive hive, bool keep) override { return Done(inner_.EndChanges(hive, keep)); }

 private:
  bool Done(bool ok) { return Mirror(ok, inner_); }
  Registry& inner_;
  TouchingPlatform& owner_;
};

class TouchingPlatform::TouchingProfile : public Profile {
 public:
  TouchingProfile(Profile& inner, TouchingPlatform& owner) : inner_(inner), owner_(owner) {}
  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::string_view file) override {
    std::string out = inner_.Read(section, key, defaultValue, file);
    SetError(inner_.ErrorCode(), inner_.ErrorText());
    return out;
  }
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::string_view file) override {
    TouchLog* log = owner_.Active();
    if (log) {
      // Marked as a settings file, so its W line has the kind "ini".
      log->File(file, true);
      // The file is written whole beside itself first.
      log->Temporaries(QNLUTIL::RemoveBackslash(QNLUTIL::DirectoryPart(std::string(file))));
    }
    const bool ok = inner_.Write(section, key, value, file);
    // Noted as written even when the write fails, so Seal records whatever state the file was left
    // in.
    if (log) log->Written(file);
    if (ok && log) log->EntryLeft(file, section, key, value);
    return Mirror(ok, inner_);
  }

 private:
  Profile& inner_;
  TouchingPlatform& owner_;
};

class TouchingPlatform::TouchingFiles : public Files {
 public:
  TouchingFiles(Files& inner, TouchingPlatform& owner) : inner_(inner), owner_(owner) {}
  TouchingFiles(std::unique_ptr<Files> own, TouchingPlatform& owner)
      : own_(std::move(own)), inner_(*own_), owner_(owner) {}
  // Another thread's files note into the same log (the log takes turns on its own).
  std::unique_ptr<Files> ForAnotherThread() override {
    // Null when the inner port has none for another thread.
    std::unique_ptr<Files> own = inner_.ForAnotherThread();
    if (!own) return nullptr;
    return std::make_unique<TouchingFiles>(std::move(own), owner_);
  }
  bool ToHost(std::string_view path, std::string& host) override {
    return Done(inner_.ToHost(path, host));
  }
  std::string ToWindows(std::string_view hostPath) override { return inner_.ToWindows(hostPath); }
  std::string Canonical(std::string_view path) override { return inner_.Canonical(path); }
  bool Exists(std::string_view path) override { return Done(inner_.Exists(path)); }
  bool IsDirectory(std::string_view path) override { return Done(inner_.IsDirectory(path)); }
  bool GetAttributes(std::string_view path, uint32_t& attributes) override {
    return Done(inner_.GetAttributes(path, attributes));
  }
  bool SetAttributes(std::string_view path, uint32_t attributes) override {
    return Done(inner_.SetAttributes(path, attributes));
  }
  bool Delete(std::string_view path) override {
    Before(path);
    return After(path, inner_.Delete(path));
  }
  bool CreateDirectory(std::string_view path) override {
    if (TouchLog* log = owner_.ActiveForFiles()) log->Folder(path);
    return Done(inner_.CreateDirectory(path));
  }
  bool RemoveDirectory(std::string_view path) override {
    return Done(inner_.RemoveDirectory(path));
  }
  bool Rename(std::string_view from, std::string_view to) override {
    // Both names are noted: the content at "to" is replaced and "from" goes away.
    Before(from);
    Before(to);
    const bool ok = inner_.Rename(from, to);
    After(from, ok);
    return After(to, ok);
  }
  bool GetSize(std::string_view path, int64_t& size) override {
    return Done(inner_.GetSize(path, size));
  }
  bool GetModified(std::string_view path, FileTime& modified) override {
    return Done(inner_.GetModified(path, modified));
  }
  bool SetModified(std::string_view path, const FileTime& modified) override {
    return After(path, inner_.SetModified(path, modified));
  }
  std::vector<DirEntry> List(std::string_view directory) override { return inner_.List(directory); }
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override {
    // Only opens that can change the file are noted.
    if (mode != OpenMode::Read) Before(path);
    auto file = inner_.Open(path, mode);
    if (mode != OpenMode::Read) After(path, file != nullptr);
    Done(file != nullptr);
    return file;
  }
  std::unique_ptr<File> CreateTemporary(std::string_view directory, std::string& path) override {
    // Noted before the file exists: a program killed while it writes leaves it in a folder the
    // next program looks in.
    if (TouchLog* log = owner_.ActiveForFiles()) log->Temporaries(directory);
    auto file = inner_.CreateTemporary(directory, path);
    Done(file != nullptr);
    return file;
  }
  int RemoveStaleTemporaries(std::string_view directory) override {
    return inner_.RemoveStaleTemporaries(directory);
  }
  bool ReadAll(std::string_view path, std::string& data) override {
    return Done(inner_.ReadAll(path, data));
  }
  bool WriteAll(std::string_view path, std::string_view data) override {
    Before(path);
    return After(path, inner_.WriteAll(path, data));
  }
  bool Link(std::string_view existing, std::string_view link) override {
    Before(link);
    return After(link, inner_.Link(existing, link));
  }
  bool RemoveTree(std::string_view folder) override {
    // While changes are noted, each file that goes is noted on its way.
    if (owner_.ActiveForFiles()) return Files::RemoveTree(folder);
    return Done(inner_.RemoveTree(folder));
  }
  bool SyncFileSystem(std::string_view path) override { return Done(inner_.SyncFileSystem(path)); }
  std::string FileSystemOf(std::string_view path) override { return inner_.FileSystemOf(path); }
  void HoldDriveMap() override { inner_.HoldDriveMap(); }
  void ReleaseDriveMap() override { inner_.ReleaseDriveMap(); }
  bool FreeSpace(std::string_view path, int64_t& bytes) override {
    return Done(inner_.FreeSpace(path, bytes));
  }
  bool MakePrivate(std::string_view folder) override { return Done(inner_.MakePrivate(folder)); }
  std::unique_ptr<File> OpenExclusive(std::string_view path) override {
    auto file = inner_.OpenExclusive(path);
    Done(file != nullptr);
    return file;
  }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  bool SetCurrentDirectory(std::string_view path) override {
    return Done(inner_.SetCurrentDirectory(path));
  }
  std::string ProgramPath() override { return inner_.ProgramPath(); }

 private:
  // Before keeps a file's earlier content; After queues the path for Seal whether or not the call
  // succeeded.
  void Before(std::string_view path) {
    if (TouchLog* log = owner_.ActiveForFiles()) log->File(path);
  }
  bool After(std::string_view path, bool ok) {
    if (TouchLog* log = owner_.ActiveForFiles()) log->Written(path);
    return Done(ok);
  }
  bool Done(bool ok) { return Mirror(ok, inner_); }
  // Declared before inner_ so that it is set first; the second constructor binds inner_ to *own_.
  std::unique_ptr<Files> own_;  // the inner Files, when it is this one's own
  Files& inner_;
  TouchingPlatform& owner_;
};

class TouchingPlatform::TouchingShell : public Shell {
 public:
  TouchingShell(Shell& inner, TouchingPlatform& owner) : inner_(inner), owner_(owner) {}
  intptr_t Open(std::string_view file, std::string_view parameters, std::string_view directory,
                ShowMode mode) override {
    const intptr_t r = inner_.Open(file, parameters, directory, mode);
    SetError(inner_.ErrorCode(), inner_.ErrorText());
    return r;
  }
  std::string SpecialFolder(int csidl) override {
    std::string folder = inner_.SpecialFolder(csidl);
    SetError(inner_.ErrorCode(), inner_.ErrorText());
    return folder;
  }
  std::string SearchPath(std::string_view program) override { return inner_.SearchPath(program); }
  bool AddLauncher(int specialFolder, const zov::Launcher& launcher) override {
    const bool ok = inner_.AddLauncher(specialFolder, launcher);
    // The launcher is noted only when it was made and a log is active.
    if (TouchLog* log = owner_.Active(); ok && log) log->Launcher(specialFolder, launcher.name);
    SetError(inner_.ErrorCode(), inner_.ErrorText());
    return ok;
  }
  bool RemoveLauncher(int specialFolder, std::string_view name) override {
    // Removing a launcher is not noted.
    const bool ok = inner_.RemoveLauncher(specialFolder, name);
    SetError(inner_.ErrorCode(), inner_.ErrorText());
    return ok;
  }

 private:
  Shell& inner_;
  TouchingPlatform& owner_;
};

// Wraps each port of inner; platform_ gathers the wrapped ports with inner's clock, which is left
// unwrapped.
TouchingPlatform::TouchingPlatform(Platform& inner)
    : inner_(inner),
      registry_(std::make_unique<TouchingRegistry>(inner.registry, *this)),
      profile_(std::make_unique<TouchingProfile>(inner.profile, *this)),
      files_(std::make_unique<TouchingFiles>(inner.files, *this)),
      shell_(std::make_unique<TouchingShell>(inner.shell, *this)),
      platform_(std::make_unique<Platform>(
          Platform{*registry_, *profile_, *files_, *shell_, inner.clock})) {}

TouchingPlatform::~TouchingPlatform() {
  // Ending on destruction seals the paths written since Begin.
  End();
}

void TouchingPlatform::Begin(std::string_view root) {
  const std::string r = QNLUTIL::AppendBackslash(root);
  // Beginning the same root again keeps the current log and its pending notes.
  if (owned_ && IEquals(owned_->Root(), r)) return;
  End();
  // The log reads and writes through inner's unwrapped ports, so its own files and reads are never
  // noted into itself.
  owned_ = std::make_unique<TouchLog>(inner_.files, inner_.registry, r);
  // A missing file leaves an empty log; a refused log keeps its reason for Check.
  owned_->Load();
  log_ = owned_.get();
}

void TouchingPlatform::End() {
  if (!owned_) return;
  // Cleared before Seal so that no port notes into the log while it is being sealed and destroyed.
  log_ = nullptr;
  owned_->Seal();
  owned_.reset();
}

}  // namespace zov
