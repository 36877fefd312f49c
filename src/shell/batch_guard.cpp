/*
 * Decides whether an IDE root may be written into a batch file and reports each refusal.
 * CheckBatchRoot runs BatchSafeRoot and, on refusal, builds one line with the batch name and root
 * made printable, then hands it to ReportLine. ReportLine uses the sink set by
 * SetBatchRefusalSink, or standard error with the program's prefix when none is set. The sink is
 * one process-wide value shared by every caller.
 */
#include "shell/batch_guard.h"

#include <cstdio>
#include <iostream>

namespace zov {

namespace {

// A function-local static, so the sink exists on first use and every call shares the same one.
std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

// The root as it can be shown on one line: control characters as \xNN.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Example: a tab (0x09) becomes the four characters \x09, while bytes from 0x80 up pass
    // unchanged.
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

bool BatchSafeRoot(std::string_view root) {
  for (size_t i = 0; i < root.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(root[i]);
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '"':
      case '%':
      case '<':
      case '>':
      case '|':
      case '?':
      case '*':
        return false;
      case ':':
        // Only index 1 may hold a colon, the drive colon of "C:\..."; "C:\a:b" is refused.
        if (i != 1) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

void SetBatchRefusalSink(std::function<void(const std::string&)> sink) {
  Sink() = std::move(sink);
}

bool CheckBatchRoot(std::string_view root, std::string_view batchFile) {
  if (BatchSafeRoot(root)) return true;
  std::string line = "batch file \"" + Printable(batchFile) + "\" not written: the IDE root \"" +
                     Printable(root) +
                     "\" holds a character a batch line cannot carry safely "
                     "(a double quote, %, a control character or one of < > | ? * :)";
  ReportLine(line);
  return false;
}

void ReportLine(const std::string& line) {
  // An empty std::function tests false, so setting an empty sink falls back to standard error.
  if (Sink()) {
    Sink()(line);
  } else {
    std::cerr << "zovhttpssetup28: " << line << '\n';
  }
}

}  // namespace zov
