// What the per-file SHA-256 of the install record costs the extraction and verify: our
// portable SHA-256 beside OpenSSL's (which the extraction cannot call: no crypto port there)
// and the toolkit's CRC-32, over 64 MiB in memory, in one run. Compare bytes_per_second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/posix/crypto/openssl_crypto.h"
#include "util/crc.h"
#include "util/sha256.h"

namespace {

constexpr size_t kSize = 64u << 20;
constexpr size_t kPiece = 256u << 10;  // the extraction's and verify's block

const std::vector<char>& Data() {
  static const std::vector<char> data = [] {
    std::vector<char> d(kSize);
    std::mt19937 rng(1);
    for (auto& c : d) c = static_cast<char>(rng());
    return d;
  }();
  return data;
}

void BM_Sha256Portable(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    zov::Sha256 sha;
    for (size_t at = 0; at < d.size(); at += kPiece) sha.Update(d.data() + at, kPiece);
    benchmark::DoNotOptimize(sha.Final());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Sha256OpenSsl(benchmark::State& state) {
  const auto& d = Data();
  zov::OpenSslCrypto crypto;
  for (auto _ : state) {
    auto sha = crypto.NewSha256();
    for (size_t at = 0; at < d.size(); at += kPiece)
      sha->Update(std::string_view(d.data() + at, kPiece));
    zov::Sha256Digest digest{};
    sha->Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Crc32(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    uint32_t reg = zov::kChecksumStart;
    for (size_t at = 0; at < d.size(); at += kPiece)
      reg = zov::ChecksumUpdate(reg, d.data() + at, kPiece);
    benchmark::DoNotOptimize(reg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
