// The download stage of zovsetup in the test's own process, against the real zovserve over TLS on
// 127.0.0.1: the install loop stopped while the next container is on its way.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/console/console_ui.h"
#include "app/console/download_stage.h"
#include "app/console/install_log.h"
#include "app/console/ordered_output.h"
#include "app/console/printed_prompt.h"
#include "net/container_updates.h"
#include "net/http_window.h"
#include "net/release_list_verifier.h"
#include "net/setup_http_client.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/internet/curl_internet.h"
#include "server_process.h"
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
  DownloadStageTest() { UseServer(); }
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

  // What STEP 2 leaves: every container changed, listed with the checksum of the copy in
  // `servedFolder` (host path).
  void ListEveryContainer(const std::string& servedFolder) {
    for (int n = 1; n <= 6; ++n) {
      session_.changedContainers += Container(n) + "|";
      session_.listedChecksums[Container(n)] =
          static_cast<int32_t>(disk_.FileCrc(servedFolder + "/" + Container(n)));
    }
    fs::create_directories(HostOf("d:\\clarion11\\accessory\\qnl"));
  }
  // The road's install loop with an unpacking that records each container and answers
  // `answer` (1: Exit pressed); its client is not used while the stage fetches.
  ContainerUpdates& Road(std::function<int()> answer) {
    road_ = std::make_unique<ContainerUpdates>(
        http_, disk_, ui_, prompt_, session_,
        [this, answer](std::string_view name, std::string_view, std::string_view, std::string_view,
                       int&, FileStaging*) {
          unpacked_.emplace_back(name);
          return answer();
        },
        FinishRelease{});
    return *road_;
  }
  DownloadStage& Stage() {
    PosixOptions options;
    options.registryDir = platform_.Root() + "/registry";
    options.dosDevicesDir = platform_.Root() + "/dosdevices";
    stage_ = std::make_unique<DownloadStage>(ui_, output_, log_, false, session_, options);
    road_->SetPrefetch(&stage_->Prefetch());
    return *stage_;
  }

  std::FILE* console_ = std::tmpfile();
  OrderedOutput output_{console_, console_};
  InstallLog log_;
  ConsoleUi ui_{ConsoleUiOptions{true, false, &output_, nullptr}};
  PrintedPrompt prompt_{output_, log_};
  UpdateSession session_;
  QNLDisk disk_{platform_.Get()};
  VirtualDesktop desktop_{platform_.GetClock()};
  Config config_{store_};
  CurlInternet internet_;
  SetupHttpClient http_{platform_.Get(), internet_, desktop_, config_};
  std::vector<std::string> unpacked_;
  std::unique_ptr<ContainerUpdates> road_;
  std::unique_ptr<DownloadStage> stage_;
};

// A toolkit whose second container spans several chunks of a transfer, published and served.
class LargeSecondContainer {
 public:
  explicit LargeSecondContainer(const std::string& certDir) {
    std::mt19937 random(7);
    std::string noise(2500000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteHostFile(dir_ / "toolkit/readme.txt", "toolkit\r\n");
    WriteHostFile(dir_ / "toolkit/big/blob.bin", noise);
    for (int i = 1; i <= 6; ++i)
      WriteHostFile(dir_ / ("toolkit/f" + std::to_string(i) + "/x.txt"), std::to_string(i));
    published_ =
        RunZovserve({"publish", "--release", "c11", "--from", dir_ / "toolkit", "--out",
                     dir_ / "tree"}) == 0 &&
        server_.Start({"--root", dir_ / "tree", "--cert", certDir, "--listen", "127.0.0.1:0"});
  }
  bool Ready() const { return published_; }
  std::string BaseUrl() const { return server_.BaseUrl(); }
  std::string Folder() const { return dir_ / "tree/updatesc11new"; }
  std::string Served(int n) const { return Folder() + "/" + Container(n); }

 private:
  TempDir dir_;
  ServerProcess server_;
  bool published_ = false;
};

TEST_F(DownloadStageTest, AStopWhileTheNextContainerIsOnItsWayKeepsItsBytesAside) {
  LargeSecondContainer served(fs::path(published_->Ca()).parent_path().string());
  ASSERT_TRUE(served.Ready());
  ASSERT_GT(fs::file_size(served.Served(2)), 2u * 524288);  // several chunks
  store_.PutSetting("Config", "ServerUrl", served.BaseUrl());

  ListEveryContainer(served.Folder());
  std::atomic<bool> halfway{false};
  ContainerUpdates& road = Road([&] {
    // Exit is pressed while container 2 is on its way (given up after a while, so a fetch that
    // never gets there fails the test instead of hanging it).
    for (int i = 0; i < 30000 && !halfway; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  });
  DownloadStage& stage = Stage();
  // Container 2 stays half-way until the road has stopped.
  auto shown = stage.Desktop().watcher;
  stage.Desktop().watcher = [&](ConsoleHost& host, const WindowEvent& e) {
    shown(host, e);
    auto* transfer = dynamic_cast<HttpWindow*>(&host.Procedure());
    if (transfer == nullptr || e.kind != EventKind::Timer || halfway) return;
    const TransferCore& core = transfer->Core();
    if (core.Target().find(Container(2)) == std::string::npos || core.BytesReceived() == 0 ||
        core.BytesReceived() >= core.ContentLength())
      return;
    halfway = true;
    while (!stage.Desktop().Interrupted())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };

  EXPECT_FALSE(road.InstallContainers("c11", true));
  const std::string printed = Printed();
  EXPECT_TRUE(halfway);
  // Only the first container was unpacked; the road says it was cancelled.
  EXPECT_EQ(unpacked_, std::vector<std::string>{Container(1)});
  EXPECT_NE(printed.find("C11 Installation Cancelled!"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Failure on"), std::string::npos) << printed;
  // The first container is whole; what the interrupted fetch left waits under the side name
  // for the next fetch, never in a container's place; nothing after it was fetched.
  EXPECT_EQ(ReadHostFile(Local(1)), ReadHostFile(served.Served(1)));
  for (int n = 2; n <= 6; ++n) EXPECT_FALSE(HostExists(Local(n))) << n;
  const std::string kept = ReadHostFile(Local(2) + ".part");
  EXPECT_FALSE(kept.empty());
  EXPECT_TRUE(kept == ReadHostFile(served.Served(2)).substr(0, kept.size()));
  for (int n = 3; n <= 6; ++n) EXPECT_FALSE(HostExists(Local(n) + ".part")) << n;
  EXPECT_NE(printed.find("fetch " + Container(2) + ": "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Downloading Container " + Container(3)), std::string::npos) << printed;
}

// The stage checks what it fetches against the signed list of the road's update check: a
// container whose bytes match the listed checksum but not the signed digest is refused there
// and never unpacked.
TEST_F(DownloadStageTest, TheStageChecksContainersAgainstTheRoadsSignedList) {
  // A signed publication of another edition of the toolkit: every container differs.
  TempDir signedTree;
  ASSERT_EQ(RunZovserve({"keygen", "--out", signedTree / "keys"}), 0);
  for (const auto& [relative, data] : published_->Files())
    WriteHostFile(signedTree / ("toolkit/" + relative), data + "another edition\r\n");
  ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", signedTree / "toolkit", "--out",
                         signedTree / "tree", "--sign", signedTree / "keys/release.key"}),
            0);
  OpenSslCrypto crypto;
  ReleaseListVerifier checked(crypto, platform_.GetClock());
  const std::string key = ReadHostFile(signedTree / "keys/release.pub");
  ASSERT_TRUE(checked.SetPublicKey(key.substr(0, key.find('\n'))));
  ASSERT_TRUE(checked.CheckList("c11", ReadHostFile(signedTree / "tree/v28c11/zovversionc11.txt"),
                                ReadHostFile(signedTree / "tree/v28c11/zovversionc11.txt.sig"),
                                ""));

  // The served copies match the listed checksums.
  ListEveryContainer(published_->Tree() + "/updatesc11new");
  ContainerUpdates& road = Road([] { return 0; });
  road.SetReleaseVerifier(&checked);
  Stage();

  EXPECT_FALSE(road.InstallContainers("c11", true));
  const std::string printed = Printed();
  EXPECT_TRUE(unpacked_.empty());
  EXPECT_NE(printed.find("Container refused: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("Failure on " + Container(1)), std::string::npos) << printed;
  EXPECT_FALSE(road.SignatureRefusal().empty());
  EXPECT_FALSE(HostExists(Local(1)));
}

}  // namespace
}  // namespace zov::test
