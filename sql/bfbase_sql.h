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

}  // namespace lumora::sql
