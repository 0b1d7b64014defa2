/*
 * Sets up the user-configuration dialog's grids and the picker's grid over "Pristup", "UserSkl"
 * and "SkSezSkl", and adds and deletes the warehouses of a configuration in "UserSkl". Grid setup
 * looks up field and index numbers by name, so the tables must already be open. AddUserWarehouses
 * opens "UserSkl", makes its Agenda+KonfigName+Sklad index current and calls AddUserWarehouse for
 * each number, which takes the name from "SkSezSkl" through WarehouseName. Deletion works on the
 * record numbers the grid marked, or on the record the table is positioned on.
 */
#include "LumoraUserSkl.h"

#include "Browmain.h"
#include "CZCnvStr.h"
#include "LumoraLogin.h"
#include "LumoraViewState.h"

namespace {

// At most n characters; a shorter string is returned whole. For example, "Administrator" with n =
// 8 gives "Administ", the width of KonfigName.
std::string First(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

// The warehouse's name in "SkSezSkl", by its index on "Číslo".
std::string WarehouseName(int32_t number) {
  // Changes the current index of "SkSezSkl" on every call. The name is cut to 50 characters, the
  // width of NazevSkl.
  if (SetIndexByFields(kTabSkSezSkl, {fld::kCisloVx}) != kBFNoIndex &&
      BFSeekKey(kTabSkSezSkl, TBFSeekValue::Int(number)) == kBFMatchExact)
    return First(FieldByName(kTabSkSezSkl, fld::kNazev).AsString(), 50);
  return kWarehouseNotFound;
}

}  // namespace

void OpenUserConfigTables() {
  if (BFOpen(BFTables({kTabPristup, kTabUserSkl})) != 0) throw EAppError(kMsgCannotOpenAccess);
}

void SetupUsersGrid(BFBrowser& grid) {
  grid.Table = kTabPristup;
  grid.AddColumn(kTabPristup, FieldByName(kTabPristup, fld::kJmeno).No(), 0, "Jm\351no");  // Jméno
  grid.SetColumnWidth(0, 160);
  grid.AddColumn(kTabPristup, FieldByName(kTabPristup, fld::kKonfigName).No(), 1, "Konfigurace");
  grid.AddIndex(IndexByFields(kTabPristup, {fld::kJmeno}), "Jm\351no");
  grid.AddIndex(IndexByFields(kTabPristup, {fld::kKonfigName}), "Konfigurace");
  grid.EnabledMarked = false;
  grid.EnabledIndex = false;  // after AddIndex, which turns it on
}

void SetupUserWarehousesGrid(BFBrowser& grid) {
  grid.Table = kTabUserSkl;
  grid.AddColumn(kTabUserSkl, FieldByName(kTabUserSkl, fld::kSklad).No(), 0, "\310.skladu");  // Č.skladu
  grid.SetColumnWidth(0, 65);
  grid.AddColumn(kTabUserSkl, FieldByName(kTabUserSkl, fld::kNazevSkl).No(), -1,
                 "N\341zev skladu");  // Název skladu
  grid.SetColumnWidth(1, 247);
  grid.AddIndex(IndexByFields(kTabUserSkl, {fld::kSklad}), "\310.skladu");
  grid.EnabledMarked = true;
  grid.EnabledIndex = false;
}

void SetupPickerGrid(BFBrowser& grid, TBFTable slot) {
  grid.Table = slot;
  grid.AddColumn(slot, FieldByName(slot, fld::kCisloVx).No(), -1, fld::kCisloVx);
  grid.AddColumn(slot, FieldByName(slot, fld::kNazev).No(), -1, "N\341zev skladu");
  grid.SetColumnWidth(1, 300);
  grid.AddIndex(IndexByFields(slot, {fld::kCisloVx}), fld::kCisloVx);
  grid.EnabledMarked = true;
}

void RestoreAndOpenGrid(std::string_view name, BFBrowser& grid) {
  RestoreColumnLayout(name, grid);
  RestoreGridState(name, grid);
  grid.Open();
}

void SaveAndCloseGrid(std::string_view name, BFBrowser& grid) noexcept {
  try {
    SaveColumnLayout(name, grid);
    SaveGridState(name, grid);
  } catch (...) {
    // Losing a layout is better than losing the close.
  }
  grid.Close();
}

std::vector<int32_t> PickedWarehouses(BFBrowser& grid) {
  std::vector<int32_t> out;
  // Without rows the field is not even looked up.
  if (grid.RowCount() == 0) return out;
  const TBFField cislo = FieldByName(grid.Table, fld::kCisloVx);
  if (grid.MarkedRecords().empty()) {
    // With nothing marked, the grid's current row is turned into a record number so that the table
    // is positioned on it before "Číslo" is read.
    if (BFGo(grid.Table, grid.RowRecNo(grid.Row())) == 0) out.push_back(static_cast<int32_t>(cislo.AsInt()));
    return out;
  }
  const std::vector<int32_t> marked = grid.MarkedRecords();
  // Records that BFGo can no longer reach are skipped, not reported.
  for (int32_t rec : marked)
    if (BFGo(grid.Table, rec) == 0) out.push_back(static_cast<int32_t>(cislo.AsInt()));
  grid.UnmarkAll();
  return out;
}

int DeleteWarehouseRows(BFBrowser& grid) {
  if (grid.RowCount() == 0) return 0;
  const std::vector<int32_t> marked = grid.MarkedRecords();
  // With nothing marked, this positioning is what DeleteUserWarehouses deletes when it gets an
  // empty list.
  if (marked.empty()) BFGo(grid.Table, grid.RowRecNo(grid.Row()));
  const int deleted = DeleteUserWarehouses(marked);
  if (!marked.empty()) grid.UnmarkAll();
  grid.Refresh();
  return deleted;
}

TBFFilterProc SelectedUserFilter(std::string agendaCode, std::function<bool()> hasUsers) {
  // The fields are looked up once, when the filter is built, so a missing field raises here rather
  // than during filtering.
  const TBFField konfig = FieldByName(kTabUserSkl, fld::kKonfigName);
  const TBFField agenda = FieldByName(kTabUserSkl, fld::kAgenda);
  const TBFField userKonfig = FieldByName(kTabPristup, fld::kKonfigName);
  return [=] {
    if (!hasUsers()) return 0;
    // Re-read on every call, so the filter follows the current "Pristup" record.
    const TBFSeekValue k = TBFSeekValue::Str(First(userKonfig.AsString(), 8));
    const TBFSeekValue a = TBFSeekValue::Str(agendaCode);
    int result = 0;
    // Both ends of each range are the same value, so only records equal in KonfigName and in
    // Agenda can pass.
    BFFilterRange(kTabUserSkl, konfig.No(), k, true, result, k);
    BFFilterRange(kTabUserSkl, agenda.No(), a, true, result, a);
    return result;
  };
}

TWarehouseListOpen::TWarehouseListOpen() {
  if (BFOpen(kTabSkSezSkl) != 0) throw EAppError(kMsgCannotOpenWarehouseList);
}

TWarehouseListOpen::~TWarehouseListOpen() { BFClose(kTabSkSezSkl); }

void AddUserWarehouse(std::string_view agendaCode, std::string_view konfig, int32_t number) {
  const std::string agenda(agendaCode), konfig8 = First(konfig, 8);
  const TBFField fAgenda = FieldByName(kTabUserSkl, fld::kAgenda);
  const TBFField fKonfig = FieldByName(kTabUserSkl, fld::kKonfigName);
  const TBFField fSklad = FieldByName(kTabUserSkl, fld::kSklad);
  const TBFField fNazev = FieldByName(kTabUserSkl, fld::kNazevSkl);
  // Looked up before the seek because it moves only "SkSezSkl", not "UserSkl".
  const std::string name = WarehouseName(number);

  // The index compares through the Czech collation, where "SKLAD" and
  // "Sklad" are one key: walk the run of equal keys for the exact record, so
  // that another configuration's record is never taken for this one's.
  bool found = false;
  if (BFSeekFirst(kTabUserSkl, {TBFSeekValue::Str(agenda), TBFSeekValue::Str(konfig8),
                                TBFSeekValue::Int(number)}) == kBFMatchExact) {
    // Collation keys of the wanted values, padded to the field sizes, to recognise the run of
    // records that the index treats as equal.
    const std::string agendaKey = CzKey(agenda, static_cast<size_t>(fAgenda.Size()));
    const std::string konfigKey = CzKey(konfig8, static_cast<size_t>(fKonfig.Size()));
    // Walks forward while BFNext succeeds, starting from the record the seek found.
    for (int r = 0; r == 0; r = BFNext(kTabUserSkl)) {
      if (CzKey(fAgenda.AsString(), static_cast<size_t>(fAgenda.Size())) != agendaKey ||
          CzKey(fKonfig.AsString(), static_cast<size_t>(fKonfig.Size())) != konfigKey ||
          fSklad.AsInt() != number)
        break;
      // Byte comparison: a stored "SKLAD" has the same collation key as "Sklad" but does not
      // match, so without an exact match a new record is appended.
      if (fAgenda.AsString() == agenda && fKonfig.AsString() == konfig8) {
        found = true;
        break;
      }
    }
  }
  if (found) {
    // The table still stands on the matching record, so only the name is rewritten and BFPut
    // writes that record back.
    fNazev.SetString(name);
    if (BFPut(kTabUserSkl) != 0) throw EAppError(kMsgCannotAddWarehouse);
    return;
  }
  // Clears the buffer so that the fields of the record last read do not carry over into the
  // appended one.
  BFClearBuffer(kTabUserSkl);
  fKonfig.SetString(konfig8);
  fSklad.SetInt(number);
  fNazev.SetString(name);
  fAgenda.SetString(agenda);
  if (BFAppend(kTabUserSkl) != 0) throw EAppError(kMsgCannotAddWarehouse);
}

void AddUserWarehouses(std::string_view agendaCode, std::string_view konfig,
                       const std::vector<int32_t>& numbers) {
  // A failed open adds nothing and raises nothing.
  if (BFOpen(kTabUserSkl) != 0) return;
  // Closes "UserSkl" again, even when an addition raises.
  TBFCloser close(BFTables({kTabUserSkl}));
  if (SetIndexByFields(kTabUserSkl, {fld::kAgenda, fld::kKonfigName, fld::kSklad}) == kBFNoIndex)
    throw EAppError(kMsgCannotAddWarehouse);
  for (int32_t n : numbers) AddUserWarehouse(agendaCode, konfig, n);
}

int DeleteUserWarehouses(const std::vector<int32_t>& marked) {
  // With an empty list, the record the table is positioned on is deleted; a BFDelete result of 0
  // or more counts as one deletion.
  if (marked.empty()) return BFDelete(kTabUserSkl) >= 0 ? 1 : 0;
  int deleted = 0;
  for (int32_t r : marked)
    if (BFGo(kTabUserSkl, r) == 0 && BFDelete(kTabUserSkl) >= 0) ++deleted;
  return deleted;
}
