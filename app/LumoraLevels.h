// Stock levels of one card per permitted warehouse, with the total over those
// warehouses, written into the work table (slot 0) from which the levels grid
// and the totals strip are drawn.
//
// Quantities are 80-bit extended reals as Vexal stores them; every sum and
// difference is taken in long double, which on x86-64 is that format.
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraLogin.h"
#include "bfbase.h"

static_assert(LDBL_MANT_DIG == 64 && sizeof(long double) >= 10, "quantities need the 80-bit extended format");

// ---- Texts (code page 1250) -----------------------------------------------------------

inline constexpr char kWarehouseNotFound[] = "[sklad nenalezen]";
inline constexpr char kTotalRowName[] = "Celkem za povolen\351 sklady";  // Celkem za povolené sklady
inline constexpr char kMsgCannotAppendWorkRow[] =
    "Nelze p\370idat z\341znam do pomocn\351 datab\341ze!";  // Nelze přidat záznam do pomocné databáze!
inline constexpr char kMsgCannotEmptyWorkTable[] =
    "Nelze vypr\341zdnit pomocnou datab\341zi!";  // Nelze vyprázdnit pomocnou databázi!

inline constexpr char kMsgCannotReadStock[] =
    "Nelze \350\355st datab\341zi skladov\375ch z\341sob!";  // Nelze číst databázi skladových zásob!

// ---- Computation ------------------------------------------------------------------------

// A read of one of Vexal's tables failed in the middle of the computation:
// the levels would lack records, so none are shown. Carries the table and the
// engine's code for whoever names the cause (the table layer's report went
// to its message hook).
class EStockReadError : public EAppError {
 public:
  EStockReadError(TBFTable table, int32_t code, uint16_t osError)
      : EAppError(kMsgCannotReadStock), Table(table), Code(code), OsError(osError) {}
  TBFTable Table;
  int32_t Code;
  uint16_t OsError;
};

struct TLevelsResult {
  int Rows = 0;           // warehouse rows written (a total row follows when > 0)
  long double P = 0;      // total available for sale, clamped at 0
  bool Computed = false;  // the card's records were read (false: the work table stays empty)
};

// Rebuilds the work table for the card that is current in "SkSezZas" (slot
// 11, the card grid's table): empties it, then, when cardGridHasRows, writes
// one row per record of that card in a permitted warehouse and a total row.
// The three tables are re-opened for the computation and closed again, which
// gives the card grid and the levels grid back their position, index and
// filter, also when an exception leaves. Raises EAppError
// kMsgCannotAppendWorkRow when a row cannot be stored,
// kMsgCannotEmptyWorkTable when the old rows cannot be removed, and
// EStockReadError when a seek or step in "SkSezZas" or "SkSezSkl" fails. The work
// table must be open (CreateWorkTable).
TLevelsResult ComputeStockLevels(bool cardGridHasRows, std::string_view konfigName,
                                 const TPermittedWarehouses& permitted);

// The work table's filter: accepts the warehouse rows ("Soucty" 0) and
// refuses the total row.
int LevelsRowFilter();
// Installs it on the work table (BFSetFilter).
int InstallLevelsRowFilter();

// ---- Refresh of the levels view -------------------------------------------------------------

// What RefreshLevels needs from the main window's levels grid and totals strip.
class TLevelsView {
 public:
  virtual ~TLevelsView() = default;
  virtual bool LevelsGridShown() = 0;  // open and visible
  virtual bool CardGridHasRows() = 0;  // card grid open with at least one row
  virtual void RefreshLevelsGrid() = 0;
  virtual int LevelsGridRowCount() = 0;
  virtual void ShowTotalsStrip(bool show) = 0;
  virtual void FillTotalsStrip() = 0;  // from the total row
};

// ComputeStockLevels, then the grid and the totals strip; nothing while the
// levels grid is not shown.
void RefreshLevels(TLevelsView& view, std::string_view konfigName, const TPermittedWarehouses& permitted);

// ---- Reading the work table ------------------------------------------------------------------

// One record of the work table.
struct TLevelsRow {
  int32_t CKmK = 0;
  int32_t Sklad = 0;
  std::string NazevSkl;  // code page 1250
  std::string NazevMJ;
  long double Zasoba = 0, Objednano = 0, Rezervace = 0, KProdeji = 0, Predpok = 0, CelkProd = 0;
  bool Soucty = false;
};

// Visits the work table as the levels view shows it: the warehouse rows in
// the order of the "NazevSkl" index through LevelsRowFilter, then the total
// row found by a seek of 1 on the "Soucty" index. The work table is current
// on its record during each call (read it with FieldByName or the BF field
// operations). The table is re-opened for the visit and left as it was.
// Returns false when the re-open or the walk failed.
bool VisitLevels(const std::function<void()>& onRow, const std::function<void()>& onTotal);

// The current work-table record.
TLevelsRow ReadLevelsRow();
// The warehouse rows and the total row (nullopt when there is none).
struct TLevels {
  std::vector<TLevelsRow> Rows;
  std::optional<TLevelsRow> Total;
};
TLevels ReadLevels();
