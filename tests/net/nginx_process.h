#pragma once
// Runs Debian's nginx with the configuration "zovserve nginx-config" writes, as the test user,
// with its pid, logs and temporary files in a folder of its own, on a free port of 127.0.0.1.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zov::test {

class NginxProcess {
 public:
  ~NginxProcess();
  // The nginx program, or "" when it is not installed.
  static std::string Program();
  // Writes the configuration for the tree (extra arguments go to nginx-config), starts nginx in
  // `prefix` and waits until it accepts connections.
  bool Start(const std::string& prefix, const std::string& tree, const std::string& certDir,
             const std::vector<std::string>& configArgs = {});
  // Fast shutdown and wait: the exit status (0 for a clean stop), -1 when it was not running.
  int Stop();
  int Port() const { return port_; }
  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // nginx's error log, for the message of a failed assertion.
  std::string ErrorLog() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string prefix_;
};

}  // namespace zov::test
