/*
 * Puts the test's drive letters on folders under a root, so a path on drive x: is handled as
 * root\x. DriveMap rewrites paths both ways: ToSystem maps drive paths into the root, and
 * FromSystem and TextFromSystem map paths inside the root back to drive form. DriveMapFiles wraps
 * another Files adapter. It sends each path argument through Sys, maps returned paths back, and
 * copies the inner adapter's error into its own with any paths in the message shown on their
 * drive. DriveMapProfile and DriveMapShell do the same for INI files and the shell, through a
 * DriveMapFiles. Letters and root prefixes are compared without regard to case.
 */
#include "support/drive_map_files.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace zov::test {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Bytes are compared after Lower; a text shorter than the prefix never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// Four characters long, which is why four characters are cut off below.
constexpr std::string_view kLongForm = "\\\\?\\";

}  // namespace

// Example: root "C:/tmp/t/" with letters "CD" becomes root_ "C:\tmp\t" and letters_ "cd". The
// trailing separator is stripped so that root_ + "\" + letter has exactly one backslash, and the
// letters are lowercased to match the Lower calls elsewhere.
DriveMap::DriveMap(std::string root, std::string letters)
    : root_(std::move(root)), letters_(std::move(letters)) {
  std::replace(root_.begin(), root_.end(), '/', '\\');
  while (!root_.empty() && root_.back() == '\\') root_.pop_back();
  for (char& c : letters_) c = Lower(c);
}

// A letter matches only if the path starts with root\letter and ends there or goes on with a
// backslash, so root\dd is not drive d. Example with root_ "C:\t": "c:\T\D\x" gives letter 'd' and
// returns 6, the length of "C:\t\d".
size_t DriveMap::DriveRootLength(std::string_view path, char& letter) const {
  for (char l : letters_) {
    const std::string drive = root_ + "\\" + l;
    if (StartsWithNoCase(path, drive) &&
        (path.size() == drive.size() || path[drive.size()] == '\\')) {
      letter = l;
      return drive.size();
    }
  }
  return 0;
}

std::string DriveMap::ToSystem(std::string_view path, std::string_view current) const {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  // A long-form path has its prefix removed, the rest mapped, and the prefix put back.
  if (p.rfind(kLongForm, 0) == 0)
    return std::string(kLongForm) + ToSystem(std::string_view(p).substr(4), current);
  // A path already inside the root is returned unchanged, so mapping a path twice does no harm.
  if (StartsWithNoCase(p, root_) && (p.size() == root_.size() || p[root_.size()] == '\\')) return p;
  // Letters outside the map pass through unchanged. A mapped letter becomes root\letter followed
  // by the rest, with a backslash added when the rest lacks one. So "d:" and "d:foo" become root\d
  // and root\d\foo; "D:\a" with root_ "C:\t" gives "C:\t\d\a".
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    const char letter = Lower(p[0]);
    if (letters_.find(letter) == std::string::npos) return p;
    std::string rest = p.substr(2);
    if (rest.empty() || rest[0] != '\\') rest.insert(0, "\\");
    return root_ + "\\" + letter + rest;
  }
  // "\a\b" is on the drive of the current directory.
  if (!p.empty() && p[0] == '\\' && (p.size() < 2 || p[1] != '\\')) {
    // `current` is in system form; mapping it back gives its drive letter, and the path is then
    // mapped again with that drive in front. If the current directory is on no mapped drive, the
    // path is returned unchanged.
    const std::string drive = FromSystem(current);
    if (drive.size() >= 2 && drive[1] == ':') return ToSystem(drive.substr(0, 2) + p, current);
  }
  return p;
}

std::string DriveMap::FromSystem(std::string_view path) const {
  std::string_view p = path;
  // The long-form prefix is set aside for the match and put back on the result. A path on no
  // mapped drive comes back exactly as given, prefix included.
  const bool longForm = p.rfind(kLongForm, 0) == 0;
  if (longForm) p.remove_prefix(4);
  char letter = 0;
  const size_t n = DriveRootLength(p, letter);
  if (n == 0) return std::string(path);
  std::string rest(p.substr(n));
  // The drive folder itself maps to the drive's root: "C:\t\d" gives "d:\", and "C:\t\d\a" gives
  // "d:\a".
  if (rest.empty()) rest = "\\";
  return (longForm ? std::string(kLongForm) : std::string()) + letter + ":" + rest;
}

std::string DriveMap::TextFromSystem(std::string_view text) const {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char letter = 0;
    // The cheap prefix test runs first, so every letter is tried only where the root actually
    // starts.
    const size_t n =
        StartsWithNoCase(text.substr(i), root_) ? DriveRootLength(text.substr(i), letter) : 0;
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    out += letter;
    out += ':';
    // DriveRootLength only matches at a backslash or at the end of the text, so this adds "\" only
    // when the text ends at a drive folder.
    if (i + n == text.size() || text[i + n] != '\\') out += '\\';
    i += n;
  }
  return out;
}

DriveMapFiles::DriveMapFiles(Files& inner, std::shared_ptr<const DriveMap> map)
    : inner_(inner), map_(std::move(map)) {}

// owned_ is declared before inner_, so *owned_ already exists when inner_ is bound to it.
DriveMapFiles::DriveMapFiles(std::unique_ptr<Files> owned, std::shared_ptr<const DriveMap> map)
    : owned_(std::move(owned)), inner_(*owned_), map_(std::move(map)) {}

// On success the error is cleared; on failure the inner adapter's code is copied and its text is
// rewritten with paths shown on the test's drives. The result is returned as given.
bool DriveMapFiles::Pass(bool ok) {
  if (ok)
    ClearError();
  else
    SetError(inner_.ErrorCode(), map_->TextFromSystem(inner_.ErrorText()));
  return ok;
}

std::string DriveMapFiles::Sys(std::string_view path) {
  return map_->ToSystem(path, inner_.CurrentDirectory());
}

// The copy owns the inner adapter's thread copy and shares the same DriveMap. It is null when the
// inner adapter gives no copy.
std::unique_ptr<Files> DriveMapFiles::ForAnotherThread() {
  auto other = inner_.ForAnotherThread();
  if (!other) return nullptr;
  return std::make_unique<DriveMapFiles>(std::move(other), map_);
}

bool DriveMapFiles::ToHost(std::string_view path, std::string& host) {
  return Pass(inner_.ToHost(Sys(path), host));
}

std::string DriveMapFiles::ToWindows(std::string_view hostPath) {
  return map_->FromSystem(inner_.ToWindows(hostPath));
}

std::string DriveMapFiles::Canonical(std::string_view path) {
  return map_->FromSystem(inner_.Canonical(Sys(path)));
}

bool DriveMapFiles::Exists(std::string_view path) {
  return Pass(inner_.Exists(Sys(path)));
}

bool DriveMapFiles::IsDirectory(std::string_view path) {
  return Pass(inner_.IsDirectory(Sys(path)));
}

bool DriveMapFiles::GetAttributes(std::string_view path, uint32_t& attributes) {
  return Pass(inner_.GetAttributes(Sys(path), attributes));
}

bool DriveMapFiles::SetAttributes(std::string_view path, uint32_t attributes) {
  return Pass(inner_.SetAttributes(Sys(path), attributes));
}

bool DriveMapFiles::Delete(std::string_view path) {
  return Pass(inner_.Delete(Sys(path)));
}

bool DriveMapFiles::CreateDirectory(std::string_view path) {
  return Pass(inner_.CreateDirectory(Sys(path)));
}

bool DriveMapFiles::RemoveDirectory(std::string_view path) {
  return Pass(inner_.RemoveDirectory(Sys(path)));
}

bool DriveMapFiles::Rename(std::string_view from, std::string_view to) {
  return Pass(inner_.Rename(Sys(from), Sys(to)));
}

bool DriveMapFiles::GetSize(std::string_view path, int64_t& size) {
  return Pass(inner_.GetSize(Sys(path), size));
}

bool DriveMapFiles::GetModified(std::string_view path, FileTime& modified) {
  return Pass(inner_.GetModified(Sys(path), modified));
}

bool DriveMapFiles::SetModified(std::string_view path, const FileTime& modified) {
  return Pass(inner_.SetModified(Sys(path), modified));
}

std::vector<DirEntry> DriveMapFiles::List(std::string_view directory) {
  // Calls that return a value have no success flag, so PassValue judges them by the inner error
  // code being 0.
  return PassValue(inner_.List(Sys(directory)));
}

std::unique_ptr<File> DriveMapFiles::Open(std::string_view path, OpenMode mode) {
  auto file = inner_.Open(Sys(path), mode);
  // The file is returned as it is; a null result only sets the error state.
  Pass(file != nullptr);
  return file;
}

std::unique_ptr<File> DriveMapFiles::CreateTemporary(std::string_view directory,
                                                     std::string& path) {
  auto file = inner_.CreateTemporary(Sys(directory), path);
  Pass(file != nullptr);
  // The inner adapter names the temporary in system form, so the name is mapped back to the drive
  // the caller used.
  path = map_->FromSystem(path);
  return file;
}

int DriveMapFiles::RemoveStaleTemporaries(std::string_view directory) {
  return PassValue(inner_.RemoveStaleTemporaries(Sys(directory)));
}

bool DriveMapFiles::Link(std::string_view existing, std::string_view link) {
  return Pass(inner_.Link(Sys(existing), Sys(link)));
}

bool DriveMapFiles::SyncFileSystem(std::string_view path) {
  return Pass(inner_.SyncFileSystem(Sys(path)));
}

std::string DriveMapFiles::FileSystemOf(std::string_view path) {
  return PassValue(inner_.FileSystemOf(Sys(path)));
}

std::unique_ptr<File> DriveMapFiles::OpenExclusive(std::string_view path) {
  auto file = inner_.OpenExclusive(Sys(path));
  Pass(file != nullptr);
  return file;
}

bool DriveMapFiles::ReadAll(std::string_view path, std::string& data) {
  return Pass(inner_.ReadAll(Sys(path), data));
}

bool DriveMapFiles::WriteAll(std::string_view path, std::string_view data) {
  return Pass(inner_.WriteAll(Sys(path), data));
}

bool DriveMapFiles::FreeSpace(std::string_view path, int64_t& bytes) {
  return Pass(inner_.FreeSpace(Sys(path), bytes));
}

std::vector<FileInUse> DriveMapFiles::FilesInUse(const std::vector<std::string>& paths) {
  // The files are named as the caller named them.
  std::map<std::string, std::string> asGiven;
  std::vector<std::string> system;
  for (const auto& p : paths) {
    system.push_back(Sys(p));
    asGiven[system.back()] = p;
  }
  auto inUse = inner_.FilesInUse(system);
  for (auto& f : inUse) {
    auto it = asGiven.find(f.path);
    f.path = it != asGiven.end() ? it->second : map_->FromSystem(f.path);
  }
  return PassValue(std::move(inUse));
}

bool DriveMapFiles::MakePrivate(std::string_view folder) {
  return Pass(inner_.MakePrivate(Sys(folder)));
}

std::string DriveMapFiles::CurrentDirectory() {
  return map_->FromSystem(inner_.CurrentDirectory());
}

bool DriveMapFiles::SetCurrentDirectory(std::string_view path) {
  return Pass(inner_.SetCurrentDirectory(Sys(path)));
}

std::string DriveMapFiles::ProgramPath() {
  return map_->FromSystem(inner_.ProgramPath());
}

std::string DriveMapProfile::Read(std::string_view section, std::string_view key,
                                  std::string_view defaultValue, std::string_view file) {
  std::string value = inner_.Read(section, key, defaultValue, files_.Sys(file));
  // A read has no success flag, so the inner profile's error code being 0 decides; Mirror is given
  // that outcome and the inner profile.
  Mirror(inner_.ErrorCode() == 0, inner_);
  return value;
}

bool DriveMapProfile::Write(std::string_view section, std::string_view key, std::string_view value,
                            std::string_view file) {
  const bool ok = inner_.Write(section, key, value, files_.Sys(file));
  if (ok)
    ClearError();
  else
    SetError(inner_.ErrorCode(), files_.Map().TextFromSystem(inner_.ErrorText()));
  return ok;
}

intptr_t DriveMapShell::Open(std::string_view file, std::string_view parameters,
                             std::string_view directory, ShowMode mode) {
  const intptr_t result =
      inner_.Open(files_.Sys(file), parameters,
                  directory.empty() ? std::string() : files_.Sys(directory), mode);
  // A result above 32 counts as success, as with ShellExecute. The parameters are passed unmapped,
  // and an empty directory stays empty.
  Mirror(result > 32, inner_);
  return result;
}

std::string DriveMapShell::SpecialFolder(int csidl) {
  // Special folders are passed through unmapped.
  return inner_.SpecialFolder(csidl);
}

std::string DriveMapShell::SearchPath(std::string_view program) {
  // The program name goes to the inner shell as given; only the path it finds is mapped back.
  return files_.Map().FromSystem(inner_.SearchPath(program));
}

}  // namespace zov::test
