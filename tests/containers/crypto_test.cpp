/*
 * Checks the crypto parts of test::TestCrypto against fixed known answers, then QNLEncrypt built
 * on them: setting keys, encryption with its length trailer, in-place decryption, error codes, and
 * key scrambling. Seal and Open call CryptBuffer the way the engine does. Open decrypts into the
 * buffer it reads and checks that every byte past the result comes back zero. The RC2 answer in
 * the first test reappears as the first block of QNLEncrypt's output for the container passkey,
 * which links the two layers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "containers/qnl_encrypt.h"
#include "support/test_crypto.h"

namespace zov {
namespace {

// Same text as the fixture's kPasskey; this file does not include that header.
constexpr const char* kPasskey = "pmvbrtyhqe817260x92w7x;6nbq;hgtcue;zmpwoiu61t68y";

// Lower-case hex, two digits per byte, high nibble first.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Encrypts with kind 1 and returns the ciphertext with its trailer.
std::string Seal(QNLEncrypt& enc, std::string_view plain) {
  // 32 spare bytes cover the padding, the 8-byte trailer and the zero byte.
  std::vector<char> target(plain.size() + 32, 'x');
  size_t n = enc.CryptBuffer(plain.size(), plain.data(), target.size(), false, plain.size(),
                             QNLEncrypt::kEncrypt, target.data());
  return std::string(target.data(), n);
}

// Decrypts in place, as the engine does; returns "" with the error on the object on failure.
std::string Open(QNLEncrypt& enc, std::string data, size_t spare = 16) {
  // Source and target are one buffer. The buffer size is passed for both, while the data length is
  // the real ciphertext length; the spare zeros leave room for the terminating zero byte.
  std::vector<char> buffer(data.begin(), data.end());
  buffer.resize(data.size() + spare, '\0');
  size_t n = enc.CryptBuffer(buffer.size(), buffer.data(), buffer.size(), false, data.size(),
                             QNLEncrypt::kDecrypt, buffer.data());
  if (n == 0) return {};
  // Everything after the plaintext, padding included, must come back zero.
  for (size_t i = n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\0');
  return std::string(buffer.data(), n);
}

TEST(SystemCrypto, KnownAnswersOfTheParts) {
  test::TestCrypto crypto;
  std::string text;
  ASSERT_TRUE(crypto.Base64Encode(kPasskey, text));
  EXPECT_EQ(text, "cG12YnJ0eWhxZTgxNzI2MHg5Mnc3eDs2bmJxO2hndGN1ZTt6bXB3b2l1NjF0Njh5");
  Md5Digest digest{};
  ASSERT_TRUE(crypto.Md5("abc", digest));
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16)),
            "900150983cd24fb0d6963f7d28e17f72");
  std::string cipher;
  // 40 is the effective key length in bits, matching the 5-byte key.
  ASSERT_TRUE(
      crypto.Rc2Cbc(true, std::string("\x8d\x99\xab\xdd\x69", 5), 40, "Hello, world!", cipher));
  EXPECT_EQ(Hex(cipher), "c1a33e4495653e5535ca777e6f349489");
}

TEST(SystemCrypto, Base64DecodeRefusesForeignText) {
  test::TestCrypto crypto;
  std::string data;
  // In order: a length that is not a multiple of four, a character outside the alphabet, '='
  // before data, and padding only.
  for (std::string_view bad : {"abc", "ab!d", "a=bc", "===="}) {
    EXPECT_FALSE(crypto.Base64Decode(bad, data)) << bad;
    EXPECT_EQ(crypto.ErrorCode(), nte::kBadData);
  }
  ASSERT_TRUE(crypto.Base64Decode("SGVsbG8=", data));
  EXPECT_EQ(data, "Hello");
  // Empty input is valid and gives empty data.
  ASSERT_TRUE(crypto.Base64Decode("", data));
  EXPECT_EQ(data, "");
}

TEST(QNLEncrypt, ContainerPasskeyGivesTheProviderCiphertext) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  std::string sealed = Seal(enc, "Hello, world!");
  // 13 bytes pad to one 16-byte block, plus the 8-byte trailer: 24.
  ASSERT_EQ(sealed.size(), 24u);
  EXPECT_EQ(Hex(sealed.substr(0, 16)), "c1a33e4495653e5535ca777e6f349489");
  // The trailer: 0x00 "(" length (little-endian) ")|".
  EXPECT_EQ(sealed.substr(16), std::string("\0(\x10\0\0\0)|", 8));
  // Open reads the length 16 from the trailer and decrypts just that much.
  EXPECT_EQ(Open(enc, sealed), "Hello, world!");
}

TEST(QNLEncrypt, TrailingSpacesDoNotChangeTheKey) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, std::string(kPasskey) + "   "));
  EXPECT_EQ(Hex(Seal(enc, "Hello, world!").substr(0, 16)), "c1a33e4495653e5535ca777e6f349489");
}

TEST(QNLEncrypt, DataWithoutTrailerIsDecryptedWhole) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  std::string sealed = Seal(enc, "some bytes of a zlib stream");
  // Cutting the 8-byte trailer leaves bare ciphertext, which is decrypted in full.
  std::string bare = sealed.substr(0, sealed.size() - 8);
  EXPECT_EQ(Open(enc, bare), "some bytes of a zlib stream");
  // With the trailer only the ciphertext it names is decrypted, even with bytes after it in
  // the buffer (the buffer is longer than the data length).
  EXPECT_EQ(Open(enc, sealed, 100), "some bytes of a zlib stream");
}

TEST(QNLEncrypt, WrongPasskeyGivesTheBadDataError) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  std::string sealed = Seal(enc, "Hello, world!");
  // Re-keying the same object makes the earlier ciphertext fail as bad data.
  ASSERT_TRUE(enc.SetKey(false, "another passkey"));
  EXPECT_EQ(Open(enc, sealed), "");
  EXPECT_EQ(enc.ErrorCode(), nte::kBadData);
  EXPECT_EQ(enc.ErrorText(),
            "QnlEncrypt: Invalid key or input provided for encryption/decryption.");
}

TEST(QNLEncrypt, SecondSetKeyReplacesTheFirst) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, "first key"));
  std::string first = Seal(enc, "payload");
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  EXPECT_TRUE(enc.KeyPresent());
  EXPECT_EQ(Hex(Seal(enc, "Hello, world!").substr(0, 16)), "c1a33e4495653e5535ca777e6f349489");
  EXPECT_NE(Seal(enc, "payload"), first);
}

TEST(QNLEncrypt, ErrorCodesOfTheCipherPath) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  char buffer[64] = "data";
  // Modes follow the comments below: 1 encrypts and 2 decrypts. With no key set, the call fails
  // with 6101.
  EXPECT_EQ(enc.CryptBuffer(sizeof buffer, buffer, sizeof buffer, false, 4, 2, buffer), 0u);
  EXPECT_EQ(enc.ErrorCode(), 6101);
  EXPECT_EQ(enc.ErrorText(), "Encryption key not initialized.");
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  // 3 is neither mode.
  EXPECT_EQ(enc.CryptBuffer(sizeof buffer, buffer, sizeof buffer, false, 4, 3, buffer), 0u);
  EXPECT_EQ(enc.ErrorCode(), 6113);
  EXPECT_EQ(enc.ErrorText(), "Invalid mode parameter.");
  // Decrypting needs room for the data length plus the terminating zero byte.
  EXPECT_EQ(enc.CryptBuffer(sizeof buffer, buffer, 8, false, 8, 2, buffer), 0u);
  // The target of 8 equals the data length of 8, one byte short of the zero byte.
  EXPECT_EQ(enc.ErrorCode(), 6109);
  EXPECT_EQ(enc.ErrorText(), "Decryption target string too small.");
  // Encrypting needs room for the padded ciphertext, the trailer and the zero byte.
  char small[24];
  // Even without a padding block, 16 + 8 + 1 = 25 bytes is more than the 24 available.
  EXPECT_EQ(enc.CryptBuffer(sizeof buffer, buffer, sizeof small, false, 16, 1, small), 0u);
  EXPECT_EQ(enc.ErrorCode(), 6109);
  // A zero data length gives 1 and a zeroed target.
  EXPECT_EQ(enc.CryptBuffer(sizeof buffer, buffer, sizeof buffer, false, 0, 2, buffer), 1u);
  // Only the first four bytes are checked, covering the original "data".
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

TEST(QNLEncrypt, TrailerNamingMoreThanTheDataIsBadData) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  std::string sealed = Seal(enc, "Hello, world!");
  // The trailer is 0x00, '(', four length bytes, ')', '|', so size-6 is the low length byte. 127
  // is more than the 16 bytes of ciphertext before the trailer.
  sealed[sealed.size() - 6] = '\x7f';  // the trailer now names 127 bytes of ciphertext
  EXPECT_EQ(Open(enc, sealed), "");
  EXPECT_EQ(enc.ErrorCode(), nte::kBadData);
  // With no trailer the whole 13 bytes would be decrypted, and 13 is not a multiple of the 8-byte
  // RC2 block.
  std::string ragged = Seal(enc, "Hello, world!").substr(0, 13);  // not a whole block
  EXPECT_EQ(Open(enc, ragged), "");
  EXPECT_EQ(enc.ErrorCode(), nte::kBadData);
}

TEST(QNLEncrypt, ScrambledKeyRoundTripsAndHidesThePasskey) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  // The trailing spaces are dropped. 64 is the Base64 length of the 48-character passkey, so the
  // stored form matches plain Base64 in length but not in content.
  std::string stored = enc.ScrambleKey(std::string(kPasskey) + "  ");
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.find("pmvbrtyhqe"), std::string::npos);
  std::string plainBase64;
  ASSERT_TRUE(crypto.Base64Encode(kPasskey, plainBase64));
  EXPECT_NE(stored, plainBase64);
  EXPECT_EQ(enc.UnscrambleKey(stored), kPasskey);
  // Text that is not Base64 gives an empty key rather than an error.
  EXPECT_EQ(enc.UnscrambleKey("not base64!"), "");
}

TEST(QNLEncrypt, RandomKeysArePrintableAndDiffer) {
  test::TestCrypto crypto;
  QNLEncrypt enc(crypto);
  std::string a = enc.RandomKey(254), b = enc.RandomKey(254);
  ASSERT_EQ(a.size(), 254u);
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  // A blank passkey takes a random key: two such keys do not agree.
  ASSERT_TRUE(enc.SetKey(false, "   "));
  // one is sealed under the random key taken for the blank passkey. The next seal uses the real
  // passkey, set with a first argument of true.
  std::string one = Seal(enc, "payload");
  ASSERT_TRUE(enc.SetKey(true, kPasskey));
  EXPECT_NE(Seal(enc, "payload"), one);
}

}  // namespace
}  // namespace zov
