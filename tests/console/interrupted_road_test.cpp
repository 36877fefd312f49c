// The road from one toolkit version to the next as one transaction: killed (SIGKILL) at many
// instants spread over the downloads, the unpacking, the commit and the finishing, the next start
// of zovsetup finds the root holding one whole toolkit, the version recorded for it, and an
// update check that names exactly the containers still to install; a following STEP 4 ends with
// the new toolkit. A rollback puts the previous toolkit back, and an uninstall leaves the root,
// the registry and the user's folders as they were before the first road.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zovsetup_fixture.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::microseconds;

constexpr const char* kOld = "28A.01.00";
constexpr const char* kNew = "28B.02.00";
constexpr const char* kToolsFile = "data/options/clarion-tools.xml";

// A toolkit of `files` small files in a dozen folders; `mark` makes every file differ between
// versions.
std::map<std::string, std::string> MakeToolkit(const std::string& dir, int files,
                                               const std::string& mark) {
  std::map<std::string, std::string> out;
  for (int i = 0; i < files; ++i) {
    const std::string rel =
        "libsrc/f" + std::to_string(i % 12) + "/qnl" + std::to_string(i) + ".clw";
    out[rel] = "  MEMBER() ! " + mark + "\r\n" + std::string(500 + 37 * (i % 50), 'a' + i % 26);
  }
  out["readme.txt"] = "ZOV toolkit " + mark + "\r\n";
  out[kToolsFile] = "<Tools><Tool Command=\"c:\\c11\\accessory\\bin\\qnlcmp.exe\" v=\"" + mark +
                    "\"/></Tools>\r\n";
  fs::remove_all(dir);
  for (const auto& [rel, data] : out) WriteHostFile(dir + "/" + rel, data);
  return out;
}

class InterruptedRoadTest : public ZovsetupTest {
 protected:
  // Publishes the old toolkit, serves it and registers the root; the road is not run.
  void ServeOld() {
    old_ = MakeToolkit(dir_ / "toolkit", 240, "old");
    ASSERT_EQ(RunZovserve({"cert", "--out", dir_ / "cert"}), 0);
    Publish(kOld);
    ASSERT_TRUE(server_.Start(
        {"--root", dir_ / "tree", "--cert", dir_ / "cert", "--listen", "127.0.0.1:0"}));
    store_.PutSetting("Config", "ServerUrl", server_.BaseUrl());
    store_.PutSetting("Config", "ExtraCaFile", dir_ / "cert/ca.pem");
    platform_.GetRegistry().WriteString(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11",
                                        "root", "d:\\clarion11\\");
  }
  void Publish(const std::string& version) {
    ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", dir_ / "toolkit", "--out",
                           dir_ / "tree", "--version", version}),
              0);
  }
  std::string RootHost() { return HostOf("d:\\clarion11\\"); }

  // Which version every toolkit file holds: kOld, kNew, or "" for a mix (with the odd file).
  std::string TreeVersion(std::string& odd) {
    int old = 0, fresh = 0;
    for (const auto& [rel, data] : old_) {
      if (rel == kToolsFile) continue;
      const std::string there = ReadHostFile(RootHost() + "/" + rel);
      if (there == data)
        ++old;
      else if (new_.count(rel) && there == new_[rel])
        ++fresh;
      else
        odd = rel;
    }
    const int all = static_cast<int>(old_.size()) - 1;
    return old == all ? kOld : fresh == all ? kNew : "";
  }

  // Temporary files anywhere in the root but our state folder.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(RootHost()); it != fs::end(it); ++it) {
      const std::string name = it->path().filename().string();
      if (name == ".zovsetup") {
        it.disable_recursion_pending();
        continue;
      }
      if (name.size() == 13 && name.rfind("zov", 0) == 0 && name.find(".tmp") == 9)
        out.push_back(it->path().string());
    }
    return out;
  }

  void RestoreOld() {
    fs::remove_all(RootHost());
    fs::copy(saved_ / "root", RootHost(), fs::copy_options::recursive);
    platform_.GetRegistry().WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION",
                                        kOld);
  }

  TempDir dir_;
  TempDir saved_;
  ServerProcess server_;
  std::map<std::string, std::string> old_, new_;
  std::string oldTools_;  // the old tools file as the finishing left it
};

// The instants are dealt out to four shards that run side by side, each with every stretch of
// the road.
class KilledRoadTest : public InterruptedRoadTest, public ::testing::WithParamInterface<int> {};
constexpr int kShards = 4;

TEST_P(KilledRoadTest, AKillAtAnyInstantLeavesOneWholeToolkitAndTheTruth) {
  // The old toolkit, installed by a whole road.
  ServeOld();
  RunResult first = Run({"road", "c11", "--yes"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  fs::copy(RootHost(), saved_ / "root", fs::copy_options::recursive);
  oldTools_ = ReadHostFile(RootHost() + "/" + kToolsFile);

  // Every file changes in the new version.
  new_ = MakeToolkit(dir_ / "toolkit", 240, "new");
  Publish(kNew);

  // An uninterrupted road gives the length of each stretch.
  const std::string lastUnpack = "unpack zovsetupc11_6.qzo: ";
  const std::string complete = "ZOV Clarion C11 Installation Complete!";
  RestoreOld();
  RunResult whole =
      RunKilled({"road", "c11", "--yes"}, {"", std::chrono::hours(1), {lastUnpack, complete}});
  ASSERT_EQ(whole.exitCode, 0) << whole.output;
  std::string odd;
  ASSERT_EQ(TreeVersion(odd), kNew) << odd;
  const std::string newTools = ReadHostFile(RootHost() + "/" + kToolsFile);
  const std::string rawTools = new_[kToolsFile];
  ASSERT_TRUE(whole.seen.count(lastUnpack) && whole.seen.count(complete)) << whole.output;
  const auto road = whole.seen[complete] + microseconds(200000);
  const auto commit = whole.seen[complete] - whole.seen[lastUnpack];

  struct Instant {
    std::string marker;
    microseconds delay;
  };
  std::vector<Instant> instants;
  for (int i = 0; i < 64; ++i) instants.push_back({"", road * (2 * i + 1) / 128});
  for (int i = 0; i < 24; ++i) instants.push_back({lastUnpack, commit * 13 * i / 240});
  for (int i = 0; i < 16; ++i) instants.push_back({complete, microseconds(12000) * i});

  int oldSeen = 0, newSeen = 0, recovered = 0;
  for (size_t k = static_cast<size_t>(GetParam()); k < instants.size(); k += kShards) {
    const Instant& at = instants[k];
    SCOPED_TRACE((at.marker.empty() ? "from the start" : "after \"" + at.marker + "\"") + " + " +
                 std::to_string(at.delay.count()) + " us");
    RestoreOld();
    RunKilled({"road", "c11", "--yes"}, {at.marker, at.delay, {}});
    const bool unfinished = fs::exists(RootHost() + "/.zovsetup/journal") ||
                            fs::exists(RootHost() + "/.zovsetup/commit");

    // The next start settles the root first, and its update check tells the truth.
    RunResult check = Run({"check", "c11"});
    // 6: the check found updates waiting (a road stopped before its commit).
    ASSERT_TRUE(check.exitCode == 0 || check.exitCode == 6) << check.output;
    if (unfinished) {
      ++recovered;
      EXPECT_TRUE(check.output.find("zovsetup: Finished the interrupted install") !=
                      std::string::npos ||
                  check.output.find("zovsetup: Undid the interrupted install") != std::string::npos)
          << check.output;
    }
    const std::string version = TreeVersion(odd);
    ASSERT_NE(version, "") << "a mix of two versions; " << odd << "\n" << check.output;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"), version);
    EXPECT_EQ(platform_.GetProfile().Read("ZOV (ZOVARI)", "ZOVVERSION", "",
                                          "d:\\clarion11\\accessory\\bin\\qnl11tpl.ini"),
              version);
    const std::string tools = ReadHostFile(RootHost() + "/" + kToolsFile);
    if (version == kOld) {
      ++oldSeen;
      EXPECT_EQ(tools, oldTools_);
      EXPECT_NE(check.output.find("Number of Containers Requiring Update = (6)"), std::string::npos)
          << check.output;
    } else {
      ++newSeen;
      // Killed during the finishing, the tools file may still name its placeholder root.
      EXPECT_TRUE(tools == newTools || tools == rawTools);
      EXPECT_NE(check.output.find("Number of Containers Requiring Update = (0)"), std::string::npos)
          << check.output;
    }
  }
  // The instants fell on both sides of the commit, and on unfinished installs.
  EXPECT_GT(oldSeen, 2);
  EXPECT_GT(newSeen, 2);
  EXPECT_GT(recovered, 2);

  // From whatever the last kill left, STEP 4 completes the new toolkit.
  RunResult finish = Run({"install", "c11", "--download", "--yes"});
  EXPECT_EQ(finish.exitCode, 0) << finish.output;
  EXPECT_EQ(TreeVersion(odd), kNew) << odd;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"), kNew);
}

INSTANTIATE_TEST_SUITE_P(Shards, KilledRoadTest, ::testing::Range(0, kShards));

// Every file and folder below the platform's drives (the root, the desktop, the Start menu and
// the launchers' folders are all there) with its content, and every registry value.
std::map<std::string, std::string> Snapshot(TestPlatform& platform) {
  std::map<std::string, std::string> out;
  for (const char* drive : {"c", "d"}) {
    const fs::path base = platform.Root() + "/" + drive;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it)
      out["file " + it->path().lexically_relative(platform.Root()).string()] =
          it->is_directory() ? "<folder>" : ReadHostFile(it->path().string());
  }
  Registry& reg = platform.GetRegistry();
  std::vector<std::pair<Hive, std::string>> keys = {{Hive::CurrentUser, ""},
                                                    {Hive::LocalMachine, ""}};
  while (!keys.empty()) {
    auto [hive, key] = keys.back();
    keys.pop_back();
    out["key " + std::string(HiveName(hive)) + "\\" + key] = "";
    for (const RegNamedValue& v : reg.Values(hive, key))
      out["value " + std::string(HiveName(hive)) + "\\" + key + " " + v.name] =
          std::to_string(static_cast<int>(v.value.type)) + ":" + v.value.data;
    for (const std::string& sub : reg.SubKeys(hive, key))
      keys.push_back({hive, key.empty() ? sub : key + "\\" + sub});
  }
  return out;
}

TEST_F(InterruptedRoadTest, RollbackPutsThePreviousToolkitBackAndUninstallLeavesNothing) {
  ServeOld();
  // What the root and the machine hold before the toolkit comes: an IDE file the toolkit
  // replaces, a search path of the machine's own, and the folders every desktop has (the
  // shell's special folders, the launchers' folders).
  platform_.GetShell().SpecialFolder(0);
  platform_.GetShell().SpecialFolder(23);
  fs::create_directories(platform_.Root() + "/c/Desktop");
  fs::create_directories(platform_.Root() + "/c/.local/share/applications");
  WriteHostFile(RootHost() + "/readme.txt", "the IDE's own readme\r\n");
  // The user's own template INI, which the road's steps edit.
  WriteHostFile(RootHost() + "/accessory/bin/qnl11tpl.ini", "[Mine]\r\nKept=yes\r\n");
  platform_.GetRegistry().Write(
      Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
      "Path", RegValue::String("c:\\windows;c:\\tools", RegType::ExpandSz));
  const auto before = Snapshot(platform_);

  ASSERT_EQ(Run({"road", "c11", "--yes"}).exitCode, 0);
  std::string odd;
  ASSERT_EQ(TreeVersion(odd), kOld) << odd;
  new_ = MakeToolkit(dir_ / "toolkit", 240, "new");
  Publish(kNew);
  ASSERT_EQ(Run({"road", "c11", "--yes"}).exitCode, 0);
  ASSERT_EQ(TreeVersion(odd), kNew) << odd;

  // What the kept toolkit costs.
  RunResult info = Run({"info", "c11"});
  EXPECT_NE(info.output.find("Previous toolkit kept for rollback (version 28A.01.00): 242 "
                             "replaced files, "),
            std::string::npos)
      << info.output;

  // The user edits a file of the new toolkit; the rollback keeps the edit and names it.
  WriteHostFile(RootHost() + "/libsrc/f1/qnl1.clw", "my edit\r\n");
  const std::string log = platform_.Root() + "/rollback.log";
  RunResult rollback = Run({"rollback", "c11", "--yes", "--log", log});
  ASSERT_EQ(rollback.exitCode, 0) << rollback.output;
  EXPECT_NE(rollback.output.find("d:\\clarion11\\libsrc\\f1\\qnl1.clw (kept as "
                                 "d:\\clarion11\\libsrc\\f1\\qnl1.clw.user)"),
            std::string::npos)
      << rollback.output;
  EXPECT_EQ(ReadHostFile(RootHost() + "/libsrc/f1/qnl1.clw.user"), "my edit\r\n");
  EXPECT_EQ(TreeVersion(odd), kOld) << odd;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"), kOld);
  EXPECT_NE(ReadHostFile(log).find("Rollback Complete"), std::string::npos);
  // Once: nothing is kept any more, and the update check names every container again.
  EXPECT_EQ(Run({"rollback", "c11", "--yes"}).exitCode, 1);
  EXPECT_NE(Run({"check", "c11"}).output.find("Number of Containers Requiring Update = (6)"),
            std::string::npos);
  // The road again, then the uninstall.
  ASSERT_EQ(Run({"road", "c11", "--yes"}).exitCode, 0);
  ASSERT_EQ(TreeVersion(odd), kNew) << odd;

  // The user changes one file of the toolkit; the uninstall keeps it and says so.
  const std::string mine = RootHost() + "/libsrc/f0/qnl0.clw";
  WriteHostFile(mine, "mine\r\n");
  RunResult uninstall = Run({"uninstall", "c11", "--yes"});
  ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output;
  EXPECT_NE(uninstall.output.find("d:\\clarion11\\libsrc\\f0\\qnl0.clw"), std::string::npos)
      << uninstall.output;

  auto after = Snapshot(platform_);
  EXPECT_EQ(after["file d/clarion11/libsrc/f0/qnl0.clw"], "mine\r\n");
  after.erase("file d/clarion11/libsrc");
  after.erase("file d/clarion11/libsrc/f0");
  after.erase("file d/clarion11/libsrc/f0/qnl0.clw");
  EXPECT_EQ(after["file d/clarion11/libsrc/f1/qnl1.clw.user"], "my edit\r\n");
  after.erase("file d/clarion11/libsrc/f1");
  after.erase("file d/clarion11/libsrc/f1/qnl1.clw.user");
  // The lock outlives the uninstall: its holder had it open to the end.
  EXPECT_TRUE(after.count("file d/clarion11/.zovsetup/lock"));
  after.erase("file d/clarion11/.zovsetup");
  after.erase("file d/clarion11/.zovsetup/lock");
  for (const auto& [what, data] : before)
    EXPECT_TRUE(after.count(what) && after[what] == data) << what << " is not as it was";
  for (const auto& [what, data] : after)
    EXPECT_TRUE(before.count(what)) << what << " was left behind";
}

}  // namespace
}  // namespace zov::test
