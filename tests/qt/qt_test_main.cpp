// The suite runs on one application object, on Qt's offscreen platform unless told otherwise.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/program.h"
#include "app/sanitizer_defaults.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  zov::app::PrepareProcess();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
