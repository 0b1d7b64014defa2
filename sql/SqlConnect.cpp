/*
 * Builds the ODBC connection string from the driver, the table layer's SQL settings and the
 * options, then opens and uses a TAdoConnection with it. Values are checked only for the real
 * string, so the display form never throws. SqlConnect and ExecSQL catch EAdoError and pass the
 * connection to RaiseSqlError. RaiseSqlError throws EVexalSQLException for selected native errors
 * and otherwise returns, so the caller reports -1 or a null recordset.
 */
#include "SqlConnect.h"

#include <cstdlib>

#include "bfbase.h"

namespace lumora::sql {

namespace {
std::string DriverFromEnvironment() {
  const char* e = std::getenv("LUMORA_ODBC_DRIVER");
  return e && *e ? e : "FreeTDS";
}

// The test ignores case and looks for a substring, so a library path holding "tdsodbc" counts as
// FreeTDS, as does the registered name.
bool IsFreeTds(std::string_view driver) {
  std::string d(driver);
  for (auto& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return d.find("freetds") != std::string::npos || d.find("tdsodbc") != std::string::npos;
}

// A value holding "}" needs ODBC's doubled "}}", which FreeTDS before 1.4
// (Debian 12 ships 1.3) does not read: it ends the value at the first "}" and
// takes the rest as further keywords. Such a value is refused, not sent.
void CheckValue(std::string_view setting, std::string_view value) {
  if (value.find('}') != std::string_view::npos)
    throw EAdoError("The SQL connection setting \"" + std::string(setting) +
                    "\" holds the character \"}\", which the ODBC connection string cannot carry safely.");
}

std::string Build(bool hidePassword) {
  // Only the real string is checked, so the display form can still be shown for settings this
  // would refuse. User and password are checked only when they are sent.
  if (!hidePassword) {
    CheckValue("driver", SqlOdbcDriver);
    CheckValue("server", BFSQLServer);
    if (BFSQLAuthentication != 0) {
      CheckValue("user", BFSQLUser);
      CheckValue("password", BFSQLPassword);
    }
  }
  std::string s = "Driver=" + OdbcQuote(SqlOdbcDriver) + ";";
  std::string server = BFSQLServer;
  // For FreeTDS only, the value is split at the last comma: "db01,1433" gives
  // Server={db01};Port={1433};. Other drivers get the whole text as Server.
  size_t comma = server.rfind(',');
  if (IsFreeTds(SqlOdbcDriver) && comma != std::string::npos) {
    s +=
        "Server=" + OdbcQuote(server.substr(0, comma)) + ";Port=" + OdbcQuote(server.substr(comma + 1)) + ";";
  } else {
    s += "Server=" + OdbcQuote(server) + ";";
  }
  if (BFSQLAuthentication != 0) {
    s += "UID=" + OdbcQuote(BFSQLUser) +
         ";PWD=" + (hidePassword ? std::string("***") : OdbcQuote(BFSQLPassword)) + ";";
  } else {
    s += "Trusted_Connection=yes;";
  }
  s += "Database=" + OdbcQuote(kBFSQLDatabase) + ";";
  s += SqlOdbcOptions;
  return s;
}
}  // namespace

std::string SqlOdbcDriver = DriverFromEnvironment();
// This is decided from the environment's driver at start-up, so a later change to SqlOdbcDriver
// does not change it.
std::string SqlOdbcOptions = IsFreeTds(DriverFromEnvironment()) ? "TDS_Version=7.4;" : "";

// Example: "a}b" gives "{a}}b}".
std::string OdbcQuote(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string OdbcConnectionString() { return Build(false); }
std::string OdbcConnectionStringForDisplay() { return Build(true); }

void RaiseSqlError(const TAdoConnection& connection) {
  // Only the first error with one of the listed native numbers is reported, its description cut to
  // 255 characters. Anything else thrown while reading the collection becomes EVexalSQLException
  // with a fixed message, while the one raised here passes through unchanged.
  try {
    for (const TAdoError& e : connection.Errors()) {
      if (e.NativeError == 0 || e.NativeError == 11 || e.NativeError == 17 || e.NativeError == 913) {
        throw EVexalSQLException(e.Description.substr(0, 255));
      }
    }
  } catch (const EVexalSQLException&) {
    throw;
  } catch (...) {
    throw EVexalSQLException("Neznama chyba");
  }
}

int32_t SqlConnect(TAdoConnection& connection, std::string_view connectionString) {
  try {
    // The command time-out is set after Open and before the settings statement, so that statement
    // runs under it.
    connection.ConnectionTimeout = kSqlConnectionTimeout;
    connection.Open(connectionString);
    connection.CommandTimeout = kSqlCommandTimeout;
    connection.Execute(kSqlSettingsStatement, nullptr, adCmdText);
  } catch (const EAdoError&) {
    RaiseSqlError(connection);
    return -1;
  }
  return connection.State() == adStateClosed ? -1 : 0;
}

std::unique_ptr<TAdoRecordset> ExecSQL(TAdoConnection& connection, std::string_view connectionString,
                                       std::string_view sql, int32_t options) {
  // reopened ensures that only a connection opened here is closed again, on success and on failure
  // alike.
  bool reopened = false;
  std::unique_ptr<TAdoRecordset> rs;
  try {
    if (connection.State() == adStateClosed) {
      reopened = true;
      connection.Close();  // the driver's broken handles go first
      connection.ConnectionTimeout = kSqlConnectionTimeout;
      connection.Open(connectionString);
    }
    connection.CommandTimeout = kSqlCommandTimeout;
    rs = connection.Execute(sql, nullptr, options);
  } catch (const EAdoError&) {
    rs.reset();
    if (reopened) connection.Close();
    RaiseSqlError(connection);
    return rs;
  }
  // The recordset is client-side, so it stays readable after the close.
  if (reopened) connection.Close();
  return rs;
}

}  // namespace lumora::sql
