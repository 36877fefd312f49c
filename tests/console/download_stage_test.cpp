// The download stage of zovsetup in the test's own process, against the real zovserve over TLS on
// 127.0.0.1: the install loop stopped while the next container is on its way.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/console/console_ui.h"
#include "app/console/download_stage.h"
#include "app/console/install_log.h"
#include "app/console/ordered_output.h"
#include "app/console/printed_prompt.h"
#include "net/container_updates.h"
#include "net/setup_http_client.h"
#include "platform/posix/internet/curl_internet.h"
#include "util/config.h"
#include "util/qnl_disk.h"
#include "zovsetup_fixture.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using namespace zov::console;

std::string Container(int n) {
  return "zovsetupc11_" + std::to_string(n) + ".qzo";
}

class DownloadStageTest : public ZovsetupTest {
 protected:
  DownloadStageTest() {
    UseServer();
    console_ = std::tmpfile();
  }
  ~DownloadStageTest() override {
    if (console_) std::fclose(console_);
  }
  std::string Printed() {
    std::fflush(console_);
    std::rewind(console_);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, console_)) > 0) out.append(buffer, n);
    return out;
  }
  std::string Local(int n) { return HostOf("d:\\clarion11\\accessory\\qnl\\" + Container(n)); }
  std::string Served(int n) { return published_->Tree() + "/updatesc11new/" + Container(n); }

  std::FILE* console_ = nullptr;
};

TEST_F(DownloadStageTest, AStopWhileTheNextContainerIsFetchedLeavesNoPartialContainer) {
  OrderedOutput output(console_, console_);
  InstallLog log;
  ConsoleUi ui(ConsoleUiOptions{true, false, &output, nullptr});
  PrintedPrompt prompt(output, log);
  // What STEP 2 leaves: every container changed, with the checksums of the served copies.
  UpdateSession session;
  QNLDisk disk(platform_.Get());
  for (int n = 1; n <= 6; ++n) {
    session.changedContainers += Container(n) + "|";
    session.listedChecksums[Container(n)] = static_cast<int32_t>(disk.FileCrc(Served(n)));
  }
  fs::create_directories(HostOf("d:\\clarion11\\accessory\\qnl"));

  // The road's own parts; its client is not used while the stage fetches.
  VirtualDesktop desktop(platform_.GetClock());
  Config config(store_);
  CurlInternet internet;
  SetupHttpClient http(platform_.Get(), internet, desktop, config);
  std::vector<std::string> unpacked;
  ContainerUpdates road(
      http, disk, ui, prompt, session,
      [&](std::string_view name, std::string_view, std::string_view, std::string_view, int&) {
        unpacked.emplace_back(name);
        // Exit is pressed once the next container has begun to arrive (or soon after).
        for (int i = 0; i < 500 && !HostExists(Local(2)); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 1;
      },
      {});
  PosixOptions options;
  options.registryDir = platform_.Root() + "/registry";
  options.dosDevicesDir = platform_.Root() + "/dosdevices";
  DownloadStage stage(ui, output, log, false, session, options);
  road.SetPrefetch(&stage.Prefetch());

  EXPECT_FALSE(road.InstallContainers("c11", true));
  const std::string printed = Printed();
  // Only the first container was unpacked; the road says it was cancelled.
  EXPECT_EQ(unpacked, std::vector<std::string>{Container(1)});
  EXPECT_NE(printed.find("C11 Installation Cancelled!"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Failure on"), std::string::npos) << printed;
  // Every container file in place is a whole, checked copy: one cut short by the stop is gone.
  for (int n = 1; n <= 6; ++n) {
    if (HostExists(Local(n))) {
      EXPECT_EQ(ReadHostFile(Local(n)), ReadHostFile(Served(n))) << n;
    }
  }
}

}  // namespace
}  // namespace zov::test
