// zovsetup verify after a real road: what a user deleted, changed and set otherwise is named,
// with exit codes that tell "as installed", "not as installed" and "could not verify"; the
// JSON lines parse; a repair puts back only the damage and keeps the user's file unless
// forced; with the containers gone it fetches only the records it needs from zovserve.
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

std::vector<std::string> Lines(const std::string& text, char first = 0) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (first == 0 || (!line.empty() && line[0] == first)) out.push_back(line);
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every line is one JSON object that python3 -m json.tool accepts.
void ExpectJsonLines(const std::vector<std::string>& lines, const std::string& dir) {
  ASSERT_FALSE(lines.empty());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string file = dir + "/line" + std::to_string(i) + ".json";
    WriteHostFile(file, lines[i]);
    const std::string command = "python3 -m json.tool " + file + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << lines[i];
  }
}

class VerifyTest : public ZovsetupTest {
 protected:
  VerifyTest() { UseServer(); }
  void Road() {
    RunResult road = Run({"road", "c11", "--yes"});
    ASSERT_EQ(road.exitCode, 0) << road.output;
  }
  std::string Host(const std::string& relative) { return HostOf(Windows(relative)); }
};

TEST_F(VerifyTest, NamesWhatTheUserChangedAndRepairsOnlyTheDamage) {
  // Nothing installed: cannot verify.
  RunResult none = Run({"verify", "c11"});
  EXPECT_EQ(none.exitCode, 5) << none.output;
  EXPECT_TRUE(Has(none.output, "Nothing of the toolkit is recorded as installed")) << none.output;

  Road();
  RunResult clean = Run({"verify", "c11"});
  EXPECT_EQ(clean.exitCode, 0) << clean.output;
  EXPECT_TRUE(Has(clean.output, "is as installed")) << clean.output;

  // The user deletes one file, edits another, and something sets a value of the toolkit.
  const std::string gone = "template/win/zov2.tpw", edited = "libsrc/win/qnl3.clw";
  const std::string editedBefore = ReadHostFile(Host(edited));
  fs::remove(Host(gone));
  WriteHostFile(Host(edited), "  MEMBER()\r\n! my own change\r\n");
  platform_.GetRegistry().WriteString(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION",
                                      "1.0");
  WriteHostFile(Host("template/win/mine.txt"), "not the toolkit's");
  // And removes one of the Start-menu shortcuts the finishing made.
  std::string link;
  for (const auto& e : fs::recursive_directory_iterator(platform_.Root()))
    if (e.path().filename() == "@ ZOV (C11) PROJECT BUILDER.LNK") link = e.path().string();
  ASSERT_FALSE(link.empty());
  const std::string linkBefore = ReadHostFile(link);
  fs::remove(link);
  const std::string ini = "d:\\clarion11\\accessory\\bin\\qnl11tpl.ini";
  platform_.GetProfile().Write("ZOV (ZOVARI)", "ZOVVERSION", "0.1", ini);

  RunResult found = Run({"verify", "c11"});
  EXPECT_EQ(found.exitCode, 4) << found.output;
  EXPECT_TRUE(Has(found.output, "missing   template\\win\\zov2.tpw  (CRC-32 ")) << found.output;
  EXPECT_TRUE(Has(found.output, "SHA-256 ")) << found.output;
  EXPECT_TRUE(Has(found.output, "changed   libsrc\\win\\qnl3.clw  CRC-32 ")) << found.output;
  EXPECT_TRUE(Has(found.output,
                  "value     HKCU\\Software\\ZOVToolsAll\\ZOVVERSION = 1.0 "
                  "(installed 28A.01.02)"))
      << found.output;
  EXPECT_TRUE(Has(found.output, "extra     template\\win\\mine.txt")) << found.output;
  EXPECT_TRUE(Has(found.output, "ini       " + ini +
                                    " [ZOV (ZOVARI)] ZOVVERSION = 0.1 "
                                    "(installed 28A.01.02)"))
      << found.output;
  EXPECT_TRUE(Has(found.output, "PROJECT BUILDER.LNK is gone")) << found.output;

  RunResult json = Run({"verify", "c11", "--json"});
  EXPECT_EQ(json.exitCode, 4) << json.output;
  const std::vector<std::string> objects = Lines(json.output, '{');
  EXPECT_EQ(objects.size(), 6u) << json.output;
  ExpectJsonLines(objects, platform_.Root());
  EXPECT_TRUE(
      Has(json.output, "\"kind\": \"missing\", \"subject\": \"template\\\\win\\\\zov2.tpw\""))
      << json.output;
  EXPECT_TRUE(Has(json.output, "\"found_sha256\": \"")) << json.output;

  // The repair puts back the file, the value and the shortcut as the finishing made it; the
  // user's edit stays, and is named.
  RunResult repair = Run({"verify", "c11", "--repair"});
  EXPECT_EQ(repair.exitCode, 4) << repair.output;
  EXPECT_TRUE(Has(repair.output, "repaired  template\\win\\zov2.tpw")) << repair.output;
  EXPECT_TRUE(Has(repair.output, "kept      libsrc\\win\\qnl3.clw")) << repair.output;
  bool remade = false;
  for (const std::string& l : Lines(repair.output, 'r'))
    remade = remade || (l.rfind("repaired  ", 0) == 0 && Has(l, "PROJECT BUILDER.LNK"));
  EXPECT_TRUE(remade) << repair.output;
  EXPECT_FALSE(Has(repair.output, "left      shortcut")) << repair.output;
  EXPECT_EQ(ReadHostFile(link), linkBefore);
  EXPECT_TRUE(HostExists(Host(gone)));
  EXPECT_EQ(ReadHostFile(Host(edited)), "  MEMBER()\r\n! my own change\r\n");
  EXPECT_EQ(ReadValue(Hive::CurrentUser, "Software\\ZOVToolsAll", "ZOVVERSION"), "28A.01.02");
  EXPECT_EQ(platform_.GetProfile().Read("ZOV (ZOVARI)", "ZOVVERSION", "", ini), "28A.01.02");
  EXPECT_EQ(ReadHostFile(Host("template/win/mine.txt")), "not the toolkit's");

  // Forced: the toolkit's file comes back and the user's copy is kept beside it.
  RunResult forced = Run({"verify", "c11", "--repair", "--force"});
  EXPECT_EQ(forced.exitCode, 4) << forced.output;  // the extra file stays, and is named
  EXPECT_EQ(ReadHostFile(Host(edited)), editedBefore);
  EXPECT_EQ(ReadHostFile(Host(edited) + ".user"), "  MEMBER()\r\n! my own change\r\n");
  fs::remove(Host("template/win/mine.txt"));
  RunResult after = Run({"verify", "c11"});
  EXPECT_EQ(after.exitCode, 0) << after.output;
  // The shortcut made again is noted as the finishing's: an uninstall removes it.
  RunResult uninstall = Run({"uninstall", "c11", "--yes"});
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output;
  EXPECT_FALSE(fs::exists(link));
}

// The second install of a version replaces the tools file the first one's finishing rewrote;
// the rollback puts that rewritten file back, which is as our programs left it, while an edit
// made after the rollback is still named.
TEST_F(VerifyTest, TheToolsFileARollbackPutsBackIsAsInstalled) {
  Road();
  Road();
  RunResult rollback = Run({"rollback", "c11", "--yes"});
  ASSERT_EQ(rollback.exitCode, 0) << rollback.output;
  RunResult clean = Run({"verify", "c11"});
  EXPECT_EQ(clean.exitCode, 0) << clean.output;
  EXPECT_TRUE(Has(clean.output, "is as installed")) << clean.output;

  const std::string tools = Host("data/options/clarion-tools.xml");
  WriteHostFile(tools, ReadHostFile(tools) + "<!-- mine -->\r\n");
  RunResult edited = Run({"verify", "c11"});
  EXPECT_EQ(edited.exitCode, 4) << edited.output;
  EXPECT_TRUE(Has(edited.output, "changed   data\\options\\clarion-tools.xml")) << edited.output;
}

TEST_F(VerifyTest, UsageAndCheckExitCodes) {
  EXPECT_EQ(Run({"verify", "c11", "--force"}).exitCode, 2);
  EXPECT_EQ(Run({"check", "c11", "--repair"}).exitCode, 2);
  EXPECT_EQ(Run({"install", "c11", "--json"}).exitCode, 2);
  // Nothing installed: every container waits, and the JSON says which.
  RunResult check = Run({"check", "c11", "--json"});
  EXPECT_EQ(check.exitCode, 6) << check.output;
  const std::vector<std::string> objects = Lines(check.output, '{');
  ASSERT_EQ(objects.size(), 1u) << check.output;
  ExpectJsonLines(objects, platform_.Root());
  EXPECT_TRUE(Has(objects[0], "\"waiting\": true")) << objects[0];
  EXPECT_TRUE(Has(objects[0], "\"zovsetupc11_1.qzo\"")) << objects[0];
  Road();
  RunResult current = Run({"check", "c11", "--json"});
  EXPECT_EQ(current.exitCode, 0) << current.output;
  EXPECT_TRUE(Has(current.output, "\"waiting\": false, \"changed\": []")) << current.output;
}

// A toolkit of large files that do not compress, published and served on its own, so the
// bytes a repair fetches can be told from a whole container.
TEST_F(VerifyTest, WithTheContainersGoneOnlyTheNeededRecordsAreFetched) {
  TempDir dir;
  const std::string toolkit = dir.Path() + "/toolkit";
  std::mt19937 random(30);
  for (int i = 1; i <= 4; ++i) {
    std::string data(256 << 10, '\0');
    for (char& c : data) c = static_cast<char>(random());
    WriteHostFile(toolkit + "/template/big" + std::to_string(i) + ".bin", data);
  }
  WriteHostFile(toolkit + "/readme.txt", "big toolkit\r\n");
  WriteHostFile(toolkit + "/libsrc/a.clw", "  MEMBER()\r\n");
  ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", toolkit, "--out",
                         dir.Path() + "/tree", "--version", "28A.02.00"}),
            0);
  ServerProcess server;
  ASSERT_TRUE(
      server.Start({"--root", dir.Path() + "/tree", "--cert",
                    fs::path(published_->Ca()).parent_path().string(), "--listen", "127.0.0.1:0"}));
  store_.PutSetting("Config", "ServerUrl", server.BaseUrl());
  Road();

  const std::string lost = "template/big3.bin";
  const std::string content = ReadHostFile(toolkit + "/" + lost);
  fs::remove(Host(lost));
  int64_t containers = 0;
  for (const auto& e : fs::directory_iterator(Host("accessory/qnl"))) {
    if (e.path().extension() != ".qzo") continue;
    containers = std::max<int64_t>(containers, static_cast<int64_t>(fs::file_size(e.path())));
    fs::remove(e.path());
  }
  ASSERT_GT(containers, 512 << 10);  // a container of the large files
  const std::string logBefore = server.Output();

  RunResult repair = Run({"verify", "c11", "--repair"});
  ASSERT_EQ(repair.exitCode, 0) << repair.output;
  EXPECT_EQ(ReadHostFile(Host(lost)), content);
  EXPECT_TRUE(Has(repair.output, "1 files from the install server")) << repair.output;

  // What the server sent for the repair: the version list, the maps and the ranges.
  const std::string log = server.Output().substr(logBefore.size());
  int64_t ranged = 0, whole = 0;
  for (const std::string& line : Lines(log)) {
    if (!Has(line, ".qzo")) continue;
    const size_t end = line.rfind(' ');
    const int64_t bytes = std::stoll(line.substr(end + 1));
    if (Has(line, "\" 206 ")) ranged += bytes;
    if (Has(line, ".qzo\" 200 ")) whole += bytes;
  }
  EXPECT_EQ(whole, 0) << log;
  // The file's stored data (it does not compress) and little else.
  EXPECT_GE(ranged, 256 << 10) << log;
  EXPECT_LE(ranged, (256 << 10) + containers / 100) << log;
}

}  // namespace
}  // namespace zov::test
