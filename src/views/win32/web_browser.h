#pragma once
// The document view's browser on Windows: the system's web control ("Shell.Explorer",
// IWebBrowser2) in place in the window's browser area. Where it cannot be created, pages open
// in the default browser and a status line in the area says so.
#include "views/win32/windows_api.h"

#include <exdisp.h>

#include <functional>
#include <string>

#include "shell/document_view.h"

namespace zov::win32 {

class BrowserSite;

class WebBrowser : public BrowserControl {
 public:
  // Opens an address outside the program (the default browser); true when it was handed over.
  using OpenExternal = std::function<bool(const std::wstring& address)>;

  WebBrowser(HWND container, HFONT statusFont, OpenExternal openExternal = {});
  ~WebBrowser() override;
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  // Always true: without the web control the pages go to the default browser instead.
  bool Create(std::string_view serverLibrary) override;
  void Navigate(std::string_view address) override;
  void Reload() override;
  bool HasDocument() const override;
  std::string Unavailable() const override { return unavailable_; }

  // The control fills the container; the status line takes its bottom while it shows.
  void Resize();
  // True when the system's web control is in place; false when the fallback is in use.
  bool Embedded() const { return browser_ != nullptr; }
  // The status line's text; empty while the web control shows the pages.
  const std::wstring& Status() const { return status_; }
  // Makes the web control's creation fail, as on a machine without it (tests, policy).
  static void SetControlDisabled(bool disabled);

 private:
  bool Embed();
  void Release();
  void SetStatus(std::wstring text);

  HWND container_;
  HFONT statusFont_;
  OpenExternal openExternal_;
  BrowserSite* site_ = nullptr;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  HWND statusLine_ = nullptr;
  std::wstring status_;
  std::string unavailable_;
  bool created_ = false;
  bool comReady_ = false;
  bool externalDocument_ = false;
  std::wstring lastExternal_;
};

}  // namespace zov::win32
