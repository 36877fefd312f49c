// The transfer of one file from the real zovserve over TLS: accepted and refused check
// requests, broken replies, cancel, and the current-file checks.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "net_fixture.h"
#include "support/loopback_port.h"
#include "test_certs.h"
#include "util/std_date.h"
#include "util/text.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using P = Published;

void SetHostTime(const std::string& path, int64_t unixSeconds) {
  utimbuf t{unixSeconds, unixSeconds};
  ASSERT_EQ(utime(path.c_str(), &t), 0);
}

TEST_F(NetTest, AcceptedFileArrivesWholeOneChunkPerTick) {
  const int chunk = 262144;
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--root", tree_, "--cert", certDir_}));
  ASSERT_TRUE(Fetch(server.BaseUrl(), P::kContainerFolder, P::kContainer, chunk))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_EQ(client_.ErrorCode(), 0);
  EXPECT_EQ(ReadHostFile(LocalHost(P::kContainer)), container_);
  EXPECT_EQ(client_.TargetFile(), LocalDir() + P::kContainer);
  ASSERT_EQ(desktop_.Opened(), std::vector<std::string>{"P110$HTTPWINDOW"});
  // Five full chunks and one short one, then the tick that finds the end.
  const int chunks = static_cast<int>((P::kContainerSize + chunk - 1) / chunk);
  EXPECT_EQ(ticks_, chunks + 1);
  EXPECT_EQ(closingText_, "Bytes transferred: (1,300,000 of 1,300,000)");
  EXPECT_EQ(closingHigh_, static_cast<int64_t>(P::kContainerSize));
  EXPECT_EQ(closingPosition_, static_cast<int64_t>(P::kContainerSize));
  // Each tick pauses 5 ms on the clock; nothing really slept.
  EXPECT_EQ(platform_.GetClock().SleptMs(), 5 * chunks);
  // The status log tells the path, the folder and the progress, and keeps the secret out.
  const std::string& log = client_.StatusLog();
  EXPECT_NE(log.find("updatesc11new/zovsetupc11_1.qzo"), std::string::npos);
  EXPECT_NE(log.find(LocalDir()), std::string::npos);
  EXPECT_NE(log.find("Bytes transferred: (1,300,000 of 1,300,000)"), std::string::npos);
  EXPECT_EQ(log.find(config_.ClientConstant()), std::string::npos);
  EXPECT_TRUE(desktop_.ScriptUi().Messages().empty());
  // The working settings are back as they were before the transfer.
  EXPECT_TRUE(client_.DisplayErrors());
  EXPECT_TRUE(client_.LineMode());
  EXPECT_EQ(client_.GetChunkSize(), chunk);
  EXPECT_EQ(client_.SessionHandle(), nullptr);
  EXPECT_EQ(client_.UrlHandle(), nullptr);
  // The server logged the exchange without the proof.
  ASSERT_EQ(server.Stop(), 0);
  std::string access = server.Output();
  EXPECT_NE(access.find("\"POST /\" 200"), std::string::npos) << access;
  EXPECT_NE(access.find("\"GET /updatesc11new/zovsetupc11_1.qzo\" 200"), std::string::npos);
  EXPECT_EQ(access.find(config_.ClientConstant()), std::string::npos);
}

// The pace of the transfer window comes from the settings; the file arrives whole at any pace.
TEST_F(NetTest, ThePaceOfATransferIsASetting) {
  struct Case {
    const char* setting;
    int interval;  // hundredths of a second between chunks
    int pauseMs;   // the pause after each chunk
  };
  const Case cases[] = {{"", 20, 5}, {"3", 3, 5}, {"0", 0, 0}, {"x", 20, 5}};
  const int chunk = 262144;
  const int chunks = static_cast<int>((P::kContainerSize + chunk - 1) / chunk);
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--root", tree_, "--cert", certDir_}));
  auto recordTicks = desktop_.observer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TransferTick=") + c.setting);
    store_.PutSetting("Config", "TransferTick", c.setting);
    fs::remove(LocalHost(P::kContainer));
    std::set<int> intervals;
    desktop_.observer = [&](VirtualHost& host, const WindowEvent& e) {
      if (e.kind == EventKind::Timer && host.TimerRunning()) intervals.insert(host.TimerInterval());
      if (recordTicks) recordTicks(host, e);
    };
    const int64_t slept = platform_.GetClock().SleptMs();
    ASSERT_TRUE(Fetch(server.BaseUrl(), P::kContainerFolder, P::kContainer, chunk))
        << client_.ErrorCode() << " " << client_.ErrorText();
    EXPECT_EQ(ReadHostFile(LocalHost(P::kContainer)), container_);
    EXPECT_EQ(intervals, std::set<int>{c.interval});
    EXPECT_EQ(platform_.GetClock().SleptMs() - slept, int64_t{c.pauseMs} * chunks);
  }
}

// The file request keeps the time-out its caller chose, as the check request does: a server
// silent on the file holds the client no longer than one silent on the check.
TEST_F(NetTest, CheckRequestAndFileRequestUseTheClientsTimeout) {
  client_.SetTimeout(5500);
  ASSERT_TRUE(client_.ConnectServer("https://127.0.0.1", server_->Port()));
  EXPECT_EQ(client_.SessionHandle()->GetOption(inet::kOptionConnectTimeout), 5500u);
  EXPECT_EQ(client_.ConnectionHandle()->GetOption(inet::kOptionReceiveTimeout), 5500u);
  client_.CloseAll();
  uint32_t fileRequestTimeout = 0;
  desktop_.observer = [&](VirtualHost&, const WindowEvent& e) {
    if (e.kind == EventKind::Opened && client_.SessionHandle())
      fileRequestTimeout = client_.SessionHandle()->GetOption(inet::kOptionReceiveTimeout);
  };
  ASSERT_TRUE(Fetch(server_->BaseUrl(), P::kListFolder, P::kList));
  EXPECT_EQ(fileRequestTimeout, 5500u);
  // The check request leaves 5000 ms for later connections.
  EXPECT_EQ(client_.GetTimeout(), 5000);
}

TEST_F(NetTest, VersionListFolderWithLeadingSlashIsFetched) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--root", tree_, "--cert", certDir_}));
  ASSERT_TRUE(Fetch(server.BaseUrl(), P::kListFolder, P::kList))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_NE(ReadHostFile(LocalHost(P::kList)).find("ZOVVERSION=28A.00.01"), std::string::npos);
  ASSERT_EQ(server.Stop(), 0);
  EXPECT_NE(server.Output().find("\"GET //v28c11/zovversionc11.txt\" 200"), std::string::npos);
}

struct Refusal {
  const char* name;
  const char* agent;
  const char* constant;  // nullptr: the default
  const char* file;
  const char* shown;      // the server's status line, as the message box shows it
  const char* errorText;  // what the client reports and logs
};

class RefusedTest : public NetTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedTest, CheckRequestRefusalStopsBeforeTheWindow) {
  const Refusal& r = GetParam();
  store_.PutSetting("Config", "InstallerPageUrl", "https://zov.example/getsetup.html");
  client_.SetAgent(r.agent);
  if (r.constant) store_.PutSetting("Config", "ClientConstant", r.constant);
  EXPECT_FALSE(Fetch(server_->BaseUrl(), P::kContainerFolder, r.file));
  EXPECT_EQ(client_.ErrorCode(), 5001);
  EXPECT_EQ(client_.ErrorText(), r.errorText);
  EXPECT_EQ(client_.LastStatusText(), std::string(r.shown).substr(4));
  EXPECT_TRUE(desktop_.Opened().empty());
  EXPECT_FALSE(HostExists(LocalHost(r.file)));
  // The server named itself, so the user sees the refusal as the server worded it.
  ASSERT_EQ(desktop_.ScriptUi().Messages().size(), 1u);
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].text, r.shown);
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].caption, "Error Encountered...");
  EXPECT_EQ(desktop_.ScriptUi().Messages()[0].icon, MsgIcon::Exclamation);
}

// Only the out-of-date answer is explained, with the installer page.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedTest,
    ::testing::Values(Refusal{"OutOfDate", "ZOVARI 27A.00.00", nullptr, P::kContainer,
                              "406 Not Acceptable",
                              " 406 Out of date installer. Download a new one from "
                              "https://zov.example/getsetup.html"},
                      Refusal{"WrongProof", "", "aaaaaaaaaaaaa", P::kContainer, "401 Unauthorized",
                              "401 Unauthorized"},
                      Refusal{"NotPublished", "", nullptr, "zovsetupc11_7.qzo", "404 Not Found",
                              "404 Not Found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetTest, AcceptedCheckWithoutServerHeaderFails) {
  ServerProcess bare;
  ASSERT_TRUE(bare.Start({"--root", tree_, "--cert", certDir_, "--fault", "no-server"}));
  EXPECT_FALSE(Fetch(bare.BaseUrl(), P::kContainerFolder, P::kContainer));
  EXPECT_EQ(client_.ErrorCode(), 5509);
  EXPECT_EQ(client_.ErrorText(), "Unknown Error Encountered...");
  // Not recognisably the install server: no message here.
  EXPECT_TRUE(desktop_.ScriptUi().Messages().empty());
  EXPECT_TRUE(desktop_.Opened().empty());
  EXPECT_EQ(bare.Stop(), 0);
}

TEST_F(NetTest, ServerValueIsFoundBehindALongHeaderBlock) {
  ServerProcess padded;
  const std::string pad(1500, 'p');
  ASSERT_TRUE(padded.Start({"--root", tree_, "--cert", certDir_, "--header", "X-Proxy-A: " + pad,
                            "--header", "X-Proxy-B: " + pad}));
  EXPECT_TRUE(Fetch(padded.BaseUrl(), P::kListFolder, P::kList))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_EQ(client_.LastServer(), config_.ServerIds().front());
  EXPECT_EQ(padded.Stop(), 0);
}

TEST_F(NetTest, ReplyWithoutContentLengthFails) {
  ServerProcess chunked;
  ASSERT_TRUE(chunked.Start({"--root", tree_, "--cert", certDir_, "--fault", "no-length"}));
  EXPECT_FALSE(Fetch(chunked.BaseUrl(), P::kContainerFolder, P::kContainer));
  EXPECT_EQ(client_.ErrorCode(), 5506);
  EXPECT_EQ(desktop_.Opened().size(), 1u);
  EXPECT_EQ(ticks_, 0);
  EXPECT_FALSE(HostExists(LocalHost(P::kContainer)));
  // Error boxes are off while the window runs.
  EXPECT_TRUE(desktop_.ScriptUi().Messages().empty());
  EXPECT_EQ(chunked.Stop(), 0);
}

TEST_F(NetTest, ShortBodyFailsAndLeavesNoTarget) {
  ServerProcess cut;
  ASSERT_TRUE(cut.Start({"--root", tree_, "--cert", certDir_, "--fault", "short-body"}));
  // An older copy of the target is replaced by the first block, so none remains either.
  WriteHostFile(LocalHost(P::kContainer), "old");
  SetHostTime(LocalHost(P::kContainer), P::kContainerTime - 86400);
  EXPECT_FALSE(Fetch(cut.BaseUrl(), P::kContainerFolder, P::kContainer, 65536));
  EXPECT_EQ(client_.ErrorCode(), 5506);
  EXPECT_GT(client_.BytesReceived(), 0);
  EXPECT_LT(client_.BytesReceived(), static_cast<int64_t>(P::kContainerSize));
  EXPECT_FALSE(HostExists(LocalHost(P::kContainer)));
  EXPECT_EQ(cut.Stop(), 0);
}

TEST_F(NetTest, CancelAfterSomeChunksKeepsThePartialFile) {
  const int chunk = 65536;
  desktop_.observer = [](VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Timer && host.Ticks() == 3)
      host.Inject({EventKind::Accepted, 0, "?CANCELBUTTON"});
  };
  EXPECT_FALSE(Fetch(server_->BaseUrl(), P::kContainerFolder, P::kContainer, chunk));
  EXPECT_EQ(client_.ErrorCode(), 5545);
  EXPECT_EQ(client_.ErrorText(), "QNLHTTP Upload cancelled by operator.");
  EXPECT_EQ(ReadHostFile(LocalHost(P::kContainer)), container_.substr(0, 3 * chunk));
  EXPECT_NE(client_.StatusLog().find("QNLHTTP Upload cancelled by operator."), std::string::npos);
}

TEST_F(NetTest, CancelledPartialFileIsNotTakenForCurrent) {
  // The server's copy changed a moment ago, so a partial file written now would have the same
  // date and a later time than its "Last-Modified".
  TempDir fresh;
  const std::string served = fresh.Path() + "/" + P::kContainerFolder + P::kContainer;
  WriteHostFile(served, container_);
  const int64_t now = std::time(nullptr);
  SetHostTime(served, now - 1);
  platform_.GetClock().Set(now);
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--root", fresh.Path(), "--cert", certDir_}));
  desktop_.observer = [](VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Timer && host.Ticks() == 2)
      host.Inject({EventKind::Accepted, 0, "?CANCELBUTTON"});
  };
  EXPECT_FALSE(Fetch(server.BaseUrl(), P::kContainerFolder, P::kContainer, 65536));
  EXPECT_EQ(ReadHostFile(LocalHost(P::kContainer)).size(), 2u * 65536);
  desktop_.observer = nullptr;
  EXPECT_TRUE(Fetch(server.BaseUrl(), P::kContainerFolder, P::kContainer, 524288));
  EXPECT_EQ(ReadHostFile(LocalHost(P::kContainer)), container_);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(NetTest, RefusedFileRequestIsNotStoredAsTheFile) {
  // The check request carries its own code and passes; the file request then goes out with a
  // code the server refuses, and the refusal's page must not become the file.
  client_.ClearHeaders();
  client_.BuildFileHeaders(P::kContainer, P::kContainerFolder);
  std::vector<QNLHTTP::Header> headers = client_.Headers();
  client_.ClearHeaders();
  for (const auto& h : headers)
    client_.AddHeader(h.name == "Zov-Request:" ? "XYZ$" : h.value, h.name);
  client_.SetChunkSize(524288);
  EXPECT_FALSE(client_.Download(server_->BaseUrl(),
                                std::string(P::kContainerFolder) + P::kContainer, LocalDir()));
  EXPECT_EQ(client_.ErrorCode(), 5506);
  EXPECT_EQ(client_.LastStatusCode(), 400);
  EXPECT_FALSE(HostExists(LocalHost(P::kContainer)));
}

// An existing target is current when it is dated later than today, or when its UTC date is the
// date of the reply's "Last-Modified" and its time is not earlier.
TEST_F(NetTest, ExistingTargetIsKeptOnlyWhenItIsCurrent) {
  enum Outcome { KeptWithoutRequest, KeptUnread, Replaced };
  const int64_t now = platform_.GetClock().UnixNow();  // 2026-12-13 00:00:00 UTC
  const int64_t served = P::kContainerTime;            // 2026-12-10 10:00:00 UTC
  struct Case {
    const char* name;
    int64_t fileTime;
    int64_t utcOffset;  // of the local zone
    Outcome outcome;
  };
  const Case cases[] = {
      {"the same second", served, 0, KeptUnread},
      {"two hours later the same day", served + 7200, 0, KeptUnread},
      {"one second earlier", served - 1, 0, Replaced},
      {"a minute earlier the same day", served - 60, 0, Replaced},
      {"one day later", served + 86400, 0, Replaced},
      {"after today", now + 86400, 0, KeptWithoutRequest},
      // Local time five hours ahead: the file's local 14:30 is after the reply's 10:00 GMT,
      // but in UTC (09:30) it is older.
      {"earlier in UTC, later in local time", served - 1800, 5 * 3600, Replaced},
  };
  // Nothing listens here: a request for a file kept without one would fail.
  const int port = UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string nobody = "https://127.0.0.1:" + std::to_string(port) + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock(now, c.utcOffset);
    Platform local{platform_.GetRegistry(), platform_.GetProfile(), platform_.GetFiles(),
                   platform_.GetShell(), clock};
    VirtualDesktop desktop(clock);
    int ticks = 0;
    desktop.observer = [&](VirtualHost& host, const WindowEvent& e) {
      if (e.kind == EventKind::Timer) ticks = host.Ticks();
    };
    SetupHttpClient client(local, internet_, desktop, config_);
    WriteHostFile(LocalHost(P::kContainer), "local copy");
    SetHostTime(LocalHost(P::kContainer), c.fileTime);
    client.BuildFileHeaders(P::kContainer, P::kContainerFolder);
    client.SetChunkSize(524288);
    EXPECT_TRUE(client.Download(c.outcome == KeptWithoutRequest ? nobody : server_->BaseUrl(),
                                std::string(P::kContainerFolder) + P::kContainer, LocalDir()))
        << client.ErrorCode() << " " << client.ErrorText();
    const std::string target = ReadHostFile(LocalHost(P::kContainer));
    switch (c.outcome) {
      case KeptWithoutRequest:
        EXPECT_TRUE(desktop.Opened().empty());
        EXPECT_TRUE(target == "local copy") << "replaced by " << target.size() << " bytes";
        break;
      case KeptUnread:
        EXPECT_EQ(desktop.Opened(), std::vector<std::string>{"P110$HTTPWINDOW"});
        EXPECT_EQ(ticks, 0);
        EXPECT_TRUE(target == "local copy") << "replaced by " << target.size() << " bytes";
        break;
      case Replaced:
        EXPECT_EQ(desktop.Opened(), std::vector<std::string>{"P110$HTTPWINDOW"});
        EXPECT_TRUE(target == container_) << "kept " << target.substr(0, 20);
        break;
    }
  }
}

TEST_F(NetTest, CertificateFromAnUnknownCaIsRefused) {
  Trust(otherCa_);
  EXPECT_FALSE(Fetch(server_->BaseUrl(), P::kContainerFolder, P::kContainer));
  EXPECT_EQ(client_.ErrorCode(), 12045);
  EXPECT_EQ(client_.ErrorText(), "Invalid Certificate Error");
  EXPECT_TRUE(desktop_.Opened().empty());
  EXPECT_FALSE(HostExists(LocalHost(P::kContainer)));
}

TEST_F(NetTest, ServerCertificatesThatDoNotHoldAreRefused) {
  const long day = 86400;
  const struct {
    const char* what;
    CertSpec spec;
    bool accepted;
  } cases[] = {
      {"valid for localhost", {}, true},
      {"expired yesterday", {"DNS:localhost,IP:127.0.0.1", -30 * day, -day}, false},
      {"valid from tomorrow", {"DNS:localhost,IP:127.0.0.1", day, 30 * day}, false},
      {"for another host name", {"DNS:install.example.com", -day, 30 * day}, false},
      {"for another address", {"IP:127.0.0.2", -day, 30 * day}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = *shared_ / ("certcase" + std::to_string(n++));
    fs::create_directories(dir);
    ASSERT_TRUE(MakeTestCertificates(dir, c.spec)) << c.what;
    Trust(dir + "/ca.pem");
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--root", tree_, "--cert", dir})) << c.what;
    fs::remove(LocalHost(P::kContainer));
    EXPECT_EQ(Fetch(server.BaseUrl(), P::kContainerFolder, P::kContainer), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(client_.ErrorCode(), 12045) << c.what;
      EXPECT_EQ(client_.ErrorText(), "Invalid Certificate Error") << c.what;
      EXPECT_FALSE(HostExists(LocalHost(P::kContainer))) << c.what;
    }
    EXPECT_EQ(server.Stop(), 0);
  }
}

TEST_F(NetTest, HostNameOutsideTheCertificateIsRefused) {
  // The certificate names localhost and 127.0.0.1 only.
  ServerProcess other;
  ASSERT_TRUE(other.Start({"--root", tree_, "--cert", certDir_, "--listen", "127.0.0.2:0"}));
  EXPECT_FALSE(Fetch(other.BaseUrl(), P::kContainerFolder, P::kContainer));
  EXPECT_EQ(client_.ErrorCode(), 12045);
  EXPECT_EQ(other.Stop(), 0);
}

TEST_F(NetTest, UnwritableTargetGivesTheWritersError) {
  // The target's folder is missing, so the first block cannot create the file.
  client_.ClearHeaders();
  client_.BuildFileHeaders(P::kContainer, P::kContainerFolder);
  client_.SetChunkSize(524288);
  EXPECT_FALSE(client_.Download(server_->BaseUrl(),
                                std::string(P::kContainerFolder) + P::kContainer,
                                "d:\\missing\\folder\\"));
  EXPECT_EQ(client_.ErrorCode(), 5602);
  EXPECT_FALSE(RTrim(client_.ErrorText()).empty());
}

TEST_F(NetTest, ClosedPortGivesAConnectionError) {
  const int port = UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(
      Fetch("https://127.0.0.1:" + std::to_string(port) + "/", P::kContainerFolder, P::kContainer));
  EXPECT_EQ(client_.ErrorCode(), 5501);
  EXPECT_TRUE(desktop_.ScriptUi().Messages().empty());
}

}  // namespace
}  // namespace zov::test
