#include "platform/win32/crypto_win32.h"

// clang-format off
#include "platform/win32/win_text.h"
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on
#include "platform/base64.h"
#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace zov {

namespace {

// The error CryptoAPI left, as the signed number the port reports.
int LastCryptoError(int fallback = nte::kFail) {
  const DWORD e = ::GetLastError();
  return e ? static_cast<int>(e) : fallback;
}

std::string CryptoText(int code) {
  switch (static_cast<unsigned>(code)) {
    case 0x80090005u:
      return "bad data";
    case 0x80090004u:
      return "bad length";
    case 0x80090008u:
      return "algorithm not available";
    default:
      return win::ErrorMessage(static_cast<DWORD>(code));
  }
}

// A CryptoAPI key, destroyed when it goes.
class CryptKey {
 public:
  CryptKey() = default;
  ~CryptKey() {
    if (k_) ::CryptDestroyKey(k_);
  }
  CryptKey(const CryptKey&) = delete;
  CryptKey& operator=(const CryptKey&) = delete;
  HCRYPTKEY* Out() { return &k_; }
  HCRYPTKEY Get() const { return k_; }

 private:
  HCRYPTKEY k_ = 0;
};

class CryptHash {
 public:
  CryptHash() = default;
  ~CryptHash() {
    if (h_) ::CryptDestroyHash(h_);
  }
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;
  HCRYPTHASH* Out() { return &h_; }
  HCRYPTHASH Get() const { return h_; }

 private:
  HCRYPTHASH h_ = 0;
};

constexpr size_t kBlock = 8;

}  // namespace

struct Win32Crypto::Impl {
  HCRYPTPROV base = 0;      // the named provider (or the type's default)
  HCRYPTPROV enhanced = 0;  // for RC2 keys longer than the base provider takes
  ~Impl() {
    if (base) ::CryptReleaseContext(base, 0);
    if (enhanced) ::CryptReleaseContext(enhanced, 0);
  }

  // A context of the named provider in verification-only mode; the type's default provider
  // when that one is missing.
  int Provider(HCRYPTPROV& out) {
    if (!base &&
        !::CryptAcquireContextA(&base, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT) &&
        !::CryptAcquireContextA(&base, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      base = 0;
      return LastCryptoError();
    }
    out = base;
    return 0;
  }

  // The RC2 session key of these key bytes: an MD5 hash object holding them as its value,
  // and CryptDeriveKey(CALG_RC2, CRYPT_EXPORTABLE | CRYPT_NO_SALT), which takes the key from the
  // hash's first bytes. A 5-byte key is the provider's default length (40 bits), so the call is
  // exactly the one the containers were made with.
  int Rc2Key(std::string_view key, int effectiveBits, CryptKey& out) {
    if (key.empty() || key.size() > 16) return nte::kBadKey;
    const DWORD bits = static_cast<DWORD>(key.size() * 8);
    HCRYPTPROV prov = 0;
    if (int e = Provider(prov)) return e;
    if (bits > 56) {
      // Longer than the base provider's RC2 keys: the enhanced provider.
      if (!enhanced && !::CryptAcquireContextA(&enhanced, nullptr, MS_ENHANCED_PROV_A,
                                               PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        enhanced = 0;
        return LastCryptoError();
      }
      prov = enhanced;
    }
    CryptHash hash;
    BYTE value[16] = {};
    std::memcpy(value, key.data(), key.size());
    if (!::CryptCreateHash(prov, CALG_MD5, 0, 0, hash.Out()) ||
        !::CryptSetHashParam(hash.Get(), HP_HASHVAL, value, 0))
      return LastCryptoError();
    const DWORD flags = CRYPT_EXPORTABLE | CRYPT_NO_SALT | (bits == 40 ? 0 : bits << 16);
    if (!::CryptDeriveKey(prov, CALG_RC2, hash.Get(), flags, out.Out())) return LastCryptoError();
    DWORD effective = static_cast<DWORD>(effectiveBits);
    BYTE iv[kBlock] = {};
    DWORD mode = CRYPT_MODE_CBC;
    if (!::CryptSetKeyParam(out.Get(), KP_EFFECTIVE_KEYLEN, reinterpret_cast<BYTE*>(&effective),
                            0) ||
        !::CryptSetKeyParam(out.Get(), KP_MODE, reinterpret_cast<BYTE*>(&mode), 0) ||
        !::CryptSetKeyParam(out.Get(), KP_IV, iv, 0))
      return LastCryptoError();
    return 0;
  }
};

namespace {

// One RC2-CBC message in pieces: whole blocks go through as they come; the last block is held
// back until Final, which pads or unpads it.
class Win32CipherStream : public CipherStream {
 public:
  Win32CipherStream(bool encrypt, std::unique_ptr<CryptKey> key)
      : encrypt_(encrypt), key_(std::move(key)) {}

  bool Update(const void* in, size_t size, void* out, size_t& written) override {
    ClearError();
    written = 0;
    if (done_) return Fail(nte::kBadKeyState);
    pending_.append(static_cast<const char*>(in), size);
    size_t ready = pending_.size() / kBlock * kBlock;
    // Decryption keeps a whole block for Final, which checks and removes the padding.
    if (!encrypt_ && ready == pending_.size() && ready > 0) ready -= kBlock;
    if (ready == 0) return true;
    if (ready > static_cast<size_t>(INT_MAX / 2)) return Fail(nte::kBadLen);
    std::memcpy(out, pending_.data(), ready);
    DWORD n = static_cast<DWORD>(ready);
    const BOOL ok = encrypt_
                        ? ::CryptEncrypt(key_->Get(), 0, FALSE, 0, static_cast<BYTE*>(out), &n, n)
                        : ::CryptDecrypt(key_->Get(), 0, FALSE, 0, static_cast<BYTE*>(out), &n);
    if (!ok) return Fail(LastCryptoError(nte::kBadData));
    pending_.erase(0, ready);
    written = n;
    return true;
  }

  bool Final(void* out, size_t& written) override {
    ClearError();
    written = 0;
    if (done_) return Fail(nte::kBadKeyState);
    done_ = true;
    BYTE buffer[2 * kBlock] = {};
    std::memcpy(buffer, pending_.data(), pending_.size());
    DWORD n = static_cast<DWORD>(pending_.size());
    if (!encrypt_ && n != kBlock) return Fail(nte::kBadData);
    const BOOL ok = encrypt_ ? ::CryptEncrypt(key_->Get(), 0, TRUE, 0, buffer, &n, sizeof buffer)
                             : ::CryptDecrypt(key_->Get(), 0, TRUE, 0, buffer, &n);
    if (!ok) return Fail(LastCryptoError(nte::kBadData));
    std::memcpy(out, buffer, n);
    written = n;
    return true;
  }

 private:
  bool Fail(int code) {
    SetError(code, CryptoText(code));
    return false;
  }
  bool encrypt_;
  std::unique_ptr<CryptKey> key_;
  std::string pending_;
  bool done_ = false;
};

// A hash of the system's algorithm provider (bcrypt), which every program loads anyway.
class BcryptHash {
 public:
  bool Open(LPCWSTR algorithm) {
    if (::BCryptOpenAlgorithmProvider(&alg_, algorithm, nullptr, 0) != 0) {
      alg_ = nullptr;
      return false;
    }
    return ::BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) == 0;
  }
  ~BcryptHash() {
    if (hash_) ::BCryptDestroyHash(hash_);
    if (alg_) ::BCryptCloseAlgorithmProvider(alg_, 0);
  }
  bool Update(std::string_view data) {
    if (done_ || !hash_) return false;
    while (!data.empty()) {
      const ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
      if (::BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0) !=
          0)
        return false;
      data.remove_prefix(n);
    }
    return true;
  }
  bool Final(uint8_t* digest, size_t size) {
    if (done_ || !hash_) return false;
    done_ = true;
    return ::BCryptFinishHash(hash_, digest, static_cast<ULONG>(size), 0) == 0;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool done_ = false;
};

class BcryptSha256 : public Sha256Stream {
 public:
  bool Open() { return hash_.Open(BCRYPT_SHA256_ALGORITHM); }
  bool Update(std::string_view data) override { return hash_.Update(data); }
  bool Final(Sha256Digest& digest) override { return hash_.Final(digest.data(), digest.size()); }

 private:
  BcryptHash hash_;
};

bool InitGcrypt() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = gcry_check_version(nullptr) != nullptr;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
  return ready;
}

}  // namespace

Win32Crypto::Win32Crypto() : impl_(std::make_unique<Impl>()) {}
Win32Crypto::~Win32Crypto() = default;

// MD5 from bcrypt rather than a CryptoAPI provider: acquiring one loads the provider's DLL and
// with it crypt32 and user32, which a run that decrypts nothing need not pay for. The RC2 key
// itself still comes from the provider, on the first record that is decrypted.
bool Win32Crypto::Md5(std::string_view data, Md5Digest& digest) {
  ClearError();
  BcryptHash hash;
  if (!hash.Open(BCRYPT_MD5_ALGORITHM)) {
    SetError(nte::kBadAlgId, "MD5 is not available");
    return false;
  }
  if (!hash.Update(data) || !hash.Final(digest.data(), digest.size())) {
    SetError(nte::kFail, "MD5 failed");
    return false;
  }
  return true;
}

bool Win32Crypto::Rc2Cbc(bool encrypt, std::string_view key, int effectiveBits,
                         std::string_view input, std::string& output) {
  ClearError();
  output.clear();
  if (input.size() > static_cast<size_t>(INT_MAX / 2)) {
    SetError(nte::kBadLen, "input too long");
    return false;
  }
  if (!encrypt && input.size() % kBlock != 0) {
    SetError(nte::kBadData, "ciphertext is not a whole number of blocks");
    return false;
  }
  CryptKey k;
  if (int e = impl_->Rc2Key(key, effectiveBits, k)) {
    SetError(e, CryptoText(e));
    return false;
  }
  // The message is the final block: padding added on the way in, checked and removed on the
  // way out.
  output.assign(input);
  output.resize(input.size() + kBlock);
  DWORD n = static_cast<DWORD>(input.size());
  const BOOL ok =
      encrypt ? ::CryptEncrypt(k.Get(), 0, TRUE, 0, reinterpret_cast<BYTE*>(output.data()), &n,
                               static_cast<DWORD>(output.size()))
              : ::CryptDecrypt(k.Get(), 0, TRUE, 0, reinterpret_cast<BYTE*>(output.data()), &n);
  if (!ok) {
    const int e = LastCryptoError(nte::kBadData);
    output.clear();
    SetError(e, CryptoText(e));
    return false;
  }
  output.resize(n);
  return true;
}

std::unique_ptr<CipherStream> Win32Crypto::Rc2CbcStream(bool encrypt, std::string_view key,
                                                        int effectiveBits) {
  ClearError();
  auto k = std::make_unique<CryptKey>();
  if (int e = impl_->Rc2Key(key, effectiveBits, *k)) {
    SetError(e, CryptoText(e));
    return nullptr;
  }
  return std::make_unique<Win32CipherStream>(encrypt, std::move(k));
}

// Base64 is not crypt32's: loading crypt32 brings user32 and its start-up with it, a cost every
// run of the tools would pay for a few bytes of key text.
bool Win32Crypto::Base64Encode(std::string_view data, std::string& text) {
  ClearError();
  text.clear();
  if (data.size() > static_cast<size_t>(INT_MAX) / 4 * 3 - 3) {
    SetError(nte::kBadLen, "input too long");
    return false;
  }
  text = base64::Encode(data);
  return true;
}

bool Win32Crypto::Base64Decode(std::string_view text, std::string& data) {
  ClearError();
  data.clear();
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

bool Win32Crypto::RandomBytes(void* buffer, size_t size) {
  ClearError();
  auto* out = static_cast<UCHAR*>(buffer);
  while (size > 0) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (::BCryptGenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      SetError(nte::kFail, "no random bytes available");
      return false;
    }
    out += n;
    size -= n;
  }
  return true;
}

std::unique_ptr<Sha256Stream> Win32Crypto::NewSha256() {
  ClearError();
  auto stream = std::make_unique<BcryptSha256>();
  if (!stream->Open()) {
    SetError(nte::kBadAlgId, "SHA-256 is not available");
    return nullptr;
  }
  return stream;
}

bool Win32Crypto::Ed25519Verify(std::string_view publicKey, std::string_view message,
                                std::string_view signature) {
  ClearError();
  if (publicKey.size() != 32) {
    SetError(nte::kBadPublicKey, "the public key is not an Ed25519 key");
    return false;
  }
  if (signature.size() != 64) {
    SetError(nte::kBadSignature, "the signature is not an Ed25519 signature");
    return false;
  }
  if (!InitGcrypt()) {
    SetError(nte::kBadAlgId, "Ed25519 is not available");
    return false;
  }
  gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
  const int klen = 32, rlen = 32, slen = 32, mlen = static_cast<int>(message.size());
  bool ok =
      message.size() <= static_cast<size_t>(INT_MAX) &&
      gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      klen, publicKey.data()) == 0;
  if (!ok) {
    gcry_sexp_release(key);
    SetError(nte::kBadPublicKey, "the public key cannot be used");
    return false;
  }
  ok = gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", rlen, signature.data(),
                       slen, signature.data() + 32) == 0 &&
       gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", mlen,
                       message.data()) == 0;
  const gcry_error_t verdict = ok ? gcry_pk_verify(sig, data, key) : gcry_error(GPG_ERR_GENERAL);
  gcry_sexp_release(key);
  gcry_sexp_release(sig);
  gcry_sexp_release(data);
  if (verdict != 0) {
    SetError(nte::kBadSignature, "the signature does not match");
    return false;
  }
  return true;
}

int Win32Crypto::CountPemCertificates(std::string_view pem) {
  // Every PEM block must be a certificate that parses; text between blocks is allowed, as in
  // a CA bundle.
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kCertBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kCertEnd = "-----END CERTIFICATE-----";
  if (pem.size() > static_cast<size_t>(INT_MAX)) return -1;
  int count = 0;
  size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    if (pem.compare(at, kCertBegin.size(), kCertBegin) != 0) return -1;
    const size_t end = pem.find(kCertEnd, at + kCertBegin.size());
    if (end == std::string_view::npos) return -1;
    const std::string_view block = pem.substr(at, end + kCertEnd.size() - at);
    at = end + kCertEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      return -1;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr))
      return -1;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size);
    if (!cert) return -1;
    CertFreeCertificateContext(cert);
    ++count;
  }
  return count == 0 ? -1 : count;
}

}  // namespace zov
