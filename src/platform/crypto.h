#pragma once
// The crypto port: MD5, RC2 in CBC mode with an all-zero IV and PKCS #5 padding, Base64,
// random bytes, SHA-256 and Ed25519 signature checks. Failures leave a Windows error number on the
// object (the NTE_* values the CryptoAPI reports), so callers can report them the way the toolkit
// does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_state.h"

namespace zov {

namespace nte {
// Windows cryptography error numbers, as the signed 32-bit values the CryptoAPI returns.
constexpr int kBadUid = static_cast<int>(0x80090001u);
constexpr int kBadHash = static_cast<int>(0x80090002u);
constexpr int kBadKey = static_cast<int>(0x80090003u);
constexpr int kBadLen = static_cast<int>(0x80090004u);
constexpr int kBadData = static_cast<int>(0x80090005u);
constexpr int kBadSignature = static_cast<int>(0x80090006u);
constexpr int kBadVer = static_cast<int>(0x80090007u);
constexpr int kBadAlgId = static_cast<int>(0x80090008u);
constexpr int kBadFlags = static_cast<int>(0x80090009u);
constexpr int kBadType = static_cast<int>(0x8009000Au);
constexpr int kBadKeyState = static_cast<int>(0x8009000Bu);
constexpr int kBadHashState = static_cast<int>(0x8009000Cu);
constexpr int kNoKey = static_cast<int>(0x8009000Du);
constexpr int kNoMemory = static_cast<int>(0x8009000Eu);
constexpr int kExists = static_cast<int>(0x8009000Fu);
constexpr int kPerm = static_cast<int>(0x80090010u);
constexpr int kNotFound = static_cast<int>(0x80090011u);
constexpr int kDoubleEncrypt = static_cast<int>(0x80090012u);
constexpr int kBadProvider = static_cast<int>(0x80090013u);
constexpr int kBadProvType = static_cast<int>(0x80090014u);
constexpr int kBadPublicKey = static_cast<int>(0x80090015u);
constexpr int kBadKeyset = static_cast<int>(0x80090016u);
constexpr int kProvTypeNotDef = static_cast<int>(0x80090017u);
constexpr int kProvTypeEntryBad = static_cast<int>(0x80090018u);
constexpr int kKeysetNotDef = static_cast<int>(0x80090019u);
constexpr int kKeysetEntryBad = static_cast<int>(0x8009001Au);
constexpr int kProvTypeNoMatch = static_cast<int>(0x8009001Bu);
constexpr int kSignatureFileBad = static_cast<int>(0x8009001Cu);
constexpr int kProviderDllFail = static_cast<int>(0x8009001Du);
constexpr int kProvDllNotFound = static_cast<int>(0x8009001Eu);
constexpr int kBadKeysetParam = static_cast<int>(0x8009001Fu);
constexpr int kFail = static_cast<int>(0x80090020u);
constexpr int kSysErr = static_cast<int>(0x80090021u);
}  // namespace nte

using Md5Digest = std::array<uint8_t, 16>;
using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over data given in pieces, so large files are hashed in blocks.
class Sha256Stream {
 public:
  virtual ~Sha256Stream() = default;
  virtual bool Update(std::string_view data) = 0;
  // Ends the stream; further updates fail.
  virtual bool Final(Sha256Digest& digest) = 0;
};

// One RC2-CBC message processed in pieces, so that a long message never has to be held whole.
// Errors as for Crypto::Rc2Cbc.
class CipherStream : public ErrorState {
 public:
  virtual ~CipherStream() = default;
  // Processes `size` bytes; writes at most size + 8 bytes to `out` and their number to `written`.
  virtual bool Update(const void* in, size_t size, void* out, size_t& written) = 0;
  // Ends the message: padding added or checked and removed; writes at most 8 bytes.
  virtual bool Final(void* out, size_t& written) = 0;
};

class Crypto : public ErrorState {
 public:
  virtual ~Crypto() = default;

  virtual bool Md5(std::string_view data, Md5Digest& digest) = 0;
  // RC2-CBC over the whole input as one message: `key` holds the key bytes, `effectiveBits` the
  // effective key length. Encryption pads with PKCS #5; decryption checks and removes the
  // padding and fails with nte::kBadData when the input or the padding is not valid.
  virtual bool Rc2Cbc(bool encrypt, std::string_view key, int effectiveBits, std::string_view input,
                      std::string& output) = 0;
  // The same cipher as a stream; nullptr (with the error set) when it cannot be set up.
  virtual std::unique_ptr<CipherStream> Rc2CbcStream(bool encrypt, std::string_view key,
                                                     int effectiveBits) = 0;
  // Base64 with the RFC 4648 alphabet and "=" padding, on one line.
  virtual bool Base64Encode(std::string_view data, std::string& text) = 0;
  // Fails with nte::kBadData on a character outside the alphabet or a wrong length.
  virtual bool Base64Decode(std::string_view text, std::string& data) = 0;
  // Bytes from a cryptographically strong generator.
  virtual bool RandomBytes(void* buffer, size_t size) = 0;
  // A new SHA-256 stream; null (with the error set) when the algorithm is not available.
  virtual std::unique_ptr<Sha256Stream> NewSha256() = 0;
  // Whether `signature` (64 bytes) is the Ed25519 signature of `message` under `publicKey`
  // (the 32 raw bytes). A key or signature of the wrong form fails with nte::kBadPublicKey or
  // nte::kBadSignature, a signature that does not match with nte::kBadSignature.
  virtual bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                             std::string_view signature) = 0;
  // The number of X.509 certificates in a PEM text; -1 when the text holds anything else or a
  // certificate does not parse. A system without a reader says -1 for every text.
  virtual int CountPemCertificates(std::string_view pem) {
    (void)pem;
    return -1;
  }
};

}  // namespace zov
