#pragma once
// Shell "open" on Linux. The verb is resolved as Windows resolves it: the file's extension,
// HKEY_CLASSES_ROOT\.ext, its class, the class's shell\open\command with %1 replaced by the file.
// Without an association, .exe/.bat/.cmd run through the Windows runner "wine" when installed
// and other documents through "xdg-open". Programs start with posix_spawn from an argument
// vector (never through a command shell) in a session of their own; nobody waits for them.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/files_posix.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace zov {

class ShellPosix : public Shell {
 public:
  ShellPosix(Registry& registry, FilesPosix& files) : registry_(registry), files_(files) {}

  intptr_t Open(std::string_view file, std::string_view parameters, std::string_view directory,
                ShowMode mode) override;
  std::string SpecialFolder(int csidl) override;
  std::string SearchPath(std::string_view program) override;
  // Writes a freedesktop launcher into the user's desktop folder (desktop shortcuts) or
  // applications folder (Start-menu shortcuts) for a Linux program, or for a Windows program
  // when the Windows runner is installed.
  bool AddLauncher(int specialFolder, const Launcher& launcher) override;
  bool RemoveLauncher(int specialFolder, std::string_view name) override;
  // Where launchers go; by default the user's XDG desktop and applications folders.
  void SetLauncherFolders(std::string desktop, std::string applications);

  // Where helper programs ("wine", "xdg-open") are looked for, ":"-separated; by default the
  // PATH of the environment at the time of the call.
  void SetHostSearchPath(std::string path);
  // A command line split into arguments by the Windows rules (quotes group, "" inside quotes
  // is a quote, backslashes escape only a quote; the program name takes no escapes).
  static std::vector<std::string> SplitCommandLine(std::string_view line);
  // The same for a list of arguments without a program name.
  static std::vector<std::string> SplitArguments(std::string_view line);
  // The user name that Windows-style folders are made for.
  static std::string UserName();

 private:
  // The host folder of the launchers beside shortcuts in a special folder; empty when none.
  std::string LauncherFolder(int specialFolder);
  struct Launch {
    std::vector<std::string> argv;  // argv[0] is the host path of the program
  };
  intptr_t Fail(intptr_t result, int code, const std::string& detail);
  std::string FindHostProgram(std::string_view name);
  // The association's command for the extension ("" when none).
  std::string AssociatedCommand(std::string_view extension);
  intptr_t FromCommand(const std::string& command, const std::string& host,
                       std::string_view parameters, Launch& launch);
  intptr_t BuiltIn(const std::string& host, bool directory, std::string_view parameters,
                   Launch& launch);
  // argv for running a program file, through the Windows runner when it is a Windows program.
  intptr_t ProgramLaunch(const std::string& programHost, std::string_view programName,
                         Launch& launch, bool& windows);
  intptr_t Spawn(const Launch& launch, const std::string& workingDirectory, ShowMode mode);

  Registry& registry_;
  FilesPosix& files_;
  std::mutex mutex_;
  std::optional<std::string> hostSearchPath_;
  std::optional<std::string> desktopFolder_, applicationsFolder_;
};

}  // namespace zov
