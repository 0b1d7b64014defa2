// lumora-tool: command-line access to Vexal data for administrators and tests.
#include <cstdio>
#include <cstring>

#include "DemoInstall.h"
#include "Levels.h"
#include "ShareCheck.h"
#include "TableInspect.h"
#include "ToolUtil.h"

namespace {
void usage(FILE* out) {
  std::fputs(
      "Usage: lumora-tool COMMAND [ARGS]\n"
      "\n"
      "Commands:\n"
      "  --help            show this text\n"
      "  share-check DIR   check that DIR can hold data shared by several stations\n"
      "  demo DIR [--cards N] [--warehouses W] [--seed S] [--program-dir P]\n"
      "                    write a demo Vexal installation (users, agendas, stock)\n"
      "  info TABLE        header, fields, indexes and counts of a table\n"
      "  dump TABLE [--index N] [--format jsonl|csv] [--wait SECONDS]\n"
      "                    live records in record order or along index N\n"
      "  check TABLE       verify data file, indexes and memo file (read-only)\n"
      "  repair TABLE      rebuild a table that was not closed properly, has a damaged\n"
      "                    index or an interrupted rebuild, as the viewer's first open\n"
      "                    does; only while no other program has it open; then check\n"
      "\n"
      "TABLE is a table's path without extension (letter case does not matter).\n",
      out);
  std::fputs(kLevelsUsage, out);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    usage(stdout);
    return argc < 2 ? 2 : 0;
  }
  int rc = -1;
  if (std::strcmp(argv[1], "levels") == 0) rc = RunLevels(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "share-check") == 0) rc = sharecheck::ShareCheckMain(argc, argv);
  if (std::strcmp(argv[1], "demo") == 0) rc = tool::DemoMain(argc, argv);
  if (std::strcmp(argv[1], "info") == 0) rc = tool::InfoMain(argc, argv);
  if (std::strcmp(argv[1], "dump") == 0) rc = tool::DumpMain(argc, argv);
  if (std::strcmp(argv[1], "check") == 0) rc = tool::CheckMain(argc, argv);
  if (std::strcmp(argv[1], "repair") == 0) rc = tool::RepairMain(argc, argv);
  if (rc < 0) {
    std::fprintf(stderr, "lumora-tool: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
  }
  // Output that could not be written (a full disk) is a failure.
  if (!tool::FinishOutput() && rc == 0) rc = 1;
  return rc;
}
