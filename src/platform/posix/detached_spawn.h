#pragma once
// The set-up every program we start shares: a session of its own (no controlling terminal),
// all signals unblocked with the dispositions a program expects even where this process
// ignores some, and no descriptor of ours beyond the standard three. The spawn attributes and
// file actions are released with the object.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace zov {

class DetachedSpawn {
 public:
  DetachedSpawn() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
      sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~DetachedSpawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  DetachedSpawn(const DetachedSpawn&) = delete;
  DetachedSpawn& operator=(const DetachedSpawn&) = delete;

  // For the caller's own file actions (standard streams, working folder), run in order.
  posix_spawn_file_actions_t* Actions() { return &actions_; }

  // Starts `argv[0]` with this process's environment; 0 or the errno of the failure.
  int Run(pid_t& pid, char* const argv[]) {
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return posix_spawn(&pid, argv[0], &actions_, &attr_, argv, environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace zov
