/*
 * Reports which of the given paths another program holds open, and by whom. FilesInUse tries a
 * write-and-delete open with full sharing on each path, and only a sharing or lock violation
 * counts as busy. For each busy path, Holders asks the Restart Manager, in a session of its own,
 * which processes hold the file and names each one by application name and process number.
 */
#include "platform/win32/files_win32.h"
#include "platform/win32/win_text.h"
// clang-format off
#include <restartmanager.h>
// clang-format on

namespace zov {

namespace {

// The programs the Restart Manager finds holding any of the files, by file: one session per
// file, so each file is named with its own holders.
std::vector<std::string> Holders(const std::wstring& file) {
  std::vector<std::string> names;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return names;
  LPCWSTR files[] = {file.c_str()};
  if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // When eight entries are too few, RmGetList fails with ERROR_MORE_DATA and reports the count
    // it needs in needed. The list then grows to that count plus a small margin and is asked
    // again, at most four times. After that, or on any other error, whatever names were gathered
    // are returned, which may be none.
    std::vector<RM_PROCESS_INFO> info(8);
    for (int attempt = 0; attempt < 4; ++attempt) {
      UINT needed = 0, count = static_cast<UINT>(info.size());
      DWORD reasons = 0;
      const DWORD rc = ::RmGetList(session, &needed, &count, info.data(), &reasons);
      if (rc == ERROR_MORE_DATA) {
        info.resize(needed + 4);
        continue;
      }
      if (rc == ERROR_SUCCESS) {
        for (UINT i = 0; i < count; ++i) {
          std::string name = win::Narrow(info[i].strAppName);
          // A process with no application name becomes "process 1234"; a named one becomes "Setup
          // (process 1234)".
          if (name.empty())
            name = "process " + std::to_string(info[i].Process.dwProcessId);
          else
            name += " (process " + std::to_string(info[i].Process.dwProcessId) + ")";
          names.push_back(std::move(name));
        }
      }
      break;
    }
  }
  ::RmEndSession(session);
  return names;
}

}  // namespace

std::vector<FileInUse> FilesWin32::FilesInUse(const std::vector<std::string>& paths) {
  ClearError();
  std::vector<FileInUse> busy;
  for (const std::string& path : paths) {
    const std::wstring w = Sys(path);
    win::Handle h(::CreateFileW(w.c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // An open that succeeds, or fails for another reason such as a missing file, does not count as
    // in use.
    if (h.Valid()) continue;
    const DWORD e = ::GetLastError();
    if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) continue;
    // The Restart Manager is given the path as Full spells it, not in the LongPath form that Sys
    // passes to CreateFileW.
    std::wstring plain = win::Wide(Full(path));
    busy.push_back(FileInUse{path, Holders(plain)});
  }
  return busy;
}

}  // namespace zov
