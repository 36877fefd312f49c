/*
 * Carries out the Pre-Checks side commands. Each fetch command asks with an OK/Cancel message and
 * stops on any other answer. It then sets the IDE root to the current working directory, fetches
 * one file from the updates folder into it and opens it.
 */
#include "shell/side_commands.h"

#include "shell/post_install.h"
#include "util/text.h"

namespace zov {

namespace {

// The download folder: the working directory with its trailing backslash, kept in the IDE root
// variable.
std::string DownloadFolder(StepContext& context, QNLDisk& disk) {
  // Setting the IDE root here means the step context keeps the folder after the command.
  context.SetIdeRoot(QNLUTIL::AppendBackslash(disk.GetFiles().CurrentDirectory()));
  return RTrim(context.ideRoot);
}

}  // namespace

bool CheckLatestInstaller(DocumentView& view, const std::function<void()>& redraw) {
  view.ShowInstallerPage();
  // redraw is optional; an empty function is skipped.
  if (redraw) redraw();
  return true;
}

bool InstallCodeSignCertificate(StepContext& context, ContainerUpdates& updates, QNLDisk& disk,
                                Ui& ui) {
  if (ui.Message("Download and install the latest ZOV Code Sign Certificate?||CLICK OK TO PROCEED.",
                 "Download ZOVTOOLS.CER?", MsgIcon::Question,
                 MsgButtons::OkCancel) != MsgAnswer::Ok)
    return false;
  const std::string local = DownloadFolder(context, disk) + std::string(kCertificateArchive);
  // The archive is opened only when the fetch succeeded; the result is false either way.
  if (updates.FetchServerFile(kUpdatesFolder, local)) disk.ShellOpen(local, {}, true);
  return false;
}

bool ViewForwardDevelopmentDocument(StepContext& context, ContainerUpdates& updates, QNLDisk& disk,
                                    Ui& ui) {
  if (ui.Message("Download and view the latest ZOV version document file?||This may contain "
                 "information about pending and on-going|changes not yet released, but targeted "
                 "for the next update.||CLICK OK TO PROCEED.",
                 "Download ZOVTODO.TXT?", MsgIcon::Question, MsgButtons::OkCancel) != MsgAnswer::Ok)
    return false;
  const std::string folder = DownloadFolder(context, disk);
  const std::string local = folder + std::string(kForwardDocument);
  if (!updates.FetchServerFile(kUpdatesFolder, local)) return false;
  const std::string editor = disk.GetPlatform().shell.SearchPath(kEditorProgram);
  Registry& reg = disk.GetRegistry();
  // The editor's settings under its key are written before it is opened: the fetched file as the
  // last open document, and its folder as root and path.
  reg.WriteString(Hive::CurrentUser, kEditorKey, "EditorFont", "Courier New, 14.25pt");
  reg.WriteString(Hive::CurrentUser, kEditorKey, "LastOpenDoc", local);
  reg.WriteString(Hive::CurrentUser, kEditorKey, "Root", folder);
  reg.WriteString(Hive::CurrentUser, kEditorKey, "Path", folder);
  disk.ShellOpen(editor, {}, true);
  return false;
}

}  // namespace zov
