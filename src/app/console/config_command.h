#pragma once
// zovsetup config: lists, reads, checks and writes the settings of section "Config".
#include <cstdio>
#include <string>

#include "app/console/ordered_output.h"
#include "util/settings_store.h"

namespace zov {
class Crypto;
class Files;
}  // namespace zov

namespace zov::console {

struct ConfigCommand {
  std::string action;  // list, get, set, unset
  std::string name;
  std::string value;  // "-": one line from standard input
};

// Checks the form of `config ...` (without the word config); false with the reason.
bool ParseConfigCommand(const std::vector<std::string>& positional, ConfigCommand& command,
                        std::string& error);

// Runs it; the exit code (0 done, 1 refused, 2 unknown setting).
int RunConfigCommand(const ConfigCommand& command, SettingsStore& store, Files& files,
                     Crypto& crypto, OrderedOutput& output, std::FILE* input);

}  // namespace zov::console
