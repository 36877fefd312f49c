#pragma once
// STEP 5: registers the toolkit's .NET assemblies for COM through a batch of the toolkit's own
// "regasm.exe", started hidden, then finishes the installation (which registers the templates).
#include <array>
#include <string>
#include <string_view>

#include "platform/window_host.h"
#include "shell/step_context.h"
#include "util/qnl_disk.h"

namespace zov {

// The assemblies, in the order they are registered.
inline constexpr std::array<std::string_view, 8> kToolkitAssemblies{
    "qnlnetzipper.dll",  "qnlnetsmtp.dll",      "qnlnetdatetime.dll", "qnlnetftp.dll",
    "qnlnetwlanapi.dll", "qnlnetdrivedata.dll", "qnlnetmapi.dll",     "qnlnetcapcon.dll"};

// Returns true in every case. `finish` false leaves out the finishing, for a run whose install
// has finished this release already (its questions are asked once).
bool RegisterDotNetDlls(std::string_view releaseCode, StepContext& context, QNLDisk& disk, Ui& ui,
                        bool finish = true);

}  // namespace zov
