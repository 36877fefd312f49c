/*
 * Turns the listed signals into one-byte requests on a nonblocking pipe: the handler writes 'R'
 * for SIGUSR1 and 'C' for the others, and Next reads one byte per call.
 */
#include "platform/posix/desktop/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zov {

namespace {
// Shared with the handler, which cannot reach the object; while it holds a descriptor, a second
// Install is refused.
volatile sig_atomic_t gWriteFd = -1;
constexpr int kSignals[] = {SIGUSR1, SIGTERM, SIGINT, SIGHUP};

void OnSignal(int sig) {
  // write may change errno under the code the signal interrupted, so it is put back.
  const int saved = errno;
  const char byte = sig == SIGUSR1 ? 'R' : 'C';
  if (gWriteFd >= 0) {
    ssize_t n = write(gWriteFd, &byte, 1);
    (void)n;  // a full pipe already holds enough requests
  }
  errno = saved;
}
}  // namespace

bool SignalPipe::Install() {
  if (readFd_ >= 0) return true;
  if (gWriteFd >= 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  gWriteFd = writeFd_;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  return true;
}

void SignalPipe::Uninstall() {
  if (readFd_ < 0) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  gWriteFd = -1;
  close(readFd_);
  close(writeFd_);
  readFd_ = writeFd_ = -1;
}

SignalRequest SignalPipe::Next() {
  if (readFd_ < 0) return SignalRequest::None;
  char byte = 0;
  if (read(readFd_, &byte, 1) != 1) return SignalRequest::None;
  return byte == 'R' ? SignalRequest::Restart : SignalRequest::Close;
}

}  // namespace zov
