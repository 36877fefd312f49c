/*
 * Reads and writes INI entries through the shared text rules, with section and key names matched
 * case-insensitively by the system's ordinal comparison. Read takes the whole file through files_
 * and falls back to the trimmed default on any miss. Write checks the target, rebuilds the full
 * text with the entry set, writes it to a synced temporary file beside it, and renames that over
 * the target.
 */
#include "platform/win32/profile_win32.h"

#include "platform/ini_text.h"
#include "platform/win32/win_text.h"

namespace zov {

namespace {

// Both names go to UTF-16 and are compared ordinally with case ignored, so "Setup" and "SETUP"
// match, with no locale rules.
ini::FoldEquals FoldEquals() {
  return [](std::string_view a, std::string_view b) {
    const std::wstring wa = win::Wide(a), wb = win::Wide(b);
    return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                  static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
  };
}

}  // namespace

std::string ProfileWin32::Read(std::string_view section, std::string_view key,
                               std::string_view defaultValue, std::string_view file) {
  ClearError();
  // Made up front so every failure path below returns the same trimmed default.
  std::string fallback = ini::TrimDefault(defaultValue);
  std::string data;
  if (!files_.ReadAll(file, data)) {
    SetError(files_.ErrorCode(), files_.ErrorText());
    return fallback;
  }
  std::string value;
  bool sectionFound = false;
  if (ini::Lookup(data, section, key, FoldEquals(), value, sectionFound)) return value;
  // A found section without the key gives "no entry"; no such section gives "no section", both
  // with the file-not-found code.
  SetError(win32::kFileNotFound, sectionFound ? "no entry" : "no section");
  return fallback;
}

bool ProfileWin32::Write(std::string_view section, std::string_view key, std::string_view value,
                         std::string_view file) {
  ClearError();
  if (!ini::Writable(section, key, value)) {
    SetError(win32::kInvalidParameter, "section, key or value not writable");
    return false;
  }
  std::string full;
  // The host path is needed both for the attribute check and for the temporary file's folder.
  if (!files_.ToHost(file, full)) return Mirror(false, files_);
  const std::wstring target = win::LongPath(win::Wide(full));
  std::string data;
  bool existed = false;
  const DWORD a = ::GetFileAttributesW(target.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      SetError(win32::kAccessDenied, full + ": a directory");
      return false;
    }
    if (a & FILE_ATTRIBUTE_READONLY) {
      SetError(win32::kAccessDenied, full + ": read-only");
      return false;
    }
    if (!files_.ReadAll(full, data)) return Mirror(false, files_);
    existed = true;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return Mirror(files_.FailLast(full), files_);
  }
  const std::string text = ini::WithEntry(data, section, key, value, FoldEquals());

  const size_t cut = full.find_last_of('\\');
  // The folder keeps its trailing backslash, so "C:\a\b.ini" gives "C:\a\"; a bare name gives ".".
  const std::string folder = cut == std::string::npos ? std::string(".") : full.substr(0, cut + 1);
  std::string temp;
  auto out = files_.CreateTemporary(folder, temp);
  if (!out) return Mirror(false, files_);
  // Sync runs only if the write succeeded.
  bool ok = out->Write(text.data(), static_cast<int64_t>(text.size())) && out->Sync();
  // Close is called first so it runs even after a failed write, and its failure still counts.
  ok = out->Close() && ok;
  if (!ok) {
    SetError(out->ErrorCode(), out->ErrorText());
    // The temporary file is removed on every failure after it exists, here and after a failed
    // rename.
    files_.Delete(temp);
    return false;
  }
  const std::wstring from = win::LongPath(win::Wide(temp));
  // The new text takes the old file's attributes (hidden, system, archive) and its place by one
  // write-through rename, so the name never stands empty: ReplaceFileW would keep the old file's
  // security as well, but Wine 8's leaves the name missing part of the time (a program killed
  // then loses the file).
  if (existed && (a & ~FILE_ATTRIBUTE_READONLY & ~FILE_ATTRIBUTE_NORMAL) != 0)
    ::SetFileAttributesW(from.c_str(), a & ~FILE_ATTRIBUTE_READONLY & ~FILE_ATTRIBUTE_NORMAL);
  if (::MoveFileExW(from.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  const DWORD e = ::GetLastError();
  files_.Delete(temp);
  SetError(static_cast<int>(e), full + ": " + win::ErrorMessage(e));
  return false;
}

}  // namespace zov
