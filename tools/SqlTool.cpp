/*
 * Runs the info, dump, check and demo commands against a table of the SQL Server back end when the
 * build has LUMORA_WITH_SQL, and refuses --sql with exit code 2 otherwise. TakeSqlOptions first
 * strips --sql and --password-stdin from the arguments. SqlMain then checks the command and TABLE,
 * lets ReadConfig fill the table layer's global server, login and driver settings, and opens the
 * table through a TSqlSession before Info, Dump or Check read it. All three use the one slot
 * kTable of a table layer switched to SQL mode by BFMode, so the session is opened first and its
 * destructor, which ends the layer and wipes the password, runs after them. Server exceptions
 * become a report and exit code 1.
 */
#include "SqlTool.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>

#ifdef LUMORA_WITH_SQL
#include "BFBase_Sql.h"
#endif
#include "DemoInstall.h"
#include "LumoraLogin.h"
#include "Platform.h"
#ifdef LUMORA_WITH_SQL
#include "SqlConnect.h"
#endif
#include "TableInspect.h"
#include "ToolUtil.h"
#include "bfbase.h"

namespace tool {

#ifdef LUMORA_WITH_SQL
namespace {

using namespace lumora::sql;

// The one table slot TSqlSession::Open assigns and opens, and that Info, Dump and Check then read.
constexpr TBFTable kTable = 0;

// The settings of the configuration file; false after saying what is wrong.
bool ReadConfig(const std::string& file, bool passwordStdin) {
  // Checks run in order and stop at the first problem: the file exists, holds no Password key,
  // names a Server and gives Authentication as 0, 1 or nothing. Values go straight into the
  // layer's globals, so a failure can leave some already set. The password is looked for only for
  // a SQL Server login: on standard input with --password-stdin, else in the environment variable.
  const std::string cp = ToCp(file);
  if (!plat::FileExists(cp)) {
    ReportError(file + ": no such configuration file");
    return false;
  }
  // Reads a key of section [SQL]; the checks below treat an empty result as a key that is not
  // there.
  auto get = [&](const char* key) { return plat::IniRead(cp, "SQL", key); };
  if (!get("Password").empty()) {
    ReportError(file + ": a password does not belong in the file; give it in " +
                std::string(kSqlPasswordVariable) + " or with --password-stdin");
    return false;
  }
  BFSQLServer = get("Server");
  if (BFSQLServer.empty()) {
    ReportError(file + ": section [SQL] names no Server");
    return false;
  }
  const std::string auth = get("Authentication");
  if (auth != "0" && auth != "1" && !auth.empty()) {
    ReportError(file + ": Authentication is 1 (SQL Server login) or 0 (integrated), not '" + ToUtf8(auth) +
                "'");
    return false;
  }
  // "0" gives integrated security; "1" or an absent key gives a SQL Server login.
  BFSQLAuthentication = auth == "0" ? 0 : 1;
  BFSQLUser = get("User");
  // An empty Driver leaves SqlOdbcDriver as it was before the call.
  if (const std::string d = get("Driver"); !d.empty()) SqlOdbcDriver = d;
  SqlOdbcOptions = get("Options");
  // A TDS version is supplied only when the file gives no Options and the driver is FreeTDS.
  if (SqlOdbcOptions.empty() && SqlOdbcDriver == "FreeTDS") SqlOdbcOptions = "TDS_Version=7.4;";
  // Cleared before the integrated-security return, so a password left from an earlier call is
  // never sent with that login.
  BFSQLPassword.clear();
  if (BFSQLAuthentication == 0) return true;
  if (passwordStdin) {
    std::string line;
    std::getline(std::cin, line);
    // A line ending in CR LF would otherwise keep the CR as the password's last character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    BFSQLPassword = ToCp(line);
  } else if (const char* p = getenv(kSqlPasswordVariable)) {
    BFSQLPassword = ToCp(p);
  } else {
    ReportError("a password is needed for the SQL Server login: " + std::string(kSqlPasswordVariable) +
                " or --password-stdin");
    return false;
  }
  return true;
}

// The table layer in SQL mode, connected, with the table open; BFDone at the
// end whatever happens.
class TSqlSession {
 public:
  // Registers the SQL back end and sets BFMode before BFInit, so the init connects to BFSQLServer
  // instead of opening files. started_ becomes true only after BFInit succeeded, which is what
  // limits the destructor's BFDone to a layer that started. Failures are reported here and return
  // false; the destructor still runs afterwards.
  bool Open(const std::string& cpTable) {
    BFRegisterSqlBackend();
    BFMode = 1;
    try {
      const int r = BFInit(2, 1);
      if (r != 0) {
        ReportError("cannot connect to " + ToUtf8(BFSQLServer) + ErrorsText());
        return false;
      }
      started_ = true;
      BFAssign(kTable, cpTable, nullptr);
      if (BFOpen(kTable) != 0) {
        ReportError(ToUtf8(cpTable) + ": no such table, or no rows for it in RDB$FIELDS (table layer error " +
                    std::to_string(FilerError) + ")");
        return false;
      }
    } catch (const EVexalSQLException& e) {
      ReportError("SQL Server: " + ToUtf8(e.what()));
      return false;
    }
    return true;
  }
  // Exceptions from BFDone are swallowed because a destructor must not throw. The password is
  // overwritten with zero bytes of the same length before it is emptied, so its characters do not
  // stay in the string's buffer after the session.
  ~TSqlSession() {
    try {
      if (started_) BFDone();
    } catch (const EVexalSQLException&) {
    }
    BFMode = 0;
    BFSQLPassword.assign(BFSQLPassword.size(), '\0');
    BFSQLPassword.clear();
  }

 private:
  // Appends ": description" for each error the ADO connection holds, so errors A and B give ": A:
  // B"; empty when there is no connection.
  static std::string ErrorsText() {
    std::string s;
    if (TAdoConnection* c = BFSqlConnection()) {
      for (const TAdoError& e : c->Errors()) s += ": " + ToUtf8(e.Description);
    }
    return s;
  }
  bool started_ = false;
};

// The catalogue and table in the reference form SqlTableRef builds, for headings and messages.
std::string Qualified(const TSqlTableName& t) { return ToUtf8(SqlTableRef(t.Catalogue, t.Table)); }

// Prints the row count and layout from the metadata the layer read at open, not from a file
// header, so there is no format, dirty flag or scramble line; Column gives each field's column on
// the server.
int Info() {
  const TSqlMetadata& m = *BFSqlMetadata(kTable);
  const TSqlTableName& t = *BFSqlTable(kTable);
  Out("Table        " + Qualified(t) + " on " + ToUtf8(BFSQLServer) + "\n");
  Out("Records      " + std::to_string(BFRecCount(kTable)) + " rows; record length " +
      std::to_string(m.RecordSize) + " bytes\n");
  Out("\nFields (" + std::to_string(m.Fields.size()) + ")\n");
  Out("    #  Name        Type  Size  Offset  Column\n");
  for (size_t i = 0; i < m.Fields.size(); ++i) {
    const TDataDef& d = m.Fields[i];
    Out(Pad(std::to_string(i), 5, true) + "  " + Pad(ToUtf8(d.Name), 10) + "  " + std::string(1, d.Type) +
        "   " + Pad(std::to_string(d.Size), 5, true) + "  " + Pad(std::to_string(d.Offset), 6, true) + "  " +
        Pad(std::to_string(d.Column), 6, true) + "\n");
  }
  Out("\nIndexes (" + std::to_string(m.Indexes.size()) + ")\n");
  if (!m.Indexes.empty()) Out("    #  Dup  KeyLen  Fields                Name\n");
  for (size_t i = 0; i < m.Indexes.size(); ++i) {
    const TIdxDef& x = m.Indexes[i];
    std::string fields = ToUtf8(x.ColumnNames);
    // Key fields are stored separated by ';' and shown joined by '+', as the file info does:
    // "CODE;NAME" becomes "CODE+NAME".
    std::replace(fields.begin(), fields.end(), ';', '+');
    // Flags 2 is shown as "no" duplicates; Check reads the same value as a unique index.
    Out(Pad(std::to_string(i), 5, true) + "  " + Pad(x.Flags == 2 ? "no" : "yes", 3) + "  " +
        Pad(std::to_string(x.KeyLength), 6, true) + "  " + Pad(fields, 20) + "  " + ToUtf8(x.Name) + "\n");
  }
  return 0;
}

// Gives the same JSON lines or CSV as the file dump, but without --wait and without the index
// walk's count check. Without --index the rows come in record order (kBFNoIndex); an index number
// past the table's count is refused before any output.
int Dump(const TArgs& a) {
  TFormat format = TFormat::Jsonl;
  std::optional<int64_t> index;
  if (int r = DumpOptions(a, format, index); r != 0) return r;
  if (index && *index >= BFIndexCount(kTable)) {
    ReportError(Qualified(*BFSqlTable(kTable)) + ": no index " + std::to_string(*index) + " (the table has " +
                std::to_string(BFIndexCount(kTable)) + ")");
    return 1;
  }
  BFSetIdx(kTable, index ? static_cast<uint8_t>(*index) : kBFNoIndex);
  const int nf = BFFieldCount(kTable);
  std::vector<std::string> names;
  for (int f = 0; f < nf; ++f) names.push_back(ToUtf8(BFFieldName(kTable, static_cast<uint8_t>(f))));
  if (format == TFormat::Csv) {
    std::string line = "recno";
    for (const std::string& n : names) line += "," + CsvField(n);
    if (!Out(line + "\r\n")) return 1;
  }
  int r = BFTop(kTable);
  // BFTop and BFNext give 0 for a row and a negative value for a failure; any other value ends the
  // walk as finished.
  for (; r == 0; r = BFNext(kTable)) {
    std::string line = format == TFormat::Jsonl
                           ? "{\"recno\": " + std::to_string(BFRecNo(kTable)) + ", \"fields\": {"
                           : std::to_string(BFRecNo(kTable));
    for (int f = 0; f < nf; ++f) {
      const auto fn = static_cast<uint8_t>(f);
      const TValue v =
          FieldValue(BFFieldStoredType(kTable, fn), BFFieldSize(kTable, fn), BFFieldPtr(kTable, fn));
      if (format == TFormat::Jsonl) {
        line += (f > 0 ? ", " : "") + JsonString(names[static_cast<size_t>(f)]) + ": ";
        // A field without text is null; quoted values such as strings, dates and times become JSON
        // strings, numbers are written as they are.
        line += !v.text ? "null" : v.quoted ? JsonString(*v.text) : *v.text;
      } else {
        line += "," + (v.text ? CsvField(*v.text) : std::string());
      }
    }
    line += format == TFormat::Jsonl ? "}}\n" : "\r\n";
    if (!Out(line)) break;
  }
  if (r < 0) {
    ReportError(Qualified(*BFSqlTable(kTable)) + ": reading the rows failed (table layer error " +
                std::to_string(FilerError) + ")");
    return 1;
  }
  return 0;
}

// Names are compared in code page 1250 upper case, so a field and a column that differ only in
// letter case still match.
std::string Upper(const std::string& s) { return plat::Cp1250UpperStr(s); }

// What can be checked of a SQL table: its metadata against the table's
// columns and indexes on the server, and its row ids.
int Check() {
  // Collects problems in three passes (fields against columns, RDB$INDICES against the server's
  // index schema, row ids) and prints all of them before OK or FAIL; exit code 1 on any problem.
  const TSqlMetadata& m = *BFSqlMetadata(kTable);
  const TSqlTableName& t = *BFSqlTable(kTable);
  TAdoConnection& c = *BFSqlConnection();
  std::vector<std::string> problems;
  Out("Checking " + Qualified(t) + " on " + ToUtf8(BFSQLServer) + "\n");

  // Every field has a column of its name; RowID is there.
  std::set<std::string> columns;
  // With FMTONLY ON the select returns only the column layout, no rows. A null recordset leaves
  // columns empty, so RowID and every field are then reported missing.
  std::unique_ptr<TAdoRecordset> rs =
      c.Execute("SET FMTONLY ON select * from " + SqlTableRef(t.Catalogue, t.Table) + " SET FMTONLY OFF");
  for (size_t p = 0; rs && p < rs->FieldCount(); ++p) columns.insert(Upper(rs->FieldInfo(p).Name));
  if (!columns.count("ROWID")) problems.push_back("the table has no RowID column");
  for (const TDataDef& f : m.Fields)
    if (!columns.count(Upper(f.Name)))
      problems.push_back("field " + ToUtf8(f.Name) + " of RDB$FIELDS has no column in the table");

  // Every index of RDB$INDICES exists with its key fields in order.
  std::unique_ptr<TAdoRecordset> schema =
      c.OpenSchema(adSchemaIndexes, {t.Catalogue, std::nullopt, std::nullopt, std::nullopt, t.Table});
  // For each defined index the whole schema recordset is scanned from its start, keeping rows
  // whose INDEX_NAME matches in any case; each such row is one key column with its ordinal
  // position.
  for (const TIdxDef& x : m.Indexes) {
    std::vector<std::pair<int64_t, std::string>> cols;
    bool unique = false;
    for (schema->MoveFirst(); !schema->Eof(); schema->MoveNext()) {
      if (Upper(schema->Fields("INDEX_NAME").Value.AsText()) != Upper(x.Name)) continue;
      cols.emplace_back(schema->Fields("ORDINAL_POSITION").Value.AsInt(),
                        Upper(schema->Fields("COLUMN_NAME").Value.AsText()));
      unique = schema->Fields("UNIQUE").Value.AsBool();
    }
    // Schema rows need not come in key order; sorting by ORDINAL_POSITION turns (2,NAME),(1,CODE)
    // into CODE+NAME.
    std::sort(cols.begin(), cols.end());
    std::string want, have;
    // Splits ColumnNames at every ';', keeping empty pieces: "CODE;NAME" gives CODE and NAME,
    // "CODE" just CODE.
    for (const std::string& n : [&] {
           std::vector<std::string> v;
           size_t i = 0;
           for (;;) {
             const size_t j = x.ColumnNames.find(';', i);
             v.push_back(x.ColumnNames.substr(i, j == std::string::npos ? std::string::npos : j - i));
             if (j == std::string::npos) break;
             i = j + 1;
           }
           return v;
         }())
      want += (want.empty() ? "" : "+") + Upper(n);
    for (const auto& [pos, n] : cols) have += (have.empty() ? "" : "+") + n;
    // Only the first difference per index is reported: absent, then wrong columns, then
    // uniqueness, with Flags 2 standing for a unique index.
    if (cols.empty()) problems.push_back("index " + ToUtf8(x.Name) + " of RDB$INDICES is not on the server");
    else if (have != want)
      problems.push_back("index " + ToUtf8(x.Name) + " has the columns " + ToUtf8(have) +
                         ", RDB$INDICES says " + ToUtf8(want));
    else if (unique != (x.Flags == 2))
      problems.push_back("index " + ToUtf8(x.Name) + (unique ? " is unique" : " allows duplicates") +
                         ", RDB$INDICES says otherwise");
  }

  // Row ids: positive and ascending in record order, one per row counted.
  BFSetIdx(kTable, kBFNoIndex);
  // last starts at 0, so the first id must be positive and each next one larger: 1, 2, 5 pass,
  // while 4 after 5 gives "row id 4 follows 5" and ends the walk.
  int64_t walked = 0;
  int32_t last = 0;
  int r = BFTop(kTable);
  for (; r == 0; r = BFNext(kTable)) {
    const int32_t id = BFRecNo(kTable);
    if (id <= last) {
      problems.push_back("row id " + std::to_string(id) + " follows " + std::to_string(last));
      break;
    }
    last = id;
    ++walked;
  }
  if (r < 0)
    problems.push_back("reading the rows failed (table layer error " + std::to_string(FilerError) + ")");
  const int32_t counted = BFRecCount(kTable);
  // The walked count is compared with BFRecCount only when no read failed, so a failure is not
  // reported a second time.
  if (r >= 0 && walked != counted)
    problems.push_back(std::to_string(walked) + " rows read, the server counts " + std::to_string(counted));
  Out("  " + std::to_string(m.Fields.size()) + " fields, " + std::to_string(m.Indexes.size()) + " indexes, " +
      std::to_string(walked) + " rows\n");
  for (const std::string& p : problems) Out("  PROBLEM: " + p + "\n");
  Out(problems.empty() ? "OK\n" : "FAIL\n");
  return problems.empty() ? 0 : 1;
}

}  // namespace
#endif

// Removes options in place, starting after the program name; i advances only past arguments that
// stay. A later --sql replaces an earlier one. --password-stdin is removed only when --sql was
// given. Example: tool --sql a.ini info x becomes tool info x with config a.ini.
bool TakeSqlOptions(std::vector<char*>& args, std::optional<std::string>& config, bool& passwordStdin) {
  bool missing = false;
  for (size_t i = 1; i < args.size();) {
    const std::string a = args[i];
    if (a == "--sql") {
      missing = i + 1 >= args.size();
      if (!missing) config = args[i + 1];
      // The erased range is clamped to the end, so a trailing --sql without a value removes only
      // itself and is then reported as missing.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, args.size())));
    } else if (a.rfind("--sql=", 0) == 0) {
      config = a.substr(6);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // "--sql=" gives an empty name and is refused like a missing one.
  if (missing || (config && config->empty())) {
    ReportError("--sql needs the name of a configuration file");
    return false;
  }
  if (!config) return true;
  for (size_t i = 1; i < args.size();) {
    if (std::strcmp(args[i], "--password-stdin") == 0) {
      passwordStdin = true;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return true;
}

#ifdef LUMORA_WITH_SQL
namespace {

// "demo CATALOGUE": the demo's tables and rows written into a catalogue.
int SqlDemo(const std::string& config, bool passwordStdin, const TArgs& a) {
  // Option values are checked before the configuration is read, so a usage error never asks for a
  // password. The demo runs with BFMode 1 and no TSqlSession; BFMode goes back to 0 whether
  // WriteDemo returns or throws an EVexalSQLException.
  if (std::string p = ArgsProblem(a, 1, {"cards", "warehouses", "seed"}, "CATALOGUE"); !p.empty())
    return UsageError("demo", p);
  TDemoOptions o;
  o.sqlCatalogue = ToCp(a.words[0]);
  // A name containing ".." or "]" is refused, so only a bare catalogue name reaches the demo
  // writer.
  if (o.sqlCatalogue.find("..") != std::string::npos || o.sqlCatalogue.find(']') != std::string::npos) {
    ReportError("with --sql, demo takes a catalogue name, not '" + a.words[0] + "'");
    return 2;
  }
  // Inclusive ranges checked by ParseInt: --warehouses 91 is refused, --seed takes 0 to INT64_MAX.
  const std::pair<const char*, std::pair<int64_t, int64_t>> limits[] = {
      {"cards", {1, 2000000}}, {"warehouses", {1, 90}}, {"seed", {0, INT64_MAX}}};
  for (const auto& [name, range] : limits) {
    auto v = a.Opt(name);
    if (!v) continue;
    auto n = ParseInt(*v, range.first, range.second);
    if (!n)
      return UsageError("demo", "--" + std::string(name) + " needs a whole number from " +
                                    std::to_string(range.first) + " to " + std::to_string(range.second));
    if (std::string(name) == "cards") o.cards = static_cast<int>(*n);
    if (std::string(name) == "warehouses") o.warehouses = static_cast<int>(*n);
    if (std::string(name) == "seed") o.seed = static_cast<uint64_t>(*n);
  }
  // Demo passwords come from the fixed kDefaultPasswordSeed, not from --seed.
  o.passwordSeed = kDefaultPasswordSeed;
  if (!ReadConfig(config, passwordStdin)) return 1;
  BFRegisterSqlBackend();
  BFMode = 1;
  TDemoStats st;
  std::string error;
  bool ok = false;
  try {
    ok = WriteDemo(o, st, error);
  } catch (const EVexalSQLException& e) {
    error = "SQL Server: " + ToUtf8(e.what());
  }
  BFMode = 0;
  if (!ok) {
    ReportError(error);
    return 1;
  }
  Out("Demo Vexal data written to catalogue " + a.words[0] + " on " + ToUtf8(BFSQLServer) + "\n");
  for (size_t i = 0; i < st.agendas.size(); ++i) {
    const TDemoAgendaStats& s = st.agendas[i];
    // Stock records are counted live: records minus deleted.
    Out("  " + s.dir + ": " + std::to_string(s.warehouses) + " warehouses, " + std::to_string(s.groups) +
        " groups, " + std::to_string(s.cards) + " cards in " + std::to_string(s.records - s.deleted) +
        " stock records, " + std::to_string(s.memos) + " memo texts\n");
  }
  return 0;
}

}  // namespace

// demo is dispatched before the TABLE check because it takes a catalogue name. For the other
// commands the order is arguments, TABLE form, configuration, connection, so usage errors give
// code 2 before any server is contacted. The session is declared before the try, so it ends the
// layer after the command whether it returned or threw.
int SqlMain(const std::string& config, bool passwordStdin, int argc, char** argv) {
  const std::string cmd = argv[1];
  if (cmd == "demo") return SqlDemo(config, passwordStdin, TArgs::Parse(argc, argv, 2));
  if (cmd != "info" && cmd != "dump" && cmd != "check") {
    ReportError("with --sql: info, dump, check or demo, not '" + cmd + "'");
    return 2;
  }
  TArgs a = TArgs::Parse(argc, argv, 2);
  const std::string p =
      cmd == "dump" ? ArgsProblem(a, 1, {"index", "format"}, "TABLE") : ArgsProblem(a, 1, {}, "TABLE");
  if (!p.empty()) return UsageError(cmd, p);
  const std::string table = ToCp(a.words[0]);
  const size_t dots = table.find("..");
  // TABLE needs ".." with at least one character after it: "stock..cards" passes, "stock.." and
  // "cards" are refused.
  if (dots == std::string::npos || dots + 2 >= table.size()) {
    ReportError("with --sql, TABLE is catalogue..table, not '" + a.words[0] + "'");
    return 2;
  }
  if (!ReadConfig(config, passwordStdin)) return 1;
  TSqlSession session;
  if (!session.Open(table)) return 1;
  try {
    if (cmd == "info") return Info();
    if (cmd == "dump") return Dump(a);
    return Check();
  } catch (const EVexalSQLException& e) {
    ReportError("SQL Server: " + ToUtf8(e.what()));
  } catch (const EAdoError& e) {
    ReportError("SQL Server: " + ToUtf8(e.what()));
  }
  return 1;
}

#else
// A build without the SQL Server back end (the Windows build has no ODBC
// layer yet): the option is known, and refused with its reason.
int SqlMain(const std::string&, bool, int, char**) {
  ReportError("--sql: this build of lumora-tool has no SQL Server back end");
  return 2;
}
#endif

}  // namespace tool
