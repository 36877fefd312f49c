#pragma once
// A private temporary folder per test, removed afterwards.
#include <string>

namespace zov::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Host path without a trailing slash.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a host file (creating its folders); reads one back ("" when missing).
void WriteHostFile(const std::string& path, const std::string& data);
std::string ReadHostFile(const std::string& path);
bool HostExists(const std::string& path);

// The text as one word for /bin/sh, whatever it holds.
std::string ShellQuote(const std::string& s);

}  // namespace zov::test
