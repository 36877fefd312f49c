/*
 * Writes and runs a batch that registers the toolkit template with the selected release's
 * command-line builder. RegisterTemplates sets the shared step context, looks up the IDE root and
 * asks the user first. It then checks the batch path against the root, saves the batch text
 * through QNLDisk's buffer and starts the batch hidden.
 */
#include "shell/template_registration.h"

#include "shell/batch_guard.h"
#include "util/text.h"

namespace zov {

namespace {
constexpr size_t kBatchLimit = 3000;
constexpr size_t kFolderLimit = 255;
}  // namespace

std::string TemplateBatchText(std::string_view root) {
  // Only trailing blanks are cut, so the root must already end in a backslash to join "bin\\..."
  // correctly.
  const std::string r = RTrim(root);
  std::string text;
  text += "@ECHO OFF\r\n";
  // The template path's quote stays open: the builder takes it to the end of the line.
  text += "\"" + r + "bin\\clarioncl.exe\" /tr \"" + r + "accessory\\template\\win\\" +
          "qnltools.tpl\r\n";
  text += "ECHO List of presently registered templates: \r\n";
  text += "\"" + r + "bin\\clarioncl.exe\" /tl \r\n";
  return Cut(text, kBatchLimit);
}

bool RegisterTemplates(std::string_view releaseCode, StepContext& context, QNLDisk& disk, Ui& ui) {
  context.SelectRelease(releaseCode);
  // Looked up in lower case; for a release code that cannot be looked up, ideRoot keeps whatever
  // the previous step left there.
  context.LookUpRoot(disk, true);
  const std::string folder = Cut(Lower(RTrim(context.ideRoot) + "accessory\\bin\\"), kFolderLimit);
  const std::string text = TemplateBatchText(context.ideRoot);

  const std::string question = "Register ZOV (" + Upper(context.selectedRelease) + ") Templates?";
  // Answering No ends the step quietly; the function returns true in every case.
  if (ui.Message(question, question, MsgIcon::Question, MsgButtons::YesNo) == MsgAnswer::No)
    return true;

  const std::string batch = folder + "zovregistertpl" + context.selectedRelease + ".bat";
  if (!CheckBatchRoot(context.ideRoot, batch)) return true;
  // The buffer must hold the text before SaveBufferToFile writes it out.
  disk.SetBuffer(text, text.size(), true);
  disk.SaveBufferToFile(batch, true);
  disk.ShellOpenHidden(batch, folder, false);
  return true;
}

}  // namespace zov
