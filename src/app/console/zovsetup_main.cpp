/*
 * Entry point of the console setup program. It reads the arguments as UTF-8, parses them, and
 * answers version and help itself. Every other command goes to RunUnattended, with two flags
 * saying whether standard input and standard output are terminals.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/console/unattended_setup.h"
#include "host/host_platform.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  zov::UseUtf8Arguments(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  zov::console::CommandLine line;
  std::string error;
  if (!zov::console::ParseCommandLine(args, line, error)) {
    // An empty reason still prints the usage text, so any parse failure exits with code 2.
    if (!error.empty()) std::fprintf(stderr, "zovsetup: %s\n", error.c_str());
    std::fputs(zov::console::UsageText(), stderr);
    return zov::console::kUsage;
  }
  if (line.command == "version") {
    std::puts("zovsetup " ZOV_VERSION);
    return zov::console::kDone;
  }
  if (line.command == "help") {
    std::fputs(zov::console::UsageText(), stdout);
    std::printf("%sPrefix in use: %s\n", zov::PrefixHelp().c_str(),
                zov::ChoosePrefix(false).Describe().c_str());
    return zov::console::kDone;
  }
  // Questions may be asked only when standard input is a terminal.
  return zov::console::RunUnattended(line, isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1);
}
