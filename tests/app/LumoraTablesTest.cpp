// The program's tables: slots and files, the definitions its other units and
// Vexal's data rely on, index choice by field names, and the work table's
// names in TmpDir.
#include <gtest/gtest.h>

#include "LumoraTablesFixture.h"

using namespace apptest;

namespace {

std::string FieldNames(TBFTable t) {
  std::string s;
  for (int i = 0; i < BFFieldCount(t); ++i) {
    const auto f = static_cast<uint8_t>(i);
    if (i) s += ' ';
    s += BFFieldName(t, f) + ":" + BFFieldType(t, f) + std::to_string(BFFieldSize(t, f));
  }
  return s;
}

std::string IndexNames(TBFTable t) {
  std::string s;
  for (int i = 0; i < BFIndexCount(t); ++i) {
    if (i) s += ' ';
    std::string list;
    for (char f : BFIndexFields(t, static_cast<uint8_t>(i))) {
      if (!list.empty()) list += '+';
      list += BFFieldName(t, static_cast<uint8_t>(f));
    }
    s += list + (BFIndexDup(t, static_cast<uint8_t>(i)) ? "" : "!");
  }
  return s;
}

class TablesTest : public AppTablesTest {};

// Other units, the windows and files already written by earlier versions
// depend on these layouts field for field.
TEST_F(TablesTest, ProgramTablesAreCreatedWithTheirLayouts) {
  Assign();
  CreateWorkTable(tmpDir);
  ASSERT_EQ(BFOpen(BFTables({kTabUserSkl, kTabSetpVars})), 0);
  EXPECT_EQ(FieldNames(kTabWork),
            "CKmK:L4 Sklad:L4 NazevSkl:C50 NazevMJ:C10 Zasoba:E10 Objednano:E10 Rezervace:E10 "
            "KProdeji:E10 Predpok:E10 CelkProd:E10 Soucty:B1");
  EXPECT_EQ(IndexNames(kTabWork), "CKmK Sklad NazevSkl Zasoba Objednano Rezervace KProdeji Predpok Soucty");
  EXPECT_EQ(FieldNames(kTabUserSkl), "KonfigName:C8 Sklad:L4 NazevSkl:C50 Poradi:L4 Agenda:C3");
  EXPECT_EQ(IndexNames(kTabUserSkl),
            "KonfigName Sklad KonfigName+Sklad Poradi NazevSkl KonfigName+Poradi Agenda+KonfigName "
            "Agenda+Sklad Agenda+KonfigName+Sklad");
  EXPECT_EQ(FieldNames(kTabSetpVars), "SetupVarsU:C8 Sekce:C20 Prom:C20 Typ:C1 Str:C255");
  EXPECT_EQ(IndexNames(kTabSetpVars), "SetupVarsU+Sekce+Prom");
  BFClose(BFTables({kTabUserSkl, kTabSetpVars}));
  EXPECT_TRUE(plat::FileExists(programDir + "UserSkl.dat"));
  EXPECT_TRUE(plat::FileExists(programDir + "SetpVars.dat"));
  DropWorkTable();
}

TEST_F(TablesTest, SlotsNameTheirFiles) {
  Assign();
  EXPECT_EQ(BFTableName(kTabUserSkl), programDir + "UserSkl");
  EXPECT_EQ(BFTableName(kTabSetpVars), programDir + "SetpVars");
  EXPECT_EQ(BFTableName(kTabSkSezZas), agendaDir + "SkSezZas");
  EXPECT_EQ(BFTableName(kTabSkSezSkl), agendaDir + "SkSezSkl");
  EXPECT_EQ(BFTableName(kTabSkSezSkp), agendaDir + "SkSezSkp");
  EXPECT_EQ(BFTableName(kTabPristup), dataDir + "Pristup");
  // A program folder without its trailing backslash still gives file names
  // inside it.
  ASSERT_TRUE(AssignTables(cfg, programDir.substr(0, programDir.size() - 1)));
  EXPECT_EQ(BFTableName(kTabUserSkl), programDir + "UserSkl");
}

// Vexal's tables open with the definitions in their files: the program never
// restructures them, and a table that is missing is not created.
TEST_F(TablesTest, VexalTablesOpenAsStoredAndAreNeverCreated) {
  BuildSkSezSkl(SklFile(), {{1, "Hlavní"}});
  Assign();
  ASSERT_EQ(BFOpen(kTabSkSezSkl), 0);
  EXPECT_EQ(FieldNames(kTabSkSezSkl), Cp("Číslo:L4 Název:C60"));
  BFClose(kTabSkSezSkl);
  EXPECT_NE(BFOpen(kTabSkSezZas), 0);
  EXPECT_FALSE(plat::FileExists(ZasFile() + ".dat"));
}

TEST_F(TablesTest, IndexByFieldsNeedsExactlyTheKeyFieldsInOrder) {
  BuildSkSezZas(ZasFile(), {});
  Assign();
  ASSERT_EQ(BFOpen(BFTables({kTabUserSkl, kTabSkSezZas})), 0);
  struct Case {
    TBFTable t;
    std::vector<std::string> names;
    uint8_t want;
  } cases[] = {
      {kTabUserSkl, {"KonfigName"}, 0},
      {kTabUserSkl, {"KonfigName", "Sklad"}, 2},
      {kTabUserSkl, {"Sklad", "KonfigName"}, 255},  // the order counts
      {kTabUserSkl, {"Agenda"}, 255},               // a leading part is no index
      {kTabUserSkl, {"Agenda", "KonfigName", "Sklad"}, 8},
      {kTabUserSkl, {"Agenda", "Nic"}, 255},  // not a field
      {kTabUserSkl, {"konfigname"}, 255},     // names are case-sensitive
      {kTabUserSkl, {}, 255},
      {kTabSkSezZas, {"Cislo"}, 0},
      {kTabSkSezZas, {"Sklad", "Skupina", "Cislo"}, 2},
      {kTabSkSezZas, {"Sklad", Cp("Zásoba")}, 255},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& n : c.names) label += n + "+";
    EXPECT_EQ(IndexByFields(c.t, c.names), c.want) << label;
  }
  EXPECT_EQ(SetIndexByFields(kTabSkSezZas, {"Sklad", "Cislo"}), 1);
  EXPECT_EQ(BFGetIdx(kTabSkSezZas), 1);
  EXPECT_EQ(SetIndexByFields(kTabSkSezZas, {"Popis"}), 255);
  EXPECT_EQ(BFGetIdx(kTabSkSezZas), 255);
  BFClose(BFTables({kTabUserSkl, kTabSkSezZas}));
}

TEST_F(TablesTest, FieldByNameReadsAndWritesTheCurrentRecord) {
  Assign();
  CreateWorkTable(tmpDir);
  TBFField name = FieldByName(kTabWork, "NazevSkl");
  TBFField qty = FieldByName(kTabWork, "Zasoba");
  EXPECT_EQ(name.Type(), 'C');
  BFClearBuffer(kTabWork);
  name.SetString(std::string(60, 'x'));  // cut to the field
  qty.SetExt(0.1L);
  FieldByName(kTabWork, "Soucty").SetBool(true);
  ASSERT_EQ(BFAppend(kTabWork), 0);
  BFClearBuffer(kTabWork);
  ASSERT_EQ(BFTop(kTabWork), 0);
  EXPECT_EQ(name.AsString(), std::string(50, 'x'));
  EXPECT_EQ(qty.AsExt(), 0.1L);  // all 64 bits of the mantissa kept
  EXPECT_TRUE(FieldByName(kTabWork, "Soucty").AsBool());

  try {
    FieldByName(kTabWork, "Nic");
    FAIL() << "no exception";
  } catch (const EAppError& e) {
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind(kMsgMissingField, 0), 0u);
    EXPECT_NE(msg.find("Tmp00001.Nic"), std::string::npos) << msg;
  }
  DropWorkTable();
}

// ---- Work table ---------------------------------------------------------------------------

TEST_F(TablesTest, WorkTableTakesTheFirstFreeNumber) {
  Assign();
  // Left behind by crashed runs; a name is taken when its ".dat" exists, in
  // any case of letters.
  WriteBytes(dir.path() / "Prog" / "Tmp" / "Tmp00001.dat", "x");
  WriteBytes(dir.path() / "Prog" / "Tmp" / "TMP00002.DAT", "x");
  WriteBytes(dir.path() / "Prog" / "Tmp" / "Tmp00004.dix", "x");  // no ".dat": free
  CreateWorkTable(tmpDir);
  EXPECT_EQ(CurrentWorkTableName(), tmpDir + "Tmp00003");
  EXPECT_EQ(BFTableName(kTabWork), tmpDir + "Tmp00003");
  EXPECT_TRUE(plat::FileExists(tmpDir + "Tmp00003.dat"));
  EXPECT_EQ(BFRecCount(kTabWork), 0);

  DropWorkTable();
  EXPECT_FALSE(plat::FileExists(tmpDir + "Tmp00003.dat"));
  EXPECT_FALSE(plat::FileExists(tmpDir + "Tmp00003.dix"));
  EXPECT_TRUE(CurrentWorkTableName().empty());
  // The leftovers are neither reused nor deleted.
  EXPECT_TRUE(plat::FileExists(tmpDir + "Tmp00001.dat"));
  EXPECT_TRUE(plat::FileExists(tmpDir + "Tmp00004.dix"));

  // Closing the view and opening it again finds the same number free.
  CreateWorkTable(tmpDir);
  EXPECT_EQ(CurrentWorkTableName(), tmpDir + "Tmp00003");
  DropWorkTable();
}

TEST_F(TablesTest, WorkTableNameIsFiveDigitsAfterTheFolder) {
  EXPECT_EQ(WorkTableName("C:\\Prog\\Tmp\\", 1), "C:\\Prog\\Tmp\\Tmp00001");
  EXPECT_EQ(WorkTableName("C:\\Prog\\Tmp", 42), "C:\\Prog\\Tmp\\Tmp00042");
  EXPECT_EQ(WorkTableName("/p/tmp/", 65535), "/p/tmp/Tmp65535");
}

TEST_F(TablesTest, WorkTableThatCannotBeCreatedRaises) {
  Assign();
  try {
    CreateWorkTable(programDir + "Missing\\");
    FAIL() << "no exception";
  } catch (const EAppError& e) {
    EXPECT_STREQ(e.what(), kMsgCannotCreateWorkTable);
  }
  EXPECT_TRUE(CurrentWorkTableName().empty());
  DropWorkTable();  // nothing to drop: harmless
}

// A second creation while the first work table is open must not quietly nest
// on the old table.
TEST_F(TablesTest, WorkTableStillOpenIsNotReplacedSilently) {
  Assign();
  CreateWorkTable(tmpDir);
  EXPECT_THROW(CreateWorkTable(tmpDir), EAppError);
  EXPECT_EQ(CurrentWorkTableName(), tmpDir + "Tmp00001");
  DropWorkTable();
  EXPECT_FALSE(plat::FileExists(tmpDir + "Tmp00001.dat"));
  EXPECT_FALSE(plat::FileExists(tmpDir + "Tmp00002.dat"));
}

TEST(TablesTexts, CzechConstantsAreCp1250OfTheirText) {
  EXPECT_EQ(std::string(kMsgCannotCreateWorkTable), Cp("Nelze vytvořit pomocnou databázi!"));
  EXPECT_EQ(std::string(kMsgMissingField), Cp("V tabulce chybí položka: "));
  EXPECT_EQ(std::string(kMsgCannotOpenStock), Cp("Nelze otevřít databázi skladových zásob!"));
  EXPECT_EQ(std::string(fld::kZasobaVx), Cp("Zásoba"));
  EXPECT_EQ(std::string(fld::kObjednanoVx), Cp("Objednáno"));
  EXPECT_EQ(std::string(fld::kCisloVx), Cp("Číslo"));
  EXPECT_EQ(std::string(fld::kNazev), Cp("Název"));
}

}  // namespace
