#pragma once
// Shared set-up of the finishing tests: the real adapters in a temp folder, an IDE root on
// drive D, and "open" associations for .bat and .exe that copy the started file into a folder
// the test can look at, so no Windows runner is needed and nothing outside the temp folder runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/batch_guard.h"
#include "shell/step_context.h"
#include "support/test_platform.h"
#include "util/qnl_disk.h"

namespace zov::test {

class FinishingFixture : public ::testing::Test {
 protected:
  FinishingFixture() {
    std::filesystem::create_directories(StartedFolder());
    Associate("bat");
    Associate("exe");
    SetBatchRefusalSink([this](const std::string& line) { refusals.push_back(line); });
  }
  ~FinishingFixture() override { SetBatchRefusalSink({}); }

  std::string StartedFolder() const { return pt.Root() + "/started"; }

  void Associate(const std::string& ext) {
    Registry& reg = pt.GetRegistry();
    const std::string cls = "zovtest." + ext;
    ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Software\\Classes\\." + ext, "", cls));
    ASSERT_TRUE(reg.WriteString(Hive::CurrentUser,
                                "Software\\Classes\\" + cls + "\\shell\\open\\command", "",
                                "/bin/cp \"%1\" \"" + StartedFolder() + "/\""));
  }

  // Registers an IDE root for a release key ("Clarion11") and creates its toolkit folder.
  void RegisterRoot(const std::string& ideKey, const std::string& root) {
    ASSERT_TRUE(pt.GetRegistry().WriteString(Hive::LocalMachine,
                                             "SOFTWARE\\SoftVelocity\\" + ideKey, "root", root));
    // A root the file system cannot name (a ":" inside it; on Windows also <>"|?*, tabs and
    // line ends) has no folder to make.
    const std::string host = pt.Host(root + "accessory\\bin");
#if defined(_WIN32)
    if (root.find_first_of("<>:\"|?*\t\n", 2) != std::string::npos) return;
#endif
    if (!host.empty()) std::filesystem::create_directories(host);
  }

  void MakeFile(const std::string& windowsPath, const std::string& data = "x") {
    WriteHostFile(pt.Host(windowsPath), data);
  }

  // What a started program received. The shell does not wait for it and the copy may still be
  // under way, so look until the expected text is there (or give up after a while). On Windows
  // a batch is started by the command interpreter itself, never through an association a test
  // could point elsewhere, so nothing there shows what was started.
  static constexpr bool kSeesStarted =
#if defined(_WIN32)
      false;
#else
      true;
#endif
  std::string Started(const std::string& name, const std::string& expected) {
    const std::string path = StartedFolder() + "/" + name;
    std::string data = ReadHostFile(path);
    for (int i = 0; i < 2000 && data != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      data = ReadHostFile(path);
    }
    return data;
  }

  TestPlatform pt;
  QNLDisk disk{pt.Get()};
  StepContext context;
  ScriptedUi ui;
  std::vector<std::string> refusals;
};

}  // namespace zov::test
