// The setup against an install server that was broken into or is broken: too much data, data
// that trickles, lengths that lie, a disk that cannot hold what comes, a signed list replayed
// after its expiry. The server is the tests' own (TLS on 127.0.0.1); the client is the setup's
// road with scripted answers, as the command menu runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "connect_proxy.h"
#include "hostile_server.h"
#include "net/container_updates.h"
#include "net/release_list_verifier.h"
#include "net/setup_http_client.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "server_process.h"
#include "shell/command_menu.h"
#include "shell/setup_steps.h"
#include "shell/splash.h"
#include "support/temp_env.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "test_certs.h"

// The memory checks below read the process's peak resident size. Under the address sanitizer
// freed blocks stay resident in its quarantine (256 MB by default), so a road that merely churns
// its buffers would look like one that keeps what it reads; a small quarantine keeps the peak
// about the bytes the client holds.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}
#endif

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kRoot = "d:\\clarion11\\";
constexpr const char* kList = "zovversionc11.txt";
// No road here takes more than a few seconds; a client that waits for the server's mercy would.
constexpr double kHangSeconds = 20;
// The server offers this much of an endless body; a client that kept it would show it.
constexpr uint64_t kEndless = uint64_t{256} << 20;
constexpr uint64_t kMemorySlack = uint64_t{64} << 20;

// Peak resident memory of the process so far.
uint64_t PeakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A body that never ends (up to kEndless), in blocks of `block`.
void Endless(HostileServer::Reply& reply, const std::string& block) {
  for (uint64_t sent = 0; sent < kEndless && reply.Send(block); sent += block.size()) {
  }
}

// The same, as HTTP chunks.
void EndlessChunks(HostileServer::Reply& reply) {
  const std::string block(16384, 'z');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", block.size());
  const std::string chunk = size + block + "\r\n";
  Endless(reply, chunk);
}

class HostileServerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    shared_ = new TempDir();
    // One folder holds incompressible bytes, so its container is large.
    std::mt19937 random(20);
    std::string noise(600000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteHostFile(*shared_ / "toolkit/readme.txt", "The ZOV toolkit\r\n");
    WriteHostFile(*shared_ / "toolkit/images/noise.bmp", noise);
    for (const char* folder : {"accessory", "libsrc", "template", "docs", "qnlapps"})
      WriteHostFile(*shared_ / ("toolkit/" + std::string(folder) + "/a.txt"),
                    std::string(20000, folder[0]));
    WriteHostFile(*shared_ / "updates/zovtodo.txt", std::string(5000, 't'));
    fs::create_directories(*shared_ / "cert");
    ASSERT_TRUE(MakeTestCertificates(*shared_ / "cert", CertSpec{}));
    ASSERT_EQ(RunZovserve({"keygen", "--out", *shared_ / "keys"}), 0);
    std::string output;
    ASSERT_EQ(RunZovserve(
                  {"publish", "--release", "c11", "--from", *shared_ / "toolkit", "--out",
                   *shared_ / "published", "--version", "28A.00.07", "--updates",
                   *shared_ / "updates", "--sign", *shared_ / "keys/release.key", "--expires", "2"},
                  &output),
              0)
        << output;
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  HostileServerTest() {
    fs::copy(*shared_ / "published", tree_.Path(), fs::copy_options::recursive);
    server_ = std::make_unique<HostileServer>(tree_.Path(), *shared_ / "cert");
    EXPECT_TRUE(server_->Started());
    Set("ServerUrl", server_->BaseUrl());
    Set("ExtraCaFile", *shared_ / "cert/ca.pem");
    EXPECT_TRUE(pt_.GetRegistry().WriteString(Hive::LocalMachine,
                                              "SOFTWARE\\SoftVelocity\\Clarion11", "root", kRoot));
    fs::create_directories(pt_.Host("d:\\") + "/clarion11/accessory/bin");
    fs::create_directories(pt_.Host("d:\\") + "/work");
    EXPECT_TRUE(pt_.GetFiles().SetCurrentDirectory("d:\\work"));
    window_.SetHttpClient(
        std::make_unique<SetupHttpClient>(pt_.Get(), internet_, desktop_, objects_.GetConfig()));
    steps_ = std::make_unique<SetupSteps>(SetupParts{objects_,
                                                     desktop_,
                                                     crypto_,
                                                     table_,
                                                     *window_.Http(),
                                                     window_,
                                                     window_.Session(),
                                                     window_.Context(),
                                                     nullptr,
                                                     {}});
    steps_->Updates().SetRefusalReport(
        [this](const std::string& line) { reported_ += line + "\n"; });
  }

  void Set(const char* name, const std::string& value) {
    SettingsStore(pt_.GetRegistry()).PutSetting("Config", name, value);
  }
  void UseReleaseKey() {
    const std::string key = ReadHostFile(*shared_ / "keys/release.pub");
    Set("ReleasePublicKey", key.substr(0, key.find('\n')));
  }
  std::string RootHost(const std::string& relative) const {
    return pt_.Root() + "/d/clarion11/" + relative;
  }
  std::string Served(int n) const {
    return tree_ / ("updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo");
  }
  static std::string Name(int n) { return "zovsetupc11_" + std::to_string(n) + ".qzo"; }
  std::string Local(int n) const { return RootHost("accessory/qnl/" + Name(n)); }
  // Files left in the container folder.
  std::vector<std::string> LeftInQnl() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(RootHost("accessory/qnl")))
      names.push_back(e.path().filename().string());
    return names;
  }
  const std::vector<ShownMessage>& Messages() { return desktop_.ScriptUi().Messages(); }
  std::string StatusLog() { return window_.Http()->StatusLog(); }
  static double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The number of the largest published container.
  int Largest() const {
    int best = 1;
    for (int n = 2; n <= 6; ++n)
      if (fs::file_size(Served(n)) > fs::file_size(Served(best))) best = n;
    return best;
  }

  void ExpectRemoteConnectionFailed() {
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().caption, "Remote Connection Failed!");
    EXPECT_EQ(Messages().back().text,
              "Failed to connect to installation server!|Please repeat this step.");
    EXPECT_FALSE(HostExists(RootHost("accessory/qnl/") + kList));
  }
  void ExpectFailureOn(int n) {
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back().caption, "Download failed.");
    EXPECT_EQ(Messages().back().text, "Failure on " + Name(n));
    EXPECT_FALSE(HostExists(Local(n)));
  }

  static TempDir* shared_;

 public:
  TempDir tree_;
  std::unique_ptr<HostileServer> server_;
  TestPlatform pt_;
  VirtualDesktop desktop_{pt_.GetClock()};
  ProgramObjects objects_{pt_.Get()};
  CurlInternet internet_;
  OpenSslCrypto crypto_;
  SqliteContainerTable table_{&pt_.GetFiles()};
  DocumentView documentView_{pt_.GetRegistry(), objects_.GetConfig(), pt_.GetClock()};
  SplashWindow splash_{objects_.Reporter()};
  ZOVHTTPSSetupMain window_{desktop_, pt_.GetClock(), objects_.Reporter(), documentView_, splash_};
  std::unique_ptr<SetupSteps> steps_;
  std::string reported_;
};

TempDir* HostileServerTest::shared_ = nullptr;

// One kind of fetched file, the reply that goes past its bound, the step that fetches it and
// what the step's failure must look like.
struct BoundCase {
  const char* name;
  const char* file;
  void (*reply)(HostileServer::Reply&);
  bool (*run)(HostileServerTest&);  // false when the step failed
  void (*expect)(HostileServerTest&);
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

class BoundTest : public HostileServerTest, public ::testing::WithParamInterface<BoundCase> {};

// The line of a fetch refused for its size: the address, then the refusal.
std::string Refused(HostileServerTest& t, const std::string& path, const std::string& text) {
  return "Cannot fetch " + t.server_->BaseUrl() + path + ": " + text;
}

bool Check(HostileServerTest& t) {
  return t.steps_->CheckContainerUpdates("c11");
}

void SendFile(HostileServer::Reply& r) {
  r.Send(HostileServer::Head("Content-Length: " + std::to_string(r.File().size()) + "\r\n"));
  r.Send(r.File());
}

const BoundCase kBoundCases[] = {
    {"ListAnnouncedAt10GB", kList,
     [](HostileServer::Reply& r) {
       r.Send(HostileServer::Head("Content-Length: 10737418240\r\n"));
       Endless(r, std::string(65536, '['));
     },
     Check,
     [](HostileServerTest& t) {
       t.ExpectRemoteConnectionFailed();
       EXPECT_EQ(t.reported_, Refused(t, "v28c11/zovversionc11.txt",
                                      "zovversionc11.txt refused: the server sends more than the "
                                      "1,048,576 bytes it may have\n"));
     }},
    {"ListSentPastItsAnnouncedLength", kList,
     [](HostileServer::Reply& r) {
       r.Send(HostileServer::Head("Content-Length: 600\r\nTransfer-Encoding: chunked\r\n"));
       EndlessChunks(r);
     },
     Check,
     [](HostileServerTest& t) {
       t.ExpectRemoteConnectionFailed();
       EXPECT_EQ(t.reported_, Refused(t, "v28c11/zovversionc11.txt",
                                      "zovversionc11.txt refused: the server sends more than the "
                                      "600 bytes it may have\n"));
     }},
    {"SignatureOfTheList", "zovversionc11.txt.sig",
     [](HostileServer::Reply& r) {
       r.Send(HostileServer::Head("Content-Length: 70000\r\n"));
       Endless(r, std::string(65536, 'A'));
     },
     [](HostileServerTest& t) {
       t.UseReleaseKey();
       return Check(t);
     },
     [](HostileServerTest& t) {
       t.ExpectRemoteConnectionFailed();
       EXPECT_FALSE(HostExists(t.RootHost("accessory/qnl/zovversionc11.txt.sig")));
       EXPECT_NE(t.reported_.find("zovversionc11.txt.sig refused: the server sends more than the "
                                  "65,536 bytes it may have\n"),
                 std::string::npos)
           << t.reported_;
     }},
    {"SideFilePastTheSetting", "zovtodo.txt", SendFile,
     [](HostileServerTest& t) {
       t.Set("SideFileLimit", "4096");
       return t.steps_->ViewForwardDevelopmentDocument();
     },
     [](HostileServerTest& t) {
       EXPECT_FALSE(HostExists(t.pt_.Root() + "/d/work/zovtodo.txt"));
       EXPECT_EQ(t.reported_, Refused(t, "updates/zovtodo.txt",
                                      "zovtodo.txt refused: the server sends more than the 4,096 "
                                      "bytes it may have\n"));
     }},
    {"ContainerPastTheSetting", "zovsetupc11_1.qzo", SendFile,
     [](HostileServerTest& t) {
       t.Set("ContainerLimit", "1000");
       return Check(t) && t.steps_->InstallContainers("c11", true);
     },
     [](HostileServerTest& t) {
       t.ExpectFailureOn(1);
       EXPECT_EQ(t.reported_, Refused(t, "updatesc11new/zovsetupc11_1.qzo",
                                      "zovsetupc11_1.qzo refused: the server sends more than the "
                                      "1,000 bytes it may have\n"));
     }},
};

// Each kind of fetched file has its bound; a reply past it is refused on that fetch's road
// before anything of it is kept, and the client takes no more of it than one chunk.
TEST_P(BoundTest, ReplyPastItsBoundIsRefused) {
  const BoundCase& c = GetParam();
  server_->On(c.file, c.reply);
  const uint64_t memoryBefore = PeakRss();
  const auto start = Clock::now();
  EXPECT_FALSE(c.run(*this)) << StatusLog();
  EXPECT_LT(Since(start), kHangSeconds);
  c.expect(*this);
  EXPECT_LT(PeakRss(), memoryBefore + kMemorySlack);
  EXPECT_LT(server_->Sent(), kEndless / 4);
}

INSTANTIATE_TEST_SUITE_P(Files, BoundTest, ::testing::ValuesIn(kBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply that keeps itself alive with a trickle of bytes fails as a time-out does, at the
// desktop program's pace and at zovsetup's (no waits between chunks); what arrived is removed.
TEST_F(HostileServerTest, TrickleBelowTheRateFloorFailsAsATimeOut) {
  Set("TransferRateFloor", "1000");
  Set("TransferRatePeriod", "1");
  for (const char* tick : {"20", "0"}) {
    SCOPED_TRACE(std::string("TransferTick ") + tick);
    Set("TransferTick", tick);
    ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
    // 20 bytes a second, for ever.
    server_->On(Name(2), [](HostileServer::Reply& r) {
      r.Send(HostileServer::Head("Content-Length: " + std::to_string(r.File().size()) + "\r\n"));
      for (size_t i = 0; i < r.File().size() && r.Send(r.File().substr(i, 1)) && r.Pause(50); ++i) {
      }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(steps_->InstallContainers("c11", true));
    const double seconds = Since(start);
    ExpectFailureOn(2);
    // One period of the floor and the one-second pause before each container; far from the
    // hours the trickle would take.
    EXPECT_LT(seconds, kHangSeconds);
    EXPECT_TRUE(HostExists(Local(1)));  // fetched before: stays
    server_->On(Name(2), nullptr);
  }
  // A transfer above the floor is not disturbed by it.
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  EXPECT_TRUE(steps_->InstallContainers("c11", true)) << StatusLog();
}

// The length a signed list states bounds the container's fetch: a server that announces more,
// or that goes on sending past it (the endless-data attack), is refused at once.
TEST_F(HostileServerTest, SignedLengthBoundsTheContainer) {
  UseReleaseKey();
  struct Case {
    const char* what;
    void (*reply)(HostileServer::Reply&);
  };
  const Case cases[] = {
      {"announced past its signed length",
       [](HostileServer::Reply& r) {
         r.Send(HostileServer::Head("Content-Length: " + std::to_string(r.File().size() + 1) +
                                    "\r\n"));
         r.Send(r.File() + "x");
       }},
      {"sent past its signed length without end",
       [](HostileServer::Reply& r) {
         r.Send(HostileServer::Head("Content-Length: " + std::to_string(r.File().size()) +
                                    "\r\nTransfer-Encoding: chunked\r\n"));
         EndlessChunks(r);
       }},
  };
  const int n = Largest();
  const std::string expected = Refused(*this, "updatesc11new/" + Name(n), Name(n)) +
                               " refused: the server sends more than the " +
                               [&] {
                                 std::string digits = std::to_string(fs::file_size(Served(n)));
                                 for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
                                   digits.insert(static_cast<size_t>(i), ",");
                                 return digits;
                               }() +
                               " bytes it may have\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reported_.clear();
    ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
    server_->On(Name(n), c.reply);
    const uint64_t memoryBefore = PeakRss();
    const uint64_t sentBefore = server_->Sent();
    const auto start = Clock::now();
    EXPECT_FALSE(steps_->InstallContainers("c11", true));
    EXPECT_LT(Since(start), kHangSeconds);
    ExpectFailureOn(n);
    EXPECT_EQ(reported_, expected);
    EXPECT_LT(PeakRss(), memoryBefore + kMemorySlack);
    EXPECT_LT(server_->Sent() - sentBefore, kEndless / 4);
    for (int k = 1; k <= 6; ++k) fs::remove(Local(k));
  }
}

// A disk that cannot hold the file: before the first byte (the announced length is more than
// the free space) and while it is written (the file may grow no further). One message names
// the folder and the bytes needed, the road ends as a failed fetch, and nothing is left.
TEST_F(HostileServerTest, DiskThatCannotHoldTheContainerEndsTheFetch) {
  Set("ContainerLimit", std::to_string(int64_t{1} << 62));
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  server_->On(Name(1), [](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Content-Length: 36028797018963968\r\n"));  // 32 PiB
    Endless(r, std::string(65536, 'q'));
  });
  const size_t before = Messages().size();
  const auto start = Clock::now();
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  EXPECT_LT(Since(start), kHangSeconds);
  // The question, the message about the disk, the road's failure.
  ASSERT_EQ(Messages().size(), before + 3);
  const ShownMessage& disk = Messages()[before + 1];
  EXPECT_EQ(disk.caption, "Error Encountered...");
  const std::string prefix =
      "Not enough free space in d:\\clarion11\\accessory\\qnl\\ for zovsetupc11_1.qzo: "
      "36,028,797,018,963,968 bytes are needed, ";
  EXPECT_EQ(disk.text.rfind(prefix, 0), 0u) << disk.text;
  ExpectFailureOn(1);
  EXPECT_TRUE(LeftInQnl().empty());
  server_->On(Name(1), nullptr);

  // The file system lets no file grow past a size between the largest container and the
  // others, as a disk that fills up under the largest would.
  const int n = Largest();
  uintmax_t others = 0;
  for (int k = 1; k <= 6; ++k)
    if (k != n) others = std::max(others, fs::file_size(Served(k)));
  ASSERT_GT(fs::file_size(Served(n)), others + 100000);
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>((others + fs::file_size(Served(n))) / 2);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const size_t at = Messages().size();
  const bool installed = steps_->InstallContainers("c11", true);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(installed);
  ASSERT_GE(Messages().size(), at + 3);
  const ShownMessage& full = Messages()[Messages().size() - 2];
  EXPECT_EQ(full.caption, "Error Encountered...");
  EXPECT_EQ(
      full.text, "Not enough free space in d:\\clarion11\\accessory\\qnl\\ for " + Name(n) + ": " +
                     [&] {
                       std::string digits = std::to_string(fs::file_size(Served(n)));
                       for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
                         digits.insert(static_cast<size_t>(i), ",");
                       return digits;
                     }() +
                     " bytes are needed.");
  ExpectFailureOn(n);
  // The containers before it stay; nothing of it does, not even a temporary file.
  for (const std::string& name : LeftInQnl()) EXPECT_NE(name, Name(n)) << name;
}

// A mirror that keeps serving the last signed list (a freeze): once the list's expiry has
// passed, a client with the release key refuses it and names the expiry.
TEST_F(HostileServerTest, FrozenSignedListIsRefusedAfterItsExpiry) {
  UseReleaseKey();
  const std::string list = ReadHostFile(tree_ / "v28c11/zovversionc11.txt");
  const size_t at = list.find("ZOVEXPIRES=");
  ASSERT_NE(at, std::string::npos);
  const std::string expiry = list.substr(at + 11, 20);
  int64_t expires = 0;
  ASSERT_TRUE(ReleaseListVerifier::ParseExpiry(expiry, expires)) << expiry;
  // Published with --expires 2: it holds now and for a day more.
  pt_.GetClock().Set(expires - 86400);
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
  window_.Session().changedContainers = "before|";
  pt_.GetClock().Set(expires);
  const auto start = Clock::now();
  EXPECT_FALSE(steps_->CheckContainerUpdates("c11"));
  EXPECT_LT(Since(start), kHangSeconds);
  ExpectRemoteConnectionFailed();
  const std::string reason = "the signed version list expired on " + expiry.substr(0, 10) + " " +
                             expiry.substr(11, 8) + " UTC";
  EXPECT_EQ(steps_->Updates().SignatureRefusal(), reason);
  EXPECT_EQ(reported_, "Version list refused: " + reason + "\n");
  EXPECT_EQ(window_.Session().changedContainers, "before|");
}

// What the client already refused stays refused: a redirect from https to plain http is not
// followed, and a body without a length (endless chunks) fails at once.
TEST_F(HostileServerTest, RedirectToPlainHttpAndEndlessChunksFailAtOnce) {
  struct Case {
    const char* what;
    void (*reply)(HostileServer::Reply&);
  };
  const Case cases[] = {
      {"redirect to plain http",
       [](HostileServer::Reply& r) {
         r.Send(
             "HTTP/1.1 302 Found\r\nServer: ZOVSERVE/28\r\nLocation: "
             "http://127.0.0.1:9/v28c11/zovversionc11.txt\r\nContent-Length: 0\r\n\r\n");
       }},
      {"endless chunks without a length",
       [](HostileServer::Reply& r) {
         r.Send(HostileServer::Head("Transfer-Encoding: chunked\r\n"));
         EndlessChunks(r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->On(kList, c.reply);
    const uint64_t sentBefore = server_->Sent();
    const auto start = Clock::now();
    EXPECT_FALSE(steps_->CheckContainerUpdates("c11"));
    EXPECT_LT(Since(start), kHangSeconds);
    ExpectRemoteConnectionFailed();
    EXPECT_LT(server_->Sent() - sentBefore, kEndless / 4);
  }
}

// --- The network road: stalls, proxies, replies that are not the file, resumed downloads ---

constexpr const char* kModified = "Thu, 10 Dec 2026 10:00:00 GMT";

// CPU time of the process so far, in seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A server that serves ranges as the standard says: a single "bytes=N-" with an "If-Range"
// that names `modified` gets 206 and the rest; anything else the whole file. Body bytes go to
// `counted`.
HostileServer::Behaviour Ranges(std::string modified, std::atomic<uint64_t>* counted) {
  return [modified, counted](HostileServer::Reply& r) {
    const std::string& file = r.File();
    const std::string range = r.Header("Range");
    size_t from = 0;
    if (range.rfind("bytes=", 0) == 0 && range.back() == '-' && r.Header("If-Range") == modified)
      from = std::stoul(range.substr(6));
    if (from > 0 && from < file.size()) {
      r.Send(
          "HTTP/1.1 206 Partial Content\r\nServer: ZOVSERVE/28\r\nConnection: close\r\n"
          "Last-Modified: " +
          modified + "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
          std::to_string(file.size() - 1) + "/" + std::to_string(file.size()) +
          "\r\nContent-Length: " + std::to_string(file.size() - from) + "\r\n\r\n");
    } else {
      from = 0;
      r.Send(HostileServer::Head("Last-Modified: " + modified +
                                 "\r\nContent-Length: " + std::to_string(file.size()) + "\r\n"));
    }
    if (r.Send(std::string_view(file).substr(from)) && counted) *counted += file.size() - from;
  };
}

// The first `share` of the file, then the connection ends (a network drop).
HostileServer::Behaviour CutAt(double share) {
  return [share](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Last-Modified: " + std::string(kModified) +
                               "\r\nContent-Length: " + std::to_string(r.File().size()) + "\r\n"));
    r.Send(r.File().substr(0, static_cast<size_t>(static_cast<double>(r.File().size()) * share)));
  };
}

// A server that stops sending after its headers and half the container holds the client no
// longer than the configured time-out (5.5 s), even with the rate floor off, and the wait costs
// no CPU. The half stays under the side name for the next fetch; nothing takes the
// container's place.
TEST_F(HostileServerTest, StallAfterTheHeadersEndsAtTheTimeOutWithoutSpinning) {
  Set("TransferRateFloor", "0");
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
  server_->On(Name(1), [](HostileServer::Reply& r) {
    r.Send(HostileServer::Head("Last-Modified: " + std::string(kModified) +
                               "\r\nContent-Length: " + std::to_string(r.File().size()) + "\r\n"));
    r.Send(r.File().substr(0, r.File().size() / 2));
    r.Pause(60000);
  });
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  const double seconds = Since(start);
  ExpectFailureOn(1);
  // The time-out, the second before each container, the check request.
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 12.0);
  EXPECT_LT(CpuSeconds() - cpu, 1.0);
  EXPECT_EQ(fs::file_size(Local(1) + ".part"), fs::file_size(Served(1)) / 2);
}

// A reply that is not the file asked for is refused before anything on disk changes: the
// version list is not taken (STEP 2 fails) and a container's previous copy stays.
TEST_F(HostileServerTest, ReplyThatIsNotTheFileIsRefused) {
  struct Case {
    const char* what;
    void (*reply)(HostileServer::Reply&);
    const char* said;
  };
  const Case cases[] = {
      {"gzip",
       [](HostileServer::Reply& r) {
         r.Send(HostileServer::Head("Content-Encoding: gzip\r\nContent-Length: " +
                                    std::to_string(r.File().size()) + "\r\n"));
         r.Send(r.File());
       },
       "refused: the server sent it encoded (Content-Encoding: gzip)"},
      {"an error page under 200",
       [](HostileServer::Reply& r) {
         const std::string page = "<html><body>Service unavailable</body></html>";
         r.Send(HostileServer::Head(
             "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n"));
         r.Send(page);
       },
       "refused: the server sent a web page (text/html) instead"},
      {"a part nobody asked for",
       [](HostileServer::Reply& r) {
         const std::string& f = r.File();
         r.Send(
             "HTTP/1.1 206 Partial Content\r\nServer: ZOVSERVE/28\r\nConnection: close\r\n"
             "Content-Range: bytes 10-" +
             std::to_string(f.size() - 1) + "/" + std::to_string(f.size()) +
             "\r\nContent-Length: " + std::to_string(f.size() - 10) + "\r\n\r\n");
         r.Send(f.substr(10));
       },
       "refused: the server sent a part of it (206) to a request for all of it"},
  };
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  WriteHostFile(Local(3), "the previous copy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reported_.clear();
    server_->On(kList, c.reply);
    window_.Session().changedContainers = "before|";
    EXPECT_FALSE(steps_->CheckContainerUpdates("c11"));
    ExpectRemoteConnectionFailed();
    EXPECT_EQ(window_.Session().changedContainers, "before|");
    EXPECT_EQ(reported_, Refused(*this, "v28c11/" + std::string(kList),
                                 std::string(kList) + " " + c.said + "\n"));
    server_->On(kList, nullptr);

    ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
    server_->On(Name(3), c.reply);
    EXPECT_FALSE(steps_->InstallContainers("c11", true));
    EXPECT_EQ(Messages().back().text, "Failure on " + Name(3));
    EXPECT_EQ(ReadHostFile(Local(3)), "the previous copy");
    EXPECT_FALSE(HostExists(Local(3) + ".part"));
    server_->On(Name(3), nullptr);
  }
}

// A version text with control characters (a terminal's escape sequences) is recorded with
// printable characters only.
TEST_F(HostileServerTest, VersionHoldsPrintableCharactersOnly) {
  server_->On(kList, [](HostileServer::Reply& r) {
    std::string list = r.File();
    const size_t at = list.find("ZOVVERSION=");
    list.replace(at, list.find('\n', at) - at, "ZOVVERSION=28A\x1b]0;owned\x07.07\x1b[2J");
    r.Send(HostileServer::Head("Content-Length: " + std::to_string(list.size()) + "\r\n"));
    r.Send(list);
  });
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
  EXPECT_EQ(window_.Session().listedVersion, "28A]0;owned.07[2J");
}

// The road through a company proxy (CONNECT): the proxy's own headers are not the server's, a
// proxy that asks for a password gets the one in the URL, one that is not given it is named,
// and a server named in no_proxy is reached directly.
TEST_F(HostileServerTest, RoadThroughACompanyProxy) {
  ConnectProxy open;
  ConnectProxy guarded("alice", "s3cret:x");
  ASSERT_TRUE(open.Started() && guarded.Started());
  struct Case {
    const char* what;
    std::string proxy;
    const char* noProxy;
    bool works;
  };
  const Case cases[] = {
      {"through the proxy", open.Url(), "", true},
      {"with basic authentication", guarded.Url("alice:s3cret%3Ax"), "", true},
      {"without the password", guarded.Url(), "", false},
      {"server named in no_proxy", guarded.Url(), "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("https_proxy", c.proxy.c_str(), 1);
    setenv("no_proxy", c.noProxy, 1);
    setenv("NO_PROXY", c.noProxy, 1);
    reported_.clear();
    const int tunnels = open.Tunnels() + guarded.Tunnels();
    EXPECT_EQ(steps_->CheckContainerUpdates("c11"), c.works) << reported_ << StatusLog();
    if (c.works) {
      EXPECT_EQ(Messages().back().caption, "Containers Changed Since Last Update");
      EXPECT_EQ(open.Tunnels() + guarded.Tunnels() - tunnels, *c.noProxy ? 0 : 2);
    } else {
      ExpectRemoteConnectionFailed();
      EXPECT_EQ(reported_, Refused(*this, "v28c11/" + std::string(kList),
                                   "The proxy " + guarded.Url() +
                                       " refused the connection (407): it asks for a user name "
                                       "and password (give them in the proxy's URL, "
                                       "http://user:password@host:port).\n"));
    }
  }
  EXPECT_GT(guarded.Refused(), 0);
  unsetenv("https_proxy");
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

// A 206 whose Content-Range says bytes from..total-1 of total, with `body`.
void SendPart(HostileServer::Reply& r, size_t from, size_t total, std::string_view body) {
  r.Send(
      "HTTP/1.1 206 Partial Content\r\nServer: ZOVSERVE/28\r\nConnection: close\r\n"
      "Last-Modified: " +
      std::string(kModified) + "\r\nContent-Range: bytes " + std::to_string(from) + "-" +
      std::to_string(total - 1) + "/" + std::to_string(total) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  r.Send(body);
}

// N of a request's "Range: bytes=N-".
size_t RangeStart(HostileServer::Reply& r) {
  return static_cast<size_t>(std::stoul(r.Header("Range").substr(6)));
}

// A container fetch cut at 60 % keeps its bytes; the next road fetches only the rest (counted
// at the server) and installs the same container a whole fetch brings. The previous copy stays
// in place until the new one is whole and checked.
TEST_F(HostileServerTest, CutDownloadResumesWithTheRest) {
  const int n = Largest();
  const uint64_t size = fs::file_size(Served(n));
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  WriteHostFile(Local(n), "the previous copy");
  server_->On(Name(n), CutAt(0.6));
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  EXPECT_EQ(Messages().back().text, "Failure on " + Name(n));
  EXPECT_EQ(ReadHostFile(Local(n)), "the previous copy");
  EXPECT_EQ(fs::file_size(Local(n) + ".part"), static_cast<uint64_t>(size * 0.6));

  std::atomic<uint64_t> counted{0};
  server_->On(Name(n), Ranges(kModified, &counted));
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  EXPECT_TRUE(steps_->InstallContainers("c11", true)) << StatusLog();
  EXPECT_LE(counted, size - static_cast<uint64_t>(size * 0.6));
  EXPECT_TRUE(ReadHostFile(Local(n)) == ReadHostFile(Served(n)));
  EXPECT_FALSE(HostExists(Local(n) + ".part"));
  EXPECT_FALSE(HostExists(Local(n) + ".part.note"));
  EXPECT_TRUE(ReadHostFile(RootHost("images/noise.bmp")) ==
              ReadHostFile(*shared_ / "toolkit/images/noise.bmp"));
  EXPECT_NE(StatusLog().find("resumed at "), std::string::npos);
}

// Range answers that do not continue the kept bytes (the server changed the file, or answers
// ranges wrongly) are never appended: the client fetches the whole file again or fails, and
// what it installs is the server's container, never a splice.
TEST_F(HostileServerTest, RangeAnswersThatDoNotContinueAreNeverSpliced) {
  const int n = Largest();
  struct Case {
    const char* what;
    // The answer to a request with a range; without one the file comes whole.
    void (*ranged)(HostileServer::Reply&);
  };
  const Case cases[] = {
      {"a part from another offset",
       [](HostileServer::Reply& r) {
         const size_t f = RangeStart(r) - 1000;
         SendPart(r, f, r.File().size(), std::string_view(r.File()).substr(f));
       }},
      {"another total (the file changed its length)",
       [](HostileServer::Reply& r) {
         const size_t f = RangeStart(r);
         SendPart(r, f, r.File().size() + 7, r.File().substr(f) + "changed");
       }},
      {"416 to the range",
       [](HostileServer::Reply& r) {
         r.Send(
             "HTTP/1.1 416 Range Not Satisfiable\r\nServer: ZOVSERVE/28\r\nConnection: "
             "close\r\nContent-Range: bytes */" +
             std::to_string(r.File().size()) + "\r\nContent-Length: 0\r\n\r\n");
       }},
      {"the whole file under 200 (another Last-Modified)",
       [](HostileServer::Reply& r) { Ranges("Fri, 11 Dec 2026 09:00:00 GMT", nullptr)(r); }},
      {"a part of someone else's bytes",
       [](HostileServer::Reply& r) {
         const size_t f = RangeStart(r);
         SendPart(r, f, r.File().size(), std::string(r.File().size() - f, 'x'));
       }},
  };
  // One whole road first: the memory an install needs anyway is the baseline.
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  ASSERT_TRUE(steps_->InstallContainers("c11", true)) << StatusLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int k = 1; k <= 6; ++k) fs::remove(Local(k));
    ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
    server_->On(Name(n), CutAt(0.6));
    EXPECT_FALSE(steps_->InstallContainers("c11", true));
    ASSERT_TRUE(HostExists(Local(n) + ".part"));
    server_->On(Name(n), [&c](HostileServer::Reply& r) {
      if (r.Header("Range").empty())
        Ranges(kModified, nullptr)(r);
      else
        c.ranged(r);
    });
    const uint64_t memoryBefore = PeakRss();
    ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
    const bool installed = steps_->InstallContainers("c11", true);
    // Someone else's bytes pass every check of the reply and fail the list's checksum: the
    // fetch fails and nothing of it stays; the next fetch starts again.
    if (std::string(c.what).find("someone") != std::string::npos) {
      EXPECT_FALSE(installed);
      EXPECT_FALSE(HostExists(Local(n)));
      EXPECT_FALSE(HostExists(Local(n) + ".part"));
    } else {
      EXPECT_TRUE(installed) << StatusLog();
      EXPECT_TRUE(ReadHostFile(Local(n)) == ReadHostFile(Served(n)));
    }
    EXPECT_LT(PeakRss(), memoryBefore + kMemorySlack);
  }
}

}  // namespace
}  // namespace zov::test
