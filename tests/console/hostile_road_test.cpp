// zovsetup's unattended road against an install server that misbehaves (the tests' own, TLS on
// 127.0.0.1): nobody presses Cancel, so a trickle must end as a time-out and a disk that cannot
// hold a container must be named, both within seconds.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "app/console/console_ui.h"
#include "hostile_server.h"
#include "support/temp_env.h"
#include "zovsetup_fixture.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

std::string Container(int n) {
  return "zovsetupc11_" + std::to_string(n) + ".qzo";
}

class HostileRoadTest : public ZovsetupTest {
 protected:
  HostileRoadTest() { UseServer(); }
  std::string CertDir() const { return fs::path(published_->Ca()).parent_path().string(); }
};

TEST_F(HostileRoadTest, TrickleAndFullDiskEndTheRoadAsAFailedFetch) {
  struct Case {
    const char* what;
    void (*reply)(HostileServer::Reply&);
    const char* said;  // what zovsetup prints besides the failed fetch
  };
  const Case cases[] = {
      {"a trickle of 20 bytes a second",
       [](HostileServer::Reply& r) {
         r.Send(HostileServer::Head("Content-Length: " + std::to_string(r.File().size()) + "\r\n"));
         for (size_t i = 0; i < r.File().size() && r.Send(r.File().substr(i, 1)) && r.Pause(50);
              ++i) {
         }
       },
       ""},
      {"32 PiB announced",
       [](HostileServer::Reply& r) {
         r.Send(HostileServer::Head("Content-Length: 36028797018963968\r\n"));
         const std::string block(65536, 'q');
         for (int i = 0; i < 4096 && r.Send(block); ++i) {
         }
       },
       "Not enough free space in d:\\clarion11\\accessory\\qnl\\ for zovsetupc11_2.qzo: "
       "36,028,797,018,963,968 bytes are needed, "},
  };
  store_.PutSetting("Config", "TransferRateFloor", "1000");
  store_.PutSetting("Config", "TransferRatePeriod", "1");
  store_.PutSetting("Config", "ContainerLimit", std::to_string(int64_t{1} << 62));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostileServer server(published_->Tree(), CertDir());
    ASSERT_TRUE(server.Started());
    server.On(Container(2), c.reply);
    store_.PutSetting("Config", "ServerUrl", server.BaseUrl());
    fs::remove_all(HostOf("d:\\clarion11\\"));
    fs::create_directories(HostOf("d:\\clarion11\\") + "/accessory/bin");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Run({"install", "c11", "--download", "--yes"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Download failed.\nFailure on " + Container(2)), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    // The trickle would take hours; the floor's period is one second.
    EXPECT_LT(seconds, 30.0);
    EXPECT_TRUE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\" + Container(1))));
    EXPECT_FALSE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\" + Container(2))));
  }
}

// zovsetup killed while a container arrives (60 % of it in, the server then silent): the next
// run fetches only the rest, counted at the server, says where it went on from, and installs
// the toolkit byte for byte.
TEST_F(HostileRoadTest, KilledDownloadResumesWithTheRest) {
  const std::string modified = "Thu, 10 Dec 2026 10:00:00 GMT";
  HostileServer server(published_->Tree(), CertDir());
  ASSERT_TRUE(server.Started());
  store_.PutSetting("Config", "ServerUrl", server.BaseUrl());
  fs::remove_all(HostOf("d:\\clarion11\\"));
  fs::create_directories(HostOf("d:\\clarion11\\") + "/accessory/bin");
  const std::string container = HostOf("d:\\clarion11\\accessory\\qnl\\" + Container(1));
  const size_t size = ReadHostFile(published_->Tree() + "/updatesc11new/" + Container(1)).size();
  server.On(Container(1), [&](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Last-Modified: " + modified +
                               "\r\nContent-Length: " + std::to_string(r.File().size()) + "\r\n"));
    r.Send(r.File().substr(0, r.File().size() * 6 / 10));
    r.Pause(20000);
  });
  RunResult killed = RunKilled({"install", "c11", "--download", "--yes"},
                               {"Number of Containers Requiring Update", std::chrono::seconds(3)});
  EXPECT_EQ(ReadHostFile(container + ".part").size(), size * 6 / 10)
      << killed.output << killed.exitCode;
  EXPECT_FALSE(HostExists(container));

  std::atomic<uint64_t> counted{0};
  server.On(Container(1), [&](HostileServer::Reply& r) {
    const std::string& file = r.File();
    const std::string range = r.Header("Range");
    size_t from = 0;
    if (range.rfind("bytes=", 0) == 0 && r.Header("If-Range") == modified)
      from = std::stoul(range.substr(6));
    r.Send((from > 0
                ? "HTTP/1.1 206 Partial Content\r\nServer: ZOVSERVE/28\r\nContent-Range: bytes " +
                      std::to_string(from) + "-" + std::to_string(file.size() - 1) + "/" +
                      std::to_string(file.size()) + "\r\n"
                : std::string("HTTP/1.1 200 OK\r\nServer: ZOVSERVE/28\r\n")) +
           "Connection: close\r\nLast-Modified: " + modified +
           "\r\nContent-Length: " + std::to_string(file.size() - from) + "\r\n\r\n");
    if (r.Send(std::string_view(file).substr(from))) counted += file.size() - from;
  });
  RunResult r = Run({"install", "c11", "--download", "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_LE(counted, size - size * 6 / 10 + 4096);
  EXPECT_GT(counted, 0u);
  EXPECT_NE(r.output.find("fetch " + Container(1) + ": resumed at "), std::string::npos)
      << r.output;
  EXPECT_FALSE(HostExists(container + ".part"));
  // Byte for byte, but for the tools file that the finishing points at the root.
  for (const auto& [relative, data] : published_->Files()) {
    if (relative == "data/options/clarion-tools.xml") continue;
    EXPECT_TRUE(ReadHostFile(HostOf("d:\\clarion11\\") + "/" + relative) == data) << relative;
  }
}

// A message box's text and caption may carry a server's words: on the terminal its control
// characters are escaped, and "|" still breaks the line.
TEST(ConsoleUiText, ControlCharactersAreEscaped) {
  EXPECT_EQ(console::ConsoleUi::Lines("406 \x1b]0;owned\x07|next\rline"),
            "406 \\x1B]0;owned\\x07\nnext\\x0Dline");
}

}  // namespace
}  // namespace zov::test
