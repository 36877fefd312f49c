// The crypto port on CryptoAPI, BCrypt and libgcrypt: the known answers the Linux adapter meets,
// the container key's round trip through QNLEncrypt, and the stream against the one-shot form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/qnl_encrypt.h"
#include "platform/win32/crypto_win32.h"

namespace zov {
namespace {

constexpr const char* kPasskey = "pmvbrtyhqe817260x92w7x;6nbq;hgtcue;zmpwoiu61t68y";

std::string Hex(const void* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<const unsigned char*>(data)[i];
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Win32Crypto, KnownAnswers) {
  Win32Crypto crypto;
  std::string text;
  ASSERT_TRUE(crypto.Base64Encode(kPasskey, text));
  EXPECT_EQ(text, "cG12YnJ0eWhxZTgxNzI2MHg5Mnc3eDs2bmJxO2hndGN1ZTt6bXB3b2l1NjF0Njh5");
  Md5Digest md5{};
  ASSERT_TRUE(crypto.Md5("abc", md5));
  EXPECT_EQ(Hex(md5.data(), md5.size()), "900150983cd24fb0d6963f7d28e17f72");
  std::string cipher;
  ASSERT_TRUE(
      crypto.Rc2Cbc(true, std::string("\x8d\x99\xab\xdd\x69", 5), 40, "Hello, world!", cipher))
      << crypto.ErrorText();
  EXPECT_EQ(Hex(cipher.data(), cipher.size()), "c1a33e4495653e5535ca777e6f349489");
  std::string plain;
  ASSERT_TRUE(crypto.Rc2Cbc(false, std::string("\x8d\x99\xab\xdd\x69", 5), 40, cipher, plain));
  EXPECT_EQ(plain, "Hello, world!");

  auto sha = crypto.NewSha256();
  ASSERT_NE(sha, nullptr);
  Sha256Digest digest{};
  ASSERT_TRUE(sha->Update("ab"));
  ASSERT_TRUE(sha->Update("c"));
  ASSERT_TRUE(sha->Final(digest));
  EXPECT_EQ(Hex(digest.data(), digest.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(sha->Update("more"));
}

TEST(Win32Crypto, Base64MatchesTheStandardsVectors) {
  Win32Crypto crypto;
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, coded] : vectors) {
    std::string text, data;
    ASSERT_TRUE(crypto.Base64Encode(plain, text));
    EXPECT_EQ(text, coded);
    ASSERT_TRUE(crypto.Base64Decode(coded, data));
    EXPECT_EQ(data, plain);
  }
}

TEST(Win32Crypto, Base64DecodeRefusesForeignText) {
  Win32Crypto crypto;
  std::string data;
  for (std::string_view bad : {"abc", "ab!d", "a=bc", "====", "SGVs\nbG8="}) {
    EXPECT_FALSE(crypto.Base64Decode(bad, data)) << bad;
    EXPECT_EQ(crypto.ErrorCode(), nte::kBadData);
  }
  ASSERT_TRUE(crypto.Base64Decode("SGVsbG8=", data));
  EXPECT_EQ(data, "Hello");
  ASSERT_TRUE(crypto.Base64Decode("", data));
  EXPECT_EQ(data, "");
}

TEST(Win32Crypto, WrongKeyGivesBadData) {
  Win32Crypto crypto;
  std::string cipher, plain;
  ASSERT_TRUE(crypto.Rc2Cbc(true, "12345", 40, std::string(100, 'z'), cipher));
  EXPECT_FALSE(crypto.Rc2Cbc(false, "54321", 40, cipher, plain));
  EXPECT_EQ(crypto.ErrorCode(), nte::kBadData);
}

TEST(Win32Crypto, StreamMatchesTheWholeMessageInAnyPieces) {
  Win32Crypto crypto;
  std::string message;
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 7));
  std::string whole;
  ASSERT_TRUE(crypto.Rc2Cbc(true, "\x01\x02\x03\x04\x05", 40, message, whole));
  for (size_t piece : {1u, 7u, 8u, 13u, 512u}) {
    for (bool encrypt : {true, false}) {
      const std::string& in = encrypt ? message : whole;
      auto stream = crypto.Rc2CbcStream(encrypt, "\x01\x02\x03\x04\x05", 40);
      ASSERT_NE(stream, nullptr);
      std::string out;
      std::vector<char> buffer(piece + 16);
      for (size_t at = 0; at < in.size(); at += piece) {
        size_t n = 0;
        const size_t size = std::min(piece, in.size() - at);
        ASSERT_TRUE(stream->Update(in.data() + at, size, buffer.data(), n));
        ASSERT_LE(n, size + 8);
        out.append(buffer.data(), n);
      }
      size_t n = 0;
      ASSERT_TRUE(stream->Final(buffer.data(), n)) << stream->ErrorText();
      out.append(buffer.data(), n);
      EXPECT_EQ(out, encrypt ? whole : message) << "piece " << piece;
    }
  }
}

TEST(Win32Crypto, ContainerKeyRoundTripsThroughQnlEncrypt) {
  Win32Crypto crypto;
  QNLEncrypt enc(crypto);
  ASSERT_TRUE(enc.SetKey(false, kPasskey));
  const std::string plain = "the toolkit's template text, long enough for several blocks";
  std::vector<char> target(plain.size() + 32, 'x');
  const size_t sealed = enc.CryptBuffer(plain.size(), plain.data(), target.size(), false,
                                        plain.size(), QNLEncrypt::kEncrypt, target.data());
  ASSERT_GT(sealed, plain.size());
  std::vector<char> back(target.begin(), target.begin() + static_cast<long>(sealed));
  back.resize(sealed + 16, '\0');
  const size_t opened = enc.CryptBuffer(back.size(), back.data(), back.size(), false, sealed,
                                        QNLEncrypt::kDecrypt, back.data());
  ASSERT_EQ(opened, plain.size()) << enc.ErrorText();
  EXPECT_EQ(std::string(back.data(), opened), plain);
}

TEST(Win32Crypto, Ed25519ChecksTheRfc8032Vector) {
  Win32Crypto crypto;
  const std::string key = Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  std::string signature = Unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(crypto.Ed25519Verify(key, "", signature)) << crypto.ErrorText();
  EXPECT_FALSE(crypto.Ed25519Verify(key, "x", signature));
  EXPECT_EQ(crypto.ErrorCode(), nte::kBadSignature);
  signature[10] ^= 1;
  EXPECT_FALSE(crypto.Ed25519Verify(key, "", signature));
  EXPECT_FALSE(crypto.Ed25519Verify(key.substr(1), "", signature));
  EXPECT_EQ(crypto.ErrorCode(), nte::kBadPublicKey);
}

// A CA file named in the settings is checked before it is stored: every PEM block must be a
// certificate that parses, as on Linux.
TEST(Win32Crypto, CountsThePemCertificatesOfACaFile) {
  const std::string cert =
      "-----BEGIN CERTIFICATE-----\n"
      "MIIBeDCCAR+gAwIBAgIUJQKPKbtGbOJb07O+d6C68HcTQ8owCgYIKoZIzj0EAwIw\n"
      "EjEQMA4GA1UEAwwHem92dGVzdDAeFw0yNjEyMTMxOTA5MjVaFw0zNjEyMTAxOTA5\n"
      "MjVaMBIxEDAOBgNVBAMMB3pvdnRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC\n"
      "AAT7Jy0ldMufXLtXWP59Q6TvlqhFho2sfGfA4YZ/DYmjXpkRx17yNjHkNWQ5s4oK\n"
      "lpeNZDkOT+vKR6naI1gNG1HYo1MwUTAdBgNVHQ4EFgQUvZUEJE+rVWZfihTkIERn\n"
      "EXDNd3cwHwYDVR0jBBgwFoAUvZUEJE+rVWZfihTkIERnEXDNd3cwDwYDVR0TAQH/\n"
      "BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiBpHvPxXddPa8yWqjfLFIhyByrtcXg3\n"
      "ljt3kh8XZPxXPQIgUY0piwpkdGIGD67BalZkrqPr/IzvfzNUZJLM5Ywb1+s=\n"
      "-----END CERTIFICATE-----\n";
  // One line of the body gone: the DER inside no longer holds together.
  std::string damaged = cert;
  const size_t line = damaged.find('\n', damaged.find('\n') + 1) + 1;
  damaged.erase(line, damaged.find('\n', line) + 1 - line);
  const struct {
    std::string text;
    int count;
  } cases[] = {
      {cert, 1},
      {"a comment line\n" + cert + "\n" + cert, 2},
      {"", -1},
      {"no certificate here", -1},
      {cert + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", -1},
      {cert.substr(0, cert.size() - 30), -1},
      {damaged, -1},
  };
  Win32Crypto crypto;
  for (const auto& c : cases) EXPECT_EQ(crypto.CountPemCertificates(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace zov
