#pragma once
// Finishing an installation for one release: the IDE's tools file pointed at the real root,
// the shortcuts, the toolkit editor's settings, the toolkit's folders on the machine-wide search
// path, template registration, and the editor opened on the to-do document.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.h"
#include "shell/step_context.h"
#include "util/qnl_disk.h"

namespace zov {

inline constexpr std::string_view kEditorKey = "Software\\zov\\zovsnapedit";
inline constexpr std::string_view kToolsFile = "data\\options\\clarion-tools.xml";

// Placeholder roots of the IDE's tools file, replaced in this order.
inline constexpr std::array<std::string_view, 5> kToolsPlaceholders{
    "c:\\c10\\", "c:\\c90\\", "c:\\c91\\", "c:\\c11\\", "c:\\c111\\"};

struct AccessoryShortcut {
  std::string_view suffix;  // after "@ ZOV (" + release + ") "; empty: the year's news
  std::string_view program;
};

// The Start-menu shortcuts, in the order they are created.
inline constexpr std::array<AccessoryShortcut, 9> kAccessoryShortcuts{{
    {"Auto-Backup Config", "qnlbackupconfig.exe"},
    {"Project Builder", "qnlcmp.exe"},
    {"Container Builder", "qnlsetup.exe"},
    {"Translation Builder", "qnlfbackbuilder.exe"},
    {"ZOV Q+A Client", "qnlclientcl.exe"},
    {"Batch Runner", "qnlbatchrunner.exe"},
    {"Doc Previewer", "qnlpreviewer.exe"},
    {"What's New Page", "qnlprinthtml.exe"},
    {{}, "zovsnapedit.exe"},
}};

// A shortcut the finishing makes: its special folder, name, target, working folder and text.
struct FinishingShortcut {
  int folder = 0;
  std::string name, target, workingDir, description;
};

// The shortcuts the finishing makes for the release selected in `context` (its root looked up).
std::vector<FinishingShortcut> FinishingShortcuts(StepContext& context, QNLDisk& disk);
// Makes again, as the finishing makes it, the finishing's shortcut whose file is `path`; false
// when no shortcut of the release's finishing lies there or it could not be written.
bool RemakeShortcut(std::string_view releaseCode, std::string_view path, StepContext& context,
                    QNLDisk& disk);

// Both return true in every case.
bool FinishInstallation(std::string_view releaseCode, StepContext& context, QNLDisk& disk, Ui& ui);
bool AddToolkitToSearchPath(std::string_view releaseCode, StepContext& context, QNLDisk& disk);

}  // namespace zov
