// The tables the program touches: their slots and files, the definitions of
// the program's own tables (the stock-level work table, "UserSkl" and
// "SetpVars"), the field names it relies on in Vexal's tables, index choice
// by field names, typed access to fields by name, and the life of the work
// table in TmpDir.
//
// Vexal's tables ("SkSezZas", "SkSezSkl", "SkSezSkp", "Pristup") are opened
// with the definitions stored in their own files and are only read. Names
// and texts are code page 1250 bytes (see LumoraDefs.h for how Czech
// literals are written).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraDefs.h"
#include "bfbase.h"

// ---- Slots ------------------------------------------------------------------------

enum : TBFTable {
  kTabWork = 0,       // stock-level work table, TmpDir + "Tmp" + 5 digits
  kTabUserSkl = 1,    // user warehouse configuration, ProgramDir + "UserSkl"
  kTabSetpVars = 2,   // settings, ProgramDir + "SetpVars"
  kTabSkSezZas = 11,  // stock cards per warehouse, agenda path
  kTabSkSezSkl = 12,  // warehouses, agenda path
  kTabSkSezSkp = 13,  // warehouse groups, agenda path
  kTabPristup = 14,   // users and access rights, DataPath
};
// The table layer is initialised with this many slots.
inline constexpr int kTableSlots = 255;

// ---- Table file names (without extension) ------------------------------------------

namespace tabfile {
inline constexpr char kWorkPrefix[] = "Tmp";
inline constexpr char kUserSkl[] = "UserSkl";
inline constexpr char kSetpVars[] = "SetpVars";
inline constexpr char kSkSezZas[] = "SkSezZas";
inline constexpr char kSkSezSkl[] = "SkSezSkl";
inline constexpr char kSkSezSkp[] = "SkSezSkp";
inline constexpr char kPristup[] = "Pristup";
}  // namespace tabfile

// ---- Field names -------------------------------------------------------------------

namespace fld {
// Work table, in definition order.
inline constexpr char kCKmK[] = "CKmK";
inline constexpr char kSklad[] = "Sklad";        // also "UserSkl", "SkSezZas", "SkSezSkp"
inline constexpr char kNazevSkl[] = "NazevSkl";  // also "UserSkl"
inline constexpr char kNazevMJ[] = "NazevMJ";
inline constexpr char kZasoba[] = "Zasoba";
inline constexpr char kObjednano[] = "Objednano";
inline constexpr char kRezervace[] = "Rezervace";  // also "SkSezZas"
inline constexpr char kKProdeji[] = "KProdeji";
inline constexpr char kPredpok[] = "Predpok";
inline constexpr char kCelkProd[] = "CelkProd";
inline constexpr char kSoucty[] = "Soucty";
// "UserSkl"
inline constexpr char kKonfigName[] = "KonfigName";  // also "Pristup"
inline constexpr char kPoradi[] = "Poradi";
inline constexpr char kAgenda[] = "Agenda";
// "SetpVars"
inline constexpr char kSetupVarsU[] = "SetupVarsU";
inline constexpr char kSekce[] = "Sekce";
inline constexpr char kProm[] = "Prom";
inline constexpr char kTyp[] = "Typ";
inline constexpr char kStr[] = "Str";
// "SkSezZas"
inline constexpr char kCislo[] = "Cislo";
inline constexpr char kSkupina[] = "Skupina";
inline constexpr char kPopis[] = "Popis";
inline constexpr char kZkrat[] = "Zkrat";
inline constexpr char kUzivCode[] = "UzivCode";
inline constexpr char kKatalog[] = "Katalog";
inline constexpr char kBarCode[] = "BarCode";
inline constexpr char kCena01[] = "Cena01";
inline constexpr char kZasobaVx[] = "Z\341soba";        // Zásoba
inline constexpr char kObjednanoVx[] = "Objedn\341no";  // Objednáno
inline constexpr char kMJ[] = "MJ";
// "SkSezSkl" and "SkSezSkp"
inline constexpr char kCisloVx[] = "\310\355slo";  // Číslo
inline constexpr char kNazev[] = "N\341zev";       // Název
// "Pristup"
inline constexpr char kPassword[] = "Password";
inline constexpr char kJmeno[] = "Jmeno";
inline constexpr char kZasoby[] = "Zasoby";
inline constexpr char kPristupova[] = "Pristupova";
inline constexpr char kZmenAgenda[] = "ZmenAgenda";
}  // namespace fld

// ---- Texts (code page 1250) ---------------------------------------------------------

inline constexpr char kMsgCannotCreateWorkTable[] =
    "Nelze vytvo\370it pomocnou datab\341zi!";  // Nelze vytvořit pomocnou databázi!
inline constexpr char kMsgCannotOpenStock[] =
    "Nelze otev\370\355t datab\341zi skladov\375ch z\341sob!";  // Nelze otevřít databázi skladových zásob!
// A field the program relies on is missing from a table: the table name and
// the field name follow.
inline constexpr char kMsgMissingField[] = "V tabulce chyb\355 polo\236ka: ";  // V tabulce chybí položka:

// ---- Definitions of the program's tables ----------------------------------------------

// Definition procedures for BFAssign.
void DefineWorkTable();
void DefineUserSkl();
void DefineSetpVars();

// ---- Assignment -------------------------------------------------------------------------

// Gives slots 1, 2 and 11-14 their files: the program's tables under
// programDir (Windows form, trailing backslash), Vexal's under the link's
// agenda path and data path. The work table's slot is assigned by
// CreateWorkTable. Returns false when the table layer refused an assignment
// (a slot still open); FilerError holds the code then.
bool AssignTables(const TVexUtilConfig& link, const std::string& programDir);
// The same for the program's configuration and folder.
bool AssignTables();

// ---- Indexes and fields by name ------------------------------------------------------------

// The table must be open. The number of the index whose key consists of
// exactly these fields in this order, or kBFNoIndex (255) when there is none
// or a name is not a field of the table.
uint8_t IndexByFields(TBFTable t, std::initializer_list<std::string_view> names);
uint8_t IndexByFields(TBFTable t, const std::vector<std::string>& names);
// Makes that index current (255: record-number order) and returns its number.
uint8_t SetIndexByFields(TBFTable t, std::initializer_list<std::string_view> names);
uint8_t SetIndexByFields(TBFTable t, const std::vector<std::string>& names);

// A field of an open table, read and written in the table's current record
// buffer (the edit buffer). Conversions follow the table layer: integers of
// every integer type, E and R as extended reals, C as text.
class TBFField {
 public:
  TBFField(TBFTable t, uint8_t no) : table_(t), no_(no) {}
  TBFTable Table() const { return table_; }
  uint8_t No() const { return no_; }
  char Type() const { return BFFieldType(table_, no_); }
  int Size() const { return BFFieldSize(table_, no_); }

  std::string AsString() const { return BFGetStr(table_, no_); }
  int64_t AsInt() const { return BFGetInt(table_, no_); }
  long double AsExt() const { return BFGetExt(table_, no_); }
  bool AsBool() const { return BFGetInt(table_, no_) != 0; }
  // The field's first byte in the record (for a C field its length byte).
  uint8_t FirstByte() const;

  void SetString(std::string_view s) const { BFSetStr(table_, no_, s); }  // cut to the size
  void SetInt(int64_t v) const { BFSetInt(table_, no_, v); }
  void SetExt(long double v) const { BFSetExt(table_, no_, v); }
  void SetBool(bool v) const { BFSetInt(table_, no_, v ? 1 : 0); }

 private:
  TBFTable table_;
  uint8_t no_;
};

// The field of that name (exact, case included) in the open table. A name
// the table does not have raises EAppError with kMsgMissingField, the table's
// file name and the field's name: reading past a missing field would show
// another field's bytes as figures.
TBFField FieldByName(TBFTable t, std::string_view name);

// ---- Work table ----------------------------------------------------------------------------

// dir + "Tmp" + n padded to five digits (a backslash is put between them
// when dir does not end with a separator).
std::string WorkTableName(const std::string& dir, int n);

// Takes the first name "Tmp00001".."Tmp65535" in tmpDir whose ".dat" file
// does not exist, assigns it to slot 0 with the work table's definition and
// opens it (the table layer creates the files). Raises EAppError
// kMsgCannotCreateWorkTable when no name is free, when slot 0 is still open
// or when the table cannot be created; files a failed creation left are
// deleted again.
void CreateWorkTable(const std::string& tmpDir);
// Closes slot 0 and deletes the files of the table CreateWorkTable made
// (".dat", ".dix", ".dia", ".mdt", ".mix", ".mdi"), ignoring failures.
// Nothing happens when no work table was created.
void DropWorkTable();
// Name (without extension) of the current work table; empty when none.
const std::string& CurrentWorkTableName();

// ---- Scope helpers ---------------------------------------------------------------------------

// BFClose of a table list when the scope ends, also on an exception.
class TBFCloser {
 public:
  explicit TBFCloser(std::string tables) : tables_(std::move(tables)) {}
  ~TBFCloser() {
    if (!tables_.empty()) BFClose(tables_);
  }
  TBFCloser(const TBFCloser&) = delete;
  TBFCloser& operator=(const TBFCloser&) = delete;
  void Release() { tables_.clear(); }

 private:
  std::string tables_;
};
