#pragma once
// Whether a certificate chain that the system store refused leads to the extra CA of the
// settings (and names the host). Only such a chain may be accepted by the document view.
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace zov::qt {

bool ChainsToExtraCa(const QList<QSslCertificate>& chain, const QString& hostName,
                     const QString& caFile);

}  // namespace zov::qt
