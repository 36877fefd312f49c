#pragma once
// QNLEncrypt: the container key and the cipher of encrypted records. The passkey is Base64
// encoded, hashed with MD5, and the first 5 bytes of the digest form an RC2 key with an
// effective length of 40 bits (CBC, all-zero IV, PKCS #5 padding), exactly as the Windows base
// cryptographic provider derives it, so containers of the toolkit's builder can be read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "platform/error_state.h"

namespace zov {

class QNLEncrypt : public ErrorState {
 public:
  static constexpr int kErrNoKey = 6101;
  static constexpr int kErrSourceBuffer = 6103;
  static constexpr int kErrTargetTooSmall = 6109;
  static constexpr int kErrMode = 6113;
  static constexpr int kEncrypt = 1;
  static constexpr int kDecrypt = 2;
  // Mask of the stored copy of the passkey.
  static constexpr uint8_t kScrambleMask = 0xA5;
  // Provider settings as constructed.
  static constexpr const char* kProviderName = "Microsoft Base Cryptographic Provider v1.0";
  static constexpr int kProviderType = 1;        // PROV_RSA_FULL
  static constexpr int kHashAlgorithm = 0x8003;  // CALG_MD5
  static constexpr int kCipher = 0x6602;         // CALG_RC2
  static constexpr size_t kKeyBytes = 5;
  static constexpr int kEffectiveBits = 40;

  explicit QNLEncrypt(Crypto& crypto) : crypto_(crypto) {}
  ~QNLEncrypt() { DropKey(); }
  QNLEncrypt(const QNLEncrypt&) = delete;
  QNLEncrypt& operator=(const QNLEncrypt&) = delete;

  // Derives the session key from the passkey (trailing spaces removed); a random passkey of
  // 254 characters when `random` is set or the passkey is blank. Replaces any earlier key.
  bool SetKey(bool random, std::string_view passkey);
  bool KeyPresent() const { return keyPresent_; }

  // Kind 1 encrypts `dataLength` bytes of `source` and appends the 8-byte trailer; kind 2
  // decrypts (only the ciphertext the trailer names, when there is one) and removes the
  // padding. The result goes to `target`, followed by zero bytes up to `targetSize`; source
  // and target may be the same buffer. With `textFlag` the length is that of the text in
  // `source`. Returns the length of the result, 0 on failure.
  size_t CryptBuffer(size_t sourceSize, const char* source, size_t targetSize, bool textFlag,
                     size_t dataLength, int kind, char* target);

  // A stream that decrypts one message with the key, for data too long to be held whole;
  // nullptr with `error` set (6101 without a key). The key is only read: several streams may
  // run side by side.
  std::unique_ptr<CipherStream> Decryptor(int& error) const;
  // A SHA-256 stream of the crypto port, for the record of what an install put in place; safe
  // to call from several threads, as Decryptor is. nullptr when the port has none.
  std::unique_ptr<Sha256Stream> Digest() const;
  // The text of an error number of Decryptor or of a stream it made.
  static std::string DecryptorErrorText(int code);

  // A passkey of `length` letters and digits from a strong random source.
  std::string RandomKey(size_t length);
  // The stored form of a passkey: its bytes up to the last non-space, each XOR-ed with the
  // mask, in Base64; and back. UnscrambleKey gives "" for a text that is not Base64.
  std::string ScrambleKey(std::string_view passkey);
  std::string UnscrambleKey(std::string_view text);

  // The text of a system error number, with the class's prefix.
  static std::string SystemErrorText(int code);

 private:
  // The crypto port keeps one error state: its streams are made one at a time.
  static std::mutex& PortMutex();
  void DropKey();
  bool FailSystem(int code);
  size_t FailZero(int code, const char* text);
  size_t FailSystemZero(int code);

  Crypto& crypto_;
  bool keyPresent_ = false;
  std::string keyText_;  // the Base64 key text (at most 510 characters for a 254-byte passkey)
  std::string key_;      // the RC2 key bytes
  std::string work_;     // the work buffer of CryptBuffer
};

}  // namespace zov
