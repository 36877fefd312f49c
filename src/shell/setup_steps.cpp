#include "shell/setup_steps.h"

#include "containers/install_transaction.h"
#include "shell/dll_registration.h"
#include "shell/post_install.h"
#include "shell/side_commands.h"
#include "util/text.h"

namespace zov {

SetupSteps::SetupSteps(SetupParts parts) : parts_(std::move(parts)) {
  ProgramObjects& objects = parts_.objects;
  extraction_ = std::make_unique<ExtractionContext>(ExtractionContext{
      objects.GetPlatform(), parts_.desktop, parts_.crypto, parts_.table, objects.Positions(),
      objects.Ini().Settings(), objects.GetConfig(), parts_.restart, parts_.extractionWorkers});
  updates_ = std::make_unique<ContainerUpdates>(
      parts_.http, objects.Disk(), parts_.desktop.GetUi(), parts_.prompt, parts_.session,
      WindowExtraction(*extraction_), [this](std::string_view release) {
        finished_.insert(Lower(release));
        return FinishInstallation(release, parts_.context, parts_.objects.Disk(),
                                  parts_.desktop.GetUi());
      });
  verifier_ = std::make_unique<ReleaseListVerifier>(parts_.crypto, objects.GetPlatform().clock);
  updates_->SetReleaseVerifier(verifier_.get());
  updates_->SetTouching(parts_.touching);
  updates_->SetRebuildParts(&parts_.table, &parts_.crypto);
}

SetupSteps::Noting::~Noting() {
  if (touching) touching->Seal();
}

SetupSteps::Noting SetupSteps::NoteFor(std::string_view release) {
  if (parts_.touching == nullptr) return {nullptr};
  const std::string root = parts_.objects.Disk().FindClarionRoot(Lower(Trim(release)));
  if (RTrim(root).empty()) return {nullptr};
  parts_.touching->Begin(root);
  return {parts_.touching};
}

SetupSteps::~SetupSteps() = default;

bool SetupSteps::CheckContainerUpdates(std::string_view release) {
  parts_.context.SelectRelease(release);
  Noting noting = NoteFor(release);
  return updates_->CheckContainerUpdates(release);
}

bool SetupSteps::InstallContainers(std::string_view release, bool download) {
  parts_.context.SelectRelease(release);
  Noting noting = NoteFor(release);
  return updates_->InstallContainers(release, download);
}

bool SetupSteps::RegisterDotNetDlls(std::string_view release, bool finishOnce) {
  // The registration writes into the root: never while another program commits there.
  const std::string root = parts_.objects.Disk().FindClarionRoot(Lower(Trim(release)));
  std::unique_ptr<RootLock> lock;
  if (!RTrim(root).empty() && parts_.objects.Disk().PathExists(root)) {
    lock = std::make_unique<RootLock>(parts_.objects.GetPlatform().files, root);
    if (!updates_->HoldRoot(*lock, root, "Registration Failed")) return false;
  }
  Noting noting = NoteFor(release);
  const bool finish = !(finishOnce && finished_.count(Lower(release)) > 0);
  if (finish) finished_.insert(Lower(release));
  return zov::RegisterDotNetDlls(release, parts_.context, parts_.objects.Disk(),
                                 parts_.desktop.GetUi(), finish);
}

bool SetupSteps::Rollback(std::string_view release) {
  // The files it puts back are the toolkit's own; the settings it writes are noted as ever.
  Noting noting = NoteFor(release);
  TouchPause pause(parts_.touching);
  return updates_->Rollback(release);
}

bool SetupSteps::Uninstall(std::string_view release) {
  // What an uninstall changes back is not noted again, and the log it works from goes with it.
  if (parts_.touching) parts_.touching->End();
  TouchPause pause(parts_.touching);
  return updates_->Uninstall(release);
}

bool SetupSteps::InstallCodeSignCertificate() {
  return zov::InstallCodeSignCertificate(parts_.context, *updates_, parts_.objects.Disk(),
                                         parts_.desktop.GetUi());
}

bool SetupSteps::ViewForwardDevelopmentDocument() {
  return zov::ViewForwardDevelopmentDocument(parts_.context, *updates_, parts_.objects.Disk(),
                                             parts_.desktop.GetUi());
}

bool SetupSteps::CheckLatestInstaller() {
  if (parts_.documentView == nullptr) return false;
  return zov::CheckLatestInstaller(*parts_.documentView, [this] { parts_.prompt.RefreshWindow(); });
}

}  // namespace zov
