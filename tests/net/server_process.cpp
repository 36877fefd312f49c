/*
 * Runs the zovserve binary at ZOVSERVE_PATH as a child process whose standard output comes back
 * through a pipe. RunZovserve runs one command to its end and collects its output and errors.
 * ServerProcess::Start launches "serve", reads the first line to learn host and port, then hands
 * the pipe to a background thread that appends everything else to output_ under mutex_. Stop ends
 * the child, reaps it, joins that thread and closes the pipe; the destructor calls Stop, so the
 * thread is joined before it is destroyed.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace zov::test {

namespace {
// With `withErrors`, standard error goes into the same pipe.
pid_t Spawn(const std::vector<std::string>& args, int& outFd, bool withErrors = false) {
  int fds[2];
  // O_CLOEXEC keeps the child from inheriting the read end; the dup2 onto descriptor 1 (and 2)
  // gives the child a copy without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> all{ZOVSERVE_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, ZOVSERVE_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so that read returns 0 once the child closes its output.
  close(fds[1]);
  outFd = fds[0];
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal maps to 128 plus the signal, e.g. SIGKILL (9) gives 137.
  return 128 + WTERMSIG(status);
}
}  // namespace

int RunZovserve(const std::vector<std::string>& args, std::string* output) {
  int fd = -1;
  pid_t pid = Spawn(args, fd, true);
  if (pid < 0) return -1;
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (output) *output = out;
  return ExitStatus(pid);
}

ServerProcess::~ServerProcess() {
  Stop();
}

bool ServerProcess::Start(const std::vector<std::string>& args) {
  std::vector<std::string> all{"serve"};
  all.insert(all.end(), args.begin(), args.end());
  pid_ = Spawn(all, fd_);
  if (pid_ < 0) return false;
  // The first line names the port. The wait is bounded so a broken server fails the test
  // instead of hanging it.
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    // Each read waits at most 20000 ms for data.
    if (poll(&p, 1, 20000) <= 0) break;
    char buffer[256];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  output_ = line;
  const std::string prefix = "listening on https://";
  size_t colon = line.find(':', prefix.size());
  if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    Stop();
    return false;
  }
  host_ = line.substr(prefix.size(), colon - prefix.size());
  port_ = std::atoi(line.c_str() + colon + 1);
  reader_ = std::thread([this] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
    }
  });
  return port_ > 0;
}

int ServerProcess::Stop() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  // A server that does not end on SIGTERM fails the test (as killed) instead of hanging it.
  int status = -1;
  // Polls every 20 ms, up to about 1000 times, before resorting to SIGKILL and a blocking wait.
  for (int waited = 0; status < 0 && waited < 20000; waited += 20) {
    int raw = 0;
    const pid_t ended = waitpid(pid_, &raw, WNOHANG);
    if (ended == pid_)
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    else if (ended < 0)
      break;
    else
      usleep(20000);
  }
  if (status < 0) {
    kill(pid_, SIGKILL);
    status = ExitStatus(pid_);
  }
  pid_ = -1;
  // The reader reaches end of file once the child is gone, so the join does not block.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return status;
}

std::string ServerProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

}  // namespace zov::test
