#pragma once
// Acts as the user while a window's event loop runs: each step waits until its condition holds
// (checked whenever the loop is idle), then acts. A script that cannot go on ends every open
// window so the test reports instead of hanging.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/qt_desktop.h"

namespace zov::qt::test {

class UiScript {
 public:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  explicit UiScript(QtDesktop& desktop) : desktop_(desktop) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  }
  void Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  void Start() { timer_.start(); }
  // The step that never became ready, empty when all ran.
  const std::string& Stuck() const { return stuck_; }
  bool Done() const { return next_ == steps_.size(); }
  // Polls allowed per step before the script gives up (a generous bound, not a timing check).
  int patience = 3000;

 private:
  void Poll() {
    if (busy_ || next_ >= steps_.size()) return;
    busy_ = true;
    Step& s = steps_[next_];
    if (s.ready()) {
      ++next_;
      waited_ = 0;
      s.act();  // may enter a nested loop (a menu); later steps run from there
    } else if (++waited_ > patience) {
      stuck_ = s.what;
      timer_.stop();
      for (QtWindowHost* h : desktop_.OpenWindows()) h->Close();
    }
    busy_ = false;
  }

  QtDesktop& desktop_;
  QTimer timer_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int waited_ = 0;
  bool busy_ = false;
  std::string stuck_;
};

inline QWidget* TopLevel(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  return nullptr;
}

}  // namespace zov::qt::test
