#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "util/crc.h"

namespace zov {
namespace {

TEST(Checksum, KnownAnswers) {
  EXPECT_EQ(ChecksumUpdate(kChecksumStart, "abc", 3), 0xCBA7F2E7u);
  // One zero byte gives entry 1 of the standard table.
  const char zero = 0;
  EXPECT_EQ(ChecksumUpdate(kChecksumStart, &zero, 1), 0x77073096u);
  EXPECT_EQ(ChecksumBytewise(kChecksumStart, "abc", 3), 0xCBA7F2E7u);
}

TEST(Checksum, DiffersFromCommonCrc32AndMatchesBytewiseInPieces) {
  std::string data(100000, '\0');
  std::mt19937 rng(7);
  for (auto& c : data) c = static_cast<char>(rng());
  uint32_t whole = ChecksumUpdate(kChecksumStart, data.data(), data.size());
  uint32_t pieces = kChecksumStart;
  for (size_t i = 0; i < data.size(); i += 4096)
    pieces = ChecksumUpdate(pieces, data.data() + i, std::min<size_t>(4096, data.size() - i));
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(whole, ChecksumBytewise(kChecksumStart, data.data(), data.size()));
  EXPECT_NE(whole, crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

}  // namespace
}  // namespace zov
