#pragma once
// Creates a shortcut in a special folder named by its system folder number: the file is the
// shortcut's name in upper case with ".LNK", the folder is created when missing, the icon is the
// target's own with its drive written as "%SystemDrive%", and the folder is recorded under
// HKEY_CURRENT_USER "software\zov\qnlshlnk", value "linkfilepath".
#include <string>
#include <string_view>

#include "util/qnl_disk.h"

namespace zov {

inline constexpr std::string_view kShortcutKey = "software\\zov\\qnlshlnk";
inline constexpr std::string_view kShortcutFolderValue = "linkfilepath";

// The file name of a shortcut: upper case, ".LNK" appended when missing.
std::string ShortcutFileName(std::string_view name);
// The icon location of a target: its drive letter and colon replaced by "%SystemDrive%".
std::string ShortcutIconLocation(std::string_view target);

// True when the shortcut file was written.
bool CreateShortcut(QNLDisk& disk, int specialFolder, std::string_view name,
                    std::string_view target, std::string_view workingDir,
                    std::string_view description);

}  // namespace zov
