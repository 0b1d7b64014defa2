// Starting the stand-in SQL Server (standin/standin.py) as a child process
// on a free port of 127.0.0.1, for the SQL tests and the SQL benchmarks: the
// ODBC environment that makes unixODBC find FreeTDS through our own
// odbcinst.ini and FreeTDS read an empty configuration of our own, and the
// port the stand-in announces. Needs LUMORA_ODBC_DIR, LUMORA_PYTHON3 and
// LUMORA_STANDIN from the build.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "StationProcess.h"

namespace sqltest {

inline void UseTestOdbcSettings() {
  setenv("ODBCSYSINI", LUMORA_ODBC_DIR, 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", LUMORA_ODBC_DIR "/odbc.ini", 1);
  setenv("FREETDSCONF", LUMORA_ODBC_DIR "/freetds.conf", 1);
  unsetenv("TDSVER");
  unsetenv("TDSPORT");
}

// The stand-in started in proc with further arguments (--user/--password)
// and environment: its port, or 0 when it did not start or did not say.
inline int StartStandIn(teststation::StationProcess& proc, const std::vector<std::string>& extra = {},
                        const std::vector<std::string>& env = {}) {
  UseTestOdbcSettings();
  std::vector<std::string> args = {LUMORA_STANDIN, "--port", "0", "--stop-on-eof"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!proc.Start(LUMORA_PYTHON3, args, env)) return 0;
  std::string line;
  if (!proc.ReceiveLine(line, 20000) || line.rfind("PORT ", 0) != 0) return 0;
  return std::stoi(line.substr(5));
}

}  // namespace sqltest
