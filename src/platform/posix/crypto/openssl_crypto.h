#pragma once
// The crypto port on OpenSSL 3. Each object owns a private library context with the default
// and the legacy provider loaded (RC2 is a legacy cipher); nothing is loaded globally.
#include <memory>

#include "platform/crypto.h"

namespace zov {

class OpenSslCrypto : public Crypto {
 public:
  OpenSslCrypto();
  ~OpenSslCrypto() override;
  OpenSslCrypto(const OpenSslCrypto&) = delete;
  OpenSslCrypto& operator=(const OpenSslCrypto&) = delete;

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zov
