#pragma once
// The document view's browser: Qt WebEngine in the window's browser control.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "shell/document_view.h"

class QWidget;
#include <QWebEngineView>
class QWebEngineCertificateError;

namespace zov::qt {

class WebBrowser : public QObject, public BrowserControl {
  Q_OBJECT
 public:
  // `extraCaFile` names the extra CA accepted for the server's certificate (read when needed).
  WebBrowser(QWidget* container, std::function<QString()> extraCaFile);
  ~WebBrowser() override;

  bool Create(std::string_view serverLibrary) override;
  void Navigate(std::string_view address) override;
  void Reload() override;
  bool HasDocument() const override { return documentComplete_; }
  std::string Unavailable() const override;

  QWebEngineView* View() const { return view_; }
  // True while the view shows the program's own page about an address that could not be loaded.
  bool ShowingOwnPage() const { return ownPage_; }
  // The address and the reason of the last page that could not be loaded.
  const QString& FailedAddress() const { return failedAddress_; }
  const QString& FailureReason() const { return failureReason_; }
  // A line for that page (such as: no install server has been set yet); read when it is shown.
  void SetUnreachableNote(std::function<QString()> note) { note_ = std::move(note); }
  // The program's page for an address that could not be loaded, from the resources.
  static QString UnreachablePage(const QString& address, const QString& reason,
                                 const QString& note);
  // True when the web engine's helper program can be found.
  static bool EngineAvailable();
  // Where the web engine looks for its helper program.
  static QString HelperPath();

 signals:
  void documentComplete(bool ok);
  // The button of the program's own page that opens the settings window was pressed.
  void settingsRequested();

 private:
  void OnCertificateError(const QWebEngineCertificateError& error);
  QWidget* container_;
  std::function<QString()> extraCaFile_;
  void ShowUnreachable(const QString& address, const QString& reason);
  QPointer<QWebEngineView> view_;
  bool documentComplete_ = false;
  bool ownPage_ = false;
  QString failedAddress_;
  QString failureReason_;
  std::function<QString()> note_;
};

}  // namespace zov::qt
