#include "views/web_browser.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "platform/bench_stamp.h"
#include "platform/qt/cert_trust.h"

namespace zov::qt {

WebBrowser::WebBrowser(QWidget* container, std::function<QString()> extraCaFile)
    : container_(container), extraCaFile_(std::move(extraCaFile)) {}

WebBrowser::~WebBrowser() {
  delete view_.data();
}

QString WebBrowser::HelperPath() {
  QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty())
    helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
             QStringLiteral("/QtWebEngineProcess");
  return helper;
}

bool WebBrowser::EngineAvailable() {
  const QFileInfo info(HelperPath());
  return info.exists() && info.isExecutable();
}

std::string WebBrowser::Unavailable() const {
  if (container_ == nullptr) return "the window has no place for the web view";
  const QFileInfo info(HelperPath());
  const std::string path = HelperPath().toStdString();
  if (!info.exists()) return "the web engine's helper program \"" + path + "\" is missing";
  if (!info.isExecutable()) return "the web engine's helper program \"" + path + "\" cannot be run";
  return "the web engine could not be started";
}

bool WebBrowser::Create(std::string_view) {
  // The server library named in the registry belongs to another platform's browser control;
  // here the web engine's helper program must be present.
  if (view_ || container_ == nullptr) return view_ != nullptr;
  if (!EngineAvailable()) return false;
  view_ = new QWebEngineView(container_);
  view_->setObjectName(QStringLiteral("zovWebView"));
  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  connect(view_->page(), &QWebEnginePage::certificateError, this,
          [this](const QWebEngineCertificateError& e) { OnCertificateError(e); });
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    documentComplete_ = true;
    BenchStamp(ok ? "page loaded" : "page failed");
    emit documentComplete(ok);
  });
  return true;
}

void WebBrowser::Navigate(std::string_view address) {
  if (!view_) return;
  view_->setUrl(QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))));
}

void WebBrowser::Reload() {
  if (view_) view_->reload();
}

void WebBrowser::OnCertificateError(const QWebEngineCertificateError& error) {
  // Only a certificate that leads to the extra CA of the settings is accepted; any other error
  // stays an error and the engine shows its own page.
  QWebEngineCertificateError e = error;
  const QString caFile = extraCaFile_ ? extraCaFile_() : QString();
  if (e.isOverridable() && ChainsToExtraCa(e.certificateChain(), e.url().host(), caFile))
    e.acceptCertificate();
  else
    e.rejectCertificate();
}

}  // namespace zov::qt
