#include "LumoraLevels.h"

#include "LumoraTables.h"

namespace {

// Empties the work table past any filter, then installs the levels filter.
// The table is the program's own: it goes at once, not record by record.
void EmptyWorkTable() {
  BFSetFilter(kTabWork, nullptr, nullptr);
  const int r = BFClearTable(kTabWork);
  InstallLevelsRowFilter();
  if (r < 0) throw EAppError(kMsgCannotEmptyWorkTable);
}

struct TWorkFields {
  TBFField CKmK, Sklad, NazevSkl, NazevMJ, Zasoba, Objednano, Rezervace, KProdeji, Predpok, CelkProd, Soucty;
  TWorkFields()
      : CKmK(FieldByName(kTabWork, fld::kCKmK)),
        Sklad(FieldByName(kTabWork, fld::kSklad)),
        NazevSkl(FieldByName(kTabWork, fld::kNazevSkl)),
        NazevMJ(FieldByName(kTabWork, fld::kNazevMJ)),
        Zasoba(FieldByName(kTabWork, fld::kZasoba)),
        Objednano(FieldByName(kTabWork, fld::kObjednano)),
        Rezervace(FieldByName(kTabWork, fld::kRezervace)),
        KProdeji(FieldByName(kTabWork, fld::kKProdeji)),
        Predpok(FieldByName(kTabWork, fld::kPredpok)),
        CelkProd(FieldByName(kTabWork, fld::kCelkProd)),
        Soucty(FieldByName(kTabWork, fld::kSoucty)) {}
};

// The amounts of a levels row: what can be sold and what is expected follow
// from them alike for a warehouse's row and for the total row.
void SetAmounts(const TWorkFields& w, long double z, long double o, long double rz) {
  w.Zasoba.SetExt(z);
  w.Objednano.SetExt(o);
  w.Rezervace.SetExt(rz);
  w.KProdeji.SetExt(z - rz);
  w.Predpok.SetExt((z - rz) + o);
}

}  // namespace

int LevelsRowFilter() {
  int result = kBFAccept;
  const uint8_t soucty = BFFieldNo(kTabWork, fld::kSoucty);
  if (soucty == kBFNoIndex) return kBFReject;
  const TBFSeekValue zero = TBFSeekValue::Bool(false);
  BFFilterRange(kTabWork, soucty, zero, true, result, zero);
  return result;
}

int InstallLevelsRowFilter() { return BFSetFilter(kTabWork, nullptr, LevelsRowFilter); }

namespace {

// The work table is the program's own and no other station opens it: it is
// rewritten under one write lock, its changes published once when the lock
// is dropped, rather than a lock and a publication for every row. The lock
// is on the work table alone; Vexal's tables are read as before.
class TWorkTableLock {
 public:
  TWorkTableLock() : held_(BFLock(kTabWork) == 0) {}  // else each write locks for itself
  ~TWorkTableLock() {
    if (held_) BFUnlock(kTabWork);
  }
  TWorkTableLock(const TWorkTableLock&) = delete;
  TWorkTableLock& operator=(const TWorkTableLock&) = delete;
  // Publishes the rows; rows that could not be published are not written.
  void Release() {
    if (!held_) return;
    held_ = false;
    if (BFUnlock(kTabWork) != 0) throw EAppError(kMsgCannotAppendWorkRow);
  }

 private:
  bool held_;
};

TLevelsResult ComputeLevels(bool cardGridHasRows, std::string_view konfigName,
                            const TPermittedWarehouses& permitted);

}  // namespace

TLevelsResult ComputeStockLevels(bool cardGridHasRows, std::string_view konfigName,
                                 const TPermittedWarehouses& permitted) {
  TWorkTableLock lock;
  TLevelsResult res = ComputeLevels(cardGridHasRows, konfigName, permitted);
  lock.Release();
  return res;
}

namespace {

TLevelsResult ComputeLevels(bool cardGridHasRows, std::string_view konfigName,
                            const TPermittedWarehouses& permitted) {
  TLevelsResult res;
  EmptyWorkTable();
  if (!cardGridHasRows || BFRecNo(kTabSkSezZas) == 0) return res;
  const auto card = static_cast<int32_t>(FieldByName(kTabSkSezZas, fld::kCislo).AsInt());

  // The nested open saves the grids' positions, indexes and filters and
  // removes the filters; the close below gives them back on every way out.
  const std::string tables = BFTables({kTabSkSezZas, kTabWork, kTabSkSezSkl});
  if (BFOpen(tables) != 0) return res;
  TBFCloser close(tables);
  res.Computed = true;

  const TBFField zCislo = FieldByName(kTabSkSezZas, fld::kCislo);
  const TBFField zSklad = FieldByName(kTabSkSezZas, fld::kSklad);
  const TBFField zZasoba = FieldByName(kTabSkSezZas, fld::kZasobaVx);
  const TBFField zObjednano = FieldByName(kTabSkSezZas, fld::kObjednanoVx);
  const TBFField zRezervace = FieldByName(kTabSkSezZas, fld::kRezervace);
  const TBFField zMJ = FieldByName(kTabSkSezZas, fld::kMJ);
  const TBFField sCislo = FieldByName(kTabSkSezSkl, fld::kCisloVx);
  const TBFField sNazev = FieldByName(kTabSkSezSkl, fld::kNazev);
  const TWorkFields w;

  const uint8_t cardIndex = SetIndexByFields(kTabSkSezZas, {fld::kCislo});
  const uint8_t whIndex = SetIndexByFields(kTabSkSezSkl, {fld::kCisloVx});

  // A failed read is not the end of the card's records: the levels would be
  // short without a word.
  auto failed = [](TBFTable t) { throw EStockReadError(t, FilerError, FilerOsError); };

  // Without the index the tables are read in record order.
  auto warehouseName = [&](int32_t s) -> std::string {
    bool found = false;
    if (whIndex != kBFNoIndex) {
      const int g = BFSeekKey(kTabSkSezSkl, TBFSeekValue::Int(s));
      if (g < 0) failed(kTabSkSezSkl);
      found = g == kBFMatchExact;
    } else {
      int r = BFTop(kTabSkSezSkl);
      for (; r == 0; r = BFNext(kTabSkSezSkl)) {
        if (sCislo.AsInt() == s) {
          found = true;
          break;
        }
      }
      if (r < 0) failed(kTabSkSezSkl);
    }
    return found ? sNazev.AsString() : std::string(kWarehouseNotFound);
  };

  // The rows are gathered first and written once P is known: each row is
  // appended with its "CelkProd" instead of being read back and put again,
  // and the work table ends the same (rows in the order read, record
  // numbers ascending, the sums taken in that order).
  struct TRow {
    int32_t s;
    long double z, o, rz;
    std::string mj, name;
  };
  std::vector<TRow> rows;
  long double p = 0;
  int r = 1;
  if (cardIndex != kBFNoIndex) {
    const int g = BFSeekKey(kTabSkSezZas, TBFSeekValue::Int(card));
    if (g < 0) failed(kTabSkSezZas);
    r = g == kBFMatchExact ? 0 : 1;
  } else {
    r = BFTop(kTabSkSezZas);
  }
  for (; r == 0; r = BFNext(kTabSkSezZas)) {
    if (zCislo.AsInt() != card) {
      if (cardIndex != kBFNoIndex) break;
      continue;
    }
    const auto s = static_cast<int32_t>(zSklad.AsInt());
    if (!WarehousePermitted(konfigName, permitted, s)) continue;
    TRow row{s, zZasoba.AsExt(), zObjednano.AsExt(), zRezervace.AsExt(), zMJ.AsString(), warehouseName(s)};
    p += row.z - row.rz;
    rows.push_back(std::move(row));
  }
  if (r < 0) failed(kTabSkSezZas);
  if (p < 0) p = 0;
  res.P = p;
  if (rows.empty()) return res;

  // The rows with P, and the sums for the total row of what they hold.
  long double sumZ = 0, sumO = 0, sumR = 0;
  for (const TRow& row : rows) {
    BFClearBuffer(kTabWork);
    w.CKmK.SetInt(card);
    w.Sklad.SetInt(row.s);
    w.NazevSkl.SetString(row.name);  // cut to the field's 50 characters
    w.NazevMJ.SetString(row.mj);     // and 10
    SetAmounts(w, row.z, row.o, row.rz);
    w.CelkProd.SetExt(p);
    w.Soucty.SetBool(false);
    if (BFAppend(kTabWork) < 0) throw EAppError(kMsgCannotAppendWorkRow);
    ++res.Rows;
    sumZ += w.Zasoba.AsExt();
    sumO += w.Objednano.AsExt();
    sumR += w.Rezervace.AsExt();
  }

  // The edit buffer still holds the last row: its unit and P stay.
  w.CKmK.SetInt(0);
  w.Sklad.SetInt(0);
  w.NazevSkl.SetString(kTotalRowName);
  SetAmounts(w, sumZ, sumO, sumR);
  w.CelkProd.SetExt(p);
  w.Soucty.SetBool(true);
  if (BFAppend(kTabWork) < 0) throw EAppError(kMsgCannotAppendWorkRow);
  return res;
}

}  // namespace

void RefreshLevels(TLevelsView& view, std::string_view konfigName, const TPermittedWarehouses& permitted) {
  if (!view.LevelsGridShown()) return;
  ComputeStockLevels(view.CardGridHasRows(), konfigName, permitted);
  view.RefreshLevelsGrid();
  if (view.LevelsGridRowCount() == 0) {
    EmptyWorkTable();
    view.RefreshLevelsGrid();
    view.ShowTotalsStrip(false);
  } else {
    view.ShowTotalsStrip(true);
    view.FillTotalsStrip();
  }
}

// ---- Reading the work table ------------------------------------------------------------------

bool VisitLevels(const std::function<void()>& onRow, const std::function<void()>& onTotal) {
  if (BFOpen(kTabWork) != 0) return false;
  TBFCloser close(BFTables({kTabWork}));
  InstallLevelsRowFilter();
  SetIndexByFields(kTabWork, {fld::kNazevSkl});
  int r = BFTop(kTabWork);
  for (; r == 0; r = BFNext(kTabWork)) onRow();
  if (r < 0) return false;
  BFSetFilter(kTabWork, nullptr, nullptr);
  if (SetIndexByFields(kTabWork, {fld::kSoucty}) != kBFNoIndex &&
      BFSeekKey(kTabWork, TBFSeekValue::Bool(true)) == kBFMatchExact)
    onTotal();
  return true;
}

TLevelsRow ReadLevelsRow() {
  const TWorkFields w;
  TLevelsRow row;
  row.CKmK = static_cast<int32_t>(w.CKmK.AsInt());
  row.Sklad = static_cast<int32_t>(w.Sklad.AsInt());
  row.NazevSkl = w.NazevSkl.AsString();
  row.NazevMJ = w.NazevMJ.AsString();
  row.Zasoba = w.Zasoba.AsExt();
  row.Objednano = w.Objednano.AsExt();
  row.Rezervace = w.Rezervace.AsExt();
  row.KProdeji = w.KProdeji.AsExt();
  row.Predpok = w.Predpok.AsExt();
  row.CelkProd = w.CelkProd.AsExt();
  row.Soucty = w.Soucty.AsBool();
  return row;
}

TLevels ReadLevels() {
  TLevels out;
  VisitLevels([&] { out.Rows.push_back(ReadLevelsRow()); }, [&] { out.Total = ReadLevelsRow(); });
  return out;
}
