#pragma once
// Progress of the transfer and extraction windows on the console: a bar with bytes, rate and
// time left, redrawn in place on a terminal; otherwise one line per container when its window
// closes. One view watches the windows of one thread.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/console/console_desktop.h"
#include "app/console/ordered_output.h"
#include "containers/qnl_disk_ex.h"

namespace zov::console {

class InstallLog;

class ProgressView {
 public:
  ProgressView(OrderedOutput& out, bool terminal, InstallLog& log)
      : out_(out), terminal_(terminal), log_(log) {}
  // The desktop's watcher.
  void Watch(ConsoleHost& host, const WindowEvent& e);

  // "12.3 MiB" and the like.
  static std::string Bytes(double bytes);
  // "[#####.....] 12.3 MiB / 40.0 MiB  35.2 MiB/s  0:03 left"
  static std::string Bar(double done, double total, double seconds, int width = 24);

 private:
  using Clock = std::chrono::steady_clock;
  void Record(const QNLDiskEx::RecordReport& r);
  void Draw(const std::string& name, double done, double total, bool final);
  double Seconds() const;

  OrderedOutput& out_;
  bool terminal_;
  InstallLog& log_;
  bool drawing_ = false;  // a bar of this view's window is on the line
  Clock::time_point started_{};
  Clock::time_point lastDraw_{};
  double containerBytes_ = 0;
};

}  // namespace zov::console
