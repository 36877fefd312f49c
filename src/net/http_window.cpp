#include "net/http_window.h"

#include <algorithm>
#include <cstdlib>

#include "net/qnl_http.h"
#include "util/text.h"

namespace zov {

// --- TransferCore ---

void TransferCore::Begin(InternetRequest& reply, std::string target, int64_t contentLength,
                         size_t readSize, int64_t limit, int64_t startAt, bool keepPartial) {
  reply_ = &reply;
  target_ = std::move(target);
  named_ = target_;
  contentLength_ = contentLength;
  limit_ = limit > 0 ? limit : 0;
  startedAt_ = startAt > 0 ? startAt : 0;
  keepPartial_ = keepPartial;
  received_ = startedAt_;
  chunks_ = 0;
  removed_ = false;
  error_ = 0;
  errorText_.clear();
  size_t size = std::max<size_t>(readSize, 1);
  if (contentLength > 0)
    size = std::min<size_t>(size, static_cast<size_t>(contentLength - startedAt_) + 2);
  buffer_.assign(size, 0);
}

namespace {

// The folder of a Windows-form file path (up to its last backslash) and its name.
std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view NameOf(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string TransferCore::TooLongText(std::string_view target, int64_t limit) {
  return std::string(NameOf(target)) + " refused: the server sends more than the " +
         WithThousands(limit) + " bytes it may have";
}

std::string TransferCore::DiskFullText(std::string_view target, int64_t needed, int64_t available) {
  std::string text = "Not enough free space in " + std::string(FolderOf(target)) + " for " +
                     std::string(NameOf(target)) + ": " + WithThousands(needed) +
                     " bytes are needed";
  if (available >= 0) text += ", " + WithThousands(available) + " are free";
  return text + ".";
}

void TransferCore::Refuse(int code, std::string text, bool touched) {
  error_ = code;
  errorText_ = std::move(text);
  // Nothing half-written stays behind looking like the file; a copy that nothing touched yet
  // stays as it was.
  if (touched && files_.Exists(target_)) files_.Delete(target_);
  removed_ = touched;
}

TransferCore::Step TransferCore::ReadChunk() {
  size_t n = 0;
  bool ok = reply_ && reply_->Read(buffer_.data(), buffer_.size(), n);
  if (ok && n > 0) {
    const int64_t after = received_ + static_cast<int64_t>(n);
    // The first byte past what was announced, or past what the file may have, ends it.
    const int64_t bound = limit_ > 0 ? std::min(limit_, contentLength_) : contentLength_;
    if (after > bound) {
      Refuse(QNLHTTP::kErrTooLong, TooLongText(named_, bound), received_ > 0);
      return Step::Failed;
    }
    if (!writer_.WriteBlock(target_, buffer_.data(), n, received_ == 0)) {
      if (writer_.BlockCause() == win32::kDiskFull) {
        Refuse(QNLHTTP::kErrDiskFull, DiskFullText(named_, contentLength_ - startedAt_, -1), true);
        return Step::Failed;
      }
      error_ = writer_.ErrorCode();
      errorText_ = writer_.ErrorText();
      return Step::Failed;
    }
    received_ = after;
    ++chunks_;
    return Step::Data;
  }
  if (ok && received_ >= contentLength_) return Step::Complete;
  // The body broke off or ended before the announced length: the bytes on disk are not the
  // file, so they do not stay behind looking like it (under a side name they wait for the
  // rest).
  error_ = QNLHTTP::kErrNoFileHandle;
  removed_ = received_ > 0 && !keepPartial_;
  if (removed_) files_.Delete(target_);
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
  if (core_.BytesReceived() > 0 && core_.ErrorCode() != QNLHTTP::kErrNoFileHandle &&
      !core_.Removed())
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
  Files& files = client_.GetPlatform().files;
  const std::string& target = client_.targetFile_;
  const bool partial = client_.partial_;
  // Messages name the file by its own name, not by the side name it arrives under.
  const std::string& named = partial ? client_.finalTarget_ : target;
  int64_t offset = client_.resumeFrom_;
  InternetRequest* reply = nullptr;
  int64_t total = 0;
  for (;;) {
    // The range goes first, so that no cut of the header lines can drop it.
    std::string headers = client_.HeaderLines();
    if (offset > 0)
      headers = "Range: bytes=" + std::to_string(offset) +
                "-\r\nIf-Range: " + client_.resumeNote_.modified +
                (headers.empty() ? std::string() : "\r\n" + headers);
    if (!client_.OpenUrl(url_, headers)) return stop(0);
    reply = client_.UrlHandle();
    if (!reply) return stop(QNLHTTP::kErrNoFileHandle);
    // A refused file request carries a page about the refusal, not the file.
    int status = client_.LastStatusCode();
    int64_t length =
        std::strtoll(client_.QueryInfo(reply, QNLHTTP::kQueryContentLength).c_str(), nullptr, 10);
    if (offset > 0 && (status < 200 || status > 299)) {
      // No rest to be had (a 416 for a file that shrank, ...): the kept bytes go, and the
      // whole file is asked for once, so a fetch never stays stuck on them.
      PartialDownload::Forget(files, client_.finalTarget_);
      offset = 0;
      continue;
    }
    if (length <= 0 || status < 200 || status > 299) {
      client_.QueryInfo(reply, QNLHTTP::kQueryStatusCode);
      return stop(QNLHTTP::kErrNoFileHandle);
    }
    // Refused before anything on disk changes.
    const std::string refusal = NotTheFile(*reply, status, offset > 0);
    if (!refusal.empty()) {
      client_.SetErrorWithText(QNLHTTP::kErrNotTheFile, refusal);
      return stop(0);
    }
    if (status != 206) {
      // The whole file: whatever an earlier fetch left is not part of it.
      if (offset > 0) PartialDownload::Forget(files, client_.finalTarget_);
      offset = 0;
      total = length;
      break;
    }
    // Only the rest of the same file, exactly from where the kept bytes end, is appended;
    // any other part is no continuation of them, and the whole file is asked for instead.
    int64_t first = 0, last = 0, whole = 0;
    if (PartialDownload::ParseContentRange(client_.QueryHeader(reply, "Content-Range:"), first,
                                           last, whole) &&
        first == offset && whole == client_.resumeNote_.length && last == whole - 1 &&
        length == whole - first) {
      total = whole;
      break;
    }
    PartialDownload::Forget(files, client_.finalTarget_);
    offset = 0;
  }
  client_.contentLength_ = total;
  client_.bytesReceived_ = offset;
  client_.resumedAt_ = offset;
  // A file longer than it may be is refused before its first byte.
  const int64_t limit = client_.BodyLimit();
  if (limit > 0 && total > limit) {
    client_.SetErrorWithText(QNLHTTP::kErrTooLong, TransferCore::TooLongText(named, limit));
    return stop(0);
  }
  progress_.low = 0;
  progress_.high = total;
  progress_.position = offset > 0 ? offset : 100;
  core_.Begin(*reply, target, total, static_cast<size_t>(client_.chunkSize_), limit, offset,
              partial);
  core_.NameAs(named);

  std::string lastModified = client_.QueryHeader(reply, "Last-Modified:");
  if (!RTrim(lastModified).empty() && client_.TargetCurrentFor(lastModified)) {
    result_ = true;
    host.StopTimer();
    host.Close();
    return;
  }
  // A disk that cannot hold the file ends the transfer before anything is written; the old
  // copy that the file replaces gives its room back (a side name replaces nothing until the
  // file is checked, so only the rest counts there).
  const int64_t needed = total - offset;
  int64_t available = 0, old = 0;
  if (files.FreeSpace(target, available)) {
    if (!partial && files.Exists(target) && files.GetSize(target, old)) available += old;
    if (available < needed) {
      client_.SetErrorWithText(QNLHTTP::kErrDiskFull,
                               TransferCore::DiskFullText(named, needed, available));
      result_ = false;
      client_.ShowError(true);
      host.StopTimer();
      host.Close();
      return;
    }
  }
  if (partial && offset == 0) {
    // What these bytes are for, written before the first of them: the next fetch for the same
    // list goes on from them only when the server's file is still the one they came from.
    PartialDownload::Forget(files, client_.finalTarget_);
    if (!RTrim(lastModified).empty()) {
      PartNote note = client_.partialWanted_;
      note.length = total;
      note.modified = RTrim(lastModified);
      PartialDownload::WriteNote(files, client_.finalTarget_, note);
    }
  }
  if (offset > 0) {
    text_.text = ShownProgress();
    client_.LogStatus(PartialDownload::ResumedText(offset));
  }
  receiving_ = true;
}

std::string HttpWindow::ShownProgress() const {
  std::string text = QNLHTTP::ProgressText(core_.BytesReceived(), core_.ContentLength());
  if (core_.StartedAt() > 0) text += " - " + PartialDownload::ResumedText(core_.StartedAt());
  return text;
}

namespace {

// A header value as it may be shown: at most 80 characters, control characters escaped.
std::string Shown(std::string_view value) {
  return EscapeControls(value.substr(0, 80));
}

}  // namespace

std::string HttpWindow::NotTheFile(InternetRequest& reply, int status, bool rangeSent) {
  const std::string name(NameOf(client_.partial_ ? client_.finalTarget_ : client_.targetFile_));
  std::string value;
  // No encoding was asked for: an encoded body is not the file's bytes.
  if (reply.QueryHeader("Content-Encoding", value) && !RTrim(LTrim(value)).empty() &&
      !IEquals(RTrim(LTrim(value)), "identity"))
    return name + " refused: the server sent it encoded (Content-Encoding: " + Shown(value) + ")";
  if (status == 206 && !rangeSent)
    return name + " refused: the server sent a part of it (206) to a request for all of it";
  if (status != 200 && status != 206)
    return name + " refused: the server answered " + std::to_string(status) +
           " instead of sending it";
  // A web page where a file that is none was asked for: an error page under a good status.
  if (reply.QueryHeader("Content-Type", value) && IStartsWith(LTrim(value), "text/html") &&
      !IEndsWith(name, ".html") && !IEndsWith(name, ".htm"))
    return name + " refused: the server sent a web page (" + Shown(value) + ") instead";
  return {};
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
      // A full disk is named to the user; other failures are reported by the caller.
      client_.ShowError(core_.ErrorCode() == QNLHTTP::kErrDiskFull);
      host.StopTimer();
      host.Close();
      return;
    case TransferCore::Step::Data:
      break;
  }
  client_.bytesReceived_ = core_.BytesReceived();
  std::string progress = QNLHTTP::ProgressText(core_.BytesReceived(), core_.ContentLength());
  client_.LogStatus(progress);
  if (text_.visible) text_.text = ShownProgress();
  host.GetUi().ProcessPending();
  progress_.position = core_.BytesReceived();
  host.Redraw(kProgress);
  host.Redraw(kText);
  if (tick_ > 0) client_.GetPlatform().clock.SleepMs(kTickPauseMs);
}

}  // namespace zov
