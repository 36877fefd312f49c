// Micro benchmarks of the record path: decrypting a record's data, and a whole extraction
// run (read, expand, checksum check, write through a temporary file) of a small container.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/qnl_disk_ex.h"
#include "containers/qnl_encrypt.h"
#include "containers/zstore_writer.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/table/sqlite_container_table.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPasskey = "pmvbrtyhqe817260x92w7x;6nbq;hgtcue;zmpwoiu61t68y";

// Builds deterministic test data of SIZE bytes; the seed is spread by a multiplication before the
// xorshift loop, so that each seed gives different bytes and records made from seeds 0 to 199 do
// not repeat each other.
std::string Sample(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each 64-byte block whose index is a multiple of 3 gets raw xorshift bytes and the other
    // blocks get characters of the 22-character word string, so the data is part noise and part
    // text; for example, i = 130 is in block 2 and gets a text character, while i = 200 is in
    // block 3 and gets noise; x % 22 stays in 0..21 and never reaches the literal's closing NUL.
    out[i] = (i / 64) % 3 == 0 ? static_cast<char>(x) : "CODE RETURN LOOP END\r\n"[x % 22];
  }
  return out;
}

void BM_DecryptRecord(benchmark::State& state) {
  zov::OpenSslCrypto crypto;
  zov::QNLEncrypt enc(crypto);
  enc.SetKey(false, kPasskey);
  std::string plain = Sample(static_cast<size_t>(state.range(0)), 1);
  // The sealed buffer is given 32 bytes more than the plain text, and the size that CryptBuffer
  // returns is kept in n as the length to decrypt.
  std::vector<char> sealed(plain.size() + 32);
  size_t n = enc.CryptBuffer(plain.size(), plain.data(), sealed.size(), false, plain.size(),
                             zov::QNLEncrypt::kEncrypt, sealed.data());
  std::vector<char> buffer(sealed.size());
  for (auto _ : state) {
    // Decryption runs in place, so the sealed bytes are copied back before each pass; without the
    // copy, every pass after the first would decrypt bytes that are already plain; the time of the
    // copy is part of what is measured.
    std::copy(sealed.begin(), sealed.end(), buffer.begin());
    benchmark::DoNotOptimize(enc.CryptBuffer(buffer.size(), buffer.data(), buffer.size(), false, n,
                                             zov::QNLEncrypt::kDecrypt, buffer.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecryptRecord)->Arg(64 << 10)->Arg(1 << 20);

void BM_ExtractRun(benchmark::State& state) {
  // Arg 0 builds and extracts plain records and Arg 1 builds and extracts encrypted ones; the mode
  // is part of the folder name, so the two runs use separate folders.
  const bool encrypted = state.range(0) != 0;
  fs::path root = fs::temp_directory_path() /
                  ("zov-bench-" + std::to_string(::getpid()) + (encrypted ? "-e" : "-p"));
  fs::create_directories(root);
  setenv("ZOV_REGISTRY_DIR", (root / "registry").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  zov::OpenSslCrypto crypto;
  zov::QNLEncrypt enc(crypto);
  enc.SetKey(false, kPasskey);
  const std::string container = (root / "bench.qzo").string();
  {
    zov::SqliteContainerBuilder builder(nullptr, true);
    zov::ZStoreWriter writer(builder, &enc);
    writer.Create(container);
    for (int i = 0; i < 200; ++i) {
      zov::PackItem item{"\\dir" + std::to_string(i % 8) + "\\", "f" + std::to_string(i)};
      writer.Add(item, Sample(64 << 10, static_cast<unsigned>(i)), encrypted);
    }
    writer.Finish();
  }
  zov::PosixPlatform platform;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Removing the last run's output and setting up the table, reader and engine are left out of
    // the timing, so only Decontainerize is measured.
    state.PauseTiming();
    fs::remove_all(root / "out");
    zov::SqliteContainerTable table;
    table.SetName(container);
    table.Open();
    zov::ZStoreRecord record{};
    zov::QNLZStore reader;
    reader.Init(&table, sizeof record, &record);
    zov::QNLDiskEx engine(platform.Get());
    engine.SetEncryptionObject(&enc, false, kPasskey);
    engine.SetQZOObject(&reader, true, "");
    std::string target = platform.GetFiles().ToWindows((root / "out").string()) + "\\";
    state.ResumeTiming();
    if (!engine.Decontainerize(target)) state.SkipWithError("extraction failed");
    // 200 records of 64 KiB each is 13,107,200 expanded bytes per iteration.
    bytes += 200 * (64 << 10);
  }
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 200);
  fs::remove_all(root);
}
BENCHMARK(BM_ExtractRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
