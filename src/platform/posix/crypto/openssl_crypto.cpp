/*
 * Implements the crypto port with OpenSSL 3 in a private library context. Impl loads the default
 * and legacy providers and fetches RC2-CBC, MD5 and SHA-256 once, at construction. Every operation
 * clears the object's error first, and on failure leaves an nte error number with a short text.
 * RC2 runs as one call or as a stream (OpenSslCipherStream), SHA-256 only as a stream
 * (OpenSslSha256), and Ed25519 verifies in one pass. Base64 goes to the shared base64 helpers
 * behind length limits, and CountPemCertificates checks a PEM bundle.
 */
#include "platform/posix/crypto/openssl_crypto.h"

#include "platform/base64.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

namespace zov {

namespace {
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

class OpenSslSha256 : public Sha256Stream {
 public:
  OpenSslSha256(EVP_MD_CTX* md) : md_(md) {}
  bool Update(std::string_view data) override {
    return md_ && EVP_DigestUpdate(md_.get(), data.data(), data.size()) == 1;
  }
  bool Final(Sha256Digest& digest) override {
    unsigned int len = 0;
    bool ok =
        md_ && EVP_DigestFinal_ex(md_.get(), digest.data(), &len) == 1 && len == digest.size();
    // The context goes with the first Final: afterwards Update and Final both return false, so a
    // stream gives exactly one digest.
    md_.reset();
    return ok;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md_;
};
}  // namespace

// An algorithm whose provider or fetch failed stays null, and the operations that need it report
// nte::kBadAlgId instead of calling OpenSSL.
struct OpenSslCrypto::Impl {
  OSSL_LIB_CTX* ctx = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EVP_CIPHER* rc2 = nullptr;
  EVP_MD* md5 = nullptr;
  EVP_MD* sha256 = nullptr;

  Impl() {
    ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    base = OSSL_PROVIDER_load(ctx, "default");
    legacy = OSSL_PROVIDER_load(ctx, "legacy");
    // OpenSSL 3 offers RC2 only through its legacy provider.
    if (legacy) rc2 = EVP_CIPHER_fetch(ctx, "RC2-CBC", nullptr);
    if (base) md5 = EVP_MD_fetch(ctx, "MD5", nullptr);
    if (base) sha256 = EVP_MD_fetch(ctx, "SHA2-256", nullptr);
  }
  // The fetched algorithms are freed first, then the providers are unloaded, and the library
  // context goes last.
  ~Impl() {
    EVP_MD_free(sha256);
    EVP_MD_free(md5);
    EVP_CIPHER_free(rc2);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (base) OSSL_PROVIDER_unload(base);
    OSSL_LIB_CTX_free(ctx);
  }
};

OpenSslCrypto::OpenSslCrypto() : impl_(std::make_unique<Impl>()) {}
OpenSslCrypto::~OpenSslCrypto() = default;

bool OpenSslCrypto::Md5(std::string_view data, Md5Digest& digest) {
  ClearError();
  if (!impl_->md5) {
    SetError(nte::kBadAlgId, "MD5 is not available");
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  unsigned int len = 0;
  if (!md || EVP_DigestInit_ex2(md.get(), impl_->md5, nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), digest.data(), &len) != 1 || len != digest.size()) {
    SetError(nte::kFail, "MD5 failed");
    return false;
  }
  return true;
}

namespace {

// A cipher context keyed for RC2-CBC with an all-zero IV; the error number on failure.
int Rc2Context(EVP_CIPHER* rc2, bool encrypt, std::string_view key, int effectiveBits,
               std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>& c) {
  if (!rc2) return nte::kBadAlgId;
  // The accepted ranges are 1 to 128 key bytes and 1 to 1024 effective bits; anything else fails
  // before a context is made.
  if (key.empty() || key.size() > 128 || effectiveBits < 1 || effectiveBits > 1024)
    return nte::kBadKey;
  c.reset(EVP_CIPHER_CTX_new());
  if (!c) return nte::kNoMemory;
  unsigned int bits = static_cast<unsigned int>(effectiveBits);
  size_t keyLength = key.size();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength),
      OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits),
      OSSL_PARAM_construct_end(),
  };
  // Both directions start CBC from eight zero bytes.
  const unsigned char iv[8] = {};
  // The key length and the effective bits must be in place before the key is set.
  if (EVP_CipherInit_ex2(c.get(), rc2, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_params(c.get(), params) != 1 ||
      EVP_CipherInit_ex2(c.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv,
                         encrypt ? 1 : 0, nullptr) != 1)
    return nte::kBadKey;
  return 0;
}

const char* Rc2Text(int code) {
  switch (code) {
    case nte::kBadAlgId:
      return "RC2 is not available";
    case nte::kBadKey:
      return "invalid RC2 key";
    case nte::kNoMemory:
      return "out of memory";
    // Every other code, including nte::kBadData, is reported as "bad data".
    default:
      return "bad data";
  }
}

class OpenSslCipherStream : public CipherStream {
 public:
  explicit OpenSslCipherStream(std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c)
      : c_(std::move(c)) {}
  bool Update(const void* in, size_t size, void* out, size_t& written) override {
    ClearError();
    written = 0;
    // OpenSSL takes int lengths: long pieces go in parts.
    constexpr size_t kPart = size_t{1} << 30;
    const auto* src = static_cast<const unsigned char*>(in);
    auto* dst = static_cast<unsigned char*>(out);
    while (size > 0) {
      int n = static_cast<int>(size < kPart ? size : kPart);
      int got = 0;
      if (EVP_CipherUpdate(c_.get(), dst + written, &got, src, n) != 1) {
        SetError(nte::kBadData, "bad data");
        return false;
      }
      written += static_cast<size_t>(got);
      src += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // With padding on, encryption writes the final padded block here (up to 8 bytes). Decryption
  // checks and strips the padding, and bad padding gives kBadData.
  bool Final(void* out, size_t& written) override {
    ClearError();
    written = 0;
    int got = 0;
    if (EVP_CipherFinal_ex(c_.get(), static_cast<unsigned char*>(out), &got) != 1) {
      SetError(nte::kBadData, "bad data");
      return false;
    }
    written = static_cast<size_t>(got);
    return true;
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c_;
};

}  // namespace

std::unique_ptr<CipherStream> OpenSslCrypto::Rc2CbcStream(bool encrypt, std::string_view key,
                                                          int effectiveBits) {
  ClearError();
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c;
  if (int code = Rc2Context(impl_->rc2, encrypt, key, effectiveBits, c); code != 0) {
    SetError(code, Rc2Text(code));
    return nullptr;
  }
  return std::make_unique<OpenSslCipherStream>(std::move(c));
}

bool OpenSslCrypto::Rc2Cbc(bool encrypt, std::string_view key, int effectiveBits,
                           std::string_view input, std::string& output) {
  ClearError();
  output.clear();
  // The size is later passed as an int. The 16-byte margin also keeps the padded output within int
  // range.
  if (input.size() > static_cast<size_t>(INT_MAX) - 16) {
    SetError(nte::kBadLen, "input too long");
    return false;
  }
  // Padded RC2 ciphertext is always at least one whole 8-byte block, so empty or ragged input is
  // refused before any key work.
  if (!encrypt && (input.empty() || input.size() % 8 != 0)) {
    SetError(nte::kBadData, "ciphertext is not a whole number of blocks");
    return false;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c;
  if (int code = Rc2Context(impl_->rc2, encrypt, key, effectiveBits, c); code != 0) {
    SetError(code, Rc2Text(code));
    return false;
  }
  // Padding adds at most one 8-byte block. Encrypting 16 bytes yields 24; decrypting yields no
  // more than the input.
  output.resize(input.size() + 8);
  int outLen = 0, finalLen = 0;
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  if (EVP_CipherUpdate(c.get(), out, &outLen, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(c.get(), out + outLen, &finalLen) != 1) {
    output.clear();
    SetError(nte::kBadData, "bad data");
    return false;
  }
  // Shrinks to the bytes actually produced, for example 24 for a 16-byte plaintext.
  output.resize(static_cast<size_t>(outLen + finalLen));
  return true;
}

bool OpenSslCrypto::Base64Encode(std::string_view data, std::string& text) {
  ClearError();
  text.clear();
  // Keeps the text, four characters for each three bytes rounded up, within INT_MAX characters.
  if (data.size() > static_cast<size_t>(INT_MAX) / 4 * 3 - 3) {
    SetError(nte::kBadLen, "input too long");
    return false;
  }
  text = base64::Encode(data);
  return true;
}

bool OpenSslCrypto::Base64Decode(std::string_view text, std::string& data) {
  ClearError();
  data.clear();
  // Only padded Base64 is accepted: the length must be a multiple of four.
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(INT_MAX)) {
    SetError(nte::kBadData, "Base64 text has a wrong length");
    return false;
  }
  if (!base64::Decode(text, data)) {
    SetError(nte::kBadData, "Base64 text has a character outside the alphabet");
    return false;
  }
  return true;
}

bool OpenSslCrypto::RandomBytes(void* buffer, size_t size) {
  ClearError();
  // A zero-byte request succeeds without asking the generator.
  if (size == 0) return true;
  if (RAND_bytes_ex(impl_->ctx, static_cast<unsigned char*>(buffer), size, 0) != 1) {
    SetError(nte::kFail, "no random bytes available");
    return false;
  }
  return true;
}

std::unique_ptr<Sha256Stream> OpenSslCrypto::NewSha256() {
  ClearError();
  // No context is made when SHA-256 was not fetched, so that case also ends in kBadAlgId.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(impl_->sha256 ? EVP_MD_CTX_new() : nullptr);
  if (!md || EVP_DigestInit_ex2(md.get(), impl_->sha256, nullptr) != 1) {
    SetError(nte::kBadAlgId, "SHA-256 is not available");
    return nullptr;
  }
  // The stream takes over the context and frees it in its Final or its destructor.
  return std::make_unique<OpenSslSha256>(md.release());
}

bool OpenSslCrypto::Ed25519Verify(std::string_view publicKey, std::string_view message,
                                  std::string_view signature) {
  ClearError();
  // Raw Ed25519 keys are 32 bytes and signatures 64. Wrong sizes are refused before OpenSSL sees
  // them.
  if (publicKey.size() != 32) {
    SetError(nte::kBadPublicKey, "the public key is not an Ed25519 key");
    return false;
  }
  if (signature.size() != 64) {
    SetError(nte::kBadSignature, "the signature is not an Ed25519 signature");
    return false;
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key_ex(
      impl_->ctx, "ED25519", nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the digest name is null.
  if (!key || !md ||
      EVP_DigestVerifyInit_ex(md.get(), nullptr, nullptr, impl_->ctx, nullptr, key.get(),
                              nullptr) != 1) {
    SetError(nte::kBadPublicKey, "the public key cannot be used");
    return false;
  }
  // Ed25519 signs the whole message in one pass.
  if (EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
    SetError(nte::kBadSignature, "the signature does not match");
    return false;
  }
  return true;
}

// Returns the number of certificates, or -1 for a bundle that is too long, holds a block that is
// no certificate, or holds none at all.
int OpenSslCrypto::CountPemCertificates(std::string_view pem) {
  if (pem.size() > static_cast<size_t>(INT_MAX)) return -1;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return -1;
  int count = 0;
  bool bad = false;
  // Every PEM block must be a certificate that parses; text between blocks is allowed, as
  // OpenSSL itself allows it in a CA bundle.
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // The loop stops when no further block can be read, which includes the end of the data.
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) break;
    // A block of any other type, such as a private key, marks the bundle bad just like a
    // certificate that does not parse.
    const bool certificate = std::strcmp(name, "CERTIFICATE") == 0;
    const unsigned char* p = data;
    X509* cert = certificate ? d2i_X509(nullptr, &p, length) : nullptr;
    if (cert == nullptr)
      bad = true;
    else
      ++count;
    X509_free(cert);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (bad) break;
  }
  // The reads and parses leave errors on OpenSSL's per-thread queue, including the read that ends
  // the loop. They are cleared so they cannot show up in a later OpenSSL call.
  ERR_clear_error();
  BIO_free(bio);
  // An empty bundle, or one with only text between blocks, counts as bad (-1), not as zero.
  return bad || count == 0 ? -1 : count;
}

}  // namespace zov
