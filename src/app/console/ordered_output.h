#pragma once
// Everything the program writes (standard output, standard error, the install log) in the order
// of the road. While the download stage runs ahead of the unpacking, what the other threads
// write is held and written when the stage ends, so output and log read as on the road that
// fetches every container before unpacking the first. A progress bar redrawn in place on a
// terminal is the one thing not held: a held thread's bar is drawn only in its final state.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zov::console {

class OrderedOutput {
 public:
  OrderedOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // A line (or lines) on standard output or standard error; a bar being drawn is ended first.
  void Print(std::string_view text) { Write(out_, text); }
  void PrintError(std::string_view text) { Write(err_, text); }
  // Text for another file (the install log).
  void Write(std::FILE* file, std::string_view text);
  // Redraws the bar line on standard output ("\r" and the text); a final one ends its line.
  void DrawBar(std::string_view text, bool final);

  // From now on, what threads other than the caller's write is held.
  void HoldOthers();
  // Writes what was held, in order, and holds nothing more.
  void Release();
  // Whether what the calling thread writes is held.
  bool Held();

 private:
  struct Item {
    std::FILE* file;
    std::string text;
  };
  bool HeldLocked() const { return holding_ && std::this_thread::get_id() != live_; }
  // Ends a bar that is being drawn, so that other output starts on a line of its own.
  void EndLineLocked();
  void WriteLocked(std::FILE* file, std::string_view text);

  std::FILE* out_;
  std::FILE* err_;
  std::mutex mutex_;
  bool drawing_ = false;
  bool holding_ = false;
  std::thread::id live_;
  std::vector<Item> held_;
};

}  // namespace zov::console
