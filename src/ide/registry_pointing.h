#pragma once
// Registry pointing: the settings that point the toolkit at the IDE root of one release
// (registry values under both hives and the per-release template INI file), the INFO report of
// what the registry holds, and the silent run the IDE-root window starts when it opens.
#include <string>
#include <string_view>

#include "platform/window_host.h"
#include "util/qnl_disk.h"

namespace zov {

// What the pointing operations need of the IDE-root window.
class PointingView {
 public:
  virtual ~PointingView() = default;
  // Replaces the output text (the window keeps at most 4999 characters) and redraws its area.
  virtual void SetOutputText(std::string_view text) = 0;
  virtual void FocusRootEntry() = 0;
  virtual void Refresh() = 0;
  virtual Ui& GetUi() = 0;
};

class RegistryPointing {
 public:
  static constexpr std::string_view kLogFileName = "qnlclariondrive.log";
  static constexpr size_t kOutputLimit = 4999;
  static constexpr size_t kLogLinesLimit = 2499;
  static constexpr std::string_view kTemplateSection = "ZOV (ZOVARI)";

  explicit RegistryPointing(QNLDisk& disk) : disk_(disk) {}

  // The interactive SET: all settings including the alternate IDE key, then the INFO report in
  // the window and the completion message.
  void SetReleaseRoot(std::string_view root, std::string_view code, PointingView& view);
  // The silent SET: the settings without the alternate IDE key, no report, no message.
  void ApplyReleaseRoot(std::string_view root, std::string_view code);
  // Fills the window's output text with the INFO report.
  void ReleaseReport(std::string_view code, PointingView& view);
  // Writes the INFO report into "qnlclariondrive.log" in the release's IDE root.
  void WriteReleaseReport(std::string_view code);
  // For the release named in the switch string: the log, then two silent SETs.
  void ProcessSetupSwitches(std::string_view switches);

  // The report lines, each "     ..." ending with CR LF, read live from the registry.
  std::string ReportLines(std::string_view code);
  std::string WindowReport(std::string_view code);
  std::string LogReport(std::string_view code);
  // The release a switch string names ("C91", "C10", "C11", "C111"), empty for none.
  static std::string ReleaseOfSwitches(std::string_view switches);
  // Full path of the log the last WriteReleaseReport wrote to (or tried to).
  const std::string& LastLogPath() const { return lastLogPath_; }

 private:
  void WriteSettings(std::string_view root, std::string_view code, bool alternateKey);
  void WriteBothHives(std::string_view key, std::string_view name, std::string_view data);
  QNLDisk& disk_;
  std::string lastLogPath_;
};

}  // namespace zov
