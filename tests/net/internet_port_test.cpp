// The internet port on libcurl against the real server: header merging, the reply's status
// line and header block, the body one chunk at a time, and connection failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "net_fixture.h"
#include "support/loopback_port.h"

namespace zov::test {
namespace {

using P = Published;
// QueryInfo flags that return the header lines the request will send, each ended by CRLF, so the
// tests can compare the text byte for byte.
constexpr int kRequestHeaders = inet::kQueryFlagRequestHeaders | inet::kQueryRawHeadersCrlf;

// Adds helpers that open a session and a request against the suite's own server on 127.0.0.1.
class PortTest : public NetTest {
 protected:
  // With `trusted`, the suite CA is given as an extra CA file so the server's certificate
  // verifies; without it the handshake is expected to fail, as UntrustedCertificateIs12045 checks.
  std::unique_ptr<InternetSession> Session(bool trusted = true) {
    InternetOpenParams params;
    params.agent = "ZOVARI 28A.00.00";
    if (trusted) params.extraCaFile = certDir_ + "/ca.pem";
    return internet_.Open(params);
  }
  std::unique_ptr<InternetRequest> Request(InternetSession& session, std::string_view verb,
                                           std::string_view object) {
    // A failed Connect yields nullptr, so callers must assert on the result before using it.
    auto connection = session.Connect("127.0.0.1", server_->Port(), "", "");
    if (!connection) return nullptr;
    // The client's accept types are passed here, which is why the Accept line opens every header
    // block the tests expect.
    return connection->OpenRequest(verb, object, "HTTP/1.1", "", client_.AcceptTypes(),
                                   QNLHTTP::kSecureFlags);
  }
};

TEST_F(PortTest, AddHeadersReplacesOrAdds) {
  auto session = Session();
  auto request = Request(*session, "POST", "");
  ASSERT_TRUE(request);
  // Replace together with add: a name already present is replaced in place, and a new name is
  // appended.
  const uint32_t merge = inet::kAddReqReplace | inet::kAddReqAdd;
  // Trace: A:1 and B:2 are added, A:3 replaces A:1, "C:" has an empty value and nothing to remove,
  // so C never appears, and "b: 4" replaces B:2 while keeping the spelling "B".
  ASSERT_TRUE(request->AddHeaders("A: 1\r\nB: 2\r\nA: 3\r\nC:\r\nb: 4\r\n\r\n", merge));
  std::string sent;
  ASSERT_TRUE(request->QueryInfo(kRequestHeaders, sent));
  EXPECT_EQ(sent, "Accept: */*, text/css, application/zip, application/qzo\r\nA: 3\r\nB: 4\r\n");
  // An empty value removes the header; plain add keeps duplicates.
  ASSERT_TRUE(request->AddHeaders("A:\r\n", merge));
  // Without the replace flag, both D lines are kept.
  ASSERT_TRUE(request->AddHeaders("D: 1\r\nD: 2\r\n", inet::kAddReqAdd));
  ASSERT_TRUE(request->QueryInfo(kRequestHeaders, sent));
  EXPECT_EQ(sent,
            "Accept: */*, text/css, application/zip, application/qzo\r\nB: 4\r\nD: 1\r\n"
            "D: 2\r\n");
}

TEST_F(PortTest, FileRequestCarriesOneAuthorizationLine) {
  // Servers such as nginx refuse a request that repeats "Authorization" (400).
  client_.BuildFileHeaders(P::kContainer, P::kContainerFolder);
  auto session = Session();
  // HeaderLines is the client's header block, and the extra CRLF ends it.
  auto reply = session->OpenUrl(server_->BaseUrl() + P::kContainerFolder + P::kContainer,
                                client_.HeaderLines() + "\r\n", 0);
  ASSERT_TRUE(reply);
  std::string sent;
  ASSERT_TRUE(reply->QueryInfo(kRequestHeaders, sent));
  HeaderScrambler s;
  s.SetMask(config_.Mask());
  // The expected value is the client constant scrambled with the configured mask, after the "ZOV"
  // scheme word.
  const std::string constant = "Authorization: ZOV " + s.Scramble(config_.ClientConstant());
  EXPECT_NE(sent.find(constant + "\r\n"), std::string::npos) << sent;
  // find and rfind give the same offset only when the name occurs once; the check above rules out
  // zero.
  EXPECT_EQ(sent.find("Authorization:"), sent.rfind("Authorization:")) << sent;
  EXPECT_NE(sent.find("Zov-Request: GSF$\r\n"), std::string::npos);
}

TEST_F(PortTest, CheckRequestCarriesOneOfEachHeaderAndTheReplyIsKeptRaw) {
  client_.BuildFileHeaders(P::kList, P::kListFolder);
  auto session = Session();
  auto request = Request(*session, "POST", "");
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->AddHeaders(
      client_.CheckRequestBlock(server_->BaseUrl(), "OKD$", P::kList, P::kListFolder, 0),
      inet::kAddReqReplace | inet::kAddReqAdd));
  std::string sent;
  ASSERT_TRUE(request->QueryInfo(kRequestHeaders, sent));
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // Each search restarts one character past the last hit.
    for (size_t at = sent.find(what); at != std::string::npos; at = sent.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Zov-Request:"), 1u);
  EXPECT_NE(sent.find("Zov-Request: OKD$\r\n"), std::string::npos);
  EXPECT_EQ(count("Authorization:"), 1u);
  EXPECT_EQ(count("User-Agent:"), 1u);
  EXPECT_EQ(count("Check-Sum:"), 1u);
  // The later "Authorization" line (the client constant) is the one left.
  HeaderScrambler s;
  s.SetMask(config_.Mask());
  // When names repeat, the last line in the block wins under replace.
  EXPECT_NE(sent.find("Authorization: ZOV " + s.Scramble(config_.ClientConstant())),
            std::string::npos);

  // Sends with an empty body, and prints the port's error code on failure.
  ASSERT_TRUE(request->Send({})) << request->ErrorCode();
  std::string value;
  ASSERT_TRUE(request->QueryInfo(inet::kQueryStatusCode, value));
  EXPECT_EQ(value, "200");
  ASSERT_TRUE(request->QueryInfo(inet::kQueryStatusText, value));
  EXPECT_EQ(value, "OK");
  ASSERT_TRUE(request->QueryInfo(inet::kQueryRawHeadersCrlf, value));
  // rfind with position 0 returns 0 only when the value starts with the status line.
  EXPECT_EQ(value.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The raw block keeps the blank line that ends the headers.
  EXPECT_EQ(value.substr(value.size() - 4), "\r\n\r\n");
  EXPECT_NE(value.find("Server: " + config_.ServerIds().front() + "\r\n"), std::string::npos);
  ASSERT_TRUE(request->QueryInfo(inet::kQueryServer, value));
  EXPECT_EQ(value, config_.ServerIds().front());
  // A header that is absent fails the query and sets kErrHeaderNotFound.
  EXPECT_FALSE(request->QueryHeader("X-Not-There", value));
  EXPECT_EQ(request->ErrorCode(), inet::kErrHeaderNotFound);
}

TEST_F(PortTest, BodyIsReadInTheSizesAsked) {
  client_.BuildFileHeaders(P::kContainer, P::kContainerFolder);
  auto session = Session();
  auto reply = session->OpenUrl(server_->BaseUrl() + P::kContainerFolder + P::kContainer,
                                client_.HeaderLines() + "\r\n", QNLHTTP::kOpenUrlFlags);
  ASSERT_TRUE(reply) << session->ErrorCode();
  std::string length;
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryContentLength, length));
  EXPECT_EQ(length, std::to_string(P::kContainerSize));
  std::string got;
  char buffer[1000];
  size_t n = 0;
  int reads = 0;
  // At the end Read succeeds with n = 0, so the loop ends either at the end or on a failed read;
  // ErrorCode below tells which.
  while (reply->Read(buffer, sizeof buffer, n) && n > 0) {
    // Every read but the last fills the buffer.
    if (got.size() + n < P::kContainerSize) {
      EXPECT_EQ(n, sizeof buffer);
    }
    got.append(buffer, n);
    ++reads;
  }
  EXPECT_EQ(reply->ErrorCode(), 0);
  // (size + 999) / 1000 is the ceiling of size / 1000, so the count also holds for sizes that are
  // not multiples.
  EXPECT_EQ(reads, static_cast<int>((P::kContainerSize + 999) / 1000));
  EXPECT_EQ(got, container_);
  // The end stays the end.
  EXPECT_TRUE(reply->Read(buffer, sizeof buffer, n));
  EXPECT_EQ(n, 0u);
}

TEST_F(PortTest, ConnectionRefusedIs12029) {
  const int port = UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  auto session = Session();
  // The test relies on nothing listening on the port UnusedLoopbackPort returns.
  auto reply = session->OpenUrl("https://127.0.0.1:" + std::to_string(port) + "/x", "", 0);
  EXPECT_FALSE(reply);
  EXPECT_EQ(session->ErrorCode(), inet::kErrCannotConnect);
}

// A plain HTTP server on 127.0.0.1 that answers one request with `reply` as it stands.
class OneReplyServer {
 public:
  // Binding port 0 lets the system choose a port, and getsockname reads it back into port_; the
  // backlog of 1 fits the single client.
  explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread accepts one connection, reads until the blank line that ends the headers (or
    // until close or error), and sends the fixed reply whatever was asked.
    thread_ = std::thread([this] {
      int c = accept(listener_, nullptr, nullptr);
      // accept fails once the destructor shuts the listener down, so the thread ends even if no
      // client ever came.
      if (c < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test process.
      send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(c);
    });
  }
  ~OneReplyServer() {
    // The shutdown wakes a thread still blocked in accept, so join cannot hang; the listener is
    // closed only after the thread, which uses it, has ended.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(PortTest, TheStatusComesFromTheStatusLineOnly) {
  const struct {
    const char* reply;
    const char* status;  // as QueryInfo gives it; "" when the request fails
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "404"},
      // A header line that looks like a status line does not replace the status.
      {"HTTP/1.1 404 Not Found\r\nHTTP/1.1 200 OK: x\r\nContent-Length: 0\r\n\r\n", "404"},
      {"HTTP/1.1 401 No\r\nHTTP/1.1: 200\r\nContent-Length: 0\r\n\r\n", "401"},
      // 4294967496 wraps to 200 in 32 bits; a code of more than three digits is none at all,
      // and the reply is refused.
      {"HTTP/1.1 4294967496 OK\r\nContent-Length: 0\r\n\r\n", ""},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", ""},
      // An interim reply is followed by the real one.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "200"},
  };
  // Each case gets a fresh server and a direct session, so no proxy and no certificate play a
  // part.
  for (const auto& c : cases) {
    OneReplyServer server(c.reply);
    InternetOpenParams params;
    params.accessType = inet::kAccessDirect;
    auto session = internet_.Open(params);
    auto connection = session->Connect("127.0.0.1", server.Port(), "", "");
    auto request =
        connection->OpenRequest("GET", "/x", "HTTP/1.1", "", {}, inet::kFlagNoAutoRedirect);
    std::string status;
    // status stays "" when Send fails, which matches the cases where the reply is refused.
    if (request->Send({})) request->QueryInfo(inet::kQueryStatusCode, status);
    EXPECT_EQ(status, c.status) << c.reply << " -> " << request->ErrorCode();
  }
}

TEST_F(PortTest, UntrustedCertificateIs12045) {
  // The session is opened without the suite CA, so the server's certificate cannot be verified.
  auto session = Session(false);
  auto reply = session->OpenUrl(server_->BaseUrl(), "", 0);
  EXPECT_FALSE(reply);
  EXPECT_EQ(session->ErrorCode(), inet::kErrInvalidCa);
}

TEST_F(PortTest, EnvironmentProxyIsUsedUnlessTheSessionIsDirect) {
  client_.BuildFileHeaders(P::kList, P::kListFolder);
  const std::string url = server_->BaseUrl() + "v28c11/" + P::kList;
  const std::string headers = client_.HeaderLines() + "\r\n";
  // A proxy that nobody runs, and no exception for the loopback address.
  const int port = UnusedLoopbackPort();
  ASSERT_GT(port, 0);
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto viaProxy = Session();
  // The default access type follows the environment, so this session goes to the unused proxy port
  // and fails.
  auto failed = viaProxy->OpenUrl(url, headers, 0);
  int proxyError = viaProxy->ErrorCode();
  InternetOpenParams direct;
  // Direct access ignores https_proxy even while it is set.
  direct.accessType = inet::kAccessDirect;
  direct.extraCaFile = certDir_ + "/ca.pem";
  auto directSession = internet_.Open(direct);
  auto reply = directSession->OpenUrl(url, headers, 0);
  // The suite's environment is restored before any assertion, so a failed ASSERT cannot leave the
  // proxy set for later tests.
  unsetenv("https_proxy");
  setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,127.0.0.2,localhost", 1);
  EXPECT_FALSE(failed);
  EXPECT_EQ(proxyError, inet::kErrCannotConnect);
  ASSERT_TRUE(reply) << directSession->ErrorCode();
  std::string status;
  ASSERT_TRUE(reply->QueryInfo(inet::kQueryStatusCode, status));
  EXPECT_EQ(status, "200");
}

TEST_F(PortTest, TimeoutsAreKeptPerHandleAndInherited) {
  auto session = Session();
  // Options set on the session are copied into connections opened after them.
  EXPECT_TRUE(session->SetOption(inet::kOptionConnectTimeout, 1234));
  EXPECT_TRUE(session->SetOption(inet::kOptionRateFloor, 1000));
  EXPECT_TRUE(session->SetOption(inet::kOptionRatePeriod, 5000));
  // An unknown option number is refused.
  EXPECT_FALSE(session->SetOption(99, 1));
  auto connection = session->Connect("127.0.0.1", 1, "", "");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->GetOption(inet::kOptionConnectTimeout), 1234u);
  EXPECT_EQ(connection->GetOption(inet::kOptionRateFloor), 1000u);
  EXPECT_EQ(connection->GetOption(inet::kOptionRatePeriod), 5000u);
  // An option that was never set reads its default, 30000 for the receive timeout.
  EXPECT_EQ(session->GetOption(inet::kOptionReceiveTimeout), 30000u);
}

}  // namespace
}  // namespace zov::test
