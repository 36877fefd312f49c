/*
 * Creates a throwaway CA and a server certificate signed by it, then writes both, plus the
 * server's key, as PEM files. Make fills the common fields, Extend adds one extension from
 * OpenSSL's text form, and Write stores one object per file. Issuer names and extensions must be
 * set before signing, because the signature covers them.
 */
#include "test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace zov::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// The context names both issuer and subject, so the extension text is resolved against them.
// Returns false when OpenSSL cannot parse the text. The -1 appends the new extension after any
// existing ones.
bool Extend(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The version value 2 means X.509 v3. from and to are seconds from now, so -3600 starts an hour
// ago. Setting the issuer and signing are left to the caller.
Cert Make(EVP_PKEY* key, const char* cn, long serial, long from, long to) {
  Cert c(X509_new(), &X509_free);
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), to);
  X509_set_pubkey(c.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return c;
}

// A null cert means the key is written, unencrypted. A failed fclose fails the call even when the
// write succeeded.
bool Write(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, const CertSpec& spec) {
  Key caKey(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!caKey || !key) return false;
  // The CA itself is valid throughout; only the server's certificate is at fault.
  Cert ca = Make(caKey.get(), "Test CA", 1, -30L * 86400, 3650L * 86400);
  Cert server = Make(key.get(), "zov test server", 2, spec.notBeforeSeconds, spec.notAfterSeconds);
  // The CA is self-issued: its issuer is its own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  // The && chain stops at the first failure. A failure during signing writes no files, while a
  // failed later Write can leave earlier files on disk.
  return Extend(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") &&
         Extend(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
         X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0 &&
         Extend(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         Extend(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
         Extend(server.get(), ca.get(), NID_subject_alt_name, spec.altNames) &&
         X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0 &&
         Write(folder + "/ca.pem", ca.get(), nullptr) &&
         Write(folder + "/server.pem", server.get(), nullptr) &&
         Write(folder + "/server.key", nullptr, key.get());
}

}  // namespace zov::test
