#include "bfbase_sql.h"

#include "Platform.h"
#include "SqlConnect.h"

namespace lumora::sql {

namespace {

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
    return rs && !rs->Eof() && !rs->Fields(size_t{0}).Value.IsNull();
  } catch (const EAdoError&) {
    RaiseSqlError(connection);
    throw;
  }
}

TSqlLoad LoadSqlMetadata(TAdoConnection& connection, std::string_view catalogue, std::string_view table,
                         TSqlMetadata& out) {
  out = TSqlMetadata{};
  // The metadata rows name the table in capitals.
  const std::string upper = SqlQuoted(plat::Cp1250UpperStr(table));
  const std::string fieldsRef = SqlTableRef(catalogue, "RDB$FIELDS");
  const std::string indicesRef = SqlTableRef(catalogue, "RDB$INDICES");
  try {
    if (!SqlTableExists(connection, SqlTableRef(catalogue, table))) return TSqlLoad::Absent;
    const int64_t n =
        FirstNumber(connection, "Select count(1) from " + fieldsRef + " where RDB$TABLE_NAME = " + upper);
    if (n < 1) return TSqlLoad::Absent;
    std::unique_ptr<TAdoRecordset> rs =
        connection.Execute("Select RDB$FIELD_NAME, RDB$FIELD_TYPE,RDB$FIELD_LEN from " + fieldsRef +
                           " where RDB$TABLE_NAME = " + upper + " order by RDB$FIELD_POSITION");
    for (; rs && !rs->Eof() && static_cast<int64_t>(out.Fields.size()) < n; rs->MoveNext()) {
      TDataDef f;
      f.Name = rs->Fields("RDB$FIELD_NAME").Value.AsText();
      const std::string type = rs->Fields("RDB$FIELD_TYPE").Value.AsText();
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
    if (m < 1) return TSqlLoad::Loaded;
    rs =
        connection.Execute("Select RDB$Index_NAME, RDB$ITEMS,RDB$DUPLICATE, RDB$Index_LEN from " +
                           indicesRef + "  where RDB$TABLE_NAME = " + upper + " order by RDB$Index_Position");
    for (; rs && !rs->Eof() && static_cast<int64_t>(out.Indexes.size()) < m; rs->MoveNext()) {
      TIdxDef x;
      x.Name = rs->Fields("RDB$INDEX_NAME").Value.AsText();
      x.KeyFields = ParseItems(rs->Fields("RDB$ITEMS").Value.AsText());
      x.Flags = rs->Fields("RDB$DUPLICATE").Value.AsBool() ? 0 : 2;
      x.KeyLength = static_cast<int32_t>(rs->Fields("RDB$INDEX_LEN").Value.AsInt());
      x.Present = true;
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

}  // namespace lumora::sql
