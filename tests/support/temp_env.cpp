/*
 * Gives each test a folder of its own under the system's temporary folder and deletes it, contents
 * and all, when the TempDir goes out of scope; the free functions write, read and test host files
 * by host path and quote text for /bin/sh.
 */
#include "support/temp_env.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zov::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
#if defined(_WIN32)
  // A new folder of a random name (Windows has no mkdtemp); the temporary folder is the user's.
  std::random_device random;
  // Up to 100 random names are tried; create_directory reports false for a name already taken, so
  // a clash just draws again.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const fs::path p = fs::temp_directory_path() / ("zovtest-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) path_ = p.string();
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
  while (path_.size() > 3 && (path_.back() == '\\' || path_.back() == '/')) path_.pop_back();
#else
  std::string pattern = (fs::temp_directory_path() / "zovtest-XXXXXX").string();
  // mkdtemp replaces the six X's in the buffer itself and creates the folder, so pattern then
  // holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and folders must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Errors land in ec, so the destructor never throws.
  fs::remove_all(path_, ec);
}

void WriteHostFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool HostExists(const std::string& path) {
  std::error_code ec;
  // symlink_status counts a link whose target is gone as present; a failed lookup yields a status
  // that reads as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote closes the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace zov::test
