/*
 * Limits tray menu requests by time of day; a dropped request leaves the remembered time where it
 * was.
 */
#include "shell/tray_guard.h"

#include "util/std_date.h"

namespace zov {

bool TrayMenuGuard::Allow() {
  const int32_t now = StdTime(clock_.NowLocal());
  if (any_) {
    const int32_t since = now - last_;
    if (since >= 0 && since <= 100) return false;
  }
  last_ = now;
  any_ = true;
  return true;
}

}  // namespace zov
