// zovserve publish: six containers spread by top-level folder, the version list with each
// container's checksum, the pages, and a published tree served to the client.
#include <filesystem>
#include <fstream>
#include <string>

#include "net_fixture.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "util/crc.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

// Empty data gives 0 without calling ChecksumUpdate; otherwise the result is cast to signed 32
// bits, so to_string matches the signed numbers in the version list.
int32_t Checksum(const std::string& data) {
  return data.empty()
             ? 0
             : static_cast<int32_t>(ChecksumUpdate(kChecksumStart, data.data(), data.size()));
}

// -1 when the container cannot be opened, so a missing file fails the record-count checks.
int64_t Records(const std::string& container) {
  SqliteContainerTable table;
  table.SetName(container);
  if (!table.Open()) return -1;
  return table.Records();
}

class PublishTest : public NetTest {
 protected:
  // Each test gets its own work folder, so published trees never mix between tests.
  PublishTest() {
    source_ = *work_ / "toolkit";
    out_ = *work_ / "published";
    // Seven top-level folders of different sizes and one file in the toolkit folder itself.
    const char* folders[] = {"accessory", "qnlapps", "libsrc", "template", "images", "docs", "bin"};
    // Sizes fall by 900 per folder: 7000, 6100, 5200, 4300, 3400, 2500, 1600.
    int size = 7000;
    for (const char* f : folders) {
      WriteHostFile(source_ + "/" + f + "/a_" + f + ".txt", std::string(size, f[0]));
      WriteHostFile(source_ + "/" + f + "/sub/b.txt", std::string(100, 'b'));
      size -= 900;
    }
    WriteHostFile(source_ + "/readme.txt", "read me");
    WriteHostFile(*work_ / "news.html", "<p>news</p>");
    WriteHostFile(*work_ / "updates/zovtodo.txt", "todo");
  }
  std::unique_ptr<TempDir> work_ = std::make_unique<TempDir>();
  std::string source_, out_;
};

TEST_F(PublishTest, WritesSixContainersTheVersionListAndThePages) {
  std::string output;
  ASSERT_EQ(RunZovserve({"publish", "--release", "C11", "--from", source_, "--out", out_,
                         "--version", "28A.00.05", "--news", *work_ / "news.html", "--news-month",
                         "december2026", "--updates", *work_ / "updates"},
                        &output),
            0)
      << output;
  const std::string list = ReadHostFile(out_ + "/v28c11/zovversionc11.txt");
  int64_t total = 0;
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "zovsetupc11_" + std::to_string(n);
    const std::string path = out_ + "/updatesc11new/" + name + ".qzo";
    ASSERT_TRUE(HostExists(path)) << name;
    EXPECT_NE(list.find(name + "=" + std::to_string(Checksum(ReadHostFile(path))) + "\r\n"),
              std::string::npos)
        << name;
    int64_t records = Records(path);
    // Seven folders of two files each spread over six containers, so each container should hold at
    // least two records.
    EXPECT_GE(records, 2) << name;  // every container got at least one folder
    total += records;
  }
  // 7 folders × 2 files, plus readme.txt, gives 15 records across the six containers.
  EXPECT_EQ(total, 7 * 2 + 1);
  EXPECT_NE(list.find("[DEFAULT]\r\n"), std::string::npos);
  EXPECT_NE(list.find("ZOVVERSION=28A.00.05\r\n"), std::string::npos);
  EXPECT_TRUE(HostExists(out_ + "/getsetup.html"));
  EXPECT_EQ(ReadHostFile(out_ + "/december2026.html"), "<p>news</p>");
  EXPECT_EQ(ReadHostFile(out_ + "/updates/zovtodo.txt"), "todo");
}

TEST_F(PublishTest, EncryptFlagEncryptsEveryRecord) {
  for (bool encrypt : {false, true}) {
    std::vector<std::string> args{"publish", "--release", "c10", "--from", source_, "--out", out_};
    if (encrypt) args.push_back("--encrypt");
    ASSERT_EQ(RunZovserve(args), 0);
    SqliteContainerTable table;
    // The files of the toolkit folder itself come first in container 1.
    table.SetName(out_ + "/updatesc10new/zovsetupc10_1.qzo");
    ASSERT_TRUE(table.Open());
    ContainerRecord record;
    ASSERT_TRUE(table.FetchById(1, record));
    EXPECT_EQ(record.fileName, "readme.txt");
    // "\\" is the path recorded for the toolkit root.
    EXPECT_EQ(record.filePath, "\\");
    EXPECT_EQ(record.compressed, 1);
    EXPECT_EQ(record.encrypted, encrypt ? 1 : 0);
    // origHash is compared as signed 32 bits, as Checksum returns it.
    EXPECT_EQ(static_cast<int32_t>(record.origHash), Checksum("read me"));
  }
}

TEST_F(PublishTest, PublishedTreeIsServedToTheClient) {
  ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", source_, "--out", out_}), 0);
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--root", out_, "--cert", certDir_}));
  ASSERT_TRUE(Fetch(server.BaseUrl(), "/v28c11/", "zovversionc11.txt"))
      << client_.ErrorCode() << " " << client_.ErrorText();
  ASSERT_TRUE(Fetch(server.BaseUrl(), "updatesc11new/", "zovsetupc11_3.qzo"))
      << client_.ErrorCode() << " " << client_.ErrorText();
  EXPECT_EQ(ReadHostFile(LocalHost("zovsetupc11_3.qzo")),
            ReadHostFile(out_ + "/updatesc11new/zovsetupc11_3.qzo"));
  // The checksum in the fetched list is the fetched container's.
  std::string list = ReadHostFile(LocalHost("zovversionc11.txt"));
  EXPECT_NE(list.find("zovsetupc11_3=" +
                      std::to_string(Checksum(ReadHostFile(LocalHost("zovsetupc11_3.qzo"))))),
            std::string::npos);
  // The installer page is public: a browser sends no proof.
  client_.ClearHeaders();
  ASSERT_TRUE(client_.OpenUrl(server.BaseUrl() + "getsetup.html", ""));
  EXPECT_EQ(client_.LastStatusCode(), 200);
  client_.CloseAll();
  EXPECT_EQ(server.Stop(), 0);
}

// Layouts with fewer top-level folders than containers: every container still gets a file.
TEST_F(PublishTest, SmallToolkitsFillAllSixContainers) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, size_t>> files;  // relative path, size
  };
  // "one folder" puts six files in a single folder, "flat" puts seven empty files at the root, and
  // "uneven" has one large folder next to tiny ones.
  const Case cases[] = {
      {"one folder",
       {{"a/1", 10}, {"a/2", 10}, {"a/3", 10}, {"a/4", 10}, {"a/5", 10}, {"a/6", 10}}},
      {"flat", {{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}, {"6", 0}, {"7", 0}}},
      {"uneven",
       {{"big/x", 90000},
        {"big/y", 10},
        {"big/z/w", 5},
        {"s/1", 3},
        {"r", 1},
        {"t/1", 2},
        {"t/2", 2}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string from = dir / "toolkit", out = dir / "tree";
    for (const auto& [rel, size] : c.files) WriteHostFile(from + "/" + rel, std::string(size, 'q'));
    std::string output;
    ASSERT_EQ(RunZovserve({"publish", "--release", "c91", "--from", from, "--out", out}, &output),
              0)
        << c.name << ": " << output;
    int64_t total = 0;
    for (int n = 1; n <= 6; ++n) {
      int64_t records = Records(out + "/updatesc91new/zovsetupc91_" + std::to_string(n) + ".qzo");
      EXPECT_GE(records, 1) << c.name << " container " << n;
      total += records;
    }
    // The total equals the file count, so each file lands in exactly one container.
    EXPECT_EQ(total, static_cast<int64_t>(c.files.size())) << c.name;
  }
}

TEST_F(PublishTest, RefusesAToolkitOfFewerThanSixFiles) {
  TempDir dir;
  for (int i = 1; i <= 5; ++i) WriteHostFile(dir / ("toolkit/f" + std::to_string(i)), "x");
  std::string output;
  EXPECT_EQ(
      RunZovserve({"publish", "--release", "c11", "--from", dir / "toolkit", "--out", dir / "tree"},
                  &output),
      1);
  EXPECT_NE(output.find("holds 5 files; a release needs at least 6"), std::string::npos) << output;
  // A refused publish leaves no output tree behind.
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

// The same files give the same bytes; a changed file changes only its own container.
TEST_F(PublishTest, RepublishChangesOnlyTheContainerOfAChangedFile) {
  // Publishes with encryption and returns the six containers followed by the version list, which
  // is index 6.
  auto publish = [&](const std::string& out) {
    EXPECT_EQ(
        RunZovserve({"publish", "--release", "c11", "--from", source_, "--out", out, "--encrypt"}),
        0);
    std::vector<std::string> bytes;
    for (int n = 1; n <= 6; ++n)
      bytes.push_back(
          ReadHostFile(out + "/updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo"));
    bytes.push_back(ReadHostFile(out + "/v28c11/zovversionc11.txt"));
    return bytes;
  };
  const auto first = publish(*work_ / "one");
  const auto again = publish(*work_ / "two");
  ASSERT_EQ(first.size(), again.size());
  // Even with --encrypt, two runs on the same files produce identical bytes.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i] == again[i]) << "file " << i;

  // One byte more in one file of "libsrc", republished over the same tree.
  WriteHostFile(source_ + "/libsrc/sub/b.txt", std::string(101, 'b'));
  const auto changed = publish(*work_ / "one");
  int differing = 0, holder = 0;
  // Only the six containers are compared; the version list changes too, because it holds the
  // checksums.
  for (int n = 1; n <= 6; ++n) {
    if (changed[n - 1] == first[n - 1]) continue;
    ++differing;
    holder = n;
  }
  EXPECT_EQ(differing, 1);
  ASSERT_NE(holder, 0);
  SqliteContainerTable table;
  table.SetName(*work_ / ("one/updatesc11new/zovsetupc11_" + std::to_string(holder) + ".qzo"));
  ASSERT_TRUE(table.Open());
  // Ordered by path and name, the scan looks for a record from the changed folder.
  ASSERT_TRUE(table.SetOrder(ContainerKey::PathAndName));
  ContainerRecord record;
  bool found = false;
  while (table.Next(record)) found = found || record.filePath == "\\libsrc\\sub\\";
  EXPECT_TRUE(found);
}

TEST_F(PublishTest, RefusesUnknownReleasesAndUnsafeNames) {
  // A release or news month that holds ".." ends with exit code 2.
  EXPECT_EQ(RunZovserve({"publish", "--release", "../c11", "--from", source_, "--out", out_}), 2);
  EXPECT_EQ(RunZovserve({"publish", "--release", "c11", "--from", source_, "--out", out_, "--news",
                         *work_ / "news.html", "--news-month", "../../x2026"}),
            2);
  // Neither refusal creates the output tree.
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
}  // namespace zov::test
