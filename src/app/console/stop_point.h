#pragma once
// A hook for the tests that stop a run at every change in turn: with ZOV_TEST_STOP_AT_CHANGE=N
// in the environment the program ends at once, as a killed program does (no destructor runs,
// nothing buffered is flushed, the system closes its handles), just before its change number N
// (counted from 0: files created, written whole, renamed, deleted or linked, folders, syncs,
// registry and INI writes, launchers). Without the setting it costs one test per change.
#include <atomic>
#include <cstdint>

namespace zov::console {

class StopPoint {
 public:
  // The exit code of a run ended by the hook.
  static constexpr int kStopped = 99;

  StopPoint();
  void BeforeChange();

 private:
  int64_t at_ = -1;
  std::atomic<int64_t> count_{0};
};

}  // namespace zov::console
