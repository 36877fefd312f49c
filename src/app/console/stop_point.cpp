/*
 * Reads the stop number once from the environment and ends the process at once when the counted
 * change reaches it.
 */
#include "app/console/stop_point.h"

#include <cstdlib>
#include <string>

namespace zov::console {

StopPoint::StopPoint() {
  const char* at = std::getenv("ZOV_TEST_STOP_AT_CHANGE");
  if (at == nullptr || *at == '\0') return;
  char* end = nullptr;
  const long long n = std::strtoll(at, &end, 10);
  if (*end == '\0' && n >= 0) at_ = n;
}

void StopPoint::BeforeChange() {
  if (at_ < 0) return;
  if (count_.fetch_add(1) == at_) std::_Exit(kStopped);
}

}  // namespace zov::console
