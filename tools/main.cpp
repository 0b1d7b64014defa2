// lumora-tool: command-line access to Vexal data for administrators and tests.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DemoInstall.h"
#include "Levels.h"
#include "LumoraDefs.h"
#include "Platform.h"
#include "ShareCheck.h"
#include "SqlTool.h"
#include "TableInspect.h"
#include "ToolUtil.h"
#include "bfbase.h"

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
    "Any command takes --page-buffers N (8 to 16384): the engine's page buffers,\n"
    "else \"PageBuffers\" of section \"Engine\" in the program's Lumora.ini.\n"
    "TABLE is a table's path without extension (letter case does not matter).\n"
    "--wait SECONDS: how long to wait for a table another station keeps locked\n"
    "(default 10); the wait is announced once on standard error.\n"
    "info, dump, check and levels change nothing in the tables they read.\n"
    "\n"
    "On SQL Server (the table layer's SQL back end):\n"
    "  lumora-tool --sql CONFIG [--password-stdin] info|dump|check CATALOGUE..TABLE\n"
    "  lumora-tool --sql CONFIG [--password-stdin] demo CATALOGUE [--cards N]\n"
    "       [--warehouses W] [--seed S]\n"
    "                    CONFIG is an INI file with section [SQL]: Server (host,\n"
    "                    host,port or host\\instance), Authentication (1 SQL Server\n"
    "                    login, 0 integrated), User, and optionally Driver (ODBC\n"
    "                    driver, default FreeTDS) and Options (driver keywords). The\n"
    "                    password is never in the file nor on the command line: the\n"
    "                    environment variable LUMORA_SQL_PASSWORD, or one line on\n"
    "                    standard input with --password-stdin. dump takes --index\n"
    "                    and --format; check compares RDB$FIELDS and RDB$INDICES with\n"
    "                    the table's columns and indexes and checks its row ids;\n"
    "                    demo writes the demo's tables into a new catalogue.\n"
    "Exit status: 0 done, 1 failure (the table could not be read or is not\n"
    "sound; the output could not be written), 2 wrong usage, 3 log-on refused\n"
    "(levels). Every message on standard error starts with 'lumora-tool:'.\n"
    "\n";

// This list decides which command words are accepted; each of them must also be dispatched at the
// end of main.
const char* const kCommands[] = {"info", "dump", "check", "repair", "levels", "demo", "share-check"};

bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

// Takes "--page-buffers N" / "--page-buffers=N" out of the arguments and
// sets the engine's size from it or from "Lumora.ini". False (reported) on
// a bad value.
bool TakePageBuffers(std::vector<char*>& args) {
  // The option is removed here, before any command parses its arguments, so a command's own TArgs
  // never sees it and does not report it as unknown.
  const std::string name = "--page-buffers";
  std::string value;
  bool given = false, missing = false;
  // Every occurrence is removed; the last one's value wins.
  for (size_t i = 1; i < args.size();) {
    const std::string a = args[i];
    if (a == name) {
      given = true;
      // "--page-buffers" as the last argument is removed and marked missing, so the check below
      // reports it even if an earlier occurrence gave a valid value.
      missing = i + 1 >= args.size();
      if (!missing) value = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    } else if (a.rfind(name + "=", 0) == 0) {
      given = true;
      value = a.substr(name.size() + 1);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (!given) {
    // Help and version skip reading Lumora.ini, so a bad ini file cannot block them.
    const bool help = args.size() < 2 || IsHelp(args[1]) || std::strcmp(args[1], "help") == 0 ||
                      std::strcmp(args[1], "--version") == 0;
    if (help) return true;
    try {
      // ReadPageBuffers reports a bad ini value by throwing EAppError, which ends the run with
      // exit code 2 through main.
      BFPageBuffers = ReadPageBuffers(ProgramIniFile());
    } catch (const EAppError& e) {
      tool::ReportError(plat::Cp1250ToUtf8(e.what()));
      return false;
    }
    return true;
  }
  if (auto n = ParsePageBuffers(value); n && !missing) {
    BFPageBuffers = *n;
    // "demo" sizes its cache itself and reads the option as its own.
    if (args.size() > 1 && std::strcmp(args[1], "demo") == 0) {
      // The string is static because args keeps only its char pointer, which must stay valid after
      // this function returns.
      static std::string own;
      own = name + "=" + value;
      args.push_back(own.data());
    }
    return true;
  }
  tool::ReportError("--page-buffers needs a whole number from " + std::to_string(kBFMinPageBuffers) + " to " +
                    std::to_string(kBFMaxPageBuffers) + ", not '" + value + "'");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are copied into a vector so the option takers can remove entries before the
  // commands see them.
  std::vector<char*> args(argv, argv + argc);
  std::optional<std::string> sqlConfig;
  bool passwordStdin = false;
  // The SQL options are taken out before --page-buffers, and both are removed before the command
  // word is read from argv[1].
  if (!tool::TakeSqlOptions(args, sqlConfig, passwordStdin)) return 2;
  if (!TakePageBuffers(args)) return 2;
  // The terminating null keeps the argv[argc] == nullptr convention for the commands; argc does
  // not count it.
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  // Without a command, the full help goes to stderr, as a usage error with exit code 2.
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
  // A help word before the command (argv[1]) was handled above; here only the command word itself
  // is checked against the list.
  for (const char* c : kCommands) known = known || cmd == c;
  if (!known) {
    tool::ReportError("unknown command '" + cmd + "' (lumora-tool --help lists them)");
    return 2;
  }
  // COMMAND --help: that command's help, whatever else was given.
  for (int i = 2; i < argc; ++i) {
    // Any --help or -h after the command word wins over all other arguments, even invalid ones.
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
  // With --sql, every command goes to the SQL back end and none of the file-table commands below
  // runs.
  if (sqlConfig) {
    rc = tool::SqlMain(*sqlConfig, passwordStdin, argc, argv);
    if (!tool::FinishOutput() && rc == 0) rc = 1;
    return rc;
  }
  // RunLevels gets the arguments from the command word on, so its argv[0] is "levels"; the other
  // commands get the full argv with the command word at argv[1].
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
