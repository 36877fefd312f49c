// The unattended road through zovsetup against the real zovserve over TLS on 127.0.0.1: STEP 1,
// 2, 4 and 5, the installed tree, the recorded version, repeated checks and republished
// toolkits, and the ways a road fails.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "containers/install_transaction.h"
#include "containers/state_lines.h"
#include "containers/touch_log.h"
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

// The lines of an install log that tell the road's course, without their time stamps and
// durations: status prompts, fetches, unpacked containers and messages.
std::vector<std::string> Course(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 20) continue;
    std::string entry = line.substr(20);  // after "2026-12-13 02:10:11 "
    for (const char* kind : {"status: ", "fetched: ", "unpacked: ", "message: "}) {
      if (entry.rfind(kind, 0) != 0) continue;
      // "TARGET, 12.0 KiB in 0.05 s -> ok" and "SOURCE, 3 of 3 records in ..." lose their figures.
      const size_t comma = entry.find(", ");
      const size_t arrow = entry.rfind(" -> ");
      if (kind[0] != 's' && kind[0] != 'm' && comma != std::string::npos &&
          arrow != std::string::npos && comma < arrow)
        entry.erase(comma, arrow - comma);
      out.push_back(entry);
    }
  }
  return out;
}

// The lines of the program's output that start with one of the prefixes, in order.
std::vector<std::string> LinesStarting(const std::string& output,
                                       const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    for (const std::string& p : prefixes)
      if (line.rfind(p, 0) == 0) out.push_back(line.substr(0, line.find(':')));
  return out;
}

std::string Container(int n) {
  return "zovsetupc11_" + std::to_string(n) + ".qzo";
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
  // The IDE's own assembly registrar, which STEP 5 runs through a batch.
  WriteHostFile(HostOf(Windows("accessory/bin/regasm.exe")), "MZ");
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
  // Every registry value the road's writers set (settings, version, search path, registration)
  // is in a key the uninstall owns: one set elsewhere would make the log of changes refused,
  // and the uninstall with it.
  {
    TouchLog touched(platform_.GetFiles(), platform_.GetRegistry(), kRoot);
    ASSERT_TRUE(touched.Load());
    size_t values = 0;
    for (const TouchEntry& e : touched.Entries()) {
      if (e.kind != 'G' && e.kind != 'K') continue;
      EXPECT_TRUE(state::OwnedKey(e.a, e.b, e.kind == 'K'))
          << "hive " << e.a << " key " << e.b << " is written but not the toolkit's";
      values += e.kind == 'G';
    }
    EXPECT_GT(values, 2u);
  }
  const std::string written = ReadHostFile(log);
  // STEP 4 finished the release, so STEP 5 of the same road does not finish (and ask) again.
  {
    const std::string question = "message: Register ZOV (C11) Templates?";
    size_t asked = 0;
    for (size_t at = written.find(question); at != std::string::npos;
         at = written.find(question, at + 1))
      ++asked;
    EXPECT_EQ(asked, 1u) << written;
    EXPECT_NE(written.find("zovregisternetdllsc11.bat"), std::string::npos) << written;
    EXPECT_EQ(road.output.find("zovhttpssetup28"), std::string::npos) << road.output;
  }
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
    const std::string mark = "file staged: d:\\clarion11\\";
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

  // Containers are fetched while earlier ones are unpacked, yet output and log read exactly as
  // on the road that fetches all six before unpacking the first.
  {
    std::vector<std::string> expected;
    const std::string qnl = "d:\\clarion11\\accessory\\qnl\\";
    for (int n = 1; n <= 6; ++n)
      for (const std::string& e : {"status: Downloading Container " + Container(n),
                                   std::string("status: Downloading Requested File..."),
                                   "fetched: " + qnl + Container(n) + " -> ok",
                                   std::string("status: Requested File Downloaded OK.")})
        expected.push_back(e);
    for (int n = 1; n <= 6; ++n) {
      expected.push_back("status: Extracting Container " + Container(n));
      expected.push_back("unpacked: " + qnl + Container(n) + " -> done");
    }
    expected.push_back("status: ZOV Clarion C11 Installation Complete!");
    std::vector<std::string> course = Course(written);
    const auto first = std::find(course.begin(), course.end(), expected.front());
    ASSERT_NE(first, course.end()) << written;
    course.erase(course.begin(), first);
    ASSERT_GE(course.size(), expected.size()) << written;
    course.resize(expected.size());
    EXPECT_EQ(course, expected) << written;

    std::vector<std::string> shown;
    for (int n = 1; n <= 6; ++n) shown.push_back("fetch " + Container(n));
    for (int n = 1; n <= 6; ++n) shown.push_back("unpack " + Container(n));
    std::vector<std::string> printed = LinesStarting(road.output, {"fetch zovsetup", "unpack "});
    EXPECT_EQ(printed, shown) << road.output;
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
  EXPECT_EQ(recheck.exitCode, 6) << recheck.output;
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

// Container 3 is fetched while container 2 is unpacked. When its fetch fails, or what arrives
// is not the listed copy, the road stops as the sequential road does: the message names it,
// nothing of it is unpacked, nothing after it is fetched or unpacked, and what the containers
// before it brought never takes an old file's place.
TEST_F(RoadTest, AFailedFetchOrCheckStopsTheRoadAfterTheContainersBeforeIt) {
  struct Case {
    const char* what;
    bool missing;  // else damaged after the list was made
  };
  for (const Case& c : {Case{"missing on the server", true}, Case{"damaged", false}}) {
    SCOPED_TRACE(c.what);
    PrivateServer server(published_->Tree(), CertDir());
    const std::string served = server.Tree() + "/updatesc11new/" + Container(3);
    if (c.missing) {
      fs::remove(served);
    } else {
      std::string bytes = ReadHostFile(served);
      bytes[bytes.size() / 2] ^= 0x55;
      WriteHostFile(served, bytes);
    }
    UsePrivate(server);
    fs::remove_all(HostOf(kRoot));
    fs::create_directories(HostOf(kRoot) + "/accessory/bin");
    const std::string log = platform_.Root() + "/failed.log";
    fs::remove(log);
    RunResult r = Run({"install", "c11", "--download", "--yes", "--log", log});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const size_t unpacked2 = r.output.find("unpack " + Container(2) + ": ");
    const size_t failure = r.output.find("Download failed.\nFailure on " + Container(3));
    EXPECT_NE(unpacked2, std::string::npos) << r.output;
    EXPECT_NE(failure, std::string::npos) << r.output;
    EXPECT_LT(unpacked2, failure) << r.output;
    EXPECT_NE(r.output.find("C11 Installation Cancelled!"), std::string::npos);
    EXPECT_EQ(r.output.find("Installation Complete!"), std::string::npos);
    for (int n = 3; n <= 6; ++n) {
      EXPECT_EQ(r.output.find("unpack " + Container(n)), std::string::npos) << n;
      EXPECT_EQ(ReadHostFile(log).find("Extracting Container " + Container(n)), std::string::npos);
    }
    for (int n = 4; n <= 6; ++n)
      EXPECT_EQ(r.output.find("fetch " + Container(n)), std::string::npos) << n;
    // The containers fetched before stay; a refused copy is gone.
    EXPECT_TRUE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\" + Container(2))));
    if (!c.missing) {
      EXPECT_FALSE(HostExists(HostOf("d:\\clarion11\\accessory\\qnl\\" + Container(3))));
    }
    // The containers before it were unpacked, but nothing of the new version is in place.
    for (const auto& [relative, data] : published_->Files())
      EXPECT_FALSE(Installed(relative)) << relative;
    // STEP 3 then installs nothing of a version whose containers are not all on disk, names
    // them and is not called complete.
    RunResult step3 = Run({"install", "c11", "--yes"});
    EXPECT_EQ(step3.exitCode, 1) << step3.output;
    EXPECT_NE(step3.output.find("These containers are missing:"), std::string::npos)
        << step3.output;
    EXPECT_NE(step3.output.find(Container(4)), std::string::npos) << step3.output;
    EXPECT_EQ(step3.output.find("Installation Complete!"), std::string::npos) << step3.output;
    for (const auto& [relative, data] : published_->Files())
      EXPECT_FALSE(Installed(relative)) << relative;
  }
}

// While another program holds the root, STEP 5 writes nothing and says who holds it, and
// `info` names the holder; `info` also tells a finishing that did not run and whether a
// rollback can run, and why not.
TEST_F(RoadTest, InfoAndRegisterTellTheLockTheFinishingAndTheRollback) {
  ASSERT_EQ(Run({"road", "c11", "--yes"}).exitCode, 0);
  const std::string state = HostOf(std::string(kRoot) + ".zovsetup");
  {
    RootLock held(platform_.GetFiles(), kRoot);
    ASSERT_TRUE(held.Acquire());
    const std::string batch =
        HostOf(std::string(kRoot) + "accessory\\bin\\zovregisternetdllsc11.bat");
    fs::remove(batch);
    RunResult reg = Run({"register", "c11", "--yes"});
    EXPECT_NE(reg.exitCode, 0) << reg.output;
    EXPECT_NE(reg.output.find("Another installation into d:\\clarion11\\ is under way (process "),
              std::string::npos)
        << reg.output;
    EXPECT_FALSE(HostExists(batch)) << "nothing written while another holds the root";
    RunResult info = Run({"info", "c11"});
    EXPECT_NE(info.output.find("An installation into d:\\clarion11\\ is under way (process "),
              std::string::npos)
        << info.output;
  }
  const struct {
    const char* what;
    std::function<void()> make;
    const char* line;
  } cases[] = {
      {"after the first install", [] {},
       "Previous toolkit kept for rollback: 0 replaced files, 0 bytes in "
       "d:\\clarion11\\.zovsetup\\previous"},
      {"a finishing that did not run",
       [&] {
         InstalledRecord record;
         ASSERT_TRUE(ReadInstalled(platform_.GetFiles(), kRoot, record));
         record.finished = false;
         WriteHostFile(state + "/installed", record.Text());
       },
       "The finishing of the last install into d:\\clarion11\\ has not run; run STEP 4 "
       "(zovsetup install c11) again."},
      {"a damaged kept plan",
       [&] { WriteHostFile(state + "/previous/plan", "ZOVPREVIOUS 2\nM\n"); },
       "No rollback is possible: The kept previous toolkit of d:\\clarion11\\ is damaged: "},
      {"none kept", [&] { fs::remove_all(state + "/previous"); },
       "No previous toolkit is kept for rollback."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    RunResult info = Run({"info", "c11"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find(c.line), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("is under way"), std::string::npos) << info.output;
  }
}

// A rollback right after the first install takes the version away with the files: neither the
// template INI nor the settings name one.
TEST_F(RoadTest, ARollbackOfTheFirstInstallLeavesNoVersionNamed) {
  const std::string ini = std::string(kRoot) + "accessory\\bin\\qnl11tpl.ini";
  ASSERT_EQ(Run({"road", "c11", "--yes"}).exitCode, 0);
  ASSERT_EQ(platform_.GetProfile().Read("ZOV (ZOVARI)", "ZOVVERSION", "", ini), "28A.01.02");
  RunResult rollback = Run({"rollback", "c11", "--yes"});
  ASSERT_EQ(rollback.exitCode, 0) << rollback.output;
  for (const char* key : {"VERSION", "ZOVVERSION"})
    EXPECT_EQ(platform_.GetProfile().Read("ZOV (ZOVARI)", key, "", ini), "") << key;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"), "");
  EXPECT_FALSE(Installed("template/win/zov1.tpw"));
  RunResult info = Run({"info", "c11"});
  EXPECT_NE(info.output.find("No previous toolkit is kept for rollback."), std::string::npos)
      << info.output;
}

// STEP 3 installs nothing from containers that are not all of one version.
TEST_F(RoadTest, StepThreeRefusesContainersOfMixedVersions) {
  ASSERT_EQ(Run({"road", "c11", "--yes"}).exitCode, 0);
  const std::string copy = HostOf(std::string(kRoot) + "accessory\\qnl\\" + Container(2));
  const std::string other = HostOf(std::string(kRoot) + "accessory\\qnl\\" + Container(3));
  WriteHostFile(copy, ReadHostFile(other));  // another copy than the list and the record name
  const std::string tpw = ReadHostFile(HostOf(std::string(kRoot) + "template\\win\\zov1.tpw"));
  RunResult step3 = Run({"install", "c11", "--yes"});
  EXPECT_EQ(step3.exitCode, 1) << step3.output;
  EXPECT_NE(step3.output.find("These containers are not all of one version:"), std::string::npos)
      << step3.output;
  EXPECT_NE(step3.output.find("Nothing was installed; the toolkit in place is whole."),
            std::string::npos)
      << step3.output;
  EXPECT_EQ(step3.output.find("Installation Complete!"), std::string::npos) << step3.output;
  EXPECT_EQ(ReadHostFile(HostOf(std::string(kRoot) + "template\\win\\zov1.tpw")), tpw);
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
  // Nothing of the new version went in place; the finishing did not run.
  EXPECT_FALSE(Installed("template/win/zov1.tpw"));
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
