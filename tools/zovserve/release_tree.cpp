#include "release_tree.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace zovserve {

namespace {
bool RealPath(const std::string& path, std::string& out) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return false;
  out = buffer;
  return true;
}
}  // namespace

bool ReleaseTree::Open(const std::string& root) {
  struct stat st {};
  if (!RealPath(root, root_) || ::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  return true;
}

bool ReleaseTree::Resolve(std::string_view requestPath, std::string& hostPath) const {
  // Folders may be given with "//" after the host, with backslashes turned to slashes or not.
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&]() -> bool {
    if (part.empty() || part == ".") {
      part.clear();
      return true;
    }
    if (part == "..") return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : requestPath) {
    if (c == '\0') return false;
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      part.push_back(c);
    }
  }
  if (!flush() || parts.empty()) return false;
  // What is left of an encoded ".." after the server decoded the path once is refused too.
  for (const auto& p : parts)
    if (p.find('%') != std::string::npos) return false;
  std::string candidate = root_;
  for (const auto& p : parts) candidate += "/" + p;
  std::string real;
  if (!RealPath(candidate, real)) return false;
  if (real.compare(0, root_.size() + 1, root_ + "/") != 0) return false;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  hostPath = real;
  return true;
}

}  // namespace zovserve
