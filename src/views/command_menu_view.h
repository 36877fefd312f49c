/*
 * Declares a view that serves two roles at once. As a WindowView it hands the host its widget and
 * redraws from the procedure on Refresh. As CommandMenuFacilities it carries out the window
 * commands the procedure asks for: popup menus, fading, placement, the tray icon, restoring and
 * minimizing. The widget it owns calls back LayOut and Minimized, and reaches the browser and tray
 * icon through Web and Tray.
 */
#pragma once
// The command-menu window: toolbar, message line, document view and tray icon.
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <map>
#include <memory>

#include "platform/qt/dialog_units.h"
#include "shell/command_menu.h"
#include "views/views.h"
#include "views/web_browser.h"

class QLabel;
class QAbstractButton;

namespace zov::qt {

class CommandMenuView : public WindowView, public CommandMenuFacilities {
 public:
  CommandMenuView(ZOVHTTPSSetupMain& procedure, QtWindowHost& host, const ViewContext& context);
  ~CommandMenuView() override;

  // WindowView
  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;
  bool ShowBeforeOpened() const override { return false; }

  // CommandMenuFacilities
  int PopupMenu(const std::vector<MenuItem>& items) override;
  void SetCaption(std::string_view caption) override;
  void RestorePosition(std::string_view procedure) override;
  void SavePosition(std::string_view procedure) override;
  void FadeIn(int milliseconds) override;
  void FadeOut(int milliseconds) override;
  void AddTrayIcon(std::string_view tip, std::string_view iconResource) override;
  void RemoveTrayIcon() override;
  void RestoreWindow() override;
  void MinimizeWindow() override;
  BrowserControl* Browser() override { return browser_.get(); }
  void ShowAboutWindow() override;
  void Restart() override;

  // Called by the window widget.
  void LayOut();
  void Minimized();
  WebBrowser* Web() { return browser_.get(); }
  QSystemTrayIcon* Tray() { return tray_; }
  // False when the desktop has no tray: then minimizing keeps the window reachable.
  bool HidesWhenMinimized() const;

 private:
  ZOVHTTPSSetupMain& procedure_;
  QtWindowHost& host_;
  ViewContext context_;
  std::unique_ptr<QWidget> widget_;
  DialogUnits du_;
  QWidget* toolbar_ = nullptr;
  QLabel* prompt_ = nullptr;
  QWidget* box_ = nullptr;
  QWidget* browserArea_ = nullptr;
  // std::less<> lets lookups take a std::string_view or a literal without building a std::string
  // key first.
  std::map<std::string, QAbstractButton*, std::less<>> buttons_;
  // Browser and Web both hand out this one object, so it lives exactly as long as the view.
  std::unique_ptr<WebBrowser> browser_;
  // A QPointer turns null by itself once the icon object is deleted, so Tray can return null after
  // the icon is removed and callers must check it.
  QPointer<QSystemTrayIcon> tray_;
};

}  // namespace zov::qt
