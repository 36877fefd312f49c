// The INI reader on a version list at its bound (1 MiB), in three shapes: the most lines such a
// file can have, many sections before the one asked for, and one line that is the whole file.
// One entry read per iteration, as the update check reads the list; the heap_peak counter is
// the most heap the read held at once (counted by the allocation functions of this program).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "platform/posix/posix_platform.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};

}  // namespace

// These are the program's allocation functions: what they hand out comes from malloc, so free is
// the matching release (the compiler cannot see that through the replacement).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (counting) {
    const int64_t now = live += static_cast<int64_t>(malloc_usable_size(p));
    int64_t seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p && counting) live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
#pragma GCC diagnostic pop

namespace {

constexpr size_t kListBound = size_t{1} << 20;

struct Fixture {
  std::string dir;
  std::unique_ptr<zov::PosixPlatform> posix;

  Fixture() {
    dir = (std::filesystem::temp_directory_path() / "zovbench-ini").string();
    std::filesystem::create_directories(dir + "/registry");
    setenv("ZOV_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    posix = std::make_unique<zov::PosixPlatform>();
    std::string shortLines = "[DEFAULT]\r\n";
    while (shortLines.size() < kListBound - 32) shortLines += "a\n";
    shortLines += "ZOVVERSION=28A.00.09\r\n";
    std::string sections;
    for (int i = 0; sections.size() < kListBound - 64; ++i)
      sections += "[S" + std::to_string(i) + "]\r\nk=v\r\n";
    sections += "[DEFAULT]\r\nZOVVERSION=28A.00.09\r\n";
    const std::string oneLine =
        "[DEFAULT]\r\nZOVVERSION=28A.00.09\r\nX=" + std::string(kListBound, 'x');
    Write("short.txt", shortLines);
    Write("sections.txt", sections);
    Write("oneline.txt", oneLine);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

void ReadList(benchmark::State& state, const char* name) {
  auto& f = Get();
  const std::string path = f.dir + "/" + name;  // a host path typed as such
  zov::Profile& profile = f.posix->Get().profile;
  live = 0;
  peak = 0;
  counting = true;
  for (auto _ : state) {
    std::string v = profile.Read("DEFAULT", "ZOVVERSION", "", path);
    if (v != "28A.00.09") state.SkipWithError("wrong value");
    benchmark::DoNotOptimize(v);
  }
  counting = false;
  state.counters["heap_peak"] = static_cast<double>(peak.load());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_IniShortLines(benchmark::State& s) {
  ReadList(s, "short.txt");
}
void BM_IniManySections(benchmark::State& s) {
  ReadList(s, "sections.txt");
}
void BM_IniOneLongLine(benchmark::State& s) {
  ReadList(s, "oneline.txt");
}

BENCHMARK(BM_IniShortLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniManySections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniOneLongLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
