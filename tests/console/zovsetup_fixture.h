#pragma once
// Runs the real zovsetup in the private registry and drive map of a test platform: its current
// folder is drive c:, standard input is not a terminal, output and errors are captured.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/test_platform.h"
#include "util/settings_store.h"

namespace zov::test {

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
  // When each watched text first appeared, counted from the start.
  std::map<std::string, std::chrono::microseconds> seen;
};

// A toolkit published for c11 and served by zovserve with a CA of its own.
class PublishedToolkit {
 public:
  PublishedToolkit();
  ~PublishedToolkit();
  // Writes one toolkit file (path with "/") and publishes c11 again.
  void Change(const std::string& relative, const std::string& data);
  bool Publish();
  std::string Toolkit() const { return dir_ / "toolkit"; }
  std::string Tree() const { return dir_ / "tree"; }
  std::string Ca() const { return dir_ / "cert/ca.pem"; }
  ServerProcess& Server() { return server_; }
  // Relative paths (with "/") and contents of every toolkit file.
  std::vector<std::pair<std::string, std::string>> Files() const;

 private:
  TempDir dir_;
  ServerProcess server_;
};

class ZovsetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static PublishedToolkit* published_;

  ZovsetupTest();
  // `extraEnv` entries ("NAME=value") come after the fixture's own.
  RunResult Run(const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv = {});
  // When the program is killed (SIGKILL): `delay` after it started or, with a `marker`, after
  // that text first appeared in its output.
  struct KillAt {
    std::string marker;
    std::chrono::microseconds delay{0};
    std::vector<std::string> watch;  // texts whose first appearance is timed
  };
  RunResult RunKilled(const std::vector<std::string>& args, const KillAt& at);
  // Points the settings at the suite's server and registers d:\clarion11\ for Clarion 11.
  void UseServer();
  std::string HostOf(const std::string& windowsPath) { return platform_.Host(windowsPath); }
  std::string ReadValue(Hive hive, const std::string& key, const std::string& name) {
    return platform_.GetRegistry().ReadString(hive, key, name);
  }

  TestPlatform platform_;
  SettingsStore store_{platform_.GetRegistry()};

 private:
  RunResult Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  const KillAt* kill);
};

}  // namespace zov::test
