// The reference server itself: certificates, the release tree's boundary, HEAD, proofs,
// settings shared with the client, many clients at once, clean stop.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net_fixture.h"
#include "raw_tls.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using P = Published;

class ServeTest : public NetTest {
 protected:
  // Status of a GET with the setup's header list (or none).
  int Get(const std::string& url, bool withProof = true) {
    client_.ClearHeaders();
    if (withProof) client_.BuildFileHeaders("x", "/");
    client_.OpenUrl(url, client_.HeaderLines());
    int status = client_.UrlHandle() ? client_.LastStatusCode() : -client_.ErrorCode();
    client_.CloseAll();
    return status;
  }
};

TEST_F(ServeTest, CertificateKeyIsOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(stat((certDir_ + "/server.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(HostExists(certDir_ + "/ca.pem"));
  EXPECT_TRUE(HostExists(certDir_ + "/server.pem"));
  EXPECT_FALSE(HostExists(certDir_ + "/ca.key"));
}

TEST_F(ServeTest, PathsCannotLeaveTheReleaseTree) {
  // A secret beside the tree, and a link inside the tree that points at it.
  WriteHostFile(*shared_ / "secret.txt", "secret");
  std::error_code ec;
  fs::create_symlink(*shared_ / "secret.txt", tree_ + "/link.txt", ec);
  const std::string base = server_->BaseUrl();
  EXPECT_EQ(Get(base + P::kContainerFolder + P::kContainer), 200);
  for (const std::string path : {"%2e%2e/secret.txt", "updatesc11new/%2e%2e/%2e%2e/secret.txt",
                                 "updatesc11new/..%2f..%2fsecret.txt", "%2E%2E%5csecret.txt",
                                 "link.txt", "updatesc11new/", "%252e%252e/secret.txt"}) {
    EXPECT_EQ(Get(base + path), 404) << path;
  }
}

TEST_F(ServeTest, FileRequestNeedsTheProofAndItsOwnCode) {
  const std::string url = server_->BaseUrl() + P::kContainerFolder + P::kContainer;
  EXPECT_EQ(Get(url, false), 400);
  client_.ClearHeaders();
  client_.BuildFileHeaders("x", "/");
  std::string lines = client_.HeaderLines();
  QNLDisk::ReplaceInText(lines, "Zov-Request: GSF$", "Zov-Request: OKD$");
  client_.OpenUrl(url, lines);
  EXPECT_EQ(client_.LastStatusCode(), 400);
  client_.CloseAll();
  store_.PutSetting("Config", "ClientConstant", "zzzzzzzzzzzzz");
  EXPECT_EQ(Get(url), 401);
}

TEST_F(ServeTest, HeadAnswersWithTheLengthAndNoBody) {
  client_.BuildFileHeaders("x", "/");
  InternetOpenParams params;
  params.extraCaFile = certDir_ + "/ca.pem";
  auto session = internet_.Open(params);
  auto connection = session->Connect("127.0.0.1", server_->Port(), "", "");
  auto request =
      connection->OpenRequest("HEAD", std::string("/") + P::kContainerFolder + P::kContainer,
                              "HTTP/1.1", "", {}, QNLHTTP::kSecureFlags);
  ASSERT_TRUE(request->AddHeaders(client_.HeaderLines(), inet::kAddReqAdd));
  ASSERT_TRUE(request->Send({})) << request->ErrorCode();
  std::string value;
  ASSERT_TRUE(request->QueryInfo(inet::kQueryStatusCode, value));
  EXPECT_EQ(value, "200");
  ASSERT_TRUE(request->QueryInfo(inet::kQueryContentLength, value));
  EXPECT_EQ(value, std::to_string(P::kContainerSize));
  ASSERT_TRUE(request->QueryHeader("Last-Modified", value));
  EXPECT_EQ(value, "Thu, 10 Dec 2026 10:00:00 GMT");
  char buffer[64];
  size_t n = 1;
  EXPECT_TRUE(request->Read(buffer, sizeof buffer, n));
  EXPECT_EQ(n, 0u);
}

TEST_F(ServeTest, ServerReadsTheSameSettingsAsTheClient) {
  // Both sides use the settings store in one registry folder.
  store_.PutSetting("Config", "Mask", "77");
  store_.PutSetting("Config", "ClientConstant", "q1w2e3r4t5y6u");
  store_.PutSetting("Config", "ServerIds", "MY-INSTALL-SERVER/1|B|C|D");
  ServerProcess own;
  ASSERT_TRUE(own.Start(
      {"--root", tree_, "--cert", certDir_, "--registry", platform_.Root() + "/registry"}));
  EXPECT_TRUE(Fetch(own.BaseUrl(), P::kListFolder, P::kList))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_EQ(client_.LastServer(), "MY-INSTALL-SERVER/1");
  // The shared default server still expects the built-in values. (The copy fetched above goes
  // first: written on the machine's day, it is current for a clock of the tests that is still
  // on an earlier one, and would not be asked for again.)
  fs::remove(LocalHost(P::kList));
  EXPECT_FALSE(Fetch(server_->BaseUrl(), P::kListFolder, P::kList));
  EXPECT_EQ(client_.ErrorText(), "401 Unauthorized");
  EXPECT_EQ(own.Stop(), 0);
}

TEST_F(ServeTest, ManyClientsAtOnce) {
  const std::string url = server_->BaseUrl() + P::kContainerFolder + P::kContainer;
  client_.BuildFileHeaders("x", "/");
  const std::string headers = client_.HeaderLines() + "\r\n";
  const int kThreads = 8;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      CurlInternet internet;
      InternetOpenParams params;
      params.extraCaFile = certDir_ + "/ca.pem";
      auto session = internet.Open(params);
      for (int i = 0; i < 3; ++i) {
        auto reply = session->OpenUrl(url, headers, 0);
        if (!reply) continue;
        std::string body;
        char buffer[65536];
        size_t n = 0;
        while (reply->Read(buffer, sizeof buffer, n) && n > 0) body.append(buffer, n);
        if (body == container_) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * 3);
}

TEST_F(ServeTest, StopsCleanlyOnSigterm) {
  ServerProcess own;
  ASSERT_TRUE(own.Start({"--root", tree_, "--cert", certDir_}));
  EXPECT_EQ(Get(own.BaseUrl() + P::kContainerFolder + P::kContainer), 200);
  EXPECT_EQ(own.Stop(), 0);
  EXPECT_NE(own.Output().find("stopped"), std::string::npos);
  // A SIGTERM the moment the server says it listens, before it really does, is not lost.
  for (int i = 0; i < 20; ++i) {
    ServerProcess quick;
    ASSERT_TRUE(quick.Start({"--root", tree_, "--cert", certDir_}));
    ASSERT_EQ(quick.Stop(), 0) << "start " << i;
  }
}

// The status line of the server's reply to `request`, sent alone on a new connection, and
// whether the server then closed the connection.
std::string StatusOf(int port, const std::string& ca, const std::string& request) {
  RawTls c;
  if (!c.Connect(port) || !c.Handshake(ca) || !c.Send(request)) return "no connection";
  std::string reply = c.ReadAll();
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(ServeTest, RefusesBodiesAndHeadsItWillNotTakeBeforeReadingThem) {
  // None of these sends the body it announces: the answer must come without it.
  std::string manyLines;
  for (int i = 0; i < 120; ++i) manyLines += "X-" + std::to_string(i) + ": y\r\n";
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 411 Length Required"},
      {"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1073741824\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /news.html HTTP/1.1\r\n" + manyLines + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /news.html HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // A small body that is there is read and the request judged as usual.
      {"POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatusOf(server_->Port(), certDir_ + "/ca.pem", c.request), c.status)
        << c.request.substr(0, 80);
}

TEST_F(ServeTest, IdleAndSlowConnectionsLeaveTheWorkersFree) {
  // One worker, and more silent or dawdling connections than that.
  WriteHostFile(tree_ + "/news.html", "<p>news</p>");
  ServerProcess own;
  ASSERT_TRUE(own.Start({"--root", tree_, "--cert", certDir_, "--threads", "1"}));
  const std::string ca = certDir_ + "/ca.pem";
  RawTls silentTcp[3], silentTls[2], slowHead[2], keptAlive;
  for (auto& c : silentTcp) ASSERT_TRUE(c.Connect(own.Port()));
  for (auto& c : silentTls) ASSERT_TRUE(c.Connect(own.Port()) && c.Handshake(ca));
  for (auto& c : slowHead) {
    ASSERT_TRUE(c.Connect(own.Port()) && c.Handshake(ca));
    ASSERT_TRUE(c.Send("GET /news.html HTTP/1.1\r\nHost: loc"));
  }
  ASSERT_TRUE(keptAlive.Connect(own.Port()) && keptAlive.Handshake(ca));
  ASSERT_TRUE(keptAlive.Send("GET /news.html HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  // A normal client is answered while every one of them is still connected, not after
  // time-outs have cleared them away.
  EXPECT_EQ(StatusOf(own.Port(), ca,
                     "GET /news.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK");
  for (auto& c : silentTcp) EXPECT_TRUE(c.StillOpen());
  for (auto& c : silentTls) EXPECT_TRUE(c.StillOpen());
  EXPECT_TRUE(keptAlive.StillOpen());
  // The slow ones finish their requests and are answered in turn.
  for (auto& c : slowHead) {
    ASSERT_TRUE(c.Send("alhost\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(c.ReadAll().substr(0, 15), "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(own.Stop(), 0);
}

TEST_F(ServeTest, RefusesBadCommandLines) {
  EXPECT_EQ(RunZovserve({"serve", "--root", *shared_ / "missing", "--cert", certDir_}), 2);
  EXPECT_EQ(RunZovserve({"serve", "--root", tree_, "--cert", *shared_ / "nocert"}), 2);
  EXPECT_EQ(RunZovserve({"serve", "--root", tree_, "--cert", certDir_, "--listen", "x"}), 2);
  EXPECT_EQ(RunZovserve({"bogus"}), 2);
}

}  // namespace
}  // namespace zov::test
