#pragma once
// Private-profile (INI) files read and written the way Windows does it, for the entries the
// program uses: sections and keys case-insensitive, values trimmed (one pair of enclosing quotes
// removed), a missing file or entry gives the default. A write keeps every other line, comment
// and line ending (CR LF for a new file), creates the file and the section when missing (never
// the folder), and replaces the file through a temporary file in the same folder, so a crash
// never leaves half a file.
#include "platform/posix/files_posix.h"
#include "platform/profile.h"

namespace zov {

class ProfileIni : public Profile {
 public:
  explicit ProfileIni(FilesPosix& files) : files_(files) {}

  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::string_view file) override;
  bool Write(std::string_view section, std::string_view key, std::string_view value,
             std::string_view file) override;

 private:
  bool Fail(int code, const std::string& detail);
  bool FailErrno(int err, const std::string& host);
  bool ReplaceFile(const std::string& host, const std::string& text, bool existed, unsigned mode);

  FilesPosix& files_;
};

}  // namespace zov
