#pragma once
// Drops a tray menu request that follows the previous one within a second. Times are standard
// times of day, so a request just after midnight always passes.
#include <cstdint>

#include "platform/clock.h"

namespace zov {

class TrayMenuGuard {
 public:
  explicit TrayMenuGuard(Clock& clock) : clock_(clock) {}
  // True when a menu request may be posted now; remembers the time of a posted request.
  bool Allow();

 private:
  Clock& clock_;
  int32_t last_ = 0;
  bool any_ = false;
};

}  // namespace zov
