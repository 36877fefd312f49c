/*
 * Creates the program-wide objects in the order they depend on each other and releases them in
 * reverse, noting each step in the optional trace. The position store is built on the registry,
 * the ini object on that store, and Config reads through the ini object's settings. Each object is
 * therefore created after what it uses and released before it.
 */
#include "shell/startup.h"

#include "shell/identity.h"

namespace zov {

ProgramObjects::ProgramObjects(Platform& platform, std::vector<std::string>* trace)
    : platform_(platform), trace_(trace) {
  reporter_ = std::make_unique<ErrorReporter>();
  Note("create", "error reporter");
  positions_ = std::make_unique<WindowPositionStore>(platform.registry, kSettingsBaseKey);
  Note("create", "window-position store");
  ini_ = std::make_unique<QnlIni>(platform.registry, *positions_);
  ini_->SetAppName(identity::kApplicationName);
  Note("create", "QnlIni");
  disk_ = std::make_unique<QNLDisk>(platform);
  Note("create", "QNLDisk");
  // Owns its own copy of the request codes, so RequestCodes returns a reference that stays valid
  // as long as this object lives.
  requestCodes_ = std::make_unique<std::string>(kRequestCodes);
  Note("create", "request codes");
  config_ = std::make_unique<Config>(ini_->Settings());
  Note("create", "Config");
}

// The resets are explicit so that each release can be noted in the trace in a fixed order.
ProgramObjects::~ProgramObjects() {
  config_.reset();
  Note("release", "Config");
  requestCodes_.reset();
  Note("release", "request codes");
  disk_.reset();
  Note("release", "QNLDisk");
  ini_.reset();
  Note("release", "QnlIni");
  positions_.reset();
  Note("release", "window-position store");
  reporter_.reset();
  Note("release", "error reporter");
}

void ProgramObjects::Note(const char* what, const char* name) {
  // With a null trace every note does nothing.
  if (trace_ != nullptr) trace_->push_back(std::string(what) + " " + name);
}

}  // namespace zov
