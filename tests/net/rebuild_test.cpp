// Containers rebuilt from the previous copy: the map zovserve publishes beside each container,
// its reading (hostile maps refused), and STEP 2 + STEP 4 of a changed toolkit against the real
// zovserve, where only what changed is fetched and the result is the published file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hostile_server.h"
#include "net/container_map.h"
#include "net/container_rebuild.h"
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
#include "test_certs.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRoot = "d:\\clarion11\\";

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A toolkit whose larger files do not compress, so their records span many pages.
// With `changedSeed`, libsrc/part7.bin holds other bytes: as many as before, or `changedSize`
// (which moves folders between containers, since sizes decide where they go).
std::map<std::string, std::string> Toolkit(unsigned changedSeed = 0, size_t changedSize = 103000) {
  std::map<std::string, std::string> files{
      {"readme.txt", "The ZOV toolkit\r\n"},
      {"accessory/bin/zovsnapedit.exe", "editor"},
      {"accessory/qnl/todo/zovtodo.clw", "! to do\r\n"},
  };
  const char* folders[] = {"accessory/bin", "libsrc", "template", "images", "docs", "qnlapps"};
  for (int i = 0; i < 24; ++i)
    files[std::string(folders[i % 6]) + "/part" + std::to_string(i) + ".bin"] =
        Noise(static_cast<size_t>(40000 + i * 9000), static_cast<unsigned>(i + 1));
  if (changedSeed != 0) files["libsrc/part7.bin"] = Noise(changedSize, changedSeed);
  return files;
}

void WriteToolkit(const std::string& dir, const std::map<std::string, std::string>& files) {
  fs::remove_all(dir);
  for (const auto& [path, data] : files) WriteHostFile(dir + "/" + path, data);
  // The same times on every run: publishing is reproducible.
  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(int64_t{1790000000})));
  for (const auto& [path, data] : files)
    fs::last_write_time(dir + "/" + path,
                        std::chrono::time_point_cast<fs::file_time_type::duration>(when));
}

std::string Sha256(OpenSslCrypto& crypto, std::string_view data) {
  auto h = crypto.NewSha256();
  Sha256Digest d{};
  h->Update(data);
  h->Final(d);
  return std::string(d.begin(), d.end());
}

// --- The map format ---

ContainerMap SmallMap() {
  ContainerMap m;
  m.fileLength = 20;
  MapRecord r;
  r.length = 6;
  r.spans = {{2, 4}, {10, 2}};
  m.records.push_back(r);
  m.filler = std::string(14, 'f');
  return m;
}

TEST(ContainerMap, RoundTripsAndRefusesWhatDoesNotDescribeTheFile) {
  std::string why;
  ContainerMap back;
  ASSERT_TRUE(back.Decode(SmallMap().Encode(), why)) << why;
  EXPECT_EQ(back.fileLength, 20);
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].spans.size(), 2u);
  EXPECT_EQ(back.filler, std::string(14, 'f'));

  struct Case {
    const char* what;
    std::function<void(ContainerMap&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"span past the end",
       [](ContainerMap& m) {
         m.records[0].spans[1] = {19, 2};
       },
       "the map names a span outside the file"},
      {"span far outside",
       [](ContainerMap& m) {
         m.records[0].spans[0] = {INT64_MAX - 1, 4};
       },
       "the map names a span outside the file"},
      {"spans overlap",
       [](ContainerMap& m) {
         m.records[0].spans[1] = {4, 2};
       },
       "the map's spans overlap"},
      {"length differs", [](ContainerMap& m) { m.records[0].length = 7; },
       "a record's spans do not add up to its length"},
      {"filler short", [](ContainerMap& m) { m.filler.pop_back(); },
       "the map's other bytes do not fill the file"},
      {"empty span",
       [](ContainerMap& m) {
         m.records[0].spans.push_back({12, 0});
       },
       "the map names a span outside the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerMap m = SmallMap();
    c.change(m);
    ContainerMap out;
    EXPECT_FALSE(out.Decode(m.Encode(), why));
    EXPECT_EQ(why, c.reason);
    EXPECT_TRUE(out.records.empty());
  }

  // Not a map, cut short, past its bound, or expanding past its bound.
  const std::string good = SmallMap().Encode();
  EXPECT_FALSE(back.Decode("PK\x03\x04 something else", why));
  EXPECT_FALSE(back.Decode(good.substr(0, good.size() - 3), why));
  EXPECT_FALSE(back.Decode(good + "x", why));
  EXPECT_FALSE(
      back.Decode(good + std::string(static_cast<size_t>(ContainerMap::kMapLimit), 'x'), why));
  EXPECT_EQ(why, "the map is larger than its bound");
  std::string zeros(static_cast<size_t>(ContainerMap::kBodyLimit + 1), '\0');
  uLongf n = compressBound(static_cast<uLong>(zeros.size()));
  std::string bomb(n, '\0');
  compress2(reinterpret_cast<Bytef*>(bomb.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()),
            static_cast<uLong>(zeros.size()), 1);
  bomb.resize(n);
  EXPECT_FALSE(back.Decode(std::string(ContainerMap::kMagic) + bomb, why));
  EXPECT_EQ(why, "the map is damaged or larger than its bound");
}

TEST(ContainerRebuild, RangesAreJoinedIntoAFew) {
  const int64_t gap = ContainerRebuild::kJoinGap;
  auto joined = ContainerRebuild::JoinRanges({{111 + gap, 5}, {100, 10}, {0, 10}});
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].offset, 0);
  EXPECT_EQ(joined[0].length, 110);
  EXPECT_EQ(joined[1].offset, 111 + gap);
  EXPECT_EQ(joined[1].length, 5);
  std::vector<MapSpan> many;
  for (int64_t i = 0; i < 100; ++i) many.push_back({i * 10 * gap, 1 + i});
  joined = ContainerRebuild::JoinRanges(many);
  EXPECT_EQ(joined.size(), ContainerRebuild::kMostRanges);
  // Every byte asked for is still covered.
  for (const MapSpan& s : many) {
    bool in = false;
    for (const MapSpan& r : joined)
      in = in || (s.offset >= r.offset && s.offset + s.length <= r.offset + r.length);
    EXPECT_TRUE(in) << s.offset;
  }
}

// --- Publishing and the road ---

class RebuildTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    shared_ = new TempDir();
    ASSERT_EQ(RunZovserve({"cert", "--out", *shared_ / "cert"}), 0);
    Publish(Toolkit(), *shared_ / "old");
    Publish(Toolkit(99), *shared_ / "new");
    Publish(Toolkit(98, 150000), *shared_ / "moved");
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static void Publish(const std::map<std::string, std::string>& files, const std::string& out) {
    WriteToolkit(*shared_ / "toolkit", files);
    std::string output;
    ASSERT_EQ(RunZovserve({"publish", "--release", "c11", "--from", *shared_ / "toolkit", "--out",
                           out, "--version", "28A.00.0" + std::to_string(++version_)},
                          &output),
              0)
        << output;
  }

  RebuildTest() {
    Serve("old");
    SettingsStore settings(pt_.GetRegistry());
    settings.PutSetting("Config", "ExtraCaFile", *shared_ / "cert/ca.pem");
    EXPECT_TRUE(pt_.GetRegistry().WriteString(Hive::LocalMachine,
                                              "SOFTWARE\\SoftVelocity\\Clarion11", "root", kRoot));
    fs::create_directories(pt_.Host("d:\\") + "/clarion11/accessory/bin");
    fs::create_directories(pt_.Host("d:\\") + "/work");
    EXPECT_TRUE(pt_.GetFiles().SetCurrentDirectory("d:\\work"));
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
    // Programs the finishing opens are "opened" by a program that does nothing.
    for (const char* ext : {"exe", "bat", "zip"}) {
      const std::string cls = std::string("zovrebuild.") + ext;
      pt_.GetRegistry().WriteString(Hive::CurrentUser, "Software\\Classes\\." + std::string(ext),
                                    "", cls);
      pt_.GetRegistry().WriteString(Hive::CurrentUser,
                                    "Software\\Classes\\" + cls + "\\shell\\open\\command", "",
                                    "/bin/true \"%1\"");
    }
    steps_->Updates().SetRebuildReport([this](const std::string& l) { reports_.push_back(l); });
  }

  // Serves a copy of the named publication (the test may damage it).
  void Serve(const std::string& which) {
    server_.Stop();
    fs::remove_all(tree_.Path());
    fs::copy(*shared_ / which, tree_.Path(), fs::copy_options::recursive);
    ASSERT_TRUE(server_.Start({"--root", tree_.Path(), "--cert", *shared_ / "cert"}));
    SettingsStore(pt_.GetRegistry()).PutSetting("Config", "ServerUrl", server_.BaseUrl());
  }
  std::string Served(int n) const {
    return tree_ / ("updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo");
  }
  std::string Local(int n) const {
    return pt_.Root() + "/d/clarion11/accessory/qnl/zovsetupc11_" + std::to_string(n) + ".qzo";
  }
  bool Update() {
    return steps_->CheckContainerUpdates("c11") && steps_->InstallContainers("c11", true);
  }
  // Which container holds libsrc/part7.bin.
  int Changed() const {
    for (int n = 1; n <= 6; ++n)
      if (ReadHostFile(*shared_ /
                       ("old/updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo")) !=
          ReadHostFile(*shared_ / ("new/updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo")))
        return n;
    return 0;
  }

  std::string Reports() const {
    std::string all;
    for (const auto& r : reports_) all += r + "\n";
    return all;
  }

  static TempDir* shared_;
  static int version_;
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
  std::vector<std::string> reports_;
};

// Encrypted records publish reproducibly: the cipher's IV is fixed by the container format
// (all zeros) and the key comes from the passkey, so the same file under the same key gives the
// same stored bytes. Published twice, every container is the same file; with one file changed,
// the other records of its container keep the digests of their stored data, so a rebuild takes
// them from the previous copy.
TEST(EncryptedPublish, IsReproducibleSoUnchangedRecordsAreReused) {
  TempDir dir;
  std::map<std::string, std::string> files{{"readme.txt", "The ZOV toolkit\r\n"}};
  const char* folders[] = {"accessory/bin", "libsrc", "template", "images", "docs", "qnlapps"};
  for (int i = 0; i < 12; ++i)
    files[std::string(folders[i % 6]) + "/part" + std::to_string(i) + ".bin"] =
        Noise(static_cast<size_t>(20000 + i * 1000), static_cast<unsigned>(i + 1));
  auto publish = [&](const std::string& out) {
    WriteToolkit(dir / "toolkit", files);
    std::string output;
    EXPECT_EQ(
        RunZovserve({"publish", "--release", "c11", "--from", dir / "toolkit", "--out", dir / out,
                     "--version", "28A.00.01", "--registry", dir / "registry", "--encrypt"},
                    &output),
        0)
        << output;
  };
  publish("first");
  publish("second");
  files["libsrc/part1.bin"] = Noise(21000, 77);
  publish("changed");
  auto container = [&](const std::string& out, int n) {
    return dir / out + "/updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo";
  };
  int encrypted = 0, reused = 0;
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(ReadHostFile(container("first", n)) == ReadHostFile(container("second", n)));
    SqliteContainerTable table;
    table.SetName(container("first", n));
    ASSERT_TRUE(table.Open() && table.SetOrder(ContainerKey::Id));
    for (ContainerRecord r; table.Next(r);) encrypted += r.encrypted;
    ContainerMap before, after;
    std::string why;
    ASSERT_TRUE(before.Decode(ReadHostFile(container("first", n) + ".map"), why)) << why;
    ASSERT_TRUE(after.Decode(ReadHostFile(container("changed", n) + ".map"), why)) << why;
    for (const MapRecord& a : after.records)
      for (const MapRecord& b : before.records) reused += a.digest == b.digest ? 1 : 0;
  }
  EXPECT_EQ(encrypted, 13);
  // Every record but the changed file's is found again.
  EXPECT_EQ(reused, 12);
}

TempDir* RebuildTest::shared_ = nullptr;
int RebuildTest::version_ = 0;

// Each published map describes its container exactly: its records' digests are those of the
// data the table reader gives, and the spans and the map's own bytes make up the file.
TEST_F(RebuildTest, PublishedMapsDescribeTheirContainersByteForByte) {
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const std::string file = ReadHostFile(Served(n));
    ContainerMap map;
    std::string why;
    ASSERT_TRUE(map.Decode(ReadHostFile(Served(n) + ".map"), why)) << why;
    ASSERT_EQ(map.fileLength, static_cast<int64_t>(file.size()));
    // The file again, from the map and the records' data as the reader gives it.
    SqliteContainerTable table;
    table.SetName(Served(n));
    ASSERT_TRUE(table.Open());
    std::string rebuilt(file.size(), '\0');
    std::vector<bool> covered(file.size(), false);
    ContainerRecord r;
    ASSERT_TRUE(table.SetOrder(ContainerKey::Id));
    size_t i = 0;
    while (table.Next(r)) {
      ASSERT_LT(i, map.records.size());
      std::string data(static_cast<size_t>(table.BlobSize()), '\0');
      ASSERT_EQ(table.ReadBlob(data.data(), static_cast<int64_t>(data.size())),
                static_cast<int64_t>(data.size()));
      const MapRecord& m = map.records[i++];
      EXPECT_EQ(std::string(m.digest.begin(), m.digest.end()), Sha256(crypto_, data));
      size_t at = 0;
      for (const MapSpan& s : m.spans) {
        rebuilt.replace(static_cast<size_t>(s.offset), static_cast<size_t>(s.length), data, at,
                        static_cast<size_t>(s.length));
        for (int64_t k = 0; k < s.length; ++k) covered[static_cast<size_t>(s.offset + k)] = true;
        at += static_cast<size_t>(s.length);
      }
    }
    EXPECT_EQ(i, map.records.size());
    size_t f = 0;
    for (size_t k = 0; k < file.size(); ++k)
      if (!covered[k]) rebuilt[k] = map.filler[f++];
    EXPECT_EQ(f, map.filler.size());
    EXPECT_TRUE(rebuilt == file);
    // The list names the map.
    const std::string list = ReadHostFile(tree_ / "v28c11/zovversionc11.txt");
    EXPECT_NE(list.find("zovsetupc11_" + std::to_string(n) + ".mapsize=" +
                        std::to_string(ReadHostFile(Served(n) + ".map").size()) + "\r\n"),
              std::string::npos);
  }
  // Publishing the same files again gives the same maps.
  EXPECT_EQ(ReadHostFile(*shared_ / "old/updatesc11new/zovsetupc11_1.qzo.map"),
            ReadHostFile(Served(1) + ".map"));
}

// One changed file: its container is rebuilt from the previous copy with a few ranges; the
// others are current and not fetched. The result is the published file and it is installed.
TEST_F(RebuildTest, OneChangedFileFetchesLittleMoreThanItsRecord) {
  ASSERT_TRUE(Update());
  EXPECT_TRUE(reports_.empty());  // nothing to rebuild from on a first install
  const int n = Changed();
  ASSERT_GT(n, 0);
  Serve("new");
  ASSERT_TRUE(Update());
  ASSERT_EQ(reports_.size(), 1u) << Reports();
  EXPECT_NE(reports_[0].find("zovsetupc11_" + std::to_string(n) +
                             ".qzo rebuilt from the previous "
                             "copy"),
            std::string::npos)
      << reports_[0];
  for (int k = 1; k <= 6; ++k) EXPECT_TRUE(ReadHostFile(Local(k)) == ReadHostFile(Served(k))) << k;
  EXPECT_EQ(ReadHostFile(pt_.Root() + "/d/clarion11/libsrc/part7.bin"),
            Toolkit(99)["libsrc/part7.bin"]);
  // Fetched: the changed record (103,000 bytes) and not much besides.
  const size_t bytesAt = reports_[0].find(" bytes fetched");
  const std::string head = reports_[0].substr(0, bytesAt);
  const int64_t fetched = std::stoll(head.substr(head.rfind(' ', head.rfind(" of ") - 1) + 1));
  EXPECT_GE(fetched, 103000);
  EXPECT_LT(fetched, 103000 + 2 * ContainerRebuild::kJoinGap) << reports_[0];
  EXPECT_EQ(fs::exists(Local(n) + ".rebuild"), false);
  EXPECT_EQ(fs::exists(Local(n) + ".map"), false);
}

// A changed size moves folders from one container to another: their records are taken from the
// container that held them before.
TEST_F(RebuildTest, RecordsThatMovedToAnotherContainerAreFoundThere) {
  ASSERT_TRUE(Update());
  Serve("moved");
  ASSERT_TRUE(Update());
  ASSERT_GE(reports_.size(), 2u) << Reports();
  for (const std::string& r : reports_) {
    EXPECT_NE(r.find("rebuilt from the previous copy"), std::string::npos) << r;
    EXPECT_EQ(r.find(": 0 of "), std::string::npos) << r;
  }
  for (int k = 1; k <= 6; ++k) {
    EXPECT_TRUE(ReadHostFile(Local(k)) == ReadHostFile(Served(k))) << k;
    // The previous copies kept while the install fetched are gone with it.
    EXPECT_FALSE(HostExists(Local(k) + ".previous")) << k;
  }
  EXPECT_EQ(ReadHostFile(pt_.Root() + "/d/clarion11/libsrc/part7.bin"),
            Toolkit(98, 150000)["libsrc/part7.bin"]);
}

// What cannot be trusted ends in a whole fetch, and what is installed is the published file.
TEST_F(RebuildTest, HostileMapsAndDamagedCopiesFallBackToTheWholeContainer) {
  struct Case {
    const char* what;
    std::function<void(RebuildTest&, int)> spoil;
    const char* said;
  };
  const Case cases[] = {
      {"map of another container",
       [](RebuildTest& t, int n) {
         fs::copy_file(t.Served(n == 1 ? 2 : 1) + ".map", t.Served(n) + ".map",
                       fs::copy_options::overwrite_existing);
       },
       nullptr},
      {"map missing", [](RebuildTest& t, int n) { fs::remove(t.Served(n) + ".map"); },
       "its map did not arrive"},
      {"map with another digest",
       [](RebuildTest& t, int n) {
         std::string map = ReadHostFile(t.Served(n) + ".map");
         map[map.size() / 2] ^= 1;
         WriteHostFile(t.Served(n) + ".map", map);
       },
       "its map is not the one the version list names"},
      {"damaged record of the previous copy",
       [](RebuildTest& t, int n) {
         // Bytes in the middle of the previous copy: a record's data there is damaged.
         std::string old = ReadHostFile(t.Local(n));
         for (size_t k = old.size() / 3; k < old.size() / 3 + 64; ++k) old[k] ^= 0x5A;
         WriteHostFile(t.Local(n), old);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve("old");
    for (int k = 1; k <= 6; ++k) fs::remove(Local(k));
    ASSERT_TRUE(Update());
    const int n = Changed();
    Serve("new");
    c.spoil(*this, n);
    reports_.clear();
    ASSERT_TRUE(Update());
    ASSERT_EQ(reports_.size(), 1u) << Reports();
    if (c.said != nullptr) {
      EXPECT_NE(reports_[0].find(std::string("fetched whole: ") + c.said), std::string::npos)
          << reports_[0];
    } else if (std::string(c.what) != "damaged record of the previous copy") {
      EXPECT_NE(reports_[0].find("fetched whole: "), std::string::npos) << reports_[0];
    }
    for (int k = 1; k <= 6; ++k)
      EXPECT_TRUE(ReadHostFile(Local(k)) == ReadHostFile(Served(k))) << k;
    EXPECT_EQ(ReadHostFile(pt_.Root() + "/d/clarion11/libsrc/part7.bin"),
              Toolkit(99)["libsrc/part7.bin"]);
  }
}

// A server that answers a range with the whole file, or with another part: the container is
// fetched whole, and it is the published one.
TEST_F(RebuildTest, AServerWithoutRangesGetsAWholeFetch) {
  ASSERT_TRUE(Update());
  const int n = Changed();
  Serve("new");
  server_.Stop();
  fs::create_directories(*shared_ / "hostile-cert");
  ASSERT_TRUE(MakeTestCertificates(*shared_ / "hostile-cert", CertSpec{}));
  const std::string name = "zovsetupc11_" + std::to_string(n) + ".qzo";
  struct Case {
    const char* what;
    bool wrongPart;
  };
  for (const Case& c : {Case{"whole file to a range", false}, Case{"another part", true}}) {
    SCOPED_TRACE(c.what);
    HostileServer hostile(tree_.Path(), *shared_ / "hostile-cert");
    ASSERT_TRUE(hostile.Started());
    if (c.wrongPart)
      hostile.On(name, [](HostileServer::Reply& r) {
        const std::string& f = r.File();
        if (r.Header("Range").empty()) {
          r.Send(HostileServer::Head("Content-Length: " + std::to_string(f.size()) + "\r\n"));
          r.Send(f);
          return;
        }
        r.Send(
            "HTTP/1.1 206 Partial Content\r\nServer: ZOVSERVE/28\r\nConnection: close\r\n"
            "Content-Length: 10\r\nContent-Range: bytes 0-9/" +
            std::to_string(f.size()) + "\r\n\r\n");
        r.Send(f.substr(0, 10));
      });
    SettingsStore settings(pt_.GetRegistry());
    settings.PutSetting("Config", "ServerUrl", hostile.BaseUrl());
    settings.PutSetting("Config", "ExtraCaFile", *shared_ / "hostile-cert/ca.pem");
    // The previous copy again, so that there is something to rebuild from.
    WriteHostFile(Local(n), ReadHostFile(*shared_ / ("old/updatesc11new/" + name)));
    reports_.clear();
    ASSERT_TRUE(Update());
    ASSERT_EQ(reports_.size(), 1u) << Reports();
    EXPECT_NE(
        reports_[0].find(name + " fetched whole: the server did not send the parts asked for"),
        std::string::npos)
        << reports_[0];
    for (int k = 1; k <= 6; ++k)
      EXPECT_TRUE(ReadHostFile(Local(k)) == ReadHostFile(Served(k))) << k;
  }
}

}  // namespace
}  // namespace zov::test
