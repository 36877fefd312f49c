/*
 * Runs windows and time for tests without waiting: VirtualClock turns its millisecond count into
 * dates, ScriptedUi records message boxes and answers them from a queue, and RunModal opens a
 * VirtualHost whose loop delivers queued events, then timer ticks, then the onIdle hook. The clock
 * moves only on timer ticks or sleeps, so each run repeats exactly.
 */
#include "support/virtual_desktop.h"

#include <algorithm>
#include <stdexcept>

namespace zov::test {

int64_t UnixFromCivil(int y, int m, int d, int hh, int mm, int ss) {
  // Days from civil, proleptic Gregorian calendar.
  y -= m <= 2;
  // An era is 400 years, 146097 days, and negative years round down. For 1970-01-01, y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080, so days = 584388 + 135080 - 719468 = 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hh * 3600 + mm * 60 + ss;
}

namespace {
DateTime Civil(int64_t ms) {
  // Both divisions round down, so times before 1970 fall on the earlier day: ms = -1 gives secs
  // -1, days -1, rem 86399, so 23:59:59.999.
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t rem = secs - days * 86400;
  DateTime t;
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  t.millisecond = static_cast<int>(ms - secs * 1000);
  // Day 0 gives (0 + 11) % 7 = 4 and day -1 gives 3, so 0 stands for Sunday.
  t.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  return t;
}
}  // namespace

DateTime VirtualClock::NowLocal() {
  return Civil(nowMs_ + utcOffset_ * 1000);
}
DateTime VirtualClock::NowUtc() {
  return Civil(nowMs_);
}

MsgAnswer ScriptedUi::Message(std::string_view text, std::string_view caption, MsgIcon icon,
                              MsgButtons buttons) {
  messages_.push_back({std::string(text), std::string(caption), icon, buttons});
  if (!answers_.empty()) {
    MsgAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  // With no scripted answer, Ok and OkCancel get Ok and YesNo gets Yes; any other value reaches
  // the final Ok.
  switch (buttons) {
    case MsgButtons::Ok:
    case MsgButtons::OkCancel:
      return MsgAnswer::Ok;
    case MsgButtons::YesNo:
      return MsgAnswer::Yes;
  }
  return MsgAnswer::Ok;
}

VirtualHost::VirtualHost(VirtualDesktop& desktop, WindowProcedure& procedure)
    : desktop_(desktop), procedure_(procedure) {}

void VirtualHost::StartTimer(int hundredths) {
  // A negative interval counts as zero; a zero interval still fires Timer events but leaves the
  // clock where it is.
  timer_ = std::max(0, hundredths);
  timerOn_ = true;
}

void VirtualHost::PostEvent(int number) {
  queue_.push_back({EventKind::Posted, number, {}});
}

void VirtualHost::PostAccepted(std::string_view control) {
  queue_.push_back({EventKind::Accepted, 0, std::string(control)});
}

void VirtualHost::Redraw(std::string_view control) {
  redraws_.emplace_back(control);
}

void VirtualHost::Register(EventHandler& handler) {
  // Registering the same handler twice keeps one entry.
  if (std::find(handlers_.begin(), handlers_.end(), &handler) == handlers_.end())
    handlers_.push_back(&handler);
}

void VirtualHost::Unregister(EventHandler& handler) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), &handler), handlers_.end());
}

Ui& VirtualHost::GetUi() {
  return desktop_.GetUi();
}

void VirtualHost::Dispatch(const WindowEvent& e) {
  // Handlers may unregister themselves while handling, so walk a copy.
  auto handlers = handlers_;
  bool consumed = false;
  // Handlers are asked in registration order; the first that returns true keeps the event from the
  // procedure, while the observer sees every event.
  for (auto* h : handlers) {
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) continue;
    if (h->HandleEvent(*this, e)) {
      consumed = true;
      break;
    }
  }
  if (!consumed) procedure_.HandleEvent(*this, e);
  if (desktop_.observer) desktop_.observer(*this, e);
}

void VirtualHost::Run() {
  Dispatch({EventKind::Opened, 0, {}});
  int events = 0;
  while (!closeRequested_) {
    // Every pass counts, idle ones included, so a timer or onIdle that never lets the window close
    // ends in this exception.
    if (++events > desktop_.maxEventsPerWindow)
      throw std::runtime_error("window procedure never ends");
    if (!queue_.empty()) {
      WindowEvent e = queue_.front();
      queue_.pop_front();
      Dispatch(e);
      continue;
    }
    if (timerOn_) {
      // The interval is in hundredths, so 50 moves the clock 500 ms before the Timer event.
      desktop_.clock_.Advance(static_cast<int64_t>(timer_) * 10);
      ++ticks_;
      Dispatch({EventKind::Timer, 0, {}});
      continue;
    }
    if (desktop_.onIdle && desktop_.onIdle(*this)) continue;
    stalled_ = true;  // a real window would wait for the user here
    break;
  }
  // Events still queued when the loop ends are never delivered, and the timer is off before
  // Closing.
  timer_ = 0;
  timerOn_ = false;
  Dispatch({EventKind::Closing, 0, {}});
  closed_ = true;
}

void VirtualDesktop::RunModal(WindowProcedure& procedure) {
  // The name is recorded before the window runs, so it stays listed even if Run throws.
  opened_.emplace_back(procedure.WindowName());
  VirtualHost host(*this, procedure);
  host.Run();
}

}  // namespace zov::test
