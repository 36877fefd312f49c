#pragma once
// Launchers a Linux desktop shows: files in the Desktop Entry format (".desktop") in the user's
// desktop folder and applications folder, written beside the program's Shell Link shortcuts.
#include <string>
#include <string_view>
#include <vector>

namespace zov {

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::vector<std::string> exec;  // the program and its arguments, host paths
  std::string path;               // working folder (host path), may be empty
  std::string icon;               // an icon file (host path) or a themed icon name
};

// The file's text: one "[Desktop Entry]" group of an application launcher.
std::string DesktopEntryText(const DesktopEntry& entry);
// The file name for a shortcut name: "zovsetup-" and the name's letters and digits in lower
// case, runs of anything else as one "-", then ".desktop". Our files carry the prefix, so a
// second run replaces them and never a file of the user's.
std::string LauncherFileName(std::string_view name);
// The user's desktop folder (XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Desktop) and applications folder ($XDG_DATA_HOME/applications, else
// $HOME/.local/share/applications).
std::string XdgDesktopFolder();
std::string XdgApplicationsFolder();
// Writes the file through a temporary file renamed over it, creating the folder; false with
// `error` set when it could not be written.
bool WriteLauncherFile(const std::string& folder, const std::string& fileName,
                       const std::string& text, bool executable, std::string& error);

}  // namespace zov
