#include <QApplication>

#include "app/program.h"
#include "app/sanitizer_defaults.h"

int main(int argc, char** argv) {
  zov::app::PrepareProcess();
  QApplication app(argc, argv);
  return zov::app::RunProgram();
}
