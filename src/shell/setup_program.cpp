/*
 * Builds the desktop program and runs it. The constructor makes the splash, the document view and
 * the main window, gives the window an HTTP client, then builds SetupSteps from parts that include
 * that client and the window's session and context. The window's StepOperations are filled with
 * lambdas that call into steps_, so steps_ must exist before any operation fires.
 */
#include "shell/setup_program.h"

#include <iostream>
#include <string>
#include <string_view>

#include "containers/install_transaction.h"
#include "containers/touch_log.h"
#include "ide/display_out_put.h"
#include "net/setup_http_client.h"
#include "platform/bench_stamp.h"
#include "shell/command_menu.h"
#include "shell/document_view.h"
#include "shell/setup_steps.h"
#include "shell/splash.h"
#include "shell/startup.h"
#include "util/text.h"

namespace zov {

SetupProgram::SetupProgram(TouchingPlatform& touching, ProgramObjects& objects, Clock& clock,
                           ProgramAdapters adapters)
    : objects_(objects), adapters_(adapters) {
  Platform& platform = touching.Get();
  splash_ = std::make_unique<SplashWindow>(objects.Reporter());
  // The view is made before the window, which takes a reference to it.
  documentView_ = std::make_unique<DocumentView>(platform.registry, objects.GetConfig(), clock);
  window_ = std::make_unique<ZOVHTTPSSetupMain>(adapters.desktop, clock, objects.Reporter(),
                                                *documentView_, *splash_);
  splash_->SetRestart(adapters.restart);

  StepOperations& ops = window_->Operations();
  ops.displayOutPut = [this](std::string_view release) {
    // Each run of step 1 builds a fresh DisplayOutPut and shows it modally.
    DisplayOutPut step1(release, objects_.Disk(), objects_.Ini().Settings(), objects_.Positions());
    adapters_.desktop.RunModal(step1);
  };
  window_->SetHttpClient(std::make_unique<SetupHttpClient>(platform, adapters.internet,
                                                           adapters.desktop, objects.GetConfig()));
  SetupParts parts{
      objects,  adapters.desktop,   adapters.crypto,    adapters.table,      *window_->Http(),
      *window_, window_->Session(), window_->Context(), documentView_.get(), adapters.restart};
  parts.touching = &touching;
  steps_ = std::make_unique<SetupSteps>(parts);
  ops.checkContainerUpdates = [this](std::string_view r) { steps_->CheckContainerUpdates(r); };
  ops.installContainers = [this](std::string_view r, bool download) {
    steps_->InstallContainers(r, download);
  };
  ops.registerDotNetDlls = [this](std::string_view r) { steps_->RegisterDotNetDlls(r); };
  ops.viewForwardDevelopmentDocument = [this] { steps_->ViewForwardDevelopmentDocument(); };
  ops.installCodeSignCertificate = [this] { steps_->InstallCodeSignCertificate(); };
  ops.checkLatestInstaller = [this] { steps_->CheckLatestInstaller(); };
}

SetupProgram::~SetupProgram() = default;

int SetupProgram::Run() {
  // Before the window opens, each release that has a root goes through RecoverRoot; any report
  // goes both to stderr and to the window's prompt.
  for (std::string_view release : {"c91", "c10", "c11", "c111"}) {
    const std::string root = objects_.Disk().FindClarionRoot(release);
    if (RTrim(root).empty()) continue;
    const std::string said = RecoverRoot(objects_.GetPlatform(), root);
    if (said.empty()) continue;
    std::cerr << "zovhttpssetup28: " << said << '\n';
    window_->ShowPrompt(said, false);
  }
  adapters_.desktop.RunModal(*window_);
  BenchStamp("window loop left");
  // The exit code is 0 unless the window recorded a start failure.
  return window_->StartFailure().empty() ? 0 : 1;
}

SetupSteps& SetupProgram::Steps() {
  return *steps_;
}

ZOVHTTPSSetupMain& SetupProgram::Window() {
  return *window_;
}

}  // namespace zov
