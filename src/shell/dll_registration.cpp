/*
 * Runs STEP 5 for one release. It looks up the IDE root and writes a batch that calls the
 * toolkit's regasm.exe on each toolkit assembly present in accessory\bin, then starts that batch
 * hidden. The batch is written only when regasm.exe exists and the root passes CheckBatchRoot.
 * Finishing runs afterwards whenever finish is true, even when no batch was written.
 */
#include "shell/dll_registration.h"

#include "shell/batch_guard.h"
#include "shell/post_install.h"
#include "util/text.h"

namespace zov {

namespace {
// The limits passed to Cut for the tool path and for the whole batch text.
constexpr size_t kToolLimit = 254;
constexpr size_t kBatchLimit = 4999;
}  // namespace

bool RegisterDotNetDlls(std::string_view releaseCode, StepContext& context, QNLDisk& disk, Ui& ui,
                        bool finish) {
  context.SelectRelease(releaseCode);
  context.LookUpRoot(disk, false);
  const std::string root = QNLUTIL::AppendBackslash(context.ideRoot);
  const std::string bin = root + "accessory\\bin\\";
  const std::string tool = RTrim(Cut(bin + "regasm.exe", kToolLimit));

  if (disk.PathExists(tool)) {
    const int year = disk.GetPlatform().clock.NowLocal().year;
    std::string text = "REM ZOV COM DLL registration " + std::to_string(year) + "\r\n";
    text += "@ECHO ON\r\n";
    text += "\r\n";
    for (std::string_view dll : kToolkitAssemblies) {
      const std::string file = bin + std::string(dll);
      // An assembly missing from bin is left out of the batch rather than failing it.
      if (!disk.PathExists(file)) continue;
      // The first assembly has one blank before its switches, the others two.
      const std::string_view options =
          dll == kToolkitAssemblies[0] ? " /codebase /verbose " : "  /codebase /verbose ";
      text = RTrim(text) + "\"" + tool + "\"  \"" + file + "\"" + std::string(options) + "\r\n\r\n";
    }
    text = Cut(text, kBatchLimit);

    // Each release gets its own batch; with c11 selected the name is zovregisternetdllsc11.bat.
    const std::string batch = bin + "zovregisternetdlls" + context.selectedRelease + ".bat";
    if (CheckBatchRoot(context.ideRoot, batch)) {
      ui.SetWaitCursor(true);
      disk.SetBuffer(text, text.size(), true);
      disk.SaveBufferToFile(batch, true);
      disk.ShellOpenHidden(batch, {}, true);
      ui.SetWaitCursor(false);
    }
  }

  if (finish) FinishInstallation(context.selectedRelease, context, disk, ui);
  return true;
}

}  // namespace zov
