/*
 * Builds container files for the container tests in two ways: through ZStoreWriter with a fixed
 * original date and time, or by inserting ready-made records and blobs straight into the SQLite
 * table builder. PlainRecord and SealedRecord make such records by hand, using zlib level 9, the
 * checksum of the original data and, for sealed ones, the given QNLEncrypt. Tests can then alter
 * any field before BuildRaw stores it. SampleData gives repeatable input, and ExecSql edits a
 * built file in place.
 */
#include "container_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include "containers/zstore_writer.h"
#include "platform/posix/table/sqlite_container_table.h"
#include "util/crc.h"

namespace zov::test {

// The ASSERTs sit in void functions, so a failure leaves only this helper; callers must check
// HasFatalFailure to stop the test.
void BuildContainer(const std::string& hostFile, const std::vector<FileItem>& items,
                    QNLEncrypt* encryptor) {
  SqliteContainerBuilder builder;
  ZStoreWriter writer(builder, encryptor);
  ASSERT_TRUE(writer.Create(hostFile)) << writer.Detail();
  for (const auto& item : items) {
    PackItem p;
    p.filePath = item.path;
    p.fileName = item.name;
    // The same date and time for every item make builds repeatable.
    p.origDate = 82000;
    p.origTime = 360001;
    ASSERT_TRUE(writer.Add(p, item.data, item.encrypt)) << writer.Detail();
  }
  ASSERT_TRUE(writer.Finish()) << writer.Detail();
}

// Records are inserted in the given order and committed together; a failing insert returns before
// the commit.
void BuildRaw(const std::string& hostFile, std::vector<RawRecord> records) {
  SqliteContainerBuilder builder;
  ASSERT_TRUE(builder.Create(hostFile)) << builder.ErrorText();
  for (auto& r : records) ASSERT_TRUE(builder.Insert(r.record, r.blob)) << builder.ErrorText();
  ASSERT_TRUE(builder.Commit()) << builder.ErrorText();
}

std::string Deflate(const std::string& data) {
  // compressBound is the largest size compress2 can produce, so the buffer is large enough before
  // being cut to the real length n.
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &n,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
      Z_OK);
  out.resize(n);
  return out;
}

uint32_t Checksum(const std::string& data) {
  return ChecksumUpdate(kChecksumStart, data.data(), data.size());
}

RawRecord PlainRecord(const std::string& path, const std::string& name, const std::string& data) {
  RawRecord r;
  r.blob = Deflate(data);
  r.record.filePath = path;
  r.record.fileName = name;
  // fileSize holds the original length, while dataSize holds the stored blob's length.
  r.record.fileSize = static_cast<int32_t>(data.size());
  r.record.dataSize = static_cast<int32_t>(r.blob.size());
  r.record.compressed = 1;
  r.record.origHash = Checksum(data);
  return r;
}

RawRecord SealedRecord(QNLEncrypt& encryptor, const std::string& path, const std::string& name,
                       const std::string& data) {
  RawRecord r = PlainRecord(path, name, data);
  // 32 spare bytes hold the block padding, the 8-byte trailer and the terminating zero byte.
  std::string target(r.blob.size() + 32, '\0');
  size_t n = encryptor.CryptBuffer(r.blob.size(), r.blob.data(), target.size(), false,
                                   r.blob.size(), QNLEncrypt::kEncrypt, target.data());
  EXPECT_GT(n, 0u) << encryptor.ErrorText();
  r.blob = target.substr(0, n);
  // Only dataSize follows the ciphertext; fileSize and origHash still describe the original data.
  r.record.dataSize = static_cast<int32_t>(n);
  r.record.encrypted = 1;
  return r;
}

std::string SampleData(size_t size, unsigned seed, bool text) {
  std::string out;
  out.reserve(size);
  // A xorshift32 state: seed 0 starts at state 1, and each seed gives the same sequence on every
  // run.
  uint32_t x = seed * 2654435761u + 1;
  static const char* words[] = {"MEMBER ",      "PROCEDURE",   "(",        ")",
                                "\r\n",         "  ",          "CODE\r\n", "RETURN ",
                                "Level:Benign", " ! comment ", "LOOP",     "END\r\n"};
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (text)
      out += words[x % 12];
    else
      out.push_back(static_cast<char>(x & 0xFF));
  }
  // Words can overshoot the size, so the result is cut back to exactly size bytes.
  out.resize(size);
  return out;
}

void ExecSql(const std::string& hostFile, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(hostFile.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before sqlite3_free, and the database is closed before the assertion, so
  // a failed statement leaks neither.
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace zov::test
