// The client's road against both ways of serving a published tree: zovserve itself, and nginx
// with the configuration "zovserve nginx-config" writes. Each runs on 127.0.0.1 on a port of its
// own; the same requests must meet the same answers.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/scrambler.h"
#include "net_fixture.h"
#include "nginx_process.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using P = Published;

enum class Kind { Zovserve, Nginx };

class ServingTest : public NetTest, public ::testing::WithParamInterface<Kind> {
 protected:
  static void SetUpTestSuite() {
    NetTest::SetUpTestSuite();
    if (NginxProcess::Program().empty()) return;
    // A link that leads out of the tree, and a secret beside it.
    WriteHostFile(*shared_ / "secret.txt", "secret");
    std::error_code ec;
    fs::create_symlink(*shared_ / "secret.txt", tree_ + "/link.txt", ec);
    WriteHostFile(tree_ + "/getsetup.html", "<p>installer</p>\n");
    nginx_ = new NginxProcess();
    if (!nginx_->Start(*shared_ / "nginx", tree_, certDir_)) {
      ADD_FAILURE() << "nginx did not start: " << nginx_->ErrorLog();
    }
  }
  static void TearDownTestSuite() {
    if (nginx_) {
      EXPECT_EQ(nginx_->Stop(), 0);
    }
    delete nginx_;
    nginx_ = nullptr;
    NetTest::TearDownTestSuite();
  }
  void SetUp() override {
    if (GetParam() == Kind::Nginx && !nginx_)
      GTEST_SKIP() << "nginx is not installed (scripts/bootstrap installs it)";
  }
  std::string Base() const {
    return GetParam() == Kind::Nginx ? nginx_->BaseUrl() : server_->BaseUrl();
  }

  static NginxProcess* nginx_;
};

NginxProcess* ServingTest::nginx_ = nullptr;

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Nginx ? "Nginx" : "Zovserve";
}

TEST_P(ServingTest, VersionListAndContainerArriveWhole) {
  ASSERT_TRUE(Fetch(Base(), P::kListFolder, P::kList))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_EQ(ReadHostFile(LocalHost(P::kList)),
            ReadHostFile(HostPathOf("v28c11/zovversionc11.txt")));
  EXPECT_EQ(client_.LastServer(), config_.ServerIds().front());
  ASSERT_TRUE(Fetch(Base(), P::kContainerFolder, P::kContainer))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_TRUE(ReadHostFile(LocalHost(P::kContainer)) == container_);
  EXPECT_EQ(closingPosition_, static_cast<int64_t>(P::kContainerSize));
}

struct Refusal {
  const char* name;
  const char* agent;
  const char* constant;  // nullptr: the default
  const char* file;
  const char* text;
};

TEST_P(ServingTest, RefusalsAreWordedAsTheServerWordsThem) {
  const Refusal cases[] = {
      {"OutOfDate", "ZOVARI 27A.00.00", nullptr, P::kContainer, "406 Not Acceptable"},
      {"WrongProof", "", "aaaaaaaaaaaaa", P::kContainer, "401 Unauthorized"},
      {"NotPublished", "", nullptr, "zovsetupc11_7.qzo", "404 Not Found"},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.name);
    client_.SetAgent(*r.agent ? r.agent : "ZOVARI 28A.00.00");
    store_.PutSetting("Config", "ClientConstant", r.constant ? r.constant : "k7q2m9x4v1p8z");
    const size_t shown = desktop_.ScriptUi().Messages().size();
    EXPECT_FALSE(Fetch(Base(), P::kContainerFolder, r.file));
    EXPECT_EQ(client_.ErrorCode(), 5001);
    EXPECT_EQ(client_.LastStatusText(), std::string(r.text).substr(4));
    ASSERT_EQ(desktop_.ScriptUi().Messages().size(), shown + 1);
    EXPECT_EQ(desktop_.ScriptUi().Messages().back().text, r.text);
    EXPECT_FALSE(HostExists(LocalHost(r.file)));
  }
}

TEST_P(ServingTest, ContainerCutShortInFlightIsNotKept) {
  // A container that shrinks while it is sent: the connection ends before the announced length.
  const std::string big = HostPathOf("updatesc11new/zovsetupc11_6.qzo");
  WriteHostFile(big, std::string(32 << 20, 'z'));
  bool cut = false;
  auto closing = desktop_.observer;
  desktop_.observer = [&](VirtualHost& host, const WindowEvent& e) {
    if (e.kind == EventKind::Timer && !cut) {
      cut = truncate(big.c_str(), 1 << 20) == 0;
    }
    closing(host, e);
  };
  EXPECT_FALSE(Fetch(Base(), P::kContainerFolder, "zovsetupc11_6.qzo", 65536));
  EXPECT_TRUE(cut);
  EXPECT_EQ(client_.ErrorCode(), 5506);
  EXPECT_LT(client_.BytesReceived(), int64_t{32} << 20);
  EXPECT_FALSE(HostExists(LocalHost("zovsetupc11_6.qzo")));
  fs::remove(big);
}

// What curl sees of one request: the status, the "Content-Range" and the body.
struct CurlReply {
  int status = 0;
  std::string range, modified, body;
};

CurlReply AskCurl(const std::string& url, const std::string& ca,
                  const std::vector<std::string>& headers, const std::string& dir) {
  std::string command =
      "curl -s --noproxy '*' --cacert '" + ca + "' -D '" + dir + "/head' -o '" + dir + "/body'";
  for (const std::string& h : headers) command += " -H '" + h + "'";
  command += " '" + url + "'";
  CurlReply r;
  if (std::system(command.c_str()) != 0) return r;
  const std::string head = ReadHostFile(dir + "/head");
  r.body = ReadHostFile(dir + "/body");
  if (head.size() > 12) r.status = std::atoi(head.c_str() + 9);
  auto header = [&](const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return std::string();
    const size_t start = head.find_first_not_of(' ', at + 3 + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
  };
  r.range = header("content-range");
  r.modified = header("last-modified");
  return r;
}

// Ranges as curl sees them: one range gets 206 with its Content-Range, one past the end 416,
// several ranges or an If-Range of another date the whole file, and no refusal is ever cut
// by a range.
TEST_P(ServingTest, RangesAsCurlSeesThem) {
  HeaderScrambler s;
  s.SetMask(config_.Mask());
  const std::vector<std::string> proof = {
      "Authorization: ZOV " + s.Scramble(config_.ClientConstant()), "Check-Sum: 90",
      "User-Agent: ZOVARI 28A.00.00", "Zov-Request: GSF$"};
  const std::string url = Base() + P::kContainerFolder + P::kContainer;
  const std::string ca = certDir_ + "/ca.pem";
  TempDir dir;
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), proof.begin(), proof.end());
    return extra;
  };
  const std::string size = std::to_string(container_.size());
  const std::string modified = AskCurl(url, ca, proof, dir.Path()).modified;
  ASSERT_FALSE(modified.empty());
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    int status;
    std::string range, body;
  };
  const std::vector<Case> cases = {
      {"one range", with({"Range: bytes=10-19"}), 206, "bytes 10-19/" + size,
       container_.substr(10, 10)},
      {"the rest, same date", with({"Range: bytes=100-", "If-Range: " + modified}), 206,
       "bytes 100-" + std::to_string(container_.size() - 1) + "/" + size, container_.substr(100)},
      {"the rest, another date",
       with({"Range: bytes=100-", "If-Range: Fri, 01 Jan 2021 00:00:00 GMT"}), 200, "", container_},
      {"past the end", with({"Range: bytes=" + size + "-"}), 416, "bytes */" + size, ""},
      {"several ranges", with({"Range: bytes=0-1,5-6"}), 200, "", container_},
      {"no proof", {"Range: bytes=0-3"}, 400, "", ""},
      {"not published", with({"Range: bytes=0-3"}), 404, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target =
        std::string(c.what) == "not published" ? Base() + P::kContainerFolder + "nothing.qzo" : url;
    CurlReply r = AskCurl(target, ca, c.headers, dir.Path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.range, c.range);
    if (c.status < 400) {
      EXPECT_TRUE(r.body == c.body) << r.body.size();
    } else if (c.status != 416) {
      // A refusal comes whole: its page, not a part of it.
      EXPECT_EQ(r.body.substr(0, 4), std::to_string(c.status) + " ");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServingTest, ::testing::Values(Kind::Zovserve, Kind::Nginx),
                         KindName);

// What a client can see of one reply.
struct Reply {
  int status = 0;
  std::string server, type, length, modified, body;
  bool operator==(const Reply&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << r.status << " server=" << r.server << " type=" << r.type << " length=" << r.length
             << " modified=" << r.modified << " body=" << r.body.substr(0, 40);
}

class SameAnswersTest : public ServingTest {
 protected:
  Reply Ask(int port, const std::string& verb, const std::string& path,
            const std::string& headers) {
    if (!session_) {
      InternetOpenParams params;
      params.extraCaFile = certDir_ + "/ca.pem";
      session_ = internet_.Open(params);
    }
    auto connection = session_->Connect("127.0.0.1", port, "", "");
    auto request = connection->OpenRequest(verb, path, "HTTP/1.1", "", {}, QNLHTTP::kSecureFlags);
    Reply r;
    if (!request || !request->AddHeaders(headers, inet::kAddReqAdd) || !request->Send({})) return r;
    std::string value;
    if (request->QueryInfo(inet::kQueryStatusCode, value)) r.status = std::stoi(value);
    request->QueryHeader("Server", r.server);
    request->QueryHeader("Content-Type", r.type);
    request->QueryHeader("Content-Length", r.length);
    request->QueryHeader("Last-Modified", r.modified);
    char buffer[65536];
    size_t n = 0;
    while (request->Read(buffer, sizeof buffer, n) && n > 0) r.body.append(buffer, n);
    return r;
  }
  std::unique_ptr<InternetSession> session_;
};

TEST_P(SameAnswersTest, NginxAnswersAsZovserveDoes) {
  HeaderScrambler s;
  s.SetMask(config_.Mask());
  const std::string proof = "Authorization: ZOV " + s.Scramble(config_.ClientConstant()) + "\r\n";
  const std::string good = proof + "Check-Sum: 90\r\nUser-Agent: ZOVARI 28A.00.00\r\n";
  const std::string get = good + "Zov-Request: GSF$\r\n";
  auto check = [&](const std::string& folder, const std::string& name) {
    return good + "Zov-Request: OKD$\r\nDir-Source: " + folder + "\r\nFile-Name: " + name + "\r\n";
  };
  auto agent = [&](const std::string& a) {
    return proof + "Check-Sum: 90\r\nZov-Request: GSF$\r\nUser-Agent: " + a + "\r\n";
  };
  struct Case {
    const char* verb;
    std::string path, headers;
  };
  const std::string container = std::string("/") + P::kContainerFolder + P::kContainer;
  const std::vector<Case> cases = {
      {"POST", "/", check("/v28c11/", P::kList)},
      {"POST", "/", check(P::kContainerFolder, P::kContainer)},
      {"POST", "/", check(P::kContainerFolder, "zovsetupc11_7.qzo")},
      {"POST", "/", check("/", "link.txt")},
      {"POST", "/", check("../", "secret.txt")},
      {"POST", "/", check("/v28c11/", "")},
      {"POST", "/", good + "Zov-Request: GSF$\r\n"},
      {"POST", "/", proof + "User-Agent: ZOVARI 28A.00.00\r\nZov-Request: OKD$\r\n"},
      {"GET", "//v28c11/zovversionc11.txt", get},
      {"GET", container, get},
      {"HEAD", container, get},
      {"GET", container, good},
      {"GET", container, "Zov-Request: GSF$\r\nUser-Agent: ZOVARI 28A.00.00\r\n"},
      {"GET", container, agent("ZOVARI 27A.00.00")},
      {"GET", container, agent("zovari 28A.00.00")},
      {"GET", container, agent("ZOVARI 0000027")},
      {"GET", container, agent("ZOVARI 0000000028")},
      {"GET", container, agent("ZOVARI 1000000")},
      {"GET", container, agent("ZOVARI A28")},
      {"GET", container, agent("Mozilla/5.0")},
      {"GET", "/updatesc11new/", get},
      {"GET", "/", get},
      {"GET", "/link.txt", get},
      {"GET", "/updatesc11new/zovsetupc11_7.qzo", get},
      {"GET", "/getsetup.html", ""},
      {"GET", "//getsetup.html", ""},
      {"GET", "/v28c11/zovversionc11.txt", ""},
  };
  for (const auto& c : cases) {
    Reply mine = Ask(server_->Port(), c.verb, c.path, c.headers);
    Reply theirs = Ask(nginx_->Port(), c.verb, c.path, c.headers);
    EXPECT_NE(mine.status, 0) << c.verb << " " << c.path << "\n" << c.headers;
    EXPECT_EQ(theirs, mine) << c.verb << " " << c.path << "\n" << c.headers;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SameAnswersTest, ::testing::Values(Kind::Nginx), KindName);

TEST(NginxConfig, FileIsOwnerOnlyAndRefusesValuesNginxWouldMisread) {
  TempDir dir;
  ASSERT_EQ(RunZovserve({"cert", "--out", dir / "cert"}), 0);
  fs::create_directories(dir / "tree");
  ASSERT_EQ(RunZovserve({"nginx-config", "--root", dir / "tree", "--cert", dir / "cert", "--out",
                         dir / "nginx.conf"}),
            0);
  struct stat st {};
  ASSERT_EQ(stat((dir / "nginx.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The proof is in the file, so it must not be in the output.
  std::string out;
  EXPECT_EQ(RunZovserve({"nginx-config", "--root", dir / "tree", "--cert", dir / "cert", "--out",
                         dir / "again.conf"},
                        &out),
            0);
  HeaderScrambler s;
  s.SetMask(90);
  EXPECT_EQ(out.find(s.Scramble("k7q2m9x4v1p8z")), std::string::npos);
  EXPECT_NE(ReadHostFile(dir / "again.conf").find(s.Scramble("k7q2m9x4v1p8z")), std::string::npos);
  for (const std::string bad : {"ZOV$host", "ZOV\";", "ZOV\\x"}) {
    EXPECT_EQ(RunZovserve({"nginx-config", "--root", dir / "tree", "--cert", dir / "cert",
                           "--server-id", bad, "--out", dir / "bad.conf"}),
              2)
        << bad;
  }
  EXPECT_FALSE(HostExists(dir / "bad.conf"));
  EXPECT_EQ(RunZovserve({"nginx-config", "--root", dir / "missing", "--cert", dir / "cert"}), 2);
}

}  // namespace
}  // namespace zov::test
