#include "platform/bench_stamp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zov {

void BenchStamp(std::string_view moment) {
  static const char* const path = std::getenv("ZOV_BENCH_STAMPS");
  if (path == nullptr || *path == '\0') return;
  using namespace std::chrono;
  const auto mono = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
  const auto wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Opened per moment: there are only a handful, and the line is on disk even when the process
  // ends the next instant without running destructors.
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%.*s %lld %lld\n", static_cast<int>(moment.size()), moment.data(),
               static_cast<long long>(mono), static_cast<long long>(wall));
  std::fclose(f);
}

}  // namespace zov
