/*
 * Makes and tears down the one Wine prefix that the test program shares, and runs shell commands
 * against it. Shared builds the prefix on its first call and keeps it, or the reason it failed, in
 * function statics. It also points HOME, the XDG folders and the Wine variables of this process's
 * environment into the prefix's temporary root, so every later Run or Wine call inherits them
 * through the shell. Run sends a command's output, errors and exit status to fixed files under
 * that root and reads them back, and the destructor stops the server and removes the root.
 */
#include "wine_prefix.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/posix/prefix_choice.h"
#include "platform/posix/registry/wine_registry.h"

namespace zov::test {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string TestWineHelper() {
  return WineHelperPath();
}

// A made prefix and a failure are both cached, so a broken prefix is not attempted again. Skip
// reasons are not cached, so every caller checks for Wine and the helper again.
TestWinePrefix* TestWinePrefix::Shared(std::string& skip, std::string& failure) {
  static std::unique_ptr<TestWinePrefix> shared;
  static std::string sharedFailure;
  if (shared) return shared.get();
  if (!sharedFailure.empty()) {
    failure = sharedFailure;
    return nullptr;
  }
  if (FindProgramOnPath("wine").empty() || FindProgramOnPath("wineserver").empty()) {
    skip = "Wine is not installed (scripts/bootstrap installs wine and wine64)";
    return nullptr;
  }
  if (!fs::exists(TestWineHelper())) {
    skip =
        "zovwinereg.exe was not built: the MinGW-w64 cross compiler (g++-mingw-w64-x86-64) "
        "was missing when the build was configured";
    return nullptr;
  }

  // mkdtemp replaces the trailing XXXXXX in place, so after the call `root` holds the folder that
  // was actually created.
  std::string root = (fs::temp_directory_path() / "zov-wine-XXXXXX").string();
  if (!::mkdtemp(root.data())) {
    sharedFailure = failure = "cannot make a temporary folder for the Wine prefix";
    return nullptr;
  }
  auto p = std::unique_ptr<TestWinePrefix>(new TestWinePrefix());
  p->root_ = root;
  p->prefix_ = root + "/prefix";
  fs::create_directories(p->prefix_);
  // Everything Wine writes stays in the temporary folder.
  for (const auto& [name, sub] : {std::pair<const char*, const char*>{"HOME", "/home"},
                                  {"XDG_DATA_HOME", "/home/.local/share"},
                                  {"XDG_CONFIG_HOME", "/home/.config"},
                                  {"XDG_CACHE_HOME", "/home/.cache"}}) {
    // These must be set before the first Wine command runs, so that wineboot already writes its
    // user files under the temporary root.
    fs::create_directories(root + sub);
    ::setenv(name, (root + sub).c_str(), 1);
  }
  ::setenv("WINEPREFIX", p->prefix_.c_str(), 1);
  ::setenv("WINEDEBUG", "-all", 1);
  ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);

  // A persistent server, started without our pipes, keeps every later start quick.
  CommandResult server = p->Run({"wineserver", "-p"});
  // A zero exit alone is not taken as success: the prefix must also have its dosdevices folder.
  CommandResult boot = p->Run({"wineboot", "-i"});
  if (boot.code != 0 || !fs::is_directory(p->prefix_ + "/dosdevices")) {
    sharedFailure = failure = "wineboot -i failed (exit " + std::to_string(boot.code) +
                              ", server exit " + std::to_string(server.code) + "): " + boot.err;
    return nullptr;
  }
  // Only a complete prefix is stored. On the failure path above, `p` is destroyed, and its
  // destructor kills the server and removes the root.
  shared = std::move(p);
  return shared.get();
}

// Runs at program exit for the cached prefix, and also when Shared gives up on a half-made one.
TestWinePrefix::~TestWinePrefix() {
  Run({"wineserver", "-k"});
  std::error_code ec;
  fs::remove_all(root_, ec);
}

CommandResult TestWinePrefix::Run(const std::vector<std::string>& words,
                                  const std::string& input) const {
  // Every call reuses the same three files, so calls must not overlap, and each call overwrites
  // the previous call's output.
  std::string out = root_ + "/out", err = root_ + "/err", rc = root_ + "/rc";
  // The parentheses make the redirections apply to the whole command. `echo $?` then stores that
  // command's own status, for example `( wine reg … ) </dev/null >…/out 2>…/err; echo $? >…/rc`.
  std::string line = "(";
  for (const auto& w : words) line += " " + ShellQuote(w);
  line += " ) <" + ShellQuote(input.empty() ? "/dev/null" : input) + " >" + ShellQuote(out) +
          " 2>" + ShellQuote(err) + "; echo $? >" + ShellQuote(rc);
  CommandResult r;
  // std::system reports on the last step, the echo. A nonzero result therefore means the shell
  // line itself failed, and `r` is returned with code -1 and no output.
  if (std::system(line.c_str()) != 0) return r;
  r.code = std::atoi(Slurp(rc).c_str());
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// Prepends `wine`, so the words run as a Windows command in the prefix.
CommandResult TestWinePrefix::Wine(const std::vector<std::string>& words) const {
  std::vector<std::string> all{"wine"};
  all.insert(all.end(), words.begin(), words.end());
  return Run(all);
}

}  // namespace zov::test
