#include "platform/win32/shell_win32.h"

#include <algorithm>
#include <cstdio>

// clang-format off
#include "platform/win32/win_text.h"
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

namespace zov {

namespace {

constexpr const char* kEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  std::wstring w = win::Wide(s);
  if (w.empty()) return {};
  // The system's own lower case, from kernel32 (the window library need not be loaded for it).
  std::wstring lower(w.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(),
                                static_cast<int>(w.size()), lower.data(),
                                static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (n <= 0) return win::Narrow(w);
  lower.resize(static_cast<size_t>(n));
  return win::Narrow(lower);
}

std::string Extension(std::string_view file) {
  const size_t dot = file.find_last_of('.');
  const size_t sep = file.find_last_of("\\/");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return Lower(std::string(file.substr(dot)));
}

// One argument of a command line, quoted by the rules the C runtime reads it back with.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  out.append(slashes, L'\\');
  out.push_back(L'"');
  return out;
}

std::string ExpandEnvironment(const std::string& text) {
  const std::wstring in = win::Wide(text);
  DWORD n = ::ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  n = ::ExpandEnvironmentStringsW(in.c_str(), out.data(), n);
  out.resize(n > 0 ? n - 1 : 0);
  return win::Narrow(out);
}

// ShellExecute's numbers for the Windows errors of a start that failed.
intptr_t ResultOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return 2;
    case ERROR_PATH_NOT_FOUND:
      return 3;
    case ERROR_ACCESS_DENIED:
      return 5;
    case ERROR_BAD_EXE_FORMAT:
      return 11;
    case ERROR_NO_ASSOCIATION:
      return 31;
    default:
      return 31;
  }
}

// The file starts as a Windows program does ("MZ"); one that cannot be read is left to the
// system to judge.
bool WindowsProgram(const std::string& path) {
  win::Handle h(::CreateFileW(win::LongPath(win::Wide(path)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) return true;
  char magic[2] = {};
  DWORD got = 0;
  if (!::ReadFile(h.Get(), magic, sizeof magic, &got, nullptr)) return true;
  return got == sizeof magic && magic[0] == 'M' && magic[1] == 'Z';
}

void CloseStartedProcess(const PROCESS_INFORMATION& pi) {
  if (pi.hThread && pi.dwThreadId != 0 && ::GetThreadId(pi.hThread) == pi.dwThreadId)
    ::CloseHandle(pi.hThread);
  if (pi.hProcess && pi.dwProcessId != 0 && ::GetProcessId(pi.hProcess) == pi.dwProcessId)
    ::CloseHandle(pi.hProcess);
}

}  // namespace

intptr_t ShellWin32::Fail(intptr_t result, const std::string& detail) {
  SetError(static_cast<int>(result == 31 ? ERROR_NO_ASSOCIATION : result), detail);
  return result;
}

intptr_t ShellWin32::Open(std::string_view file, std::string_view parameters,
                          std::string_view directory, ShowMode mode) {
  ClearError();
  if (Trim(file).empty()) return Fail(2, "no file");
  std::string path = Trim(file);
  // A bare program name is looked for as the system looks for it.
  if (path.find_first_of("\\/:") == std::string::npos) path = SearchPath(path);
  std::string full;
  if (!files_.ToHost(path, full)) return Fail(2, path + ": the path cannot be used");
  std::string dir;
  if (!directory.empty() && !files_.ToHost(directory, dir)) return Fail(3, std::string(directory));
  if (dir.empty()) dir = files_.CurrentDirectory();
  if (dir.size() == 2 && dir[1] == ':') dir.push_back('\\');
  const WORD show = mode == ShowMode::Hidden ? SW_HIDE : SW_SHOWNORMAL;
  const std::string ext = Extension(full);

  if (ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd") {
    if (::GetFileAttributesW(win::Wide(full).c_str()) == INVALID_FILE_ATTRIBUTES) {
      const DWORD e = ::GetLastError();
      return Fail(ResultOf(e), full + ": " + win::ErrorMessage(e));
    }
    // A program file that is no Windows program is refused here, as the system would refuse
    // it: Wine instead may start it on the host and report success with a process record
    // that holds stale numbers.
    if ((ext == ".exe" || ext == ".com") && !WindowsProgram(full))
      return Fail(ResultOf(ERROR_BAD_EXE_FORMAT),
                  full + ": " + win::ErrorMessage(ERROR_BAD_EXE_FORMAT));
    std::wstring application, command;
    if (ext == ".bat" || ext == ".cmd") {
      // A batch runs in the command interpreter; its line is quoted as a whole for /c.
      wchar_t system[MAX_PATH];
      const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
      application = std::wstring(system, n) + L"\\cmd.exe";
      command = L"cmd.exe /d /c \"" + Quote(win::Wide(full)) +
                (parameters.empty() ? L"" : L" " + win::Wide(parameters)) + L"\"";
    } else {
      application = win::Wide(full);
      command = Quote(application) + (parameters.empty() ? L"" : L" " + win::Wide(parameters));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE |
                        (mode == ShowMode::Hidden ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE);
    const std::wstring wdir = win::Wide(dir);
    if (!::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, FALSE, flags,
                          nullptr, wdir.c_str(), &si, &pi)) {
      const DWORD e = ::GetLastError();
      return Fail(ResultOf(e), full + ": " + win::ErrorMessage(e));
    }
    // Nobody waits for the program. Only handles that really name the new process and its
    // thread are closed: closing a stale number would close another handle of this process
    // (a registry root, say) and break every later call that uses it.
    CloseStartedProcess(pi);
    return 33;
  }

  const std::wstring wfile = win::Wide(full), wparams = win::Wide(parameters),
                     wdir = win::Wide(dir);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wfile.c_str();
  info.lpParameters = wparams.empty() ? nullptr : wparams.c_str();
  info.lpDirectory = wdir.c_str();
  info.nShow = show;
  if (!::ShellExecuteExW(&info)) {
    const DWORD e = ::GetLastError();
    return Fail(ResultOf(e), full + ": " + win::ErrorMessage(e));
  }
  return reinterpret_cast<intptr_t>(info.hInstApp) > 32 ? reinterpret_cast<intptr_t>(info.hInstApp)
                                                        : 33;
}

std::string ShellWin32::SpecialFolder(int csidl) {
  ClearError();
  wchar_t path[MAX_PATH];
  const HRESULT hr =
      ::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) {
    // The system's own error where the result carries one; else the result itself.
    const DWORD e = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr)
                    : hr == E_INVALIDARG                   ? ERROR_FILE_NOT_FOUND
                                                           : static_cast<DWORD>(hr);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    SetError(static_cast<int>(e), "special folder " + std::to_string(csidl) + " cannot be read (" +
                                      hex + "): " + win::ErrorMessage(e));
    return {};
  }
  std::string out = win::Narrow(path);
  if (out.empty() || out.back() != '\\') out.push_back('\\');
  return out;
}

std::string ShellWin32::SearchPath(std::string_view program) {
  ClearError();
  const std::string name = Trim(program);
  if (name.empty()) return {};
  auto found = [&](const std::string& candidate, std::string& out) {
    std::string full;
    if (!files_.ToHost(candidate, full)) return false;
    const DWORD a = ::GetFileAttributesW(win::LongPath(win::Wide(full)).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    out = Lower(files_.ToWindows(full));
    return true;
  };
  std::string out;
  // A name with a folder part is only looked for where it says.
  if (name.find_first_of("\\/:") != std::string::npos) return found(name, out) ? out : Lower(name);

  std::vector<std::string> dirs;
  const std::string programPath = files_.ProgramPath();
  if (auto slash = programPath.find_last_of('\\'); slash != std::string::npos)
    dirs.push_back(programPath.substr(0, slash));
  dirs.push_back(files_.CurrentDirectory());
  // The machine-wide search path as it stands in the registry now, which may be newer than
  // this process's environment.
  RegValue v;
  if (registry_.Read(Hive::LocalMachine, kEnvironmentKey, "Path", v)) {
    const std::string list = ExpandEnvironment(v.Text());
    size_t i = 0;
    while (i <= list.size()) {
      size_t j = list.find(';', i);
      if (j == std::string::npos) j = list.size();
      std::string dir = Trim(list.substr(i, j - i));
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
        dir = dir.substr(1, dir.size() - 2);
      if (!dir.empty()) dirs.push_back(dir);
      i = j + 1;
    }
  }
  for (const auto& dir : dirs) {
    std::string candidate = dir;
    if (candidate.back() != '\\' && candidate.back() != '/') candidate.push_back('\\');
    if (found(candidate + name, out)) return out;
  }
  return Lower(name);
}

}  // namespace zov
