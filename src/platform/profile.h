#pragma once
// Private-profile (INI) files: sections and keys case-insensitive, values trimmed, a missing
// file or entry gives the default; writing creates the file (not its folder) and the section
// and keeps every other line, comment and the line endings.
#include <string>
#include <string_view>

#include "platform/error_state.h"

namespace zov {

class Profile : public ErrorState {
 public:
  virtual ~Profile() = default;
  virtual std::string Read(std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::string_view file) = 0;
  virtual bool Write(std::string_view section, std::string_view key, std::string_view value,
                     std::string_view file) = 0;
};

}  // namespace zov
