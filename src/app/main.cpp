#include <QApplication>
#include <cstdlib>
#include <string>

#include "app/program.h"
#include "app/sanitizer_defaults.h"
#include "platform/bench_stamp.h"

int main(int argc, char** argv) {
  zov::BenchStamp("process " + std::to_string(QCoreApplication::applicationPid()) + " started");
  std::atexit([] { zov::BenchStamp("process ending"); });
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
