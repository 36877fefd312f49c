#pragma once
// The program-wide objects: created before the command-menu window in a fixed order and
// released after it in reverse order.
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/error_reporter.h"
#include "shell/qnl_ini.h"
#include "util/config.h"
#include "util/qnl_disk.h"
#include "util/window_position_store.h"

namespace zov {

// The four-character request codes of the server exchanges this program speaks.
inline constexpr std::string_view kRequestCodes = "OKD$GSF$";

class ProgramObjects {
 public:
  // `trace`, when given, receives "create <name>" and "release <name>" lines in order.
  explicit ProgramObjects(Platform& platform, std::vector<std::string>* trace = nullptr);
  ~ProgramObjects();
  ProgramObjects(const ProgramObjects&) = delete;
  ProgramObjects& operator=(const ProgramObjects&) = delete;

  Platform& GetPlatform() { return platform_; }
  ErrorReporter& Reporter() { return *reporter_; }
  WindowPositionStore& Positions() { return *positions_; }
  QnlIni& Ini() { return *ini_; }
  QNLDisk& Disk() { return *disk_; }
  Config& GetConfig() { return *config_; }
  const std::string& RequestCodes() const { return *requestCodes_; }

 private:
  void Note(const char* what, const char* name);
  Platform& platform_;
  std::vector<std::string>* trace_;
  std::unique_ptr<ErrorReporter> reporter_;
  std::unique_ptr<WindowPositionStore> positions_;
  std::unique_ptr<QnlIni> ini_;
  std::unique_ptr<QNLDisk> disk_;
  std::unique_ptr<std::string> requestCodes_;
  std::unique_ptr<Config> config_;
};

}  // namespace zov
