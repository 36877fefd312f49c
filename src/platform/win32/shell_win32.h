#pragma once
// Shell "open", special folders and the search for a program on Windows: programs and batches
// start with CreateProcessW (a batch through the command interpreter), documents with
// ShellExecuteExW and the system's associations; nobody waits. Special folders are the
// system's (SHGetFolderPathW).
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/win32/files_win32.h"

namespace zov {

class ShellWin32 : public Shell {
 public:
  ShellWin32(Registry& registry, FilesWin32& files) : registry_(registry), files_(files) {}

  intptr_t Open(std::string_view file, std::string_view parameters, std::string_view directory,
                ShowMode mode) override;
  std::string SpecialFolder(int csidl) override;
  std::string SearchPath(std::string_view program) override;

 private:
  intptr_t Fail(intptr_t result, const std::string& detail);

  Registry& registry_;
  FilesWin32& files_;
};

}  // namespace zov
