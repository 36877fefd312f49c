/*
 * Every write is serialized under one mutex: Write and DrawBar either write at once or, for a
 * thread other than the live one while HoldOthers is in force, queue the text that Release later
 * writes in order.
 */
#include "app/console/ordered_output.h"

namespace zov::console {

void OrderedOutput::WriteLocked(std::FILE* file, std::string_view text) {
  // Only standard output or error ends a bar in progress, so log file text never breaks the bar
  // line.
  if (file == out_ || file == err_) EndLineLocked();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void OrderedOutput::Write(std::FILE* file, std::string_view text) {
  if (file == nullptr) return;
  std::lock_guard lock(mutex_);
  if (HeldLocked()) {
    held_.push_back({file, std::string(text)});
    return;
  }
  WriteLocked(file, text);
}

void OrderedOutput::DrawBar(std::string_view text, bool final) {
  std::lock_guard lock(mutex_);
  if (HeldLocked()) {
    // A held thread's passing redraws are dropped; only its final bar is queued, with its own
    // newline.
    if (final) held_.push_back({out_, std::string(text) + "\n"});
    return;
  }
  // Carriage return plus erase-to-end-of-line, so a shorter bar leaves no stale characters.
  std::fputs("\r\033[K", out_);
  std::fwrite(text.data(), 1, text.size(), out_);
  drawing_ = true;
  if (final) EndLineLocked();
  std::fflush(out_);
}

void OrderedOutput::EndLineLocked() {
  if (!drawing_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawing_ = false;
}

void OrderedOutput::HoldOthers() {
  std::lock_guard lock(mutex_);
  holding_ = true;
  live_ = std::this_thread::get_id();
}

void OrderedOutput::Release() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  for (const Item& item : held_) WriteLocked(item.file, item.text);
  held_.clear();
}

bool OrderedOutput::Held() {
  std::lock_guard lock(mutex_);
  return HeldLocked();
}

}  // namespace zov::console
