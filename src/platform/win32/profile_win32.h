#pragma once
// Private-profile (INI) files on Windows, read and written with the same text rules as on
// Linux (platform/ini_text.h). A write goes to a temporary file in the same folder, flushed,
// that then takes the original's attributes and replaces it by one write-through rename, so a
// crash never leaves half a file, nor none.
#include "platform/profile.h"
#include "platform/win32/files_win32.h"

namespace zov {

class ProfileWin32 : public Profile {
 public:
  explicit ProfileWin32(FilesWin32& files) : files_(files) {}

  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::string_view file) override;
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::string_view file) override;

 private:
  FilesWin32& files_;
};

}  // namespace zov
