/*
 * Builds a Shell Link for a target in a special folder and fills its header with the target's
 * attributes, size and modification time where the files layer reports them. It writes the link,
 * records the folder in the registry and, on a successful write, adds the host's own launcher.
 */
#include "shell/shortcut.h"

#include "shell/shell_link.h"
#include "util/text.h"

namespace zov {

std::string ShortcutFileName(std::string_view name) {
  std::string file = Upper(RTrim(name));
  if (!IEndsWith(file, ".LNK")) file += ".LNK";
  return file;
}

std::string ShortcutIconLocation(std::string_view target) {
  std::string t = RTrim(target);
  // "C:\TOOLS\A.EXE" becomes "%SystemDrive%\TOOLS\A.EXE"; the first two characters are dropped as
  // they are.
  return "%SystemDrive%" + (t.size() >= 2 ? t.substr(2) : std::string());
}

bool CreateShortcut(QNLDisk& disk, int specialFolder, std::string_view name,
                    std::string_view target, std::string_view workingDir,
                    std::string_view description) {
  Platform& platform = disk.GetPlatform();
  const std::string folder = QNLUTIL::AppendBackslash(platform.shell.SpecialFolder(specialFolder));
  // With no folder for the number, nothing is written, not even the registry value.
  if (folder.empty()) return false;
  bool written = false;
  {
    if (!disk.PathExists(folder)) disk.CreateDirectoryPath(folder);

    ShellLink link;
    link.target = RTrim(target);
    link.workingDir = RTrim(workingDir);
    link.description = RTrim(description);
    link.iconLocation = ShortcutIconLocation(target);
    link.iconIndex = 0;
    // What is known of the target goes into the header, as the shell does.
    Files& files = platform.files;
    uint32_t attributes = 0;
    int64_t size = 0;
    FileTime modified;
    if (files.GetAttributes(link.target, attributes)) link.fileAttributes = attributes;
    if (files.GetSize(link.target, size)) link.fileSize = static_cast<uint32_t>(size);
    if (files.GetModified(link.target, modified)) {
      link.writeTime = FileTimeFromUnix(modified.seconds, modified.nanos);
      link.creationTime = link.accessTime = link.writeTime;
    }
    written = files.WriteAll(folder + ShortcutFileName(name), EncodeShellLink(link));
  }
  // The folder is recorded whenever it is known, even when the write failed.
  platform.registry.WriteString(Hive::CurrentUser, kShortcutKey, kShortcutFolderValue, folder);
  // A Linux desktop does not show Shell Links: the host's own launcher goes beside it.
  if (written)
    platform.shell.AddLauncher(
        specialFolder, Launcher{RTrim(name), RTrim(description), RTrim(target), RTrim(workingDir)});
  return written;
}

}  // namespace zov
