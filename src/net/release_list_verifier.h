#pragma once
// Signed release lists. A client whose settings name a release public key accepts a version list
// only with a valid Ed25519 signature of the publisher (a detached ".sig" file beside it, Base64),
// only for its own release, before its expiry ("ZOVEXPIRES", so a mirror cannot freeze clients on
// an old list) and not older than the toolkit version already recorded; the SHA-256 and the
// length of each container that the signed list carries then decide whether a downloaded
// container is the published one. Without a key every check passes and nothing changes.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace zov {

class ReleaseListVerifier {
 public:
  // The clock tells whether a list has expired.
  ReleaseListVerifier(Crypto& crypto, Clock& clock) : crypto_(crypto), clock_(clock) {}

  // The Base64 of the 32-byte public key; blank turns the checks off. A key that is not
  // well formed keeps the checks on and refuses every list (false).
  bool SetPublicKey(std::string_view base64);
  bool Enabled() const { return enabled_; }

  // Name of the signature file of a version list.
  static std::string SignatureName(std::string_view listName) {
    return std::string(listName) + ".sig";
  }

  // Checks a fetched version list of `release` ("c11") against its signature text, and its
  // toolkit version against `recordedVersion` (blank: none recorded yet). On success the
  // list's container digests are kept for CheckContainer; on failure they are dropped.
  bool CheckList(std::string_view release, std::string_view list, std::string_view signature,
                 std::string_view recordedVersion);
  // Whether the file at `path` (Windows form) has the SHA-256 the checked list gives for the
  // container `name` ("zovsetupc11_1.qzo"). Passes when checks are off.
  bool CheckContainer(std::string_view name, Files& files, std::string_view path);
  // The length in bytes the checked list gives for the container `name`; -1 when checks are off
  // or no checked list names it.
  int64_t SignedLength(std::string_view name) const;

  // Takes the key and the checked list of another verifier (one whose crypto object belongs to
  // another thread), so it can check the same release's containers.
  void AdoptCheckedList(const ReleaseListVerifier& other);

  // Why the last check failed; empty after a success.
  const std::string& Reason() const { return reason_; }

  // Orders toolkit versions ("28A.00.01"): numbers by value, other text by character; a version
  // that is a prefix of another is the older. Negative, 0 or positive.
  static int CompareVersions(std::string_view a, std::string_view b);

  // The expiry entry's text of a moment ("2027-01-12T10:00:00Z") and back; false for a text
  // that is not exactly of that form.
  static std::string ExpiryText(int64_t unixSeconds);
  static bool ParseExpiry(std::string_view text, int64_t& unixSeconds);

 private:
  bool Fail(std::string reason);

  Crypto& crypto_;
  Clock& clock_;
  bool enabled_ = false;
  std::string publicKey_;                       // raw bytes; empty when the setting is malformed
  std::string release_;                         // release of the checked list
  std::map<std::string, std::string> digests_;  // lower-case container key -> hex SHA-256
  std::map<std::string, int64_t> lengths_;      // lower-case container key -> bytes
  std::string reason_;
};

}  // namespace zov
