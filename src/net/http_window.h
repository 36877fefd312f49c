#pragma once
// The transfer of one reply body into a file, and the progress window that drives it one chunk
// per timer tick.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/internet.h"
#include "platform/window_host.h"
#include "util/hdos.h"

namespace zov {

class QNLHTTP;

// Reads a reply body chunk by chunk and hands each chunk to the file writer. Memory stays at
// one chunk whatever the size of the file. Usable without any window (benchmarks, tools).
class TransferCore {
 public:
  enum class Step { Data, Complete, Failed };

  TransferCore(HDos& writer, Files& files) : writer_(writer), files_(files) {}

  // The buffer holds one chunk, never more than the announced length plus 2 bytes. `limit`
  // (0: none) is the most bytes the file may have, whatever the reply announced.
  // `startAt`: the bytes of the file already in `target` (a resumed download appends to them;
  // contentLength is the whole file's). `keepPartial`: a body that breaks off leaves what
  // arrived in place for a later fetch to go on from.
  void Begin(InternetRequest& reply, std::string target, int64_t contentLength, size_t readSize,
             int64_t limit = 0, int64_t startAt = 0, bool keepPartial = false);
  // The path the refusals name when it is not the target (a file fetched under a side name
  // is named by its own); set after Begin.
  void NameAs(std::string path) { named_ = std::move(path); }
  // Reads and writes one chunk. Complete when the body ended after all announced bytes; Failed
  // when reading or writing failed, the body ended short, or it went on past the announced
  // length or the limit (ErrorCode tells which). A body past its length or its limit, or one
  // that filled the disk, is refused before the chunk is written and its file is removed.
  Step ReadChunk();
  // Everything at once, without a window (the transfer core of the benchmark).
  bool Run();

  int ErrorCode() const { return error_; }
  const std::string& ErrorText() const { return errorText_; }
  int64_t BytesReceived() const { return received_; }
  // Where this transfer began in the file (0, or the bytes an earlier one left).
  int64_t StartedAt() const { return startedAt_; }
  int64_t ContentLength() const { return contentLength_; }
  int64_t Chunks() const { return chunks_; }
  const std::string& Target() const { return target_; }
  // Whether a failure removed what had been written of the file.
  bool Removed() const { return removed_; }

  // The texts of the refusals: the folder and file of `target` with the figures.
  static std::string TooLongText(std::string_view target, int64_t limit);
  static std::string DiskFullText(std::string_view target, int64_t needed, int64_t available);

 private:
  // Records the refusal; `touched`: the file was (partly) written and is removed.
  void Refuse(int code, std::string text, bool touched);

  HDos& writer_;
  Files& files_;
  InternetRequest* reply_ = nullptr;
  std::string target_;
  std::string named_;
  std::vector<char> buffer_;
  int64_t contentLength_ = 0;
  int64_t received_ = 0;
  int64_t chunks_ = 0;
  int64_t limit_ = 0;
  int64_t startedAt_ = 0;
  bool keepPartial_ = false;
  bool removed_ = false;
  int error_ = 0;
  std::string errorText_;
};

// The progress window "P110$HTTPWINDOW" of a transfer. It owns the state of its controls; a view
// renders them.
class HttpWindow : public WindowProcedure {
 public:
  static constexpr const char* kName = "P110$HTTPWINDOW";
  static constexpr const char* kTitle = "Progress...";
  static constexpr const char* kIcon = "zov_ggl_clarion_red.ico";
  static constexpr const char* kProgress = "?HTTPPROGRESS";
  static constexpr const char* kCancel = "?CANCELBUTTON";
  static constexpr const char* kText = "?HTTPTEXT";
  static constexpr const char* kCancelIcon = "zov_ggl_cancel_red.ico";
  static constexpr const char* kCancelTip = "Cancel and exit...";
  static constexpr const char* kFont = "Segoe UI";
  static constexpr int kFontPoints = 10;
  // Window and control places in dialog units (x, y, width, height), for the view.
  struct Place {
    const char* control;
    int x, y, width, height;
  };
  static constexpr int kWidth = 285;
  static constexpr int kHeight = 57;
  static constexpr Place kPlaces[] = {
      {kProgress, 5, 21, 275, 7}, {kCancel, 262, 2, 20, 16}, {kText, 5, 33, 245, 15}};
  static constexpr int kTimerHundredths = 20;
  static constexpr uint32_t kTickPauseMs = 5;

  struct ProgressBar {
    int64_t low = 0;
    int64_t high = 100;
    int64_t position = 0;
    bool visible = true;
    bool smooth = false;
  };
  struct TextLine {
    std::string text;
    bool visible = true;
    bool boxed = true;
  };

  HttpWindow(QNLHTTP& client, std::string url);

  std::string_view WindowName() const override { return kName; }
  bool HandleEvent(WindowHost& host, const WindowEvent& e) override;

  bool Result() const { return result_; }
  const ProgressBar& Progress() const { return progress_; }
  const TextLine& Text() const { return text_; }
  bool CancelVisible() const { return cancelVisible_; }
  const std::string& Selected() const { return selected_; }
  const TransferCore& Core() const { return core_; }

 private:
  void Opened(WindowHost& host);
  void Tick(WindowHost& host);
  void Fail(WindowHost& host, int code);
  // Why the reply is not the file asked for ("" when it may be): encoded, a web page for a
  // file that is none, or a part nobody asked for.
  std::string NotTheFile(InternetRequest& reply, int status, bool rangeSent);
  // The text of ?HTTPTEXT while receiving.
  std::string ShownProgress() const;
  void MarkIncomplete();
  // 1980-01-01 00:00:00 UTC.
  static constexpr int64_t kIncompleteTime = 315532800;

  QNLHTTP& client_;
  std::string url_;
  TransferCore core_;
  ProgressBar progress_;
  TextLine text_;
  bool cancelVisible_ = true;
  std::string selected_;
  bool result_ = false;
  bool receiving_ = false;
  int tick_ = kTimerHundredths;
};

}  // namespace zov
