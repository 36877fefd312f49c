// zovsetup's unattended road against an install server that misbehaves (the tests' own, TLS on
// 127.0.0.1): nobody presses Cancel, so a trickle must end as a time-out and a disk that cannot
// hold a container must be named, both within seconds.
#include <chrono>
#include <filesystem>
#include <string>

#include "hostile_server.h"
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

}  // namespace
}  // namespace zov::test
