// The installation road against the real zovserve over TLS on 127.0.0.1: a published toolkit,
// the update check, the download and install with the finishing, and the side commands, run
// through the same steps as the command menu with scripted answers and virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/container_updates.h"
#include "net/setup_http_client.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "platform/posix/internet/curl_internet.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "server_process.h"
#include "shell/command_menu.h"
#include "shell/post_install.h"
#include "shell/setup_steps.h"
#include "shell/splash.h"
#include "support/temp_env.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"
#include "util/crc.h"
#include "util/launch_report.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoot = "d:\\clarion11\\";
constexpr const char* kVersion = "28A.00.07";

// The toolkit as its maker lays it out: one folder per part, files at the top as well.
const std::map<std::string, std::string>& Toolkit() {
  static const std::map<std::string, std::string> files{
      {"readme.txt", "The ZOV toolkit\r\n"},
      {"accessory/bin/qnlcmp.exe", std::string(30000, 'x')},
      {"accessory/bin/zovsnapedit.exe", "editor"},
      {"accessory/qnl/todo/zovtodo.clw", "! to do\r\n"},
      {"qnlapps/apps/one.app", std::string(50000, 'a')},
      {"libsrc/qnl.inc", std::string(20000, 'i')},
      {"template/qnl.tpl", std::string(15000, 't')},
      {"images/logo.bmp", std::string(12000, 'b')},
      {"docs/guide.txt", std::string(9000, 'd')},
  };
  return files;
}

class RoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    shared_ = new TempDir();
    for (const auto& [path, data] : Toolkit()) WriteHostFile(*shared_ / ("toolkit/" + path), data);
    WriteHostFile(*shared_ / "updates/zovtodo.txt", "next: faster\r\n");
    WriteHostFile(*shared_ / "updates/zovcert.zip", "PK certificate");
    ASSERT_EQ(RunZovserve({"cert", "--out", *shared_ / "cert"}), 0);
    std::string output;
    ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", *shared_ / "toolkit", "--out",
                           *shared_ / "published", "--version", kVersion, "--updates",
                           *shared_ / "updates"},
                          &output),
              0)
        << output;
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  RoadTest() {
    // Each test serves its own copy of the published tree, so it may damage it.
    fs::copy(*shared_ / "published", tree_.Path(), fs::copy_options::recursive);
    EXPECT_TRUE(server_.Start({"--root", tree_.Path(), "--cert", *shared_ / "cert"}));
    SettingsStore settings(pt_.GetRegistry());
    settings.PutSetting("Config", "ServerUrl", server_.BaseUrl());
    settings.PutSetting("Config", "ExtraCaFile", *shared_ / "cert/ca.pem");
    EXPECT_TRUE(pt_.GetRegistry().WriteString(Hive::LocalMachine,
                                              "SOFTWARE\\SoftVelocity\\Clarion11", "root", kRoot));
    fs::create_directories(pt_.Host("d:\\") + "/clarion11/accessory/bin");
    fs::create_directories(pt_.Host("d:\\") + "/work");
    EXPECT_TRUE(pt_.GetFiles().SetCurrentDirectory("d:\\work"));
    // Programs, batches and archives are "opened" by copying them where the test can see them:
    // nothing outside the temp folder runs.
    fs::create_directories(Started());
    for (const char* ext : {"exe", "bat", "zip"})
      Associate(ext, "/bin/cp \"%1\" \"" + Started() + "/\"");
    SetLaunchFailureSink([this](const std::string& file, const std::string& reason) {
      launchFailures_.push_back(file + ": " + reason);
    });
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
                                                     &documentView_,
                                                     {}});
  }
  ~RoadTest() override { SetLaunchFailureSink({}); }

  void Associate(const std::string& ext, const std::string& command) {
    Registry& reg = pt_.GetRegistry();
    const std::string cls = "zovroad." + ext;
    ASSERT_TRUE(reg.WriteString(Hive::CurrentUser, "Software\\Classes\\." + ext, "", cls));
    ASSERT_TRUE(reg.WriteString(
        Hive::CurrentUser, "Software\\Classes\\" + cls + "\\shell\\open\\command", "", command));
  }

  std::string Started() const { return pt_.Root() + "/started"; }
  std::string RootHost(const std::string& relative) const {
    return pt_.Root() + "/d/clarion11/" + relative;
  }
  std::string Served(int n) const {
    return tree_ / ("updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo");
  }
  std::string Local(int n) const {
    return RootHost("accessory/qnl/zovsetupc11_" + std::to_string(n) + ".qzo");
  }
  const std::vector<ShownMessage>& Messages() { return desktop_.ScriptUi().Messages(); }
  std::string Prompt() { return window_.Control("?DOWNLOADPROMPT")->text; }
  std::string Reg(std::string_view key, std::string_view name) {
    return pt_.GetRegistry().ReadString(Hive::CurrentUser, key, name);
  }
  // Files of the toolkit found under the root with the published bytes.
  int InstalledFiles() {
    int same = 0;
    for (const auto& [path, data] : Toolkit())
      if (HostExists(RootHost(path)) && ReadHostFile(RootHost(path)) == data) ++same;
    return same;
  }
  // What a handler received; it runs on its own, so look until it is there (or give up).
  std::string WaitStarted(const std::string& name) {
    const std::string path = Started() + "/" + name;
    for (int i = 0; i < 1000 && ReadHostFile(path).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadHostFile(path);
  }
  bool Finished() { return !Reg(kEditorKey, "LastOpenDoc").empty(); }

  static TempDir* shared_;
  TempDir tree_;
  ServerProcess server_;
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
  std::vector<std::string> launchFailures_;
};

TempDir* RoadTest::shared_ = nullptr;

TEST_F(RoadTest, CheckThenDownloadInstallsThePublishedToolkitAndFinishes) {
  ASSERT_TRUE(steps_->CheckContainerUpdates("C11 "));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text,
            "Number of Containers Requiring Update = (6)|zovsetupc11_1.qzo|zovsetupc11_2.qzo|"
            "zovsetupc11_3.qzo|zovsetupc11_4.qzo|zovsetupc11_5.qzo|zovsetupc11_6.qzo|");
  EXPECT_EQ(Messages()[0].caption, "Containers Changed Since Last Update");
  EXPECT_EQ(Messages()[0].icon, MsgIcon::Information);
  // The version is not recorded before its files are in place; the list is gone.
  Profile& ini = pt_.GetProfile();
  const std::string tpl = std::string(kRoot) + "accessory\\bin\\qnl11tpl.ini";
  EXPECT_EQ(ini.Read("ZOV (ZOVARI)", "VERSION", "", tpl), "");
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVVERSION"), "");
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVINSTALLERVER"), "V28.24");
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "VERSION"), "28A.00.00");
  EXPECT_FALSE(HostExists(RootHost("accessory/qnl/zovversionc11.txt")));
  EXPECT_EQ(InstalledFiles(), 0);
  // A text file goes in quarter-megabyte chunks, a container in half-megabyte ones.
  EXPECT_EQ(window_.Http()->GetChunkSize(), 262144);

  ASSERT_TRUE(steps_->InstallContainers("c11", true));
  EXPECT_EQ(window_.Http()->GetChunkSize(), 524288);
  EXPECT_EQ(Messages()[1].text,
            "Download ZOV Containers for Clarion 11 to directory?|d:\\clarion11\\");
  EXPECT_EQ(Messages()[1].caption, "Click OK or Cancel");
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(ReadHostFile(Local(n)), ReadHostFile(Served(n))) << n;
  EXPECT_EQ(InstalledFiles(), static_cast<int>(Toolkit().size()));
  EXPECT_EQ(Prompt(), "ZOV Clarion C11 Installation Complete!");
  // Now that all of it is in place the version is recorded in the release's template INI file
  // and the registry.
  EXPECT_EQ(ini.Read("ZOV (ZOVARI)", "VERSION", "", tpl), kVersion);
  EXPECT_EQ(ini.Read("ZOV (ZOVARI)", "ZOVVERSION", "", tpl), kVersion);
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVVERSION"), kVersion);
  EXPECT_EQ(window_.Control("?DOWNLOADPROMPT")->background, 0xCD5C5C);
  EXPECT_EQ(window_.Control("?DOWNLOADPROMPT")->textColour, 0xFFFFFF);
  // The finishing ran: editor settings and the editor opened from the root.
  EXPECT_EQ(Reg(kEditorKey, "LastOpenDoc"), "d:\\clarion11\\accessory\\qnl\\todo\\zovtodo.clw");
  EXPECT_EQ(WaitStarted("zovsnapedit.exe"), "editor");

  // Everything is current now.
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  EXPECT_EQ(Messages().back().text,
            "Number of Containers Requiring Update = (0)|No Containers Changed!|");
  EXPECT_EQ(window_.Session().changedContainers, "No Containers Changed!|");
  // STEP 4 then fetches nothing and offers the containers on disk; No stops it.
  const size_t before = Messages().size();
  desktop_.ScriptUi().Answer(MsgAnswer::Ok);
  desktop_.ScriptUi().Answer(MsgAnswer::No);
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  ASSERT_EQ(Messages().size(), before + 2);
  EXPECT_EQ(Messages().back().caption, "Re-install From Existing?");
  // STEP 3 unpacks the six containers on disk without asking the server.
  ASSERT_EQ(server_.Stop(), 0);
  fs::remove(RootHost("readme.txt"));
  EXPECT_TRUE(steps_->InstallContainers("c11", false));
  EXPECT_EQ(InstalledFiles(), static_cast<int>(Toolkit().size()));
}

TEST_F(RoadTest, DownloadBeforeAnyCheckAsksForStepTwo) {
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "Please run STEP 1 and STEP 2 first!");
  EXPECT_EQ(Messages()[0].caption, "Click OK ");
  EXPECT_EQ(Messages()[0].icon, MsgIcon::Stop);
  EXPECT_FALSE(HostExists(Local(1)));
}

// A container that cannot be fetched, and one whose bytes are not those the version list names
// (here another container served under its name), stop the road before anything is unpacked;
// the bad copy does not stay on disk.
TEST_F(RoadTest, FailedOrMismatchedContainerStopsBeforeExtraction) {
  struct Case {
    const char* what;
    int broken;
  };
  for (const Case& c : {Case{"missing on the server", 3}, Case{"checksum differs", 2}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
    const std::string good = ReadHostFile(Served(c.broken));
    if (c.broken == 3)
      fs::rename(Served(3), Served(3) + ".away");
    else
      fs::copy_file(Served(5), Served(2), fs::copy_options::overwrite_existing);

    EXPECT_FALSE(steps_->InstallContainers("c11", true));
    const ShownMessage& last = Messages().back();
    EXPECT_EQ(last.text, "Failure on zovsetupc11_" + std::to_string(c.broken) + ".qzo");
    EXPECT_EQ(last.caption, "Download failed.");
    EXPECT_EQ(Prompt(), "C11 Installation Cancelled!");
    EXPECT_FALSE(HostExists(Local(c.broken)));
    EXPECT_TRUE(HostExists(Local(1)));  // fetched before: stays in place
    EXPECT_EQ(InstalledFiles(), 0);
    EXPECT_FALSE(Finished());

    if (c.broken == 3)
      fs::rename(Served(3) + ".away", Served(3));
    else
      WriteHostFile(Served(2), good);
    for (int n = 1; n <= 6; ++n) fs::remove(Local(n));
  }
}

// Files of a container that could not be written: no completion, no finishing, and nothing of
// the new version in place.
TEST_F(RoadTest, UnwrittenFilesLeaveTheInstallationIncomplete) {
  // A folder stands where the toolkit's top-level file must go.
  fs::create_directories(RootHost("readme.txt/occupied"));
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  const ShownMessage& last = Messages().back();
  EXPECT_EQ(last.caption, "Installation Incomplete!");
  EXPECT_NE(last.text.find("|zovsetupc11_1.qzo|"), std::string::npos) << last.text;
  EXPECT_EQ(last.text.find("zovsetupc11_2.qzo"), std::string::npos) << last.text;
  EXPECT_NE(last.text.find("Nothing of the new version was installed"), std::string::npos);
  EXPECT_EQ(Prompt(), "C11 Installation Incomplete!");
  EXPECT_FALSE(Finished());
  EXPECT_EQ(InstalledFiles(), 0);
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVVERSION"), "");
  // The update check tells the truth: every container is still to install, though all six
  // are on disk.
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  EXPECT_EQ(Messages().back().text.rfind("Number of Containers Requiring Update = (6)|", 0), 0u)
      << Messages().back().text;
}

// Exit in the extraction window of the third container stops the install: the toolkit installed
// before stays whole, and the update check names every container of the new one again.
TEST_F(RoadTest, ExitInTheThirdExtractionWindowLeavesThePreviousToolkitWhole) {
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  ASSERT_TRUE(steps_->InstallContainers("c11", true));
  ASSERT_EQ(InstalledFiles(), static_cast<int>(Toolkit().size()));
  const std::map<std::string, std::string> before = [&] {
    std::map<std::string, std::string> m;
    for (const auto& [path, data] : Toolkit()) m[path] = ReadHostFile(RootHost(path));
    return m;
  }();

  // A new version in which every file changed.
  TempDir next;
  for (const auto& [path, data] : Toolkit()) WriteHostFile(next / ("toolkit/" + path), data + "2");
  ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", next / "toolkit", "--out",
                         tree_.Path(), "--version", "28A.00.08"}),
            0);
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  int windows = 0;
  desktop_.observer = [&](VirtualHost& host, const WindowEvent& e) {
    if (host.Procedure().WindowName() != extraction::kProcedureName) return;
    if (e.kind == EventKind::Opened) ++windows;
    if (windows == 3 && e.kind == EventKind::Timer && host.Ticks() == 2)
      host.Inject({EventKind::Accepted, 0, "?EXITBUTTON"});
  };
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  desktop_.observer = nullptr;
  EXPECT_EQ(windows, 3);
  EXPECT_EQ(Prompt(), "C11 Installation Cancelled!");
  for (const auto& [path, data] : before) EXPECT_EQ(ReadHostFile(RootHost(path)), data) << path;
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVVERSION"), kVersion);
  for (const auto& e : fs::recursive_directory_iterator(RootHost("")))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " left behind";
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11"));
  EXPECT_EQ(Messages().back().text,
            "Number of Containers Requiring Update = (6)|zovsetupc11_1.qzo|zovsetupc11_2.qzo|"
            "zovsetupc11_3.qzo|zovsetupc11_4.qzo|zovsetupc11_5.qzo|zovsetupc11_6.qzo|");
  // The fetched containers stay: STEP 3 installs the new version without a download, also in a
  // later run of the program (a session without an update check), and records its version.
  ASSERT_EQ(server_.Stop(), 0);
  window_.Session() = UpdateSession{};
  EXPECT_TRUE(steps_->InstallContainers("c11", false));
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVVERSION"), "28A.00.08");
  for (const auto& [path, data] : Toolkit()) {
    if (path != "data/options/clarion-tools.xml") {
      EXPECT_EQ(ReadHostFile(RootHost(path)), data + "2") << path;
    }
  }
}

TEST_F(RoadTest, SideCommandsFetchIntoTheWorkingFolderAndOpen) {
  window_.Context().SetIdeRoot("d:\\before\\");
  // Cancel in either question changes nothing.
  desktop_.ScriptUi().Answer(MsgAnswer::Cancel);
  desktop_.ScriptUi().Answer(MsgAnswer::Cancel);
  EXPECT_FALSE(steps_->InstallCodeSignCertificate());
  EXPECT_FALSE(steps_->ViewForwardDevelopmentDocument());
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].caption, "Download ZOVTOOLS.CER?");
  EXPECT_EQ(Messages()[1].caption, "Download ZOVTODO.TXT?");
  EXPECT_FALSE(HostExists(pt_.Root() + "/d/work/zovcert.zip"));
  EXPECT_FALSE(HostExists(pt_.Root() + "/d/work/zovtodo.txt"));
  EXPECT_EQ(window_.Context().ideRoot, "d:\\before\\");
  EXPECT_EQ(Reg(kEditorKey, "LastOpenDoc"), "");
  EXPECT_EQ(Reg("Software\\ZOVToolsAll", "ZOVINSTALLERVER"), "");

  // OK: the archive is fetched and opened by its handler.
  EXPECT_FALSE(steps_->InstallCodeSignCertificate());
  EXPECT_EQ(ReadHostFile(pt_.Root() + "/d/work/zovcert.zip"), "PK certificate");
  EXPECT_EQ(window_.Context().ideRoot, "d:\\work\\");
  EXPECT_EQ(WaitStarted("zovcert.zip"), "PK certificate");

  // The document: fetched, the editor settings written in order, the editor not on the path
  // cannot be started and says so in one line.
  EXPECT_FALSE(steps_->ViewForwardDevelopmentDocument());
  EXPECT_EQ(ReadHostFile(pt_.Root() + "/d/work/zovtodo.txt"), "next: faster\r\n");
  EXPECT_EQ(Reg(kEditorKey, "EditorFont"), "Courier New, 14.25pt");
  EXPECT_EQ(Reg(kEditorKey, "LastOpenDoc"), "d:\\work\\zovtodo.txt");
  EXPECT_EQ(Reg(kEditorKey, "Root"), "d:\\work\\");
  EXPECT_EQ(Reg(kEditorKey, "Path"), "d:\\work\\");
  ASSERT_EQ(launchFailures_.size(), 1u);
  EXPECT_EQ(launchFailures_[0].rfind("zovsnapedit.exe: ", 0), 0u) << launchFailures_[0];
  EXPECT_EQ(Prompt(), "Requested File Downloaded OK.");
}

TEST_F(RoadTest, FailedSideDownloadOpensNothing) {
  fs::remove(tree_ / "updates/zovtodo.txt");
  EXPECT_FALSE(steps_->ViewForwardDevelopmentDocument());
  EXPECT_EQ(Reg(kEditorKey, "LastOpenDoc"), "");
  EXPECT_TRUE(launchFailures_.empty());
  EXPECT_EQ(Prompt(), "Downloading Requested File... ");
}

// The same containers with a signed version list; the client is told the release key.
class SignedRoadTest : public RoadTest {
 protected:
  SignedRoadTest() {
    EXPECT_EQ(RunZovserve({"keygen", "--out", keys_ / "ours"}), 0);
    EXPECT_EQ(RunZovserve({"keygen", "--out", keys_ / "other"}), 0);
    std::string output;
    EXPECT_EQ(
        RunZovserve({"publish", "--release", "c11", "--from", *shared_ / "toolkit", "--out",
                     tree_.Path(), "--version", kVersion, "--sign", keys_ / "ours/release.key"},
                    &output),
        0)
        << output;
    UseKey("ours");
    steps_->Updates().SetRefusalReport(
        [this](const std::string& line) { reported_ += line + "\n"; });
  }
  void UseKey(const std::string& which) {
    std::string key = ReadHostFile(keys_ / (which + "/release.pub"));
    SettingsStore(pt_.GetRegistry())
        .PutSetting("Config", "ReleasePublicKey", key.substr(0, key.find('\n')));
  }
  std::string ListPath() const { return tree_ / "v28c11/zovversionc11.txt"; }
  std::string StatusLog() { return window_.Http()->StatusLog(); }

  TempDir keys_;
  std::string reported_;  // what a run without a display would print on standard error
};

// The bytes of `data` with one byte changed and the last four replaced, so that the length and
// the file checksum stay what they were: a checksum is no proof against someone who means to
// deceive.
std::string SameChecksumOtherBytes(std::string data) {
  const uint32_t target = ChecksumUpdate(kChecksumStart, data.data(), data.size());
  data[data.size() / 2] ^= 0x5A;
  data.resize(data.size() - 4);
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  // The table indices that lead to the target are found backwards from it by their top byte.
  uint8_t index[4];
  uint32_t reg = target;
  for (int i = 3; i >= 0; --i) {
    int k = 0;
    while ((table[k] >> 24) != (reg >> 24)) ++k;
    index[i] = static_cast<uint8_t>(k);
    reg = (reg ^ table[k]) << 8;
  }
  reg = ChecksumUpdate(kChecksumStart, data.data(), data.size());
  for (int i = 0; i < 4; ++i) {
    data.push_back(static_cast<char>((reg ^ index[i]) & 0xFF));
    reg = (reg >> 8) ^ table[index[i]];
  }
  return data;
}

TEST_F(SignedRoadTest, SignedReleaseInstallsWhole) {
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
  EXPECT_EQ(Messages().back().caption, "Containers Changed Since Last Update");
  ASSERT_TRUE(steps_->InstallContainers("c11", true)) << StatusLog();
  EXPECT_EQ(InstalledFiles(), static_cast<int>(Toolkit().size()));
  EXPECT_EQ(steps_->Updates().SignatureRefusal(), "");
  // The signature file was fetched beside the list and is gone again.
  EXPECT_FALSE(HostExists(RootHost("accessory/qnl/zovversionc11.txt.sig")));
}

TEST_F(SignedRoadTest, ListsThatCannotBeTrustedAreRefused) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
  };
  const std::string signedList = ReadHostFile(ListPath());
  const Case cases[] = {
      {"tampered list",
       [&] {
         std::string list = signedList;
         list.insert(list.find("zovsetupc11_1=") + 14, "1");
         WriteHostFile(ListPath(), list);
       },
       "the signature of the version list does not match the release key"},
      {"signature from another key", [&] { UseKey("other"); },
       "the signature of the version list does not match the release key"},
      {"unsigned server", [&] { fs::remove(ListPath() + ".sig"); },
       "the version list is not signed"},
      {"replayed older list",
       [&] {
         pt_.GetRegistry().WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION",
                                       "28A.00.08");
       },
       "the signed version list of toolkit version 28A.00.07 is older than the installed "
       "28A.00.08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Session().changedContainers = "before|";
    c.arrange();
    EXPECT_FALSE(steps_->CheckContainerUpdates("c11"));
    EXPECT_EQ(Messages().back().text,
              "Failed to connect to installation server!|Please repeat this step.");
    EXPECT_EQ(Messages().back().caption, "Remote Connection Failed!");
    EXPECT_EQ(steps_->Updates().SignatureRefusal(), c.reason);
    EXPECT_NE(StatusLog().find(std::string("Version list refused: ") + c.reason), std::string::npos)
        << StatusLog();
    // Nothing of the refused list was taken over.
    EXPECT_EQ(window_.Session().changedContainers, "before|");
    EXPECT_FALSE(HostExists(RootHost("accessory/qnl/zovversionc11.txt")));
    WriteHostFile(ListPath(), signedList);
    EXPECT_EQ(
        RunZovserve({"publish", "--release", "c11", "--from", *shared_ / "toolkit", "--out",
                     tree_.Path(), "--version", kVersion, "--sign", keys_ / "ours/release.key"}),
        0);
    UseKey("ours");
    pt_.GetRegistry().WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION",
                                  kVersion);
  }
}

TEST_F(SignedRoadTest, ContainerWithTheRightChecksumButOtherBytesIsRefused) {
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
  const std::string forged = SameChecksumOtherBytes(ReadHostFile(Served(2)));
  ASSERT_EQ(forged.size(), ReadHostFile(Served(2)).size());
  ASSERT_EQ(ChecksumUpdate(kChecksumStart, forged.data(), forged.size()),
            ChecksumUpdate(kChecksumStart, ReadHostFile(Served(2)).data(),
                           ReadHostFile(Served(2)).size()));
  WriteHostFile(Served(2), forged);
  EXPECT_FALSE(steps_->InstallContainers("c11", true));
  EXPECT_EQ(Messages().back().text, "Failure on zovsetupc11_2.qzo");
  EXPECT_EQ(Messages().back().caption, "Download failed.");
  EXPECT_EQ(steps_->Updates().SignatureRefusal(),
            "the container zovsetupc11_2.qzo differs from the signed version list");
  EXPECT_NE(StatusLog().find("Container refused: "), std::string::npos);
  EXPECT_EQ(reported_,
            "Container refused: the container zovsetupc11_2.qzo differs from the signed version "
            "list\n");
  EXPECT_FALSE(HostExists(Local(2)));
  EXPECT_EQ(InstalledFiles(), 0);
}

TEST_F(SignedRoadTest, WithoutTheSettingASignedOrUnsignedServerIsReadAsBefore) {
  SettingsStore(pt_.GetRegistry()).PutSetting("Config", "ReleasePublicKey", "");
  fs::remove(ListPath() + ".sig");
  ASSERT_TRUE(steps_->CheckContainerUpdates("c11")) << StatusLog();
  EXPECT_EQ(Messages().back().caption, "Containers Changed Since Last Update");
  EXPECT_TRUE(steps_->InstallContainers("c11", true));
  EXPECT_EQ(InstalledFiles(), static_cast<int>(Toolkit().size()));
}

TEST(LaunchReport, OneLineNamesTheFileAndTheReason) {
  EXPECT_EQ(LaunchFailureLine("d:\\a\\b.bat", "File not found\n[x]"),
            "zovhttpssetup28: cannot start \"d:\\a\\b.bat\": File not found [x]");
}

}  // namespace
}  // namespace zov::test
