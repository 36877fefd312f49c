/*
 * Makes an icon's resource name: "~Zov.ICO " becomes "zov_ico"; only the first dot changes.
 */
#include "shell/identity.h"

#include "util/text.h"

namespace zov::identity {

std::string IconResourceName(std::string_view iconFile) {
  std::string name = Lower(RTrim(iconFile));
  if (!name.empty() && name.front() == '~') name.erase(0, 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name[dot] = '_';
  return name;
}

}  // namespace zov::identity
