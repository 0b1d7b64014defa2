/*
 * Reads a table's field and index definitions from its catalogue's RDB$FIELDS and RDB$INDICES
 * rows, calls the lock and change-mark stored procedures, and writes rows with SQL text from the
 * statement builders. TSqlWriter uses a TSqlProcedures on the same connection to lock and unlock
 * rows and to mark the table changed after a successful write. Each path catches EAdoError and
 * passes the connection to RaiseSqlError, which may throw EVexalSQLException; when it returns, the
 * path answers with a status code instead.
 */
#include "bfbase_sql.h"

#include "Platform.h"
#include "SqlConnect.h"

namespace lumora::sql {

namespace {

// An empty result or a null recordset counts as 0, and an EAdoError is left to the caller's
// handler.
int64_t FirstNumber(TAdoConnection& c, const std::string& sql) {
  std::unique_ptr<TAdoRecordset> rs = c.Execute(sql);
  if (!rs || rs->Eof()) return 0;
  return rs->Fields(size_t{0}).Value.AsInt();
}

// The definitions must stay empty when a read fails part-way.
TSqlLoad Failed(TAdoConnection& c, TSqlMetadata& out) {
  out = TSqlMetadata{};
  RaiseSqlError(c);
  return TSqlLoad::Failed;
}

}  // namespace

bool SqlTableExists(TAdoConnection& connection, std::string_view qualified) {
  try {
    std::unique_ptr<TAdoRecordset> rs = connection.Execute("SELECT OBJECT_ID(" + SqlQuoted(qualified) + ")");
    // OBJECT_ID gives NULL for an unknown name, so a null value means the table is absent.
    return rs && !rs->Eof() && !rs->Fields(size_t{0}).Value.IsNull();
  } catch (const EAdoError&) {
    RaiseSqlError(connection);
    // When RaiseSqlError returns, the original EAdoError goes on, so callers cannot mistake a
    // failure for absence.
    throw;
  }
}

TSqlLoad LoadSqlMetadata(TAdoConnection& connection, std::string_view catalogue, std::string_view table,
                         TSqlMetadata& out) {
  // Cleared first so that each early return leaves the definitions empty.
  out = TSqlMetadata{};
  // The metadata rows name the table in capitals.
  const std::string upper = SqlQuoted(plat::Cp1250UpperStr(table));
  const std::string fieldsRef = SqlTableRef(catalogue, "RDB$FIELDS");
  const std::string indicesRef = SqlTableRef(catalogue, "RDB$INDICES");
  try {
    // A failure here reaches the handler below as EAdoError and becomes Failed, never Absent.
    if (!SqlTableExists(connection, SqlTableRef(catalogue, table))) return TSqlLoad::Absent;
    const int64_t n =
        FirstNumber(connection, "Select count(1) from " + fieldsRef + " where RDB$TABLE_NAME = " + upper);
    if (n < 1) return TSqlLoad::Absent;
    std::unique_ptr<TAdoRecordset> rs =
        connection.Execute("Select RDB$FIELD_NAME, RDB$FIELD_TYPE,RDB$FIELD_LEN from " + fieldsRef +
                           " where RDB$TABLE_NAME = " + upper + " order by RDB$FIELD_POSITION");
    // n caps the fields at the counted rows even if the select returns more; a recordset that ends
    // early leaves fewer.
    for (; rs && !rs->Eof() && static_cast<int64_t>(out.Fields.size()) < n; rs->MoveNext()) {
      TDataDef f;
      f.Name = rs->Fields("RDB$FIELD_NAME").Value.AsText();
      const std::string type = rs->Fields("RDB$FIELD_TYPE").Value.AsText();
      // The type is the first character of the stored text, and an empty text gives type 0.
      f.Type = type.empty() ? 0 : type[0];
      f.Size = static_cast<uint8_t>(rs->Fields("RDB$FIELD_LEN").Value.AsInt());
      f.Present = true;
      out.Fields.push_back(f);
    }
    out.RecordSize = LayoutDataDefs(out.Fields);

    // Which column of "select *" each field is: the first field of the
    // column's name, ignoring case.
    rs = connection.Execute("SET FMTONLY ON select * from " + SqlTableRef(catalogue, table) +
                            " SET FMTONLY OFF");
    // p is the 0-based position in "select *". A field whose name matches no column keeps the
    // Column it had.
    for (size_t p = 0; rs && p < rs->FieldCount(); ++p) {
      const std::string name = plat::Cp1250UpperStr(rs->FieldInfo(p).Name);
      for (TDataDef& f : out.Fields) {
        if (plat::Cp1250UpperStr(f.Name) != name) continue;
        f.Column = static_cast<int32_t>(p);
        break;
      }
    }

    const int64_t m =
        FirstNumber(connection, "Select count(1) from " + indicesRef + "  where RDB$TABLE_NAME = " + upper);
    // With no index rows, the fields alone make a complete load.
    if (m < 1) return TSqlLoad::Loaded;
    rs =
        connection.Execute("Select RDB$Index_NAME, RDB$ITEMS,RDB$DUPLICATE, RDB$Index_LEN from " +
                           indicesRef + "  where RDB$TABLE_NAME = " + upper + " order by RDB$Index_Position");
    for (; rs && !rs->Eof() && static_cast<int64_t>(out.Indexes.size()) < m; rs->MoveNext()) {
      TIdxDef x;
      x.Name = rs->Fields("RDB$INDEX_NAME").Value.AsText();
      x.KeyFields = ParseItems(rs->Fields("RDB$ITEMS").Value.AsText());
      // Flags 2 marks a key without duplicates, and 0 marks one with duplicates allowed.
      x.Flags = rs->Fields("RDB$DUPLICATE").Value.AsBool() ? 0 : 2;
      x.KeyLength = static_cast<int32_t>(rs->Fields("RDB$INDEX_LEN").Value.AsInt());
      x.Present = true;
      // Each key byte is taken as a 0-based field number, and the names are joined by ";".
      // Example: keys 0 and 2 over fields NAME, CODE and CITY give "NAME;CITY".
      for (char k : x.KeyFields) {
        const auto f = static_cast<uint8_t>(k);
        if (!x.ColumnNames.empty()) x.ColumnNames += ';';
        if (f < out.Fields.size()) x.ColumnNames += out.Fields[f].Name;
      }
      out.Indexes.push_back(x);
    }
    return TSqlLoad::Loaded;
  } catch (const EAdoError&) {
    return Failed(connection, out);
  }
}

// ---- Locks and change marks ---------------------------------------------------------------

TAdoCommand TSqlProcedures::Call(const char* procedure, const TSqlTableName& t, bool withAcid) {
  // Parameters go in this order: return value, ACID when wanted, catalogue, table. The row and
  // output parameters that callers append follow these.
  TAdoCommand cmd;
  cmd.ActiveConnection = &c_;
  cmd.CommandType = adCmdStoredProc;
  cmd.CommandText = SqlTableRef("Vexal", procedure);
  cmd.Append(TAdoCommand::CreateParameter("@RETURN_VALUE", adInteger, adParamReturnValue, 4));
  if (withAcid)
    cmd.Append(TAdoCommand::CreateParameter("@ACID", adInteger, adParamInput, 4, TAdoValue::Int(acid_)));
  cmd.Append(
      TAdoCommand::CreateParameter("Catalog", adVarChar, adParamInput, 256, TAdoValue::Text(t.Catalogue)));
  cmd.Append(TAdoCommand::CreateParameter("Table", adVarChar, adParamInput, 256, TAdoValue::Text(t.Table)));
  return cmd;
}

// The call's return value; -10 when the call failed.
int32_t TSqlProcedures::Run(TAdoCommand& cmd) {
  // The return value is read only after a successful run; a failure skips it and answers -10 once
  // RaiseSqlError returns.
  try {
    cmd.Execute(adCmdStoredProc);
    return static_cast<int32_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt());
  } catch (const EAdoError&) {
    RaiseSqlError(c_);
    return -10;
  }
}

TSqlProcedures::TLockOwner TSqlProcedures::ReadLock(const TSqlTableName& t, const int32_t* row) {
  // The row form adds @Row before the outputs; ACID and Type are outputs, with Type starting as
  // "A".
  TAdoCommand cmd = Call(row ? "sp_bfReadRowLock" : "sp_bfReadTableLock", t, false);
  if (row) cmd.Append(TAdoCommand::CreateParameter("@Row", adInteger, adParamInput, 4, TAdoValue::Int(*row)));
  cmd.Append(TAdoCommand::CreateParameter("ACID", adInteger, adParamOutput, 4, TAdoValue::Int(0)));
  cmd.Append(TAdoCommand::CreateParameter("Type", adVarChar, adParamOutput, 1, TAdoValue::Text("A")));
  TLockOwner o;
  o.answer = Run(cmd);
  // The owner's ACID is read only for answer 1; otherwise acid stays 0.
  if (o.answer == 1) o.acid = static_cast<int32_t>(cmd.Parameter("ACID").Value.AsInt());
  return o;
}

int32_t TSqlProcedures::RowLockState(const TSqlTableName& t, int32_t row) {
  const TLockOwner o = ReadLock(t, &row);
  // Example with acid_ 7: answer 1 with ACID 7 gives 0, and ACID 9 gives 1. Any other answer
  // passes unchanged.
  return o.answer == 1 && o.acid == acid_ ? 0 : o.answer;
}

int32_t TSqlProcedures::TableLockState(const TSqlTableName& t) {
  const TLockOwner o = ReadLock(t, nullptr);
  // Answer 1 keeps its value when this station holds the lock and turns into -1 when another
  // station does.
  return o.answer == 1 && o.acid != acid_ ? -1 : o.answer;
}

int32_t TSqlProcedures::LockRow(const TSqlTableName& t, int32_t row) {
  // Held by this station already (the raw answer: "not locked" is 0 too).
  const TLockOwner o = ReadLock(t, &row);
  if (o.answer == 1 && o.acid == acid_) return 0;
  TAdoCommand cmd = Call("sp_bfLockRow", t, true);
  cmd.Append(TAdoCommand::CreateParameter("@Row", adInteger, adParamInput, 4, TAdoValue::Int(row)));
  cmd.Append(TAdoCommand::CreateParameter("Type", adVarChar, adParamInput, 1, TAdoValue::Text("R")));
  const int32_t r = Run(cmd);
  // Any positive answer becomes 0, while 0, negatives and the -10 of a failed call pass as they
  // are.
  return r > 0 ? 0 : r;
}

bool TSqlProcedures::UnlockRow(const TSqlTableName& t, int32_t row) {
  TAdoCommand cmd = Call("sp_bfUnlockRow", t, true);
  cmd.Append(TAdoCommand::CreateParameter("@Row", adInteger, adParamInput, 4, TAdoValue::Int(row)));
  // True only for answer 0, so a failed call (-10) reads as false.
  return Run(cmd) == 0;
}

int32_t TSqlProcedures::UnlockAllRows(const TSqlTableName& t) {
  TAdoCommand cmd = Call("sp_bfUnlockAllRows", t, true);
  return Run(cmd);
}

bool TSqlProcedures::UnlockTable(const TSqlTableName& t) {
  TAdoCommand cmd = Call("sp_bfUnlockTable", t, true);
  return Run(cmd) == 0;
}

bool TSqlProcedures::WriteChangeMark(const TSqlTableName& t) {
  TAdoCommand cmd = Call("sp_bfWriteTabChangeMark", t, true);
  return Run(cmd) == 0;
}

bool TSqlProcedures::TableChanged(const TSqlTableName& t, int32_t* acidOut, std::string* time) {
  TAdoCommand cmd = Call("sp_bfReadTableChanged", t, true);
  // The outputs start as -1 and empty. A failed call returns before they are read, so acidOut and
  // time stay untouched.
  cmd.Append(TAdoCommand::CreateParameter("@ACIDout", adInteger, adParamOutput, 4, TAdoValue::Int(-1)));
  cmd.Append(TAdoCommand::CreateParameter("Time", adVarChar, adParamOutput, 32, TAdoValue::Text("")));
  const int32_t r = Run(cmd);
  if (r == -10) return false;
  if (acidOut) *acidOut = static_cast<int32_t>(cmd.Parameter("@ACIDout").Value.AsInt());
  if (time) *time = cmd.Parameter("Time").Value.AsText();
  // Any answer other than 0 gives false, after the outputs have been copied.
  return r == 0;
}

// ---- Writes ------------------------------------------------------------------------------

bool TSqlWriter::Duplicate() const {
  // Native error 2601 in the connection's collection marks a duplicate key. Callers test it before
  // RaiseSqlError, which may leave by throwing.
  for (const TAdoError& e : c_.Errors())
    if (e.NativeError == 2601) return true;
  return false;
}

int32_t TSqlWriter::InsertRow(const uint8_t* edit) {
  try {
    std::unique_ptr<TAdoRecordset> rs = c_.Execute(InsertRowStatement(t_.Catalogue, t_.Table, defs_, edit));
    // The insert's own result comes first; the identity select follows.
    int32_t id = 0;
    // A missing or empty second result leaves id 0, and the change mark is still written.
    if (rs && rs->NextRecordset() && !rs->Eof())
      id = static_cast<int32_t>(rs->Fields(size_t{0}).Value.AsInt());
    p_.WriteChangeMark(t_);
    return id;
  } catch (const EAdoError&) {
    const bool duplicate = Duplicate();
    RaiseSqlError(c_);
    return duplicate ? -2 : -1;
  }
}

int32_t TSqlWriter::UpdateRow(int32_t row, const uint8_t* readCopy, const uint8_t* edit, bool unlockAfter,
                              bool checkOld, bool changedOnly) {
  // The statement is built before the unlock, and the unlock runs even when nothing is sent or the
  // execute fails.
  const std::string sql =
      UpdateRowStatement(t_.Catalogue, t_.Table, defs_, row, readCopy, edit, checkOld, changedOnly);
  if (unlockAfter) p_.UnlockRow(t_, row);
  // An empty statement sends nothing and writes no change mark.
  if (sql.empty()) return 0;
  try {
    int64_t affected = -1;
    c_.Execute(sql, &affected, adCmdText);
    // With the old values in the condition no row matched: another station
    // changed the row (or deleted it) since it was read.
    if (checkOld && affected == 0) return 3;
    p_.WriteChangeMark(t_);
    return 0;
  } catch (const EAdoError&) {
    const bool duplicate = Duplicate();
    RaiseSqlError(c_);
    return duplicate ? 2 : 5;
  }
}

int32_t TSqlWriter::DeleteRow(int32_t row) {
  p_.LockRow(t_, row);  // its answer does not matter: the delete decides
  try {
    c_.Execute(DeleteRowStatement(t_.Catalogue, t_.Table, row), nullptr, adCmdText);
  } catch (const EAdoError&) {
    RaiseSqlError(c_);
    return 3;
  }
  // The change mark and the unlock follow only a successful delete; a failed one returns 3 before
  // reaching them.
  p_.WriteChangeMark(t_);
  p_.UnlockRow(t_, row);
  return 0;
}

int32_t TSqlWriter::WriteMemo(int32_t row, std::string_view fieldName, std::string_view text) {
  int32_t result = 0;
  try {
    c_.Execute(WriteMemoStatement(t_.Catalogue, t_.Table, fieldName, text, row), nullptr,
               adCmdText | adExecuteNoRecords);
    p_.WriteChangeMark(t_);
  } catch (const EAdoError&) {
    // A duplicate key ends here with 2. Any other failure keeps 5 but still goes on to the
    // existence check.
    result = Duplicate() ? 2 : 5;
    RaiseSqlError(c_);
    if (result == 2) return 2;
  }
  try {
    std::unique_ptr<TAdoRecordset> rs = c_.Execute(
        "select RowID from " + SqlTableRef(t_.Catalogue, t_.Table) + " where RowID=" + std::to_string(row));
    // A missing row gives 3 and overrides 5: a failed write on a deleted row reports 3, while one
    // on an existing row reports 5.
    if (!rs || rs->Eof()) return 3;
  } catch (const EAdoError&) {
    // A failed check keeps the result of the write.
    RaiseSqlError(c_);
  }
  return result;
}

}  // namespace lumora::sql
