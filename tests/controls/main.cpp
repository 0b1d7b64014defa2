/*
 * Runs the controls tests: a first argument of --xvfb-child hands off to XvfbChildMain; otherwise
 * Qt defaults to offscreen and every test runs under winui's look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "ControlsTest.h"
#include "WinUi.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--xvfb-child") == 0) return XvfbChildMain(argc, argv);
  // Test discovery runs without the ctest environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  winui::InstallLook(app);
  return RUN_ALL_TESTS();
}
