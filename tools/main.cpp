// lumora-tool: command-line access to Vexal data for administrators and tests.
#include <cstdio>
#include <cstring>

#include "Levels.h"
#include "ShareCheck.h"

namespace {
void usage(FILE* out) {
  std::fputs(
      "Usage: lumora-tool COMMAND [ARGS]\n"
      "\n"
      "Commands:\n"
      "  --help            show this text\n"
      "  share-check DIR   check that DIR can hold data shared by several stations\n",
      out);
  std::fputs(kLevelsUsage, out);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    usage(stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "levels") == 0) return RunLevels(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "share-check") == 0) return sharecheck::ShareCheckMain(argc, argv);
  std::fprintf(stderr, "lumora-tool: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
