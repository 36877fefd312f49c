#include "nginx_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "server_process.h"
#include "support/temp_env.h"

extern char** environ;

namespace zov::test {

namespace {

// A port the system just handed out for 127.0.0.1. nginx cannot be told to pick one itself,
// so a start that finds it taken again is retried with another.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

int Reap(pid_t pid, bool wait) {
  int status = 0;
  pid_t got = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
  if (got == 0) return -2;  // still running
  if (got != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

std::string NginxProcess::Program() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

NginxProcess::~NginxProcess() {
  Stop();
}

bool NginxProcess::Start(const std::string& prefix, const std::string& tree,
                         const std::string& certDir, const std::vector<std::string>& configArgs) {
  const std::string program = Program();
  if (program.empty()) return false;
  prefix_ = prefix;
  std::filesystem::create_directories(prefix);
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> config{"nginx-config",
                                    "--root",
                                    tree,
                                    "--cert",
                                    certDir,
                                    "--listen",
                                    "127.0.0.1:" + std::to_string(port_),
                                    "--out",
                                    prefix + "/nginx.conf"};
    config.insert(config.end(), configArgs.begin(), configArgs.end());
    if (RunZovserve(config) != 0) return false;
    // In the foreground, so the test owns the master process. A master started by root would
    // hand its workers to "nobody"; they run as the test user instead.
    std::string globals = "daemon off;";
    if (::geteuid() == 0) globals += " user root;";
    std::vector<std::string> args{
        program, "-p",   prefix + "/", "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log",
        "-g",    globals};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return false;
    // Bounded wait: a broken configuration fails the test instead of hanging it.
    for (int i = 0; i < 400; ++i) {
      if (Reap(pid, false) != -2) break;  // ended: the port was taken or the setup is wrong
      if (Accepts(port_)) {
        pid_ = pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ < 0 && Reap(pid, false) == -2) {
      ::kill(pid, SIGKILL);
      Reap(pid, true);
    }
  }
  return pid_ > 0;
}

int NginxProcess::Stop() {
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = Reap(pid_, true);
  pid_ = -1;
  return status;
}

std::string NginxProcess::ErrorLog() const {
  return ReadHostFile(prefix_ + "/error.log");
}

}  // namespace zov::test
