#pragma once
// The published release tree: maps a request path to a file inside it and refuses every path
// that would leave it ("..", encoded or not, and symbolic links that point outside).
#include <cstdint>
#include <string>
#include <string_view>

namespace zovserve {

class ReleaseTree {
 public:
  // False when the folder does not exist.
  bool Open(const std::string& root);
  const std::string& Root() const { return root_; }
  // Host path of a published regular file for a request path such as "//v28c11/x.txt" or a
  // folder and a file name; false when there is none or the path is not allowed.
  bool Resolve(std::string_view requestPath, std::string& hostPath) const;

 private:
  std::string root_;  // real path, no trailing slash
};

}  // namespace zovserve
