// The unattended road through zovsetup against the real zovserve over TLS on 127.0.0.1: STEP 1,
// 2, 4 and 5, the installed tree, the recorded version, repeated checks and republished
// toolkits, and the ways a road fails.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/table/sqlite_container_table.h"
#include "zovsetup_fixture.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoot = "d:\\clarion11\\";

std::string Windows(const std::string& relative) {
  std::string out = kRoot;
  for (char c : relative) out.push_back(c == '/' ? '\\' : c);
  return out;
}

// The number of the published container that holds a file ("/" path), 0 when none.
int ContainerOf(const std::string& tree, const std::string& relative) {
  const std::string name = relative.substr(relative.rfind('/') + 1);
  for (int n = 1; n <= 6; ++n) {
    SqliteContainerTable table;
    table.SetName(tree + "/updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo");
    if (!table.Open() || !table.SetOrder(ContainerKey::PathAndName)) continue;
    ContainerRecord r;
    while (table.Next(r))
      if (r.fileName == name) return n;
  }
  return 0;
}

// A server of its own over a copy of the published tree that a test may damage.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& tree, const std::string& certDir) {
    fs::copy(tree, dir_ / "tree", fs::copy_options::recursive);
    certDir_ = certDir;
  }
  std::string Tree() const { return dir_ / "tree"; }
  bool Start() {
    return server_.Start({"--root", Tree(), "--cert", certDir_, "--listen", "127.0.0.1:0"});
  }
  std::string BaseUrl() const { return server_.BaseUrl(); }

 private:
  TempDir dir_;
  std::string certDir_;
  ServerProcess server_;
};

class RoadTest : public ZovsetupTest {
 protected:
  RoadTest() { UseServer(); }
  std::string CertDir() const { return fs::path(published_->Ca()).parent_path().string(); }
  void UsePrivate(PrivateServer& server) {
    ASSERT_TRUE(server.Start());
    store_.PutSetting("Config", "ServerUrl", server.BaseUrl());
  }
  bool Installed(const std::string& relative) { return HostExists(HostOf(Windows(relative))); }
};

TEST_F(RoadTest, RoadInstallsThePublishedToolkitAndRecordsItsVersion) {
  const std::string log = platform_.Root() + "/install.log";
  RunResult road = Run({"road", "c11", "--yes", "--log", log});
  ASSERT_EQ(road.exitCode, 0) << road.output;
  // Every file of the toolkit is in place, byte for byte; the tools file points at the root.
  for (const auto& [relative, data] : published_->Files()) {
    const std::string installed = ReadHostFile(HostOf(Windows(relative)));
    if (relative == "data/options/clarion-tools.xml")
      EXPECT_NE(installed.find("d:\\clarion11\\accessory\\bin\\qnlcmp.exe"), std::string::npos);
    else
      EXPECT_TRUE(installed == data) << relative;
  }
  EXPECT_EQ(platform_.GetProfile().Read("ZOV (ZOVARI)", "ZOVVERSION", "",
                                        "d:\\clarion11\\accessory\\bin\\qnl11tpl.ini"),
            "28A.01.02");
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"), "28A.01.02");
  // Without a terminal: one line per container fetched and unpacked.
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "zovsetupc11_" + std::to_string(n) + ".qzo";
    EXPECT_NE(road.output.find("fetch " + name + ": "), std::string::npos) << road.output;
    EXPECT_NE(road.output.find("unpack " + name + ": "), std::string::npos);
  }
  EXPECT_NE(road.output.find("ZOV Clarion C11 Installation Complete!"), std::string::npos);
  const std::string written = ReadHostFile(log);
  for (const char* line :
       {"file written: d:\\clarion11\\template\\win\\zov1.tpw -> ok",
        "INI entry: d:\\clarion11\\accessory\\bin\\qnl11tpl.ini [ZOV (ZOVARI)] "
        "ZOVVERSION=28A.01.02 -> ok",
        "[ZOVVERSION] = \"28A.01.02\" -> ok", "shortcut written: ", "batch written: ", "started: "})
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  // Records are written on several threads, yet the log lists each container's files in the
  // records' order (folder, then name, case folded) and ahead of the container's summary line.
  {
    std::istringstream lines(written);
    std::string line;
    std::vector<std::string> keys;
    size_t files = 0;
    const std::string mark = "file written: d:\\clarion11\\";
    while (std::getline(lines, line)) {
      if (line.find(" unpacked: ") != std::string::npos) {
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << line;
        files += keys.size();
        keys.clear();
        continue;
      }
      const size_t at = line.find(mark);
      if (at == std::string::npos || line.find("accessory\\qnl\\") != std::string::npos) continue;
      std::string path = line.substr(at + mark.size(), line.find(" -> ") - at - mark.size());
      for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Folder, then name: the folder's end sorts before any character of a name.
      const size_t slash = path.rfind('\\');
      keys.push_back(slash == std::string::npos
                         ? std::string(1, '\x01') + path
                         : path.substr(0, slash + 1) + '\x01' + path.substr(slash + 1));
    }
    EXPECT_GT(files, 10u);
  }

  // A second check finds nothing changed; a reinstall finds every file current.
  RunResult check = Run({"check", "c11"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("Containers Changed Since Last Update\nNumber of Containers "
                              "Requiring Update = (0)\nNo Containers Changed!"),
            std::string::npos)
      << check.output;
  RunResult again = Run({"install", "c11", "--yes", "--log", log});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(
      ReadHostFile(log).find("file current: d:\\clarion11\\template\\win\\zov1.tpw -> skipped"),
      std::string::npos);

  // A republished toolkit with one file changed: exactly the container that holds it.
  const std::string changed = "libsrc/win/qnl2.clw";
  published_->Change(changed, "  MEMBER()\r\n! changed\r\n");
  const int holder = ContainerOf(published_->Tree(), changed);
  ASSERT_NE(holder, 0);
  RunResult recheck = Run({"check", "c11"});
  EXPECT_EQ(recheck.exitCode, 0) << recheck.output;
  EXPECT_NE(recheck.output.find("Number of Containers Requiring Update = (1)\nzovsetupc11_" +
                                std::to_string(holder) + ".qzo"),
            std::string::npos)
      << recheck.output;
}

TEST_F(RoadTest, WithoutATerminalOrYesTheRoadStopsAtTheDownloadQuestion) {
  RunResult r = Run({"road", "c11"});
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(r.output.find("Download ZOV Containers for Clarion 11 to directory?\nd:\\clarion11\\"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\zovsetupc11_1.qzo")));
  EXPECT_FALSE(Installed("readme.txt"));
}

TEST_F(RoadTest, AFailedDownloadStopsBeforeAnyExtraction) {
  PrivateServer server(published_->Tree(), CertDir());
  fs::remove(server.Tree() + "/updatesc11new/zovsetupc11_3.qzo");
  UsePrivate(server);
  RunResult r = Run({"install", "c11", "--download", "--yes"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Download failed.\nFailure on zovsetupc11_3.qzo"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("C11 Installation Cancelled!"), std::string::npos);
  // Containers fetched before stay; nothing was unpacked.
  EXPECT_TRUE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\zovsetupc11_2.qzo")));
  EXPECT_FALSE(Installed("readme.txt"));
}

TEST_F(RoadTest, AContainerThatDoesNotMatchItsListedChecksumIsRemoved) {
  PrivateServer server(published_->Tree(), CertDir());
  {
    // Damaged on the server after the list was made.
    std::string bytes = ReadHostFile(server.Tree() + "/updatesc11new/zovsetupc11_2.qzo");
    bytes[bytes.size() / 2] ^= 0x55;
    WriteHostFile(server.Tree() + "/updatesc11new/zovsetupc11_2.qzo", bytes);
  }
  UsePrivate(server);
  RunResult r = Run({"install", "c11", "--download", "--yes"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Failure on zovsetupc11_2.qzo"), std::string::npos) << r.output;
  EXPECT_FALSE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\zovsetupc11_2.qzo")));
  EXPECT_FALSE(Installed("readme.txt"));
}

TEST_F(RoadTest, AnExtractionWithFilesNotWrittenIsNotCalledComplete) {
  // A folder stands where the toolkit's readme.txt goes.
  fs::create_directories(HostOf("d:\\clarion11\\") + "/readme.txt");
  const std::string log = platform_.Root() + "/install.log";
  RunResult r = Run({"install", "c11", "--download", "--yes", "--log", log});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output.find("Installation Complete!"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("zovsetup: d:\\clarion11\\readme.txt not written"), std::string::npos)
      << r.output;
  EXPECT_NE(ReadHostFile(log).find("file not written: d:\\clarion11\\readme.txt -> failed"),
            std::string::npos);
  // The other files were unpacked; the finishing did not run.
  EXPECT_TRUE(Installed("template/win/zov1.tpw"));
  EXPECT_EQ(ReadHostFile(HostOf("d:\\clarion11\\data\\options\\clarion-tools.xml"))
                .find("d:\\clarion11\\"),
            std::string::npos);
}

TEST_F(RoadTest, SideCommandsDownloadIntoTheWorkingFolderAndCancelChangesNothing) {
  struct Case {
    const char* command;
    const char* file;
  };
  for (const Case& c : {Case{"cert", "zovcert.zip"}, Case{"todo", "zovtodo.txt"}}) {
    const std::string local = platform_.Root() + "/c/" + c.file;
    RunResult declined = Run({c.command});
    EXPECT_EQ(declined.exitCode, 3) << declined.output;
    EXPECT_FALSE(HostExists(local)) << c.command;
    EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\zov\\zovsnapedit", "LastOpenDoc"), "");

    RunResult done = Run({c.command, "--yes"});
    EXPECT_EQ(done.exitCode, 0) << done.output;
    EXPECT_EQ(
        ReadHostFile(local),
        ReadHostFile(fs::path(published_->Tree()).parent_path().string() + "/updates/" + c.file));
  }
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\zov\\zovsnapedit", "LastOpenDoc"),
            "c:\\zovtodo.txt");
}

}  // namespace
}  // namespace zov::test
