// How the SQL tests and their second station log on to the stand-in server:
// SQL Server authentication as the stand-in's user, through FreeTDS.
#pragma once

#include <string>

#include "SqlConnect.h"
#include "bfbase.h"

namespace sqltest {

inline void UseTestLogon(const std::string& server) {
  BFSQLServer = server;
  BFSQLAuthentication = 1;
  BFSQLUser = "lumora";
  BFSQLPassword = "heslo";
  lumora::sql::SqlOdbcDriver = "FreeTDS";
  lumora::sql::SqlOdbcOptions = "TDS_Version=7.4;";
}

}  // namespace sqltest
