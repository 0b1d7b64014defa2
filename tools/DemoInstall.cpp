// lumora-tool demo: a Vexal installation written through the table layer.
#include "DemoInstall.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>

#include "BFBase_Native.h"
#ifdef LUMORA_WITH_SQL
#include "BFBase_Sql.h"
#endif
#include "DemoContent.h"
#include "LumoraDefs.h"
#include "LumoraLogin.h"
#include "LumoraTables.h"
#include "NumKey32.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "ToolUtil.h"
#include "VexUtilCfg.h"
#include "bfbase.h"

namespace tool {
namespace {

// ---- Definitions --------------------------------------------------------------------------

// Declares fields by name and indexes by field names (UTF-8 in the source,
// code page 1250 in the files).
class TDef {
 public:
  // Appends the field under its code page 1250 name; the position in names_ is the field number
  // that No later returns, so fields must be declared before any index that names them.
  TDef& F(const char* utf8, char type, int size = 0) {
    names_.push_back(ToCp(utf8));
    BFDefField(names_.back(), type, size);
    return *this;
  }
  // Builds the key as a string of one field-number byte per field, in the order given; with three
  // fields numbered 1, 2 and 0 the key is the bytes 1, 2, 0.
  TDef& I(std::initializer_list<const char*> fields, bool dup) {
    std::string list;
    for (const char* f : fields) list += static_cast<char>(No(f));
    BFDefIndex(list, dup);
    return *this;
  }

 private:
  // Linear search by converted name; the first field with that name wins.
  uint8_t No(const char* utf8) const {
    const std::string n = ToCp(utf8);
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == n) return static_cast<uint8_t>(i);
    return 255;  // refused when the files are made
  }
  std::vector<std::string> names_;
};

// Table numbers used while writing.
enum : TBFTable { kTPristup = 0, kTSkl = 1, kTSkp = 2, kTZas = 3, kTUserSkl = 4, kTSlots = 5 };

// Field numbers of an open table by name.
class TFields {
 public:
  // Keeps only the table number; each lookup converts the name and asks the engine again, so hot
  // loops should cache the result.
  explicit TFields(TBFTable t) : t_(t) {}
  uint8_t operator[](const char* utf8) const { return BFFieldNo(t_, ToCp(utf8)); }

 private:
  TBFTable t_;
};

// Takes UTF-8 and stores code page 1250, the encoding the files use.
void SetStr(TBFTable t, uint8_t f, const std::string& utf8) { BFSetStr(t, f, ToCp(utf8)); }
// Hundredths become a decimal value: 12345 is stored as 123.45.
void SetHundredths(TBFTable t, uint8_t f, int64_t v) { BFSetExt(t, f, static_cast<long double>(v) / 100.0L); }

// ---- Writing ------------------------------------------------------------------------------

struct TWriter {
  // Message of the first failure; callers stop at the first false return and show this text.
  std::string error;
  // Every table Create or UserSkl opened, in order; WriteDemo opens each again in its shared pass.
  std::vector<std::string> tables;  // every table written
  std::string sqlCatalogue;         // not empty: tables of the SQL back end
  bool Sql() const { return !sqlCatalogue.empty(); }

  // Builds the message from the table's .DAT file name and the engine's current error codes, so it
  // must be called right after the failing engine call.
  bool Fail(const std::string& what, TBFTable t) {
    error = what + " " + ToUtf8(TableFile(BFTableName(t), "DAT")) + ": " +
            EngineErrorText(FilerError, FilerOsError) + " (engine error " + std::to_string(FilerError) + ")";
    return false;
  }

  // A fresh table: files of an earlier, unfinished run are removed first.
  bool Create(TBFTable t, const std::string& path, TBFDefProc def) {
    // On SQL the path becomes a catalogue-qualified table name; no files are deleted there because
    // the loop condition checks Sql().
    const std::string name = Sql() ? DemoSqlTable(sqlCatalogue, path) : path;
    for (const TFilerExtSet* set : {&kFilerExtMain, &kFilerExtMemo})
      for (int e = 0; e < 3 && !Sql(); ++e) {
        const std::string f = TableFile(name, set->ext[e]);
        if (plat::FileExists(f)) plat::FileDelete(f);
      }
    // The definition procedure is handed over with the assignment; BFOpen then creates the table
    // from it.
    BFAssign(t, name, std::move(def));
    if (BFOpen(t) != 0) return Fail("cannot create", t);
    // Only tables that opened are recorded for the later shared pass.
    tables.push_back(name);
    return true;
  }

  bool Append(TBFTable t) {
    if (BFAppend(t) != 0) return Fail("cannot write to", t);
    return true;
  }

  bool Close(TBFTable t) {
    if (BFClose(t) != 0) return Fail("cannot close", t);
    return true;
  }

  // Memo text of a record: rows of the memo file's text size, numbered from 0.
  bool WriteMemo(TBFTable t, int32_t number, const std::string& utf8) {
    // File block 1 is the memo file; a table defined without a memo field has none.
    if (BFNativeFileBlock(t, 1) == nullptr) {
      error = "no memo file for " + ToUtf8(BFTableName(t));
      return false;
    }
    // The memo row number is the caller's counter; a negative result is an engine failure.
    if (BFNativeWriteMemo(t, number, ToCp(utf8)) < 0) return Fail("cannot write the memo file of", t);
    return true;
  }

  bool Pristup(const std::string& dir, uint8_t seed) {
    // Users come from DemoUsers in their list order; each record is built from a cleared buffer so
    // no field leaks from the previous user.
    if (!Create(kTPristup, dir + tabfile::kPristup, DefPristup)) return false;
    TFields f(kTPristup);
    for (const TDemoUser& u : DemoUsers()) {
      BFClearBuffer(kTPristup);
      BFSetInt(kTPristup, f["Cislo"], u.number);
      SetStr(kTPristup, f["Jmeno"], u.name);
      SetStr(kTPristup, f["CeleJmeno"], u.fullName);
      // Stored raw with BFSetStr, not SetStr: the password is converted before scrambling and the
      // scrambled bytes must not be converted again.
      BFSetStr(kTPristup, f["Password"], ScramblePassword(ToCp(u.password), seed));
      SetStr(kTPristup, f["KonfigName"], u.konfig);
      SetStr(kTPristup, f["Zasoby"], u.zasoby);
      SetStr(kTPristup, f["Pristupova"], u.pristupova);
      BFSetInt(kTPristup, f["ZmenAgenda"], u.zmenAgenda ? 1 : 0);
      // Invoicing access mirrors the stock access letter; accounting is granted only to the
      // "Default" configuration and payroll only to user 1.
      SetStr(kTPristup, f["Fakturace"], u.zasoby);
      SetStr(kTPristup, f["Ucetnictvi"], u.konfig == "Default" ? "A" : "N");
      SetStr(kTPristup, f["Mzdy"], u.number == 1 ? "A" : "N");
      // Every account gets the same fixed expiry date.
      BFSetInt(kTPristup, f["Platnost"], EncodeDate(31, 12, 2026));
      if (!Append(kTPristup)) return false;
    }
    return Close(kTPristup);
  }

  // Writes keys one by one in code page 1250 and stops at the first one that fails, leaving
  // earlier keys written.
  bool Ini(const std::string& file, const char* section,
           std::initializer_list<std::pair<const char*, std::string>> keys) {
    for (const auto& [k, v] : keys)
      if (!plat::IniWrite(file, ToCp(section), ToCp(k), ToCp(v))) {
        error = "cannot write " + ToUtf8(file);
        return false;
      }
    return true;
  }

  bool AgendaFolders(const std::string& dir, const TDemoAgenda& a) {
    // Returns success without writing anything, so the SQL path can call it like the native one.
    if (Sql()) return true;  // folders and INI files have no SQL form
    const std::string ap = dir + a.dir + "/";
    if (!ForceDirectories(ap)) {
      error = "cannot create the folder " + ToUtf8(ap);
      return false;
    }
    // The company section goes into agenda.ini, one of the files the upward check in DemoMain
    // treats as marking an agenda folder.
    if (!Ini(ap + "agenda.ini", "Údaje o firmě",
             {{"Název-obchodní", a.company},
              {"IČO", a.ico},
              {"DIČ", a.dic},
              {"Ulice", a.street},
              {"Obec", a.town},
              {"PSČ", a.psc}}))
      return false;
    // One folder and rok.ini per year, in the order the agenda lists them.
    for (const TDemoYear& y : a.years) {
      const std::string yp = ap + y.dir + "/";
      if (!ForceDirectories(yp)) {
        error = "cannot create the folder " + ToUtf8(yp);
        return false;
      }
      if (!Ini(yp + "rok.ini", "Global", {{"Účetní rok", y.label}, {"Počátek", y.first}, {"Konec", y.last}}))
        return false;
    }
    return true;
  }

  // Writes warehouses, then groups, then stock records into the agenda folder and counts each kind
  // in st; the first failure returns false with the table left open.
  bool Stock(const std::string& dir, const TDemoAgenda& a, uint64_t seed, TDemoAgendaStats& st) {
    const std::string ap = dir + a.dir + "/";
    // Set first so the stats name the agenda even when writing fails part way.
    st.dir = a.dir;
    const std::vector<TDemoWarehouse> ws = DemoWarehouses(a);
    if (!Create(kTSkl, ap + tabfile::kSkSezSkl, DefSkSezSkl)) return false;
    {
      TFields f(kTSkl);
      for (const TDemoWarehouse& w : ws) {
        BFClearBuffer(kTSkl);
        BFSetInt(kTSkl, f["Číslo"], w.number);
        SetStr(kTSkl, f["Název"], w.name);
        SetStr(kTSkl, f["Zkratka"], w.abbrev);
        SetStr(kTSkl, f["Ulice"], w.street);
        SetStr(kTSkl, f["Obec"], w.town);
        SetStr(kTSkl, f["PSČ"], w.psc);
        SetStr(kTSkl, f["Vedoucí"], w.manager);
        BFSetInt(kTSkl, f["Typ"], w.kind);
        BFSetInt(kTSkl, f["Aktivní"], 1);
        // The founding date is derived from the number: warehouse 13 gets 1 February 2013 (month 1
        // + 13 % 12, year 2010 + 13 % 10).
        BFSetInt(kTSkl, f["Založen"], EncodeDate(1, 1 + w.number % 12, 2010 + w.number % 10));
        if (!Append(kTSkl)) return false;
      }
      if (!Close(kTSkl)) return false;
      st.warehouses = static_cast<int>(ws.size());
    }
    if (!Create(kTSkp, ap + tabfile::kSkSezSkp, DefSkSezSkp)) return false;
    {
      TFields f(kTSkp);
      // Groups depend on the warehouse list just written, so DemoGroups gets the same ws.
      for (const TDemoGroup& g : DemoGroups(a, ws)) {
        BFClearBuffer(kTSkp);
        BFSetInt(kTSkp, f["Sklad"], g.warehouse);
        BFSetInt(kTSkp, f["Číslo"], g.number);
        SetStr(kTSkp, f["Název"], g.name);
        SetStr(kTSkp, f["Zkratka"], g.abbrev);
        SetHundredths(kTSkp, f["Marže"], g.marginHundredths);
        BFSetInt(kTSkp, f["SazbaDPH"], g.vat);
        if (!Append(kTSkp)) return false;
        st.groups++;
      }
      if (!Close(kTSkp)) return false;
    }
    if (!Create(kTZas, ap + tabfile::kSkSezZas, DefSkSezZas)) return false;
    TFields f(kTZas);
    // Field numbers are looked up once here instead of once per record, which matters with up to
    // two million cards.
    const uint8_t fCislo = f["Cislo"], fSklad = f["Sklad"], fSkupina = f["Skupina"], fPopis = f["Popis"],
                  fZkrat = f["Zkrat"], fUziv = f["UzivCode"], fKatalog = f["Katalog"], fBar = f["BarCode"],
                  fMJ = f["MJ"], fC1 = f["Cena01"], fC2 = f["Cena02"], fC3 = f["Cena03"],
                  fNakup = f["NakupCena"], fPrum = f["PrumCena"], fDph = f["SazbaDPH"], fZas = f["Zásoba"],
                  fObj = f["Objednáno"], fRez = f["Rezervace"], fMin = f["MinZasoba"], fMax = f["MaxZasoba"],
                  fHm = f["Hmotnost"], fDod = f["Dodavatel"], fZar = f["Zaruka"], fBal = f["Baleni"],
                  fAkt = f["Aktivni"], fZal = f["Zalozeno"], fPrij = f["PosPrijem"], fVyd = f["PosVydej"],
                  fInv = f["CasInv"], fPozn = f["Poznamka"], fUmis = f["Umisteni"];
    // One stream per agenda, derived from the seed and the last character of the agenda folder
    // name; for "Agenda.001" with seed 0 that is 49. Cards must then be drawn in order 1, 2, ...
    // from it.
    TDemoRng rng(seed * 1000003u + static_cast<uint64_t>(a.dir.back()));
    // Memo rows are numbered from 1 across the whole table; each stock record with a note takes
    // the next one.
    int32_t memo = 0;
    for (int n = 1; n <= a.cards; ++n) {
      const TDemoCard c = DemoCard(a, n, rng);
      st.cards++;
      // A card yields one record per warehouse that carries it, so the same card fields are
      // written again for each warehouse.
      for (const TDemoStock& s : c.stock) {
        BFClearBuffer(kTZas);
        BFSetInt(kTZas, fCislo, c.number);
        BFSetInt(kTZas, fSklad, s.warehouse);
        BFSetInt(kTZas, fSkupina, s.group);
        SetStr(kTZas, fPopis, c.popis);
        SetStr(kTZas, fZkrat, c.zkrat);
        SetStr(kTZas, fUziv, c.plu);
        SetStr(kTZas, fKatalog, c.katalog);
        SetStr(kTZas, fBar, c.barcode);
        SetStr(kTZas, fMJ, c.unit);
        SetHundredths(kTZas, fC1, c.cena01);
        SetHundredths(kTZas, fC2, c.cena02);
        SetHundredths(kTZas, fC3, c.cena03);
        SetHundredths(kTZas, fNakup, c.nakup);
        SetHundredths(kTZas, fPrum, c.prumer);
        BFSetInt(kTZas, fDph, c.vat);
        SetHundredths(kTZas, fZas, s.zasoba);
        SetHundredths(kTZas, fObj, s.objednano);
        SetHundredths(kTZas, fRez, s.rezervace);
        SetHundredths(kTZas, fMin, s.minimum);
        SetHundredths(kTZas, fMax, s.maximum);
        BFSetExt(kTZas, fHm, c.weight);
        BFSetInt(kTZas, fDod, c.supplier);
        BFSetInt(kTZas, fZar, c.warranty);
        BFSetInt(kTZas, fBal, c.pack);
        BFSetInt(kTZas, fAkt, s.active ? 1 : 0);
        BFSetInt(kTZas, fZal, c.created);
        BFSetInt(kTZas, fPrij, s.lastIn);
        BFSetInt(kTZas, fVyd, s.lastOut);
        BFSetInt(kTZas, fInv, s.stockTake);
        SetStr(kTZas, fUmis, s.location);
        // A card in three warehouses writes its note three times, under three memo numbers.
        if (!c.note.empty() && !Sql()) {
          // Every record owns its text: deleting a record deletes its memo.
          if (!WriteMemo(kTZas, ++memo, c.note)) return false;
          BFSetInt(kTZas, fPozn, memo);
          st.memos++;
        }
        // On SQL the field gets 1 before the append; the text itself is written only after the row
        // exists.
        if (!c.note.empty() && Sql()) BFSetInt(kTZas, fPozn, 1);  // the marker; the text follows the row
        if (!Append(kTZas)) return false;
#ifdef LUMORA_WITH_SQL
        if (!c.note.empty() && Sql()) {
          if (lumora::sql::BFSqlWriteMemo(kTZas, fPozn, ToCp(c.note)) != 0)
            return Fail("cannot write the memo text of", kTZas);
          st.memos++;
        }
#endif
        // Counts appended records, which also gives the highest record number DemoDeletedRecords
        // may pick.
        st.records++;
      }
    }
    // Deletes run only after every record is appended, each by record number via BFGo.
    for (int32_t r : DemoDeletedRecords(st.records)) {
      if (BFGo(kTZas, r) != 0 || BFDelete(kTZas) < 0) return Fail("cannot delete a record of", kTZas);
      st.deleted++;
    }
    return Close(kTZas);
  }

  // Unlike Create, the table is opened as it is, so rows other configurations or agendas already
  // have there are kept.
  bool UserSkl(const std::string& programDir, const std::vector<TDemoAgenda>& agendas, int& written) {
    if (!ForceDirectories(programDir)) {
      error = "cannot create the folder " + ToUtf8(programDir);
      return false;
    }
    BFAssign(kTUserSkl, programDir + tabfile::kUserSkl, DefineUserSkl);
    if (BFOpen(kTUserSkl) != 0) return Fail("cannot open", kTUserSkl);
    tables.push_back(programDir + tabfile::kUserSkl);
    const std::vector<TDemoUserSkl> rows = DemoUserSkl(agendas);
    TFields f(kTUserSkl);
    const uint8_t fKonfig = f["KonfigName"], fSklad = f["Sklad"], fNazev = f["NazevSkl"],
                  fPoradi = f["Poradi"], fAgenda = f["Agenda"];
    // Rows an earlier run wrote for the same configurations and agendas go.
    BFSetIdx(kTUserSkl, kBFNoIndex);
    int r = BFTop(kTUserSkl);
    while (r == 0) {
      bool ours = false;
      for (const TDemoUserSkl& u : rows)
        ours = ours || (BFGetStr(kTUserSkl, fKonfig) == ToCp(u.konfig) &&
                        BFGetStr(kTUserSkl, fAgenda) == ToCp(u.agenda));
      if (!ours) {
        r = BFNext(kTUserSkl);
        continue;
      }
      // After a delete returning 0 the loop examines the record it now stands on without calling
      // BFNext; 1 ends the walk and a negative value is a failure.
      r = BFDelete(kTUserSkl);
      if (r < 0) return Fail("cannot delete from", kTUserSkl);
      if (r == 1) break;
    }
    int32_t order = 0;
    for (const TDemoUserSkl& u : rows) {
      // Kept when no agenda and warehouse match; if several match, the last one wins.
      std::string name = "[sklad nenalezen]";
      for (const TDemoAgenda& a : agendas)
        if (a.dir.substr(a.dir.find('.') + 1) == u.agenda)
          for (const TDemoWarehouse& w : DemoWarehouses(a))
            if (w.number == u.warehouse) name = w.name;
      BFClearBuffer(kTUserSkl);
      SetStr(kTUserSkl, fKonfig, u.konfig);
      BFSetInt(kTUserSkl, fSklad, u.warehouse);
      SetStr(kTUserSkl, fNazev, name);
      // The order number runs 1, 2, ... across all rows written, not per configuration.
      BFSetInt(kTUserSkl, fPoradi, ++order);
      SetStr(kTUserSkl, fAgenda, u.agenda);
      if (!Append(kTUserSkl)) return false;
      written++;
    }
    return Close(kTUserSkl);
  }
};

// Accepts either separator; an empty string stays empty rather than becoming "/".
std::string WithSlash(std::string d) {
  if (!d.empty() && d.back() != '/' && d.back() != '\\') d += '/';
  return d;
}

}  // namespace

// ---- Definitions --------------------------------------------------------------------------

void DefPristup() {
  // The only unique index is on the user number; password, name and configuration may repeat.
  TDef()
      .F("Cislo", 'L')
      .F("Jmeno", 'C', 20)
      .F("CeleJmeno", 'C', 40)
      .F("Password", 'C', 20)
      .F("KonfigName", 'C', 8)
      .F("Zasoby", 'C', 1)
      .F("Pristupova", 'C', 1)
      .F("ZmenAgenda", 'B')
      .F("Fakturace", 'C', 1)
      .F("Ucetnictvi", 'C', 1)
      .F("Mzdy", 'C', 1)
      .F("Platnost", 'D')
      .F("Zmeneno", 'Z')
      .I({"Password"}, true)
      .I({"Jmeno"}, true)
      .I({"KonfigName"}, true)
      .I({"Cislo"}, false);
}

// Warehouse numbers are unique; names may repeat.
void DefSkSezSkl() {
  TDef()
      .F("Číslo", 'L')
      .F("Název", 'C', 50)
      .F("Zkratka", 'C', 10)
      .F("Ulice", 'C', 40)
      .F("Obec", 'C', 30)
      .F("PSČ", 'C', 6)
      .F("Vedoucí", 'C', 30)
      .F("Typ", 'V')
      .F("Aktivní", 'B')
      .F("Založen", 'D')
      .F("Zmeneno", 'Z')
      .I({"Číslo"}, false)
      .I({"Název"}, true);
}

// A group number is unique only together with its warehouse, so two warehouses may each have group
// 1.
void DefSkSezSkp() {
  TDef()
      .F("Sklad", 'L')
      .F("Číslo", 'L')
      .F("Název", 'C', 50)
      .F("Zkratka", 'C', 10)
      .F("Marže", 'E')
      .F("SazbaDPH", 'V')
      .F("Zmeneno", 'Z')
      .I({"Sklad"}, true)
      .I({"Sklad", "Číslo"}, false)
      .I({"Název"}, true);
}

void DefSkSezZas() {
  TDef d;
  d.F("Cislo", 'L')
      .F("Sklad", 'L')
      .F("Skupina", 'L')
      .F("Popis", 'C', 50)
      .F("Zkrat", 'C', 15)
      .F("UzivCode", 'C', 10)
      .F("Katalog", 'C', 20)
      .F("BarCode", 'C', 20)
      .F("MJ", 'C', 5)
      .F("Cena01", 'E')
      .F("Cena02", 'E')
      .F("Cena03", 'E')
      .F("NakupCena", 'E')
      .F("PrumCena", 'E')
      .F("SazbaDPH", 'V')
      .F("Zásoba", 'E')
      .F("Objednáno", 'E')
      .F("Rezervace", 'E')
      .F("MinZasoba", 'E')
      .F("MaxZasoba", 'E')
      .F("Hmotnost", 'R')
      .F("Dodavatel", 'L')
      .F("Zaruka", 'I')
      .F("Baleni", 'W')
      .F("Aktivni", 'B')
      .F("Zalozeno", 'D')
      .F("PosPrijem", 'D')
      .F("PosVydej", 'D')
      .F("CasInv", 'T')
      .F("Zmeneno", 'Z')
      .F("ZmenCas", 'Y')
      .F("Poznamka", 'M', 60)
      .F("Umisteni", 'C', 10);
  // The card number alone (levels of one card), then per key field of the
  // card grid the pair for a warehouse and the triple for a group.
  d.I({"Cislo"}, true);
  // Together with the card-number index this makes 1 + 8 × 2 = 17 indexes per record.
  for (const char* k : {"Cislo", "Popis", "Zkrat", "UzivCode", "Katalog", "BarCode", "Zásoba", "Cena01"}) {
    // Only the keys with the card number are unique, because a card has at most one record per
    // warehouse; the same card in two groups of one warehouse would be refused.
    const bool unique = std::string_view(k) == "Cislo";  // one record per card and warehouse
    d.I({"Sklad", k}, !unique);
    d.I({"Sklad", "Skupina", k}, !unique);
  }
}

// ---- The whole installation -------------------------------------------------------------------

namespace {
// The stamp Z and Y fields get while the demo is written: the same seed
// gives the same files, whatever the day.
plat::LocalDateTime DemoClock() { return {2024, 12, 31, 12, 0, 0, 0}; }
}  // namespace

// Dots and both slashes become underscores: catalogue "Demo" with the path "Agenda.001/x" gives
// "Demo..Agenda_001_x".
std::string DemoSqlTable(const std::string& catalogue, const std::string& path) {
  std::string t = path;
  for (char& c : t)
    if (c == '.' || c == '/' || c == '\\') c = '_';
  return catalogue + ".." + t;
}

namespace {

#ifdef LUMORA_WITH_SQL
// The demo on the SQL back end: the same tables and rows, into a catalogue.
bool WriteSqlDemo(const TDemoOptions& o, TDemoStats& stats, std::string& error) {
  // Same agendas as the native run, so the same options give the same rows.
  const std::vector<TDemoAgenda> agendas = DemoAgendas(o.cards, o.warehouses);
  // The table layer is started with the same slot count as the native run.
  if (BFInit(0, kTSlots) != 0) {
    error = "cannot connect to the SQL Server (table layer error " + std::to_string(FilerError) + ")";
    return false;
  }
  TWriter w;
  // The catalogue doubles as the "directory" and switches the writer into SQL mode.
  w.sqlCatalogue = o.dir;
  bool ok = true;
  const std::string pristup = DemoSqlTable(o.dir, tabfile::kPristup);
  if (lumora::sql::SqlTableExists(*lumora::sql::BFSqlConnection(),
                                  SqlTableRef(o.dir, pristup.substr(o.dir.size() + 2)))) {
    error = ToUtf8(o.dir) + " already holds a Vexal data set (Pristup); give a new or empty catalogue";
    ok = false;
  }
  for (const TDemoAgenda& a : agendas) {
    if (!ok) break;
    TDemoAgendaStats st;
    // An empty directory makes the table paths start at the agenda folder; no folders, INI files,
    // UserSkl or shared pass exist on SQL.
    ok = w.Stock("", a, o.seed, st);
    stats.agendas.push_back(st);
  }
  // Access table last here too, and only if every agenda succeeded.
  ok = ok && w.Pristup("", o.passwordSeed);
  // An error found before writing, such as an existing data set, takes precedence over the
  // writer's message.
  if (!ok) error = error.empty() ? w.error : error;
  BFDone();
  return ok;
}

#else
// Reached only from WriteDemo when a catalogue was given in a build without the SQL back end.
bool WriteSqlDemo(const TDemoOptions&, TDemoStats&, std::string& error) {
  error = "this build has no SQL Server back end";
  return false;
}
#endif

}  // namespace

bool WriteDemo(const TDemoOptions& o, TDemoStats& stats, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  // All Z and Y stamps come from DemoClock while the demo is written.
  SetDateClock(DemoClock);
  // The destructor restores the real clock on every return path below.
  struct TClockBack {
    ~TClockBack() { SetDateClock(nullptr); }
  } clockBack;
  if (!o.sqlCatalogue.empty()) {
    // A copy with dir replaced by the catalogue; the caller's options stay as they were.
    TDemoOptions sql = o;
    sql.dir = o.sqlCatalogue;
    const bool ok = WriteSqlDemo(sql, stats, error);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
  }
  const std::string dir = WithSlash(o.dir);
  // Checked again here so WriteDemo refuses an existing data directory even when called without
  // DemoMain's checks.
  if (plat::FileExists(dir + "pristup.dat")) {
    error = ToUtf8(o.dir) + " already holds a Vexal data directory (pristup.dat); give a new or empty folder";
    return false;
  }
  if (!ForceDirectories(dir)) {
    error = "cannot create the folder " + ToUtf8(o.dir);
    return false;
  }
  // Names the engine keeps are at most 192 characters.
  if (dir.size() + 30 > static_cast<size_t>(kFilerMaxName)) {
    error = ToUtf8(o.dir) + ": path too long for table names (at most 192 characters)";
    return false;
  }
  const std::vector<TDemoAgenda> agendas = DemoAgendas(o.cards, o.warehouses);
  if (BFInit(0, kTSlots) != 0) {
    error = "cannot start the table layer (engine error " + std::to_string(FilerError) + ")";
    return false;
  }
  // Every record goes into 17 trees; a few more page buffers than the
  // viewer's 10 keep their upper pages cached (the cache is searched
  // linearly, so many more cost time instead of saving it).
  int buffers = o.pageBuffers > 0 ? o.pageBuffers : 32;
  FilerCacheStart(buffers);
  TWriter w;
  bool ok = true;
  for (const TDemoAgenda& a : agendas) {
    TDemoAgendaStats st;
    // Stock runs only when the folders were made; the stats are kept even for the agenda that
    // failed.
    ok = w.AgendaFolders(dir, a) && w.Stock(dir, a, o.seed, st);
    stats.agendas.push_back(st);
    if (!ok) break;
  }
  // "Pristup" last: its data file marks a complete data directory.
  ok = ok && w.Pristup(dir, o.passwordSeed);
  if (ok && !o.programDir.empty()) {
    const std::string pd = WithSlash(o.programDir);
    // UserSkl needs all agendas' warehouse lists to name each row.
    ok = w.UserSkl(pd, agendas, stats.userSkl);
    // Link the viewer to the demo unless it is linked to data already.
    const std::string ini = pd + kProgramIniName;
    TVexUtilConfig cfg;
    // Links only when no config loads or the loaded one is not linked; an existing link is left
    // alone.
    if (ok && !(cfg.LoadFrom(ini) && cfg.IsLinked())) {
      std::error_code ec;
      std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(ToUtf8(dir)), ec);
      // Falls back to the path as given when it cannot be made absolute.
      cfg.SetDataPath(ToCp(ec ? ToUtf8(dir) : abs.lexically_normal().string()));
      // The link points at the first agenda and its last year.
      cfg.SetAgendaDir(agendas.front().dir);
      cfg.SetRokDir(agendas.front().years.back().dir);
      stats.programIniWritten = cfg.SaveTo(ini);
    }
  }
  if (!ok) error = w.error;
  // BFDone is always called; its failure only replaces the message when nothing failed before.
  if (BFDone() != 0 && ok) {
    error = "cannot close the tables (engine error " + std::to_string(FilerError) + ")";
    ok = false;
  }
  // The tables were written by one station alone. Opening each once as a
  // station among others leaves the dialog files a Vexal installation in use
  // has, so stations that come later find them ready.
  if (ok && BFInit(2, 1) == 0) {
    for (const std::string& t : w.tables) {
      BFAssign(0, t, nullptr);
      // Stops at the first table that fails and reports it; BFDone below is still called.
      if (BFOpen(0) != 0 || BFClose(0) != 0) {
        error = "cannot open " + ToUtf8(TableFile(t, "DAT")) +
                " shared: " + EngineErrorText(FilerError, FilerOsError) + " (engine error " +
                std::to_string(FilerError) + ")";
        ok = false;
        break;
      }
    }
    BFDone();
  }
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

// Checks every option and both folders before anything is written, and on failure removes what
// this run created.
int DemoMain(int argc, char** argv) {
  TArgs a = TArgs::Parse(argc, argv, 2);
  // One word, the directory, and only the five listed options are accepted.
  if (std::string p =
          ArgsProblem(a, 1, {"cards", "warehouses", "seed", "program-dir", "page-buffers"}, "DIR");
      !p.empty())
    return UsageError("demo", p);
  // Reports a non-numeric option first; only when all are whole numbers does it give the range
  // message. --program-dir is skipped as it holds a path.
  auto usage = [&] {
    for (const auto& [n, v] : a.options)
      if (n != "program-dir" && !ParseInt(v, 0, INT64_MAX))
        return UsageError("demo", "--" + n + " needs a whole number, not '" + v + "'");
    return UsageError(
        "demo", "a number out of range (--cards 1-2000000, --warehouses 1-90, --page-buffers 8-100000)");
  };
  TDemoOptions o;
  o.dir = ToCp(a.words[0]);
  if (auto v = a.Opt("cards")) {
    auto n = ParseInt(*v, 1, 2000000);
    if (!n) return usage();
    o.cards = static_cast<int>(*n);
  }
  if (auto v = a.Opt("warehouses")) {
    auto n = ParseInt(*v, 1, 90);
    if (!n) return usage();
    o.warehouses = static_cast<int>(*n);
  }
  if (auto v = a.Opt("seed")) {
    auto n = ParseInt(*v, 0, INT64_MAX);
    if (!n) return usage();
    o.seed = static_cast<uint64_t>(*n);
  }
  if (auto v = a.Opt("page-buffers")) {
    auto n = ParseInt(*v, 8, 100000);
    if (!n) return usage();
    o.pageBuffers = static_cast<int>(*n);
  }
  // Code page 1250, as the table layer expects paths.
  if (auto v = a.Opt("program-dir")) o.programDir = ToCp(*v);
  // Passwords are stored as the viewer will look them up: with the seed its
  // "Lumora.ini" sets, else the default.
  o.passwordSeed = kDefaultPasswordSeed;
  if (!o.programDir.empty()) {
    std::string pd = o.programDir;
    // The same trailing separator rule as WithSlash.
    if (pd.back() != '/' && pd.back() != '\\') pd += '/';
    try {
      // A config that cannot be read ends the run before any folder is touched.
      o.passwordSeed = ReadPasswordSeed(pd + kProgramIniName);
    } catch (const EAppError& e) {
      ReportError(ToUtf8(e.what()));
      return 1;
    }
  }

  // Everything demo needs is checked before anything is written.
  namespace fs = std::filesystem;
  // Normalised so the comparisons with the linked path and the parent walk work on one form.
  const fs::path dirPath = fs::absolute(fs::path(a.words[0])).lexically_normal();
  std::error_code ec;
  const bool dirExisted = fs::exists(dirPath, ec);
  // An existing file or non-empty folder is refused; the message names pristup.dat when that is
  // what is there.
  if (dirExisted && (!fs::is_directory(dirPath, ec) || !fs::is_empty(dirPath, ec))) {
    ReportError(a.words[0] +
                (plat::FileExists(ToCp((dirPath / "pristup.dat").string()))
                     ? ": already holds a Vexal data directory (pristup.dat)"
                     : ": not an empty folder") +
                "; demo writes only into a new or empty one");
    return 1;
  }
  // Not inside Vexal's data: no folder above it may be a data directory or
  // an agenda.
  for (fs::path up = dirPath.parent_path(); !up.empty(); up = up.parent_path()) {
    for (const char* mark : {"pristup.dat", "agenda.ini", "rok.ini"}) {
      if (plat::FileExists(ToCp((up / mark).string()))) {
        ReportError(a.words[0] + ": lies inside a Vexal folder (" + (up / mark).string() +
                    "); give a folder outside Vexal's data");
        return 1;
      }
    }
    // The parent of a root is the root itself, so without this break the loop would not end.
    if (up == up.root_path()) break;
  }
  {
    // Probes write access to pristup.dat, but an error is reported only when the folder already
    // existed.
    const std::string probe = AccessProblem(ToCp((dirPath / "pristup.dat").string()), true);
    if (!probe.empty() && dirExisted) {
      ReportError(dirPath.string() + ": " + probe);
      return 1;
    }
  }
  bool programDirExisted = false;
  std::vector<std::string> programFiles;  // files demo would write there
  if (!o.programDir.empty()) {
    const fs::path pd = fs::absolute(fs::path(*a.Opt("program-dir"))).lexically_normal();
    programDirExisted = fs::exists(pd, ec);
    TVexUtilConfig cfg;
    const std::string ini = ToCp((pd / ToUtf8(kProgramIniName)).string());
    if (cfg.LoadFrom(ini) && cfg.IsLinked()) {
      const fs::path linked = fs::absolute(fs::path(ToUtf8(cfg.DataPath()))).lexically_normal();
      // Paths are compared with and without a trailing separator, so "/a/b" and "/a/b/" count as
      // the same.
      if (linked != dirPath && linked.string() + "/" != dirPath.string() + "/") {
        ReportError(pd.string() + "/" + ToUtf8(kProgramIniName) + " links the viewer to " + linked.string() +
                    "; demo would give it the demo's UserSkl but leave the link: give another --program-dir");
        return 1;
      }
    }
    // Access checks run only for a folder that already exists; otherwise the first pass breaks
    // out.
    for (const char* f : {"UserSkl.DAT", "UserSkl.DIX", "Lumora.ini"}) {
      const std::string file = ToCp((pd / f).string());
      if (!programDirExisted) break;
      const std::string why = AccessProblem(file, true);
      if (!why.empty()) {
        ReportError(plat::NativePath(file) + ": " + why);
        return 1;
      }
    }
    // Only files absent now are listed, so cleanup after a failure removes what this run created
    // and nothing older.
    for (const char* f : {"UserSkl.DAT", "UserSkl.DIX", "UserSkl.DIA", "Lumora.ini"})
      if (!fs::exists(pd / f, ec)) programFiles.push_back((pd / f).string());
  }

  TDemoStats st;
  std::string error;
  if (!WriteDemo(o, st, error)) {
    ReportError(error);
    // Nothing half-written stays behind.
    if (dirExisted) {
      for (const auto& e : fs::directory_iterator(dirPath, ec)) fs::remove_all(e.path(), ec);
    } else {
      fs::remove_all(dirPath, ec);
    }
    for (const std::string& f : programFiles) fs::remove(f, ec);
    // A program folder this run created is removed with everything in it.
    if (!programDirExisted && !o.programDir.empty()) fs::remove_all(fs::path(*a.Opt("program-dir")), ec);
    return 1;
  }
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "Demo Vexal installation written to %s in %.1f s\n\n", a.words[0].c_str(),
                st.seconds);
  out += buf;
  out += "Users (log in with the password alone):\n";
  for (const TDemoUser& u : DemoUsers()) {
    out += "  " + Pad(u.name, 10) + " password " + Pad("\"" + u.password + "\"", 10) + " configuration " +
           Pad(u.konfig, 8) + "  " + u.role + "\n";
  }
  out += "\nAgendas:\n";
  const std::vector<TDemoAgenda> agendas = DemoAgendas(o.cards, o.warehouses);
  // Bounded by both lists, so an agenda without stats is never read.
  for (size_t i = 0; i < agendas.size() && i < st.agendas.size(); ++i) {
    const TDemoAgenda& ag = agendas[i];
    const TDemoAgendaStats& s = st.agendas[i];
    out += "  " + ag.dir + "  " + ag.company + "\n    years:";
    for (const TDemoYear& y : ag.years) out += " " + y.dir + " (" + y.label + ")";
    std::snprintf(
        buf, sizeof buf,
        "\n    %d warehouse%s, %d groups, %d cards in %d stock records (%d deleted), %d memo texts\n",
        s.warehouses, s.warehouses == 1 ? "" : "s", s.groups, s.cards, s.records - s.deleted, s.deleted,
        s.memos);
    out += buf;
  }
  if (!o.programDir.empty()) {
    out += "\nProgram folder " + a.Opt("program-dir").value_or("") + ": UserSkl with " +
           std::to_string(st.userSkl) + " records";
    // The note names Agenda.001 whenever the link was written.
    out += st.programIniWritten ? "; Lumora.ini links to Agenda.001\n" : "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace tool
