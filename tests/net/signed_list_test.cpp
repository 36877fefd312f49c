// Signed release lists: the publisher's key pair, "publish --sign", and the client's verifier
// against real keys, real published containers and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "net/release_list_verifier.h"
#include "platform/posix/crypto/openssl_crypto.h"
#include "server_process.h"
#include "support/temp_env.h"
#include "support/test_platform.h"
#include "support/virtual_desktop.h"

namespace zov::test {
namespace {

namespace fs = std::filesystem;

// Everything before the first newline; with no newline, the whole text.
std::string Line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The Base64 Ed25519 signature of `data` by the private key in `keyFile`.
std::string SignWith(const std::string& keyFile, const std::string& data) {
  FILE* f = std::fopen(keyFile.c_str(), "rb");
  if (!f) return "";
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // An Ed25519 signature is 64 bytes; EVP_DigestSignInit gets no digest because Ed25519 signs the
  // message in one pass.
  unsigned char sig[64];
  size_t len = sizeof sig;
  bool ok = key && md && EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  if (!ok) return "";
  // 64 bytes encode to 88 Base64 characters plus a terminating zero, which fits in 100.
  unsigned char text[100];
  int n = EVP_EncodeBlock(text, sig, static_cast<int>(len));
  // The trailing CRLF matches the form the other signature strings in these tests take.
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)) + "\r\n";
}

// The keys and a signed published tree are made once per suite; each test gets a fresh platform
// and verifier. crypto_ and platform_ are declared before verifier_, so they exist when it is
// built from them.
class SignedListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_EQ(RunZovserve({"keygen", "--out", *dir_ / "keys"}, &keygenOutput_), 0);
    ASSERT_EQ(RunZovserve({"keygen", "--out", *dir_ / "other"}), 0);
    WriteHostFile(*dir_ / "toolkit/readme.txt", "read me");
    // size is reduced before use, so the six folder files hold 4500, 4000, 3500, 3000, 2500 and
    // 2000 bytes of the folder's first letter.
    int size = 5000;
    for (const char* folder : {"accessory", "libsrc", "template", "images", "docs", "qnlapps"})
      WriteHostFile(*dir_ / ("toolkit/" + std::string(folder) + "/a.txt"),
                    std::string(size -= 500, folder[0]));
    std::string out;
    ASSERT_EQ(RunZovserve(
                  {"publish", "--release", "c11", "--from", *dir_ / "toolkit", "--out",
                   *dir_ / "tree", "--version", "28A.00.05", "--sign", *dir_ / "keys/release.key"},
                  &out),
              0)
        << out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  std::string List() const { return ReadHostFile(*dir_ / "tree/v28c11/zovversionc11.txt"); }
  std::string Signature() const {
    return ReadHostFile(*dir_ / "tree/v28c11/zovversionc11.txt.sig");
  }
  std::string Key(const char* which = "keys") const {
    return Line(ReadHostFile(*dir_ / (std::string(which) + "/release.pub")));
  }
  std::string Container(int n) const {
    return *dir_ / ("tree/updatesc11new/zovsetupc11_" + std::to_string(n) + ".qzo");
  }

  static TempDir* dir_;
  static std::string keygenOutput_;
  TestPlatform platform_;
  OpenSslCrypto crypto_;
  ReleaseListVerifier verifier_{crypto_, platform_.GetClock()};
};

TempDir* SignedListTest::dir_ = nullptr;
std::string SignedListTest::keygenOutput_;

// The private key must be owner-only (0600), keygen must print the public key and nothing private,
// and a second keygen into the same folder must fail with 1 and leave the key as it was.
TEST_F(SignedListTest, KeyPairIsOwnerOnlyAndNeverReplaced) {
  const std::string key = *dir_ / "keys/release.key";
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string secret = ReadHostFile(key);
  EXPECT_NE(secret.find("PRIVATE KEY"), std::string::npos);
  // The output names the public key only.
  EXPECT_NE(keygenOutput_.find(Key()), std::string::npos);
  EXPECT_EQ(keygenOutput_.find("PRIVATE"), std::string::npos);
  // 32 key bytes in Base64 make 44 characters.
  EXPECT_EQ(Key().size(), 44u);
  EXPECT_EQ(RunZovserve({"keygen", "--out", *dir_ / "keys"}), 1);
  EXPECT_EQ(ReadHostFile(key), secret);
}

TEST_F(SignedListTest, SignedListKeepsWhatOlderClientsReadAndAddsTheDigests) {
  const std::string list = List();
  EXPECT_EQ(list.rfind("[DEFAULT]\r\nzovsetupc11_1=", 0), 0u) << list;
  EXPECT_NE(list.find("\r\nZOVVERSION=28A.00.05\r\n"), std::string::npos);
  EXPECT_NE(list.find("\r\nZOVRELEASE=c11\r\n"), std::string::npos);
  for (int n = 1; n <= 6; ++n) {
    const std::string key = "zovsetupc11_" + std::to_string(n);
    EXPECT_NE(list.find("\r\n" + key + ".sha256="), std::string::npos);
    EXPECT_NE(
        list.find("\r\n" + key + ".size=" + std::to_string(fs::file_size(Container(n))) + "\r\n"),
        std::string::npos);
  }
  // Published now with the default of 30 days.
  const size_t at = list.find("\r\nZOVEXPIRES=");
  ASSERT_NE(at, std::string::npos);
  int64_t expires = 0;
  // 13 skips "\r\nZOVEXPIRES=" and 20 is the length of the form "YYYY-MM-DDTHH:MM:SSZ".
  ASSERT_TRUE(ReleaseListVerifier::ParseExpiry(list.substr(at + 13, 20), expires));
  const int64_t now = std::time(nullptr);
  // The list was published earlier in the suite, so its expiry is at most 30 days from now; the
  // hour of slack covers the time since.
  EXPECT_GE(expires, now + 30 * 86400 - 3600);
  EXPECT_LE(expires, now + 30 * 86400);
  // The verifier reads the virtual clock, so it is set to real time to make the fresh list count
  // as unexpired.
  platform_.GetClock().Set(now);
  ASSERT_TRUE(verifier_.SetPublicKey(Key()));
  // The recorded version 28A.00.04 is older than the list's 28A.00.05, so this is no replay.
  ASSERT_TRUE(verifier_.CheckList("c11", list, Signature(), "28A.00.04")) << verifier_.Reason();
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "zovsetupc11_" + std::to_string(n) + ".qzo";
    EXPECT_TRUE(verifier_.CheckContainer(name, platform_.GetFiles(), Container(n)))
        << n << " " << verifier_.Reason();
    EXPECT_EQ(verifier_.SignedLength(name), static_cast<int64_t>(fs::file_size(Container(n))));
  }
  // A name the list does not carry has no signed length.
  EXPECT_EQ(verifier_.SignedLength("zovsetupc10_1.qzo"), -1);
}

// The expiry is read exactly in its one form; anything else is no expiry.
TEST(ReleaseExpiry, OneFormOnly) {
  int64_t t = 0;
  ASSERT_TRUE(ReleaseListVerifier::ParseExpiry("2027-01-12T10:00:00Z", t));
  // Parsing and ExpiryText round-trip to the same text.
  EXPECT_EQ(t, UnixFromCivil(2027, 1, 12, 10, 0, 0));
  EXPECT_EQ(ReleaseListVerifier::ExpiryText(t), "2027-01-12T10:00:00Z");
  for (const char* bad : {"2027-01-12", "2027-01-12T10:00:00", "2027-02-30T10:00:00Z",
                          "2027-13-01T10:00:00Z", "2027-01-12 10:00:00Z", " 2027-01-12T10:00:00Z",
                          "2027-01-12T24:00:00Z", "+027-01-12T10:00:00Z"})
    EXPECT_FALSE(ReleaseListVerifier::ParseExpiry(bad, t)) << bad;
}

TEST_F(SignedListTest, ListsThatMustBeRefused) {
  std::string tampered = List();
  // 20 is the length of "ZOVVERSION=28A.00.05"; the tampered list keeps the signature of the
  // genuine one.
  tampered.replace(tampered.find("ZOVVERSION=28A.00.05"), 20, "ZOVVERSION=28A.00.09");
  // The genuine list signed by the other key, so only the key differs from the valid pair.
  const std::string otherSignature = SignWith(*dir_ / "other/release.key", List());
  ASSERT_FALSE(otherSignature.empty());
  struct Case {
    const char* name;
    std::string release, list, signature, recorded, reason;
  };
  const Case cases[] = {
      {"tampered list", "c11", tampered, Signature(), "", "does not match"},
      {"another key", "c11", List(), otherSignature, "", "does not match"},
      {"unsigned", "c11", List(), "", "", "not signed"},
      {"signature not Base64", "c11", List(), "%%%%\r\n", "", "does not match"},
      {"another release", "c10", List(), Signature(), "", "not the list of release C10"},
      {"replayed older list", "c11", List(), Signature(), "28A.00.06", "older than the installed"},
      {"replayed older major", "c11", List(), Signature(), "29A.00.00", "older than the installed"},
  };
  ASSERT_TRUE(verifier_.SetPublicKey(Key()));
  // Lists that the key signed but that lack what a client must insist on.
  auto resigned = [&](std::string list, const std::string& entry) {
    const size_t at = list.find("\r\n" + entry);
    list.erase(at, list.find("\r\n", at + 2) - at);
    return std::make_pair(list, SignWith(*dir_ / "keys/release.key", list));
  };
  const auto noExpiry = resigned(List(), "ZOVEXPIRES=");
  const auto noLength = resigned(List(), "zovsetupc11_4.size=");
  const Case signedButIncomplete[] = {
      {"no expiry", "c11", noExpiry.first, noExpiry.second, "", "carries no expiry"},
      {"no length", "c11", noLength.first, noLength.second, "",
       "has no length of zovsetupc11_4.qzo"},
  };
  for (const auto& c : signedButIncomplete) {
    EXPECT_FALSE(verifier_.CheckList(c.release, c.list, c.signature, c.recorded)) << c.name;
    EXPECT_NE(verifier_.Reason().find(c.reason), std::string::npos)
        << c.name << ": " << verifier_.Reason();
    // Nothing of the list is believed, not even the entries before the missing one.
    EXPECT_FALSE(verifier_.CheckContainer("zovsetupc11_1.qzo", platform_.GetFiles(), Container(1)))
        << c.name;
    EXPECT_EQ(verifier_.SignedLength("zovsetupc11_1.qzo"), -1) << c.name;
  }
  // Each CheckList replaces what the verifier held, so a refused list also discards the list
  // accepted before.
  for (const auto& c : cases) {
    EXPECT_FALSE(verifier_.CheckList(c.release, c.list, c.signature, c.recorded)) << c.name;
    EXPECT_NE(verifier_.Reason().find(c.reason), std::string::npos)
        << c.name << ": " << verifier_.Reason();
    // Nothing of a refused list is believed.
    EXPECT_FALSE(verifier_.CheckContainer("zovsetupc11_1.qzo", platform_.GetFiles(), Container(1)))
        << c.name;
  }
  // The same version as the one installed is no replay.
  EXPECT_TRUE(verifier_.CheckList("c11", List(), Signature(), "28A.00.05")) << verifier_.Reason();
  // The two keys must give different signatures, or the other-key case would prove nothing.
  EXPECT_NE(otherSignature, Signature());
}

TEST_F(SignedListTest, ContainerThatDiffersFromTheSignedListIsRefused) {
  ASSERT_TRUE(verifier_.SetPublicKey(Key()));
  // An empty recorded version is accepted.
  ASSERT_TRUE(verifier_.CheckList("c11", List(), Signature(), ""));
  TempDir copy;
  std::string bytes = ReadHostFile(Container(2));
  // One bit changes and the size stays, so only the digest can catch it.
  bytes[bytes.size() / 2] ^= 1;
  WriteHostFile(copy / "zovsetupc11_2.qzo", bytes);
  EXPECT_FALSE(verifier_.CheckContainer("zovsetupc11_2.qzo", platform_.GetFiles(),
                                        copy / "zovsetupc11_2.qzo"));
  EXPECT_NE(verifier_.Reason().find("differs from the signed version list"), std::string::npos);
  // Another container's bytes under this name, and a missing file, are refused too.
  EXPECT_FALSE(verifier_.CheckContainer("zovsetupc11_2.qzo", platform_.GetFiles(), Container(3)));
  EXPECT_FALSE(
      verifier_.CheckContainer("zovsetupc11_2.qzo", platform_.GetFiles(), copy / "missing.qzo"));
  // The container name is matched without regard to case.
  EXPECT_TRUE(verifier_.CheckContainer("ZOVSETUPC11_2.QZO", platform_.GetFiles(), Container(2)));
}

TEST_F(SignedListTest, PublishTakesTheExpiryInDays) {
  TempDir tree;
  // Each of these day counts makes publish exit with 2.
  for (const char* days : {"0", "x", "36501", ""})
    EXPECT_EQ(RunZovserve({"publish", "--release", "c11", "--from", *dir_ / "toolkit", "--out",
                           tree.Path(), "--sign", *dir_ / "keys/release.key", "--expires", days}),
              2)
        << days;
  // Spawn passes this process's environment, so the child sees the fixed time.
  setenv("SOURCE_DATE_EPOCH", "1797120000", 1);  // 2026-12-13 00:00:00 UTC
  const int code =
      RunZovserve({"publish", "--release", "c11", "--from", *dir_ / "toolkit", "--out", tree.Path(),
                   "--sign", *dir_ / "keys/release.key", "--expires", "7"});
  // Unset before the ASSERT, so a failure does not leave the fixed time for later tests.
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(code, 0);
  const std::string list = ReadHostFile(tree / "v28c11/zovversionc11.txt");
  // Seven days after the time set above.
  EXPECT_NE(list.find("\r\nZOVEXPIRES=2026-12-20T00:00:00Z\r\n"), std::string::npos) << list;
}

TEST_F(SignedListTest, WithoutAKeyNothingIsChecked) {
  // A blank key is accepted and turns every check off.
  ASSERT_TRUE(verifier_.SetPublicKey("  "));
  EXPECT_FALSE(verifier_.Enabled());
  // With no key an unsigned list passes, even one whose version is below the recorded one, and so
  // does a missing container.
  EXPECT_TRUE(verifier_.CheckList("c11", "[DEFAULT]\r\nZOVVERSION=1\r\n", "", "28A.00.09"));
  EXPECT_TRUE(verifier_.CheckContainer("zovsetupc11_1.qzo", platform_.GetFiles(), "/missing"));
  // A key setting that is not a key keeps the checks on and refuses every list.
  EXPECT_FALSE(verifier_.SetPublicKey("bm90IGEga2V5"));
  EXPECT_TRUE(verifier_.Enabled());
  EXPECT_FALSE(verifier_.CheckList("c11", List(), Signature(), ""));
}

TEST(ReleaseVersions, OrderNumbersByValue) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers (09 before 10, 9A before 28A), a missing part ranks lower, and letter
  // case and leading zeros do not count.
  const Case cases[] = {
      {"28A.00.01", "28A.00.00", 1}, {"28A.00.00", "28A.00.00", 0},  {"28A.00.09", "28A.00.10", -1},
      {"28A.00", "28A.00.00", -1},   {"28B.00.00", "28A.99.99", 1},  {"9A.00.00", "28A.00.00", -1},
      {"28a.00.01", "28A.00.01", 0}, {"028A.00.01", "28A.00.01", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReleaseListVerifier::CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
    // Swapping the arguments must give the opposite order.
    EXPECT_EQ(ReleaseListVerifier::CompareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
  }
}

TEST(Sha256Stream, KnownDigestInPieces) {
  OpenSslCrypto crypto;
  auto hash = crypto.NewSha256();
  ASSERT_TRUE(hash);
  // Fed in two pieces, the digest must equal that of the whole text.
  ASSERT_TRUE(hash->Update("a"));
  ASSERT_TRUE(hash->Update("bc"));
  Sha256Digest d{};
  ASSERT_TRUE(hash->Final(d));
  // SHA-256("abc"), FIPS 180-2.
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[1], 0x78);
  EXPECT_EQ(d[30], 0x15);
  EXPECT_EQ(d[31], 0xad);
  // After Final the hash takes no more input.
  EXPECT_FALSE(hash->Update("x"));
}

}  // namespace
}  // namespace zov::test
