#include "net/http_window.h"

#include <algorithm>
#include <cstdlib>

#include "net/qnl_http.h"
#include "util/text.h"

namespace zov {

// --- TransferCore ---

void TransferCore::Begin(InternetRequest& reply, std::string target, int64_t contentLength,
                         size_t readSize) {
  reply_ = &reply;
  target_ = std::move(target);
  contentLength_ = contentLength;
  received_ = 0;
  chunks_ = 0;
  error_ = 0;
  errorText_.clear();
  size_t size = std::max<size_t>(readSize, 1);
  if (contentLength > 0) size = std::min<size_t>(size, static_cast<size_t>(contentLength) + 2);
  buffer_.assign(size, 0);
}

TransferCore::Step TransferCore::ReadChunk() {
  size_t n = 0;
  bool ok = reply_ && reply_->Read(buffer_.data(), buffer_.size(), n);
  if (ok && n > 0) {
    if (!writer_.WriteBlock(target_, buffer_.data(), n, received_ == 0)) {
      error_ = writer_.ErrorCode();
      errorText_ = writer_.ErrorText();
      return Step::Failed;
    }
    received_ += static_cast<int64_t>(n);
    ++chunks_;
    return Step::Data;
  }
  if (ok && received_ >= contentLength_) return Step::Complete;
  // The body broke off or ended before the announced length: the bytes on disk are not the
  // file, so they do not stay behind looking like it.
  error_ = QNLHTTP::kErrNoFileHandle;
  if (received_ > 0) files_.Delete(target_);
  return Step::Failed;
}

bool TransferCore::Run() {
  for (;;) {
    switch (ReadChunk()) {
      case Step::Data:
        continue;
      case Step::Complete:
        return true;
      case Step::Failed:
        return false;
    }
  }
}

// --- HttpWindow ---

HttpWindow::HttpWindow(QNLHTTP& client, std::string url)
    : client_(client), url_(std::move(url)), core_(client.Writer(), client.GetPlatform().files) {}

bool HttpWindow::HandleEvent(WindowHost& host, const WindowEvent& e) {
  switch (e.kind) {
    case EventKind::Opened:
      Opened(host);
      return true;
    case EventKind::Timer:
      if (receiving_) Tick(host);
      return true;
    case EventKind::Accepted:
      if (e.control == kCancel) Fail(host, QNLHTTP::kErrCancelled);
      return true;
    case EventKind::AlertKey:
    case EventKind::CloseRequest:
      Fail(host, QNLHTTP::kErrCancelled);
      return true;
    case EventKind::Closing:
      if (progress_.visible) host.Redraw(kText);
      host.GetUi().SetWaitCursor(false);
      return true;
    default:
      return false;
  }
}

void HttpWindow::MarkIncomplete() {
  // A stopped transfer leaves its bytes in place; dated at the start of the DOS era they never
  // pass for a current copy of the server's file.
  if (core_.BytesReceived() > 0 && core_.ErrorCode() != QNLHTTP::kErrNoFileHandle)
    client_.GetPlatform().files.SetModified(core_.Target(), FileTime{kIncompleteTime, 0});
}

void HttpWindow::Fail(WindowHost& host, int code) {
  MarkIncomplete();
  receiving_ = false;
  client_.SetError(code);
  result_ = false;
  host.StopTimer();
  host.Close();
}

void HttpWindow::Opened(WindowHost& host) {
  host.GetUi().SetWaitCursor(true);
  selected_ = kText;
  tick_ = client_.GetConfig().TransferTick();
  host.StartTimer(tick_);
  if (progress_.visible) {
    progress_.smooth = true;
    text_.boxed = false;
  }
  client_.OnTransferWindowOpened();

  auto stop = [&](int code) {
    if (code != 0) client_.SetError(code);
    result_ = false;
    client_.ShowError(false);
    host.StopTimer();
    host.Close();
  };
  if (!client_.OpenUrl(url_, client_.HeaderLines())) return stop(0);
  InternetRequest* reply = client_.UrlHandle();
  if (!reply) return stop(QNLHTTP::kErrNoFileHandle);
  // A refused file request carries a page about the refusal, not the file.
  int status = client_.LastStatusCode();
  int64_t length =
      std::strtoll(client_.QueryInfo(reply, QNLHTTP::kQueryContentLength).c_str(), nullptr, 10);
  if (length <= 0 || status < 200 || status > 299) {
    client_.QueryInfo(reply, QNLHTTP::kQueryStatusCode);
    return stop(QNLHTTP::kErrNoFileHandle);
  }
  client_.contentLength_ = length;
  client_.bytesReceived_ = 0;
  progress_.low = 0;
  progress_.high = length;
  progress_.position = 100;
  core_.Begin(*reply, client_.targetFile_, length, static_cast<size_t>(client_.chunkSize_));

  std::string lastModified = client_.QueryHeader(reply, "Last-Modified:");
  if (!RTrim(lastModified).empty() && client_.TargetCurrentFor(lastModified)) {
    result_ = true;
    host.StopTimer();
    host.Close();
    return;
  }
  receiving_ = true;
}

void HttpWindow::Tick(WindowHost& host) {
  switch (core_.ReadChunk()) {
    case TransferCore::Step::Complete:
      receiving_ = false;
      if (progress_.visible) progress_.position = core_.ContentLength();
      result_ = true;
      host.StopTimer();
      host.Close();
      return;
    case TransferCore::Step::Failed:
      client_.bytesReceived_ = core_.BytesReceived();
      client_.SetErrorWithText(core_.ErrorCode(), core_.ErrorText());
      MarkIncomplete();
      receiving_ = false;
      result_ = false;
      client_.ShowError(false);
      host.StopTimer();
      host.Close();
      return;
    case TransferCore::Step::Data:
      break;
  }
  client_.bytesReceived_ = core_.BytesReceived();
  std::string progress = QNLHTTP::ProgressText(core_.BytesReceived(), core_.ContentLength());
  client_.LogStatus(progress);
  if (text_.visible) text_.text = progress;
  host.GetUi().ProcessPending();
  progress_.position = core_.BytesReceived();
  host.Redraw(kProgress);
  host.Redraw(kText);
  if (tick_ > 0) client_.GetPlatform().clock.SleepMs(kTickPauseMs);
}

}  // namespace zov
