#pragma once
// zovsetup: the steps of the desktop program without a display, for administrators and scripts.
//
//   zovsetup info RELEASE                 the INFO report of the release's registry settings
//   zovsetup set RELEASE ROOT             SET of the IDE-root window for ROOT, then INFO
//   zovsetup check RELEASE [--json]       STEP 2
//   zovsetup verify RELEASE [--repair [--force]] [--json]   the toolkit against its record
//   zovsetup install RELEASE [--download] STEP 3, or the update check and STEP 4 in one run
//   zovsetup register RELEASE             STEP 5
//   zovsetup road RELEASE [--root ROOT]   STEP 1, 2, 4 and 5 in one run
//   zovsetup cert | todo | installer-page the side commands
//   zovsetup config list | get NAME | set NAME VALUE | unset NAME   the settings of our own
//   options: --yes (OK/Yes to every question), --log FILE (append an install log)
//
// Exit codes: 0 done, 1 a step failed (its message printed), 2 usage, 3 stopped by a question
// answered No or Cancel, 4 verify found the toolkit not as installed (after a repair: not all
// of it could be put back, or the user's files were kept), 5 the toolkit could not be
// verified, 6 check found updates waiting.
#include <cstdio>
#include <string>
#include <vector>

#include "app/console/config_command.h"

namespace zov::console {

enum ExitCode {
  kDone = 0,
  kFailed = 1,
  kUsage = 2,
  kDeclined = 3,
  kDiffers = 4,
  kUnverified = 5,
  kUpdatesWaiting = 6,
};

struct CommandLine {
  std::string command;
  std::string release;  // lower case
  std::string root;     // set: the ROOT argument; road: --root
  bool download = false;
  bool yes = false;
  bool repair = false;  // verify: put back what differs
  bool force = false;   // verify --repair: the user's changed files too
  bool json = false;    // verify, check: one JSON object a line on standard output
  std::string log;      // host path of the install log
  ConfigCommand config;
};

// Reads the arguments (without the program name). False with a reason in `error`.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);
const char* UsageText();

// Runs one command on the Linux adapters, with the same settings, registry and drive map as the
// desktop program. `interactive`: questions may be asked on the terminal.
int RunUnattended(const CommandLine& line, bool interactive, bool terminalOutput);

}  // namespace zov::console
