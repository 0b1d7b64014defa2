/*
 * Defines the fields and indexes of the program's own tables, gives the fixed slots their files,
 * finds indexes and fields by name, and creates and drops the stock-level work table.
 * CreateWorkTable stores the chosen name in gWorkTableName only after the table opened, and
 * DropWorkTable and CurrentWorkTableName read that name, so a drop deletes only the files of the
 * table last created.
 */
#include "LumoraTables.h"

#include <cstdio>

#include "Platform.h"

// ---- Definitions ---------------------------------------------------------------------

void DefineWorkTable() {
  using namespace fld;
  BFDefField(kCKmK, 'L', 4);        // 0
  BFDefField(kSklad, 'L', 4);       // 1
  BFDefField(kNazevSkl, 'C', 50);   // 2
  BFDefField(kNazevMJ, 'C', 10);    // 3
  BFDefField(kZasoba, 'E', 10);     // 4
  BFDefField(kObjednano, 'E', 10);  // 5
  BFDefField(kRezervace, 'E', 10);  // 6
  BFDefField(kKProdeji, 'E', 10);   // 7
  BFDefField(kPredpok, 'E', 10);    // 8
  BFDefField(kCelkProd, 'E', 10);   // 9
  BFDefField(kSoucty, 'B', 1);      // 10
  // One index per sortable field; "NazevMJ" and "CelkProd" have none.
  for (uint8_t f : {0, 1, 2, 4, 5, 6, 7, 8, 10}) BFDefIndex({f}, true);
}

void DefineUserSkl() {
  using namespace fld;
  BFDefField(kKonfigName, 'C', 8);  // 0
  BFDefField(kSklad, 'L', 4);       // 1
  BFDefField(kNazevSkl, 'C', 50);   // 2
  BFDefField(kPoradi, 'L', 4);      // 3
  BFDefField(kAgenda, 'C', 3);      // 4
  BFDefIndex({0}, true);
  BFDefIndex({1}, true);
  BFDefIndex({0, 1}, true);
  BFDefIndex({3}, true);
  BFDefIndex({2}, true);
  BFDefIndex({0, 3}, true);
  BFDefIndex({4, 0}, true);
  BFDefIndex({4, 1}, true);
  // This Agenda+KonfigName+Sklad key is the index that AddUserWarehouses makes current by its
  // field names.
  BFDefIndex({4, 0, 1}, true);
}

void DefineSetpVars() {
  using namespace fld;
  BFDefField(kSetupVarsU, 'C', 8);  // 0
  BFDefField(kSekce, 'C', 20);      // 1
  BFDefField(kProm, 'C', 20);       // 2
  BFDefField(kTyp, 'C', 1);         // 3
  BFDefField(kStr, 'C', 255);       // 4
  // The single index, which SelectSection finds by the names SetupVarsU, Sekce and Prom.
  BFDefIndex({0, 1, 2}, true);
}

// ---- Assignment ---------------------------------------------------------------------------

bool AssignTables(const TVexUtilConfig& link, const std::string& programDir) {
  // Makes sure a separator ends the folder, so the file names below can be appended directly.
  const std::string prog = vexcfg::WithTrailingBackslash(programDir);
  const std::string agenda = link.AgendaPath();
  bool ok = true;
  // A failed assignment only clears ok, so every remaining slot is still tried and the result is
  // false if any one failed.
  auto assign = [&](TBFTable t, const std::string& name, TBFDefProc def) {
    if (BFAssign(t, name, std::move(def)) != 0) ok = false;
  };
  assign(kTabUserSkl, prog + tabfile::kUserSkl, DefineUserSkl);
  assign(kTabSetpVars, prog + tabfile::kSetpVars, DefineSetpVars);
  // Vexal's tables: the definitions stored in their files, never a
  // definition of ours that could restructure them.
  assign(kTabSkSezZas, agenda + tabfile::kSkSezZas, nullptr);
  assign(kTabSkSezSkl, agenda + tabfile::kSkSezSkl, nullptr);
  assign(kTabSkSezSkp, agenda + tabfile::kSkSezSkp, nullptr);
  // "Pristup" lies under the data path, not the agenda path.
  assign(kTabPristup, link.DataPath() + tabfile::kPristup, nullptr);
  return ok;
}

bool AssignTables() { return AssignTables(LumoraConfig(), ProgramDir()); }

// ---- Indexes and fields by name -----------------------------------------------------------

namespace {

// Builds the key as one byte per field number, in the given order: for example, Agenda, KonfigName
// and Sklad in "UserSkl" give the bytes 4, 0, 1, which BFIndexNo compares with the index keys.
template <class Names>
uint8_t IndexOf(TBFTable t, const Names& names) {
  std::string list;
  for (const auto& name : names) {
    const uint8_t no = BFFieldNo(t, name);
    // An unknown name ends the search, so a shorter key made of the remaining names is never
    // matched.
    if (no == kBFNoIndex) return kBFNoIndex;
    list += static_cast<char>(no);
  }
  // No names means no index, rather than asking for an empty key.
  if (list.empty()) return kBFNoIndex;
  return BFIndexNo(t, list);
}

}  // namespace

uint8_t IndexByFields(TBFTable t, std::initializer_list<std::string_view> names) { return IndexOf(t, names); }

uint8_t IndexByFields(TBFTable t, const std::vector<std::string>& names) { return IndexOf(t, names); }

uint8_t SetIndexByFields(TBFTable t, std::initializer_list<std::string_view> names) {
  const uint8_t i = IndexOf(t, names);
  // A kBFNoIndex result is passed on as well, which leaves the table in record-number order.
  BFSetIdx(t, i);
  return i;
}

uint8_t SetIndexByFields(TBFTable t, const std::vector<std::string>& names) {
  const uint8_t i = IndexOf(t, names);
  BFSetIdx(t, i);
  return i;
}

uint8_t TBFField::FirstByte() const {
  const uint8_t* p = BFFieldPtr(table_, no_);
  // Gives 0 when the table layer returns no pointer for the field.
  return p ? *p : 0;
}

TBFField FieldByName(TBFTable t, std::string_view name) {
  const uint8_t no = BFFieldNo(t, name);
  if (no == kBFNoIndex) {
    std::string table = BFTableName(t);
    // Keeps only the file name in the message: for example, "C:\Data\SkSezZas" becomes "SkSezZas".
    const size_t slash = table.find_last_of("\\/");
    if (slash != std::string::npos) table.erase(0, slash + 1);
    throw EAppError(std::string(kMsgMissingField) + table + "." + std::string(name));
  }
  return TBFField(t, no);
}

// ---- Work table ------------------------------------------------------------------------------

namespace {

std::string gWorkTableName;

const char* const kTableExts[] = {".dat", ".dix", ".dia", ".mdt", ".mix", ".mdi"};

void DeleteTableFiles(const std::string& name) {
  for (const char* ext : kTableExts) plat::FileDelete(name + ext);
}

}  // namespace

std::string WorkTableName(const std::string& dir, int n) {
  char digits[16];
  // Pads to five digits: n = 42 gives "Tmp00042".
  std::snprintf(digits, sizeof digits, "%05d", n);
  return vexcfg::WithTrailingBackslash(dir) + tabfile::kWorkPrefix + digits;
}

void CreateWorkTable(const std::string& tmpDir) {
  std::string name;
  for (int n = 1; n <= 65535; ++n) {
    std::string candidate = WorkTableName(tmpDir, n);
    // Only the ".dat" file decides whether a name is free.
    if (!plat::FileExists(candidate + ".dat")) {
      name = std::move(candidate);
      break;
    }
  }
  // Reached only when all 65535 names are taken.
  if (name.empty()) throw EAppError(kMsgCannotCreateWorkTable);
  // A work table still open in slot 0 keeps its assignment; opening it again
  // would only nest on the old table.
  if (BFAssign(kTabWork, name, DefineWorkTable) != 0) throw EAppError(kMsgCannotCreateWorkTable);
  if (BFOpen(kTabWork) != 0) {
    // The name was never stored, so DropWorkTable would not remove these partial files; they are
    // deleted here.
    DeleteTableFiles(name);
    throw EAppError(kMsgCannotCreateWorkTable);
  }
  gWorkTableName = std::move(name);
}

void DropWorkTable() {
  // Closes slot 0 even when no name is recorded, and only then returns.
  BFClose(kTabWork);
  if (gWorkTableName.empty()) return;
  DeleteTableFiles(gWorkTableName);
  gWorkTableName.clear();
}

const std::string& CurrentWorkTableName() { return gWorkTableName; }
