/*
 * Implements QNLEncrypt's key handling, buffer cipher and stream helpers on top of the Crypto
 * port. SetKey fills key_ and keyText_, and DropKey wipes them; CryptBuffer and Decryptor read
 * that state and fail with 6101 until a key is set. Every failure path goes through FailSystem or
 * FailZero, which record the code and text in the ErrorState and return false or 0, so callers can
 * return them directly. Making streams and hashes takes one process-wide mutex. Random and
 * scrambled passkeys come from the port's random source and its Base64.
 */
#include "containers/qnl_encrypt.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "util/text.h"

namespace zov {

namespace {
// Pairs an error number of the crypto port with its description; SystemErrorText searches the
// table in order.
struct ErrorEntry {
  int code;
  const char* text;
};

// Descriptions of the errors the cipher path can meet.
constexpr ErrorEntry kSystemErrors[] = {
    {nte::kBadUid, "Bad UID."},
    {nte::kBadHash, "Invalid hash object."},
    {nte::kBadKey, "Invalid key."},
    {nte::kBadLen, "Invalid data length."},
    {nte::kBadData, "Invalid key or input provided for encryption/decryption."},
    {nte::kBadSignature, "Invalid signature."},
    {nte::kBadVer, "Bad version of provider."},
    {nte::kBadAlgId, "Invalid algorithm specified."},
    {nte::kBadFlags, "Invalid flags specified."},
    {nte::kBadType, "Invalid type specified."},
    {nte::kBadKeyState, "Key not valid for use in specified state."},
    {nte::kBadHashState, "Hash not valid for use in specified state."},
    {nte::kNoKey, "Key does not exist."},
    {nte::kNoMemory, "Insufficient memory available for the operation."},
    {nte::kExists, "Object already exists."},
    {nte::kPerm, "Access denied."},
    {nte::kNotFound, "Object was not found."},
    {nte::kDoubleEncrypt, "Data already encrypted."},
    {nte::kBadProvider, "Invalid provider specified."},
    {nte::kBadProvType, "Invalid provider type specified."},
    {nte::kBadPublicKey, "Provider's public key is invalid."},
    {nte::kBadKeyset, "Keyset does not exist."},
    {nte::kProvTypeNotDef, "Provider type not defined."},
    {nte::kProvTypeEntryBad, "Provider type as registered is invalid."},
    {nte::kKeysetNotDef, "The keyset is not defined."},
    {nte::kKeysetEntryBad, "Keyset as registered is invalid."},
    {nte::kProvTypeNoMatch, "Provider type does not match registered value."},
    {nte::kSignatureFileBad, "The digital signature file is corrupt."},
    {nte::kProviderDllFail, "Provider DLL failed to initialize correctly."},
    {nte::kProvDllNotFound, "Provider DLL could not be found."},
    {nte::kBadKeysetParam, "The keyset parameter is invalid."},
    {nte::kFail, "An internal error occurred."},
    {nte::kSysErr, "A base error occurred."},
    {win32::kNotEnoughMemory, "Not enough memory."},
    {win32::kInvalidParameter, "The parameter is incorrect."},
    {win32::kMoreData, "More data is available."},
};

// The 62 characters RandomKey picks from; the array also holds the terminating zero, and only
// indexes 0 to 61 are used.
constexpr char kKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
}  // namespace

// A number that is not in the table still gets a text with the number in it, so the message is
// never empty.
std::string QNLEncrypt::SystemErrorText(int code) {
  for (const auto& e : kSystemErrors)
    if (e.code == code) return std::string("QnlEncrypt: ") + e.text;
  return "QnlEncrypt: Unexpected error " + std::to_string(code) + ".";
}

bool QNLEncrypt::FailSystem(int code) {
  SetError(code, SystemErrorText(code));
  return false;
}

size_t QNLEncrypt::FailZero(int code, const char* text) {
  SetError(code, text);
  return 0;
}

size_t QNLEncrypt::FailSystemZero(int code) {
  FailSystem(code);
  return 0;
}

// Zeroes the bytes before clearing, so the strings' storage does not keep the key; runs before
// every new key and in the destructor.
void QNLEncrypt::DropKey() {
  // The key material does not outlive the key.
  std::fill(key_.begin(), key_.end(), '\0');
  std::fill(keyText_.begin(), keyText_.end(), '\0');
  key_.clear();
  keyText_.clear();
  keyPresent_ = false;
}

bool QNLEncrypt::SetKey(bool random, std::string_view passkey) {
  ClearError();
  DropKey();
  // Only trailing spaces are removed here, matching ScrambleKey, while UnscrambleKey trims both
  // ends.
  std::string pass = RTrim(passkey);
  // Bytes after a zero byte are not part of the text.
  if (size_t z = pass.find('\0'); z != std::string::npos) pass.resize(z);
  // A passkey that is blank after trimming and cutting at a zero byte gets a random key, as an
  // explicit request does; e.g. "   " trims to "" and gets 254 random characters.
  if (random || pass.empty()) pass = RandomKey(254);
  // RandomKey returns "" only when the random source fails; the port's code is used, or kFail when
  // the port set none.
  if (pass.empty()) return FailSystem(crypto_.ErrorCode() ? crypto_.ErrorCode() : nte::kFail);
  std::string text;
  // The digest is taken over the Base64 text, not over the raw passkey.
  if (!crypto_.Base64Encode(pass, text)) return FailSystem(crypto_.ErrorCode());
  Md5Digest digest{};
  if (!crypto_.Md5(text, digest)) return FailSystem(crypto_.ErrorCode());
  keyText_ = std::move(text);
  // Only the first kKeyBytes bytes of the digest become the key.
  key_.assign(reinterpret_cast<const char*>(digest.data()), kKeyBytes);
  keyPresent_ = true;
  return true;
}

size_t QNLEncrypt::CryptBuffer(size_t sourceSize, const char* source, size_t targetSize,
                               bool textFlag, size_t dataLength, int kind, char* target) {
  ClearError();
  if (!keyPresent_) return FailZero(kErrNoKey, "Encryption key not initialized.");
  if (kind != kEncrypt && kind != kDecrypt) return FailZero(kErrMode, "Invalid mode parameter.");
  if (!source || !target) return FailZero(kErrSourceBuffer, "Error allocating source buffer.");
  // With textFlag the length runs to the first zero byte within sourceSize; otherwise it is the
  // caller's dataLength, checked against sourceSize on the next line.
  size_t n = textFlag ? strnlen(source, sourceSize) : dataLength;
  if (n > sourceSize) return FailZero(kErrSourceBuffer, "Error allocating source buffer.");
  // Empty input returns 1 rather than 0, because 0 means failure; the target is zero-filled.
  if (n == 0) {
    std::memset(target, 0, targetSize);
    return 1;
  }
  // Written as targetSize - 1 < n so that no sum can wrap; the target must hold the n bytes plus
  // one more.
  if (targetSize == 0 || targetSize - 1 < n)
    return FailZero(kErrTargetTooSmall, "Decryption target string too small.");

  if (kind == kDecrypt) {
    // The trailer names the ciphertext length; it must lie within the data before it.
    if (n >= 8 && source[n - 2] == ')' && source[n - 1] == '|' && source[n - 7] == '(') {
      // Trailer layout: a zero byte, '(', four length bytes with the lowest first, ')', '|'. E.g.
      // n = 24: bytes 18 to 21 are read, and a length of 16 passes because 16 ≤ 24 − 8, so only
      // the first 16 bytes are decrypted.
      const auto* p = reinterpret_cast<const unsigned char*>(source + n - 6);
      uint32_t len = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      // A length that would reach into the trailer fails as bad data; input without a trailer is
      // decrypted in full.
      if (len > n - 8) return FailSystemZero(nte::kBadData);
      n = len;
    }
    try {
      // The input is copied to work_ before target is written, which lets source and target be the
      // same buffer.
      work_.assign(source, n);
    } catch (const std::bad_alloc&) {
      return FailZero(kErrSourceBuffer, "Error allocating source buffer.");
    }
    std::string plain;
    if (!crypto_.Rc2Cbc(false, key_, kEffectiveBits, work_, plain))
      return FailSystemZero(crypto_.ErrorCode());
    size_t l = plain.size();
    // The plaintext must leave room for 8 more bytes and a final one, so l + 9 must not exceed
    // targetSize.
    if (targetSize - 1 < l + 8)
      return FailZero(kErrTargetTooSmall, "Decryption target string too small.");
    std::memcpy(target, plain.data(), l);
    std::memset(target + l, 0, targetSize - l);
    return l;
  }

  try {
    work_.assign(source, n);
  } catch (const std::bad_alloc&) {
    return FailZero(kErrSourceBuffer, "Error allocating source buffer.");
  }
  std::string cipher;
  if (!crypto_.Rc2Cbc(true, key_, kEffectiveBits, work_, cipher))
    return FailSystemZero(crypto_.ErrorCode());
  size_t c = cipher.size();
  // The length must fit the trailer's four bytes, and the target must hold the ciphertext, the
  // 8-byte trailer and one more byte; e.g. 16 bytes of ciphertext need a targetSize of at least
  // 25.
  if (c > UINT32_MAX - 8 || targetSize - 1 < c + 8)
    return FailZero(kErrTargetTooSmall, "Decryption target string too small.");
  std::memcpy(target, cipher.data(), c);
  // The same layout that the decrypt branch parses.
  char trailer[8] = {'\0',
                     '(',
                     static_cast<char>(c & 0xFF),
                     static_cast<char>((c >> 8) & 0xFF),
                     static_cast<char>((c >> 16) & 0xFF),
                     static_cast<char>((c >> 24) & 0xFF),
                     ')',
                     '|'};
  std::memcpy(target + c, trailer, sizeof trailer);
  std::memset(target + c + 8, 0, targetSize - c - 8);
  // The returned length includes the trailer.
  return c + 8;
}

std::mutex& QNLEncrypt::PortMutex() {
  // A function-local static: one mutex shared by every instance, created on first use.
  static std::mutex portMutex;
  return portMutex;
}

std::unique_ptr<Sha256Stream> QNLEncrypt::Digest() const {
  std::lock_guard lock(PortMutex());
  return crypto_.NewSha256();
}

std::unique_ptr<CipherStream> QNLEncrypt::Decryptor(int& error) const {
  error = 0;
  if (!keyPresent_) {
    error = kErrNoKey;
    return nullptr;
  }
  // Records are decrypted on several threads at once; the crypto port keeps one error state.
  std::lock_guard lock(PortMutex());
  auto stream = crypto_.Rc2CbcStream(false, key_, kEffectiveBits);
  // A null stream is never returned with error 0; kFail stands in when the port gave no code.
  if (!stream) error = crypto_.ErrorCode() ? crypto_.ErrorCode() : nte::kFail;
  return stream;
}

std::string QNLEncrypt::DecryptorErrorText(int code) {
  // 6101 is the class's own number and is not in the system table, so it is mapped here.
  return code == kErrNoKey ? "Encryption key not initialized." : SystemErrorText(code);
}

std::string QNLEncrypt::RandomKey(size_t length) {
  std::string bytes(length, '\0');
  if (!crypto_.RandomBytes(bytes.data(), bytes.size())) return {};
  // 62 letters and digits; 248 = 4 * 62 keeps the choice unbiased.
  std::string key;
  key.reserve(length);
  while (key.size() < length) {
    for (char b : bytes) {
      unsigned v = static_cast<unsigned char>(b);
      // Because skipped bytes yield no character, one buffer may fall short of `length`
      // characters, and the outer loop refills it.
      if (v < 248 && key.size() < length) key.push_back(kKeyAlphabet[v % 62]);
    }
    // A failed refill returns "", which SetKey then reports as a failure.
    if (key.size() < length && !crypto_.RandomBytes(bytes.data(), bytes.size())) return {};
  }
  return key;
}

std::string QNLEncrypt::ScrambleKey(std::string_view passkey) {
  std::string bytes = RTrim(passkey);
  // XOR with the same mask is its own inverse, so UnscrambleKey undoes it with the same step.
  for (char& ch : bytes) ch = static_cast<char>(static_cast<uint8_t>(ch) ^ kScrambleMask);
  std::string text;
  if (!crypto_.Base64Encode(bytes, text)) return {};
  return text;
}

std::string QNLEncrypt::UnscrambleKey(std::string_view text) {
  std::string bytes;
  if (!crypto_.Base64Decode(Trim(text), bytes)) return {};
  for (char& ch : bytes) ch = static_cast<char>(static_cast<uint8_t>(ch) ^ kScrambleMask);
  return bytes;
}

}  // namespace zov
