#include "shell/post_install.h"

#include <cctype>

#include "shell/batch_guard.h"
#include "shell/shortcut.h"
#include "shell/template_registration.h"
#include "util/text.h"

namespace zov {

namespace {

constexpr size_t kToolsRoom = 1000;

// A folder name may hold "&" or "'", which would break the XML of the tools file as they stand.
std::string XmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A ";" would split a folder into two entries of the search path, one of them not ours.
bool SearchPathSafe(std::string_view folder) {
  return folder.find_first_of(";\"") == std::string_view::npos;
}

// The tools file names placeholder roots; each becomes the real root. Without a known root the
// file is left alone, since the placeholders would be replaced by nothing.
void PointToolsFile(QNLDisk& disk, const std::string& root) {
  const std::string r = RTrim(root);
  if (r.empty()) return;
  const std::string file = r + std::string(kToolsFile);
  if (disk.LoadFileToBuffer(file, kToolsRoom) == 0) return;
  const std::string replacement = XmlText(r);
  for (std::string_view placeholder : kToolsPlaceholders)
    disk.ReplaceInBuffer(placeholder, replacement);
  const std::string text = disk.Buffer();
  disk.SetBuffer(text, text.size(), true);
  disk.SaveBufferToFile(file, true);
}

bool OnADrive(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '\\';
}

}  // namespace

bool FinishInstallation(std::string_view releaseCode, StepContext& context, QNLDisk& disk, Ui& ui) {
  ui.SetWaitCursor(false);
  context.SelectRelease(releaseCode);
  const std::string programFolder = disk.ProgramDirectory();
  context.LookUpRoot(disk, true);

  PointToolsFile(disk, context.ideRoot);

  // A program that no drive reaches has no Windows path a shortcut could hold.
  if (!OnADrive(programFolder))
    ReportLine(
        "shortcut \"@ ZOV SETUP\" not made: the program's folder is "
        "reached by no drive of the drive map");
  for (const FinishingShortcut& s : FinishingShortcuts(context, disk))
    CreateShortcut(disk, s.folder, s.name, s.target, s.workingDir, s.description);
  const std::string bin = QNLUTIL::AppendBackslash(context.ideRoot) + "accessory\\bin\\";

  Registry& reg = disk.GetRegistry();
  const std::string root = RTrim(context.ideRoot);
  reg.WriteString(Hive::CurrentUser, kEditorKey, "EditorFont", "Courier New, 14.25pt");
  reg.WriteString(Hive::CurrentUser, kEditorKey, "LastOpenDoc",
                  root + "accessory\\qnl\\todo\\" + "zovtodo.clw");
  reg.WriteString(Hive::CurrentUser, kEditorKey, "Root", root);
  reg.WriteString(Hive::CurrentUser, kEditorKey, "Path", QNLUTIL::AppendBackslash(root));

  AddToolkitToSearchPath(context.selectedRelease, context, disk);
  RegisterTemplates(context.selectedRelease, context, disk, ui);
  disk.ShellOpen(bin + "zovsnapedit.exe", {}, true);
  return true;
}

std::vector<FinishingShortcut> FinishingShortcuts(StepContext& context, QNLDisk& disk) {
  std::vector<FinishingShortcut> out;
  const std::string programFile = disk.ProgramFileName();
  const std::string programFolder = disk.ProgramDirectory();
  if (OnADrive(programFolder))
    out.push_back({csidl::kDesktop, "@ ZOV SETUP", programFolder + programFile, programFolder,
                   "@ ZOV SETUP"});
  const std::string bin = QNLUTIL::AppendBackslash(context.ideRoot) + "accessory\\bin\\";
  const std::string year = std::to_string(disk.GetPlatform().clock.NowLocal().year);
  for (const AccessoryShortcut& s : kAccessoryShortcuts) {
    const std::string suffix = s.suffix.empty() ? year + " News + Notes" : std::string(s.suffix);
    const std::string name = "@ ZOV (" + context.selectedRelease + ") " + suffix;
    out.push_back({csidl::kCommonPrograms, name, bin + std::string(s.program), bin, name});
  }
  return out;
}

bool RemakeShortcut(std::string_view releaseCode, std::string_view path, StepContext& context,
                    QNLDisk& disk) {
  context.SelectRelease(releaseCode);
  context.LookUpRoot(disk, true);
  // Without a root the targets would be relative to wherever the shortcut is opened from.
  if (RTrim(context.ideRoot).empty()) return false;
  Platform& platform = disk.GetPlatform();
  for (const FinishingShortcut& s : FinishingShortcuts(context, disk)) {
    const std::string folder = QNLUTIL::AppendBackslash(platform.shell.SpecialFolder(s.folder));
    if (folder.empty() || !IEquals(folder + ShortcutFileName(s.name), path)) continue;
    return CreateShortcut(disk, s.folder, s.name, s.target, s.workingDir, s.description);
  }
  return false;
}

bool AddToolkitToSearchPath(std::string_view releaseCode, StepContext& context, QNLDisk& disk) {
  context.SelectRelease(releaseCode);
  context.LookUpRoot(disk, true);
  // Relative folders on the machine-wide search path would make every program look in
  // whatever folder it runs from, so nothing is added without a root.
  if (RTrim(context.ideRoot).empty() || !SearchPathSafe(context.ideRoot)) return true;
  const std::string qnl = Lower(context.ideRoot + "accessory\\qnl\\");
  const std::string bin = Lower(context.ideRoot + "accessory\\bin\\");
  disk.AddToSystemPath(QNLUTIL::RemoveBackslash(qnl));
  disk.AddToSystemPath(QNLUTIL::RemoveBackslash(bin));
  return true;
}

}  // namespace zov
