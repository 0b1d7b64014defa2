// Independent checks of the application logic against what the program must
// do with real Vexal-sized data: a card that lies in hundreds of warehouses
// (its index entries span many pages), a card grid narrowed to one warehouse
// by the tree, units that differ between warehouses, long permitted lists and
// a settings table holding many values.
#include <gtest/gtest.h>

#include <algorithm>

#include "LumoraLevels.h"
#include "LumoraSettings.h"
#include "LumoraTablesFixture.h"

using namespace apptest;

namespace {

class ConformanceLevels : public LevelsTablesTest {
 protected:
  void Warehouses(int count) {
    std::vector<TWarehouseRec> whs;
    for (int i = 1; i <= count; ++i) whs.push_back({i, "Sklad " + std::to_string(i)});
    BuildSkSezSkl(SklFile(), whs);
  }

  // The card grid as the tree leaves it when a warehouse node is chosen: a
  // filter that keeps the cards of that warehouse with a description, on the
  // index "Sklad"+"Skupina"+"Cislo", current on the card.
  void OpenCardGridOfWarehouse(int32_t sklad, int32_t card) {
    ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
    const uint8_t fSklad = BFFieldNo(kTabSkSezZas, "Sklad");
    const uint8_t fPopis = BFFieldNo(kTabSkSezZas, "Popis");
    BFSetFilter(kTabSkSezZas, nullptr, [=] {
      if (BFGetInt(kTabSkSezZas, fSklad) != sklad) return kBFReject;
      return BFGetStr(kTabSkSezZas, fPopis).empty() ? kBFReject : kBFAccept;
    });
    ASSERT_NE(SetIndexByFields(kTabSkSezZas, {"Sklad", "Skupina", "Cislo"}), kBFNoIndex);
    int r = BFTop(kTabSkSezZas);
    while (r == 0 && FieldByName(kTabSkSezZas, "Cislo").AsInt() != card) r = BFNext(kTabSkSezZas);
    ASSERT_EQ(r, 0);
  }
};

// Every record of the card counts, however many warehouses carry it: the
// seek on "Cislo" must start at the card's first entry even when its entries
// fill several index pages and other cards lie on both sides.
TEST_F(ConformanceLevels, CardInManyWarehousesGivesOneRowPerWarehouse) {
  constexpr int kWarehouses = 600;
  Warehouses(kWarehouses);
  std::vector<TCardRec> cards;
  for (int s = 1; s <= kWarehouses; ++s) {
    cards.push_back({99, s, 1, 0, 0});
    cards.push_back({100, s, 2, 1, 1});
    cards.push_back({101, s, 1, 0, 0});
  }
  BuildSkSezZas(ZasFile(), cards);
  Assign();
  OpenCardGridOfWarehouse(kWarehouses / 2, 100);
  OpenLevelsGrid();

  const TLevelsResult res = ComputeStockLevels(true, "Default", {});
  EXPECT_EQ(res.Rows, kWarehouses);
  EXPECT_EQ(res.P, kWarehouses);
  const TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), static_cast<size_t>(kWarehouses));
  std::vector<int32_t> seen;
  for (const TLevelsRow& row : lv.Rows) {
    EXPECT_EQ(row.CKmK, 100);
    EXPECT_EQ(row.KProdeji, 1);
    EXPECT_EQ(row.Predpok, 2);
    seen.push_back(row.Sklad);
  }
  std::sort(seen.begin(), seen.end());
  for (int s = 1; s <= kWarehouses; ++s) EXPECT_EQ(seen[s - 1], s);
  ASSERT_TRUE(lv.Total);
  EXPECT_EQ(lv.Total->Zasoba, 2 * kWarehouses);
  EXPECT_EQ(lv.Total->Rezervace, kWarehouses);
  EXPECT_EQ(lv.Total->Objednano, kWarehouses);
  EXPECT_EQ(lv.Total->KProdeji, kWarehouses);
  EXPECT_EQ(lv.Total->Predpok, 2 * kWarehouses);
  EXPECT_EQ(lv.Total->CelkProd, kWarehouses);
}

// The card grid shows one warehouse (tree node) and hides cards without a
// description; the levels still list the card in every permitted warehouse,
// because the computation reads "SkSezZas" without the grid's filter. The
// grid keeps its filter, index and card afterwards.
TEST_F(ConformanceLevels, GridFilteredToOneWarehouseStillShowsEveryWarehouse) {
  Warehouses(3);
  BuildSkSezZas(ZasFile(), {{100, 1, 10, 3, 5},
                            {100, 2, 0, 4, 0, "ks", 0, ""},  // no description in warehouse 2
                            {100, 3, 4, 0, 0},
                            {101, 2, 7, 0, 0}});
  Assign();
  OpenCardGridOfWarehouse(3, 100);
  OpenLevelsGrid();
  const int32_t rec = BFRecNo(kTabSkSezZas);

  const TLevelsResult res = ComputeStockLevels(true, "Default", {});
  EXPECT_EQ(res.Rows, 3);
  EXPECT_EQ(res.P, 7);  // (10-3) + (0-4) + (4-0)
  const TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), 3u);
  ASSERT_TRUE(lv.Total);
  EXPECT_EQ(lv.Total->KProdeji, 7);
  EXPECT_EQ(lv.Total->Predpok, 12);

  EXPECT_EQ(BFRecNo(kTabSkSezZas), rec);
  EXPECT_EQ(BFGetIdx(kTabSkSezZas), IndexByFields(kTabSkSezZas, {"Sklad", "Skupina", "Cislo"}));
  // Still only warehouse 3's cards in the grid.
  EXPECT_EQ(BFTop(kTabSkSezZas), 0);
  int rows = 0;
  for (int r = 0; r == 0; r = BFNext(kTabSkSezZas)) {
    EXPECT_EQ(FieldByName(kTabSkSezZas, "Sklad").AsInt(), 3);
    ++rows;
  }
  EXPECT_EQ(rows, 1);
}

// The total row keeps the unit of the last warehouse row, also when the
// warehouses keep the card in different units.
TEST_F(ConformanceLevels, TotalRowTakesTheUnitOfTheLastWarehouseRow) {
  Warehouses(3);
  BuildSkSezZas(ZasFile(), {{100, 3, 1, 0, 0, "kg"}, {100, 1, 1, 0, 0, "ks"}, {100, 2, 1, 0, 0, "bal"}});
  Assign();
  OpenCardGridOfWarehouse(1, 100);
  OpenLevelsGrid();
  ComputeStockLevels(true, "Default", {});
  // Written in the order of the card index: record order among equal cards.
  ASSERT_EQ(BFOpen(kTabWork), 0);
  BFSetFilter(kTabWork, nullptr, nullptr);
  BFSetIdx(kTabWork, 255);
  std::vector<std::string> units;
  for (int r = BFTop(kTabWork); r == 0; r = BFNext(kTabWork))
    units.push_back(FieldByName(kTabWork, "NazevMJ").AsString());
  BFClose(kTabWork);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[3], units[2]);  // total row = last warehouse row written
  const TLevels lv = ReadLevels();
  ASSERT_TRUE(lv.Total);
  EXPECT_EQ(lv.Total->NazevMJ, units[2]);
}

// With a configuration other than "Default", only the warehouses of its
// list count — with a long list built from "UserSkl" whose records for the
// configuration span many index pages.
TEST_F(ConformanceLevels, LongPermittedListFromUserSkl) {
  constexpr int kWarehouses = 400;
  Warehouses(kWarehouses);
  std::vector<TUserSklRec> recs;
  for (int s = 1; s <= kWarehouses; ++s) {
    recs.push_back({"AAAA", s, "001"});
    if (s % 2 == 0) recs.push_back({"SKLAD1", s, "001"});
    recs.push_back({"SKLAD1", s, "002"});
    recs.push_back({"ZZZZ", s, "001"});
  }
  BuildUserSkl(UserSklFile(), recs);
  std::vector<TCardRec> cards;
  for (int s = 1; s <= kWarehouses; ++s) cards.push_back({100, s, 3, 1, 0});
  BuildSkSezZas(ZasFile(), cards);
  Assign();
  cfg.SetKonfigName("SKLAD1");
  TPermittedWarehouses permitted;
  BuildPermittedWarehouses(cfg, permitted);
  EXPECT_EQ(permitted.size(), static_cast<size_t>(kWarehouses / 2));

  OpenCardGridOfWarehouse(2, 100);
  OpenLevelsGrid();
  const TLevelsResult res = ComputeStockLevels(true, cfg.KonfigName(), permitted);
  EXPECT_EQ(res.Rows, kWarehouses / 2);
  EXPECT_EQ(res.P, kWarehouses);  // 200 rows of 3 - 1
  for (const TLevelsRow& row : ReadLevels().Rows) EXPECT_EQ(row.Sklad % 2, 0) << row.Sklad;
}

// ---- Settings with many values ----------------------------------------------------------

// The levels grid alone stores five values per column; every one of many
// values under several configurations and sections is found again, and
// writing them all a second time adds no record.
TEST(ConformanceSettings, ManyValuesKeepOneRecordEach) {
  TempDir dir;
  TBFSession session;
  ASSERT_EQ(BFAssign(kTabSetpVars, dir.win() + "SetpVars", DefineSetpVars), 0);
  TSettingsStore store;
  const char* konfigs[] = {"Default", "SKLAD1", "SKLAD2"};
  const char* sections[] = {"BrowserStavy", "BrowserKarty", "BrowserSklady"};
  auto writeAll = [&](int offset) {
    for (const char* k : konfigs) {
      store.Configure(kTabSetpVars, k);
      for (const char* s : sections) {
        TSettingsSection sec(store, s);
        ASSERT_TRUE(sec.Ok());
        for (int c = 0; c < 40; ++c) {
          const std::string col = "Col" + std::to_string(c);
          ASSERT_TRUE(store.SetByte(col + "_Item", static_cast<uint8_t>(c)));
          ASSERT_TRUE(store.SetString(col + "_Caption", std::string(k) + s + col));
          ASSERT_TRUE(store.SetInt(col + "_CrossIndex", c + offset));
          ASSERT_TRUE(store.SetInt(col + "_Width", 10 * c + offset));
        }
        ASSERT_TRUE(store.SetBool("Nastaveno", true));
      }
    }
  };
  writeAll(0);
  writeAll(1);
  ASSERT_EQ(BFOpen(kTabSetpVars), 0);
  EXPECT_EQ(BFRecCount(kTabSetpVars), 3 * 3 * (40 * 4 + 1));
  BFClose(kTabSetpVars);
  for (const char* k : konfigs) {
    store.Configure(kTabSetpVars, k);
    for (const char* s : sections) {
      TSettingsSection sec(store, s);
      EXPECT_TRUE(store.GetBool("Nastaveno", false));
      for (int c = 0; c < 40; ++c) {
        const std::string col = "Col" + std::to_string(c);
        EXPECT_EQ(store.GetByte(col + "_Item", 255), c);
        EXPECT_EQ(store.GetString(col + "_Caption", ""), std::string(k) + s + col);
        EXPECT_EQ(store.GetInt(col + "_CrossIndex", -1), c + 1);
        EXPECT_EQ(store.GetInt(col + "_Width", -1), 10 * c + 1);
      }
    }
  }
}

}  // namespace

namespace {

// A run that stopped while deleting its work table can leave the index files
// without the ".dat"; that number counts as free, and the new table made
// there must work as a fresh one, whatever the old index files held.
TEST_F(ConformanceLevels, FreeNumberWithStaleIndexFilesGivesAWorkingTable) {
  Warehouses(2);
  BuildSkSezZas(ZasFile(), {{100, 1, 10, 3, 5}, {100, 2, 0, 4, 0}});
  Assign();
  // Index files of a bigger earlier work table, and plain garbage.
  CreateWorkTable(tmpDir);
  for (int i = 0; i < 50; ++i) {
    BFClearBuffer(kTabWork);
    FieldByName(kTabWork, "NazevSkl").SetString("stary " + std::to_string(i));
    FieldByName(kTabWork, "Sklad").SetInt(i);
    ASSERT_GE(BFAppend(kTabWork), 0);
  }
  BFClose(kTabWork);
  plat::FileDelete(tmpDir + "Tmp00001.dat");
  WriteBytes(dir.path() / "Prog" / "Tmp" / "Tmp00001.dia", std::string(300, '\x5a'));

  OpenCardGridOfWarehouse(1, 100);
  OpenLevelsGrid();
  EXPECT_EQ(CurrentWorkTableName(), tmpDir + "Tmp00001");
  const TLevelsResult res = ComputeStockLevels(true, "Default", {});
  EXPECT_EQ(res.Rows, 2);
  const TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), 2u);
  EXPECT_EQ(lv.Rows[0].NazevSkl, "Sklad 1");
  EXPECT_EQ(lv.Rows[1].NazevSkl, "Sklad 2");
  ASSERT_TRUE(lv.Total);
  EXPECT_EQ(lv.Total->KProdeji, 3);
  EXPECT_EQ(BFRecCount(kTabWork), 3);
}

}  // namespace
