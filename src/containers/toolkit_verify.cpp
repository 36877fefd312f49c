/*
 * Checks an install in a root against its record and puts back what a repair may.
 * ToolkitVerify::Run loads the installed record and the log of changes, then compares recorded
 * files by CRC-32 and SHA-256 and lists unrecorded files in recorded folders. It also compares the
 * last logged registry values, INI entries, shortcuts and search-path elements with what is there
 * now, collecting findings that render as text or JSON. ToolkitRepair::Run turns the findings it
 * may act on into files wanted from a RepairSource and plan steps. It applies them in one
 * InstallTransaction, abandoned when a file cannot be brought or is in use.
 */
#include "containers/toolkit_verify.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "containers/state_lines.h"
#include "containers/touch_log.h"
#include "util/crc.h"
#include "util/qnl_disk.h"
#include "util/sha256.h"
#include "util/text.h"

namespace zov {

namespace {

// Digest reads files in 256 KiB blocks, one buffer per call.
constexpr size_t kBlock = size_t{256} << 10;

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// This and HiveOf treat any number other than "1" or "2" as the current user's hive.
const char* HiveName(const std::string& number) {
  return number == "1" ? "HKLM" : number == "2" ? "HKCR" : "HKCU";
}

Hive HiveOf(const std::string& number) {
  return number == "1" ? Hive::LocalMachine : number == "2" ? Hive::ClassesRoot : Hive::CurrentUser;
}

// A value as people read it: strings as text, numbers in decimal, the rest in hex.
std::string Shown(const std::string& encoded) {
  // "-" is how Run encodes an absent value, shown as "(none)"; a value that does not decode is
  // shown as stored.
  if (encoded == "-") return "(none)";
  RegValue v;
  if (!TouchLog::DecodeValue(encoded, v)) return encoded;
  if (v.IsString()) return v.Text();
  if (v.type == RegType::Dword && v.data.size() == 4) {
    uint32_t n = 0;
    // The four bytes are taken least significant first: bytes 10 00 00 00 in hex give 16.
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(v.data[i]);
    return std::to_string(n);
  }
  return encoded;
}

// The toolkit's temporary files and our own names, which no install records.
bool Transient(std::string_view name) {
  // Matches, in any case, a 13-character name starting "zov" with ".tmp" at position 9, so six
  // characters between, or exactly ".zovsetup".
  const std::string lower = Lower(name);
  return (lower.size() == 13 && lower.compare(0, 3, "zov") == 0 &&
          lower.compare(9, 4, ".tmp") == 0) ||
         lower == ".zovsetup";
}

}  // namespace

// A copy of a recorded file that a repair or an uninstall kept for the user ("NAME.user",
// "NAME.user2"): named when it was made, and the user's.
bool ToolkitVerify::UserCopy(const std::string& rel) const {
  // The part before the last ".user" must be a recorded file and the part after only digits, an
  // empty one included: "a.dll.user" and "a.dll.user2" match when "a.dll" is recorded,
  // "a.dll.users" does not.
  const size_t at = Lower(rel).rfind(".user");
  if (at == std::string::npos || !record_.files.count(rel.substr(0, at))) return false;
  const std::string number = rel.substr(at + 5);
  return number.find_first_not_of("0123456789") == std::string::npos;
}

namespace {

std::vector<std::string> Places(Platform& platform, const std::string& root) {
  // The root and two shell folders, each with a trailing backslash; a folder path of three
  // characters or fewer, an empty one included, is left out. Run hands these to the change log's
  // Check.
  std::vector<std::string> places{root};
  for (int folder : {0, 23}) {
    const std::string f = platform.shell.SpecialFolder(folder);
    if (f.size() > 3) places.push_back(QNLUTIL::AppendBackslash(f));
  }
  return places;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  // Bytes that are no UTF-8 would make the line no JSON: they go as \u00XX.
  std::string checked;
  for (size_t i = 0; i < out.size();) {
    const auto c = static_cast<unsigned char>(out[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = n > 0 && i + n <= out.size();
    for (size_t k = 1; valid && k < n; ++k)
      valid = (static_cast<unsigned char>(out[i + k]) >> 6) == 2;
    if (valid) {
      checked.append(out, i, n);
      i += n;
    } else {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      checked += u;
      ++i;
    }
  }
  return checked + "\"";
}

const char* VerifyFinding::KindName() const {
  switch (kind) {
    case MissingFile:
      return "missing";
    case ChangedFile:
      return "changed";
    case ExtraFile:
      return "extra";
    case Value:
      return "value";
    case IniEntry:
      return "ini";
    case PathElement:
      return "path";
    case Shortcut:
      return "shortcut";
    case Unfinished:
      return "unfinished";
  }
  return "?";
}

// Labels are padded to one width so subjects line up; a changed file shows its installed SHA-256
// only when one was recorded, its found one always.
std::string VerifyFinding::Text() const {
  const std::string s = EscapeControls(subject);
  switch (kind) {
    case MissingFile:
      return "missing   " + s + "  (CRC-32 " + expected +
             (expectedSha256.empty() ? "" : ", SHA-256 " + expectedSha256) + ")";
    case ChangedFile:
      return "changed   " + s + "  CRC-32 " + found + " (installed " + expected + ")" +
             (expectedSha256.empty()
                  ? ", SHA-256 " + foundSha256
                  : ", SHA-256 " + foundSha256 + " (installed " + expectedSha256 + ")");
    case ExtraFile:
      return "extra     " + s + "  CRC-32 " + found + ", SHA-256 " + foundSha256;
    case Value:
      return "value     " + s + " = " + EscapeControls(found) + " (installed " +
             EscapeControls(expected) + ")";
    case IniEntry:
      return "ini       " + s + " = " + EscapeControls(found) + " (installed " +
             EscapeControls(expected) + ")";
    case PathElement:
      return "path      " + s + " is no longer in the search path";
    case Shortcut:
      return "shortcut  " + s + " " + found;
    case Unfinished:
      return "unfinished " + s;
  }
  return s;
}

// File kinds use crc32 and sha256 for the recorded sums and found_ keys for what is on disk; other
// kinds use expected and found. Empty fields are left out, repairable never is.
std::string VerifyFinding::Json() const {
  std::string j = "{\"kind\": " + JsonString(KindName()) + ", \"subject\": " + JsonString(subject);
  const bool file = kind == MissingFile || kind == ChangedFile || kind == ExtraFile;
  if (file) {
    if (!expected.empty()) j += ", \"crc32\": " + JsonString(expected);
    if (!expectedSha256.empty()) j += ", \"sha256\": " + JsonString(expectedSha256);
    if (!found.empty()) j += ", \"found_crc32\": " + JsonString(found);
    if (!foundSha256.empty()) j += ", \"found_sha256\": " + JsonString(foundSha256);
  } else {
    if (!expected.empty()) j += ", \"expected\": " + JsonString(expected);
    if (!found.empty()) j += ", \"found\": " + JsonString(found);
  }
  j += std::string(", \"repairable\": ") + (repairable ? "true" : "false") + "}";
  return j;
}

// ---- Verify ----------------------------------------------------------------------------------

ToolkitVerify::ToolkitVerify(Platform& platform, std::string root)
    : platform_(platform), root_(QNLUTIL::AppendBackslash(root)) {}

// Reads the file once, feeding each block to both CRC-32 and SHA-256; a failed open or a negative
// read fails the digest and leaves crc and sha256 as they were. `size` may be null.
bool ToolkitVerify::Digest(zov::Files& files, const std::string& path, uint32_t& crc,
                           std::string& sha256, int64_t* size) {
  auto file = files.Open(path, OpenMode::Read);
  if (!file) return false;
  std::vector<char> block(kBlock);
  Sha256 sha;
  uint32_t reg = kChecksumStart;
  int64_t total = 0;
  for (;;) {
    const int64_t n = file->Read(block.data(), static_cast<int64_t>(block.size()));
    if (n < 0) return false;
    if (n == 0) break;
    reg = ChecksumUpdate(reg, block.data(), static_cast<size_t>(n));
    sha.Update(block.data(), static_cast<size_t>(n));
    total += n;
  }
  // The checksum of an empty file is 0, as the extraction records it.
  crc = total == 0 ? 0 : reg;
  sha256 = sha.FinalHex();
  if (size) *size = total;
  return true;
}

bool ToolkitVerify::Run() {
  findings_.clear();
  bytesRead_ = 0;
  std::string message;
  // A damaged state file fails with its own message; a missing one, or one recording no file,
  // fails with the nothing-installed text.
  const StateFile state = LoadInstalled(platform_.files, root_, record_, message);
  if (state == StateFile::Damaged) {
    reason_ = message;
    return false;
  }
  if (state == StateFile::Missing || record_.files.empty()) {
    reason_ = "Nothing of the toolkit is recorded as installed in " + root_ + ".";
    return false;
  }
  TouchLog touched(platform_.files, platform_.registry, root_);
  std::string why;
  // Only a log that loads is checked; one that fails Check makes the whole verify fail.
  if (touched.Load() && !touched.Check(Places(platform_, root_), why)) {
    reason_ = DamagedState("log of changes", root_, StateFolder(root_) + "touched", why);
    return false;
  }
  // A file our programs wrote after it was installed (the finishing points the tools file
  // at the root) is as installed while it is as one of those writes left it: a rollback puts
  // back the copy an earlier finishing made, as the uninstall and rollback plans also take it.
  for (const TouchEntry& e : touched.Entries())
    if (e.kind == 'A') rewritten_[e.a].insert(e.b + "|" + e.c + "|" + e.d);
  CheckFiles();
  CheckExtras();
  // What the finishing made is compared with what our programs' last writes left.
  {
    // Latest note per value, entry and shortcut, in the order first noted.
    std::vector<std::string> order;
    std::map<std::string, const TouchEntry*> latest;
    std::map<std::string, const TouchEntry*> lastState;  // lower-case path -> its 'A'
    std::set<std::string> shortcuts;
    std::vector<std::string> elements;
    for (const TouchEntry& e : touched.Entries()) {
      std::string id;
      // Values match on hive and on key and name in any case; INI entries on file, section and
      // name in any case.
      if (e.kind == 'V') id = "V|" + e.a + "|" + Lower(e.b) + "|" + Lower(e.c);
      if (e.kind == 'E') id = "E|" + Lower(e.a) + "|" + Lower(e.b) + "|" + Lower(e.c);
      if (!id.empty()) {
        // order keeps each id where it first appears, while latest is overwritten, so two notes
        // for one value keep the first position and the second's data.
        if (!latest.count(id)) order.push_back(id);
        latest[id] = &e;
      }
      if (e.kind == 'A') lastState[Lower(e.a)] = &e;
      // Each ".lnk" path written by a 'W' note is queued once, compared case-insensitively.
      if (e.kind == 'W' && IEndsWith(e.a, ".lnk") && shortcuts.insert(Lower(e.a)).second)
        order.push_back("S|" + e.a);
      if (e.kind == 'P') elements.push_back(e.a);
    }
    for (const std::string& id : order) {
      if (id[0] == 'S') {
        const std::string path = id.substr(2);
        auto st = lastState.find(Lower(path));
        // A shortcut with no 'A' note, or whose last one records "-" as its size, is not checked.
        if (st == lastState.end() || st->second->b == "-") continue;  // ours removed it
        int64_t size = -1;
        VerifyFinding f;
        f.kind = VerifyFinding::Shortcut;
        f.subject = path;
        // Gone is repairable; a size differing from the logged one is reported without setting
        // repairable here.
        if (!platform_.files.GetSize(path, size)) {
          f.found = "is gone";
          f.repairable = true;
        } else if (std::to_string(size) != st->second->b) {
          // The user's own shortcut, like the user's file, is replaced only when forced.
          f.found = "was changed";
        } else {
          continue;
        }
        findings_.push_back(std::move(f));
        continue;
      }
      const TouchEntry& e = *latest[id];
      VerifyFinding f;
      f.repairable = true;
      if (e.kind == 'V') {
        RegValue now;
        const bool there = platform_.registry.Read(HiveOf(e.a), e.b, e.c, now);
        // An absent value encodes as "-", so a note that recorded a removal matches while the
        // value stays absent.
        const std::string found = there ? TouchLog::EncodeValue(now) : "-";
        if (found == e.d) continue;
        f.kind = VerifyFinding::Value;
        f.subject = std::string(HiveName(e.a)) + "\\" + e.b + "\\" + e.c;
        f.expected = Shown(e.d);
        f.found = Shown(found);
        f.step = {PlanStep::Value, e.a, e.b, e.c, e.d};
      } else {
        // A marker no INI line can hold tells a missing entry from an empty one.
        const std::string missing("\x01");
        const std::string now = platform_.profile.Read(e.b, e.c, missing, e.a);
        if (now == e.d) continue;
        f.kind = VerifyFinding::IniEntry;
        f.subject = e.a + " [" + e.b + "] " + e.c;
        f.expected = e.d;
        f.found = now == missing ? "(none)" : now;
        f.step = {PlanStep::IniEntry, e.a, e.b, e.c, e.d};
      }
      findings_.push_back(std::move(f));
    }
    if (!elements.empty()) {
      // Each logged element is looked for, case-insensitively, among the machine's current Path
      // elements; each absent one becomes a repairable finding.
      const std::string path =
          platform_.registry.ReadString(Hive::LocalMachine, QNLDisk::kEnvironmentKey, "Path");
      const std::vector<std::string> now = TouchLog::PathList(path);
      for (const std::string& e : elements) {
        if (std::any_of(now.begin(), now.end(),
                        [&](const std::string& n) { return IEquals(n, e); }))
          continue;
        VerifyFinding f;
        f.kind = VerifyFinding::PathElement;
        f.subject = e;
        f.repairable = true;
        findings_.push_back(std::move(f));
      }
    }
  }
  if (!record_.finished) {
    VerifyFinding f;
    f.kind = VerifyFinding::Unfinished;
    f.subject = "the finishing of the last install has not run (zovsetup register runs it)";
    findings_.push_back(std::move(f));
  }
  // reason_ is cleared on success, so it holds text only after a false return.
  reason_.clear();
  return true;
}

void ToolkitVerify::CheckFiles() {
  for (const auto& [rel, crc] : record_.files) {
    const std::string path = root_ + rel;
    VerifyFinding f;
    f.subject = rel;
    f.expected = Hex8(crc);
    if (auto d = record_.sha256.find(rel); d != record_.sha256.end()) f.expectedSha256 = d->second;
    uint32_t attributes = 0;
    uint32_t now = 0;
    std::string sha;
    int64_t size = 0;
    // A path that cannot be queried, or is a folder, counts as missing.
    if (!platform_.files.GetAttributes(path, attributes) || (attributes & attr::kDirectory)) {
      f.kind = VerifyFinding::MissingFile;
      f.repairable = true;
    } else if (!Digest(platform_.files, path, now, sha, &size)) {
      // There but unreadable: as good as changed, and never overwritten unasked.
      f.kind = VerifyFinding::ChangedFile;
      f.found = "unreadable";
    } else {
      bytesRead_ += size;
      // Unchanged when the CRC-32 matches and, if a SHA-256 was recorded, that matches too; with
      // none recorded the CRC alone decides.
      if (now == crc && (f.expectedSha256.empty() || f.expectedSha256 == sha)) continue;
      // A differing file is still accepted when its size and modified time equal a state one of
      // our logged writes left, such as "1200|55|0" for 1200 bytes, 55 seconds, 0 nanoseconds.
      if (auto w = rewritten_.find(path); w != rewritten_.end()) {
        FileTime modified;
        if (platform_.files.GetModified(path, modified) &&
            w->second.count(std::to_string(size) + "|" + std::to_string(modified.seconds) + "|" +
                            std::to_string(modified.nanos)))
          continue;
      }
      f.kind = VerifyFinding::ChangedFile;
      f.found = Hex8(now);
      f.foundSha256 = sha;
    }
    findings_.push_back(std::move(f));
  }
}

void ToolkitVerify::CheckExtras() {
  for (const std::string& folder : record_.folders) {
    // Only each recorded folder's direct entries are listed; subfolders, transient names, recorded
    // files and user copies are skipped.
    for (const DirEntry& e : platform_.files.List(root_ + folder)) {
      if (e.directory || Transient(e.name)) continue;
      const std::string rel = folder + "\\" + e.name;
      if (record_.files.count(rel) || UserCopy(rel)) continue;
      VerifyFinding f;
      f.kind = VerifyFinding::ExtraFile;
      f.subject = rel;
      uint32_t crc = 0;
      int64_t size = 0;
      // An extra file that cannot be read is still reported, with its found sums empty.
      if (Digest(platform_.files, root_ + rel, crc, f.foundSha256, &size)) {
        f.found = Hex8(crc);
        bytesRead_ += size;
      }
      findings_.push_back(std::move(f));
    }
  }
}

// ---- Repair ----------------------------------------------------------------------------------

ToolkitRepair::ToolkitRepair(Platform& platform, std::string root, std::string release)
    : platform_(platform), root_(QNLUTIL::AppendBackslash(root)), release_(std::move(release)) {}

bool ToolkitRepair::Run(const std::vector<VerifyFinding>& findings, bool force,
                        const RepairSource& source) {
  kept_.clear();
  moved_.clear();
  repaired_.clear();
  InstalledRecord record;
  std::string message;
  // Fails unless the state file is valid; a missing one with no message gets the nothing-installed
  // text.
  if (LoadInstalled(platform_.files, root_, record, message) != StateFile::Valid) {
    SetError(InstallTransaction::kErrUnsettled,
             message.empty() ? "Nothing of the toolkit is recorded as installed in " + root_ + "."
                             : message);
    return false;
  }
  std::map<std::string, uint32_t, ILess> wanted;
  std::vector<PlanStep> steps;
  std::vector<std::string> elements;
  for (const VerifyFinding& f : findings) {
    switch (f.kind) {
      case VerifyFinding::MissingFile:
      case VerifyFinding::ChangedFile: {
        auto it = record.files.find(f.subject);
        // A finding for a file no longer in the record is ignored.
        if (it == record.files.end()) break;
        // Without force a changed file goes to kept_ and is left alone; missing files are always
        // brought back.
        if (f.kind == VerifyFinding::ChangedFile && !force) {
          kept_.push_back(f.subject);
          break;
        }
        wanted[it->first] = it->second;
        break;
      }
      case VerifyFinding::Value:
      case VerifyFinding::IniEntry:
        steps.push_back(f.step);
        repaired_.push_back(f.subject);
        break;
      case VerifyFinding::PathElement:
        elements.push_back(f.subject);
        repaired_.push_back(f.subject);
        break;
      // Extra files, shortcuts and the unfinished note are not repaired here.
      default:
        break;
    }
  }
  if (!elements.empty()) {
    // The elements go back at the end of the machine's search path, its type kept.
    RegValue path;
    const bool there =
        platform_.registry.Read(Hive::LocalMachine, QNLDisk::kEnvironmentKey, "Path", path) &&
        path.IsString();
    std::string text = there ? path.Text() : std::string();
    while (!text.empty() && text.back() == ';') text.pop_back();
    // Trailing semicolons go first, then each element is appended: "C:\a;" with element "X"
    // becomes "C:\a;X". An absent or non-string Path starts empty and is written as ExpandSz.
    for (const std::string& e : elements) text += (text.empty() ? "" : ";") + e;
    steps.push_back(
        {PlanStep::Value, "1", std::string(QNLDisk::kEnvironmentKey), "Path",
         TouchLog::EncodeValue(RegValue::String(text, there ? path.type : RegType::ExpandSz))});
  }
  // Nothing to do: success without opening a transaction.
  if (wanted.empty() && steps.empty()) {
    ClearError();
    return true;
  }
  InstallTransaction install(platform_, root_, release_);
  if (!install.Begin()) {
    SetError(install.ErrorCode(), install.ErrorText());
    return false;
  }
  recovered_ = install.Recovered();
  if (!wanted.empty()) {
    std::string why;
    // source returns the names it could not bring; any one abandons the transaction before a step
    // runs.
    const std::vector<std::string> missing = source(wanted, install, why);
    if (!missing.empty()) {
      install.Abandon();
      std::string names;
      for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
      SetError(win32::kFileNotFound, "The repair cannot bring " + names +
                                         (why.empty() ? std::string() : " (" + why + ")") +
                                         "; nothing was changed.");
      return false;
    }
    for (const auto& [rel, crc] : wanted) {
      (void)crc;
      // A user's copy moves aside; the name it takes is the first one free now.
      if (platform_.files.Exists(root_ + rel)) {
        const std::string aside = UserCopyName(platform_.files, root_, rel);
        steps.push_back({PlanStep::Keep, rel, aside.substr(root_.size()), {}, {}});
        moved_.push_back(aside);
      }
      repaired_.push_back(rel);
    }
  }
  install.Repairing(std::move(steps));
  // Files in use stop the repair before commit, with everything abandoned.
  if (const auto busy = install.FilesInUse(); !busy.empty()) {
    install.Abandon();
    SetError(InstallTransaction::kErrInUse, InstallTransaction::InUseText(busy));
    return false;
  }
  if (!install.Commit()) {
    SetError(install.ErrorCode(), install.ErrorText());
    return false;
  }
  ClearError();
  return true;
}

}  // namespace zov
