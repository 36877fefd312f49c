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
  // True when the web engine's helper program can be found.
  static bool EngineAvailable();
  // Where the web engine looks for its helper program.
  static QString HelperPath();

 signals:
  void documentComplete(bool ok);

 private:
  void OnCertificateError(const QWebEngineCertificateError& error);
  QWidget* container_;
  std::function<QString()> extraCaFile_;
  QPointer<QWebEngineView> view_;
  bool documentComplete_ = false;
};

}  // namespace zov::qt
