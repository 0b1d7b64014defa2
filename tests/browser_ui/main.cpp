#include <gtest/gtest.h>

#include <QApplication>

#include "WinUi.h"

int main(int argc, char **argv) {
  // Test discovery runs without the ctest environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  winui::InstallLook(app);
  return RUN_ALL_TESTS();
}
