#pragma once
// The status prompt of the command menu as lines: each new text is printed once and logged.
#include <string>
#include <string_view>

#include "app/console/install_log.h"
#include "app/console/ordered_output.h"
#include "net/container_updates.h"
#include "util/text.h"

namespace zov::console {

class PrintedPrompt : public DownloadPrompt {
 public:
  PrintedPrompt(OrderedOutput& out, InstallLog& log) : out_(out), log_(log) {}
  void ShowPrompt(std::string_view text, bool) override { SetPromptText(text); }
  void SetPromptText(std::string_view text) override {
    std::string t = RTrim(text);
    if (t == shown_) return;
    shown_ = t;
    out_.Print(t + "\n");
    log_.Line("status", t);
  }
  void RefreshPrompt() override {}
  void RefreshWindow() override {}

 private:
  OrderedOutput& out_;
  InstallLog& log_;
  std::string shown_;
};

}  // namespace zov::console
