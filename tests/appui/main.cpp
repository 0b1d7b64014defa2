#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "WinUi.h"

int MainWindowStationMain();
int MainWindowXvfbChildMain(int argc, char** argv);

int main(int argc, char** argv) {
  // The main window tests' second station and their run on a real X server.
  if (argc > 1 && std::strcmp(argv[1], "--station") == 0) return MainWindowStationMain();
  if (argc > 1 && std::strcmp(argv[1], "--xvfb-child") == 0) return MainWindowXvfbChildMain(argc, argv);
  // Test discovery runs without the ctest environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  winui::InstallLook(app);
  return RUN_ALL_TESTS();
}
