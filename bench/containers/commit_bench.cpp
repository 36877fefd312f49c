// The commit of an install against the renames that writing each file in place would cost: 3,000
// files in 30 folders, each replacing an old file, staged beside its target first. What the commit
// adds over the renames is its price (the sync of the staged data, the second names kept for a
// rollback, the plan and the record, and the removal of what was kept for the install before,
// which frees their data as each rename alone frees the file it replaces).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/install_transaction.h"
#include "platform/posix/posix_platform.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 3000;

struct Tree {
  fs::path host;
  std::string root;  // Windows form, with a trailing backslash
  std::vector<std::string> targets;
};

Tree MakeTree(zov::PosixPlatform& platform, const std::string& tag) {
  Tree t;
  t.host = fs::temp_directory_path() / ("zov-commit-" + std::to_string(::getpid()) + tag);
  fs::remove_all(t.host);
  zov::Files& files = platform.GetFiles();
  t.root = files.ToWindows(t.host.string()) + "\\";
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = t.host / ("f" + std::to_string(i % 30));
    fs::create_directories(dir);
    t.targets.push_back(t.root + "f" + std::to_string(i % 30) + "\\x" + std::to_string(i) + ".clw");
    files.WriteAll(t.targets.back(), "old " + std::to_string(i) + std::string(2000, 'o'));
  }
  return t;
}

// Writes the new content of every file beside it; the temporary names, in order.
std::vector<std::string> Stage(zov::Files& files, const Tree& t, int round) {
  std::vector<std::string> staged;
  for (const std::string& target : t.targets) {
    std::string temporary;
    auto file = files.CreateTemporary(target.substr(0, target.rfind('\\')), temporary);
    const std::string data = "new " + std::to_string(round) + std::string(2000, 'n');
    file->Write(data.data(), static_cast<int64_t>(data.size()));
    file->Close();
    staged.push_back(temporary);
  }
  return staged;
}

void SetUpEnvironment() {
  const fs::path base =
      fs::temp_directory_path() / ("zov-commit-env-" + std::to_string(::getpid()));
  setenv("ZOV_REGISTRY_DIR", (base / "registry").c_str(), 1);
  setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
}

void BM_RenamesInPlace(benchmark::State& state) {
  SetUpEnvironment();
  zov::PosixPlatform platform;
  zov::Files& files = platform.GetFiles();
  Tree t = MakeTree(platform, "-r");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> staged = Stage(files, t, ++round);
    state.ResumeTiming();
    for (size_t i = 0; i < staged.size(); ++i) files.Rename(staged[i], t.targets[i]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
  fs::remove_all(t.host);
}
BENCHMARK(BM_RenamesInPlace)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CommitInstall(benchmark::State& state) {
  SetUpEnvironment();
  zov::PosixPlatform platform;
  zov::Files& files = platform.GetFiles();
  Tree t = MakeTree(platform, "-c");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto install = std::make_unique<zov::InstallTransaction>(platform.Get(), t.root, "c11");
    if (!install->Begin()) state.SkipWithError("no install");
    std::vector<std::string> staged = Stage(files, t, ++round);
    for (size_t i = 0; i < staged.size(); ++i) install->Stage(staged[i], t.targets[i], 1, true);
    state.ResumeTiming();
    if (!install->Commit()) state.SkipWithError(install->ErrorText().c_str());
    state.PauseTiming();
    install.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
  fs::remove_all(t.host);
}
BENCHMARK(BM_CommitInstall)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
