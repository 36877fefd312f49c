#pragma once
// The ports of a platform wrapped so that the install log hears of every write, with a clock that
// skips the pauses meant for the eye.
#include "app/console/install_log.h"
#include "app/console/unattended_clock.h"
#include "host/host_platform.h"
#include "platform/platform.h"

namespace zov::console {

class LoggedPlatform {
 public:
  LoggedPlatform(HostPlatform& posix, InstallLog& log)
      : registry_(posix.GetRegistry(), log),
        profile_(posix.GetProfile(), log),
        files_(posix.GetFiles(), log),
        shell_(posix.GetShell(), log),
        clock_(posix.GetClock()),
        platform_{registry_, profile_, files_, shell_, clock_} {}
  LoggedPlatform(const LoggedPlatform&) = delete;
  LoggedPlatform& operator=(const LoggedPlatform&) = delete;

  Platform& Get() { return platform_; }

 private:
  RecordingRegistry registry_;
  RecordingProfile profile_;
  RecordingFiles files_;
  RecordingShell shell_;
  UnattendedClock clock_;
  Platform platform_;
};

}  // namespace zov::console
