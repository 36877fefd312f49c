/*
 * Declares two small Win32 views, each a WindowView that owns its host window. The first is the
 * splash/about window with its picture and build stamps; the second is the transfer window with a
 * progress bar, a status line and a Cancel button. Each view holds its procedure object, which
 * Refresh reads, and its host, through which it delivers close and cancel events.
 */
#pragma once
// The splash and about window, and the transfer progress window "P110$HTTPWINDOW", on Windows.
#include "views/win32/windows_api.h"

#include "shell/splash.h"
#include "views/win32/win32_controls.h"
#include "views/win32/win32_desktop.h"

namespace zov {
class HttpWindow;
}

namespace zov::win32 {

class SplashView : public WindowView {
 public:
  SplashView(SplashWindow& procedure, Win32WindowHost& host);
  ~SplashView() override;
  HWND Window() const override { return window_; }
  void Refresh(std::string_view control) override;
  bool HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) override;
  void DpiChanged(UINT dpi) override;

 private:
  void MakeFonts(UINT dpi);
  SplashWindow& procedure_;
  Win32WindowHost& host_;
  HWND window_ = nullptr;
  Font font_, build_, stamp_, versionFont_, caption_, about_;
  DialogUnits du_;
  Layout layout_;
  HWND buildText_ = nullptr, copyright_ = nullptr, dateTime_ = nullptr, version_ = nullptr;
  HWND versionCaption_ = nullptr, aboutText_ = nullptr;
  HBITMAP picture_ = nullptr;
  // This is set on the first activation, and only after that does losing activation close the
  // splash.
  bool wasActive_ = false;
  // This keeps the first-paint bench stamp to a single write.
  bool painted_ = false;
};

class TransferView : public WindowView {
 public:
  TransferView(HttpWindow& procedure, Win32WindowHost& host);
  ~TransferView() override;
  HWND Window() const override { return window_; }
  void Refresh(std::string_view control) override;
  bool HandleMessage(UINT message, WPARAM w, LPARAM l, LRESULT& result) override;
  void DpiChanged(UINT dpi) override;
  // Esc stops the transfer like the Cancel button: the window takes the key.
  bool AlertsEscape() const override { return true; }

 private:
  void MakeFonts(UINT dpi);
  HttpWindow& procedure_;
  Win32WindowHost& host_;
  HWND window_ = nullptr;
  Font font_, bold_;
  DialogUnits du_;
  Layout layout_;
  Tooltips tips_;
  HWND progress_ = nullptr, cancel_ = nullptr, text_ = nullptr;
};

}  // namespace zov::win32
