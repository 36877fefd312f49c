// main() of the desktop program on Windows.
#include "views/win32/windows_api.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/win32/program_win32.h"
#include "host/host_platform.h"
#include "platform/bench_stamp.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  zov::UseUtf8Arguments(argc, argv);
  // The options are compared only when they are the sole argument; anything else starts the
  // program normally.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "zovhttpssetup28 " ZOV_VERSION "\n";
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: zovhttpssetup28 [--help | --version | --restart]\n"
                 "The desktop setup of the ZOV toolkit. --restart asks the running program to "
                 "start anew\n(it starts the program when none runs).\n";
    return 0;
  }
  // Only --restart as the sole argument asks TakeInstance to act on a running program; its help
  // text says a new program starts when none runs.
  const bool restart = argc == 2 && std::strcmp(argv[1], "--restart") == 0;
  zov::BenchStamp("process " + std::to_string(GetCurrentProcessId()) + " started");
  // Registered before TakeInstance, so the early return of 0 below is stamped as an ending too.
  std::atexit([] { zov::BenchStamp("process ending"); });
  // When TakeInstance returns false, this process exits with 0 without running the program or
  // calling ReleaseInstance.
  if (!zov::app::TakeInstance(restart)) return 0;
  const int code = zov::app::RunWindowsProgram();
  // Called only after a successful TakeInstance and once the program has returned its exit code.
  zov::app::ReleaseInstance();
  zov::BenchStamp("program released");
  return code;
}
