/*
 * Builds the stage's own adapter chain, from the platform through the install-server client to
 * ContainerUpdates. It then wires the progress watcher, the release verifier, the refusal report
 * and the prefetch hooks.
 */
#include "app/console/download_stage.h"

#include "util/text.h"

namespace zov::console {

DownloadStage::DownloadStage(Ui& ui, OrderedOutput& out, InstallLog& log, bool terminal,
                             UpdateSession& session, const PosixOptions& options)
    : posix_(options),
      logged_(posix_, log),
      platform_(logged_.Get()),
      desktop_(ui),
      progress_(out, terminal, log),
      settings_(platform_.registry),
      config_(settings_),
      http_(platform_, internet_, desktop_, config_),
      disk_(platform_),
      prompt_(out, log),
      verifier_(crypto_, platform_.clock),
      // The stage only fetches: it unpacks and finishes nothing.
      updates_(http_, disk_, ui, prompt_, session, {}, {}) {
  desktop_.watcher = [this](ConsoleHost& host, const WindowEvent& e) { progress_.Watch(host, e); };
  updates_.SetReleaseVerifier(&verifier_);
  updates_.SetRefusalReport(
      [&out](const std::string& line) { out.PrintError(EscapeControls(line) + "\n"); });
  ContainerPrefetch::Hooks hooks;
  hooks.begin = [this, &out] {
    // This clears any interrupt left from an earlier fetch, so it cannot close the new transfer's
    // windows.
    desktop_.ClearInterrupt();
    out.HoldOthers();
  };
  hooks.end = [&out] { out.Release(); };
  // Interrupting closes the running transfer window as if by its title bar, which a transfer
  // counts as cancelled.
  hooks.interrupt = [this] { desktop_.Interrupt(); };
  prefetch_ = std::make_unique<ContainerPrefetch>(updates_, std::move(hooks));
}

}  // namespace zov::console
