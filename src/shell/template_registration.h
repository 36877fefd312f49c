#pragma once
// Registers the toolkit's template file with the IDE's command-line builder: after asking the
// user, a small batch in the toolkit's "accessory\bin\" folder runs "clarioncl.exe /tr" and
// lists the registered templates, started hidden through the shell.
#include <string>
#include <string_view>

#include "platform/window_host.h"
#include "shell/step_context.h"
#include "util/qnl_disk.h"

namespace zov {

// The four CR LF lines of the batch for an IDE root that ends with a backslash.
std::string TemplateBatchText(std::string_view root);

// Returns true in every case.
bool RegisterTemplates(std::string_view releaseCode, StepContext& context, QNLDisk& disk, Ui& ui);

}  // namespace zov
