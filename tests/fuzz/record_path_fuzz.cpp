// The check of a container record's path and name before anything is written: whatever it
// accepts stays below the target folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "containers/qnl_disk_ex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The path and the name, split at the first NUL of the input.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string path(in.substr(0, cut));
  std::string name(cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1));
  std::string why = zov::QNLDiskEx::CheckRelativePath(path, name);
  if (!why.empty()) return 0;
  // Accepted: a relative path below the target, component by component.
  std::string relative = path + name;
  if (relative.empty() || relative.front() != '\\' || name.empty()) std::abort();
  size_t start = 1;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    std::string_view part = std::string_view(relative).substr(start, end - start);
    if (part == ".." || part == "." || part.find(':') != std::string_view::npos) std::abort();
    if (end < relative.size() && relative[end] == '/') std::abort();
    start = end + 1;
  }
  return 0;
}
