// Only a chain that leads to the extra CA of the settings, for the right host, is accepted.
#include "platform/qt/cert_trust.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>

namespace zov::qt {
namespace {

QList<QSslCertificate> Chain(const char* file) {
  return QSslCertificate::fromPath(QStringLiteral(ZOV_QT_TEST_DATA "/") + file, QSsl::Pem);
}

const QString kExtraCa = QStringLiteral(ZOV_QT_TEST_DATA "/extra_ca.pem");

TEST(CertTrust, ChainToTheExtraCaIsAccepted) {
  const auto leaf = Chain("leaf_by_extra.pem");
  ASSERT_EQ(leaf.size(), 1);
  EXPECT_TRUE(ChainsToExtraCa(leaf, "localhost", kExtraCa));
  EXPECT_TRUE(ChainsToExtraCa(leaf + Chain("extra_ca.pem"), "localhost", kExtraCa));
}

TEST(CertTrust, EverythingElseIsRefused) {
  const auto byExtra = Chain("leaf_by_extra.pem");
  const auto byOther = Chain("leaf_by_other.pem");
  EXPECT_FALSE(ChainsToExtraCa(byOther, "localhost", kExtraCa));
  EXPECT_FALSE(ChainsToExtraCa(byExtra, "install.example", kExtraCa));  // not its host
  EXPECT_FALSE(ChainsToExtraCa(byExtra, "localhost", QString()));       // no extra CA set
  EXPECT_FALSE(ChainsToExtraCa(byExtra, "localhost", QStringLiteral("/nonexistent.pem")));
  EXPECT_FALSE(ChainsToExtraCa({}, "localhost", kExtraCa));
}

TEST(CertTrust, TheDefaultAuthoritiesAreLeftAsTheyWere) {
  const auto before = QSslConfiguration::defaultConfiguration().caCertificates();
  ChainsToExtraCa(Chain("leaf_by_extra.pem"), "localhost", kExtraCa);
  EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
}

}  // namespace
}  // namespace zov::qt
