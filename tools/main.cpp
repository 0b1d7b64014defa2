// lumora-tool: command-line access to Vexal data for administrators and tests.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DemoInstall.h"
#include "Levels.h"
#include "LumoraDefs.h"
#include "Platform.h"
#include "ShareCheck.h"
#include "TableInspect.h"
#include "bfbase.h"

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
      "\n"
      "Any command takes --page-buffers N (8 to 16384): the engine's page buffers,\n"
      "else \"PageBuffers\" of section \"Engine\" in the program's Lumora.ini.\n"
      "\n"
      "TABLE is a table's path without extension (letter case does not matter).\n",
      out);
  std::fputs(kLevelsUsage, out);
}
// Takes "--page-buffers N" / "--page-buffers=N" out of the arguments and
// sets the engine's size from it or from "Lumora.ini". False (reported) on
// a bad value.
bool TakePageBuffers(std::vector<char*>& args) {
  const std::string name = "--page-buffers";
  std::string value;
  bool given = false, missing = false;
  for (size_t i = 1; i < args.size();) {
    const std::string a = args[i];
    if (a == name) {
      given = true;
      missing = i + 1 >= args.size();
      if (!missing) value = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    } else if (a.rfind(name + "=", 0) == 0) {
      given = true;
      value = a.substr(name.size() + 1);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (!given) {
    const bool help = args.size() < 2 || std::strcmp(args[1], "--help") == 0 || std::strcmp(args[1], "help") == 0;
    if (help) return true;
    try {
      BFPageBuffers = ReadPageBuffers(ProgramIniFile());
    } catch (const EAppError& e) {
      std::fprintf(stderr, "lumora-tool: %s\n", plat::Cp1250ToUtf8(e.what()).c_str());
      return false;
    }
    return true;
  }
  if (auto n = ParsePageBuffers(value); n && !missing) {
    BFPageBuffers = *n;
    // "demo" sizes its cache itself and reads the option as its own.
    if (args.size() > 1 && std::strcmp(args[1], "demo") == 0) {
      static std::string own;
      own = name + "=" + value;
      args.push_back(own.data());
    }
    return true;
  }
  std::fprintf(stderr, "lumora-tool: --page-buffers needs a whole number from %d to %d, not '%s'\n",
               static_cast<int>(kBFMinPageBuffers), static_cast<int>(kBFMaxPageBuffers), value.c_str());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  if (!TakePageBuffers(args)) return 2;
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
    usage(stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "levels") == 0) return RunLevels(argc - 1, argv + 1);
  if (std::strcmp(argv[1], "share-check") == 0) return sharecheck::ShareCheckMain(argc, argv);
  if (std::strcmp(argv[1], "demo") == 0) return tool::DemoMain(argc, argv);
  if (std::strcmp(argv[1], "info") == 0) return tool::InfoMain(argc, argv);
  if (std::strcmp(argv[1], "dump") == 0) return tool::DumpMain(argc, argv);
  if (std::strcmp(argv[1], "check") == 0) return tool::CheckMain(argc, argv);
  std::fprintf(stderr, "lumora-tool: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
