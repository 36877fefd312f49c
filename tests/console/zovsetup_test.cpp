// zovsetup from the outside: command lines, questions without a terminal, the registry it writes
// and its install log; the road against the real zovserve over TLS on 127.0.0.1.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/version.h"
#include "zovsetup_fixture.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

// Key read for C11PATH under CurrentUser and INSTALLPATHC11 under LocalMachine.
constexpr const char* kTools = "SOFTWARE\\ZOVToolsAll";

// Each line must fail to parse with exit code 2 and the usage text. The cases are: no command, an
// unknown command, a missing, extra or blank operand, a release other than c11, and options that
// are unknown, lack a value, or are not taken by that command.
TEST_F(ZovsetupTest, WrongCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "c11"},
      {"info"},
      {"info", "c12"},
      {"info", "c11", "extra"},
      {"set", "c11"},
      {"set", "c11", "  "},
      {"install", "c11", "--bogus"},
      {"check", "c11", "--download"},
      {"road", "c11", "--root"},
      {"info", "c11", "--root", "d:\\x"},
      {"cert", "c11"},
  };
  for (const auto& args : cases) {
    RunResult r = Run(args);
    // Printing the argument list shows which case failed.
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(args) << "\n" << r.output;
    EXPECT_NE(r.output.find("usage: zovsetup"), std::string::npos);
  }
}

TEST_F(ZovsetupTest, HelpAndVersionAnswerOnStandardOutput) {
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind at position 0 checks that the usage line opens the output rather than appearing
  // somewhere in it.
  EXPECT_EQ(help.output.rfind("usage: zovsetup", 0), 0u) << help.output;
  RunResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // An exact match: the version line and nothing else.
  EXPECT_EQ(version.output, "zovsetup " ZOV_VERSION "\n");
}

// Standard input is /dev/null, so the question cannot be answered. Exit code 3 marks the cancelled
// question, and no registry value is written.
TEST_F(ZovsetupTest, SetWithoutATerminalOrYesStopsAtTheQuestion) {
  RunResult r = Run({"set", "c11", "d:\\clarion11"});
  EXPECT_EQ(r.exitCode, 3) << r.output;
  // The question shows the root upper-cased and with its trailing backslash added.
  EXPECT_NE(r.output.find("OK to SETC11 to: D:\\CLARION11\\?"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("SETC11 Operation Cancelled!"), std::string::npos) << r.output;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, kTools, "C11PATH"), "");
}

TEST_F(ZovsetupTest, SetPointsTheToolkitAtATypedRootAndInfoReportsIt) {
  const std::string log = platform_.Root() + "/install.log";
  // The spaces around the root test trimming, --yes answers the question, and --log names a host
  // file for the install log.
  RunResult set = Run({"set", "c11", "  d:\\clarion11  ", "--yes", "--log", log});
  ASSERT_EQ(set.exitCode, 0) << set.output;
  // Trimmed and given its trailing backslash.
  EXPECT_EQ(ReadValue(Hive::CurrentUser, kTools, "C11PATH"), "d:\\clarion11\\");
  // The same root also lands in the IDE's LocalMachine key.
  EXPECT_EQ(ReadValue(Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root"),
            "d:\\clarion11\\");
  EXPECT_NE(set.output.find("REG_CURRENT_USER,SOFTWARE\\ZOVToolsAll\\C11PATH=d:\\clarion11\\"),
            std::string::npos)
      << set.output;
  const std::string written = ReadHostFile(log);
  EXPECT_NE(written.find("registry value: HKEY_CURRENT_USER\\SOFTWARE\\ZOVToolsAll [C11PATH] = "
                         "\"d:\\clarion11\\\" -> ok"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("message: OK To Proceed?: OK to SETC11 to: D:\\CLARION11\\? -> Yes"),
            std::string::npos);
  // The log names the prefix the run changed.
  EXPECT_NE(written.find("prefix: our own prefix: drives in " + platform_.Root() + "/dosdevices"),
            std::string::npos)
      << written;

  // A separate process, so info can only report what the set run left in the registry.
  RunResult info = Run({"info", "c11"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_NE(
      info.output.find("REG_LOCAL_MACHINE,SOFTWARE\\ZOVToolsAll\\INSTALLPATHC11=d:\\clarion11\\"),
      std::string::npos)
      << info.output;
}

TEST_F(ZovsetupTest, WindowPlacesOfTheDesktopProgramAreLeftAlone) {
  // The IDE-root window runs without a screen: it writes no place of its own...
  const std::string key = "software\\zov\\zovhttpssetup\\DisplayOutPut";
  // With no saved values, the key must not even be created.
  ASSERT_EQ(Run({"set", "c11", "d:\\clarion11", "--yes"}).exitCode, 0);
  EXPECT_FALSE(platform_.GetRegistry().KeyExists(Hive::CurrentUser, key));
  // ...and keeps the place the desktop program saved.
  const std::pair<const char*, const char*> saved[] = {
      {"XPos", "120"}, {"YPos", "80"}, {"Width", "300"}, {"Height", "200"}, {"Maximize", "No"}};
  // Values stored as the desktop program would store them; the second run must leave each one
  // unchanged.
  for (const auto& [name, value] : saved)
    platform_.GetRegistry().WriteString(Hive::CurrentUser, key, name, value);
  ASSERT_EQ(Run({"set", "c11", "d:\\clarion11", "--yes"}).exitCode, 0);
  for (const auto& [name, value] : saved) EXPECT_EQ(ReadValue(Hive::CurrentUser, key, name), value);
}

TEST_F(ZovsetupTest, APrefixThatCannotBeUsedStopsTheRunBeforeItsFirstStep) {
  const std::string log = platform_.Root() + "/install.log";
  // A Wine prefix asked for while our own registry folder is named: one error, no step run.
  RunResult r = Run({"set", "c11", "d:\\clarion11", "--yes", "--log", log}, {"ZOV_PREFIX=wine"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("zovsetup: ZOV_PREFIX=wine uses the drives and the registry of the Wine "
                          "prefix"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Unset ZOV_REGISTRY_DIR, or set ZOV_PREFIX=own."), std::string::npos);
  // The question never appears, which shows the check runs before any step.
  EXPECT_EQ(r.output.find("OK to SETC11"), std::string::npos) << r.output;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, kTools, "C11PATH"), "");
  // Even this early failure reaches the log, with the "-> failed" outcome.
  EXPECT_NE(ReadHostFile(log).find("Unset ZOV_REGISTRY_DIR, or set ZOV_PREFIX=own. -> failed"),
            std::string::npos)
      << ReadHostFile(log);
}

// The finishing's notices are shared with the desktop program, yet zovsetup prints them under
// its own name and keeps them in its log.
TEST_F(ZovsetupTest, NoticesOfTheFinishingCarryZovsetupsName) {
  const std::string log = platform_.Root() + "/install.log";
  // The '%' in the root is the case under test: the batch file is reported as not written, yet the
  // run exits 0.
  const std::string root = "d:\\50%\\";
  ASSERT_TRUE(platform_.GetRegistry().WriteString(
      Hive::LocalMachine, "SOFTWARE\\SoftVelocity\\Clarion11", "root", root));
  // The host folder behind the root's accessory\bin must exist for the run to reach the batch
  // file.
  fs::create_directories(HostOf(root + "accessory\\bin"));
  RunResult r = Run({"register", "c11", "--yes", "--log", log});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("zovsetup: batch file \"d:\\50%\\accessory\\bin\\zovregistertplc11.bat\" "
                          "not written"),
            std::string::npos)
      << r.output;
  // No notice may carry the desktop program's name.
  EXPECT_EQ(r.output.find("zovhttpssetup28"), std::string::npos) << r.output;
  EXPECT_NE(ReadHostFile(log).find("notice: batch file"), std::string::npos) << ReadHostFile(log);
}

TEST_F(ZovsetupTest, InstallerPagePrintsTheAddressOfTheSettings) {
  UseServer();
  RunResult r = Run({"installer-page"});
  EXPECT_EQ(r.exitCode, 0);
  // The address is the server's base URL plus getsetup.html on a line of its own. UseServer must
  // have stored that URL first.
  EXPECT_EQ(r.output, published_->Server().BaseUrl() + "getsetup.html\n");
}

// The tests' stop point: the run ends as a killed one does, just before the change it names.
TEST_F(ZovsetupTest, TheStopPointEndsTheRunJustBeforeTheChangeItNames) {
  const std::string key = "Software\\zov\\zovhttpssetup\\Config";
  const std::vector<std::string> set = {"config", "set", "ServerUrl", "https://stop.test/"};
  // Stop point 0 ends the run with exit code 99 before its only change, so ServerUrl stays empty.
  // Stop point 1 names no change this command makes, so the run completes and exits 0.
  RunResult stopped = Run(set, {"ZOV_TEST_STOP_AT_CHANGE=0"});
  EXPECT_EQ(stopped.exitCode, 99) << stopped.output;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, key, "ServerUrl"), "");
  RunResult whole = Run(set, {"ZOV_TEST_STOP_AT_CHANGE=1"});
  EXPECT_EQ(whole.exitCode, 0) << whole.output;
  EXPECT_EQ(ReadValue(Hive::CurrentUser, key, "ServerUrl"), "https://stop.test/");
}

}  // namespace
}  // namespace zov::test
