/*
 * Tests HDos writing through QNLDisk on a TestPlatform: expanding a zlib stream into a target
 * file, skipping a file whose checksum already matches, keeping the old file on damaged data or a
 * read-only target, and block writes that create and then append.
 */
#include "util/hdos.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "support/test_platform.h"
#include "util/crc.h"
#include "util/qnl_disk.h"

namespace zov {
namespace {

std::string Deflate(const std::string& data) {
  // compressBound gives the most the output can need; compress2 lowers n to the real length, which
  // then cuts the string.
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
            data.size(), 9);
  out.resize(n);
  return out;
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  // Only regular files directly in the folder count, so a left-over temporary file would raise the
  // number.
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

class HDosTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(disk.CreateDirectoryPath("d:\\out"), 1); }
  // Members are built in declaration order: the platform, then the disk on it, then hdos on the
  // disk.
  test::TestPlatform tp;
  QNLDisk disk{tp.Get()};
  HDos hdos{disk};
  int64_t written = 0;
};

TEST_F(HDosTest, ExpandsAndWritesInPieces) {
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) content += "line " + std::to_string(i) + "\r\n";
  // Bytes after the end of the stream must be ignored; the file has to equal content exactly.
  std::string z = Deflate(content) + "trailing bytes after the stream";
  EXPECT_EQ(
      hdos.WriteFileFromBuffer(z.data(), z.size(), 0, HDos::Mode::Expand,
                               static_cast<int64_t>(content.size()), written, "d:\\out\\file.txt"),
      1);
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\out\\file.txt")), content);
  EXPECT_EQ(written, static_cast<int64_t>(content.size()));
  EXPECT_EQ(FilesIn(tp.Host("d:\\out")), 1u);  // no temporary file left
}

TEST_F(HDosTest, CurrentFileIsNotTouched) {
  test::WriteHostFile(tp.Host("d:\\out\\same.txt"), "same");
  auto before = std::filesystem::last_write_time(tp.Host("d:\\out\\same.txt"));
  std::string z = Deflate("different");
  // The checksum given is that of the file already there, so nothing is written although the
  // stream holds other text of the same 9 bytes.
  uint32_t crc = ChecksumUpdate(kChecksumStart, "same", 4);
  EXPECT_EQ(hdos.WriteFileFromBuffer(z.data(), z.size(), crc, HDos::Mode::Expand, 9, written,
                                     "d:\\out\\same.txt"),
            1);
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\out\\same.txt")), "same");
  EXPECT_EQ(std::filesystem::last_write_time(tp.Host("d:\\out\\same.txt")), before);
  EXPECT_EQ(written, 0);
}

TEST_F(HDosTest, DamagedDataKeepsTheOldFile) {
  test::WriteHostFile(tp.Host("d:\\out\\keep.txt"), "old content");
  std::string z = Deflate("new content");
  // Flipping bits mid-stream makes expansion fail.
  z[z.size() / 2] ^= 0x55;
  EXPECT_EQ(hdos.WriteFileFromBuffer(z.data(), z.size(), 0, HDos::Mode::Expand, 11, written,
                                     "d:\\out\\keep.txt"),
            0);
  EXPECT_LT(hdos.ErrorCode(), 0);  // a zlib status
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\out\\keep.txt")), "old content");
}

TEST_F(HDosTest, ReadOnlyTargetIsNotReplaced) {
  test::WriteHostFile(tp.Host("d:\\out\\ro.txt"), "old");
  ASSERT_TRUE(tp.GetFiles().SetAttributes("d:\\out\\ro.txt", attr::kReadOnly));
  std::string z = Deflate("new");
  EXPECT_EQ(hdos.WriteFileFromBuffer(z.data(), z.size(), 0, HDos::Mode::Expand, 3, written,
                                     "d:\\out\\ro.txt"),
            0);
  EXPECT_EQ(hdos.ErrorCode(), HDos::kErrCreate);
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\out\\ro.txt")), "old");
  // The only file left is the read-only one, with no temporary copy beside it.
  EXPECT_EQ(FilesIn(tp.Host("d:\\out")), 1u);
}

TEST_F(HDosTest, TransferBlocksRecreateThenAppend) {
  test::WriteHostFile(tp.Host("d:\\out\\dl.bin"), "stale content from before");
  // true recreates the file, dropping the stale content; false appends.
  EXPECT_TRUE(hdos.WriteBlock("d:\\out\\dl.bin", "abc", 3, true));
  EXPECT_TRUE(hdos.WriteBlock("d:\\out\\dl.bin", "def", 3, false));
  EXPECT_EQ(test::ReadHostFile(tp.Host("d:\\out\\dl.bin")), "abcdef");
  EXPECT_FALSE(hdos.WriteBlock("d:\\missing\\dl.bin", "abc", 3, true));
  EXPECT_EQ(hdos.ErrorCode(), HDos::kErrCreate);
  // Appending needs an existing file, so a missing one fails to open.
  EXPECT_FALSE(hdos.WriteBlock("d:\\out\\never.bin", "abc", 3, false));
  EXPECT_EQ(hdos.ErrorCode(), HDos::kErrOpen);
}

}  // namespace
}  // namespace zov
