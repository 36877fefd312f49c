/*
 * Reports files that could not be opened, either to an installed sink held in a function-local
 * static or as one line on standard error. Control characters in both texts become spaces first.
 */
#include "util/launch_report.h"

#include <iostream>

namespace zov {

namespace {

LaunchFailureSink& Sink() {
  static LaunchFailureSink sink;
  return sink;
}

// Control characters would break the one-line record.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace

void SetLaunchFailureSink(LaunchFailureSink sink) {
  Sink() = std::move(sink);
}

std::string LaunchFailureLine(std::string_view file, std::string_view reason) {
  return "zovhttpssetup28: cannot start \"" + OneLine(file) + "\": " + OneLine(reason);
}

void ReportLaunchFailure(std::string_view file, std::string_view reason) {
  // The sink gets the two cleaned texts separately, not the formatted line.
  if (Sink()) {
    Sink()(OneLine(file), OneLine(reason));
  } else {
    std::cerr << LaunchFailureLine(file, reason) << '\n';
  }
}

}  // namespace zov
