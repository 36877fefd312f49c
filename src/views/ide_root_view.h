#pragma once
// The IDE-root window of STEP 1: toolbar, root entry and the output area.
#if defined(ZOV_IDE_AVAILABLE)
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "ide/display_out_put.h"
#include "platform/qt/dialog_units.h"
#include "views/views.h"

class QLineEdit;
class QSystemTrayIcon;
class QPlainTextEdit;
class QMenuBar;

namespace zov::qt {

class IdeRootView : public WindowView, public DisplayOutPutFacilities {
 public:
  IdeRootView(DisplayOutPut& procedure, QtWindowHost& host, const ViewContext& context);
  ~IdeRootView() override;

  QWidget* Widget() override { return widget_.get(); }
  void Refresh(std::string_view control) override;

  void Restart() override;

  // Called by the window widget.
  void Resized();
  // Hands what the user typed to the procedure.
  void TakeEntry();
  // Accepts a changed entry (stores the typed root) before the next control's event.
  void CommitEntry();
  // Tells the procedure where the window is now.
  void ReportGeometry();

 private:
  QRect Place(const IdeControl& c) const;
  // Pixels of the menu bar and the toolbar, which the layout's height leaves out.
  int BarsHeight() const;
  // Adds or removes the window's notification-area icon as the procedure says.
  void ShowTrayIcon(const DisplayOutPutState& s);
  DisplayOutPut& procedure_;
  QtWindowHost& host_;
  ViewContext context_;
  std::unique_ptr<QWidget> widget_;
  DialogUnits du_;
  QMenuBar* menuBar_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QWidget* client_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPlainTextEdit* output_ = nullptr;
  QPointer<QSystemTrayIcon> tray_;
  std::map<std::string, QWidget*, std::less<>> controls_;
  int focusRequests_ = 0;
  bool restored_ = false;
};

}  // namespace zov::qt
#endif
