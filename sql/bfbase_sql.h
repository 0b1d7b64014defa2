// bfbase_sql: the SQL back end's view of a table. A table lives in a
// catalogue ("[" + catalogue + "]..[" + table + "]") beside two metadata
// tables, RDB$FIELDS and RDB$INDICES, that hold its field and index
// definitions; opening a slot reads them into the same definitions the
// native tables carry in their files.
#pragma once

#include <string>
#include <string_view>

#include "AdoOdbc.h"
#include "SQLFunc.h"

namespace lumora::sql {

// Whether the server knows the table (OBJECT_ID is not NULL). qualified is
// "[catalogue]..[table]". A failed query raises EAdoError after
// RaiseSqlError.
bool SqlTableExists(TAdoConnection& connection, std::string_view qualified);

// A table's definitions as RDB$FIELDS and RDB$INDICES describe them.
struct TSqlMetadata {
  TDataDefs Fields;        // in field order, with sizes, offsets and columns
  TIdxDefs Indexes;        // in index order
  int32_t RecordSize = 4;  // record buffer bytes, the 4-byte header included
};

// What a load found. Only an absent table (or one without RDB$FIELDS rows)
// may be created from a definition procedure: creation drops a table of that
// name, so a query that failed must never be taken for "not there".
enum class TSqlLoad { Loaded, Absent, Failed };

// Reads the definitions of catalogue..table. Absent when the table does not
// exist or has no RDB$FIELDS rows; Failed when a query failed (server errors
// go through RaiseSqlError first, which raises for a broken connection). The
// definitions are empty unless Loaded. A table without RDB$INDICES rows has
// no indexes.
TSqlLoad LoadSqlMetadata(TAdoConnection& connection, std::string_view catalogue, std::string_view table,
                         TSqlMetadata& out);

// ---- Locks and change marks ---------------------------------------------------------------

// A table as the procedures name it.
struct TSqlTableName {
  std::string Catalogue, Table;
};

// The lock and change-mark procedures of the database "Vexal", called as the
// back end calls them: "[Vexal]..[procedure]", the return value first, then
// the station's ACID where the procedure takes one, catalogue and table. A
// failed call goes through RaiseSqlError and answers -10 (false).
class TSqlProcedures {
 public:
  TSqlProcedures(TAdoConnection& connection, int32_t acid) : c_(connection), acid_(acid) {}
  int32_t Acid() const { return acid_; }

  // 0: the row is locked for this station (already, or now); otherwise the
  // procedure's answer (0 or less).
  int32_t LockRow(const TSqlTableName& t, int32_t row);
  // 1 locked by this station, -1 by another; other answers as given.
  int32_t TableLockState(const TSqlTableName& t);
  // 0 locked by this station; 1 by another; other answers as given.
  int32_t RowLockState(const TSqlTableName& t, int32_t row);
  bool UnlockRow(const TSqlTableName& t, int32_t row);
  int32_t UnlockAllRows(const TSqlTableName& t);
  bool UnlockTable(const TSqlTableName& t);
  bool WriteChangeMark(const TSqlTableName& t);
  // True when another station changed the table since this one looked; the
  // changing station and the time as the procedure gives them.
  bool TableChanged(const TSqlTableName& t, int32_t* acidOut = nullptr, std::string* time = nullptr);

 private:
  struct TLockOwner {
    int32_t answer = -10, acid = 0;
  };
  TLockOwner ReadLock(const TSqlTableName& t, const int32_t* row);
  TAdoCommand Call(const char* procedure, const TSqlTableName& t, bool withAcid);
  int32_t Run(TAdoCommand& cmd);

  TAdoConnection& c_;
  int32_t acid_;
};

// ---- Writes ------------------------------------------------------------------------------

// Writes rows of one table through the connection, with the change mark
// after each write. Record buffers are in the layout of the definitions.
class TSqlWriter {
 public:
  TSqlWriter(TAdoConnection& connection, TSqlProcedures& procedures, const TSqlTableName& table,
             const TDataDefs& defs)
      : c_(connection), p_(procedures), t_(table), defs_(defs) {}

  // > 0 the new row id; 0 the server inserted nothing; -1 failure; -2 a
  // duplicate key (native 2601).
  int32_t InsertRow(const uint8_t* edit);
  // 0 stored; 2 duplicate key; 3 (with checkOld) no row held the old values
  // any more, nothing stored; 5 other failure. The row lock is released
  // first with unlockAfter; with changedOnly and nothing changed nothing is
  // sent.
  int32_t UpdateRow(int32_t row, const uint8_t* readCopy, const uint8_t* edit, bool unlockAfter,
                    bool checkOld, bool changedOnly);
  // 0 deleted; 3 failure.
  int32_t DeleteRow(int32_t row);
  // 0; 2 duplicate key; 3 the row no longer exists; 5 other failure.
  int32_t WriteMemo(int32_t row, std::string_view fieldName, std::string_view text);

 private:
  bool Duplicate() const;
  TAdoConnection& c_;
  TSqlProcedures& p_;
  TSqlTableName t_;
  const TDataDefs& defs_;
};

}  // namespace lumora::sql
