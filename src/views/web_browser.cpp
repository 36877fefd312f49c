#include "views/web_browser.h"

#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include "platform/bench_stamp.h"
#include "platform/qt/cert_trust.h"

namespace zov::qt {

namespace {

// The anchor of the own page's button: following it is the command to open the settings.
constexpr const char* kSettingsAnchor = "open-settings";

// The engine's error, in words a person can act on.
QString ReasonOf(const QWebEngineLoadingInfo& info) {
  const int code = info.errorCode();
  switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
      return QStringLiteral("The server answered with HTTP status %1.").arg(code);
    case QWebEngineLoadingInfo::CertificateErrorDomain:
      return QStringLiteral("The server's certificate is not trusted (%1).")
          .arg(info.errorString());
    default:
      break;
  }
  switch (code) {
    case -102:
      return QStringLiteral("The connection was refused: nothing answers at that address.");
    case -105:
    case -137:
      return QStringLiteral("The host name was not found.");
    case -7:
    case -118:
      return QStringLiteral("The server did not answer in time.");
    case -106:
      return QStringLiteral("This computer is not connected to a network.");
    case -109:
      return QStringLiteral("The address cannot be reached from this computer.");
    default:
      break;
  }
  if (code <= -200 && code > -300)
    return QStringLiteral("The server's certificate is not trusted (%1).").arg(info.errorString());
  const QString text = info.errorString();
  return text.isEmpty() ? QStringLiteral("The page could not be loaded (error %1).").arg(code)
                        : QStringLiteral("The page could not be loaded: %1").arg(text);
}

}  // namespace

QString WebBrowser::UnreachablePage(const QString& address, const QString& reason,
                                    const QString& note) {
  QFile file(QStringLiteral(":/zov/unreachable.html"));
  QString page;
  if (file.open(QIODevice::ReadOnly)) page = QString::fromUtf8(file.readAll());
  if (page.isEmpty())
    page = QStringLiteral(
        "<html><body><h1>The install server could not be reached</h1><p>{{ADDRESS}}<br>"
        "{{REASON}}</p><p>{{NOTE}}</p><a href=\"#open-settings\">Open the settings</a>"
        "</body></html>");
  // What came from outside is text, never markup.
  page.replace(QStringLiteral("{{ADDRESS}}"), address.toHtmlEscaped());
  page.replace(QStringLiteral("{{REASON}}"), reason.toHtmlEscaped());
  page.replace(QStringLiteral("{{NOTE}}"), note.toHtmlEscaped());
  return page;
}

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
  // The own page's button is a link to an anchor of the page itself; the page is shown afresh,
  // so the button works again after the settings window has closed.
  connect(view_, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
    if (!ownPage_ || url.fragment() != QLatin1String(kSettingsAnchor)) return;
    ShowUnreachable(failedAddress_, failureReason_);
    emit settingsRequested();
  });
  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  connect(view_->page(), &QWebEnginePage::certificateError, this,
          [this](const QWebEngineCertificateError& e) { OnCertificateError(e); });
  // A page that cannot be loaded is replaced by the program's own, which says why and how to
  // set the server; the engine's error page is never shown.
  connect(view_->page(), &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus || ownPage_) return;
            ShowUnreachable(info.url().toString(), ReasonOf(info));
          });
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    documentComplete_ = true;
    BenchStamp(ok ? "page loaded" : "page failed");
    emit documentComplete(ok);
  });
  return true;
}

void WebBrowser::ShowUnreachable(const QString& address, const QString& reason) {
  failedAddress_ = address;
  failureReason_ = reason;
  ownPage_ = true;
  BenchStamp("own page shown");
  view_->setHtml(UnreachablePage(address, reason, note_ ? note_() : QString()),
                 QUrl(QStringLiteral("about:blank")));
}

void WebBrowser::Navigate(std::string_view address) {
  if (!view_) return;
  ownPage_ = false;
  view_->setUrl(QUrl(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()))));
}

void WebBrowser::Reload() {
  if (!view_) return;
  // On the program's own page, the refresh tries the address that failed once more.
  if (ownPage_ && !failedAddress_.isEmpty()) {
    ownPage_ = false;
    view_->setUrl(QUrl(failedAddress_));
    return;
  }
  view_->reload();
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
