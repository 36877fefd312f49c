// Records written on worker threads against the same run on one thread: the same files, the same
// reports in the same order, the same count and error, on a container full of hostile, damaged
// and awkward records.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "container_fixture.h"
#include "containers/qnl_disk_ex.h"
#include "containers/record_pipeline.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "support/test_crypto.h"
#include "support/test_platform.h"

namespace zov {
namespace {

namespace fs = std::filesystem;
using test::RawRecord;

struct Outcome {
  std::vector<std::string> reports;  // state, relative, error, reason, in the order given
  int32_t count = 0;
  int error = 0;
  std::string errorText;
  bool ok = false;
  std::map<std::string, std::string> tree;  // relative host path -> content
};

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : enc(crypto) { enc.SetKey(false, test::kPasskey); }

  void BuildRaw(std::vector<RawRecord> records) {
    fs::create_directories(tp.Host("d:\\qnl"));
    test::BuildRaw(tp.Host("d:\\qnl\\c.qzo"), std::move(records));
  }

  // The files a target starts with: one current, one read-only and stale, one in the way.
  void Seed(const std::string& target) {
    const std::string root = tp.Host(target);
    fs::create_directories(root + "/bin");
    test::WriteHostFile(root + "/bin/current.txt", "current");
    test::WriteHostFile(root + "/bin/locked.txt", "old");
    fs::permissions(root + "/bin/locked.txt", fs::perms::owner_read);
    fs::create_directories(root + "/bin/folder.txt");
  }

  Outcome Run(const std::string& target, int workers) {
    Seed(target);
    Outcome o;
    SqliteContainerTable table(&tp.GetFiles());
    table.SetName("d:\\qnl\\c.qzo");
    EXPECT_TRUE(table.Open());
    ZStoreRecord record{};
    QNLZStore reader;
    EXPECT_TRUE(reader.Init(&table, 544, &record));
    QNLEncrypt key(crypto);
    QNLDiskEx engine(tp.Get());
    engine.SetWorkers(workers);
    engine.SetEncryptionObject(&key, false, test::kPasskey);
    engine.SetQZOObject(&reader, true, "");
    o.ok = engine.Decontainerize(target, [&](const QNLDiskEx::RecordReport& r) {
      o.reports.push_back(std::to_string(static_cast<int>(r.state)) + " " + r.relative + " " +
                          std::to_string(r.error) + " " + r.reason);
    });
    o.count = engine.DECONTAINERIZEDCOUNT;
    o.error = engine.ErrorCode();
    o.errorText = engine.ErrorText();
    const std::string root = tp.Host(target);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).generic_string();
      o.tree[rel] = e.is_regular_file() ? test::ReadHostFile(e.path().string()) : "<dir>";
    }
    return o;
  }

  test::TestPlatform tp;
  test::TestCrypto crypto;
  QNLEncrypt enc;
  std::mutex filesMutex;
};

std::vector<RawRecord> HostileContainer(QNLEncrypt& enc) {
  std::vector<RawRecord> v;
  // Many ordinary records in several folders, so that workers finish out of order.
  for (int i = 0; i < 60; ++i)
    v.push_back(test::PlainRecord("\\f" + std::to_string(i % 7) + "\\", "n" + std::to_string(i),
                                  test::SampleData(100 + 3000 * (i % 5), i, i % 2 == 0)));
  // Longer than what goes to a worker: written from the reading thread, in order.
  v.push_back(test::PlainRecord("\\big\\", "large.bin", test::SampleData(5 << 20, 3, false)));
  v.push_back(test::SealedRecord(enc, "\\enc\\", "sealed.txt", "sealed content"));
  RawRecord tampered = test::SealedRecord(enc, "\\enc\\", "tampered.txt", "x");
  tampered.blob[3] ^= 0x55;
  v.push_back(tampered);
  RawRecord unknown = test::PlainRecord("\\enc\\", "unknown.txt", "u");
  unknown.record.encrypted = 2;
  v.push_back(unknown);
  RawRecord notZlib = test::PlainRecord("\\bad\\", "notzlib.txt", "payload");
  notZlib.blob = "this is not a zlib stream at all";
  notZlib.record.dataSize = static_cast<int32_t>(notZlib.blob.size());
  v.push_back(notZlib);
  RawRecord wrongSize = test::PlainRecord("\\bad\\", "wrongsize.txt", "payload");
  wrongSize.record.fileSize = 3;
  v.push_back(wrongSize);
  RawRecord shortData = test::PlainRecord("\\bad\\", "short.txt", test::SampleData(5000, 9, false));
  shortData.blob.resize(shortData.blob.size() / 2);
  v.push_back(shortData);
  RawRecord negative = test::PlainRecord("\\bad\\", "negative.txt", "n");
  negative.record.fileSize = -5;
  v.push_back(negative);
  v.push_back(test::PlainRecord("\\..\\", "escape.txt", "escape"));
  v.push_back(test::PlainRecord("\\c:\\", "drive.txt", "drive"));
  // The seeded files: current (left alone), read-only (replaced), a folder in the way.
  v.push_back(test::PlainRecord("\\bin\\", "current.txt", "current"));
  v.push_back(test::PlainRecord("\\bin\\", "locked.txt", "new"));
  v.push_back(test::PlainRecord("\\bin\\", "folder.txt", "blocked"));
  // A stream cut short right after the whole one: a worker's buffer handed on from the
  // longer record still holds the rest, which must not complete it.
  const std::string whole = test::SampleData(30000, 17, false);
  v.push_back(test::PlainRecord("\\cut\\", "a-whole.bin", whole));
  RawRecord cut = test::PlainRecord("\\cut\\", "b-cut.bin", whole);
  cut.blob.resize(cut.blob.size() - 12);
  cut.record.dataSize = static_cast<int32_t>(cut.blob.size());
  v.push_back(cut);
  // A folder spelled in two cases: one folder on disk, made by the first.
  v.push_back(test::PlainRecord("\\Mixed\\", "a.txt", "a"));
  v.push_back(test::PlainRecord("\\MIXED\\", "b.txt", "b"));
  return v;
}

TEST_F(PoolTest, WorkersWriteTheSameFilesAndReportTheSameAsOneThread) {
  std::vector<RawRecord> records = HostileContainer(enc);
  const size_t count = records.size();
  BuildRaw(std::move(records));
  // A record whose row cannot be read and a gap in the numbers, among the ordinary ones.
  const std::string container = tp.Host("d:\\qnl\\c.qzo");
  test::ExecSql(container, "UPDATE ZStore SET \"ZST:ORIGHASH\" = -5 WHERE \"ZST:ID\" = 7");
  test::ExecSql(container, "DELETE FROM ZStore WHERE \"ZST:ID\" = 12");
  Outcome one = Run("d:\\one\\", 1);
  Outcome four = Run("d:\\four\\", 4);
  ASSERT_EQ(one.reports.size(), count - 1);
  EXPECT_EQ(std::count_if(one.reports.begin(), one.reports.end(),
                          [](const std::string& r) { return r.find("damaged") != r.npos; }),
            1);
  EXPECT_EQ(four.reports, one.reports);
  EXPECT_EQ(four.tree, one.tree);
  EXPECT_EQ(four.count, one.count);
  EXPECT_EQ(four.error, one.error);
  EXPECT_EQ(four.errorText, one.errorText);
  EXPECT_EQ(four.ok, one.ok);
  // The run itself is what the engine promises: failures counted out, the last spelling wins.
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.error, QNLDiskEx::kErrShortfall);
  EXPECT_EQ(one.tree["bin/locked.txt"], "new");
  EXPECT_EQ(one.tree.count("Mixed") + one.tree.count("MIXED"), 1u);
  const std::string mixed = one.tree.count("Mixed") ? "Mixed" : "MIXED";
  EXPECT_EQ(one.tree[mixed + "/a.txt"], "a");
  EXPECT_EQ(one.tree[mixed + "/b.txt"], "b");
  EXPECT_EQ(one.tree["big/large.bin"], test::SampleData(5 << 20, 3, false));
  EXPECT_EQ(one.tree.count("enc/tampered.txt"), 0u);
  EXPECT_EQ(one.tree["cut/a-whole.bin"], test::SampleData(30000, 17, false));
  EXPECT_EQ(one.tree.count("cut/b-cut.bin"), 0u);
}

// Workers get buffers back from earlier records, longer than the record at hand: only the
// record's own bytes are its stored data.
TEST_F(PoolTest, ReusedBufferGivesOnlyTheRecordsOwnBytes) {
  struct Sink : ByteSink {
    std::string bytes;
    bool Put(const char* data, size_t size) override {
      bytes.append(data, size);
      return true;
    }
  };
  const std::string content = test::SampleData(40000, 23, true);
  const std::string plain = test::PlainRecord("\\", "p", content).blob;
  const std::string sealed = test::SealedRecord(enc, "\\", "s", content).blob;
  // What a longer record left after the record's own bytes: the rest of the stream, then an
  // end that reads as a cipher trailer.
  const std::string trailer("|(\x10\0\0\0)|", 8);
  struct Case {
    const char* label;
    const std::string& held;  // the longer record the buffer held
    size_t size;              // the record's own stored data: the first bytes of `held`
    bool encrypted;
    bool expands;
  } cases[] = {
      {"plain", plain, plain.size(), false, true},
      {"plain_cut_short", plain, plain.size() - 12, false, false},
      {"sealed", sealed, sealed.size(), true, true},
      {"sealed_cut_short", sealed, sealed.size() - 20, true, false},
  };
  RecordPipeline pipeline(tp.GetFiles(), filesMutex, &enc, 1, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string left = c.held + trailer;
    std::vector<char> buffer = pipeline.Buffer(static_cast<int64_t>(left.size()));
    std::copy(left.begin(), left.end(), buffer.begin());
    const auto size = static_cast<int64_t>(c.size);
    BufferData data(std::move(buffer), size);
    EXPECT_EQ(data.Size(), size);
    RecordExpander expander;
    Sink sink;
    const bool expanded =
        expander.Expand(data, size, c.encrypted, &enc, static_cast<int64_t>(content.size()), &sink);
    EXPECT_EQ(expanded, c.expands) << expander.Reason();
    if (c.expands) {
      EXPECT_EQ(sink.bytes, content);
    }
  }
}

TEST_F(PoolTest, DecryptFailureTextAndEmptyContainerMatchOneThread) {
  // A container keyed with another passkey: every encrypted record fails with the cipher's
  // text, which the engine keeps as its error until the summary replaces it.
  QNLEncrypt other(crypto);
  other.SetKey(false, "another passkey");
  BuildRaw({test::SealedRecord(other, "\\", "a.txt", "a"),
            test::SealedRecord(other, "\\", "b.txt", "b")});
  Outcome one = Run("d:\\one\\", 1);
  Outcome two = Run("d:\\two\\", 2);
  EXPECT_EQ(two.reports, one.reports);
  EXPECT_EQ(two.error, one.error);
  EXPECT_EQ(two.errorText, one.errorText);
  EXPECT_EQ(one.count, 0);
}

// A file another program makes between two records, in a folder the run itself made, is the
// one the second record replaces, whatever the case of its name.
TEST_F(PoolTest, AFileMadeByAnotherProgramBetweenRecordsIsTheOneReplaced) {
  fs::create_directories(tp.Host("d:\\out"));
  RecordExtractor extractor(tp.GetFiles(), &enc, "d:\\out");
  auto extract = [&](const RawRecord& r) {
    ZStoreRecord record{};
    EXPECT_TRUE(ToBuffer(r.record, record));
    BufferData data(std::vector<char>(r.blob.begin(), r.blob.end()));
    return extractor.Extract(record, data).state;
  };
  EXPECT_EQ(extract(test::PlainRecord("\\new\\", "a.txt", "a")), RecordState::Written);
  test::WriteHostFile(tp.Host("d:\\out\\new") + "/B.TXT", "theirs");
  EXPECT_EQ(extract(test::PlainRecord("\\new\\", "b.txt", "b")), RecordState::Written);
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::directory_iterator(tp.Host("d:\\out\\new")))
    tree[e.path().filename().string()] = test::ReadHostFile(e.path().string());
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"B.TXT", "b"}, {"a.txt", "a"}}));
}

#if !defined(_WIN32)
// A run on workers killed at a random point leaves every file either as it was or complete
// (fork and SIGKILL: POSIX process control).
TEST_F(PoolTest, KilledRunLeavesEveryFileOldOrNew) {
  std::vector<RawRecord> records;
  std::map<std::string, std::string> fresh;
  for (int i = 0; i < 150; ++i) {
    std::string name = "file" + std::to_string(i) + ".dat";
    std::string data = test::SampleData(20000 + 97 * i, 1000 + i, i % 3 == 0);
    fresh[name] = data;
    records.push_back(test::PlainRecord("\\", name, data));
  }
  BuildRaw(records);
  const std::string target = tp.Host("d:\\kill");
  std::mt19937 random(12);
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(target);
    fs::create_directories(target);
    for (const auto& [name, data] : fresh) test::WriteHostFile(target + "/" + name, "old " + name);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SqliteContainerTable table(&tp.GetFiles());
      table.SetName("d:\\qnl\\c.qzo");
      table.Open();
      ZStoreRecord record{};
      QNLZStore reader;
      reader.Init(&table, 544, &record);
      QNLEncrypt key(crypto);
      QNLDiskEx engine(tp.Get());
      engine.SetWorkers(3);
      engine.SetEncryptionObject(&key, false, test::kPasskey);
      engine.SetQZOObject(&reader, true, "");
      engine.Decontainerize("d:\\kill\\");
      _exit(0);
    }
    usleep(std::uniform_int_distribution<int>(1000, 60000)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (const auto& [name, data] : fresh) {
      std::string now = test::ReadHostFile(target + "/" + name);
      EXPECT_TRUE(now == "old " + name || now == data) << name << " in round " << round;
    }
    // Only the temporary files of the killed run can be left besides the files.
    for (const auto& e : fs::directory_iterator(target)) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(fresh.count(name) ||
                  (name.rfind("zov", 0) == 0 && e.path().extension() == ".tmp"))
          << name;
    }
  }
}
#endif

}  // namespace
}  // namespace zov
