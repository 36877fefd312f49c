// A newcomer's first run of zovsetup: the settings set, read and refused by name, and a failed
// fetch that says which address failed and why.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/internet/curl_internet.h"
#include "platform/shell.h"
#include "shell/settings_window.h"
#include "support/loopback_port.h"
#include "support/virtual_desktop.h"
#include "zovsetup_fixture.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

// Registry key under the current user where zovsetup keeps each setting as its own string value;
// the tests delete and read values here directly to see what a run stored.
constexpr const char* kConfigKey = "software\\zov\\zovhttpssetup\\config";

// A TCP listener on 127.0.0.1 that takes connections and never says a word.
class SilentServer {
 public:
  // Binding port 0 on loopback lets the kernel choose a free port, which getsockname then reads
  // back. With a backlog of 8, a client's connect completes in the kernel even though nothing ever
  // accepts or writes, so the client waits until its own time-out.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // If any step fails, port_ stays 0, which the test's ASSERT_GT on Port() catches; a socket
    // that was opened is still closed by the destructor.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  // -1 means no socket, so the destructor closes only a descriptor that socket() actually
  // returned.
  int fd_ = -1;
  int port_ = 0;
};

class FirstRunTest : public ZovsetupTest {};

// Each case deletes the stored value first, so an earlier case's success cannot make a later
// refused set look stored.
TEST_F(FirstRunTest, ConfigSetReadsBackAndRefusesWhatTheProgramWouldNotTake) {
  const std::string dir = platform_.Root();
  const std::string notPem = dir + "/notes.txt";
  std::ofstream(notPem) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                           "-----END CERTIFICATE-----\n";
  struct Case {
    std::string name, value;
    int exitCode;
    std::string stored;  // the registry value afterwards ("" for none)
    std::string said;    // a piece of what zovsetup printed
  };
  // 44 base64 characters ending in one "=" give 32 bytes, while "AAAA" below gives only 3, which
  // is refused.
  const std::string key32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const std::vector<Case> cases = {
      {"ServerUrl", "https://install.example/zov/", 0, "https://install.example/zov/",
       "ServerUrl = https://install.example/zov/"},
      {"serverurl", "  https://127.0.0.1:8443  ", 0, "https://127.0.0.1:8443", ""},
      {"ServerUrl", "http://install.example/", 1, "", "must start with https://"},
      {"ServerUrl", "https://", 1, "", "names no host"},
      {"ServerUrl", "https://h:0/", 1, "", "port must be a number from 1 to 65535"},
      {"WebSiteUrl", "https://user:pw@h/", 1, "", "must not carry a user name"},
      {"ExtraCaFile", published_->Ca(), 0, published_->Ca(), ""},
      {"ExtraCaFile", dir + "/missing.pem", 1, "", "no file"},
      {"ExtraCaFile", notPem, 1, "", "is not a PEM file of certificates"},
      {"ReleasePublicKey", key32, 0, key32, ""},
      {"ReleasePublicKey", "AAAA", 1, "", "not a release key"},
      {"Mask", "90", 0, "90", ""},
      {"Mask", "256", 1, "", "must be from 1 to 255"},
      {"Mask", "9x", 1, "", "not a whole number"},
      {"TransferTick", "0", 0, "0", ""},
      {"TransferTick", "256", 1, "", "must be from 0 to 255"},
      {"TransferRatePeriod", "0", 1, "", "must be from 1 to 86400"},
      {"ContainerLimit", "-5", 1, "", "must be from 1 to"},
      {"ServerIds", "A|B|C|D|E", 1, "", "at most four names"},
      {"ClientConstant", "short", 1, "", "must be 13 characters long"},
      {"NoSuchSetting", "1", 2, "", "no setting named NoSuchSetting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.value);
    const std::string canonical = c.name == "serverurl" ? "ServerUrl" : c.name;
    platform_.GetRegistry().DeleteValue(Hive::CurrentUser, kConfigKey, canonical);
    RunResult r = Run({"config", "set", c.name, c.value});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    // An empty said matches at position 0, so for cases with "" this check always passes, and only
    // the exit code and the stored value count.
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    RegValue v;
    const bool present = platform_.GetRegistry().Read(Hive::CurrentUser, kConfigKey, canonical, v);
    // A refused set leaves no value, so an absent value maps to "", which matches those cases'
    // empty stored.
    EXPECT_EQ(present ? v.Text() : "", c.stored);
    if (present) {
      EXPECT_EQ(v.type, RegType::Sz);
    }
    // What was stored is what the program reads back.
    if (c.exitCode == 0 && c.name != "ReleasePublicKey") {
      RunResult get = Run({"config", "get", c.name});
      EXPECT_EQ(get.exitCode, 0);
      // The server's address is read with its final "/".
      const bool slash = canonical == "ServerUrl" && c.stored.back() != '/';
      EXPECT_EQ(get.output, c.stored + (slash ? "/" : "") + "\n") << get.output;
    }
  }
}

TEST_F(FirstRunTest, UnsetBringsTheDefaultBackAndSecretsAreNeverPrinted) {
  // ASSERT ends the test if either set fails, since everything after depends on both values being
  // stored.
  ASSERT_EQ(Run({"config", "set", "ServerUrl", "https://install.example/"}).exitCode, 0);
  ASSERT_EQ(Run({"config", "set", "ContainerPasskey", "my very secret passkey"}).exitCode, 0);
  // Reading through store_ shows that the secret is kept whole, even though list and get below
  // never show it.
  EXPECT_EQ(store_.GetSetting("Config", "ContainerPasskey"), "my very secret passkey");

  RunResult list = Run({"config", "list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.output.find("ServerUrl = https://install.example/\n"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("ContainerPasskey = (secret, set)"), std::string::npos);
  EXPECT_EQ(list.output.find("my very secret"), std::string::npos);
  RunResult get = Run({"config", "get", "ContainerPasskey"});
  // get refuses a secret setting with exit code 1 rather than printing it.
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_EQ(get.output.find("my very secret"), std::string::npos);

  RunResult unset = Run({"config", "unset", "ServerUrl"});
  EXPECT_EQ(unset.exitCode, 0) << unset.output;
  RegValue gone;
  EXPECT_FALSE(platform_.GetRegistry().Read(Hive::CurrentUser, kConfigKey, "ServerUrl", gone));
  EXPECT_NE(unset.output.find("(default)"), std::string::npos) << unset.output;
  RunResult get2 = Run({"config", "get", "ServerUrl"});
  EXPECT_EQ(get2.output.rfind("https://", 0), 0u) << get2.output;
  EXPECT_EQ(get2.output.find("install.example"), std::string::npos);
}

// Each failure of the version-list fetch prints the address and the reason, beside the
// messages of the step, which stay as they are; the exit code stays 1.
TEST_F(FirstRunTest, AFailedCheckSaysWhichAddressFailedAndWhy) {
  UseServer();
  // A loopback port with no listener, so the connect is refused at once rather than timing out.
  const int refused = UnusedLoopbackPort();
  ASSERT_GT(refused, 0);
  // Accepts nothing and sends nothing, so the fetch can only end by time-out; it must outlive the
  // loop.
  SilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  struct Case {
    std::string what, server;
    bool trustCa;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"refused port", "https://127.0.0.1:" + std::to_string(refused) + "/", true,
       "connection refused"},
      {"unknown host", "https://zov-first-run.invalid/", true, "host not found"},
      {"untrusted CA", published_->Server().BaseUrl(), false,
       "certificate not trusted by the system's CAs (no extra CA file is set)"},
      {"silent server", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/", true,
       "time-out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites ServerUrl and either sets or removes ExtraCaFile, so settings from one
    // case cannot carry into the next.
    store_.PutSetting("Config", "ServerUrl", c.server);
    // The untrusted-CA case removes ExtraCaFile so that only the system's CAs are tried, which is
    // what its expected reason says.
    if (c.trustCa)
      store_.PutSetting("Config", "ExtraCaFile", published_->Ca());
    else
      platform_.GetRegistry().DeleteValue(Hive::CurrentUser, kConfigKey, "ExtraCaFile");
    const std::string log = platform_.Root() + "/check.log";
    // Removing the old log makes the search below see only this run's lines.
    fs::remove(log);
    RunResult r = Run({"check", "c11", "--log", log});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Failed to connect to installation server!\nPlease repeat this step."),
              std::string::npos)
        << r.output;
    const std::string line = "Cannot fetch " + c.server + "v28c11/zovversionc11.txt: " + c.reason;
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    // The same line must also reach the log file, prefixed with "failed: ".
    EXPECT_NE(ReadHostFile(log).find("failed: " + line), std::string::npos) << ReadHostFile(log);
    // A server was set: nothing tells the user to set one.
    EXPECT_EQ(r.output.find("No install server has been set"), std::string::npos);
  }
}

// A side file refused for its size names the file, the bound and the address.
TEST_F(FirstRunTest, ASideFileRefusedForItsSizeSaysSo) {
  UseServer();
  // A 10-byte bound that the served zovtodo.txt exceeds, so the fetch is refused by size and the
  // message names the file, the bound and the address.
  store_.PutSetting("Config", "SideFileLimit", "10");
  const std::string log = platform_.Root() + "/todo.log";
  RunResult r = Run({"todo", "--yes", "--log", log});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  const std::string line = "Cannot fetch " + published_->Server().BaseUrl() +
                           "updates/zovtodo.txt: zovtodo.txt refused: the server sends more than "
                           "the 10 bytes it may have";
  EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_NE(ReadHostFile(log).find("failed: " + line), std::string::npos) << ReadHostFile(log);
}

TEST_F(FirstRunTest, WithoutAServerEverSetTheFailureSaysHowToSetOne) {
  // A Clarion 11 root is registered, but ServerUrl is never set, so the check fails at the fetch
  // and the message must explain how to set a server.
  platform_.GetRegistry().WriteString(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11",
                                      "root", "d:\\clarion11\\");
  RunResult r = Run({"check", "c11"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Cannot fetch https://"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No install server has been set"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("zovsetup config set ServerUrl"), std::string::npos);
  EXPECT_NE(r.output.find("settings window"), std::string::npos);
}

// The settings window's connection test against the real zovserve: the entered server and CA
// are tried without being stored.
TEST_F(FirstRunTest, TheConnectionTestFetchesTheVersionListFromTheEnteredServer) {
  VirtualDesktop desktop(platform_.GetClock());
  CurlInternet internet;
  // Test takes the settings to try as name/value pairs, returns true on success and fills result
  // with the message either way.
  VersionListTest tester(platform_.Get(), internet, desktop, store_);
  const std::string server = published_->Server().BaseUrl();
  std::string result;
  EXPECT_TRUE(tester.Test({{"ServerUrl", server}, {"ExtraCaFile", published_->Ca()}}, result));
  EXPECT_EQ(result.rfind("Connection OK: " + server +
                             "v28c11/zovversionc11.txt sent the version "
                             "list (",
                         0),
            0u)
      << result;
  // The same server without the CA must fail, which shows that Test uses only the pairs it is
  // given; no CA is stored to fall back on.
  EXPECT_FALSE(tester.Test({{"ServerUrl", server}}, result));
  EXPECT_NE(result.find("Cannot fetch " + server +
                        "v28c11/zovversionc11.txt: certificate not "
                        "trusted by the system's CAs (no extra CA file is set)"),
            std::string::npos)
      << result;
  // Nothing was stored, and the fetched list did not stay behind.
  EXPECT_EQ(store_.GetSetting("Config", "ServerUrl"), "");
  EXPECT_EQ(store_.GetSetting("Config", "ExtraCaFile"), "");
  // The connection test's download goes under local app data in "zovsetup\connection test"; the
  // file must be gone once Test returns.
  EXPECT_FALSE(
      platform_.GetFiles().Exists(platform_.GetShell().SpecialFolder(csidl::kLocalAppData) +
                                  "zovsetup\\connection test\\zovversionc11.txt"));
}

}  // namespace
}  // namespace zov::test
