/*
 * Checks the SHA-256 class against published digests and the project's checksum against fixed
 * values, against itself fed in pieces, and against its byte-at-a-time form.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "util/crc.h"
#include "util/sha256.h"

namespace zov {
namespace {

// FIPS 180-4's examples, and a long message given in pieces that cross the 64-byte blocks.
TEST(Sha256, KnownAnswersWholeAndInPieces) {
  struct Case {
    std::string message, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 whole;
    whole.Update(c.message.data(), c.message.size());
    EXPECT_EQ(whole.FinalHex(), c.digest);
    Sha256 pieces;
    // Piece sizes run 1, 2, up to 97 and then restart at 1, so pieces end at shifting offsets
    // inside the 64-byte blocks; the last piece is cut to what remains.
    for (size_t at = 0, n = 1; at < c.message.size(); at += n, n = n % 97 + 1)
      pieces.Update(c.message.data() + at, std::min(n, c.message.size() - at));
    EXPECT_EQ(pieces.FinalHex(), c.digest);
    EXPECT_TRUE(Sha256::IsHex(c.digest));
  }
  // IsHex accepts only 64 lower-case hex digits: the upper-case digest and a short string both
  // fail.
  EXPECT_FALSE(Sha256::IsHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(Sha256::IsHex("abc"));
}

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
  // A fixed seed keeps the data the same on every run.
  for (auto& c : data) c = static_cast<char>(rng());
  uint32_t whole = ChecksumUpdate(kChecksumStart, data.data(), data.size());
  uint32_t pieces = kChecksumStart;
  for (size_t i = 0; i < data.size(); i += 4096)
    pieces = ChecksumUpdate(pieces, data.data() + i, std::min<size_t>(4096, data.size() - i));
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(whole, ChecksumBytewise(kChecksumStart, data.data(), data.size()));
  // zlib's crc32 must give another value over the same data, so this checksum is not the common
  // CRC-32.
  EXPECT_NE(whole, crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

}  // namespace
}  // namespace zov
