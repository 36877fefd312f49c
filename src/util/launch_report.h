#pragma once
// A program, batch or document whose handler cannot be started leaves the window silent, but not
// without a trace: one line naming the file and the reason goes to standard error, or to the sink
// a program installs (an unattended program prints it and keeps it in its log).
#include <functional>
#include <string>
#include <string_view>

namespace zov {

// Receives the file that was to be opened and the reason it could not be.
using LaunchFailureSink = std::function<void(const std::string& file, const std::string& reason)>;

// Installs the sink; an empty sink restores standard error.
void SetLaunchFailureSink(LaunchFailureSink sink);

// Reports one failure to the sink, or as one line on standard error.
void ReportLaunchFailure(std::string_view file, std::string_view reason);

// The line written to standard error.
std::string LaunchFailureLine(std::string_view file, std::string_view reason);

}  // namespace zov
