#pragma once
// Moments of the program's life for the exit and restart benchmark (bench/app). When
// ZOV_BENCH_STAMPS names a file, each moment is appended to it as one line
// "<moment> <monotonic ns> <wall-clock us>"; otherwise nothing happens. The monotonic clock is
// shared by every process of the machine, so the stamps of an old and a new process compare.
#include <string_view>

namespace zov {

void BenchStamp(std::string_view moment);

}  // namespace zov
