// The ODBC side of the SQL back end's connection: which driver, the
// connection string made from the table layer's SQL settings, and the
// connection-level helpers of the back end (connect with the settings
// statement, run one text with a reopen of a closed connection, and the
// translation of server errors into EVexalSQLException).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "AdoOdbc.h"

namespace lumora::sql {

// The ODBC driver: a name registered with unixODBC ("FreeTDS", "ODBC Driver
// 18 for SQL Server") or the path of its library. Starts from the
// environment variable LUMORA_ODBC_DRIVER, else "FreeTDS".
extern std::string SqlOdbcDriver;
// Further keywords for the driver, appended as they stand (set by the
// program, never from outside input), e.g. "TDS_Version=7.4;" for FreeTDS or
// "Encrypt=no;" for Microsoft's driver.
extern std::string SqlOdbcOptions;

// One value in ODBC's quoting: always in braces, each "}" doubled, so a
// value holding ";", "=", "{" or "}" stays one value.
std::string OdbcQuote(std::string_view value);

// The ODBC counterpart of BFConnectionString: server, credentials and the
// database "Vexal" from the table layer's settings (BFSQLServer,
// BFSQLAuthentication, BFSQLUser, BFSQLPassword), every value quoted.
// "host,port" is split into Server and Port for FreeTDS. A setting holding
// "}" raises EAdoError naming the setting (never its value): the installed
// FreeTDS cannot read ODBC's escape for it.
std::string OdbcConnectionString();
// The same text with the password replaced by "***", for messages.
std::string OdbcConnectionStringForDisplay();

// Part of the back end's connection handling.
constexpr int32_t kSqlConnectionTimeout = 30;
constexpr int32_t kSqlCommandTimeout = 600;
constexpr const char* kSqlSettingsStatement =
    "set language \xE8"
    "e\x9Atina set dateformat mdy set datefirst 1";

class EVexalSQLException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EVexalSQLException with the description of the first error in the
// connection's collection whose native number is 0, 11, 17 or 913; returns
// when there is none (the caller reports its own failure).
void RaiseSqlError(const TAdoConnection& connection);

// Opens the connection (time-outs 30 s and 600 s) and sends the settings
// statement. Result 0 connected, -1 failed (after RaiseSqlError returned).
int32_t SqlConnect(TAdoConnection& connection, std::string_view connectionString);

// Runs one text. A closed connection is reopened for this one statement,
// without the settings statement, and closed again afterwards. Failures go
// through RaiseSqlError; the result is then null.
std::unique_ptr<TAdoRecordset> ExecSQL(TAdoConnection& connection, std::string_view connectionString,
                                       std::string_view sql, int32_t options);

}  // namespace lumora::sql
