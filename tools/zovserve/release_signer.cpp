/*
 * Makes the publisher's Ed25519 key pair and signs a published version list. MakeReleaseKeys
 * writes the private key as PEM and the Base64 public key, both through WriteFileMode. SignRelease
 * loads that PEM, then appends the release code, the expiry and each container's SHA-256 and size
 * to the list. It signs the resulting bytes and writes the list and a Base64 ".sig" beside it.
 * Signing reads the list and six containers from the tree, so it must follow publishing.
 */
#include "release_signer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "net/release_list_verifier.h"

namespace zovserve {

namespace fs = std::filesystem;

namespace {

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string Base64(const unsigned char* data, size_t size) {
  // EVP_EncodeBlock writes 4 characters per started 3 bytes, plus a terminating NUL. Example: 32
  // bytes need 44 characters plus 1, and the string is then cut back to 44.
  std::string text((size + 2) / 3 * 4 + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

std::string Hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Writes through a temporary file renamed into place; `mode` from the first byte on.
bool WriteFileMode(const fs::path& path, const std::string& data, mode_t mode, bool exclusive) {
  const std::string tmp = path.string() + ".part";
  // The mode passed to open is reduced by the umask, so fchmod below sets it exactly. fsync makes
  // the data durable before the name points at it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = fd >= 0 && ::fchmod(fd, mode) == 0 &&
            ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // With exclusive set, the temporary file is always unlinked; only the linked name remains.
  if (ok && exclusive) {
    // link() fails when the target exists, so a key is never replaced.
    ok = ::link(tmp.c_str(), path.c_str()) == 0;
    ::unlink(tmp.c_str());
    return ok;
  }
  // A non-exclusive write replaces the target through rename, and the temporary file is removed on
  // failure.
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Hashes the file in 64 KiB chunks, giving 64 lowercase hex digits. A read error fails the hash
// instead of returning a digest of partial data.
bool Sha256OfFile(const fs::path& path, std::string& hex) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!in || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return false;
  std::array<char, 1 << 16> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    std::streamsize n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(md.get(), buffer.data(), static_cast<size_t>(n)) != 1)
      return false;
  }
  if (in.bad()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return false;
  hex = Hex(digest, len);
  return true;
}

}  // namespace

bool MakeReleaseKeys(const std::string& dir, std::string& publicKey, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path priv = fs::path(dir) / kPrivateKeyFile;
  // An existing key is refused before a new one is generated. The exclusive link in WriteFileMode
  // refuses it again if the file appears meanwhile.
  if (fs::exists(priv, ec)) {
    error = priv.string() + " exists; a release key is never replaced";
    return false;
  }
  // The PEM is written without a passphrase. The raw Ed25519 public key must be exactly 32 bytes,
  // which Base64 turns into 44 characters.
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  unsigned char raw[32];
  size_t rawLen = sizeof raw;
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLen) != 1 || rawLen != sizeof raw) {
    error = "cannot make an Ed25519 key";
    return false;
  }
  char* pem = nullptr;
  long pemLen = BIO_get_mem_data(bio.get(), &pem);
  std::string pemText(pem, static_cast<size_t>(pemLen));
  publicKey = Base64(raw, rawLen);
  bool ok = WriteFileMode(priv, pemText, 0600, true);
  // The copy of the private key text is wiped as soon as it has been written.
  OPENSSL_cleanse(pemText.data(), pemText.size());
  if (!ok) {
    error = "cannot write " + priv.string();
    return false;
  }
  // The public file holds the same Base64 text that KeygenCommand prints as the client setting.
  if (!WriteFileMode(fs::path(dir) / kPublicKeyFile, publicKey + "\n", 0644, false)) {
    error = "cannot write " + (fs::path(dir) / kPublicKeyFile).string();
    return false;
  }
  return true;
}

bool SignRelease(const std::string& tree, const std::string& release, const std::string& keyFile,
                 int64_t expiresAt, std::string& error) {
  Key key;
  if (FILE* f = std::fopen(keyFile.c_str(), "rb")) {
    key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
  }
  // Any key that does not load or is not Ed25519 is refused with the same message.
  if (!key || EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
    error = keyFile + " is not an Ed25519 private key";
    return false;
  }
  const fs::path listPath = fs::path(tree) / ("v28" + release) / ("zovversion" + release + ".txt");
  std::string list;
  {
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
      error = "cannot read " + listPath.string();
      return false;
    }
    list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Makes sure the list ends in CRLF, so the appended keys each start on their own line.
  if (list.size() < 2 || list.compare(list.size() - 2, 2, "\r\n") != 0) list += "\r\n";
  // Keys the list's reader never asks for: older clients read the list as before.
  list += "ZOVRELEASE=" + release + "\r\n";
  // Clients refuse the list after this moment, so a mirror cannot keep them on it for ever.
  list += "ZOVEXPIRES=" + zov::ReleaseListVerifier::ExpiryText(expiresAt) + "\r\n";
  // Six containers, named and placed as Publish writes them.
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "zovsetup" + release + "_" + std::to_string(n);
    const fs::path container = fs::path(tree) / ("updates" + release + "new") / (name + ".qzo");
    std::string hex;
    std::error_code ec;
    const auto size = fs::file_size(container, ec);
    if (ec || !Sha256OfFile(container, hex)) {
      error = "cannot read the container " + name + ".qzo";
      return false;
    }
    list += name + ".sha256=" + hex + "\r\n";
    list += name + ".size=" + std::to_string(size) + "\r\n";
  }
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  unsigned char signature[64];
  size_t signatureLen = sizeof signature;
  // Ed25519 is signed one-shot, with no separate digest, so the digest argument stays null and
  // EVP_DigestSign takes the whole list at once. The signature is 64 bytes.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), signature, &signatureLen,
                     reinterpret_cast<const unsigned char*>(list.data()), list.size()) != 1) {
    error = "cannot sign the version list";
    return false;
  }
  fs::path sigPath = listPath;
  sigPath += ".sig";
  // The list is rewritten with exactly the bytes that were signed, so the signature checks against
  // the file as stored.
  if (!WriteFileMode(listPath, list, 0644, false) ||
      !WriteFileMode(sigPath, Base64(signature, signatureLen) + "\r\n", 0644, false)) {
    error = "cannot write the signed version list";
    return false;
  }
  return true;
}

int KeygenCommand(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  // Only --out is accepted, and a repeated --out keeps its last value.
  for (const auto& [name, value] : values) {
    if (name != "--out") {
      std::fprintf(stderr, "zovserve: unknown option %s\n", name.c_str());
      return 2;
    }
    out = value;
  }
  if (out.empty()) {
    std::fputs("usage: zovserve keygen --out DIR\n", stderr);
    return 2;
  }
  std::string publicKey, error;
  if (!MakeReleaseKeys(out, publicKey, error)) {
    std::fprintf(stderr, "zovserve: %s\n", error.c_str());
    return 1;
  }
  // The public key only; the private key stays in its file.
  std::printf("wrote %s/%s (private, owner only) and %s/%s\n", out.c_str(), kPrivateKeyFile,
              out.c_str(), kPublicKeyFile);
  std::printf("client setting: Config ReleasePublicKey = %s\n", publicKey.c_str());
  return 0;
}

}  // namespace zovserve
