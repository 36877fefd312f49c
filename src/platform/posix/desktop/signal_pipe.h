#pragma once
// Termination and restart signals as requests on a pipe: the signal handler only writes one
// byte, the window's thread reads the requests when its event loop sees the pipe readable.

namespace zov {

enum class SignalRequest { None, Close, Restart };

class SignalPipe {
 public:
  // Installs the handlers: SIGUSR1 asks for a restart; SIGTERM, SIGINT and SIGHUP for closing.
  // Only one pipe can be installed at a time; false when that fails.
  bool Install();
  // Restores the default handling and closes the pipe.
  void Uninstall();
  ~SignalPipe() { Uninstall(); }
  // The descriptor to watch for reading; -1 when not installed.
  int ReadDescriptor() const { return readFd_; }
  // The next waiting request, None when nothing waits.
  SignalRequest Next();

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace zov
