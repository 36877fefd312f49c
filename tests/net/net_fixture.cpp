/*
 * Builds once what the net suite shares: a temp directory, two certificate sets from zovserve, a
 * release tree holding a generated container with a fixed time and a version list, and a running
 * server. TearDownTestSuite stops and frees these in reverse. Each test's constructor then trusts
 * the suite CA and hooks the desktop so the progress window's last state is kept. Fetch drives one
 * client download with the setup's settings.
 */
#include "net_fixture.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>

namespace zov::test {

namespace fs = std::filesystem;

TempDir* NetTest::shared_ = nullptr;
std::string NetTest::tree_;
std::string NetTest::certDir_;
std::string NetTest::otherCa_;
std::string NetTest::container_;
ServerProcess* NetTest::server_ = nullptr;

namespace {
// xorshift bytes from a fixed seed give the same content on every run, so the container can be
// compared byte for byte without being stored.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}
}  // namespace

void NetTest::SetUpTestSuite() {
  // Whatever proxy the environment names, the suite talks to its own server directly.
  setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,127.0.0.2,localhost", 1);
  shared_ = new TempDir();
  tree_ = *shared_ / "tree";
  certDir_ = *shared_ / "cert";
  ASSERT_EQ(RunZovserve({"cert", "--out", certDir_}), 0);
  // The second certificate set gives otherCa_, a CA the server's certificate does not come from.
  ASSERT_EQ(RunZovserve({"cert", "--out", *shared_ / "other"}), 0);
  otherCa_ = *shared_ / "other/ca.pem";
  container_ = Pattern(Published::kContainerSize);
  const std::string containerPath =
      tree_ + "/" + Published::kContainerFolder + Published::kContainer;
  WriteHostFile(containerPath, container_);
  // Both the access and modification times are set to the fixed value.
  utimbuf times{Published::kContainerTime, Published::kContainerTime};
  ASSERT_EQ(utime(containerPath.c_str(), &times), 0);
  WriteHostFile(tree_ + Published::kListFolder + Published::kList,
                "[DEFAULT]\r\nzovsetupc11_1=12345\r\nZOVVERSION=28A.00.01\r\n");
  server_ = new ServerProcess();
  // With port 0 in the listen address, the server picks its own port.
  ASSERT_TRUE(server_->Start({"--root", tree_, "--cert", certDir_, "--listen", "127.0.0.1:0"}));
}

void NetTest::TearDownTestSuite() {
  // server_ is null when setup failed before it was created.
  if (server_) {
    EXPECT_EQ(server_->Stop(), 0);
  }
  delete server_;
  server_ = nullptr;
  delete shared_;
  shared_ = nullptr;
}

NetTest::NetTest() {
  Trust(certDir_ + "/ca.pem");
  fs::create_directories(platform_.Host("d:\\") + "/clarion11/accessory/qnl");
  // The observer keeps the tick count at each timer event and, on closing, the window's text and
  // progress, so tests can check them after the window is gone.
  desktop_.observer = [this](VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Timer) ticks_ = host.Ticks();
    if (e.kind != EventKind::Closing) return;
    auto& window = dynamic_cast<HttpWindow&>(host.Procedure());
    closingText_ = window.Text().text;
    closingPosition_ = window.Progress().position;
    closingHigh_ = window.Progress().high;
  };
}

bool NetTest::Fetch(const std::string& baseUrl, const std::string& folder, const std::string& file,
                    int chunk) {
  // Headers from an earlier fetch are cleared so they do not pile up.
  client_.ClearHeaders();
  client_.SetTimeout(5500);
  client_.BuildFileHeaders(file, folder);
  client_.SetChunkSize(chunk);
  client_.SetDisplayErrors(true);
  client_.SetUnattended(true);
  return client_.Download(baseUrl, folder + file, LocalDir());
}

}  // namespace zov::test
