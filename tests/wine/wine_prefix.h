#pragma once
// A fresh Wine prefix in a temporary folder, made once per test program (wineboot is slow) and
// removed, with its server, when the program ends. Making it points this process's environment
// at it: WINEPREFIX, a private HOME and XDG folders, Wine's debug output off, and no Mono, Gecko
// or menu entries.
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace zov::test {

struct CommandResult {
  int code = -1;
  std::string out;
  std::string err;
};

class TestWinePrefix {
 public:
  // The shared prefix. Null with `skip` set when Wine or the registry helper is missing (the
  // only reasons to skip), or with `failure` set when the prefix could not be made.
  static TestWinePrefix* Shared(std::string& skip, std::string& failure);

  const std::string& Path() const { return prefix_; }
  // Runs a command line (words quoted for the shell) with standard input from a file
  // (/dev/null when none is given). Output goes through files: a server started by the command
  // may keep its pipes open.
  CommandResult Run(const std::vector<std::string>& words, const std::string& input = {}) const;
  // Runs `wine` with the words.
  CommandResult Wine(const std::vector<std::string>& words) const;

  ~TestWinePrefix();

 private:
  TestWinePrefix() = default;
  std::string root_, prefix_;
};

// The registry helper next to the running test program.
std::string TestWineHelper();

}  // namespace zov::test
