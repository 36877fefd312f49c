#pragma once
// Signed release lists: an Ed25519 key pair for the publisher, and the signing of a published
// version list (each container's SHA-256 added to the list, then a detached signature beside it).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zovserve {

// Names of the key files "zovserve keygen" writes.
constexpr const char* kPrivateKeyFile = "release.key";
constexpr const char* kPublicKeyFile = "release.pub";

// Writes DIR/release.key (PKCS #8 PEM, owner-only) and DIR/release.pub (the Base64 of the raw
// public key, the value of the client's setting). An existing private key is never replaced.
bool MakeReleaseKeys(const std::string& dir, std::string& publicKey, std::string& error);

// Adds the release code, the expiry (`expiresAt`, Unix seconds) and each container's SHA-256
// and length to the release's version list in `tree` and writes its signature
// ("zovversion<release>.txt.sig", Base64) beside it.
bool SignRelease(const std::string& tree, const std::string& release, const std::string& keyFile,
                 int64_t expiresAt, std::string& error);

// Days a signed list holds when "publish --expires" is not given.
constexpr int kDefaultExpiryDays = 30;

// Command-line entry of "zovserve keygen --out DIR".
int KeygenCommand(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace zovserve
