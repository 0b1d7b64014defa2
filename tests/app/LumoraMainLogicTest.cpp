// The main window's table work without a window: the tree as read from the
// warehouse tables, the card filter with its range seeks, the card grid's
// index entries per node kind, the levels grid's stored layout and the totals
// strip's geometry and texts.
#include <gtest/gtest.h>

#include "LumoraMainLogic.h"
#include "LumoraTablesFixture.h"
#include "LumoraViewState.h"
#include "QuietBrowserHost.h"

using namespace apptest;

namespace {

// The card table with every index the chooser offers for both node kinds.
void DefineFullSkSezZas() {
  // The card table is built with every index either node kind can pick. Field 0 is "Cislo", 1 is
  // "Sklad" and 2 is "Skupina"; the other field numbers in the loop come from the field
  // definition.
  DefineSkSezZasFieldsForTest();
  BFDefIndex({0}, true);  // 0 Cislo
  // The order of this loop fixes the index numbers. Pass k creates index 2k+1 on Sklad + f and
  // index 2k+2 on Sklad + Skupina + f. The first pass, with f = 0, therefore gives index 1 on
  // Sklad+Cislo and index 2 on Sklad+Skupina+Cislo, which the index-entries test expects to find
  // current for a group node.
  for (uint8_t f : {0, 3, 4, 5, 6, 7, 9, 8}) {
    BFDefIndex({1, f}, true);     // Sklad + f
    BFDefIndex({1, 2, f}, true);  // Sklad + Skupina + f
  }
}

// Each test gets a temporary agenda with warehouses, groups and cards. The helpers read the grid
// and the open card table back into plain vectors, and every grid in a test shares the one quiet
// host.
class MainLogic : public LevelsTablesTest {
 protected:
  void SetUp() override {
    // Warehouses are stored out of number order (3, 1, 2, 4), so a tree that comes out as 1..4
    // proves it follows the index and not the storage order.
    BuildSkSezSkl(SklFile(), {{3, "Prodejna"}, {1, "Hlavní"}, {2, "Dílna"}, {4, "Sklad 4"}});
    // Warehouse 1 gets group 20 before group 10. Group 1 sits under warehouse 9, which does not
    // exist, so the tree must drop it.
    BuildSkSezSkp(SkpFile(), {{1, 20, "Železo"}, {1, 10, "Barvy"}, {3, 5, "Drobné"}, {9, 1, "Bez skladu"}});
    // Popis sorts the other way than Cislo, so the two orders differ.
    std::vector<TCardRec> cards = {
        {1, 1, 5, 0, 0, "ks", 10, "Cement"}, {2, 1, 1, 0, 0, "ks", 20, "Barva"},
        {3, 1, 2, 0, 0, "ks", 10, "Auto"},   {4, 1, 2, 0, 0, "ks", 10, ""},  // never shown
        {5, 2, 1, 0, 0, "ks", 0, "Dílo"},    {6, 3, 7, 1, 0, "ks", 5, "Zámek"},
        {1, 3, 2, 0, 0, "ks", 5, "Cement"},  {7, 4, 1, 0, 0, "ks", 0, "Klíč"},
    };
    // Card 1 is stored in both warehouse 1 and warehouse 3, so filters and totals must keep the
    // two apart. Card 4 has an empty Popis and never appears in any walk or grid.
    BuildTable(ZasFile(), DefineFullSkSezZas, [&] {
      for (const TCardRec& c : cards) {
        BFClearBuffer(kBuildSlot);
        SetF("Cislo", c.cislo);
        SetF("Sklad", c.sklad);
        SetF("Skupina", c.skupina);
        SetF("Popis", c.popis);
        SetExtF("Zásoba", c.zasoba);
        SetF("MJ", c.mj);
        Append();
      }
    });
    Assign();
  }

  // The grid's rows after a refresh: "Cislo/Sklad".
  std::vector<std::string> Rows(BFBrowser& b) {
    std::vector<std::string> out;
    // Cell 0 holds the card number, and the warehouse is read from the record behind the row.
    // "3/1" therefore means card 3 in warehouse 1.
    for (int r = 0; r < b.RowCount(); ++r) out.push_back(b.RowAt(r).Cells[0].Text + "/" + Sklad(b, r));
    return out;
  }
  std::string Sklad(BFBrowser& b, int row) {
    // This moves the card table's current record to the row's record. Calling Rows or Sklad
    // changes the position as a side effect.
    BFGo(kTabSkSezZas, b.RowRecNo(row));
    return std::to_string(BFGetInt(kTabSkSezZas, BFFieldNo(kTabSkSezZas, "Sklad")));
  }
  // Walks the open table from its top, and from its bottom backwards.
  std::vector<int64_t> Walk(bool backwards) {
    std::vector<int64_t> out;
    const uint8_t f = BFFieldNo(kTabSkSezZas, "Cislo");
    // The walk goes on while navigation returns 0, so the end of the installed range stops it just
    // as the end of the table does. A backwards walk starts at BFBot and collects in reverse
    // order.
    for (int r = backwards ? BFBot(kTabSkSezZas) : BFTop(kTabSkSezZas); r == 0;
         r = backwards ? BFPrev(kTabSkSezZas) : BFNext(kTabSkSezZas))
      out.push_back(BFGetInt(kTabSkSezZas, f));
    return out;
  }

  // A single host serves every BFBrowser the test creates.
  TQuietBrowserHost host;
};

// ---- Tree -------------------------------------------------------------------------------------

TEST_F(MainLogic, TreeListsWarehousesInIndexOrderWithTheirGroups) {
  // With "Default", an empty permitted list still yields every warehouse.
  const auto tree = ReadWarehouseTree("Default", {});
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree[0].Number, 1);
  EXPECT_EQ(tree[0].Name, Cp("Hlavní"));
  EXPECT_EQ(tree[3].Number, 4);
  // Groups of warehouse 1 only, in the order of the index on "Sklad" (the
  // order they were stored in); the group of warehouse 9 belongs to nobody.
  ASSERT_EQ(tree[0].Groups.size(), 2u);
  EXPECT_EQ(tree[0].Groups[0].Number, 20);
  EXPECT_EQ(tree[0].Groups[1].Name, Cp("Barvy"));
  EXPECT_TRUE(tree[1].Groups.empty());
  ASSERT_EQ(tree[2].Groups.size(), 1u);
  EXPECT_EQ(tree[2].Groups[0].Number, 5);
  // Both tables are closed again.
  EXPECT_EQ(BFOpen(BFTables({kTabSkSezSkl, kTabSkSezSkp})), 0);
  // The check above opened both tables, so they are closed here to leave no table open.
  BFClose(BFTables({kTabSkSezSkl, kTabSkSezSkp}));
}

TEST_F(MainLogic, TreeOfALimitedConfigurationKeepsOnlyPermittedWarehouses) {
  struct Case {
    const char* konfig;
    TPermittedWarehouses permitted;
    std::vector<int32_t> expected;
  } cases[] = {
      {"Prodejna", {"1", "3"}, {1, 3}},
      {"Prodejna", {}, {}},
      {"default", {"2"}, {2}},  // only "Default" exactly stands for all
      {"Default", {"2"}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    for (const auto& w : ReadWarehouseTree(c.konfig, c.permitted)) got.push_back(w.Number);
    EXPECT_EQ(got, c.expected) << c.konfig;
  }
}

TEST_F(MainLogic, TreeWithoutGroupTableRaisesTheWarehouseMessage) {
  // The data file and every other file whose stem is "SkSezSkp" are removed, so the group table
  // cannot be opened under any form.
  std::filesystem::remove(std::filesystem::path(dir.path() / "Data" / "Agenda.001" / "SkSezSkp.dat"));
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "Data" / "Agenda.001"))
    if (e.path().stem() == "SkSezSkp") std::filesystem::remove(e.path());
  try {
    ReadWarehouseTree("Default", {});
    FAIL() << "no exception";
  } catch (const EAppError& e) {
    EXPECT_STREQ(e.what(), Cp("Nelze otevřít databázi skladů nebo skladových skupin!").c_str());
  }
  // "SkSezSkl" was not left open by the failed pair.
  EXPECT_EQ(BFClose(kTabSkSezSkl), 0);
}

TEST(MainLogicIcons, WarehouseOpensOnlyWithChildren) {
  // The warehouse icon is 3 only when both flags are true; either flag alone gives 2.
  EXPECT_EQ(TreeNodeIcon(kNodeWarehouse, true, true), 3);
  EXPECT_EQ(TreeNodeIcon(kNodeWarehouse, true, false), 2);
  EXPECT_EQ(TreeNodeIcon(kNodeWarehouse, false, true), 2);
  EXPECT_EQ(TreeNodeIcon(kNodeGroup, false, false), 0);
}

// ---- Card filter and index entries --------------------------------------------------------------

TEST_F(MainLogic, FilterRangeFollowsTheFocusedNodeBothWays) {
  // With "Default" the permitted list is ignored, so an empty one restricts nothing.
  TPermittedWarehouses permitted;
  TCardFilter filter("Default", permitted);
  ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
  struct Case {
    TCardFocus focus;
    std::vector<std::string> fields;
    std::vector<int64_t> expected;
  } cases[] = {
      {{true, kNodeWarehouse, 1, 0}, {"Sklad", "Cislo"}, {1, 2, 3}},
      {{true, kNodeWarehouse, 1, 0}, {"Sklad", "Popis"}, {3, 2, 1}},  // Auto, Barva, Cement
      {{true, kNodeGroup, 1, 10}, {"Sklad", "Skupina", "Cislo"}, {1, 3}},
      {{true, kNodeGroup, 3, 5}, {"Sklad", "Skupina", "Cislo"}, {1, 6}},
      {{true, kNodeGroup, 1, 99}, {"Sklad", "Skupina", "Cislo"}, {}},
      {{true, kNodeWarehouse, 8, 0}, {"Sklad", "Cislo"}, {}},
      {{false, 0, 0, 0}, {"Sklad", "Cislo"}, {1, 2, 3, 5, 1, 6, 7}},
  };
  // Each case picks the index first and installs the focus after it, because the range is set on
  // the current index. The forward and backward walks must give the same cards, so the range holds
  // from both ends. For example, focus on group 1/10 with Sklad+Skupina+Cislo gives cards 1 and 3,
  // while card 4 is skipped for its empty Popis.
  for (const Case& c : cases) {
    // kBFNoIndex would mean no index has exactly these fields in this order.
    ASSERT_NE(SetIndexByFields(kTabSkSezZas, c.fields), kBFNoIndex);
    filter.Install(c.focus);
    EXPECT_EQ(Walk(false), c.expected) << c.focus.Warehouse << "/" << c.focus.Group;
    std::vector<int64_t> back = Walk(true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, c.expected) << c.focus.Warehouse << "/" << c.focus.Group;
  }
  BFClose(kTabSkSezZas);
}

TEST_F(MainLogic, LimitedConfigurationWithoutWarehousesSeesNoCard) {
  TPermittedWarehouses none;
  // A limited configuration with no permitted warehouse sees no card, both with no focus and with
  // a warehouse focused.
  TCardFilter filter("Prodejna", none);
  ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
  SetIndexByFields(kTabSkSezZas, {"Sklad", "Cislo"});
  // A default TCardFocus has no node focused.
  for (const TCardFocus& f : {TCardFocus{}, TCardFocus{true, kNodeWarehouse, 1, 0}}) {
    filter.Install(f);
    EXPECT_TRUE(Walk(false).empty());
  }
  BFClose(kTabSkSezZas);
}

TEST_F(MainLogic, IndexEntriesPerNodeKindAndTheFirstBecomesCurrent) {
  ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
  BFBrowser grid(host);
  grid.Table = kTabSkSezZas;
  // Both node kinds offer 8 entries. A group node makes index 2 (Sklad+Skupina+Cislo) current, and
  // a warehouse node makes the Sklad+Cislo index current.
  EXPECT_EQ(SetCardIndexes(grid, kNodeGroup), 8);
  EXPECT_EQ(BFIndexFields(kTabSkSezZas, BFGetIdx(kTabSkSezZas)), BFIndexFields(kTabSkSezZas, 2));
  EXPECT_EQ(grid.IndexEntries()[1].Caption, Cp("Popis zásoby"));
  EXPECT_EQ(grid.IndexEntries()[1].IndexNo, IndexByFields(kTabSkSezZas, {"Sklad", "Skupina", "Popis"}));
  EXPECT_EQ(grid.IndexEntries()[6].IndexNo, IndexByFields(kTabSkSezZas, {"Sklad", "Skupina", Cp("Zásoba")}));
  EXPECT_EQ(SetCardIndexes(grid, kNodeWarehouse), 8);
  ASSERT_EQ(grid.IndexEntries().size(), 8u);
  EXPECT_EQ(BFGetIdx(kTabSkSezZas), IndexByFields(kTabSkSezZas, {"Sklad", "Cislo"}));
  EXPECT_EQ(grid.IndexEntries()[7].Caption, Cp("Prodejní cena"));
  EXPECT_EQ(grid.IndexEntries()[7].IndexNo, IndexByFields(kTabSkSezZas, {"Sklad", "Cena01"}));
  BFClose(kTabSkSezZas);
}

TEST_F(MainLogic, CardGridShowsTheNodesCardsWithTheEightColumns) {
  TPermittedWarehouses permitted;
  TCardFilter filter("Default", permitted);
  BFBrowser grid(host);
  // The focus is set before SetUpCardGrid, so the grid's first fill already uses the group range.
  filter.SetFocus({true, kNodeGroup, 1, 10});  // known before the grid opens
  grid.Resize(300);
  SetUpCardGrid(grid, filter);
  ASSERT_EQ(grid.ColumnCount(), 8);
  EXPECT_EQ(grid.ColumnCaption(4), Cp("Katalogové číslo"));
  EXPECT_EQ(grid.ColumnCrossIndex(7), 7);
  // Only cards 1 and 3 of warehouse 1 are in group 10; card 4 is dropped.
  EXPECT_EQ(Rows(grid), (std::vector<std::string>{"1/1", "3/1"}));
  // Back to the warehouse: all its cards with a description, by number.
  filter.Install({true, kNodeWarehouse, 1, 0});
  // The filter is installed first and the indexes are switched after it, and only the Refresh
  // shows the new range.
  SetCardIndexes(grid, kNodeWarehouse);
  grid.Refresh();
  EXPECT_EQ(Rows(grid), (std::vector<std::string>{"1/1", "2/1", "3/1"}));
  // Saving the card grid also closes it.
  SaveCardGrid(grid);
  EXPECT_FALSE(grid.Active());
}

// ---- Levels grid --------------------------------------------------------------------------------

TEST_F(MainLogic, LevelsGridDefaultsUntilALayoutIsStoredThenTheStoredOne) {
  TSettingsStore store;
  store.Configure(kTabSetpVars, "Default");
  {
    BFBrowser grid(host);
    // With no layout stored, the defaults apply: widths 180 and 50, no cross index on column 6, a
    // first entry with no index ("bez řazení"), and a work table ordered by "NazevSkl".
    SetUpLevelsGrid(grid, store, tmpDir);
    ASSERT_EQ(grid.ColumnCount(), 8);
    EXPECT_EQ(grid.ColumnCaption(1), Cp("Stav zásoby"));
    EXPECT_EQ(grid.ColumnWidth(0), 180);
    EXPECT_EQ(grid.ColumnWidth(6), 50);
    EXPECT_EQ(grid.ColumnCrossIndex(6), -1);
    EXPECT_EQ(grid.IndexEntries().size(), 8u);
    EXPECT_EQ(grid.IndexEntries()[0].IndexNo, kBFNoIndex);
    EXPECT_EQ(BFGetIdx(kTabWork), IndexByFields(kTabWork, {"NazevSkl"}));
    // The user narrows the first column and moves "MJ" next to it (the
    // key column of the index stays in front).
    grid.SetColumnWidth(0, 120);
    grid.MoveColumnBlock(6, 1, 1);
    // Saving stores the layout and drops the work table, so no work table name remains afterwards.
    SaveLevelsGrid(grid, store);
    EXPECT_TRUE(CurrentWorkTableName().empty());
  }
  {
    // Keys of this section are read while s is alive. "Nastaveno" marks that a layout exists, and
    // each column is stored under Col<n>_ keys.
    TSettingsSection s(store, kGridStavy);
    EXPECT_TRUE(store.GetBool("Nastaveno", false));
    EXPECT_EQ(store.GetString("Col1_Caption", ""), "MJ");
    EXPECT_EQ(store.GetInt("Col1_CrossIndex", 0), -1);
    EXPECT_EQ(store.GetInt("Col0_Width", 0), 120);
  }
  BFBrowser grid(host);
  // The second setup takes the stored layout: "MJ" is now column 1 and bound to "NazevMJ", column
  // 0 keeps width 120 with cross index 2, and "Stav zásoby" has moved to column 2.
  SetUpLevelsGrid(grid, store, tmpDir);
  ASSERT_EQ(grid.ColumnCount(), 8);
  EXPECT_EQ(grid.ColumnCaption(1), "MJ");
  EXPECT_EQ(grid.ColumnItem(1), BFFieldNo(kTabWork, "NazevMJ"));
  EXPECT_EQ(grid.ColumnCaption(0), Cp("Název skladu"));
  EXPECT_EQ(grid.ColumnWidth(0), 120);
  EXPECT_EQ(grid.ColumnCrossIndex(0), 2);
  EXPECT_EQ(grid.ColumnCaption(2), Cp("Stav zásoby"));
  SaveLevelsGrid(grid, store);
}

TEST_F(MainLogic, ClosedLevelsGridStoresNothing) {
  TSettingsStore store;
  store.Configure(kTabSetpVars, "Default");
  BFBrowser grid(host);
  // A grid that was never set up has no layout to save, so "Nastaveno" stays false.
  SaveLevelsGrid(grid, store);
  TSettingsSection s(store, kGridStavy);
  EXPECT_FALSE(store.GetBool("Nastaveno", false));
}

TEST_F(MainLogic, TotalsTextsComeFromTheTotalRow) {
  TSettingsStore store;
  store.Configure(kTabSetpVars, "Default");
  BFBrowser grid(host);
  SetUpLevelsGrid(grid, store, tmpDir);
  // Before any levels are computed, there is one empty text per column.
  EXPECT_EQ(ReadTotalsTexts(grid, 0), std::vector<std::string>(8));  // no total row yet
  ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
  SetIndexByFields(kTabSkSezZas, {"Cislo"});
  ASSERT_EQ(BFSeekKey(kTabSkSezZas, TBFSeekValue::Int(1)), kBFMatchExact);
  // Card 1 was made current by the seek, so its stocks 5 and 2 are summed into the total row.
  ComputeStockLevels(true, "Default", {});
  const std::vector<std::string> t = ReadTotalsTexts(grid, 0);
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], " " + Cp("Celkem za povolené sklady"));
  const char d = plat::LocaleSeparators().decimal;
  EXPECT_EQ(t[1], std::string("7") + d + "00 ");  // 5 + 2
  EXPECT_EQ(t[7], "");                            // "Sklad" is no text and no real
  // Counting from column 6 leaves two of the eight columns.
  EXPECT_EQ(ReadTotalsTexts(grid, 6).size(), 2u);
  BFClose(kTabSkSezZas);
  SaveLevelsGrid(grid, store);
}

// ---- Totals strip -------------------------------------------------------------------------------

TEST(TotalsStrip, PanelsMirrorTheColumnsFromTheFirstVisibleOne) {
  const std::vector<TTotalsColumn> cols = {
      {180, 0, "N\341zev skladu"}, {75, 1, kStavZasobyTitle}, {75, 1, "Rezervace"}};
  // Panels start at x = 17 with top 6 and height 18, take each column's width, and leave a
  // one-pixel gap. The second panel sits at 17 + 180 + 1 = 198 and the third at 198 + 75 + 1 =
  // 274.
  auto p = LayoutTotalsStrip(cols, 0, false);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (TTotalsPanel{0, 17, 6, 180, 18, 0, false}));
  EXPECT_EQ(p[1], (TTotalsPanel{1, 198, 6, 75, 18, 1, false}));
  EXPECT_EQ(p[2].Left, 274);
  // Starting from column 1 drops column 0. The red flag marks the first panel only, and a first
  // column beyond the last one yields no panels.
  p = LayoutTotalsStrip(cols, 1, true);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (TTotalsPanel{1, 17, 6, 75, 18, 1, true}));
  EXPECT_FALSE(p[1].Red);
  EXPECT_TRUE(LayoutTotalsStrip(cols, 3, false).empty());
}

TEST(TotalsStrip, RebuildOnScrollRelayoutOnResizeOtherwiseNothing) {
  const std::vector<TTotalsColumn> cols = {{180, 0, "A"}, {75, 1, "B"}, {75, 1, "C"}};
  const auto built = LayoutTotalsStrip(cols, 0, false);
  auto wider = cols;
  wider[0].Width = 200;
  auto centred = cols;
  centred[2].Alignment = 2;
  auto fewer = cols;
  fewer.pop_back();
  // Moving the first visible column forces a rebuild. A change of width, alignment or column count
  // needs only a relayout.
  EXPECT_EQ(CompareTotalsStrip(built, 0, cols, 0), TTotalsAction::Nothing);
  EXPECT_EQ(CompareTotalsStrip(built, 0, cols, 1), TTotalsAction::Rebuild);
  EXPECT_EQ(CompareTotalsStrip(built, 0, wider, 0), TTotalsAction::Relayout);
  EXPECT_EQ(CompareTotalsStrip(built, 0, centred, 0), TTotalsAction::Relayout);
  EXPECT_EQ(CompareTotalsStrip(built, 0, fewer, 0), TTotalsAction::Relayout);
  // Red text is no reason to lay out again.
  EXPECT_EQ(CompareTotalsStrip(LayoutTotalsStrip(cols, 0, true), 0, cols, 0), TTotalsAction::Nothing);
}

TEST(TotalsStrip, TextsByFieldType) {
  const char d = plat::LocaleSeparators().decimal;
  struct Case {
    char type;
    std::string text;
    long double value;
    std::string expected;
  } cases[] = {
      {'C', "Celkem", 0, " Celkem"},
      {'E', "", 1234.5L, std::string("1234") + d + "50 "},
      {'E', "", -0.004L, std::string("0") + d + "00 "},
      {'E', "", -2.5L, std::string("-2") + d + "50 "},
      {'L', "", 7, ""},
      {'B', "", 1, ""},
  };
  // Text fields get one leading space. Reals are shown with two decimals, the locale's separator
  // and one trailing space, so -0.004 shows as 0 with no sign. Logical and byte fields give an
  // empty text.
  for (const Case& c : cases) EXPECT_EQ(TotalsText(c.type, c.text, c.value), c.expected) << c.type;
}

}  // namespace

namespace {

TEST(MainLogicTexts, ConstantsAreTheirTextsInCp1250) {
  const std::pair<const char*, const char*> texts[] = {
      {kMainCaption, "Vexal - Stavy zásob na vybraných skladech"},
      {kMsgCannotOpenWarehouses, "Nelze otevřít databázi skladů nebo skladových skupin!"},
      {kClosedListCaption, "[seznam je uzavřen]"},
      {kStavZasobyTitle, "Stav zásoby"},
      {CardColumns()[0].Title, "Číslo"},
      {CardColumns()[5].Title, "Čárový kód"},
      {CardColumns()[7].Title, "Prodejní cena"},
      {LevelsColumns()[5].Title, "Předp.stav"},
      {LevelsColumns()[7].Title, "Č.skladu"},
      {LevelsIndexEntries()[0].Title, "bez řazení"},
  };
  // Each constant must be byte-equal to Cp of its UTF-8 text, so the constants hold code page 1250
  // bytes.
  for (const auto& [cp, utf8] : texts) EXPECT_EQ(std::string(cp), Cp(utf8)) << utf8;
}

}  // namespace
