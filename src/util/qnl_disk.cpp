/*
 * Implements the path, launch and registry helpers of QNLUTIL and the QNLDisk operations built on
 * them: IDE root lookup in the registry, file and directory creation and removal, an in-memory
 * text buffer that is loaded, edited and saved, a block-wise file checksum, and adding a folder to
 * the machine search path. Files, registry, shell and clock are reached through the Platform held
 * by QNLUTIL, and failures go through Fail into the inherited error state. The buffer methods
 * share the buffer, its loaded flag and the last replacement count, so SaveBufferToFile needs
 * SetBuffer or LoadFileToBuffer first.
 */
#include "util/qnl_disk.h"

#include <algorithm>
#include <array>
#include <vector>

#include "util/crc.h"
#include "util/launch_report.h"
#include "util/text.h"

namespace zov {

namespace {

// Paths are cut to 260 characters before a trailing dot or backslash is handled.
constexpr size_t kMaxPath = 260;

// Keys of the IDE vendor holding the value "root", in lookup order.
struct RootKeys {
  std::string_view code;
  // getOrder serves GetClarionRoot and findOrder FindClarionRoot; getOrder is empty for C90, so
  // GetClarionRoot finds nothing for it, and for C111 the two orders try the same two keys in
  // opposite order.
  std::vector<std::string_view> getOrder;
  std::vector<std::string_view> findOrder;
};

// Built once on first use and returned by reference.
const std::array<RootKeys, 5>& RootKeyTable() {
  static const std::array<RootKeys, 5> table{{
      {"C90", {}, {"SOFTWARE\\SoftVelocity\\Clarion90"}},
      {"C91", {"SOFTWARE\\SoftVelocity\\Clarion91"}, {"SOFTWARE\\SoftVelocity\\Clarion91"}},
      {"C10", {"SOFTWARE\\SoftVelocity\\Clarion10"}, {"SOFTWARE\\SoftVelocity\\Clarion10"}},
      {"C11", {"SOFTWARE\\SoftVelocity\\Clarion11"}, {"SOFTWARE\\SoftVelocity\\Clarion11"}},
      {"C111",
       {"SOFTWARE\\SoftVelocity\\Clarion11.1", "SOFTWARE\\SoftVelocity\\Clarion111"},
       {"SOFTWARE\\SoftVelocity\\Clarion111", "SOFTWARE\\SoftVelocity\\Clarion11.1"}},
  }};
  return table;
}

// Right-trimmed, cut to the path limit, a trailing dot dropped.
std::string PathBase(std::string_view path) {
  // Trailing blanks are removed before the cut, so "C:\Tools. " becomes "C:\Tools." and then
  // "C:\Tools".
  std::string p = Cut(RTrim(path), kMaxPath);
  if (!p.empty() && p.back() == '.') p.pop_back();
  return p;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// ---- QNLUTIL -------------------------------------------------------------------------------

std::string QNLUTIL::AppendBackslash(std::string_view path) {
  // Only a backslash counts as the ending separator: "C:\A" gives "C:\A\", and a path ending in
  // '/' gets a backslash added after it.
  std::string p = PathBase(path);
  if (!p.empty() && p.back() != '\\') p.push_back('\\');
  return p;
}

// Removes one trailing backslash only; an empty or blank path stays empty.
std::string QNLUTIL::RemoveBackslash(std::string_view path) {
  std::string p = PathBase(path);
  if (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

std::string QNLUTIL::DirectoryPart(std::string_view path, bool withoutDrive) {
  std::string p = LTrim(path);
  // Keeps everything up to and including the last backslash, with leading blanks removed; with no
  // backslash the result is empty.
  size_t last = p.rfind('\\');
  if (last == std::string::npos) return {};
  std::string dir = p.substr(0, last + 1);
  if (!withoutDrive) return dir;
  // With withoutDrive, "C:\A\b.txt" gives "\A\", a path already starting with a backslash is kept,
  // and a relative "A\b.txt" gives "\A\".
  if (dir.size() >= 3 && dir[1] == ':' && dir[2] == '\\') return dir.substr(2);
  if (dir[0] == '\\') return dir;
  return "\\" + dir;
}

std::string QNLUTIL::UrlFilePart(std::string_view url) {
  std::string u = RTrim(url);
  size_t last = u.rfind('/');
  return last == std::string::npos ? u : u.substr(last + 1);
}

std::string QNLUTIL::FilePart(std::string_view path) {
  // Text containing "http:" is treated as a URL and split at its last '/'; other text is split at
  // its last backslash.
  if (IFind(path, "http:") != std::string_view::npos) return UrlFilePart(path);
  size_t last = path.rfind('\\');
  if (last != std::string_view::npos) return RTrim(path.substr(last + 1));
  return RTrim(path);
}

std::string QNLUTIL::ProgramDirectory() {
  // The result is lower-cased, so callers compare it with lower-case text.
  return Lower(DirectoryPart(platform_.files.ProgramPath()));
}

std::string QNLUTIL::ProgramFileName() {
  return Lower(FilePart(platform_.files.ProgramPath()));
}

bool QNLUTIL::Launch(std::string_view file, std::string_view directory, bool noDirectory,
                     ShowMode mode) {
  std::string dir = noDirectory ? std::string() : RTrim(directory);
  // The file is right-trimmed and cut to 2499 characters; the directory is ignored when
  // noDirectory is set.
  const std::string target = Cut(RTrim(file), 2499);
  // A shell result above 32 counts as success; anything else is reported with the shell's error
  // text, and false is returned.
  if (platform_.shell.Open(target, "", dir, mode) > 32) return true;
  ReportLaunchFailure(target, platform_.shell.ErrorText());
  return false;
}

bool QNLUTIL::ShellOpen(std::string_view file, std::string_view directory, bool noDirectory) {
  return Launch(file, directory, noDirectory, ShowMode::Normal);
}

bool QNLUTIL::ShellOpenHidden(std::string_view file, std::string_view directory, bool noDirectory) {
  return Launch(file, directory, noDirectory, ShowMode::Hidden);
}

void QNLUTIL::SleepMilliseconds(uint32_t n) {
  platform_.clock.SleepMs(n);
}
void QNLUTIL::SleepSeconds(uint32_t n) {
  platform_.clock.SleepMs(n * 1000);
}

int QNLUTIL::SwitchPosition(std::string_view switches, std::string_view sw) {
  std::string needle = Lower(RTrim(sw));
  if (needle.empty()) return 0;
  size_t pos = Lower(switches).find(needle);
  // The 1-based position of the switch in the switch text, compared in lower case, or 0 when
  // absent or blank: "/Q" in "/s /q" gives 4.
  return pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
}

// ---- IDE-root lookup -----------------------------------------------------------------------

std::string QNLDisk::LookupRoot(std::string_view code, bool findOrder) {
  // Trimmed and upper-cased, so "c111" matches the row "C111".
  std::string rel = Upper(Trim(code));
  for (const auto& row : RootKeyTable()) {
    if (rel != row.code) continue;
    for (std::string_view key : findOrder ? row.findOrder : row.getOrder) {
      // For each key, the current user's value is tried before the machine's; the first value that
      // is not blank after a cut to 1024 characters wins.
      for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        std::string value = RTrim(Cut(platform_.registry.ReadString(hive, key, "root"), 1024));
        if (!value.empty()) return value;
      }
    }
  }
  return {};
}

std::string QNLDisk::GetClarionRoot(std::string_view code) {
  std::string root = LookupRoot(code, false);
  // An empty lookup stays empty instead of becoming a lone backslash.
  return root.empty() ? std::string() : AppendBackslash(root);
}

std::string QNLDisk::FindClarionRoot(std::string_view code) {
  std::string root = LookupRoot(code, true);
  // A registry value that is only a dot still counts as found: it gives an empty root.
  if (root.empty()) return GetReleasePathSetting(code);
  return AppendBackslash(root);
}

std::string QNLDisk::GetReleasePathSetting(std::string_view code) {
  std::string rel = RTrim(code);
  // Only codes of three or four characters are looked up; the value name is the code in upper case
  // followed by PATH, so "c91" reads "C91PATH".
  if (rel.size() != 3 && rel.size() != 4) return {};
  std::string value = RTrim(platform_.registry.ReadString(
      Hive::CurrentUser, "Software\\ZOVToolsAll", Upper(LTrim(rel)) + "PATH"));
  return value.empty() ? std::string() : AppendBackslash(value);
}

// ---- Files and directories -----------------------------------------------------------------

bool QNLDisk::PathExists(std::string_view path) {
  // "C:\" and "C:" both end up checked as "C:\".
  std::string p = RTrim(path);
  if (!p.empty() && p.back() == '\\') p.pop_back();
  if (p.empty()) return false;
  // A bare drive names its root.
  if (p.size() == 2 && p[1] == ':') p.push_back('\\');
  return platform_.files.Exists(p);
}

bool QNLDisk::RemoveFile(std::string_view path) {
  std::string p = RTrim(path);
  Files& files = platform_.files;
  bool deleted = false;
  bool seen = false;
  // Up to five rounds: a round in which the file is absent does nothing, and the loop stops after
  // the first round that could set the attributes to archive alone, which clears a read-only flag,
  // and call Delete.
  for (int attempt = 0; attempt < 5 && !deleted; ++attempt) {
    if (!files.Exists(p)) continue;
    seen = true;
    if (files.SetAttributes(p, attr::kArchive)) {
      files.Delete(p);
      deleted = true;
    }
  }
  // A file not found in any round counts as removed.
  if (!seen) return true;
  // Also a file whose attributes could not be changed is still there: that is a failure.
  if (files.Exists(p)) {
    Fail(kErrRemoveFile, "File could not be removed: " + p);
    return false;
  }
  return true;
}

int QNLDisk::CreateDirectoryPath(std::string_view path) {
  Files& files = platform_.files;
  std::string p = RTrim(path);
  if (p.empty()) p = files.CurrentDirectory();
  while (p.size() > 1 && IsSeparator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();

  // Everything before the first component that may have to be created.
  size_t start = 0;
  // start marks where the parts that may be created begin: after "C:\" (3) or "C:" (2), after
  // "\\server\share", or after a leading separator.
  if (p.size() >= 2 && p[1] == ':') {
    start = (p.size() >= 3 && p[2] == '\\') ? 3 : 2;
  } else if (p.rfind("\\\\", 0) == 0) {
    // For "\\srv\sh\a" the share ends at 8, so "\\srv\sh" is never created.
    start = p.find('\\', p.find('\\', 2) + 1);  // \\server\share\ cannot be created
    if (start == std::string::npos) start = p.size();
  } else if (!p.empty() && IsSeparator(p[0])) {
    start = 1;
  }

  // Each prefix that ends at a separator or at the end is created when missing, top down: "C:\A\B"
  // tries "C:\A" and then "C:\A\B". Only the final IsDirectory decides the result.
  for (size_t i = start; i <= p.size(); ++i) {
    if (i < p.size() && !IsSeparator(p[i])) continue;
    std::string prefix = p.substr(0, i);
    if (prefix.size() <= start) continue;
    if (!files.IsDirectory(prefix)) files.CreateDirectory(prefix);
  }
  if (files.IsDirectory(p)) return 1;
  Fail(kErrCreateDirectory, "Directory could not be created: " + p);
  return 0;
}

// ---- Text buffer ---------------------------------------------------------------------------

size_t QNLDisk::SetBuffer(std::string_view text, size_t size, bool useTextLength) {
  // The buffer holds size characters, or the text's length when useTextLength is set, with the
  // text copied in and the rest zero-filled; SetBuffer("abc", 5, false) gives "abc\0\0" and
  // returns 5.
  size_t capacity = (useTextLength ? text.size() : size) + 1;
  buffer_.assign(capacity - 1, '\0');
  buffer_.replace(0, std::min(text.size(), capacity - 1), text.substr(0, capacity - 1));
  hasBuffer_ = true;
  return buffer_.size();
}

int64_t QNLDisk::LoadFileToBuffer(std::string_view path, size_t spare) {
  // A missing path or a failed read returns 0 and keeps the previous buffer; an existing empty
  // file gives an empty buffer, which SaveBufferToFile refuses.
  if (!PathExists(path)) return 0;
  std::string data;
  if (!platform_.files.ReadAll(RTrim(path), data)) return 0;
  // Room for spare more bytes plus a terminator is reserved for later growth.
  data.reserve(data.size() + spare + 1);
  buffer_ = std::move(data);
  hasBuffer_ = true;
  return static_cast<int64_t>(buffer_.size());
}

int64_t QNLDisk::SaveBufferToFile(std::string_view path, bool replace) {
  if (!hasBuffer_) {
    Fail(kErrNoBuffer, "No buffer to write.");
    return 0;
  }
  if (buffer_.empty()) {
    Fail(kErrEmptyBuffer, "The buffer is empty.");
    return 0;
  }
  std::string p = RTrim(path);
  // Without replace, an existing file is refused with the file-exists code before anything is
  // created.
  if (!replace && platform_.files.Exists(p)) {
    Fail(win32::kFileExists, "File exists: " + p);
    return 0;
  }
  // The new content is whole on the disk before it takes the file's place: a program killed
  // while writing never leaves the file (the IDE's tools file, say) cut short or empty.
  Files& files = platform_.files;
  std::string temporary;
  // DirectoryPart gives an empty folder for a name with no backslash.
  auto file = files.CreateTemporary(DirectoryPart(p), temporary);
  if (!file) {
    Fail(files.ErrorCode(), files.ErrorText());
    return 0;
  }
  // Write, Sync and Close run in that order and stop at the first failure; the failing step's
  // error is taken from the file object.
  const bool written = file->Write(buffer_.data(), static_cast<int64_t>(buffer_.size())) &&
                       file->Sync() && file->Close();
  if (!written) {
    Fail(file->ErrorCode(), file->ErrorText());
    file.reset();
    files.Delete(temporary);
    return 0;
  }
  file.reset();
  if (!files.Rename(temporary, p)) {
    Fail(files.ErrorCode(), files.ErrorText());
    files.Delete(temporary);
    return 0;
  }
  return static_cast<int64_t>(buffer_.size());
}

namespace {
// Search and replacement texts are right-trimmed, except that one deliberate trailing blank
// stays.
std::string ReplaceOperand(std::string_view s) {
  // One trailing blank after a non-blank is kept, so "ab " stays "ab " while "ab  " becomes "ab";
  // a lone " " is kept too.
  if (s.size() >= 1 && s.back() == ' ' && (s.size() == 1 || s[s.size() - 2] != ' '))
    return std::string(s);
  return RTrim(s);
}
}  // namespace

size_t QNLDisk::ReplaceInText(std::string& text, std::string_view find, std::string_view replace,
                              int* count) {
  std::string f = ReplaceOperand(find);
  std::string r = ReplaceOperand(replace);
  int n = 0;
  // An empty search text, or one equal to its replacement, changes nothing and counts 0.
  if (!f.empty() && f != r) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // The search resumes after the matched text, so matches never overlap and replacement text is
    // never searched again.
    for (size_t hit; (hit = IFind(text, f, pos)) != std::string::npos; pos = hit + f.size()) {
      out.append(text, pos, hit - pos);
      out += r;
      ++n;
    }
    out.append(text, pos, std::string::npos);
    // The text is changed only when something matched.
    if (n > 0) text = std::move(out);
  }
  if (count) *count = n;
  return text.size();
}

size_t QNLDisk::ReplaceInBuffer(std::string_view find, std::string_view replace) {
  // The count of this call is kept for ReplaceCount.
  return ReplaceInText(buffer_, find, replace, &replaceCount_);
}

// ---- Checksum ------------------------------------------------------------------------------

uint32_t QNLDisk::FileCrc(std::string_view path) {
  // Only a regular file is read: a pipe or device in a file's place would block the checksum or
  // feed it for ever.
  uint32_t attributes = 0;
  if (!platform_.files.GetAttributes(RTrim(path), attributes) ||
      (attributes & (attr::kDirectory | attr::kDevice)) != 0)
    return 0;
  auto file = platform_.files.Open(RTrim(path), OpenMode::Read);
  if (!file) return 0;
  // Blocks that stay in the processor's cache; the file is never held whole.
  constexpr int64_t kBlock = int64_t{1} << 18;
  // One 256 KiB block per thread, kept between calls.
  static thread_local std::vector<unsigned char> block(kBlock);
  uint32_t reg = kChecksumStart;
  int64_t total = 0;
  for (int64_t n; (n = file->Read(block.data(), kBlock)) > 0; total += n)
    reg = ChecksumUpdate(reg, block.data(), static_cast<size_t>(n));
  // An empty file yields 0 rather than the start value 1.
  return total == 0 ? 0 : reg;
}

// ---- Machine-wide search path --------------------------------------------------------------

std::string QNLDisk::GetSystemPath() {
  Registry& reg = platform_.registry;
  // Read whole: the value is written back with one element added, so a cut would lose the rest.
  std::string value = RTrim(reg.ReadString(Hive::LocalMachine, kEnvironmentKey, "Path"));
  // When the current control set gives nothing, ControlSet001 to ControlSet009 are tried in turn.
  for (int n = 1; n <= 9 && value.empty(); ++n) {
    std::string key =
        "SYSTEM\\ControlSet00" + std::to_string(n) + "\\Control\\Session Manager\\Environment";
    value = RTrim(reg.ReadString(Hive::LocalMachine, key, "Path"));
  }
  return value;
}

bool QNLDisk::AddToSystemPath(std::string_view directory) {
  std::string d = RemoveBackslash(directory);
  std::string current = GetSystemPath();
  // Whole elements are compared, so "...\bin" is not taken for "...\bin64".
  size_t pos = 0;
  // Each ';'-separated element is trimmed and stripped of trailing backslashes before being
  // compared with IEquals; a match returns false without writing.
  while (pos <= current.size()) {
    size_t end = current.find(';', pos);
    if (end == std::string::npos) end = current.size();
    std::string element = Trim(std::string_view(current).substr(pos, end - pos));
    while (!element.empty() && element.back() == '\\') element.pop_back();
    if (!element.empty() && IEquals(element, d)) return false;
    pos = end + 1;
  }

  // The new folder goes first; with an empty current value "C:\T;" loses its ';', and every "\;"
  // becomes ";".
  std::string path = d + ";" + current;
  if (!path.empty() && path.back() == ';') path.pop_back();
  if (!path.empty() && path.back() == '\\') path.pop_back();
  ReplaceInText(path, "\\;", ";");

  // Keep the value's type: the machine path is normally an expandable string.
  Registry& reg = platform_.registry;
  RegValue old;
  RegType type = reg.Read(Hive::LocalMachine, kEnvironmentKey, "Path", old) && old.IsString()
                     ? old.type
                     : RegType::ExpandSz;
  // A failed write copies the registry's error into this object and returns false.
  if (!reg.Write(Hive::LocalMachine, kEnvironmentKey, "Path", RegValue::String(path, type))) {
    Fail(reg.ErrorCode(), reg.ErrorText());
    return false;
  }
  return true;
}

}  // namespace zov
