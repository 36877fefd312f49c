/*
 * Implements the Files port on Win32. Paths are made absolute against a current folder kept in
 * Shared, not the process's own, then widened and put in LongPath form before each system call.
 * All instances made through ForAnotherThread share one Shared, whose mutex guards that folder and
 * the set of files written but not yet flushed. FileWin32 adds its path to that set when closed
 * dirty, Open takes a path back out to flush it through the new handle, Delete and Rename keep the
 * set in step, and SyncFileSystem drains it.
 */
#include "platform/win32/files_win32.h"

#include "platform/win32/win_text.h"

#include <algorithm>
#include <cwctype>
#include <random>

namespace zov {

namespace {

constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;  // 1601-01-01 to 1970-01-01
// The lock of OpenExclusive lies far beyond the data, so the holder's process number stays
// readable for the program that is turned away.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool IsSep(char c) {
  return c == '\\' || c == '/';
}

// Adds a backslash only when dir is non-empty and lacks a trailing separator: ("c:\", "a") gives
// c:\a, and ("", "a") gives a.
std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !IsSep(out.back())) out.push_back('\\');
  out += name;
  return out;
}

// Ordinal comparison that ignores case, so the order List gives does not depend on the locale.
bool LessNoCase(const std::string& a, const std::string& b) {
  return ::CompareStringOrdinal(win::Wide(a).c_str(), -1, win::Wide(b).c_str(), -1, TRUE) ==
         CSTR_LESS_THAN;
}

// FILETIME counts 100 ns ticks from 1601. After moving the origin to 1970, a negative remainder
// borrows a second so nanos stays in 0..999999999: -1 tick gives seconds -1 and nanos 999999900.
FileTime FromFileTime(const FILETIME& ft) {
  const int64_t ticks =
      (static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - kUnixEpochIn100ns;
  FileTime out;
  out.seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --out.seconds;
  }
  out.nanos = static_cast<int32_t>(rest * 100);
  return out;
}

// The inverse of FromFileTime, dropping anything below 100 ns: seconds 1 with nanos 250 gives
// 10000002 ticks past 1970.
FILETIME ToFileTime(const FileTime& t) {
  const int64_t ticks = t.seconds * 10000000 + t.nanos / 100 + kUnixEpochIn100ns;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// Matches only names of CreateTemporary's form: "zov", six ASCII letters or digits, then ".tmp",
// 13 characters in all. Other names the zov*.tmp wildcard catches, such as zovx.tmp, are rejected.
bool IsTemporaryName(std::wstring_view name) {
  if (name.size() != 13 || name.substr(0, 3) != L"zov" || name.substr(9) != L".tmp") return false;
  return std::all_of(name.begin() + 3, name.begin() + 9, [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
  });
}

// An open file. Written files that were not synced are noted, so SyncFileSystem can flush them.
class FileWin32 : public File {
 public:
  // writes tells Close whether this handle could have written data. shared_ is the Shared of the
  // Files that opened it, where dirty paths are recorded.
  FileWin32(win::Handle h, std::shared_ptr<FilesWin32::Shared> shared, std::wstring path,
            bool writes)
      : h_(std::move(h)), shared_(std::move(shared)), path_(std::move(path)), writes_(writes) {}
  // Closing on destruction records unsynced data just as an explicit Close does.
  ~FileWin32() override { Close(); }

  // Reads in pieces of at most 1 GiB, since ReadFile takes a DWORD count, and stops at size bytes,
  // at end of file or after a short read. An error after some bytes were read returns those bytes,
  // with the error still set.
  int64_t Read(void* buffer, int64_t size) override {
    ClearError();
    auto* out = static_cast<char*>(buffer);
    int64_t total = 0;
    while (total < size) {
      DWORD want = static_cast<DWORD>(std::min<int64_t>(size - total, 1 << 30)), got = 0;
      if (!::ReadFile(h_.Get(), out + total, want, &got, nullptr)) {
        Fail();
        return total > 0 ? total : -1;
      }
      if (got == 0) break;
      total += got;
      if (got < want) break;
    }
    return total;
  }
  // Writes in pieces of at most 1 GiB until everything is written. Any completed Write marks the
  // file dirty, so Close can record it for SyncFileSystem.
  bool Write(const void* data, int64_t size) override {
    ClearError();
    const auto* in = static_cast<const char*>(data);
    while (size > 0) {
      DWORD want = static_cast<DWORD>(std::min<int64_t>(size, 1 << 30)), put = 0;
      if (!::WriteFile(h_.Get(), in, want, &put, nullptr)) return Fail();
      in += put;
      size -= put;
    }
    dirty_ = true;
    return true;
  }
  bool Seek(int64_t offset) override {
    ClearError();
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return ::SetFilePointerEx(h_.Get(), to, nullptr, FILE_BEGIN) ? true : Fail();
  }
  int64_t Size() override {
    ClearError();
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h_.Get(), &size)) {
      Fail();
      return -1;
    }
    return size.QuadPart;
  }
  // Data written through an earlier handle that no sync has reached yet.
  void MarkDirty() { dirty_ = true; }
  // After a successful flush the file is clean, so closing it leaves nothing for SyncFileSystem to
  // do.
  bool Sync() override {
    ClearError();
    if (!::FlushFileBuffers(h_.Get())) return Fail();
    dirty_ = false;
    return true;
  }
  // A second Close, or the destructor after one, finds the handle released and returns true. A
  // written, unsynced path is added to the shared set before the handle goes.
  bool Close() override {
    if (!h_.Valid()) return true;
    if (writes_ && dirty_) {
      std::lock_guard lock(shared_->mutex);
      shared_->unsynced.insert(path_);
    }
    return ::CloseHandle(h_.Release()) ? true : Fail();
  }

 private:
  // Records the last Win32 error with its system message and returns false, so callers can return
  // its result directly.
  bool Fail() {
    const DWORD e = ::GetLastError();
    SetError(static_cast<int>(e), win::ErrorMessage(e));
    return false;
  }
  win::Handle h_;
  std::shared_ptr<FilesWin32::Shared> shared_;
  std::wstring path_;
  bool writes_;
  bool dirty_ = false;
};

std::string StartDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  buffer.resize(n);
  std::string dir = win::Narrow(buffer);
  if (dir.rfind("\\\\?\\", 0) == 0) dir.erase(0, 4);
  while (dir.size() > 2 && dir.back() == '\\') dir.pop_back();
  return dir;
}

}  // namespace

// Only this constructor reads the process folder; instances made by ForAnotherThread take the
// existing Shared as it is.
FilesWin32::FilesWin32() : shared_(std::make_shared<Shared>()) {
  shared_->current = StartDirectory();
}

FilesWin32::FilesWin32(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// The new instance shares shared_, so a SetCurrentDirectory or a pending flush on one instance is
// seen by all of them.
std::unique_ptr<Files> FilesWin32::ForAnotherThread() {
  return std::unique_ptr<Files>(new FilesWin32(shared_));
}

// Puts the path in front of the system message for the last error.
bool FilesWin32::FailLast(std::string_view path) {
  const DWORD e = ::GetLastError();
  return Fail(static_cast<int>(e), std::string(path) + ": " + win::ErrorMessage(e));
}

bool FilesWin32::Fail(int code, const std::string& text) {
  SetError(code, text);
  return false;
}

std::string FilesWin32::Full(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.rfind("\\\\?\\", 0) == 0) p.erase(0, 4);
  std::string current;
  {
    std::lock_guard lock(shared_->mutex);
    current = shared_->current;
  }
  std::string absolute;
  if (p.size() >= 2 && p[1] == ':') {
    // "c:" and "c:name" are taken from the drive's root.
    absolute = p.size() == 2 || p[2] != '\\' ? p.substr(0, 2) + "\\" + p.substr(2) : p;
  } else if (p.rfind("\\\\", 0) == 0) {
    absolute = p;
  } else if (!p.empty() && p[0] == '\\') {
    absolute = current.substr(0, 2) + p;
  } else {
    absolute = JoinPath(current, p);
  }
  const std::wstring wide = win::Wide(absolute);
  // The first call, with no buffer, returns the size including the terminator; the second returns
  // the length without it.
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return win::Narrow(full);
}

// The form every system call here is given: absolute, wide, and passed through LongPath.
std::wstring FilesWin32::Sys(std::string_view path) {
  return win::LongPath(win::Wide(Full(path)));
}

bool FilesWin32::ToHost(std::string_view path, std::string& host) {
  ClearError();
  host = Full(path);
  if (host.empty())
    return Fail(win32::kBadPathName, "The path cannot be used: " + std::string(path));
  return true;
}

// Lower-cases the drive letter, so C:\a and c:\a come out as the same string.
std::string FilesWin32::ToWindows(std::string_view hostPath) {
  std::string full = Full(hostPath);
  if (full.size() >= 2 && full[1] == ':')
    full[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(full[0])));
  return full;
}

std::string FilesWin32::Canonical(std::string_view path) {
  std::string full = Full(path);
  if (full.empty()) return {};
  // The longest existing part is asked where it really leads; the rest follows as spelled.
  std::string head = full, tail;
  // Walks up from the full path, moving each missing last component into tail. With only c:\a
  // existing, c:\a\b\c ends with head c:\a and tail b\c. The first existing head is opened and
  // replaced by the normalized final path, which follows links and takes the stored case.
  while (!head.empty()) {
    const std::wstring w = win::LongPath(win::Wide(head));
    if (::GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES) {
      win::Handle h(::CreateFileW(w.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (h.Valid()) {
        std::wstring real(MAX_PATH, L'\0');
        DWORD n = ::GetFinalPathNameByHandleW(h.Get(), real.data(), static_cast<DWORD>(real.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // A buffer that is too small gets back the size needed, terminator included. If no final
        // path can be had, head stays as spelled.
        if (n >= real.size()) {
          real.resize(n + 1);
          n = ::GetFinalPathNameByHandleW(h.Get(), real.data(), static_cast<DWORD>(real.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        }
        if (n > 0 && n < real.size()) {
          real.resize(n);
          std::string found = win::Narrow(real);
          if (found.rfind("\\\\?\\", 0) == 0) found.erase(0, 4);
          head = found;
        }
      }
      break;
    }
    const size_t cut = head.find_last_of('\\');
    // Stops at a path with no backslash or one ending in one, such as a missing drive root, and
    // leaves head as it is.
    if (cut == std::string::npos || cut + 1 >= head.size()) break;
    tail = head.substr(cut + 1) + (tail.empty() ? "" : "\\" + tail);
    head.erase(cut + 1);
    if (head.size() > 3) head.pop_back();
  }
  std::string out = tail.empty() ? head : JoinPath(head, tail);
  return ToWindows(out);
}

// A path that cannot be found returns false and also records why in the error.
bool FilesWin32::Exists(std::string_view path) {
  ClearError();
  if (::GetFileAttributesW(Sys(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  FailLast(path);
  return false;
}

// Returns false both for a file and for a path whose attributes cannot be read; only the latter
// sets the error.
bool FilesWin32::IsDirectory(std::string_view path) {
  ClearError();
  const DWORD a = ::GetFileAttributesW(Sys(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return FailLast(path);
  return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FilesWin32::GetAttributes(std::string_view path, uint32_t& attributes) {
  ClearError();
  const DWORD a = ::GetFileAttributesW(Sys(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return FailLast(path);
  attributes = a & (attr::kReadOnly | attr::kHidden | attr::kDirectory | attr::kArchive |
                    attr::kDevice | attr::kNormal | attr::kReparsePoint);
  return true;
}

// Only read-only, hidden, archive and normal can be set. When none of them is given,
// FILE_ATTRIBUTE_NORMAL is passed, which clears the others.
bool FilesWin32::SetAttributes(std::string_view path, uint32_t attributes) {
  ClearError();
  const DWORD keep =
      attributes & (attr::kReadOnly | attr::kHidden | attr::kArchive | attr::kNormal);
  return ::SetFileAttributesW(Sys(path).c_str(), keep ? keep : FILE_ATTRIBUTE_NORMAL)
             ? true
             : FailLast(path);
}

// A deleted file needs no flush, so its path leaves the unsynced set.
bool FilesWin32::Delete(std::string_view path) {
  ClearError();
  const std::wstring w = Sys(path);
  if (!::DeleteFileW(w.c_str())) return FailLast(path);
  std::lock_guard lock(shared_->mutex);
  shared_->unsynced.erase(w);
  return true;
}

bool FilesWin32::CreateDirectory(std::string_view path) {
  ClearError();
  return ::CreateDirectoryW(Sys(path).c_str(), nullptr) ? true : FailLast(path);
}

bool FilesWin32::RemoveDirectory(std::string_view path) {
  ClearError();
  return ::RemoveDirectoryW(Sys(path).c_str()) ? true : FailLast(path);
}

bool FilesWin32::Rename(std::string_view from, std::string_view to) {
  ClearError();
  const std::wstring a = Sys(from), b = Sys(to);
  // Write-through: the rename is on the disk when the call returns, as the install's journal
  // expects of each step.
  if (!::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return FailLast(std::string(from) + " -> " + std::string(to));
  // A pending flush follows the file to its new name; a file that was not pending stays out of the
  // set.
  std::lock_guard lock(shared_->mutex);
  if (shared_->unsynced.erase(a)) shared_->unsynced.insert(b);
  return true;
}

bool FilesWin32::GetSize(std::string_view path, int64_t& size) {
  ClearError();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Sys(path).c_str(), GetFileExInfoStandard, &data))
    return FailLast(path);
  size = static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return true;
}

bool FilesWin32::GetModified(std::string_view path, FileTime& modified) {
  ClearError();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Sys(path).c_str(), GetFileExInfoStandard, &data))
    return FailLast(path);
  modified = FromFileTime(data.ftLastWriteTime);
  return true;
}

bool FilesWin32::SetModified(std::string_view path, const FileTime& modified) {
  ClearError();
  win::Handle h(::CreateFileW(Sys(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Valid()) return FailLast(path);
  const FILETIME ft = ToFileTime(modified);
  return ::SetFileTime(h.Get(), nullptr, nullptr, &ft) ? true : FailLast(path);
}

// Lists a folder's entries without . and .., giving folders size 0, sorted by name with case
// ignored. ERROR_FILE_NOT_FOUND yields an empty list with no error; any other failure also yields
// an empty list but sets the error.
std::vector<DirEntry> FilesWin32::List(std::string_view directory) {
  ClearError();
  std::vector<DirEntry> out;
  std::wstring pattern = win::LongPath(win::Wide(JoinPath(Full(directory), "*")));
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) FailLast(directory);
    return out;
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    DirEntry e;
    e.name = win::Narrow(name);
    e.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.size = e.directory ? 0 : static_cast<int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    out.push_back(std::move(e));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return LessNoCase(a.name, b.name); });
  return out;
}

// Read shares writing with others; the writing modes share only reading and deleting, so a second
// writer is turned away. Append asks only for FILE_APPEND_DATA, so every write lands at the end
// whatever Seek did.
std::unique_ptr<File> FilesWin32::Open(std::string_view path, OpenMode mode) {
  ClearError();
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ | FILE_SHARE_DELETE, disposition = 0;
  bool writes = true;
  switch (mode) {
    case OpenMode::Read:
      share |= FILE_SHARE_WRITE;
      disposition = OPEN_EXISTING;
      writes = false;
      break;
    case OpenMode::CreateTruncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case OpenMode::CreateNew:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
    case OpenMode::Append:
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_EXISTING;
      break;
    case OpenMode::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_EXISTING;
      break;
  }
  const std::wstring w = Sys(path);
  win::Handle h(::CreateFileW(w.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!h.Valid()) {
    FailLast(path);
    return nullptr;
  }
  // Folders and non-disk handles such as consoles or pipes are refused with an access-denied code.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(h.Get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Fail(win32::kAccessDenied, std::string(path) + ": is a folder");
    return nullptr;
  }
  if (::GetFileType(h.Get()) != FILE_TYPE_DISK) {
    Fail(win32::kAccessDenied, std::string(path) + ": neither a file nor a folder");
    return nullptr;
  }
  auto file = std::make_unique<FileWin32>(std::move(h), shared_, w, writes);
  // A file written, closed and opened again for writing is flushed through its new handle:
  // the next SyncFileSystem could not open it beside that handle, which shares no writing.
  if (writes) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->unsynced.erase(w)) file->MarkDirty();
  }
  return file;
}

// Creates a new file named zov, six characters, .tmp in the folder, or in the current folder when
// directory is empty, trying up to 100 random names. CREATE_NEW makes the open fail rather than
// reuse a name taken in the meantime. The returned path is joined to directory as the caller gave
// it, not to the full folder.
std::unique_ptr<File> FilesWin32::CreateTemporary(std::string_view directory, std::string& path) {
  ClearError();
  const std::string dir = Full(directory.empty() ? std::string_view(".") : directory);
  // Each thread draws from its own generator, so no lock is needed.
  thread_local std::mt19937_64 draw{std::random_device{}() ^ ::GetCurrentProcessId()};
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "zov";
    uint64_t bits = draw();
    // Each of six 6-bit slices of one 64-bit draw picks from the 62 characters by remainder.
    for (int i = 0; i < 6; ++i, bits >>= 6) name.push_back(kChars[bits % (sizeof kChars - 1)]);
    name += ".tmp";
    const std::wstring w = win::LongPath(win::Wide(JoinPath(dir, name)));
    // Held without delete sharing for the others: a sweep cannot take it while it is open.
    win::Handle h(::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      FailLast(JoinPath(dir, name));
      return nullptr;
    }
    path = JoinPath(directory, name);
    return std::make_unique<FileWin32>(std::move(h), shared_, w, true);
  }
  Fail(win32::kAccessDenied, dir + ": no unused temporary name");
  return nullptr;
}

// Deletes leftover temporaries in the folder that no handle holds, and returns how many went.
// Names are gathered first and deleted only after the search is closed. Folders, reparse points
// and names not of CreateTemporary's form are left alone.
int FilesWin32::RemoveStaleTemporaries(std::string_view directory) {
  const std::string dir = Full(directory.empty() ? std::string_view(".") : directory);
  const std::wstring pattern = win::LongPath(win::Wide(JoinPath(dir, "zov*.tmp")));
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        IsTemporaryName(found.cFileName))
      names.emplace_back(found.cFileName);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  int removed = 0;
  for (const std::wstring& name : names) {
    // Opening it with no sharing succeeds only when nobody holds it; it goes when closed.
    const std::wstring w = win::LongPath(win::Wide(dir) + L"\\" + name);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
    HANDLE h = ::CreateFileW(w.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    ::CloseHandle(h);
    ++removed;
  }
  return removed;
}

// An empty file skips the Read. A file that shrank after Size returns only the bytes actually
// read.
bool FilesWin32::ReadAll(std::string_view path, std::string& data) {
  auto f = Open(path, OpenMode::Read);
  if (!f) return false;
  const int64_t size = f->Size();
  if (size < 0) return Mirror(false, *f);
  data.resize(static_cast<size_t>(size));
  const int64_t got = size ? f->Read(data.data(), size) : 0;
  if (got < 0) return Mirror(false, *f);
  data.resize(static_cast<size_t>(got));
  return true;
}

// Closes explicitly so a failing close is reported; the written path then waits in the unsynced
// set.
bool FilesWin32::WriteAll(std::string_view path, std::string_view data) {
  auto f = Open(path, OpenMode::CreateTruncate);
  if (!f) return false;
  if (!f->Write(data.data(), static_cast<int64_t>(data.size()))) return Mirror(false, *f);
  return Mirror(f->Close(), *f);
}

// CreateHardLinkW takes the new name first, then the existing file.
bool FilesWin32::Link(std::string_view existing, std::string_view link) {
  ClearError();
  return ::CreateHardLinkW(Sys(link).c_str(), Sys(existing).c_str(), nullptr)
             ? true
             : FailLast(std::string(link) + " -> " + std::string(existing));
}

// Takes the whole unsynced set under the lock, then flushes without holding it. On a successful
// volume flush, only files off that volume go back into the set. In the per-file path, files
// removed since are skipped, and after any failure the whole taken set is put back for the next
// call.
bool FilesWin32::SyncFileSystem(std::string_view path) {
  ClearError();
  std::set<std::wstring> pending;
  {
    std::lock_guard lock(shared_->mutex);
    pending.swap(shared_->unsynced);
  }
  // The whole volume at once when we may (an administrator); else each file written since. The
  // volume is the one the path is on, a volume mounted in a folder included; files written on
  // other volumes wait for their own sync.
  wchar_t mount[MAX_PATH + 1] = {}, name[MAX_PATH + 1] = {};
  if (::GetVolumePathNameW(Sys(path).c_str(), mount, MAX_PATH + 1) &&
      ::GetVolumeNameForVolumeMountPointW(mount, name, MAX_PATH + 1)) {
    std::wstring volume = name;
    // A volume name ending in a backslash would open the volume's root folder, not the volume
    // itself.
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    win::Handle v(::CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    if (v.Valid() && ::FlushFileBuffers(v.Get())) {
      auto plain = [](std::wstring_view p) {
        return p.rfind(L"\\\\?\\", 0) == 0 ? p.substr(4) : p;
      };
      const std::wstring_view on = plain(mount);
      std::lock_guard lock(shared_->mutex);
      for (const std::wstring& file : pending) {
        const std::wstring_view f = plain(file);
        if (f.size() <= on.size() || ::_wcsnicmp(f.data(), on.data(), on.size()) != 0)
          shared_->unsynced.insert(file);
      }
      return true;
    }
  }
  bool ok = true;
  for (const std::wstring& file : pending) {
    win::Handle h(::CreateFileW(file.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!h.Valid()) {
      // Gone since (removed on purpose): nothing of it to flush.
      const DWORD e = ::GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;
      ok = FailLast(win::Narrow(file));
      continue;
    }
    if (!::FlushFileBuffers(h.Get())) ok = FailLast(win::Narrow(file));
  }
  if (!ok) {
    std::lock_guard lock(shared_->mutex);
    shared_->unsynced.insert(pending.begin(), pending.end());
  }
  return ok;
}

std::string FilesWin32::FileSystemOf(std::string_view path) {
  ClearError();
  wchar_t mount[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(Sys(path).c_str(), mount, MAX_PATH + 1)) {
    FailLast(path);
    return {};
  }
  return win::Narrow(mount);
}

// Opens or creates path, then takes a one-byte exclusive lock without waiting. When another
// program holds the lock, this fails with a sharing-violation code and the full path.
std::unique_ptr<File> FilesWin32::OpenExclusive(std::string_view path) {
  ClearError();
  const std::wstring w = Sys(path);
  win::Handle h(::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    FailLast(path);
    return nullptr;
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION || e == ERROR_IO_PENDING)
      Fail(win32::kSharingViolation, Full(path) + ": held by another program");
    else
      FailLast(path);
    return nullptr;
  }
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
  DWORD put = 0;
  LARGE_INTEGER zero{};
  // The file is emptied and the process number written with a newline. The handle is then wrapped
  // as non-writing, so this small write never enters the unsynced set.
  if (!::SetFilePointerEx(h.Get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.Get()) ||
      !::WriteFile(h.Get(), pid.data(), static_cast<DWORD>(pid.size()), &put, nullptr)) {
    FailLast(path);
    return nullptr;
  }
  // The lock goes with the handle when the file is closed or the program ends.
  return std::make_unique<FileWin32>(std::move(h), shared_, w, false);
}

// Walks up to the nearest existing folder, so a path not yet made reports its volume's space: with
// only c:\a existing, c:\a\b\c asks about c:\a. A drive root keeps its backslash, since c:\x is
// cut to c:\. The result is the space available to the caller, capped at INT64_MAX, or -1 on
// failure.
bool FilesWin32::FreeSpace(std::string_view path, int64_t& bytes) {
  ClearError();
  bytes = -1;
  std::string dir = Full(path);
  // The nearest existing folder at or above the path.
  while (!dir.empty()) {
    const DWORD a = ::GetFileAttributesW(win::LongPath(win::Wide(dir)).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) break;
    const size_t cut = dir.find_last_of('\\');
    if (cut == std::string::npos) return Fail(win32::kPathNotFound, std::string(path));
    dir.erase(cut <= 2 ? cut + 1 : cut);
    if (cut <= 2 && dir.size() == 3) {
      // The drive's root: asked as it is.
      break;
    }
  }
  ULARGE_INTEGER available;
  std::wstring w = win::Wide(dir);
  // UNC roots need the trailing backslash for GetDiskFreeSpaceExW.
  if (w.empty() || w.back() != L'\\') w.push_back(L'\\');
  if (!::GetDiskFreeSpaceExW(w.c_str(), &available, nullptr, nullptr)) return FailLast(dir);
  bytes = static_cast<int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
  return true;
}

std::string FilesWin32::CurrentDirectory() {
  std::lock_guard lock(shared_->mutex);
  return shared_->current;
}

// Changes only the shared folder that Full uses, never the process's own, and every instance
// sharing it sees the change. Trailing backslashes are trimmed as in StartDirectory.
bool FilesWin32::SetCurrentDirectory(std::string_view path) {
  ClearError();
  std::string full = Full(path);
  const DWORD a = ::GetFileAttributesW(win::LongPath(win::Wide(full)).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return FailLast(path);
  if (!(a & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(ERROR_DIRECTORY, std::string(path) + ": not a folder");
  while (full.size() > 2 && full.back() == '\\') full.pop_back();
  std::lock_guard lock(shared_->mutex);
  shared_->current = full;
  return true;
}

// GetModuleFileNameW truncates and returns the buffer size when the buffer is too small, so the
// buffer doubles until the result fits.
std::string FilesWin32::ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string path = win::Narrow(buffer);
  if (path.rfind("\\\\?\\", 0) == 0) path.erase(0, 4);
  return ToWindows(path);
}

}  // namespace zov
