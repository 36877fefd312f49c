#pragma once
// The crypto port on the system's own facilities: CryptoAPI's "Microsoft Base Cryptographic
// Provider v1.0" for MD5 and the container key's RC2 (a session key derived from a hash with
// CryptDeriveKey, as the container format was made with), BCrypt for SHA-256 and random bytes,
// CryptBinaryToString for Base64, and libgcrypt for Ed25519 signature checks, which CryptoAPI
// does not offer.
#include <memory>

#include "platform/crypto.h"

namespace zov {

class Win32Crypto : public Crypto {
 public:
  Win32Crypto();
  ~Win32Crypto() override;
  Win32Crypto(const Win32Crypto&) = delete;
  Win32Crypto& operator=(const Win32Crypto&) = delete;

  bool Md5(std::string_view data, Md5Digest& digest) override;
  bool Rc2Cbc(bool encrypt, std::string_view key, int effectiveBits, std::string_view input,
              std::string& output) override;
  std::unique_ptr<CipherStream> Rc2CbcStream(bool encrypt, std::string_view key,
                                             int effectiveBits) override;
  bool Base64Encode(std::string_view data, std::string& text) override;
  bool Base64Decode(std::string_view text, std::string& data) override;
  bool RandomBytes(void* buffer, size_t size) override;
  std::unique_ptr<Sha256Stream> NewSha256() override;
  bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                     std::string_view signature) override;
  int CountPemCertificates(std::string_view pem) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov
