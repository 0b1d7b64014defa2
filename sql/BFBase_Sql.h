// The SQL back end of the table layer: every table operation on a SQL Server
// table, behind the table layer's back-end seam (BFRegisterSQL, mode 1).
//
// Design notes:
// - One connection per process (TBFSQL), opened by BFInit with the settings
//   statement; the station registers through sp_bfLogin and holds its row
//   locks and change marks under the ACID it gets.
// - A slot (TBFSQLItem) reads its table's definitions from RDB$FIELDS and
//   RDB$INDICES and builds an in-memory fileblock from them, so the facade's
//   field access, record buffers and definitions work as on native tables.
//   Records never carry a link word or scrambling here.
// - Moves go through a keyset cursor that holds no server cursor: a window of
//   up to five row ids in the order of the current index, asked for afresh
//   from the current row's key and row id when a move runs off it, and a
//   cache of 100 rows fetched by row id.
// - Record order (index 255) is row-id order, as record-number order is on
//   native tables.
#pragma once

#include <cstdint>

#include "AdoOdbc.h"
#include "bfbase.h"
#include "bfbase_sql.h"

namespace lumora::sql {

// The back end; BFRegisterSqlBackend puts it behind the seam.
TBFBackend& BFSqlBackend();
void BFRegisterSqlBackend();

// The station's access id while the back end is initialised (0 otherwise).
int32_t BFSqlAcid();
// The back end's connection while it is initialised (nullptr otherwise), for
// tools and tests.
TAdoConnection* BFSqlConnection();

// The network registration in its SQL form, for the application's own
// calls: BFInit registers the station already, so registering again keeps
// that one position (a second sp_bfLogin would hold two); the release
// (sp_bfReleaseLocks, sp_bfLogout) acts once, whether the application or
// BFDone asks first. -1 when the back end is not initialised.
int SqlNetRegister();
void SqlNetUnregister();
uint16_t SqlNetStationId();  // the ACID, 0 when not registered

// Writes the text of memo field `field` of the current row (the field's
// marker is the caller's). 0; 3 the row is gone; 2 or 5 a server failure;
// -10 a bad or closed table, no current row or no M field.
int BFSqlWriteMemo(TBFTable t, uint8_t field, std::string_view text);

// The definitions an open table's slot read from the metadata tables, and
// its catalogue and table; nullptr for a bad or closed table.
const TSqlMetadata* BFSqlMetadata(TBFTable t);
const TSqlTableName* BFSqlTable(TBFTable t);

// How many times a put repeats an update that failed for another reason than
// a duplicate key before it gives up with -1.
constexpr int kSqlPutRetries = 3;

}  // namespace lumora::sql
