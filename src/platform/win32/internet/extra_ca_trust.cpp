/*
 * Loads PEM certificates into an in-memory store and, where the system allows, into a chain engine
 * whose only roots are that store, then judges server chains against them. Check builds the chain
 * with the default engine over a pool of the loaded authorities and the server's own certificates.
 * If that chain has errors, it rebuilds it with the exclusive engine; without that engine, it
 * accepts an untrusted root only if that root is one of the loaded certificates. The SSL policy
 * then checks the host name, and the outcome becomes a WinINet error number. Until some
 * certificate has loaded, Check answers 12045.
 */
#include "platform/win32/internet/extra_ca_trust.h"

#include <wininet.h>

#include <string_view>
#include <utility>

#include "platform/utf8.h"

namespace zov {

namespace {

// WinINet's numbers for the outcomes of a check.
constexpr int kCertDateInvalid = 12037;
constexpr int kCertCnInvalid = 12038;
constexpr int kInvalidCa = 12045;
// A CA file is a few certificates; anything far larger is not one.
constexpr LONGLONG kMaxPemBytes = 4 << 20;

std::wstring Wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

// Owns a chain context.
struct Chain {
  PCCERT_CHAIN_CONTEXT p = nullptr;
  ~Chain() {
    if (p) CertFreeCertificateChain(p);
  }
};

// Owns a store.
struct Store {
  HCERTSTORE h = nullptr;
  ~Store() {
    if (h) CertCloseStore(h, 0);
  }
};

// Only the time-validity bit selects the date error; any other bit, such as an untrusted root,
// reports an unknown authority.
int TrustError(DWORD status) {
  return (status & CERT_TRUST_IS_NOT_TIME_VALID) ? kCertDateInvalid : kInvalidCa;
}

}  // namespace

ExtraCaTrust::~ExtraCaTrust() {
  if (engine_) CertFreeCertificateChainEngine(engine_);
  if (store_) CertCloseStore(store_, 0);
}

bool ExtraCaTrust::Load(const std::string& pemFile) {
  HANDLE file = CreateFileW(Wide(pemFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  std::string text;
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMaxPemBytes;
  if (ok) {
    text.resize(static_cast<size_t>(size.QuadPart));
    size_t got = 0;
    // ReadFile may deliver fewer bytes than asked, hence the loop; a read of 0 bytes before the
    // size is reached counts as failure, so a shrinking file cannot loop forever.
    while (ok && got < text.size()) {
      DWORD n = 0;
      ok = ReadFile(file, text.data() + got, static_cast<DWORD>(text.size() - got), &n, nullptr) &&
           n > 0;
      got += n;
    }
  }
  CloseHandle(file);
  return ok && LoadText(text);
}

bool ExtraCaTrust::LoadText(std::string_view pem) {
  // The store is made once, so later calls add to it and count_ keeps growing across calls.
  if (!store_) store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store_) return false;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t at = 0;
  // Each BEGIN…END block is decoded on its own; a BEGIN with no END stops the scan, and a block
  // that fails to decode is skipped.
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    size_t end = pem.find(kEnd, at + kBegin.size());
    if (end == std::string_view::npos) break;
    const std::string_view block = pem.substr(at, end + kEnd.size() - at);
    at = end + kEnd.size();
    DWORD derSize = 0;
    // The first call only measures the decoded size; the second fills the buffer.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &derSize, nullptr, nullptr))
      continue;
    std::string der(derSize, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                              &derSize, nullptr, nullptr))
      continue;
    // With CERT_STORE_ADD_USE_EXISTING a duplicate keeps the stored copy and the call still
    // succeeds, so it is counted again.
    if (CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), derSize,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr))
      ++count_;
  }
  // The empty store stays open, and Loaded stays false.
  if (count_ == 0) return false;
  if (!engine_) {
    // An engine whose only roots are these authorities. Systems before Windows 7 (and
    // compatibility layers) refuse the field; the default engine stands in then.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = store_;
    // A failed engine is left null, which sends Check down the root-comparison path.
    if (!CertCreateCertificateChainEngine(&config, &engine_)) engine_ = nullptr;
  }
  return true;
}

int ExtraCaTrust::Check(PCCERT_CHAIN_CONTEXT presented, const std::wstring& host) const {
  if (!presented || presented->cChain == 0 || presented->rgpChain[0]->cElement == 0)
    return kInvalidCa;
  // Only the first simple chain is used; the leaf's own store holds the certificates the server
  // sent.
  PCCERT_CONTEXT leaf = presented->rgpChain[0]->rgpElement[0]->pCertContext;
  return Check(leaf, leaf->hCertStore, host);
}

int ExtraCaTrust::Check(PCCERT_CONTEXT leaf, HCERTSTORE intermediates,
                        const std::wstring& host) const {
  if (!Loaded() || !leaf) return kInvalidCa;
  // What the server sent and the authorities of the file, for building the chain.
  Store pool;
  pool.h = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (!pool.h || !CertAddStoreToCollection(pool.h, store_, 0, 0)) return kInvalidCa;
  if (intermediates) CertAddStoreToCollection(pool.h, intermediates, 0, 0);

  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  // A chain under a system root counts as well; then one under the file's authorities.
  Chain chain;
  // A null engine is the default system engine, trusting system roots and using the pool for
  // intermediates.
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, pool.h, &para, 0, nullptr, &chain.p) ||
      chain.p->cChain == 0 || chain.p->rgpChain[0]->cElement == 0)
    return kInvalidCa;
  DWORD errors = chain.p->TrustStatus.dwErrorStatus;
  if (errors != CERT_TRUST_NO_ERROR && engine_) {
    Chain own;
    if (!CertGetCertificateChain(engine_, leaf, nullptr, pool.h, &para, 0, nullptr, &own.p) ||
        own.p->cChain == 0 || own.p->rgpChain[0]->cElement == 0)
      return kInvalidCa;
    // The exclusive result replaces the first; the old context is freed when `own` goes out of
    // scope.
    std::swap(chain.p, own.p);
    errors = chain.p->TrustStatus.dwErrorStatus;
  }
  DWORD policyChecks = 0;
  if (!engine_ && (errors & CERT_TRUST_IS_UNTRUSTED_ROOT)) {
    // The default engine trusts only the system roots: the chain counts as trusted when the
    // root it reached is one of ours.
    const CERT_SIMPLE_CHAIN* simple = chain.p->rgpChain[0];
    // The last element is the root the chain reached.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    PCCERT_CONTEXT mine =
        CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (mine) {
      CertFreeCertificateContext(mine);
      errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
      // The root already matched a loaded one, so the SSL policy is told not to report it as
      // unknown.
      policyChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    }
  }
  if (errors != CERT_TRUST_NO_ERROR) return TrustError(errors);

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = policyChecks;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.p, &policy, &status))
    return kInvalidCa;
  // Any policy result other than these three becomes the unknown-authority error.
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
      return 0;
    case CERT_E_CN_NO_MATCH:
      return kCertCnInvalid;
    case CERT_E_EXPIRED:
      return kCertDateInvalid;
    default:
      return kInvalidCa;
  }
}

}  // namespace zov
