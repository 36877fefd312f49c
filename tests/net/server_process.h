#pragma once
// Runs the real zovserve as a child process.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zov::test {

// Runs "zovserve ARGS..." to its end; the exit code, its output and errors in `output`.
int RunZovserve(const std::vector<std::string>& args, std::string* output = nullptr);

class ServerProcess {
 public:
  ~ServerProcess();
  // Starts "zovserve serve ARGS..." and waits for its "listening on" line.
  bool Start(const std::vector<std::string>& args);
  // SIGTERM and wait: the exit status (0 for a clean stop), -1 when it was not running.
  int Stop();
  int Port() const { return port_; }
  std::string BaseUrl() const { return "https://" + host_ + ":" + std::to_string(port_) + "/"; }
  // Everything the server printed so far.
  std::string Output();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string host_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

}  // namespace zov::test
