/*
 * Entry point of the desktop program on Linux. It answers --version and --help without creating
 * the application object, then prepares the process and runs the program inside a scoped
 * QApplication. Each stage of start and end is stamped.
 */
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/program.h"
#include "app/sanitizer_defaults.h"
#include "platform/bench_stamp.h"
#include "platform/posix/prefix_choice.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  // Any other argument, or more than one, falls through to the desktop program, which ignores
  // them.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "zovhttpssetup28 " ZOV_VERSION "\n";
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "usage: zovhttpssetup28 [--help | --version]\n"
                 "The desktop setup of the ZOV toolkit; it takes no arguments.\n"
              << zov::PrefixHelp() << "Prefix in use: " << zov::ChoosePrefix(false).Describe()
              << "\n";
    return 0;
  }
  zov::BenchStamp("process " + std::to_string(QCoreApplication::applicationPid()) + " started");
  // RestartProgram writes this stamp itself, because std::_Exit skips atexit handlers.
  std::atexit([] { zov::BenchStamp("process ending"); });
  // Must come before QApplication exists, since the OpenGL sharing attribute and the web engine
  // variables must be in place before it is created.
  zov::app::PrepareProcess();
  int code = 0;
  {
    QApplication app(argc, argv);
    zov::BenchStamp("application ready");
    code = zov::app::RunProgram();
    zov::BenchStamp("program released");
  }
  zov::BenchStamp("application released");
  return code;
}
