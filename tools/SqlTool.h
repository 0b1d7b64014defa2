// lumora-tool on SQL Server: "info", "dump" and "check" of a table of the
// SQL back end, through the table layer in its SQL mode.
//
// "--sql FILE" names a small configuration, section [SQL]:
//   Server=host | host,port | host\instance
//   Authentication=1          a SQL Server login (0: integrated security)
//   User=name
//   Driver=FreeTDS            optional: ODBC driver name or library path
//   Options=TDS_Version=7.4;  optional: further driver keywords
// The password is neither in the file (a Password key is refused) nor on the
// command line: the environment variable LUMORA_SQL_PASSWORD, or one line on
// standard input with --password-stdin. TABLE is "catalogue..table".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tool {

// Takes "--sql FILE" (or "--sql=FILE") and, with it, "--password-stdin" out
// of the arguments. False (reported) when --sql has no value.
bool TakeSqlOptions(std::vector<char*>& args, std::optional<std::string>& config, bool& passwordStdin);

// Runs argv[1] (info, dump or check) on the server the configuration names.
// Exit codes as the file commands: 0, 1 failure, 2 usage.
int SqlMain(const std::string& config, bool passwordStdin, int argc, char** argv);

constexpr const char* kSqlPasswordVariable = "LUMORA_SQL_PASSWORD";

}  // namespace tool
