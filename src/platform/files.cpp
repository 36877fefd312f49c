#include "platform/files.h"

namespace zov {

namespace {

// Below this many levels a tree is taken as hostile: nothing deeper is looked at.
constexpr int kDeepestFolder = 256;

bool RemoveBelow(Files& files, const std::string& folder, int depth) {
  if (depth > kDeepestFolder) return false;
  bool ok = true;
  for (const DirEntry& e : files.List(folder)) {
    const std::string path = folder + "\\" + e.name;
    uint32_t attributes = 0;
    if (e.directory && files.GetAttributes(path, attributes) &&
        !(attributes & attr::kReparsePoint)) {
      ok = RemoveBelow(files, path, depth + 1) && ok;
      continue;
    }
    // A link goes itself, as a file (a symbolic link) or as a folder (a junction). Most files go
    // at the first try; only one that refuses is looked at for read-only.
    if (files.Delete(path) || (e.directory && files.RemoveDirectory(path))) continue;
    if (files.GetAttributes(path, attributes) && (attributes & attr::kReadOnly) &&
        files.SetAttributes(path, attr::kNormal) && files.Delete(path))
      continue;
    ok = false;
  }
  return files.RemoveDirectory(folder) && ok;
}

}  // namespace

bool Files::RemoveTree(std::string_view folderView) {
  const std::string folder(folderView);
  uint32_t attributes = 0;
  if (!GetAttributes(folder, attributes)) return !Exists(folder);
  if (attributes & attr::kReparsePoint) return Delete(folder) || RemoveDirectory(folder);
  if (!(attributes & attr::kDirectory)) return false;
  return RemoveBelow(*this, folder, 0);
}

}  // namespace zov
