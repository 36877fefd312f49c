#pragma once
// Every install step and side command over one set of parts. The desktop program's command menu
// runs them, and so does the unattended program; neither has a second implementation of a step.
//
//   SetupSteps steps(parts);
//   steps.CheckContainerUpdates("c11");        // STEP 2
//   steps.InstallContainers("c11", false);     // STEP 3
//   steps.InstallContainers("c11", true);      // STEP 4 (after STEP 2 of the same run)
//   steps.RegisterDotNetDlls("c11");           // STEP 5
//   steps.InstallCodeSignCertificate();        // side commands
//   steps.ViewForwardDevelopmentDocument();
//   steps.CheckLatestInstaller();              // needs a document view
//
// The parts outlive the steps. The UpdateSession carries the changed-containers list from STEP 2
// to STEP 4: keep one for the run (the command-menu window keeps its own).
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "containers/extraction_window.h"
#include "containers/toolkit_verify.h"
#include "containers/touch_log.h"
#include "net/container_updates.h"
#include "net/qnl_http.h"
#include "net/repair_records.h"
#include "platform/container_table.h"
#include "platform/crypto.h"
#include "shell/document_view.h"
#include "shell/startup.h"
#include "shell/step_context.h"
#include "shell/verify_window.h"

namespace zov {

// What a repair of the installed toolkit did.
struct RepairOutcome {
  bool ok = false;
  std::string error;      // why it failed (nothing was changed)
  std::string recovered;  // an interrupted operation it finished or undid first
  std::vector<std::string> repaired, kept, moved;
  RepairFigures figures;
};

struct SetupParts {
  ProgramObjects& objects;
  Desktop& desktop;  // runs the transfer and extraction windows; its Ui answers the questions
  Crypto& crypto;
  ContainerTable& table;  // the program-wide access object of the container table
  QNLHTTP& http;          // the one install-server client of the run
  DownloadPrompt& prompt;
  UpdateSession& session;
  StepContext& context;                  // the selected release and the IDE root variable
  DocumentView* documentView = nullptr;  // for CheckLatestInstaller; none without a display
  std::function<void()> restart;         // private event 1329 in a progress window
  int extractionWorkers = 0;             // see ExtractionContext::workers
  // The platform of `objects`, when it notes each step's changes into the root's touch log (for
  // an uninstall); nullptr notes nothing.
  TouchingPlatform* touching = nullptr;
};

class SetupSteps {
 public:
  explicit SetupSteps(SetupParts parts);
  ~SetupSteps();
  SetupSteps(const SetupSteps&) = delete;
  SetupSteps& operator=(const SetupSteps&) = delete;

  bool CheckContainerUpdates(std::string_view release);
  bool InstallContainers(std::string_view release, bool download);
  // STEP 5. `finishOnce`: the finishing is left out when this object has finished the release
  // already (a road of STEP 4 and STEP 5 asks its questions once); the command menu's STEP 5
  // always finishes.
  bool RegisterDotNetDlls(std::string_view release, bool finishOnce = false);
  bool Rollback(std::string_view release);
  // Puts back what `verify` (run on the release's root) found damaged, in one install
  // transaction: the files from the containers on disk or, where one is gone or is not the copy
  // installed, from the published records fetched by ranges (the update check runs first).
  // `force`: the user's changed files too, each kept beside its place.
  RepairOutcome RepairToolkit(std::string_view release, const ToolkitVerify& verify, bool force);
  bool Uninstall(std::string_view release);
  bool InstallCodeSignCertificate();
  bool ViewForwardDevelopmentDocument();
  // True; false only when there is no document view.
  bool CheckLatestInstaller();

  ContainerUpdates& Updates() { return *updates_; }
  ExtractionContext& Extraction() { return *extraction_; }

 private:
  // The release's root receives the notes of the step that runs until the returned object goes.
  struct Noting {
    TouchingPlatform* touching;
    ~Noting();
  };
  // Makes again the finishing's shortcuts the findings name as gone (and, forced, those the user
  // changed, keeping the user's copy beside them).
  void RepairShortcuts(const std::string& release, const ToolkitVerify& verify, bool force,
                       RepairOutcome& out);
  Noting NoteFor(std::string_view release);

  SetupParts parts_;
  std::unique_ptr<ReleaseListVerifier> verifier_;
  std::unique_ptr<ExtractionContext> extraction_;
  std::unique_ptr<ContainerUpdates> updates_;
  std::set<std::string> finished_;  // releases this object has finished, lower case
};

// The verify window's work for one release, done by the steps.
class ReleaseToolkitChecker : public ToolkitChecker {
 public:
  ReleaseToolkitChecker(SetupSteps& steps, ProgramObjects& objects, std::string release)
      : steps_(steps), objects_(objects), release_(std::move(release)) {}
  bool Verify(std::vector<VerifyFinding>& findings, std::string& root, std::string& why) override;
  bool Repair(bool force, std::vector<std::string>& said, std::string& why) override;

 private:
  SetupSteps& steps_;
  ProgramObjects& objects_;
  std::string release_;
  std::unique_ptr<ToolkitVerify> verify_;
};

}  // namespace zov
