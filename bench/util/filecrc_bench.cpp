// File checksum throughput on a 256 MiB file in the page cache, beside memcpy bandwidth and the
// byte-at-a-time table routine, in one run; the checksum of a buffer already in memory shows
// what the routine itself can do. Compare the bytes_per_second columns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "util/crc.h"
#include "util/qnl_disk.h"

namespace {

constexpr size_t kFileSize = 256u << 20;

struct Fixture {
  std::string dir;
  std::string file;
  std::unique_ptr<zov::PosixPlatform> posix;
  std::unique_ptr<zov::QNLDisk> disk;
  std::string windowsPath;

  Fixture() {
    dir = (std::filesystem::temp_directory_path() / "zovbench-crc").string();
    std::filesystem::create_directories(dir + "/registry");
    file = dir + "/data.bin";
    // An existing data file is reused when its size is right, so repeated runs skip writing 256
    // MiB; otherwise one 1 MiB block of seeded random bytes is written 256 times.
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) != kFileSize) {
      std::vector<char> block(1 << 20);
      std::mt19937 rng(1);
      for (auto& c : block) c = static_cast<char>(rng());
      std::ofstream out(file, std::ios::binary);
      for (size_t i = 0; i < kFileSize / block.size(); ++i) out.write(block.data(), block.size());
    }
    // The registry folder is set before the PosixPlatform is constructed, so the environment is
    // already in place when the platform is built.
    setenv("ZOV_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
    posix = std::make_unique<zov::PosixPlatform>();
    disk = std::make_unique<zov::QNLDisk>(posix->Get());
    windowsPath = file;  // a host path typed as such
  }
};

// The fixture is a function-local static, so it is built on the first call, inside a benchmark but
// before its timed loop, and the benchmarks that call it share it.
Fixture& Get() {
  static Fixture f;
  return f;
}

void BM_FileCrc(benchmark::State& state) {
  auto& f = Get();
  f.disk->FileCrc(f.windowsPath);  // warm the page cache
  for (auto _ : state) benchmark::DoNotOptimize(f.disk->FileCrc(f.windowsPath));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<char> src(kFileSize, 'a'), dst(kFileSize);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFileSize);
    // ClobberMemory stops the compiler from treating the copy into dst as unused and removing it.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void BM_BytewiseTable(benchmark::State& state) {
  // This buffer is an eighth of the file size (32 MiB), which keeps the slow byte-at-a-time
  // routine short; the bytes processed are counted from src.size(), so its throughput still
  // compares with the others.
  std::vector<char> src(kFileSize / 8, 'a');
  for (auto _ : state)
    benchmark::DoNotOptimize(zov::ChecksumBytewise(zov::kChecksumStart, src.data(), src.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

}  // namespace

BENCHMARK(BM_FileCrc)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BytewiseTable)->Unit(benchmark::kMillisecond)->MinTime(1.0);
namespace {
// This benchmark is defined after the three registrations above and registered on its own, so it
// runs last of the four.
void BM_ChecksumInMemory(benchmark::State& state) {
  std::vector<char> src(kFileSize, 'a');
  for (auto _ : state)
    benchmark::DoNotOptimize(zov::ChecksumUpdate(zov::kChecksumStart, src.data(), src.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}
}  // namespace
BENCHMARK(BM_ChecksumInMemory)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
