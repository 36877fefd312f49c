// One program run that does what STEP 1's SET button does for Clarion 11.1 (sixteen registry
// writes, the template INI file and the report read back) on the prefix chosen from the
// environment, and prints how long the parts took:
//   start_ms  making the prefix's registry usable (for a Wine prefix: starting the helper)
//   set_ms    the SET with its report
#include <chrono>
#include <iostream>

#include "ide/registry_pointing.h"
#include "platform/posix/posix_platform.h"
#include "util/qnl_disk.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietUi : public zov::Ui {
 public:
  zov::MsgAnswer Message(std::string_view, std::string_view, zov::MsgIcon,
                         zov::MsgButtons) override {
    return zov::MsgAnswer::Ok;
  }
  void SetWaitCursor(bool) override {}
  void ProcessPending() override {}
};

class Window : public zov::PointingView {
 public:
  void SetOutputText(std::string_view text) override { output = text; }
  void FocusRootEntry() override {}
  void Refresh() override {}
  zov::Ui& GetUi() override { return ui; }
  QuietUi ui;
  std::string output;
};

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = argc > 1 ? argv[1] : "C:\\Clarion11.1\\";
  zov::PosixPlatform posix;
  auto t0 = Clock::now();
  std::string error;
  if (!posix.CheckPrefix(error)) {
    std::cerr << "set_run: " << error << "\n";
    return 1;
  }
  const double start = Ms(t0);
  zov::QNLDisk disk(posix.Get());
  zov::RegistryPointing pointing(disk);
  Window window;
  auto t1 = Clock::now();
  pointing.SetReleaseRoot(root, "C111", window);
  const double set = Ms(t1);
  if (window.output.find("C111PATH=") == std::string::npos) {
    std::cerr << "set_run: the report is missing\n";
    return 1;
  }
  std::cout << "start_ms=" << start << " set_ms=" << set << "\n";
  return 0;
}
