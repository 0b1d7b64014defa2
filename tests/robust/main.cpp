// test_robust: the robustness tests. Started with a role argument it is one
// of the child processes the tests drive instead: "--writer" (a writer that
// gets killed, CrashTest.cpp) or "--station" (a station of the concurrency
// test, ConcurrencyTest.cpp) or "--crasher" (runs a table operation into a
// simulated crash, CrashSimulationTest.cpp).
#include <signal.h>

#include <cstring>

#include "RobustUtil.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "--writer") == 0) return robust::WriterMain(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "--station") == 0) return robust::StationMain(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "--crasher") == 0) return robust::CrasherMain(argc - 2, argv + 2);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
