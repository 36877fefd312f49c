/*
 * Runs the command-menu steps for a release on top of one ContainerUpdates object built in the
 * constructor. Most steps select the release in the shared StepContext and open a Noting scope,
 * which begins touch logging at the release's root and seals it when the scope ends. Finishing an
 * install is a callback from ContainerUpdates that records the release in finished_, and
 * RegisterDotNetDlls consults that set to finish only once. RepairToolkit acts on a
 * ToolkitVerify's findings, fetches records from the server only when needed, and remakes
 * shortcuts after a successful file repair; ReleaseToolkitChecker wraps verify-then-repair and
 * turns the outcome into lines.
 */
#include "shell/setup_steps.h"

#include <algorithm>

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
        // Lower-cased so that RegisterDotNetDlls, which looks up Lower(release), finds the release
        // whatever case it came in.
        finished_.insert(Lower(release));
        return FinishInstallation(release, parts_.context, parts_.objects.Disk(),
                                  parts_.desktop.GetUi());
      });
  verifier_ = std::make_unique<ReleaseListVerifier>(parts_.crypto, objects.GetPlatform().clock);
  updates_->SetReleaseVerifier(verifier_.get());
  updates_->SetTouching(parts_.touching);
  updates_->SetRebuildParts(&parts_.table, &parts_.crypto);
}

// Sealing in the destructor ties the end of a step's noting to the end of the scope that holds the
// Noting.
SetupSteps::Noting::~Noting() {
  if (touching) touching->Seal();
}

SetupSteps::Noting SetupSteps::NoteFor(std::string_view release) {
  // With no touching platform or no root, the Noting is empty and the step runs without notes.
  if (parts_.touching == nullptr) return {nullptr};
  const std::string root = parts_.objects.Disk().FindClarionRoot(Lower(Trim(release)));
  if (RTrim(root).empty()) return {nullptr};
  parts_.touching->Begin(root);
  return {parts_.touching};
}

SetupSteps::~SetupSteps() = default;

RepairOutcome SetupSteps::RepairToolkit(std::string_view releaseCode, const ToolkitVerify& verify,
                                        bool force) {
  RepairOutcome out;
  const std::string release = Lower(Trim(releaseCode));
  const std::string& root = verify.Root();
  Platform& platform = parts_.objects.GetPlatform();
  // The version list is read before the repair holds the root: the check settles the root
  // under its lock, and it names the maps the records are fetched after.
  bool fetchable = false;
  bool filesWanted = false;
  // Files are wanted when any is missing, or when force is set and one was changed.
  for (const VerifyFinding& f : verify.Findings())
    filesWanted = filesWanted || f.kind == VerifyFinding::MissingFile ||
                  (force && f.kind == VerifyFinding::ChangedFile);
  if (filesWanted) {
    const InstalledRecord& record = verify.Record();
    // A record without containers counts as fetchable; otherwise any container file that is
    // missing or has a different CRC makes it so.
    fetchable = record.containers.empty();
    for (const auto& [name, crc] : record.containers) {
      const std::string path = root + "accessory\\qnl\\" + name;
      if (!platform.files.Exists(path) ||
          static_cast<int32_t>(parts_.objects.Disk().FileCrc(path)) != crc)
        fetchable = true;
    }
    // The container check runs only when needed, and its result decides whether the records may
    // come from the server.
    if (fetchable) fetchable = CheckContainerUpdates(release);
  }
  RepairRecords records(platform.files, parts_.table, parts_.crypto,
                        parts_.objects.GetConfig().ContainerPasskey(), root, release,
                        verify.Record().sha256);
  // Only a successful check gives the records a server to fetch from.
  if (fetchable) records.SetServer(updates_.get());
  ToolkitRepair repair(platform, root, release);
  out.ok =
      repair.Run(verify.Findings(), force,
                 [&](const std::map<std::string, uint32_t, ILess>& wanted, FileStaging& staging,
                     std::string& why) { return records.Bring(wanted, staging, why); });
  out.error = out.ok ? std::string() : repair.ErrorText();
  out.recovered = repair.Recovered();
  out.repaired = repair.Repaired();
  out.kept = repair.Kept();
  out.moved = repair.MovedAside();
  out.figures = records.Figures();
  // Shortcuts are repaired only after the file repair has succeeded.
  if (out.ok) RepairShortcuts(release, verify, force, out);
  return out;
}

void SetupSteps::RepairShortcuts(const std::string& release, const ToolkitVerify& verify,
                                 bool force, RepairOutcome& out) {
  const auto& findings = verify.Findings();
  // Returns early, without opening a Noting, when no finding is a shortcut.
  if (std::none_of(findings.begin(), findings.end(),
                   [](const VerifyFinding& f) { return f.kind == VerifyFinding::Shortcut; }))
    return;
  Files& files = parts_.objects.GetPlatform().files;
  // Made again as the finishing makes them, noted as it notes them, so an uninstall removes
  // them again.
  Noting noting = NoteFor(release);
  for (const VerifyFinding& f : verify.Findings()) {
    if (f.kind != VerifyFinding::Shortcut) continue;
    // An existing shortcut is kept unless force is set; with force it is renamed aside, e.g.
    // "X.lnk" to "X.lnk.user", and it is kept instead when that name is taken or the rename fails.
    if (files.Exists(f.subject)) {
      if (!force) {
        out.kept.push_back(f.subject);
        continue;
      }
      // The user's own shortcut is kept beside it, as a file of the user's is.
      const std::string aside = f.subject + ".user";
      if (files.Exists(aside) || !files.Rename(f.subject, aside)) {
        out.kept.push_back(f.subject);
        continue;
      }
      out.moved.push_back(aside);
    }
    // A shortcut counts as repaired only when RemakeShortcut found and wrote a matching one.
    if (RemakeShortcut(release, f.subject, parts_.context, parts_.objects.Disk()))
      out.repaired.push_back(f.subject);
  }
}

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
  // The root lock is taken only for a root that exists; it lives until the function returns, so it
  // covers the registration.
  if (!RTrim(root).empty() && parts_.objects.Disk().PathExists(root)) {
    lock = std::make_unique<RootLock>(parts_.objects.GetPlatform().files, root);
    // When the root cannot be held, the step fails before any noting starts.
    if (!updates_->HoldRoot(*lock, root, "Registration Failed")) return false;
  }
  Noting noting = NoteFor(release);
  // With finishOnce set, a release already finished, by the install callback or an earlier
  // registration, gets finish false.
  const bool finish = !(finishOnce && finished_.count(Lower(release)) > 0);
  if (finish) finished_.insert(Lower(release));
  return zov::RegisterDotNetDlls(release, parts_.context, parts_.objects.Disk(),
                                 parts_.desktop.GetUi(), finish);
}

bool SetupSteps::Rollback(std::string_view release) {
  // The files it puts back are the toolkit's own; the settings it writes are noted as ever.
  Noting noting = NoteFor(release);
  // The pause is made after the Noting, so it is destroyed first and ends inside the noting scope.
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

bool ReleaseToolkitChecker::Verify(std::vector<VerifyFinding>& findings, std::string& root,
                                   std::string& why) {
  root = objects_.Disk().FindClarionRoot(release_);
  // The previous verification is dropped first, so a failed Verify leaves Repair with nothing to
  // act on.
  verify_.reset();
  if (RTrim(root).empty()) {
    why = "No IDE root is registered for " + Upper(release_) + ".";
    return false;
  }
  verify_ = std::make_unique<ToolkitVerify>(objects_.GetPlatform(), root);
  if (!verify_->Run()) {
    why = verify_->Reason();
    verify_.reset();
    return false;
  }
  findings = verify_->Findings();
  return true;
}

bool ReleaseToolkitChecker::Repair(bool force, std::vector<std::string>& said, std::string& why) {
  // Repair needs a successful Verify first, because it acts on that stored verification.
  if (!verify_) {
    why = "Nothing was verified.";
    return false;
  }
  const RepairOutcome out = steps_.RepairToolkit(release_, *verify_, force);
  // The recovery note is passed on even when the repair then fails.
  if (!out.recovered.empty()) said.push_back(out.recovered);
  if (!out.ok) {
    why = out.error;
    return false;
  }
  for (const std::string& r : out.repaired) said.push_back("repaired  " + r);
  for (const std::string& k : out.kept) said.push_back("kept      " + k + " (changed by you)");
  for (const std::string& m : out.moved) said.push_back("kept      your copy as " + m);
  // The server line appears only when some files came from the server, e.g. "3 files from the
  // install server: 5000 bytes fetched in 2 ranges".
  if (out.figures.fromServer > 0)
    said.push_back(std::to_string(out.figures.fromServer) +
                   " files from the install server: " + std::to_string(out.figures.fetched) +
                   " bytes fetched in " + std::to_string(out.figures.ranges) + " ranges");
  return true;
}

}  // namespace zov
