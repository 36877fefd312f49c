#pragma once
// Shell "open", special folders and the search-path lookup of a program name.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_state.h"

namespace zov {

enum class ShowMode { Normal, Hidden };

namespace csidl {
constexpr int kDesktop = 0;
constexpr int kCommonPrograms = 23;
constexpr int kLocalAppData = 28;
}  // namespace csidl

// A shortcut as the host's own desktop can show it.
struct Launcher {
  std::string name;  // the shortcut's name
  std::string description;
  std::string target;      // Windows-form path of the program
  std::string workingDir;  // Windows-form, may be empty
};

class Shell : public ErrorState {
 public:
  virtual ~Shell() = default;
  // Performs "open" on the file; directory empty means none. Nobody waits for the started
  // program. The result follows the Windows convention: greater than 32 on success, else
  // 2 (file not found), 3 (path not found), 5 (access denied) or 31 (no association).
  virtual intptr_t Open(std::string_view file, std::string_view parameters,
                        std::string_view directory, ShowMode mode) = 0;
  // A special folder with a trailing backslash, empty for an unknown number.
  virtual std::string SpecialFolder(int csidl) = 0;
  // The operating system's search for a program: the program folder, the current folder, then
  // the machine-wide search path. Full path in lower case, or the name itself when not found.
  virtual std::string SearchPath(std::string_view program) = 0;
  // Beside a shortcut in a special folder (desktop or Start menu), a launcher of the host's own
  // desktop when the target can run here; replaces the one of an earlier run. False when none
  // was written (no such desktop, or a target that cannot run); ErrorText says why.
  virtual bool AddLauncher(int specialFolder, const Launcher& launcher) {
    (void)specialFolder;
    (void)launcher;
    return false;
  }
  // Removes the launcher that AddLauncher wrote for the shortcut `name`; false when there was
  // none.
  virtual bool RemoveLauncher(int specialFolder, std::string_view name) {
    (void)specialFolder;
    (void)name;
    return false;
  }
};

}  // namespace zov
