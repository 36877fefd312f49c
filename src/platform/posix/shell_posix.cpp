/*
 * Carries out ShellExecute-style requests on a POSIX host. Open turns a Windows-style name into a
 * host path, then finds the command that should open it and spawns that command detached. The
 * command is the registry's HKEY_CLASSES_ROOT "open" verb when there is one (FromCommand);
 * otherwise built-in rules apply (BuiltIn): Windows programs and batch files go through wine, and
 * anything else goes through xdg-open. ProgramLaunch decides how one program is run and is shared
 * by Open and AddLauncher. Results follow ShellExecute: 32 or less is a failure recorded by Fail,
 * and kStarted is success. The host search path and launcher folders are read and written under
 * mutex_.
 */
#include "platform/posix/shell_posix.h"

#include "platform/posix/desktop_entry.h"
#include "platform/posix/detached_spawn.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zov {

namespace {

// ShellExecute's results below 33 (the Windows error numbers it shares, plus its own).
constexpr intptr_t kSeFileNotFound = 2;
constexpr intptr_t kSePathNotFound = 3;
constexpr intptr_t kSeAccessDenied = 5;
constexpr intptr_t kSeBadFormat = 11;
constexpr intptr_t kSeNoAssociation = 31;
// Any value above 32 means success to a ShellExecute caller. Every success path returns this one
// value, and every check below is written as r <= 32.
constexpr intptr_t kStarted = 42;
constexpr int kNoAssociationError = 1155;  // ERROR_NO_ASSOCIATION

// Read from HKEY_LOCAL_MACHINE by SearchPath for the machine-wide Path value, as Windows keeps it.
const char* const kEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only ASCII letters are folded. That is enough for extensions and for the lower-cased comparisons
// SearchPath's callers make.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Lower-case extension of the last component, without the dot ("" when none).
std::string ExtensionOf(std::string_view path) {
  // Both separators count, so Windows-style and host paths both work. A dot in a folder name is
  // ignored: "c:\\a.b\\file" has no extension.
  auto slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return Lower(name.substr(dot + 1));
}

// %NAME% replaced by the environment variable; unknown names stay as written.
std::string ExpandEnvironment(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Example: "%HOME%\\x" becomes the value of HOME followed by "\\x". Text without a second % is
    // copied unchanged by the final append.
    auto open = text.find('%', i);
    if (open == std::string_view::npos) break;
    auto close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    std::string name(text.substr(open + 1, close - open - 1));
    out.append(text.substr(i, open - i));
    // "%%" has an empty name and is never looked up. Its first % is kept and the second may start
    // a name.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      // Copies "%NAME" without the closing %. The closing % is left for the next pass, where it
      // either opens another name or is copied by the final append.
      out.append(text.substr(open, close - open));
      i = close;  // the closing % may open the next name
    }
  }
  // The min guards against i running past the end after the last match.
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

bool IsExecutableFile(const std::string& host) {
  struct stat st;
  // Both checks are needed: stat rules out directories and other non-regular files, and access
  // checks the execute permission for this process.
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0;
}

// Windows program files begin with "MZ".
bool IsWindowsProgram(const std::string& host) {
  // A file shorter than two bytes, or one that cannot be opened, counts as not a Windows program.
  char magic[2] = {0, 0};
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, magic, 2);
  ::close(fd);
  return n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// A script for the POSIX shell: it begins with "#!/bin/sh".
bool IsShellScript(const std::string& host) {
  constexpr std::string_view kMagic = "#!/bin/sh";
  char head[9] = {};
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // The read must return exactly nine bytes. A file holding only "#!/bin" fails, and so does
  // "#!/bin/bash" because its ninth byte differs.
  return n == static_cast<ssize_t>(kMagic.size()) && std::string_view(head, sizeof head) == kMagic;
}

// The arguments after the program name.
void SplitArgumentsInto(std::string_view s, size_t i, std::vector<std::string>& out) {
  // Follows the Windows command-line rules. Arguments are split on blanks outside quotes, and a ""
  // inside quotes is a literal quote. Starts at i, which lets SplitCommandLine skip the program
  // name first.
  const size_t n = s.size();
  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = s[i];
      if (IsBlank(c) && !quoted) break;
      // A run of k backslashes matters only before a quote. It yields k/2 backslashes, and an odd
      // k also turns the quote into a literal one. Example: a\\\\"b keeps one backslash and opens
      // a quote, while a\\\\\\"b yields a\\"b with a literal quote.
      if (c == '\\') {
        size_t k = 0;
        while (i < n && s[i] == '\\') ++k, ++i;
        if (i < n && s[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          // Backslashes not followed by a quote are copied unchanged, so "c:\\dir\\file" survives
          // intact.
          arg.append(k, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Example: "say ""hi""" gives the single argument say "hi".
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        // A quote toggles quoting and is dropped, so ab"c d"e becomes the one argument abc de.
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    out.push_back(std::move(arg));
  }
}

}  // namespace

// The program name follows simpler rules than the arguments. When it is quoted it runs to the next
// quote with no backslash escapes, so "c:\\dir\\" stays a path. When it is unquoted it runs to the
// first blank. A name with no closing quote takes the rest of the line.
std::vector<std::string> ShellPosix::SplitCommandLine(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i >= s.size()) return out;
  std::string program;
  if (s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') program.push_back(s[i++]);
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && !IsBlank(s[i])) program.push_back(s[i++]);
  }
  out.push_back(std::move(program));
  SplitArgumentsInto(s, i, out);
  return out;
}

std::vector<std::string> ShellPosix::SplitArguments(std::string_view line) {
  std::vector<std::string> out;
  SplitArgumentsInto(line, 0, out);
  return out;
}

std::string ShellPosix::UserName() {
  // Falls back to the effective user's account name, then $USER, then the literal "user", so the
  // Desktop and AppData paths always have a name.
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
    return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return "user";
}

void ShellPosix::SetHostSearchPath(std::string path) {
  std::lock_guard lock(mutex_);
  hostSearchPath_ = std::move(path);
}

intptr_t ShellPosix::Fail(intptr_t result, int code, const std::string& detail) {
  // The detail goes in brackets after the standard text. The result code is returned so callers
  // can write return Fail(...).
  SetError(code, Win32ErrorText(code) + (detail.empty() ? "" : " [" + detail + "]"));
  return result;
}

std::string ShellPosix::FindHostProgram(std::string_view name) {
  std::string path;
  {
    // The path is copied under the lock and searched after the lock is released. A host search
    // path set by SetHostSearchPath replaces PATH entirely.
    std::lock_guard lock(mutex_);
    if (hostSearchPath_) {
      path = *hostSearchPath_;
    } else if (const char* p = std::getenv("PATH")) {
      path = p;
    }
  }
  size_t i = 0;
  // The <= lets the segment after the last colon be searched. Empty segments are skipped rather
  // than treated as the current folder.
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string dir = path.substr(i, j - i);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    i = j + 1;
  }
  return {};
}

std::string ShellPosix::AssociatedCommand(std::string_view extension) {
  if (extension.empty()) return {};
  // The command is the default value of <key>\\shell\\open\\command, trimmed. It is expanded only
  // when the value is REG_EXPAND_SZ.
  auto command = [&](const std::string& key) -> std::string {
    RegValue v;
    if (!registry_.Read(Hive::ClassesRoot, key + "\\shell\\open\\command", "", v)) return {};
    std::string text = Trim(v.Text());
    return v.type == RegType::ExpandSz ? ExpandEnvironment(text) : text;
  };
  const std::string extKey = "." + std::string(extension);
  // Looks first through the class named by the extension key's default value, as Windows does, and
  // then at an open verb under the extension key itself.
  std::string cls = Trim(registry_.ReadString(Hive::ClassesRoot, extKey, ""));
  if (!cls.empty()) {
    if (std::string c = command(cls); !c.empty()) return c;
  }
  return command(extKey);
}

intptr_t ShellPosix::ProgramLaunch(const std::string& programHost, std::string_view programName,
                                   Launch& launch, bool& windows) {
  const std::string ext = ExtensionOf(programName);
  windows = false;
  // Batch files always need cmd inside wine. They are given their Windows path because cmd runs
  // inside the prefix.
  if (ext == "bat" || ext == "cmd") {
    std::string runner = FindHostProgram("wine");
    if (runner.empty()) return Fail(kSeNoAssociation, kNoAssociationError, "no Windows runner");
    launch.argv = {runner, "cmd", "/c", files_.ToWindows(programHost)};
    windows = true;
    return kStarted;
  }
  // A Linux stand-in for a Windows program may keep its Windows name. A container keeps no
  // executable bit, so a shell script under that name is run by the shell itself.
  if ((ext == "exe" || ext == "com") && IsShellScript(programHost)) {
    launch.argv = {"/bin/sh", programHost};
    return kStarted;
  }
  // A Linux build of a program may keep its Windows name; only a real Windows program needs
  // the runner.
  if ((ext == "exe" || ext == "com") &&
      (IsWindowsProgram(programHost) || !IsExecutableFile(programHost))) {
    std::string runner = FindHostProgram("wine");
    if (runner.empty()) return Fail(kSeNoAssociation, kNoAssociationError, "no Windows runner");
    launch.argv = {runner, programHost};
    windows = true;
    return kStarted;
  }
  if (!IsExecutableFile(programHost))
    return Fail(kSeAccessDenied, win32::kAccessDenied, programHost + ": not executable");
  launch.argv = {programHost};
  return kStarted;
}

intptr_t ShellPosix::FromCommand(const std::string& command, const std::string& host,
                                 std::string_view parameters, Launch& launch) {
  std::vector<std::string> tokens = SplitCommandLine(command);
  if (tokens.empty() || tokens[0].empty())
    return Fail(kSeNoAssociation, kNoAssociationError, "empty command");
  const std::string& program = tokens[0];
  std::string programHost;
  bool windows = false;
  intptr_t r = kStarted;
  // The program is found in this order: an explicit path through the file mapping, the host search
  // path, the Windows search path, and finally wine's built-in .exe programs.
  if (program.find_first_of("\\/:") != std::string::npos) {
    if (!files_.ToHost(program, programHost) || ::access(programHost.c_str(), F_OK) != 0)
      return Fail(kSeFileNotFound, win32::kFileNotFound, program);
    r = ProgramLaunch(programHost, program, launch, windows);
  } else if (programHost = FindHostProgram(program); !programHost.empty()) {
    r = ProgramLaunch(programHost, program, launch, windows);
  } else if (std::string found = SearchPath(program);
             found != Lower(program) && files_.ToHost(found, programHost)) {
    r = ProgramLaunch(programHost, program, launch, windows);
  } else if (std::string runner = FindHostProgram("wine");
             !runner.empty() && ExtensionOf(program) == "exe") {
    launch.argv = {runner, program};  // one of the runner's own programs
    windows = true;
  } else {
    return Fail(kSeFileNotFound, win32::kFileNotFound, program);
  }
  if (r <= 32) return r;

  // A Windows program is given the Windows form of the file, a Linux program its host path.
  const std::string fileArg = windows ? files_.ToWindows(host) : host;
  const std::vector<std::string> params = SplitArguments(parameters);
  bool sawFile = false, sawParams = false;
  for (size_t t = 1; t < tokens.size(); ++t) {
    const std::string& tok = tokens[t];
    // A bare %* token expands to the parameters as separate arguments. A %* inside a longer token
    // is inserted as unsplit text.
    if (tok == "%*") {
      launch.argv.insert(launch.argv.end(), params.begin(), params.end());
      sawParams = true;
      continue;
    }
    std::string arg;
    for (size_t i = 0; i < tok.size(); ++i) {
      if (tok[i] != '%' || i + 1 >= tok.size()) {
        arg.push_back(tok[i]);
        continue;
      }
      char c = tok[++i];
      // %1, %L and %V all stand for the file. %2 to %9 are dropped because only one file is
      // passed, and any other %x is kept unchanged.
      if (c == '1' || c == 'L' || c == 'l' || c == 'V' || c == 'v') {
        arg += fileArg;
        sawFile = true;
      } else if (c == '*') {
        arg += std::string(parameters);
        sawParams = true;
      } else if (c == '%') {
        arg.push_back('%');
      } else if (c < '2' || c > '9') {
        arg.push_back('%');
        arg.push_back(c);
      }
    }
    launch.argv.push_back(std::move(arg));
  }
  // A command that never names the file still receives it, and parameters it never placed are
  // added last, in that order.
  if (!sawFile) launch.argv.push_back(fileArg);
  if (!sawParams) launch.argv.insert(launch.argv.end(), params.begin(), params.end());
  return kStarted;
}

intptr_t ShellPosix::BuiltIn(const std::string& host, bool directory, std::string_view parameters,
                             Launch& launch) {
  const std::string ext = directory ? std::string() : ExtensionOf(host);
  // With no association, a program file is run itself with the parameters split as arguments.
  // Other files go to xdg-open, which takes no parameters.
  if (ext == "exe" || ext == "com" || ext == "bat" || ext == "cmd") {
    bool windows = false;
    intptr_t r = ProgramLaunch(host, host, launch, windows);
    if (r <= 32) return r;
    for (auto& p : SplitArguments(parameters)) launch.argv.push_back(std::move(p));
    return r;
  }
  std::string opener = FindHostProgram("xdg-open");
  if (opener.empty())
    return Fail(kSeNoAssociation, kNoAssociationError, "no association for \"." + ext + "\"");
  launch.argv = {opener, host};
  return kStarted;
}

intptr_t ShellPosix::Spawn(const Launch& launch, const std::string& workingDirectory,
                           ShowMode mode) {
  // Nothing of ours reaches the child: no terminal input, no descriptors beyond the three
  // standard ones; hidden programs write into nothing as well.
  DetachedSpawn spawn;
  posix_spawn_file_actions_t* actions = spawn.Actions();
  // Standard input is always /dev/null. Output stays shared unless the mode is Hidden, when both
  // stdout and stderr go to /dev/null.
  posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (mode == ShowMode::Hidden) {
    posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions, 1, 2);
  }
  // This is a GNU extension. The child changes folder itself, so the caller's working folder is
  // left untouched.
  posix_spawn_file_actions_addchdir_np(actions, workingDirectory.c_str());

  std::vector<char*> argv;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = spawn.Run(pid, argv.data());
  if (rc != 0) {
    std::string detail = launch.argv[0] + ": " + std::strerror(rc);
    if (rc == ENOENT) return Fail(kSeFileNotFound, win32::kFileNotFound, detail);
    if (rc == EACCES || rc == EPERM) return Fail(kSeAccessDenied, win32::kAccessDenied, detail);
    // ENOEXEC is reported as ERROR_BAD_EXE_FORMAT with ShellExecute's bad-format result. Errors
    // not matched above keep their mapped Win32 code under the no-association result.
    if (rc == ENOEXEC) return Fail(kSeBadFormat, 193 /* ERROR_BAD_EXE_FORMAT */, detail);
    return Fail(kSeNoAssociation, Win32FromErrno(rc), detail);
  }
  // Nobody waits for the program; a detached thread only collects its exit status.
  std::thread([pid] {
    int status = 0;
    // The loop retries waitpid only when a signal interrupts it. Reaping the child keeps it from
    // lingering as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kStarted;
}

intptr_t ShellPosix::Open(std::string_view file, std::string_view parameters,
                          std::string_view directory, ShowMode mode) {
  ClearError();
  if (file.empty()) return Fail(kSeFileNotFound, win32::kFileNotFound, "no file");
  std::string host;
  if (!files_.ToHost(file, host))
    return Fail(kSePathNotFound, files_.ErrorCode(), files_.ErrorText());
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    int err = errno;
    // A bare program name is looked for along the search path, as the shell does.
    bool found = false;
    // The search path is tried only for names without a folder part. The original stat error is
    // reported if that search fails too.
    if (file.find_first_of("\\/:") == std::string_view::npos) {
      std::string path = SearchPath(file);
      found = path != Lower(file) && files_.ToHost(path, host) && ::stat(host.c_str(), &st) == 0;
    }
    if (!found) {
      files_.FailErrno(err, host);
      int code = files_.ErrorCode();
      intptr_t result = code == win32::kPathNotFound   ? kSePathNotFound
                        : code == win32::kAccessDenied ? kSeAccessDenied
                                                       : kSeFileNotFound;
      return Fail(result, code, host);
    }
  }

  std::string workingDirectory;
  if (!directory.empty()) {
    if (!files_.ToHost(directory, workingDirectory))
      return Fail(kSePathNotFound, files_.ErrorCode(), files_.ErrorText());
    struct stat dst;
    if (::stat(workingDirectory.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
      return Fail(kSePathNotFound, win32::kPathNotFound, workingDirectory);
  } else {
    // Without a directory argument the child starts in the current folder of the file mapping.
    workingDirectory = files_.CurrentHostDirectory();
  }

  const bool isDirectory = S_ISDIR(st.st_mode);
  Launch launch;
  // Directories never use an association and always go to BuiltIn and then xdg-open.
  std::string command = isDirectory ? std::string() : AssociatedCommand(ExtensionOf(host));
  intptr_t r = command.empty() ? BuiltIn(host, isDirectory, parameters, launch)
                               : FromCommand(command, host, parameters, launch);
  if (r <= 32) return r;
  return Spawn(launch, workingDirectory, mode);
}

std::string ShellPosix::SpecialFolder(int csidl) {
  ClearError();
  std::string folder;
  if (csidl == csidl::kDesktop)
    folder = "c:\\users\\" + UserName() + "\\Desktop\\";
  else if (csidl == csidl::kCommonPrograms)
    folder = "c:\\programdata\\microsoft\\windows\\start menu\\programs\\";
  else if (csidl == csidl::kLocalAppData)
    folder = "c:\\users\\" + UserName() + "\\AppData\\Local\\";
  else
    return {};
  // Created on first use, as Windows keeps them in place; a failure leaves the name usable.
  std::string host;
  if (files_.ToHost(folder, host)) {
    // Starts at 1 so the root "/" is never created. Each prefix ending at a '/', and the whole
    // path, is created in turn, and existing parts are skipped through EEXIST.
    for (size_t i = 1; i <= host.size(); ++i) {
      if (i != host.size() && host[i] != '/') continue;
      std::string part = host.substr(0, i);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        files_.FailErrno(errno, part);
        SetError(files_.ErrorCode(), files_.ErrorText());
        break;
      }
    }
  }
  return folder;
}

void ShellPosix::SetLauncherFolders(std::string desktop, std::string applications) {
  std::lock_guard lock(mutex_);
  desktopFolder_ = std::move(desktop);
  applicationsFolder_ = std::move(applications);
}

std::string ShellPosix::LauncherFolder(int specialFolder) {
  std::lock_guard lock(mutex_);
  // Folders set through SetLauncherFolders take precedence over the XDG defaults.
  if (specialFolder == csidl::kDesktop)
    return desktopFolder_ ? *desktopFolder_ : XdgDesktopFolder();
  if (specialFolder == csidl::kCommonPrograms)
    return applicationsFolder_ ? *applicationsFolder_ : XdgApplicationsFolder();
  return {};
}

bool ShellPosix::RemoveLauncher(int specialFolder, std::string_view name) {
  ClearError();
  const std::string folder = LauncherFolder(specialFolder);
  // Fail(0, ...) > 0 is always false, so this records the error and returns false in one line.
  if (folder.empty()) return Fail(0, win32::kInvalidParameter, "no launcher folder") > 0;
  const std::string file = folder + "/" + LauncherFileName(name);
  // Clears leftover temporary files in the launcher folder before the launcher is removed.
  RemoveHostTemporaries(folder);
  if (::unlink(file.c_str()) != 0) return Fail(0, win32::kFileNotFound, file) > 0;
  return true;
}

bool ShellPosix::AddLauncher(int specialFolder, const Launcher& launcher) {
  ClearError();
  const std::string folder = LauncherFolder(specialFolder);
  if (folder.empty()) return Fail(0, win32::kInvalidParameter, "no launcher folder") > 0;
  std::string host;
  struct stat st;
  if (!files_.ToHost(Trim(launcher.target), host) || ::stat(host.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return Fail(0, win32::kFileNotFound, "launcher target " + launcher.target) > 0;
  // The same rule as "open": a Linux program runs as it is, a Windows program through the
  // runner; anything else has no launcher.
  Launch launch;
  bool windows = false;
  // A target ProgramLaunch rejects gets no launcher, and the error ProgramLaunch set remains. The
  // launcher runs the same argv that Open would use.
  if (ProgramLaunch(host, launcher.target, launch, windows) <= 32) return false;
  DesktopEntry entry;
  entry.name = launcher.name;
  entry.comment = launcher.description;
  entry.exec = launch.argv;
  std::string dir;
  if (!Trim(launcher.workingDir).empty() && files_.ToHost(Trim(launcher.workingDir), dir))
    entry.path = dir;
  // Windows programs get the DOS-executable icon name, and native programs the generic one.
  entry.icon = windows ? "application-x-ms-dos-executable" : "application-x-executable";
  std::string error;
  if (!WriteLauncherFile(folder, LauncherFileName(launcher.name), DesktopEntryText(entry),
                         specialFolder == csidl::kDesktop, error))
    return Fail(0, win32::kAccessDenied, error) > 0;
  return true;
}

std::string ShellPosix::SearchPath(std::string_view program) {
  ClearError();
  const std::string name = Trim(program);
  if (name.empty()) return {};
  auto found = [&](const std::string& candidate, std::string& out) {
    std::string host;
    struct stat st;
    if (!files_.ToHost(candidate, host) || ::stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return false;
    // Hits are returned as lower-cased Windows paths, and folders never count as hits.
    out = Lower(files_.ToWindows(host));
    return true;
  };
  std::string out;
  // A name with a folder part is only looked for where it says.
  if (name.find_first_of("\\/:") != std::string::npos) return found(name, out) ? out : Lower(name);

  std::vector<std::string> dirs;
  // The search order is the program's own folder, the current folder, and then each entry of the
  // machine Path. A Path like "%SystemRoot%;\"c:\\my tools\"" is expanded and its quotes are
  // stripped.
  std::string program_path = files_.ProgramPath();
  if (auto slash = program_path.find_last_of("\\/"); slash != std::string::npos)
    dirs.push_back(program_path.substr(0, slash));
  dirs.push_back(files_.CurrentDirectory());
  RegValue v;
  if (registry_.Read(Hive::LocalMachine, kEnvironmentKey, "Path", v)) {
    std::string list = ExpandEnvironment(v.Text());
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
    // A folder that starts with '/' is a host path and gets a '/' separator. Every other folder
    // gets a backslash.
    char sep = dir[0] == '/' ? '/' : '\\';
    std::string candidate = dir;
    if (candidate.back() != '\\' && candidate.back() != '/') candidate.push_back(sep);
    if (found(candidate + name, out)) return out;
  }
  return Lower(name);
}

}  // namespace zov
