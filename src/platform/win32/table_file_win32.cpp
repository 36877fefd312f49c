/*
 * Classifies a path, reads its first bytes and writes a file through a sibling temporary, with
 * every path passed through LongPath. MakeTemporary only creates and closes an empty file with a
 * fresh name, so the caller reopens it to fill it. Publish then flushes it and renames it over the
 * target in one move. Remove deletes a temporary that will not be published.
 */
#include <algorithm>
#include <random>

#include "platform/error_state.h"
#include "platform/posix/table/table_file.h"
#include "platform/win32/win_text.h"

namespace zov::table_file {

Kind Inspect(const std::string& host, int64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win::LongPath(win::Wide(host)).c_str(), GetFileExInfoStandard, &data))
    return ::GetLastError() == ERROR_ACCESS_DENIED ? Kind::Denied : Kind::Missing;
  // Directories and devices are Other, and size is left untouched for them.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return Kind::Other;
  // The size is the two 32-bit halves joined: high 1 and low 16 give 4294967312.
  size = static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return Kind::Regular;
}

bool ReadHead(const std::string& host, void* buffer, size_t size) {
  win::Handle h(::CreateFileW(win::LongPath(win::Wide(host)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // Only a disk file is read from; a pipe or device opened by this name is refused.
  if (!h.Valid() || ::GetFileType(h.Get()) != FILE_TYPE_DISK) return false;
  DWORD got = 0;
  // A file shorter than size gives false, never a partial head.
  return ::ReadFile(h.Get(), buffer, static_cast<DWORD>(size), &got, nullptr) && got == size;
}

std::string UriPath(const std::string& host) {
  // "c:\a\b" is "/c:/a/b" in a URI.
  std::string out = host.size() >= 2 && host[1] == ':' ? "/" + host : host;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool MakeTemporary(const std::string& host, std::string& temp, int& error) {
  // One generator per thread, seeded once, mixing the process id so that processes drawing at the
  // same moment differ.
  thread_local std::mt19937_64 draw{std::random_device{}() ^ ::GetCurrentProcessId()};
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = host + ".tmp-";
    uint64_t bits = draw();
    // Each character takes the next 6 bits modulo 62: low bits 63 give 63 % 62 = 1, so 'B'.
    for (int i = 0; i < 6; ++i, bits >>= 6) name.push_back(kChars[bits % (sizeof kChars - 1)]);
    // CREATE_NEW fails on an existing name, so no file already there is ever overwritten.
    win::Handle h(::CreateFileW(win::LongPath(win::Wide(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.Valid()) {
      temp = name;
      return true;
    }
    const DWORD e = ::GetLastError();
    // Only a name clash draws again; any other failure ends the search at once.
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
      error = e == ERROR_ACCESS_DENIED ? win32::kAccessDenied : win32::kPathNotFound;
      return false;
    }
  }
  // A hundred clashes in a row are reported as access denied.
  error = win32::kAccessDenied;
  return false;
}

bool Publish(const std::string& temp, const std::string& target) {
  const std::wstring from = win::LongPath(win::Wide(temp)), to = win::LongPath(win::Wide(target));
  {
    // The temporary is reopened by name to flush it, and the block closes that handle before the
    // move, since it shares no deletion and a rename needs that.
    win::Handle h(::CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid() || !::FlushFileBuffers(h.Get())) return false;
  }
  // With write-through the call returns only once the move itself has reached the disk.
  return ::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A failure to delete is ignored.
void Remove(const std::string& host) {
  ::DeleteFileW(win::LongPath(win::Wide(host)).c_str());
}

}  // namespace zov::table_file
