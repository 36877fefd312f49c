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

int32_t Checksum(const std::string& data) {
  return data.empty()
             ? 0
             : static_cast<int32_t>(ChecksumUpdate(kChecksumStart, data.data(), data.size()));
}

int64_t Records(const std::string& container) {
  SqliteContainerTable table;
  table.SetName(container);
  if (!table.Open()) return -1;
  return table.Records();
}

class PublishTest : public NetTest {
 protected:
  PublishTest() {
    source_ = *work_ / "toolkit";
    out_ = *work_ / "published";
    // Seven top-level folders of different sizes and one file in the toolkit folder itself.
    const char* folders[] = {"accessory", "qnlapps", "libsrc", "template", "images", "docs", "bin"};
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
    EXPECT_GE(records, 2) << name;  // every container got at least one folder
    total += records;
  }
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
    EXPECT_EQ(record.filePath, "\\");
    EXPECT_EQ(record.compressed, 1);
    EXPECT_EQ(record.encrypted, encrypt ? 1 : 0);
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

TEST_F(PublishTest, RefusesUnknownReleasesAndUnsafeNames) {
  EXPECT_EQ(RunZovserve({"publish", "--release", "../c11", "--from", source_, "--out", out_}), 2);
  EXPECT_EQ(RunZovserve({"publish", "--release", "c11", "--from", source_, "--out", out_, "--news",
                         *work_ / "news.html", "--news-month", "../../x2026"}),
            2);
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
}  // namespace zov::test
