#pragma once
// Trust in the certificate authorities of a PEM file besides the system's: a server chain that
// WinINet could not place under a system root is built again with the system chain engine
// against these authorities, and its host name checked with the SSL policy.
#include <windows.h>
// after windows.h, which it needs
#include <wincrypt.h>

#include <string>

namespace zov {

class ExtraCaTrust {
 public:
  ExtraCaTrust() = default;
  ~ExtraCaTrust();
  ExtraCaTrust(const ExtraCaTrust&) = delete;
  ExtraCaTrust& operator=(const ExtraCaTrust&) = delete;

  // Reads the certificates of a PEM file (UTF-8 path). False when it cannot be read or holds
  // no certificate.
  bool Load(const std::string& pemFile);
  // Also from PEM text.
  bool LoadText(std::string_view pem);
  bool Loaded() const { return store_ != nullptr && count_ > 0; }

  // 0 when the chain's end certificate leads to one of the loaded authorities (or a system
  // root) and names `host`; otherwise the WinINet error: 12045 for an unknown authority, 12038
  // for another host name, 12037 for a certificate out of its dates.
  int Check(PCCERT_CHAIN_CONTEXT presented, const std::wstring& host) const;
  int Check(PCCERT_CONTEXT leaf, HCERTSTORE intermediates, const std::wstring& host) const;

  // Whether the exclusive-root chain engine could be made (Windows 7 and later); without it
  // the chain is built by the default engine and its root compared with the loaded ones.
  bool UsesExclusiveEngine() const { return engine_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
  int count_ = 0;
};

}  // namespace zov
