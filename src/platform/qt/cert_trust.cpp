#include "platform/qt/cert_trust.h"

#include <QSslConfiguration>
#include <QSslError>

namespace zov::qt {

bool ChainsToExtraCa(const QList<QSslCertificate>& chain, const QString& hostName,
                     const QString& caFile) {
  if (caFile.isEmpty() || chain.isEmpty()) return false;
  const QList<QSslCertificate> cas = QSslCertificate::fromPath(caFile, QSsl::Pem);
  if (cas.isEmpty()) return false;
  // The verification looks the root up among the default configuration's authorities; for
  // this check they are the extra ones only.
  QList<QSslCertificate> toVerify = chain;
  while (toVerify.size() > 1 && cas.contains(toVerify.back())) toVerify.removeLast();
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration onlyExtra = saved;
  onlyExtra.setCaCertificates(cas);
  QSslConfiguration::setDefaultConfiguration(onlyExtra);
  const QList<QSslError> errors = QSslCertificate::verify(toVerify, hostName);
  QSslConfiguration::setDefaultConfiguration(saved);
  return errors.isEmpty();
}

}  // namespace zov::qt
