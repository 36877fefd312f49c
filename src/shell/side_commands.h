#pragma once
// The side commands of the "Pre-Checks" menu: the installer page in the document view, and the
// code-signing certificate archive and the forward-development document fetched from the install
// server's "/updates/" folder into the current working directory and opened.
#include <functional>
#include <string_view>

#include "net/container_updates.h"
#include "platform/window_host.h"
#include "shell/document_view.h"
#include "shell/step_context.h"
#include "util/qnl_disk.h"

namespace zov {

inline constexpr std::string_view kUpdatesFolder = "/updates/";
inline constexpr std::string_view kCertificateArchive = "zovcert.zip";
inline constexpr std::string_view kForwardDocument = "zovtodo.txt";
inline constexpr std::string_view kEditorProgram = "zovsnapedit.exe";

// Shows the installer page, then `redraw`. Returns true.
bool CheckLatestInstaller(DocumentView& view, const std::function<void()>& redraw);

// Both ask first, fetch with `updates` into the working directory (kept in the context's IDE
// root variable) and open what they fetched. Both return false in every case.
bool InstallCodeSignCertificate(StepContext& context, ContainerUpdates& updates, QNLDisk& disk,
                                Ui& ui);
bool ViewForwardDevelopmentDocument(StepContext& context, ContainerUpdates& updates, QNLDisk& disk,
                                    Ui& ui);

}  // namespace zov
