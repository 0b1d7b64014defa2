// Small Vexal data sets for the application tests, built through the table
// layer: "Pristup" in the data directory, "SkSezZas", "SkSezSkl" and
// "SkSezSkp" in the agenda directory, "UserSkl" in the program folder. The
// Vexal tables get the fields the program relies on (and a few it shows), so
// the program opens them with the definitions stored in their files, as it
// opens Vexal's own.
//
// Texts are given in UTF-8 and stored in code page 1250.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "AppTestUtil.h"
#include "LumoraDefs.h"
#include "LumoraLevels.h"
#include "LumoraLogin.h"
#include "LumoraTables.h"
#include "bfbase.h"

namespace apptest {

// Slot the builders use; the program never assigns it.
constexpr TBFTable kBuildSlot = 200;

// The table layer from BFInit to BFDone.
class TBFSession {
 public:
  explicit TBFSession(int netMode = 2) {
    EXPECT_EQ(BFInit(netMode, kTableSlots), 0) << "FilerError " << FilerError;
  }
  ~TBFSession() { BFDone(); }
  TBFSession(const TBFSession&) = delete;
  TBFSession& operator=(const TBFSession&) = delete;
};

// ---- Vexal's table layouts ------------------------------------------------------

inline void DefinePristupForTest() {
  BFDefField("Jmeno", 'C', 30);      // 0
  BFDefField("Password", 'C', 20);   // 1
  BFDefField("KonfigName", 'C', 8);  // 2
  BFDefField("Zasoby", 'C', 3);      // 3
  BFDefField("Pristupova", 'C', 3);  // 4
  BFDefField("ZmenAgenda", 'B', 1);  // 5
  BFDefIndex({1}, true);
  BFDefIndex({0}, true);
  BFDefIndex({2}, true);
}

// The card table's fields; the layouts below add their indexes.
inline void DefineSkSezZasFieldsForTest() {
  BFDefField("Cislo", 'L');          // 0
  BFDefField("Sklad", 'L');          // 1
  BFDefField("Skupina", 'L');        // 2
  BFDefField("Popis", 'C', 40);      // 3
  BFDefField("Zkrat", 'C', 10);      // 4
  BFDefField("UzivCode", 'C', 10);   // 5
  BFDefField("Katalog", 'C', 20);    // 6
  BFDefField("BarCode", 'C', 20);    // 7
  BFDefField("Cena01", 'E');         // 8
  BFDefField(Cp("Zásoba"), 'E');     // 9
  BFDefField(Cp("Objednáno"), 'E');  // 10
  BFDefField("Rezervace", 'E');      // 11
  BFDefField("MJ", 'C', 15);         // 12
}

inline void DefineSkSezZasForTest() {
  DefineSkSezZasFieldsForTest();
  BFDefIndex({0}, true);        // Cislo
  BFDefIndex({1, 0}, true);     // Sklad+Cislo
  BFDefIndex({1, 2, 0}, true);  // Sklad+Skupina+Cislo
  BFDefIndex({1, 3}, true);     // Sklad+Popis
}

// The same table without an index on "Cislo" alone.
inline void DefineSkSezZasNoCardIndexForTest() {
  BFDefField("Cislo", 'L');
  BFDefField("Sklad", 'L');
  BFDefField("Skupina", 'L');
  BFDefField("Popis", 'C', 40);
  BFDefField(Cp("Zásoba"), 'E');
  BFDefField(Cp("Objednáno"), 'E');
  BFDefField("Rezervace", 'E');
  BFDefField("MJ", 'C', 15);
  BFDefIndex({1, 0}, true);
}

inline void DefineSkSezSklForTest() {
  BFDefField(Cp("Číslo"), 'L');      // 0
  BFDefField(Cp("Název"), 'C', 60);  // 1
  BFDefIndex({0}, true);
}

inline void DefineSkSezSkpForTest() {
  BFDefField("Sklad", 'L');          // 0
  BFDefField(Cp("Číslo"), 'L');      // 1
  BFDefField(Cp("Název"), 'C', 40);  // 2
  BFDefIndex({0}, true);
  BFDefIndex({0, 1}, true);
}

// ---- Records ------------------------------------------------------------------------

struct TUserRec {
  std::string jmeno;
  std::string password;  // plain; stored scrambled with the builder's seed
  std::string konfig;
  std::string zasoby;
  std::string pristupova;
  uint8_t zmenAgenda = 0;
  std::optional<std::string> stored;  // raw bytes to store instead of the scrambled password
  TUserRec(std::string j, std::string p, std::string k, std::string z, std::string pr, uint8_t za,
           std::optional<std::string> st = std::nullopt)
      : jmeno(std::move(j)),
        password(std::move(p)),
        konfig(std::move(k)),
        zasoby(std::move(z)),
        pristupova(std::move(pr)),
        zmenAgenda(za),
        stored(std::move(st)) {}
};

struct TCardRec {
  int32_t cislo = 0;
  int32_t sklad = 0;
  long double zasoba = 0, rezervace = 0, objednano = 0;
  std::string mj = "ks";
  int32_t skupina = 0;
  std::string popis = "Zboží";
  TCardRec(int32_t c, int32_t s, long double z, long double r, long double o, std::string m = "ks",
           int32_t sk = 0, std::string p = "Zboží")
      : cislo(c),
        sklad(s),
        zasoba(z),
        rezervace(r),
        objednano(o),
        mj(std::move(m)),
        skupina(sk),
        popis(std::move(p)) {}
};

struct TWarehouseRec {
  int32_t cislo = 0;
  std::string nazev;
};

struct TGroupRec {
  int32_t sklad = 0;
  int32_t cislo = 0;
  std::string nazev;
};

struct TUserSklRec {
  std::string konfig;
  int32_t sklad = 0;
  std::string agenda = "001";
  std::string nazev;
  TUserSklRec(std::string k, int32_t s, std::string a = "001", std::string n = "")
      : konfig(std::move(k)), sklad(s), agenda(std::move(a)), nazev(std::move(n)) {}
};

// Sets a field of the builder's table by name; the name in UTF-8.
inline void SetF(const char* utf8Name, std::string_view utf8Text) {
  const uint8_t f = BFFieldNo(kBuildSlot, Cp(utf8Name));
  ASSERT_NE(f, 255) << utf8Name;
  BFSetStr(kBuildSlot, f, Cp(utf8Text));
}
inline void SetRawF(const char* utf8Name, std::string_view bytes) {
  const uint8_t f = BFFieldNo(kBuildSlot, Cp(utf8Name));
  ASSERT_NE(f, 255) << utf8Name;
  BFSetStr(kBuildSlot, f, bytes);
}
inline void SetF(const char* utf8Name, int64_t v) {
  const uint8_t f = BFFieldNo(kBuildSlot, Cp(utf8Name));
  ASSERT_NE(f, 255) << utf8Name;
  BFSetInt(kBuildSlot, f, v);
}
inline void SetExtF(const char* utf8Name, long double v) {
  const uint8_t f = BFFieldNo(kBuildSlot, Cp(utf8Name));
  ASSERT_NE(f, 255) << utf8Name;
  BFSetExt(kBuildSlot, f, v);
}

// Creates the table `file` (Windows-form path without extension) with the
// definition, lets fill append its records, and closes it again.
template <class Fill>
void BuildTable(const std::string& file, TBFDefProc def, Fill fill) {
  ASSERT_EQ(BFAssign(kBuildSlot, file, std::move(def)), 0);
  ASSERT_EQ(BFOpen(kBuildSlot), 0) << file << " FilerError " << FilerError;
  fill();
  ASSERT_EQ(BFClose(kBuildSlot), 0);
  BFAssign(kBuildSlot, "", nullptr);
}

inline void Append() { ASSERT_GE(BFAppend(kBuildSlot), 0) << "FilerError " << FilerError; }

inline void BuildPristup(const std::string& file, const std::vector<TUserRec>& users,
                         uint8_t seed = kDefaultPasswordSeed) {
  BuildTable(file, DefinePristupForTest, [&] {
    for (const TUserRec& u : users) {
      BFClearBuffer(kBuildSlot);
      SetF("Jmeno", u.jmeno);
      SetRawF("Password", u.stored ? *u.stored : ScramblePassword(Cp(u.password), seed));
      SetF("KonfigName", u.konfig);
      SetF("Zasoby", u.zasoby);
      SetF("Pristupova", u.pristupova);
      SetF("ZmenAgenda", u.zmenAgenda);
      Append();
    }
  });
}

inline void BuildSkSezZas(const std::string& file, const std::vector<TCardRec>& cards,
                          TBFDefProc def = DefineSkSezZasForTest) {
  BuildTable(file, std::move(def), [&] {
    for (const TCardRec& c : cards) {
      BFClearBuffer(kBuildSlot);
      SetF("Cislo", c.cislo);
      SetF("Sklad", c.sklad);
      SetF("Skupina", c.skupina);
      SetF("Popis", c.popis);
      SetExtF("Zásoba", c.zasoba);
      SetExtF("Objednáno", c.objednano);
      SetExtF("Rezervace", c.rezervace);
      SetF("MJ", c.mj);
      Append();
    }
  });
}

inline void BuildSkSezSkl(const std::string& file, const std::vector<TWarehouseRec>& whs) {
  BuildTable(file, DefineSkSezSklForTest, [&] {
    for (const TWarehouseRec& w : whs) {
      BFClearBuffer(kBuildSlot);
      SetF("Číslo", w.cislo);
      SetF("Název", w.nazev);
      Append();
    }
  });
}

inline void BuildSkSezSkp(const std::string& file, const std::vector<TGroupRec>& groups) {
  BuildTable(file, DefineSkSezSkpForTest, [&] {
    for (const TGroupRec& g : groups) {
      BFClearBuffer(kBuildSlot);
      SetF("Sklad", g.sklad);
      SetF("Číslo", g.cislo);
      SetF("Název", g.nazev);
      Append();
    }
  });
}

inline void BuildUserSkl(const std::string& file, const std::vector<TUserSklRec>& recs) {
  BuildTable(file, DefineUserSkl, [&] {
    for (const TUserSklRec& r : recs) {
      BFClearBuffer(kBuildSlot);
      SetF("KonfigName", r.konfig);
      SetF("Sklad", r.sklad);
      SetF("NazevSkl", r.nazev);
      SetF("Agenda", r.agenda);
      Append();
    }
  });
}

// A settings record ("SetpVars") as an older program or another tool would
// have written it, with any type letter and text.
inline void AppendRawSetting(const char* key, const char* section, const char* name, const char* typ,
                             const char* text) {
  ASSERT_EQ(BFOpen(kTabSetpVars), 0);
  BFClearBuffer(kTabSetpVars);
  FieldByName(kTabSetpVars, "SetupVarsU").SetString(key);
  FieldByName(kTabSetpVars, "Sekce").SetString(section);
  FieldByName(kTabSetpVars, "Prom").SetString(name);
  FieldByName(kTabSetpVars, "Typ").SetString(typ);
  FieldByName(kTabSetpVars, "Str").SetString(text);
  ASSERT_GE(BFAppend(kTabSetpVars), 0);
  BFClose(kTabSetpVars);
}

// (configuration, warehouse, agenda, stored name in UTF-8) of every "UserSkl"
// record, in record order.
using TUserSklRow = std::tuple<std::string, int64_t, std::string, std::string>;
inline std::vector<TUserSklRow> UserSklRows() {
  std::vector<TUserSklRow> out;
  EXPECT_EQ(BFOpen(kTabUserSkl), 0);
  BFSetIdx(kTabUserSkl, kBFNoIndex);
  for (int r = BFTop(kTabUserSkl); r == 0; r = BFNext(kTabUserSkl))
    out.emplace_back(FieldByName(kTabUserSkl, fld::kKonfigName).AsString(),
                     FieldByName(kTabUserSkl, fld::kSklad).AsInt(),
                     FieldByName(kTabUserSkl, fld::kAgenda).AsString(),
                     plat::Cp1250ToUtf8(FieldByName(kTabUserSkl, fld::kNazevSkl).AsString()));
  BFClose(kTabUserSkl);
  return out;
}

// ---- A whole installation ---------------------------------------------------------------

// Scratch folders laid out as an installation: Vexal's data directory with
// one agenda, and the program folder with its "Tmp" folder. The table layer
// runs for the test's length; the link is in cfg and the slots are assigned
// by Assign().
class AppTablesTest : public ::testing::Test {
 protected:
  TempDir dir;
  TBFSession session;
  TLumoraConfig cfg;
  std::string dataDir;  // Windows form, trailing backslash
  std::string agendaDir;
  std::string programDir;
  std::string tmpDir;

  // netMode 2 (shared), as the program runs, unless a test needs otherwise.
  explicit AppTablesTest(int netMode = 2) : session(netMode) {
    const std::string root = dir.win();
    dataDir = root + "Data\\";
    agendaDir = dataDir + "Agenda.001\\";
    programDir = root + "Prog\\";
    tmpDir = programDir + "Tmp\\";
    std::filesystem::create_directories(dir.path() / "Data" / "Agenda.001" / "Rok.001");
    std::filesystem::create_directories(dir.path() / "Prog" / "Tmp");
    cfg.SetDataPath(dataDir);
    cfg.SetAgendaDir("Agenda.001");
    cfg.SetRokDir("Rok.001");
  }

  void Assign() { ASSERT_TRUE(AssignTables(cfg, programDir)); }

  std::string PristupFile() const { return dataDir + "Pristup"; }
  std::string ZasFile() const { return agendaDir + "SkSezZas"; }
  std::string SklFile() const { return agendaDir + "SkSezSkl"; }
  std::string SkpFile() const { return agendaDir + "SkSezSkp"; }
  std::string UserSklFile() const { return programDir + "UserSkl"; }
};

// For the levels tests: the card table and the work table are closed after
// each test.
class LevelsTablesTest : public AppTablesTest {
 protected:
  explicit LevelsTablesTest(int netMode = 2) : AppTablesTest(netMode) {}

  // The levels grid over the work table: the row filter and the index on
  // "NazevSkl".
  void OpenLevelsGrid() {
    CreateWorkTable(tmpDir);
    InstallLevelsRowFilter();
    ASSERT_NE(SetIndexByFields(kTabWork, {"NazevSkl"}), kBFNoIndex);
  }

  void TearDown() override {
    BFClose(kTabSkSezZas);
    DropWorkTable();
  }
};

}  // namespace apptest
