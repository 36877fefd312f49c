/*
 * Turns the desktop's window events into console progress and install log lines. Watch tells a
 * transfer window from an extraction window by its type. On Opened it resets the start time, and
 * for extraction it hooks record reports and the log's record scope. Timer events redraw a
 * throttled bar, and Closing draws the final bar and logs a summary. Record logs each extracted
 * file's outcome and prints the failures.
 */
#include "app/console/progress_view.h"

#include <algorithm>
#include <cmath>

#include "app/console/install_log.h"
#include "containers/extraction_window.h"
#include "net/http_window.h"
#include "net/partial_download.h"
#include "util/text.h"

namespace zov::console {

namespace {
std::string NameOf(std::string_view windowsPath) {
  // Takes the text after the last backslash, or the whole path when there is none.
  size_t slash = windowsPath.find_last_of('\\');
  return std::string(slash == std::string_view::npos ? windowsPath : windowsPath.substr(slash + 1));
}
}  // namespace

std::string ProgressView::Bytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  // The number is divided down at most three times, to GiB; for example 1536 gives "1.5 KiB", and
  // a value under 1024 prints with no decimals.
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string ProgressView::Bar(double done, double total, double seconds, int width) {
  // An unknown or zero total leaves the bar empty instead of dividing by zero; for example 10 of
  // 40 with width 24 fills 6 of the 24 places.
  double fraction = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
  int filled = static_cast<int>(std::lround(fraction * width));
  std::string out = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
  out += Bytes(done) + " / " + Bytes(total);
  // Rate and time left need a measurable interval and some bytes; for example 30 MiB left at 10
  // MiB/s prints "0:03 left".
  if (seconds > 0.05 && done > 0) {
    double rate = done / seconds;
    out += "  " + Bytes(rate) + "/s";
    if (fraction < 1.0 && rate > 0) {
      auto left = static_cast<long>(std::lround((total - done) / rate));
      char text[32];
      std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
      out += text;
    }
  }
  return out;
}

double ProgressView::Seconds() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

void ProgressView::Draw(const std::string& name, double done, double total, bool final) {
  if (!terminal_) return;
  auto now = Clock::now();
  // Passing redraws are limited to one per 100 ms, and a final one always draws.
  if (!final && drawing_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  char label[64];
  // The name is padded to 22 columns so that successive bars line up.
  std::snprintf(label, sizeof label, "%-22s ", name.c_str());
  out_.DrawBar(label + Bar(done, total, Seconds()), final);
  drawing_ = !final;
}

void ProgressView::Record(const QNLDiskEx::RecordReport& r) {
  using State = QNLDiskEx::RecordState;
  if (r.state == State::Written) {
    // A written file was logged as it was put in place, a staged one is logged now and again
    // when the install's commit puts it in place; any other was current already.
    if (r.staged)
      log_.Line("file staged", r.out, "ok");
    else if (!log_.TakeWritten(r.out))
      log_.Line("file current", r.out, "skipped");
    return;
  }
  // A failure is logged under the output path, or under the record's relative path when there is
  // no output path.
  const std::string reason = r.reason.empty() ? "not written" : r.reason;
  log_.Line("file not written", r.out.empty() ? r.relative : r.out, "failed (" + reason + ")");
  out_.PrintError("zovsetup: " + (r.out.empty() ? r.relative : r.out) + " not written: " + reason +
                  "\n");
}

void ProgressView::Watch(ConsoleHost& host, const WindowEvent& e) {
  WindowProcedure& p = host.Procedure();
  if (auto* http = dynamic_cast<HttpWindow*>(&p)) {
    const TransferCore& core = http->Core();
    // A container is fetched under its side name; the user knows it by its own.
    std::string target = core.Target();
    // A trailing ".part" is cut, so "x.zip.part" is shown and logged as "x.zip".
    if (target.size() > 5 && target.compare(target.size() - 5, 5, ".part") == 0)
      target.resize(target.size() - 5);
    const std::string name = "fetch " + NameOf(target);
    const std::string resumed =
        core.StartedAt() > 0 ? ", " + PartialDownload::ResumedText(core.StartedAt()) : "";
    if (e.kind == EventKind::Opened) {
      started_ = Clock::now();
      if (core.StartedAt() > 0) {
        out_.Print(name + ": " + PartialDownload::ResumedText(core.StartedAt()) + "\n");
        log_.Line("resumed", target + ", " + PartialDownload::ResumedText(core.StartedAt()), "ok");
      }
    }
    // The bar shows the whole file; the rate counts what this run fetched.
    const double done = static_cast<double>(core.BytesReceived());
    // The total is never below what was received, so a missing or short content length still gives
    // a full bar at the end.
    const double total = static_cast<double>(std::max(core.ContentLength(), core.BytesReceived()));
    // StartedAt counts the bytes already present before a resumed transfer.
    const double fetched = done - static_cast<double>(core.StartedAt());
    if (e.kind == EventKind::Timer) Draw(name, done, total, false);
    if (e.kind == EventKind::Closing) {
      if (core.Target().empty()) return;  // the check request was refused: its box says why
      Draw(name, done, total, true);
      char line[200];
      std::snprintf(line, sizeof line, "%s in %.2f s%s", Bytes(fetched).c_str(), Seconds(),
                    resumed.c_str());
      const std::string result = http->Result() ? "ok" : "failed";
      if (!terminal_) out_.Print(name + ": " + line + " " + result + "\n");
      log_.Line("fetched", target + ", " + line, result);
    }
    return;
  }
  if (auto* window = dynamic_cast<ExtractionWindow*>(&p)) {
    const ExtractionWindowState& s = window->State();
    const std::string name = "unpack " + NameOf(s.source);
    if (e.kind == EventKind::Opened) {
      started_ = Clock::now();
      // Record reports from extraction workers come through this hook, and the log holds their
      // lines in record order as the RecordScope.
      window->Engine().recordObserver = [this](const QNLDiskEx::RecordReport& r) { Record(r); };
      window->Engine().recordScope = &log_;
    }
    // Looked up before the run, while no worker reaches the files.
    if (e.kind == EventKind::Opened) {
      // The bar counts the container's bytes by the share of its records handled.
      containerBytes_ = 0;
      int64_t size = 0;
      if (window->Engine().GetFiles().GetSize(s.source, size))
        containerBytes_ = static_cast<double>(size);
    }
    // The span is at least 1, so equal bounds do not divide by zero; for example bounds 10 and 110
    // at progress 60 with 1000 container bytes give 500.
    const double span = std::max(1, s.progressHigh - s.progressLow);
    const double done = containerBytes_ * std::clamp((s.progress - s.progressLow) / span, 0.0, 1.0);
    if (e.kind == EventKind::Timer) Draw(name, done, containerBytes_, false);
    if (e.kind == EventKind::Closing) {
      // Lines still held are written before the summary, so they come ahead of it in the log.
      log_.ReleaseHeld();
      Draw(name, done, containerBytes_, true);
      char line[200];
      std::snprintf(line, sizeof line, "%d of %d records in %.2f s (%s)",
                    s.progress - s.progressLow, s.progressHigh - s.progressLow, Seconds(),
                    RTrim(s.message).c_str());
      if (!terminal_) out_.Print(name + ": " + line + "\n");
      // A window result of 1 is logged as stopped, and any other result as done.
      log_.Line("unpacked", s.source + ", " + line, window->Result() == 1 ? "stopped" : "done");
      containerBytes_ = 0;
    }
  }
}

}  // namespace zov::console
