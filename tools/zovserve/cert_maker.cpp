/*
 * Makes a private CA and a server certificate for localhost signed by it, and writes them to a
 * folder as PEM files. MakeCertificates generates two P-256 keys, builds both certificates with
 * NewCertificate, and adds extensions with AddExtension. It signs the CA with its own key and the
 * server with the CA's key, then writes server.key, server.pem and ca.pem through WritePem. The
 * first failure stops it with a short error text.
 */
#include "cert_maker.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace zovserve {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The issuer is passed in the context because extensions such as the authority key identifier are
// filled in from the issuer certificate.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert NewCertificate(EVP_PKEY* key, const char* commonName, long days) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The version field counts from zero, so 2 marks an X.509 v3 certificate, needed for extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 128-bit serial a positive integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from one hour back, so a client clock slightly behind still accepts it; days * 86400
  // converts days to seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("ZOV install server"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

bool WritePem(const std::string& path, mode_t mode, bool (*write)(FILE*, void*), void* what) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    return false;
  }
  bool ok = write(f, what);
  // fclose also closes fd. The result is true only when both the PEM write and the close
  // succeeded.
  return std::fclose(f) == 0 && ok;
}

bool WriteCert(FILE* f, void* c) {
  return PEM_write_X509(f, static_cast<X509*>(c)) == 1;
}
bool WriteKey(FILE* f, void* k) {
  return PEM_write_PrivateKey(f, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr,
                              nullptr) == 1;
}

}  // namespace

bool MakeCertificates(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder + ": " + ec.message();
    return false;
  }
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    error = "cannot make keys";
    return false;
  }
  Cert ca = NewCertificate(caKey.get(), "ZOV install server CA", 3650);
  Cert server = NewCertificate(serverKey.get(), "localhost", 825);
  if (!ca || !server) {
    error = "cannot make certificates";
    return false;
  }
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  // Order matters: the CA gets its subject key identifier before the server's authority key
  // identifier copies it, and each certificate is signed only after all its extensions are added.
  // The && chain stops at the first failure.
  bool ok =
      AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
      AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
      AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
      X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0 &&
      AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      AddExtension(server.get(), ca.get(), NID_key_usage,
                   "critical,digitalSignature,keyEncipherment") &&
      AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
      AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
      AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") &&
      AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") &&
      X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0;
  if (!ok) {
    error = "cannot sign certificates";
    return false;
  }
  const std::string dir = folder + "/";
  // Only the private key file is written with mode 0600; the certificates use 0644.
  if (!WritePem(dir + "server.key", 0600, &WriteKey, serverKey.get()) ||
      !WritePem(dir + "server.pem", 0644, &WriteCert, server.get()) ||
      !WritePem(dir + "ca.pem", 0644, &WriteCert, ca.get())) {
    error = "cannot write into " + folder;
    return false;
  }
  return true;
}

}  // namespace zovserve
