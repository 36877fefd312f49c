#pragma once
// Message boxes on a terminal. Information boxes are printed; questions are answered by
// --yes, else asked on the terminal, else (no terminal) answered No or Cancel. A question
// answered No or Cancel is remembered: the command stops after the operation that asked it.
// Messages may come from the download stage's thread as well as from the road's.
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "app/console/ordered_output.h"
#include "platform/window_host.h"

namespace zov::console {

struct ConsoleUiOptions {
  bool assumeYes = false;        // --yes
  bool interactive = false;      // questions can be asked on a terminal
  OrderedOutput* out = nullptr;  // where messages are printed
  std::FILE* in = stdin;         // where answers are read from
};

class ConsoleUi : public Ui {
 public:
  explicit ConsoleUi(ConsoleUiOptions options) : options_(options) {}

  MsgAnswer Message(std::string_view text, std::string_view caption, MsgIcon icon,
                    MsgButtons buttons) override;
  void SetWaitCursor(bool) override {}
  void ProcessPending() override {}
  bool Unattended() const override { return options_.assumeYes; }

  // True once a question was answered No or Cancel.
  bool Declined() const { return declined_; }
  void ResetDeclined() { declined_ = false; }
  // True once an error box of the maker's classes ("Error Encountered...") was shown.
  bool ErrorShown() const { return errorShown_; }
  // Hears of every message and its answer (the install log).
  std::function<void(std::string_view caption, std::string_view text, MsgAnswer)> observer;
  // The text as printed: "|" starts a new line.
  static std::string Lines(std::string_view text);

 private:
  MsgAnswer Ask(MsgButtons buttons);
  ConsoleUiOptions options_;
  std::atomic<bool> declined_{false};
  std::atomic<bool> errorShown_{false};
};

}  // namespace zov::console
