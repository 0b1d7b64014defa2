// lumora-tool demo: the installation it writes opens through the table layer,
// checks sound, and has the users, agendas, years, fields, indexes and
// content the viewer relies on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "LumoraLogin.h"
#include "LumoraTables.h"
#include "Platform.h"
#include "ToolTestUtil.h"
#include "VexUtilCfg.h"
#include "bfbase.h"

using namespace tooltest;

namespace {

// Literals in this file are UTF-8, but the tables hold code page 1250 text and BFFieldNo matches
// code page 1250 names, so every name or value compared against a table goes through this first.
std::string Cp(std::string_view utf8) { return plat::Utf8ToCp1250(utf8); }

// The demo tool runs once for the whole suite, and every test reads the same installation. SetUp
// asserts on the run's status first, so that if the demo failed, each test fails with the tool's
// output rather than with a table error.
class DemoTest : public ::testing::Test {
 protected:
  // The arguments here set the numbers that later tests expect: 80 cards gives the bound 80u - 3
  // on distinct cards, and 3 warehouses gives the set {1, 2, 3}.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    run_ = RunTool({"demo", Data(), "--cards", "80", "--warehouses", "3", "--program-dir", Prog()});
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string Data() { return dir_->str() + "/data"; }
  static std::string Prog() { return dir_->str() + "/prog"; }

  // BFInit runs for every test and is paired with BFDone in TearDown, so no table stays open from
  // one test into the next.
  void SetUp() override {
    ASSERT_EQ(run_.status, 0) << run_.out << run_.err;
    ASSERT_EQ(BFInit(2, 8), 0);
  }
  void TearDown() override { BFDone(); }

  // Open is a void helper, so a failing ASSERT_EQ only leaves the helper and the calling test
  // keeps going. The message names the table and FilerError so that the failure can be traced.
  static void Open(TBFTable t, const std::string& name, TBFDefProc def = nullptr) {
    BFAssign(t, name, std::move(def));
    ASSERT_EQ(BFOpen(t), 0) << name << ": engine error " << FilerError;
  }
  // The tests treat 255 from F, and from Index below, as "no such field" or "no such index".
  static uint8_t F(TBFTable t, const char* utf8) { return BFFieldNo(t, Cp(utf8)); }
  static std::string Str(TBFTable t, const char* utf8) { return plat::Cp1250ToUtf8(BFGetStr(t, F(t, utf8))); }
  static int64_t Int(TBFTable t, const char* utf8) { return BFGetInt(t, F(t, utf8)); }
  static long double Ext(TBFTable t, const char* utf8) { return BFGetExt(t, F(t, utf8)); }
  // The index key is passed as a string with one byte per field number, in the order given. For
  // example, if Sklad were field 1 and Cislo field 0, {"Sklad", "Cislo"} would look up "\x01\x00",
  // which is a different index from {"Cislo", "Sklad"}.
  static uint8_t Index(TBFTable t, std::initializer_list<const char*> fields) {
    std::string list;
    for (const char* f : fields) list += static_cast<char>(F(t, f));
    return BFIndexNo(t, list);
  }

  // Static so that the installation written in SetUpTestSuite lives until TearDownTestSuite,
  // across all the tests.
  static std::unique_ptr<TempDir> dir_;
  static RunResult run_;
};

std::unique_ptr<TempDir> DemoTest::dir_;
RunResult DemoTest::run_;

// The names are padded to the same width before "password", so each expected string includes the
// exact spaces of that column. The agenda and year names must appear in the output too.
TEST_F(DemoTest, PrintsTheUsersWithTheirPasswords) {
  for (const char* want :
       {"Nováková   password \"správce\"", "Dvořák     password \"prodej\"", "Chalupa    password \"sklad\"",
        "Svobodová  password \"účetní\"", "Agenda.001", "Agenda.002", "Rok.002 (2024)"})
    EXPECT_NE(run_.out.find(want), std::string::npos) << want << "\n" << run_.out;
}

TEST_F(DemoTest, AgendasAndYearsAreWhereVexalKeepsThem) {
  EXPECT_TRUE(plat::FileExists(Data() + "/pristup.dat"));
  // The pattern is upper case while the expected names are mixed case, so the listing is expected
  // to match regardless of case.
  auto agendas = plat::ListDir(Data() + "/AGENDA.*");
  ASSERT_EQ(agendas.size(), 2u);
  EXPECT_EQ(agendas[0].name, "Agenda.001");
  EXPECT_EQ(agendas[1].name, "Agenda.002");
  struct Case {
    const char* agenda;
    const char* year;
    const char* company;
    const char* label;
  };
  // Agenda.002's only year directory is Rok.001, yet its label is 2024, so the label has to come
  // from the configuration and not from the directory number.
  for (const Case& c : {Case{"Agenda.001", "Rok.001", "Železářství Novák s.r.o.", "2023"},
                        Case{"Agenda.001", "Rok.002", "Železářství Novák s.r.o.", "2024"},
                        Case{"Agenda.002", "Rok.001", "Chovatelské potřeby Chocholoušek, v.o.s.", "2024"}}) {
    SCOPED_TRACE(std::string(c.agenda) + "/" + c.year);
    TVexUtilConfig cfg;
    cfg.SetDataPath(Data());
    cfg.SetAgendaDir(c.agenda);
    cfg.SetRokDir(c.year);
    EXPECT_TRUE(cfg.IsLinked());
    EXPECT_EQ(cfg.CompanyName(), Cp(c.company));
    EXPECT_EQ(cfg.YearLabel(), c.label);
  }
  EXPECT_EQ(plat::ListDir(Data() + "/Agenda.001/ROK.*").size(), 2u);
  EXPECT_EQ(plat::ListDir(Data() + "/Agenda.002/ROK.*").size(), 1u);
}

// The whole tree is snapshotted before and after, so any file that "check" writes or touches, on
// any of the eight tables, makes the test fail at the end.
TEST_F(DemoTest, EveryTableChecksSound) {
  const auto before = Snapshot(dir_->path());
  for (const std::string& t :
       {Data() + "/Pristup", Data() + "/Agenda.001/SkSezSkl", Data() + "/Agenda.001/SkSezSkp",
        Data() + "/Agenda.001/SkSezZas", Data() + "/Agenda.002/SkSezSkl", Data() + "/Agenda.002/SkSezSkp",
        Data() + "/Agenda.002/SkSezZas", Prog() + "/UserSkl"}) {
    SCOPED_TRACE(t);
    RunResult r = RunTool({"check", t});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.lines().back(), "OK");
    // "OK" has to be the last line, and no "note:" may appear anywhere in the output.
    EXPECT_EQ(r.out.find("note:"), std::string::npos) << r.out;
    // The demo left dialog files ready for shared use.
    EXPECT_TRUE(plat::FileExists(t + ".DIA"));
  }
  EXPECT_EQ(Snapshot(dir_->path()), before);  // read-only, also as a station among others
}

TEST_F(DemoTest, EachUserLogsOnByTheScrambledPasswordAlone) {
  Open(0, Data() + "/Pristup");
  // The logon lookups below need an index on Password alone; the indexes on Jmeno and KonfigName
  // only have to exist.
  const uint8_t pwIndex = Index(0, {"Password"});
  ASSERT_NE(pwIndex, 255);
  EXPECT_NE(Index(0, {"Jmeno"}), 255);
  EXPECT_NE(Index(0, {"KonfigName"}), 255);
  struct User {
    const char* password;
    const char* name;
    const char* konfig;
    const char* zasoby;
    const char* pristupova;
    bool zmenAgenda;
  };
  for (const User& u : {User{"správce", "Nováková", "Default", "A", "A", true},
                        User{"prodej", "Dvořák", "Prodejna", "A", "N", false},
                        User{"sklad", "Chalupa", "Sklad", "A", "N", true},
                        User{"účetní", "Svobodová", "Default", "N", "N", false}}) {
    SCOPED_TRACE(u.name);
    // The index is set again on every pass, so each seek starts from the password index whatever
    // the previous pass left.
    ASSERT_EQ(BFSetIdx(0, pwIndex), 0);
    // The key is the scrambled form of the password, built with the default seed, because that is
    // how the table stores it; each user's key is expected to give 7.
    EXPECT_EQ(BFSeekKey(0, TBFSeekValue::Str(ScramblePassword(Cp(u.password), kDefaultPasswordSeed))), 7);
    EXPECT_EQ(Str(0, "Jmeno"), u.name);
    EXPECT_EQ(Str(0, "KonfigName"), u.konfig);
    EXPECT_EQ(Str(0, "Zasoby"), u.zasoby);
    EXPECT_EQ(Str(0, "Pristupova"), u.pristupova);
    // ZmenAgenda is read as a raw byte: any nonzero first byte counts as true.
    EXPECT_EQ(BFFieldPtr(0, F(0, "ZmenAgenda"))[0] != 0, u.zmenAgenda);
    // Stored scrambled, never as typed.
    EXPECT_NE(BFGetStr(0, F(0, "Password")), Cp(u.password));
  }
  // "heslo" belongs to none of the four users, so its scrambled key must not give 7.
  EXPECT_NE(BFSeekKey(0, TBFSeekValue::Str(ScramblePassword("heslo", kDefaultPasswordSeed))), 7);
}

// Both agendas must carry the same layout. Each table uses its own slot (0, 1, 2) and is closed
// before the next agenda opens the same slots again.
TEST_F(DemoTest, StockTablesHaveTheFieldsAndIndexesTheViewerLooksUp) {
  for (const char* agenda : {"/Agenda.001/", "/Agenda.002/"}) {
    SCOPED_TRACE(agenda);
    const std::string ap = Data() + agenda;
    Open(0, ap + "SkSezZas");
    struct Field {
      const char* name;
      char type;
    };
    for (const Field& f : {Field{"Cislo", 'L'},
                           {"Sklad", 'L'},
                           {"Skupina", 'L'},
                           {"Popis", 'C'},
                           {"Zkrat", 'C'},
                           {"UzivCode", 'C'},
                           {"Katalog", 'C'},
                           {"BarCode", 'C'},
                           {"Cena01", 'E'},
                           {"Zásoba", 'E'},
                           {"Objednáno", 'E'},
                           {"Rezervace", 'E'},
                           {"MJ", 'C'}}) {
      ASSERT_NE(F(0, f.name), 255) << f.name;
      EXPECT_EQ(BFFieldType(0, F(0, f.name)), f.type) << f.name;
    }
    EXPECT_NE(Index(0, {"Cislo"}), 255);
    // Each viewer key needs two indexes, one led by Sklad and one led by Sklad and Skupina, for
    // example {Sklad, Popis} and {Sklad, Skupina, Popis}.
    for (const char* k : {"Cislo", "Popis", "Zkrat", "UzivCode", "Katalog", "BarCode", "Zásoba", "Cena01"}) {
      EXPECT_NE(Index(0, {"Sklad", k}), 255) << k;
      EXPECT_NE(Index(0, {"Sklad", "Skupina", k}), 255) << k;
    }
    BFClose(0);
    Open(1, ap + "SkSezSkl");
    EXPECT_EQ(BFFieldType(1, F(1, "Číslo")), 'L');
    EXPECT_EQ(BFFieldType(1, F(1, "Název")), 'C');
    EXPECT_NE(Index(1, {"Číslo"}), 255);
    BFClose(1);
    Open(2, ap + "SkSezSkp");
    EXPECT_EQ(BFFieldType(2, F(2, "Sklad")), 'L');
    EXPECT_EQ(BFFieldType(2, F(2, "Číslo")), 'L');
    EXPECT_EQ(BFFieldType(2, F(2, "Název")), 'C');
    EXPECT_NE(Index(2, {"Sklad"}), 255);
    BFClose(2);
  }
}

TEST_F(DemoTest, StockContentHasTheCasesTheViewerMustShow) {
  const std::string ap = Data() + "/Agenda.001/";
  Open(1, ap + "SkSezSkl");
  std::set<int64_t> warehouses;
  // The walk stops at the first nonzero result from BFTop or BFNext.
  for (int r = BFTop(1); r == 0; r = BFNext(1)) warehouses.insert(Int(1, "Číslo"));
  EXPECT_EQ(warehouses, (std::set<int64_t>{1, 2, 3}));
  Open(2, ap + "SkSezSkp");
  std::set<std::pair<int64_t, int64_t>> groups;
  for (int r = BFTop(2); r == 0; r = BFNext(2)) groups.insert({Int(2, "Sklad"), Int(2, "Číslo")});

  Open(0, ap + "SkSezZas");
  std::map<int64_t, int> perCard;
  std::set<std::string> units;
  int records = 0, emptyPopis = 0, overReserved = 0, unknownWarehouse = 0, diacritics = 0, digraph = 0;
  for (int r = BFTop(0); r == 0; r = BFNext(0)) {
    ++records;
    perCard[Int(0, "Cislo")]++;
    units.insert(Str(0, "MJ"));
    // Popis is kept in code page 1250 on purpose: every byte at or above 0x80 is a non-ASCII
    // letter, which is what the diacritics count measures.
    const std::string popis = BFGetStr(0, F(0, "Popis"));
    emptyPopis += popis.empty();
    for (unsigned char c : popis) diacritics += c >= 0x80;
    digraph += popis.find("ch") != std::string::npos || popis.find("Ch") != std::string::npos;
    overReserved += Ext(0, "Rezervace") > Ext(0, "Zásoba");
    const int64_t sklad = Int(0, "Sklad");
    // Records in a warehouse missing from SkSezSkl are a case the demo must contain. Records in a
    // known warehouse must name a group that SkSezSkp has for that warehouse.
    if (!warehouses.count(sklad)) {
      ++unknownWarehouse;
    } else {
      EXPECT_TRUE(groups.count({sklad, Int(0, "Skupina")})) << sklad << "/" << Int(0, "Skupina");
    }
    for (const char* q : {"Zásoba", "Rezervace", "Objednáno", "Cena01"}) {
      // Each amount times 100 must be within 1e-6 of a whole number; for example, 12.35 gives
      // 1235, while 12.345 would give 1234.5 and fail.
      long double v = Ext(0, q) * 100;
      EXPECT_NEAR(static_cast<double>(v), std::round(static_cast<double>(v)), 1e-6) << q;  // two decimals
    }
  }
  // Every card should have at least one live record; the allowance of 3 covers cards whose only
  // record the demo deleted.
  EXPECT_GE(perCard.size(), 80u - 3);  // a deleted record may have been a card's only one
  EXPECT_GT(std::count_if(perCard.begin(), perCard.end(), [](auto& p) { return p.second >= 2; }), 10);
  EXPECT_GE(overReserved, 1);
  EXPECT_GE(emptyPopis, 1);
  // At least one record has an empty Popis, but no more than one in twenty; for example, with 80
  // live records at most 4 may be empty.
  EXPECT_LE(emptyPopis, records / 20);
  EXPECT_GE(unknownWarehouse, 1);
  EXPECT_GT(diacritics, 0);
  EXPECT_GT(digraph, 0);
  for (const char* u : {"ks", "kg", "m"}) EXPECT_TRUE(units.count(u)) << u;
  // numUsed of the first block descriptor is compared with the live records the walk met, so a
  // higher count shows that deleted records are still in the file.
  EXPECT_LT(records, BFTableFb(0)->descr[0].numUsed);  // some were deleted
}

TEST_F(DemoTest, UserSklGivesTheLimitedConfigurationItsWarehouses) {
  // This table is opened with the DefineUserSkl definition instead of nullptr, unlike the other
  // tables.
  Open(0, Prog() + "/UserSkl", DefineUserSkl);
  std::map<std::pair<std::string, std::string>, std::set<int64_t>> seen;  // (agenda, konfig) -> warehouses
  for (int r = BFTop(0); r == 0; r = BFNext(0))
    seen[{Str(0, "Agenda"), Str(0, "KonfigName")}].insert(Int(0, "Sklad"));
  // operator[] inserts an empty set for a missing pair, but the equality check fails in that case
  // anyway, so the size check below only catches extra pairs.
  EXPECT_EQ(seen[std::make_pair(std::string("001"), std::string("Prodejna"))], (std::set<int64_t>{1, 3}));
  EXPECT_EQ(seen[std::make_pair(std::string("002"), std::string("Sklad"))], (std::set<int64_t>{2}));
  EXPECT_EQ(seen.size(), 2u);  // nothing for "Sklad" in Agenda.001
  TVexUtilConfig cfg;
  // The program folder's Lumora.ini must link the viewer to the data, with Agenda.001 as its
  // agenda.
  ASSERT_TRUE(cfg.LoadFrom(Prog() + "/Lumora.ini"));
  EXPECT_TRUE(cfg.IsLinked());
  EXPECT_EQ(cfg.AgendaDir(), "Agenda.001");
}

TEST_F(DemoTest, AnExistingDataDirectoryIsNeverOverwritten) {
  // A second demo run into the same data directory must exit with status 1, give one error line
  // that names pristup.dat, and leave every file as it was.
  auto before = Snapshot(Data());
  RunResult r = RunTool({"demo", Data()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CountLines(r.err), 1);
  EXPECT_NE(r.err.find("pristup.dat"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(Data()), before);
}

// a and b share seed 7 and c has seed 8; identical output for the same seed and different output
// for another seed shows that the seed drives the content.
TEST(DemoSeed, TheSameSeedGivesTheSameData) {
  TempDir a, b, c;
  for (auto* d : {&a, &b})
    ASSERT_EQ(RunTool({"demo", d->str(), "--cards", "30", "--warehouses", "2", "--seed", "7"}).status, 0);
  ASSERT_EQ(RunTool({"demo", c.str(), "--cards", "30", "--warehouses", "2", "--seed", "8"}).status, 0);
  // The change stamps hold the time of writing.
  const std::regex stamps(R"re("(Zmeneno|ZmenCas)": "[^"]*")re");
  auto dump = [&](const TempDir& d) {
    RunResult r = RunTool({"dump", d.str() + "/Agenda.001/SkSezZas"});
    EXPECT_EQ(r.status, 0) << r.err;
    return std::regex_replace(r.out, stamps, "");
  };
  const std::string da = dump(a);
  // The line counts are compared first, so a size mismatch is reported briefly before the full
  // text comparison.
  EXPECT_EQ(CountLines(da), CountLines(dump(b)));
  EXPECT_EQ(da, dump(b));
  EXPECT_NE(da, dump(c));
}

}  // namespace

namespace {

TEST(DemoPasswordSeed, PasswordsFollowTheSeedTheViewersIniSets) {
  TempDir d;
  const std::string prog = d.str() + "/prog";
  fs::create_directories(prog);
  // The seed 0x21 is written to the ini before the demo runs, so the demo has to pick it up and
  // scramble every password with it.
  ASSERT_TRUE(plat::IniWrite(prog + "/Lumora.ini", kLoginSection, kPasswordSeedKey, "0x21"));
  RunResult r = RunTool({"demo", d.str() + "/data", "--cards", "10", "--program-dir", prog});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadPasswordSeed(prog + "/Lumora.ini"), 0x21);  // kept beside the new link
  TVexUtilConfig cfg;
  ASSERT_TRUE(cfg.LoadFrom(prog + "/Lumora.ini"));
  EXPECT_TRUE(cfg.IsLinked());

  // There is no fixture here, so the test starts and ends the table layer itself.
  ASSERT_EQ(BFInit(2, 1), 0);
  BFAssign(0, d.str() + "/data/Pristup", nullptr);
  ASSERT_EQ(BFOpen(0), 0);
  ASSERT_EQ(BFSetIdx(0, BFIndexNo(0, std::string(1, static_cast<char>(BFFieldNo(0, "Password"))))), 0);
  EXPECT_EQ(BFSeekKey(0, TBFSeekValue::Str(ScramblePassword("prodej", 0x21))), 7);
  EXPECT_EQ(BFGetStr(0, BFFieldNo(0, "Jmeno")), Cp("Dvořák"));
  // The same password scrambled with the default seed must not be found, which shows that 0x21 was
  // used.
  EXPECT_NE(BFSeekKey(0, TBFSeekValue::Str(ScramblePassword("prodej", kDefaultPasswordSeed))), 7);
  BFClose(0);
  BFDone();
}

TEST(DemoPasswordSeed, AnUnusableSeedStopsBeforeAnythingIsWritten) {
  TempDir d;
  const std::string prog = d.str() + "/prog";
  fs::create_directories(prog);
  // With the seed value 300 in the ini, the demo must stop with status 1 and one error line naming
  // PasswordSeed, and must not create the data directory at all.
  ASSERT_TRUE(plat::IniWrite(prog + "/Lumora.ini", kLoginSection, kPasswordSeedKey, "300"));
  RunResult r = RunTool({"demo", d.str() + "/data", "--program-dir", prog});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CountLines(r.err), 1);
  EXPECT_NE(r.err.find("PasswordSeed"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(d.path() / "data"));
}

}  // namespace

namespace {

TEST(DemoSeed, TheSameSeedGivesTheSameFiles) {
  TempDir a, b;
  for (auto* d : {&a, &b}) {
    RunResult r = RunTool({"demo", d->str() + "/x", "--cards", "20", "--warehouses", "1", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With a single warehouse, the summary must use the singular form " 1 warehouse, ".
    EXPECT_NE(r.out.find(" 1 warehouse, "), std::string::npos) << r.out;
  }
  auto tables = [](const TempDir& d) {
    auto m = Snapshot(d.path() / "x");
    for (auto it = m.begin(); it != m.end();) {
      const std::string ext = fs::path(it->first).extension().string();
      // erase returns the next iterator, so the loop advances only when nothing was erased; this
      // drops the .DIA and .MDI files from the comparison.
      it = ext == ".DIA" || ext == ".MDI" ? m.erase(it) : std::next(it);  // station bytes
    }
    return m;
  };
  const auto ta = tables(a);
  // More than ten files must remain, so the comparison cannot pass on two nearly empty trees.
  EXPECT_GT(ta.size(), 10u);
  EXPECT_EQ(ta, tables(b));
}

// demo writes only where it damages nothing, checks before it writes, and
// leaves nothing behind when it cannot finish.
TEST(DemoRefuses, WhatItWouldDamage) {
  // The setup builds three things the refusals need: a folder that holds an agenda but no
  // pristup.dat, a data directory written by the demo, and a program folder linked to data2.
  TempDir dir;
  const std::string base = dir.str();
  // A folder with an agenda in it (no pristup.dat), and a data directory.
  fs::create_directories(base + "/agendas/Agenda.001");
  WriteBytes(base + "/agendas/Agenda.001/agenda.ini", "[Agenda]\r\n");
  WriteBytes(base + "/agendas/Agenda.001/SkSezZas.DAT", "stock");
  ASSERT_EQ(RunTool({"demo", base + "/data"}).status, 0);
  // A program folder linked to that data.
  fs::create_directories(base + "/prog");
  ASSERT_EQ(RunTool({"demo", base + "/data2", "--program-dir", base + "/prog"}).status, 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a folder holding an agenda", {"demo", base + "/agendas"}, 1, "not an empty folder"},
      {"inside an agenda folder",
       {"demo", base + "/agendas/Agenda.001/new"},
       1,
       "lies inside a Vexal folder"},
      {"a data directory", {"demo", base + "/data"}, 1, "pristup.dat"},
      {"a program folder linked elsewhere",
       {"demo", base + "/data3", "--program-dir", base + "/prog"},
       1,
       "links the viewer to"},
      {"a name code page 1250 cannot hold", {"demo", base + "/demo表"}, 2, "code page 1250 cannot hold"},
  };
  // The snapshot is taken after the setup, so each refused case must leave the whole tree
  // unchanged, and neither data3 nor the new folder inside the agenda may appear.
  const auto before = Snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // rfind at position 0 tests for a prefix: every error must begin with "lumora-tool: ".
    EXPECT_EQ(r.err.rfind("lumora-tool: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(dir.path()), before);
    EXPECT_FALSE(fs::exists(base + "/data3"));
    EXPECT_FALSE(fs::exists(base + "/agendas/Agenda.001/new"));
  }
}

TEST(DemoRefuses, AProgramFolderItMayNotWriteBeforeWritingAnything) {
  // Running the tool as user 65534 needs the superuser and setpriv, so the test is skipped without
  // them.
  if (geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs the superuser to run demo as another user";
  TempDir dir;
  // Adding every permission to the temporary directory lets user 65534 create data there, so only
  // the program folder can cause the refusal.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  // prog is created after that change, so it is owned by the superuser with default permissions
  // that user 65534 cannot write.
  fs::create_directories(dir.path() / "prog");  // the superuser's, not writable for others
  // stderr goes to a file under /tmp named by this process id, so that the error text can be read
  // back after system() returns.
  const std::string base = "/tmp/lumtool-demo-nobody-" + std::to_string(getpid());
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                          Quote(std::string(LUMORA_BIN_DIR) + "/lumora-tool") + " demo " +
                          Quote(dir.str() + "/data") + " --program-dir " + Quote(dir.str() + "/prog") +
                          " 2>" + base;
  const int st = std::system(cmd.c_str());
  const std::string err = ReadBytes(base);
  fs::remove(base);
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1) << err;
  EXPECT_NE(err.find("prog/UserSkl.DAT: cannot be created: this user may not write the folder"),
            std::string::npos)
      << err;
  // The missing data directory shows that the demo checked the program folder before it wrote any
  // data.
  EXPECT_FALSE(fs::exists(dir.path() / "data"));  // nothing written before the refusal
}

}  // namespace
