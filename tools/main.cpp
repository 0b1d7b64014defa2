// lumora-tool: command-line access to Vexal data for administrators and tests.
#include <cstdio>
#include <cstring>
#include <string>

#include "DemoInstall.h"
#include "Levels.h"
#include "ShareCheck.h"
#include "TableInspect.h"
#include "ToolUtil.h"

namespace {

constexpr char kVersion[] = "lumora-tool 0.1 (Lumora, viewer of Vexal stock levels)\n";

const char kHelp[] =
    "Usage: lumora-tool COMMAND [ARGS]\n"
    "       lumora-tool COMMAND --help     that command's help\n"
    "       lumora-tool --help | -h | help, lumora-tool --version\n"
    "\n"
    "Commands:\n"
    "  info TABLE        header, fields, indexes and counts of a table\n"
    "  dump TABLE [--index N] [--format jsonl|csv] [--wait SECONDS]\n"
    "                    live records in record order or along index N\n"
    "  check TABLE [--wait SECONDS]\n"
    "                    verify data file, indexes and memo file (read-only)\n"
    "  repair TABLE      rebuild a table that was not closed properly, has a damaged\n"
    "                    index or an interrupted rebuild, as the viewer's first open\n"
    "                    does; only while no other program has it open; then check\n"
    "  levels ...        stock levels of a card, as the viewer computes them (below)\n"
    "  demo DIR [--cards N] [--warehouses W] [--seed S] [--program-dir P]\n"
    "       [--page-buffers B]\n"
    "                    write a demo Vexal installation (users, agendas, stock) into\n"
    "                    a new or empty folder; --page-buffers: the engine's page\n"
    "                    cache while writing (default 32)\n"
    "  share-check DIR   check that DIR can hold data shared by several stations\n"
    "\n"
    "TABLE is a table's path without extension (letter case does not matter).\n"
    "--wait SECONDS: how long to wait for a table another station keeps locked\n"
    "(default 10); the wait is announced once on standard error.\n"
    "info, dump, check and levels change nothing in the tables they read.\n"
    "Exit status: 0 done, 1 failure (the table could not be read or is not\n"
    "sound; the output could not be written), 2 wrong usage, 3 log-on refused\n"
    "(levels). Every message on standard error starts with 'lumora-tool:'.\n"
    "\n";

const char* const kCommands[] = {"info", "dump", "check", "repair", "levels", "demo", "share-check"};

bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    std::fputs(kLevelsUsage, stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  if (IsHelp(argv[1]) || cmd == "help") {
    std::fputs(kHelp, stdout);
    std::fputs(kLevelsUsage, stdout);
    return tool::FinishOutput() ? 0 : 1;
  }
  if (cmd == "--version") {
    std::fputs(kVersion, stdout);
    return tool::FinishOutput() ? 0 : 1;
  }
  bool known = false;
  for (const char* c : kCommands) known = known || cmd == c;
  if (!known) {
    tool::ReportError("unknown command '" + cmd + "' (lumora-tool --help lists them)");
    return 2;
  }
  // COMMAND --help: that command's help, whatever else was given.
  for (int i = 2; i < argc; ++i) {
    if (!IsHelp(argv[i])) continue;
    if (cmd == "levels") {
      std::fputs(kLevelsUsage, stdout);
    } else {
      std::fputs(("Usage: " + tool::CommandUsage(cmd) + "\n\n").c_str(), stdout);
      std::fputs(kHelp, stdout);
    }
    return tool::FinishOutput() ? 0 : 1;
  }
  int rc = 2;
  if (cmd == "levels") rc = RunLevels(argc - 1, argv + 1);
  if (cmd == "share-check") rc = sharecheck::ShareCheckMain(argc, argv);
  if (cmd == "demo") rc = tool::DemoMain(argc, argv);
  if (cmd == "info") rc = tool::InfoMain(argc, argv);
  if (cmd == "dump") rc = tool::DumpMain(argc, argv);
  if (cmd == "check") rc = tool::CheckMain(argc, argv);
  if (cmd == "repair") rc = tool::RepairMain(argc, argv);
  // Output that could not be written (a full disk) is a failure.
  if (!tool::FinishOutput() && rc == 0) rc = 1;
  return rc;
}
