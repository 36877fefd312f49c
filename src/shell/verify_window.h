#pragma once
// The verify window, opened from the tray menu: what verify found in the selected release's
// toolkit, one line per finding, with Repair (and whether the user's changed files are
// replaced too), Verify again and Close. The work is the program's (ToolkitChecker); the
// window only shows it, so the same verify and repair serve zovsetup and the desktop program.
#include <string>
#include <string_view>
#include <vector>

#include "containers/toolkit_verify.h"
#include "platform/window_host.h"

namespace zov {

// The verify and repair of one release's toolkit.
class ToolkitChecker {
 public:
  virtual ~ToolkitChecker() = default;
  // False with `why` when nothing can be verified; `root` is the toolkit's root.
  virtual bool Verify(std::vector<VerifyFinding>& findings, std::string& root,
                      std::string& why) = 0;
  // Puts back what the last Verify found; `said` gets one line per thing done or kept.
  virtual bool Repair(bool force, std::vector<std::string>& said, std::string& why) = 0;
};

class VerifyWindow : public WindowProcedure {
 public:
  static constexpr std::string_view kName = "ZOVVERIFY";
  static constexpr std::string_view kCaption = "ZOVHTTPS SETUP Verify Toolkit";
  static constexpr std::string_view kList = "?LIST:FINDINGS";
  static constexpr std::string_view kStatus = "?STATUS";
  static constexpr std::string_view kForce = "?CHECK:FORCE";
  static constexpr std::string_view kRepair = "?BUTTON:REPAIR";
  static constexpr std::string_view kVerify = "?BUTTON:VERIFY";
  static constexpr std::string_view kClose = "?BUTTON:CLOSE";

  explicit VerifyWindow(ToolkitChecker& checker) : checker_(checker) {}

  std::string_view WindowName() const override { return kName; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  // The lines of the list: the findings, then what a repair did.
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& Status() const { return status_; }
  // 1 as installed, -1 findings or a failure, 0 while working.
  int StatusState() const { return state_; }
  bool RepairEnabled() const { return repairable_; }
  // The check box: the user's changed files are replaced too (their copies kept).
  bool Force() const { return force_; }
  void SetForce(bool force) { force_ = force; }

 private:
  void Check(WindowHost& host);
  void RepairNow(WindowHost& host);

  ToolkitChecker& checker_;
  std::vector<std::string> lines_;
  std::string status_, root_;
  int state_ = 0;
  bool repairable_ = false;
  bool force_ = false;
  size_t changed_ = 0;  // files the user changed among the findings
};

}  // namespace zov
