#pragma once
// Batch files carry the IDE root inside their command lines. A root that came from the registry
// or from a user must not be able to change what such a line does, so a root holding a character
// a batch line cannot carry safely never reaches a batch file: the batch is refused and one line
// goes to standard error.
#include <functional>
#include <string>
#include <string_view>

namespace zov {

// False for a double quote, "%", a control character, any of < > | ? *, and a ":" anywhere but
// as the drive colon.
bool BatchSafeRoot(std::string_view root);

// Where refusals and the finishing step's other one-line notices are reported; an empty sink
// restores standard error. The lines carry no program name: each program labels its own (on
// standard error they are the desktop program's).
void SetBatchRefusalSink(std::function<void(const std::string& line)> sink);
// Reports one line through that sink.
void ReportLine(const std::string& line);

// True when the root may go into the batch; otherwise reports the refusal and returns false.
bool CheckBatchRoot(std::string_view root, std::string_view batchFile);

}  // namespace zov
