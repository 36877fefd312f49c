// The internet port on WinINet, run under Wine or on Windows against the servers of
// zov_wininet_peer on loopback: the real zovserve (its CA in the user's Root store), the tests'
// hostile server (its CA only in an extra CA file) and a server whose certificate names
// another host.
#include <gtest/gtest.h>
#include <winsock2.h>
// winsock2.h before windows.h; the others need windows.h
#include <windows.h>

#include <psapi.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/win32/internet/extra_ca_trust.h"
#include "platform/win32/internet/wininet_internet.h"

namespace zov::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFileFlags = inet::kFlagSecure | inet::kFlagReload | inet::kFlagNoCacheWrite;
constexpr size_t kPageSize = size_t{3} << 20;
constexpr double kHangSeconds = 20;
// The bytes of the page that "pause.bin" sends before it falls silent.
constexpr size_t kBeforePause = 300000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes of the peer's "page.html".
std::string PageBytes(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// Wine's ntdll names its version; Windows' has no such function.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peer's folder and ports, from ZOV_WININET_PEER (a Windows path).
struct Peer {
  std::string dir;
  int zovserve = 0;
  int hostile = 0;
  int elsewhere = 0;
  int proxy = 0;
  int proxyAuth = 0;
  std::string File(const std::string& relative) const { return dir + "\\" + relative; }
};
Peer* peer = nullptr;

class PeerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv("ZOV_WININET_PEER");
    ASSERT_TRUE(dir) << "ZOV_WININET_PEER names no folder";
    peer = new Peer;
    peer->dir = dir;
    std::istringstream lines(ReadAll(peer->File("peer.txt")));
    std::string name;
    int port = 0;
    while (lines >> name >> port) {
      if (name == "zovserve") peer->zovserve = port;
      if (name == "hostile") peer->hostile = port;
      if (name == "elsewhere") peer->elsewhere = port;
      if (name == "proxy") peer->proxy = port;
      if (name == "proxy-auth") peer->proxyAuth = port;
    }
    ASSERT_TRUE(peer->zovserve && peer->hostile && peer->elsewhere && peer->proxy &&
                peer->proxyAuth);
    // zovserve's CA goes into the user's Root store of this (throw-away) prefix.
    const std::string pem = ReadAll(peer->File("cert-system\\ca.pem"));
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    std::string der(size, '\0');
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                     &size, nullptr, nullptr));
    HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_TRUE(root);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.data()), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(root, 0);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer); }

  std::unique_ptr<InternetSession> Session(const std::string& extraCa = "") {
    InternetOpenParams params;
    params.agent = "ZOVARI 28A.00.00";
    params.extraCaFile = extraCa;
    auto session = internet_.Open(params);
    EXPECT_TRUE(session) << internet_.ErrorCode();
    return session;
  }
  std::unique_ptr<InternetSession> HostileSession() { return Session(peer->File("extra-ca.pem")); }
  static std::string Url(int port, const std::string& file, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(port) + "/" + file;
  }
  // A name of the server no other test reaches it by: Wine's WinINet hands a session a
  // connection it keeps open to the same host and port even when the session names a proxy,
  // so a request meant to fail at its proxy must not find one.
  static constexpr const char* kUnpooledHost = "127.0.0.1";
  // The whole body in reads of `chunk` bytes; false when a read failed (its error in `error`).
  static bool ReadBody(InternetRequest& r, std::string& body, size_t chunk, int* error = nullptr) {
    std::string buffer(chunk, '\0');
    size_t n = 0;
    body.clear();
    while (r.Read(buffer.data(), buffer.size(), n) && n > 0) body.append(buffer.data(), n);
    if (error) *error = r.ErrorCode();
    return r.ErrorCode() == 0;
  }

  WinInetInternet internet_;
};

TEST_F(WinInetTest, PageFromTheSystemStoreServerComesInTheSizesAsked) {
  auto session = Session();
  auto connection = session->Connect("localhost", peer->zovserve, "", "");
  ASSERT_TRUE(connection);
  auto request = connection->OpenRequest("GET", "page.html", "HTTP/1.1", "", {"*/*"}, kFileFlags);
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Send({})) << request->ErrorCode();
  std::string value;
  ASSERT_TRUE(request->QueryInfo(inet::kQueryStatusCode, value));
  EXPECT_EQ(value, "200");
  ASSERT_TRUE(request->QueryInfo(inet::kQueryStatusText, value));
  EXPECT_EQ(value, "OK");
  ASSERT_TRUE(request->QueryInfo(inet::kQueryContentLength, value));
  EXPECT_EQ(value, std::to_string(kPageSize));
  ASSERT_TRUE(request->QueryInfo(inet::kQueryRawHeadersCrlf, value));
  EXPECT_EQ(value.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << value;
  EXPECT_EQ(value.substr(value.size() - 4), "\r\n\r\n");
  std::string body;
  char buffer[1000];
  size_t n = 0;
  while (request->Read(buffer, sizeof buffer, n) && n > 0) {
    // Every read but the last fills the buffer.
    if (body.size() + n < kPageSize) {
      EXPECT_EQ(n, sizeof buffer);
    }
    body.append(buffer, n);
  }
  EXPECT_EQ(request->ErrorCode(), 0);
  EXPECT_TRUE(body == PageBytes(kPageSize));
  // The end stays the end.
  EXPECT_TRUE(request->Read(buffer, sizeof buffer, n));
  EXPECT_EQ(n, 0u);
}

TEST_F(WinInetTest, PostReachesTheServerAndItsRefusalIsAReply) {
  // A check request without the client's proof: zovserve answers 400 with a short page.
  auto session = Session();
  auto request = session->Connect("localhost", peer->zovserve, "", "")
                     ->OpenRequest("POST", "", "HTTP/1.1", "", {}, kFileFlags);
  ASSERT_TRUE(request->Send("x=1"));
  std::string status;
  ASSERT_TRUE(request->QueryInfo(inet::kQueryStatusCode, status));
  EXPECT_EQ(status, "400");
  std::string body;
  EXPECT_TRUE(ReadBody(*request, body, 4096));
  EXPECT_EQ(body, "400 Bad Request\n");
}

TEST_F(WinInetTest, AddHeadersReplacesOrAddsAndTheLinesGoOutAsMerged) {
  auto session = HostileSession();
  auto request =
      session->Connect("localhost", peer->hostile, "", "")
          ->OpenRequest("GET", "echo.bin", "HTTP/1.1", "", {"*/*", "application/qzo"}, kFileFlags);
  const uint32_t merge = inet::kAddReqReplace | inet::kAddReqAdd;
  ASSERT_TRUE(request->AddHeaders("A: 1\r\nB: 2\r\nA: 3\r\nC:\r\nb: 4\r\n\r\n", merge));
  ASSERT_TRUE(request->AddHeaders("A:\r\nD: 1\r\n", merge));
  ASSERT_TRUE(request->AddHeaders("D: 2\r\nUser-Agent: ZOVARI 28A.00.09\r\n", inet::kAddReqAdd));
  // A value may not carry a line of its own into the request.
  ASSERT_TRUE(request->AddHeaders("E: 1\rX-Smuggled: 1\r\n", inet::kAddReqAdd));
  ASSERT_TRUE(request->AddHeaders("Range: bytes=10-\r\nIf-Range: \"v1\"\r\n", merge));
  std::string sent;
  ASSERT_TRUE(
      request->QueryInfo(inet::kQueryFlagRequestHeaders | inet::kQueryRawHeadersCrlf, sent));
  EXPECT_EQ(sent,
            "Accept: */*, application/qzo\r\nB: 4\r\nD: 1\r\nD: 2\r\nUser-Agent: ZOVARI "
            "28A.00.09\r\nRange: bytes=10-\r\nIf-Range: \"v1\"\r\n");
  ASSERT_TRUE(request->Send({})) << request->ErrorCode();
  std::string head;
  ASSERT_TRUE(ReadBody(*request, head, 512));
  EXPECT_EQ(head.rfind("GET /echo.bin HTTP/1.1\r\n", 0), 0u) << head;
  for (const char* line :
       {"\r\nB: 4\r\n", "\r\nD: 1\r\n", "\r\nD: 2\r\n", "\r\nRange: bytes=10-\r\n",
        "\r\nIf-Range: \"v1\"\r\n", "\r\nAccept: */*, application/qzo\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << " not in\n" << head;
  // The caller's agent replaces the session's; nothing else names one.
  EXPECT_NE(head.find("\r\nUser-Agent: ZOVARI 28A.00.09\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("User-Agent:"), head.rfind("User-Agent:")) << head;
  EXPECT_EQ(head.find("Smuggled"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nA:"), std::string::npos) << head;
  // No more requests may be shaped once it went out.
  EXPECT_FALSE(request->AddHeaders("F: 1\r\n", merge));
  EXPECT_EQ(request->ErrorCode(), inet::kErrIncorrectHandleState);
}

TEST_F(WinInetTest, PartialReplyShowsItsStatusAndRange) {
  auto session = HostileSession();
  auto reply =
      session->OpenUrl(Url(peer->hostile, "partial.bin"), "Range: bytes=10-19\r\n", kFileFlags);
  ASSERT_TRUE(reply) << session->ErrorCode();
  std::string value;
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryStatusCode, value));
  EXPECT_EQ(value, "206");
  ASSERT_TRUE(reply->QueryHeader("content-range", value));
  EXPECT_EQ(value, "bytes 10-19/100");
  std::string body;
  EXPECT_TRUE(ReadBody(*reply, body, 64));
  EXPECT_EQ(body, "0123456789");
  EXPECT_FALSE(reply->QueryHeader("X-Not-There", value));
  EXPECT_EQ(reply->ErrorCode(), inet::kErrHeaderNotFound);
}

TEST_F(WinInetTest, ExtraCaFileTrustsItsServerAndOnlyThat) {
  const struct {
    const char* what;
    std::string extraCa;
    int port;
    int error;
  } cases[] = {
      {"the CA in the extra file", peer->File("extra-ca.pem"), peer->hostile, 0},
      {"no extra file", "", peer->hostile, inet::kErrInvalidCa},
      {"an extra file without the server's CA", peer->File("cert-system\\ca.pem"), peer->hostile,
       inet::kErrInvalidCa},
      {"an extra file that is not there", peer->File("missing.pem"), peer->hostile,
       inet::kErrInvalidCa},
      {"an extra file with no certificate", peer->File("peer.txt"), peer->hostile,
       inet::kErrInvalidCa},
      {"a certificate for another host", peer->File("extra-ca.pem"), peer->elsewhere,
       inet::kErrCertCnInvalid},
      // The system store still counts beside an extra file.
      {"the system store beside an extra file", peer->File("extra-ca.pem"), peer->zovserve, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = Session(c.extraCa);
    auto reply = session->OpenUrl(Url(c.port, "page.html"), "", kFileFlags);
    EXPECT_EQ(session->ErrorCode(), c.error);
    ASSERT_EQ(reply != nullptr, c.error == 0);
    if (!reply) continue;
    std::string body;
    EXPECT_TRUE(ReadBody(*reply, body, 65536));
    EXPECT_TRUE(body == PageBytes(kPageSize));
  }
}

TEST_F(WinInetTest, NothingOfTheRequestReachesAServerOfAnUnknownAuthority) {
  // The check of an extra authority happens before the request goes out: a server signed by
  // no trusted authority never sees the request's headers or body.
  auto session = Session(peer->File("cert-system\\ca.pem"));
  auto request = session->Connect("localhost", peer->hostile, "", "")
                     ->OpenRequest("GET", "echo.bin", "HTTP/1.1", "", {}, kFileFlags);
  ASSERT_TRUE(request->AddHeaders("Authorization: ZOV secret\r\n", inet::kAddReqAdd));
  EXPECT_FALSE(request->Send({}));
  EXPECT_EQ(request->ErrorCode(), inet::kErrInvalidCa);
  std::string value;
  EXPECT_FALSE(request->QueryInfo(inet::kQueryStatusCode, value));
  EXPECT_EQ(ReadAll(peer->File("echo-seen.txt")).find("ZOV secret"), std::string::npos);
  // Once refused, the server stays refused for the process, even by a new session: WinINet
  // would otherwise send to it on the strength of the errors it let pass for the check.
  auto again = Session(peer->File("cert-system\\ca.pem"));
  request = again->Connect("localhost", peer->hostile, "", "")
                ->OpenRequest("GET", "echo.bin", "HTTP/1.1", "", {}, kFileFlags);
  ASSERT_TRUE(request->AddHeaders("Authorization: ZOV secret\r\n", inet::kAddReqAdd));
  EXPECT_FALSE(request->Send({}));
  EXPECT_EQ(request->ErrorCode(), inet::kErrInvalidCa);
  EXPECT_EQ(ReadAll(peer->File("echo-seen.txt")).find("ZOV secret"), std::string::npos);
  // The same request to the same server with its authority in the file does reach it.
  auto trusted = HostileSession();
  request = trusted->Connect("localhost", peer->hostile, "", "")
                ->OpenRequest("GET", "echo.bin", "HTTP/1.1", "", {}, kFileFlags);
  ASSERT_TRUE(request->AddHeaders("Authorization: ZOV secret\r\n", inet::kAddReqAdd));
  EXPECT_TRUE(request->Send({})) << request->ErrorCode();
  EXPECT_NE(ReadAll(peer->File("echo-seen.txt")).find("ZOV secret"), std::string::npos);
}

// The hostile server's misdeeds, each with what the port must make of it.
TEST_F(WinInetTest, HostileRepliesEndCleanly) {
  struct Case {
    const char* file;
    uint32_t option;  // set to `value` on the session, 0 for none
    uint32_t value;
    int sendError;     // the error of OpenUrl, 0 when the reply comes
    int readError;     // the error that ends the body, 0 for a body that ends well
    size_t bodyBytes;  // bytes read before the end or the error
  };
  const Case cases[] = {
      {"cut.bin", 0, 0, 0, inet::kErrConnectionAborted, 50000},
      {"trickle.bin", inet::kOptionRateFloor, 1000, 0, inet::kErrTimeout, SIZE_MAX},
      {"silent.bin", inet::kOptionReceiveTimeout, 1500, inet::kErrTimeout, 0, 0},
      {"silent-body.bin", inet::kOptionReceiveTimeout, 1500, 0, inet::kErrTimeout, 0},
      {"redirect-http.bin", 0, 0, inet::kErrHttpsToHttpOnRedirect, 0, 0},
      {"redirect-loop.bin", 0, 0, inet::kErrInvalidServerResponse, 0, 0},
      {"redirect-https.bin", 0, 0, 0, 0, kPageSize},
      {"status-long.bin", 0, 0, inet::kErrInvalidServerResponse, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto session = HostileSession();
    if (c.option) {
      ASSERT_TRUE(session->SetOption(c.option, c.value));
    }
    ASSERT_TRUE(session->SetOption(inet::kOptionRatePeriod, 1000));
    const auto start = Clock::now();
    auto reply = session->OpenUrl(Url(peer->hostile, c.file), "", kFileFlags);
    EXPECT_EQ(session->ErrorCode(), c.sendError);
    if (reply) {
      std::string body;
      int error = 0;
      ReadBody(*reply, body, 8192, &error);
      EXPECT_EQ(error, c.readError);
      if (c.bodyBytes != SIZE_MAX) {
        EXPECT_EQ(body.size(), c.bodyBytes);
      }
      // Whatever came before the failure was handed over; the failure stays.
      size_t n = 0;
      char byte = 0;
      if (c.readError) {
        EXPECT_FALSE(reply->Read(&byte, 1, n));
      }
    }
    EXPECT_LT(Since(start), kHangSeconds);
  }
}

TEST_F(WinInetTest, StatusComesFromTheStatusLineOnly) {
  auto session = HostileSession();
  auto reply = session->OpenUrl(Url(peer->hostile, "status-fake.bin"), "", kFileFlags);
  ASSERT_TRUE(reply) << session->ErrorCode();
  std::string status;
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryStatusCode, status));
  EXPECT_EQ(status, "404");
}

TEST_F(WinInetTest, EndlessBodyIsTakenOnlyAsFarAsItIsRead) {
  PROCESS_MEMORY_COUNTERS before{};
  GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
  auto session = HostileSession();
  auto reply = session->OpenUrl(Url(peer->hostile, "endless.bin"), "", kFileFlags);
  ASSERT_TRUE(reply) << session->ErrorCode();
  std::string length;
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryContentLength, length));
  EXPECT_EQ(length, "10737418240");
  std::string buffer(65536, '\0');
  size_t total = 0;
  size_t n = 0;
  while (total < (size_t{8} << 20) && reply->Read(buffer.data(), buffer.size(), n) && n > 0)
    total += n;
  EXPECT_EQ(total, size_t{8} << 20);
  const auto start = Clock::now();
  reply.reset();
  session.reset();
  // Wine 8 reads the rest of the body when the handle closes (here the server's 256 MiB), so
  // there the time is shown, not held against the adapter; Windows closes the connection.
  if (UnderWine())
    std::printf("closing the endless reply under Wine: %.2f s\n", Since(start));
  else
    EXPECT_LT(Since(start), kHangSeconds);
  PROCESS_MEMORY_COUNTERS after{};
  GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
  EXPECT_LT(after.PeakWorkingSetSize, before.PeakWorkingSetSize + (size_t{64} << 20));
}

// A loopback port bound but never listened on: a connection to it is refused, and no other
// program of the run can take the port while the test holds it.
class RefusingPort {
 public:
  RefusingPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    started_ = true;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(WinInetTest, ConnectionRefusedIs12029) {
  const RefusingPort refusing;
  const int port = refusing.Port();
  ASSERT_GT(port, 0);
  auto session = Session();
  auto reply = session->OpenUrl(Url(port, "page.html"), "", kFileFlags);
  EXPECT_FALSE(reply);
  EXPECT_EQ(session->ErrorCode(), inet::kErrCannotConnect);
  EXPECT_FALSE(session->OpenUrl("ftp://localhost/x", "", 0));
  EXPECT_EQ(session->ErrorCode(), inet::kErrInvalidUrl);
}

TEST_F(WinInetTest, NamedProxyCarriesTheRequestsOfItsSession) {
  const RefusingPort refusing;
  const int port = refusing.Port();
  ASSERT_GT(port, 0);
  InternetOpenParams params;
  params.accessType = inet::kAccessProxy;
  params.proxy = "127.0.0.1:" + std::to_string(port);  // a proxy that nobody runs
  auto viaProxy = internet_.Open(params);
  ASSERT_TRUE(viaProxy);
  EXPECT_FALSE(viaProxy->OpenUrl(Url(peer->zovserve, "page.html", kUnpooledHost), "", kFileFlags));
  EXPECT_EQ(viaProxy->ErrorCode(), inet::kErrCannotConnect);
  params.accessType = inet::kAccessDirect;
  auto direct = internet_.Open(params);
  auto reply = direct->OpenUrl(Url(peer->zovserve, "page.html"), "", kFileFlags);
  ASSERT_TRUE(reply) << direct->ErrorCode();
  std::string status;
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryStatusCode, status));
  EXPECT_EQ(status, "200");
  params.accessType = 7;
  EXPECT_FALSE(internet_.Open(params));
  EXPECT_EQ(internet_.ErrorCode(), win32::kInvalidParameter);
}

TEST_F(WinInetTest, ProxyThatAsksForCredentialsIsNamedAsTheFailure) {
  const std::string proxy = "127.0.0.1:" + std::to_string(peer->proxyAuth);
  InternetOpenParams params;
  params.accessType = inet::kAccessProxy;
  params.proxy = proxy;
  auto session = internet_.Open(params);
  ASSERT_TRUE(session);
  // The proxy's 407 is no reply of the server's: the request fails, naming the proxy.
  EXPECT_FALSE(session->OpenUrl(Url(peer->zovserve, "page.html", kUnpooledHost), "", kFileFlags));
  EXPECT_EQ(session->ErrorCode(), inet::kErrCannotConnect);
  EXPECT_EQ(session->ErrorText(), "The proxy " + proxy +
                                      " refused the connection (407): it asks for a user name "
                                      "and password (give them in the proxy's URL, "
                                      "http://user:password@host:port).");
  auto request = session->Connect(kUnpooledHost, peer->zovserve, "", "")
                     ->OpenRequest("GET", "page.html", "HTTP/1.1", "", {}, kFileFlags);
  EXPECT_FALSE(request->Send({}));
  EXPECT_EQ(request->ErrorCode(), inet::kErrCannotConnect);
  std::string status;
  EXPECT_FALSE(request->QueryInfo(inet::kQueryStatusCode, status));
  // A proxy that lets the request through carries it to the server and back.
  params.proxy = "127.0.0.1:" + std::to_string(peer->proxy);
  auto through = internet_.Open(params);
  ASSERT_TRUE(through);
  auto reply = through->OpenUrl(Url(peer->zovserve, "page.html"), "", kFileFlags);
  ASSERT_TRUE(reply) << through->ErrorCode() << " " << through->ErrorText();
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryStatusCode, status));
  EXPECT_EQ(status, "200");
  std::string body;
  EXPECT_TRUE(ReadBody(*reply, body, 65536));
  EXPECT_TRUE(body == PageBytes(kPageSize));
}

TEST_F(WinInetTest, StoppedDownloadKeepsEveryByteAndResumesAtItsTrueLength) {
  // The server sends the page's first bytes and falls silent: a read asked for more than came
  // hands over what came once the server pauses, rather than holding it until the buffer fills.
  auto session = HostileSession();
  auto reply = session->OpenUrl(Url(peer->hostile, "pause.bin"), "", kFileFlags);
  ASSERT_TRUE(reply) << session->ErrorCode() << " " << session->ErrorText();
  std::string kept;
  std::string buffer(size_t{1} << 20, '\0');
  const auto start = Clock::now();
  size_t n = 0;
  while (kept.size() < kBeforePause && reply->Read(buffer.data(), buffer.size(), n) && n > 0)
    kept.append(buffer.data(), n);
  // Long before the server ends its pause (6 s) or the receive time-out (30 s).
  const double handedOver = Since(start);
  // Stopped during the pause (a Cancel, or the process ended): the reply goes.
  reply.reset();
  session.reset();
  const size_t sent = std::strtoul(ReadAll(peer->File("pause-sent.txt")).c_str(), nullptr, 10);
  ASSERT_GT(sent, 0u);
  EXPECT_EQ(kept.size(), sent) << "handed over after " << handedOver << " s";
  EXPECT_LT(handedOver, 4.0);
  EXPECT_TRUE(kept == PageBytes(kPageSize).substr(0, kept.size()));
  // The rest, from zovserve, starts exactly where the kept bytes end.
  auto again = Session();
  auto rest = again->OpenUrl(Url(peer->zovserve, "page.html"),
                             "Range: bytes=" + std::to_string(kept.size()) + "-\r\n", kFileFlags);
  ASSERT_TRUE(rest) << again->ErrorCode();
  std::string value;
  ASSERT_TRUE(rest->QueryInfo(inet::kQueryStatusCode, value));
  EXPECT_EQ(value, "206");
  ASSERT_TRUE(rest->QueryHeader("Content-Range", value));
  EXPECT_EQ(value, "bytes " + std::to_string(kept.size()) + "-" + std::to_string(kPageSize - 1) +
                       "/" + std::to_string(kPageSize));
  // What the server sends for the rest is the rest and no more.
  ASSERT_TRUE(rest->QueryInfo(inet::kQueryContentLength, value));
  EXPECT_EQ(value, std::to_string(kPageSize - kept.size()));
  std::string tail;
  EXPECT_TRUE(ReadBody(*rest, tail, 65536));
  EXPECT_EQ(tail.size(), kPageSize - kept.size());
  EXPECT_TRUE(kept + tail == PageBytes(kPageSize));
}

TEST_F(WinInetTest, TimeoutsAreKeptPerHandleAndInherited) {
  auto session = Session();
  EXPECT_TRUE(session->SetOption(inet::kOptionConnectTimeout, 1234));
  EXPECT_TRUE(session->SetOption(inet::kOptionRateFloor, 1000));
  EXPECT_FALSE(session->SetOption(99, 1));
  EXPECT_EQ(session->ErrorCode(), inet::kErrInvalidOption);
  auto connection = session->Connect("localhost", 1, "", "");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->GetOption(inet::kOptionConnectTimeout), 1234u);
  EXPECT_EQ(connection->GetOption(inet::kOptionRateFloor), 1000u);
  EXPECT_EQ(connection->GetOption(inet::kOptionReceiveTimeout), 30000u);
  // A child outlives its parent.
  auto request = connection->OpenRequest("GET", "x", "HTTP/1.1", "", {}, kFileFlags);
  session.reset();
  connection.reset();
  EXPECT_EQ(request->GetOption(inet::kOptionConnectTimeout), 1234u);
  EXPECT_FALSE(request->Send({}));
  EXPECT_EQ(request->ErrorCode(), inet::kErrCannotConnect);
}

// The chain check itself, on the peer's certificates.
TEST_F(WinInetTest, ExtraAuthoritiesCheckChainDatesAndHostName) {
  ExtraCaTrust trust;
  ASSERT_TRUE(trust.Load(peer->File("extra-ca.pem")));
  const struct {
    const char* cert;
    const wchar_t* host;
    int error;
  } cases[] = {
      {"cert-extra", L"localhost", 0},
      {"cert-extra", L"elsewhere.example", inet::kErrCertCnInvalid},
      {"cert-elsewhere", L"elsewhere.example", 0},
      {"cert-elsewhere", L"localhost", inet::kErrCertCnInvalid},
      {"cert-expired", L"localhost", inet::kErrCertDateInvalid},
      // An authority neither in the file nor among the system's roots.
      {"cert-stranger", L"localhost", inet::kErrInvalidCa},
      // One among the system's roots (the user's Root store of the tests).
      {"cert-system", L"localhost", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert));
    const std::string pem = ReadAll(peer->File(std::string(c.cert) + "\\server.pem"));
    DWORD size = 0;
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    std::string der(size, '\0');
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()),
                                     CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                     &size, nullptr, nullptr));
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(trust.Check(leaf, nullptr, c.host), c.error);
    CertFreeCertificateContext(leaf);
  }
  ExtraCaTrust none;
  EXPECT_FALSE(
      none.LoadText("-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                    "-----END CERTIFICATE-----\n"));
  EXPECT_FALSE(none.Loaded());
}

}  // namespace
}  // namespace zov::test
