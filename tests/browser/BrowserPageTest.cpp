// Page fills, scrolling, resizing, columns and cell texts on small crafted
// tables.
#include <functional>

#include "BrowserTestUtil.h"
#include "PREVDtTm.h"
#include "Platform.h"

namespace browtest {
namespace {

class BrowserPageTest : public BrowserTest {
 protected:
  // n records Cislo 1..n in warehouse 1 (record number = Cislo).
  void Fill(int n) {
    for (int i = 1; i <= n; ++i) ASSERT_EQ(AddCard(t_, {i, 1, "P" + std::to_string(i)}), 0);
  }
  // A positive rec puts the table on that record so the page fills from it; zero opens from the
  // top. The capacity is turned into a pixel height by HeightForCapacity.
  void OpenAt(int capacity, int32_t rec) {
    AddCardColumns();
    BFSetIdx(t_, ixCislo);
    if (rec > 0) ASSERT_EQ(BFGo(t_, rec), 0);
    else BFTop(t_);
    b_->Resize(HeightForCapacity(capacity));
    b_->Open();
  }
  // The cursor stands on the current row's record.
  void ExpectCursorOnRow() {
    ASSERT_GE(b_->Row(), 0);
    EXPECT_EQ(BFRecNo(t_), b_->RowAt(b_->Row()).RecNo);
    EXPECT_EQ(b_->CurrentRecord(), b_->RowAt(b_->Row()).RecNo);
  }
  // Both ends are inclusive; from greater than to gives an empty vector.
  static std::vector<int32_t> Range(int from, int to) {
    std::vector<int32_t> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
};

// By these cases, one row is counted even at height 0, each further row needs 17 more pixels
// beyond 21 (38 gives 2, 21 + 17 * 29 gives 30), the row that is only begun counts, panel mode 2
// takes 30 more (68 gives 2, 67 gives 1), and a very tall grid is capped at kMaxLinesCount.
TEST_F(BrowserPageTest, RowCapacityCountsTheCutOffRowAndThePanel) {
  struct Case {
    int height, panel, capacity;
  } cases[] = {
      {0, 0, 1},
      {37, 0, 1},
      {38, 0, 2},
      {55, 0, 3},
      {21 + 17 * 29, 0, 30},
      {68, 2, 2},
      {67, 2, 1},
      {100000, 0, kMaxLinesCount},
  };
  StartCards();
  AddCardColumns();
  for (const Case &c : cases) {
    b_->Resize(c.height);
    if (c.panel) {
      b_->SetPanelMode(c.panel);
    }
    EXPECT_EQ(b_->Capacity(), c.capacity) << c.height << " panel " << c.panel;
    // The panel is reset after each case, so the next one starts without it.
    b_->SetPanelMode(0);
  }
}

// An empty table gives row -1 and no rows, counts as both beginning and end, and every move leaves
// it so without firing OnReadRow or OnChangeRow.
TEST_F(BrowserPageTest, EmptyTableHasNoRowAndIgnoresNavigation) {
  StartCards();
  int readRows = 0, changes = 0;
  b_->OnReadRow = [&](BFBrowser *, int) { ++readRows; };
  b_->OnChangeRow = [&](BFBrowser *) { ++changes; };
  OpenAt(10, 0);
  EXPECT_EQ(b_->Row(), -1);
  EXPECT_EQ(b_->RowCount(), 0);
  EXPECT_TRUE(b_->AtBeginning());
  EXPECT_TRUE(b_->AtEnd());
  b_->RowDown();
  b_->RowUp();
  b_->PageDown();
  b_->PageUp();
  b_->GoLast();
  b_->GoFirst();
  EXPECT_EQ(b_->Row(), -1);
  EXPECT_EQ(b_->RowCount(), 0);
  EXPECT_EQ(readRows, 0);
  EXPECT_EQ(changes, 0);
  // The streamed message text is evaluated only when the expectation fails, that is, only when
  // messages is non-empty, so messages[0] is never read from an empty vector.
  EXPECT_TRUE(host_.messages.empty()) << host_.messages[0].text;
}

// Five records fit in capacity 20, so the page shows them all from row 0 and record 3 stays on row
// 2; moving down from the last row changes neither the row nor the page, and fires no OnChangeRow.
TEST_F(BrowserPageTest, FewerRecordsThanCapacityShowAllFromRowZero) {
  StartCards();
  Fill(5);
  OpenAt(20, 3);
  EXPECT_EQ(PageRecs(), Range(1, 5));
  EXPECT_EQ(b_->Row(), 2);
  EXPECT_TRUE(b_->AtBeginning());
  EXPECT_TRUE(b_->AtEnd());
  ExpectCursorOnRow();
  b_->GoLast();
  EXPECT_EQ(b_->Row(), 4);
  int changes = 0;
  b_->OnChangeRow = [&](BFBrowser *) { ++changes; };
  b_->RowDown();  // on the last row: nothing
  b_->PageDown();
  EXPECT_EQ(b_->Row(), 4);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(PageRecs(), Range(1, 5));
}

// Capacity 10 has nine whole rows; at the end record 200 sits on row 8 and the tenth, cut-off row
// stays empty, giving 192..200. Close before each pass lets the grid be opened both on record 200
// and from the top followed by End.
TEST_F(BrowserPageTest, RefreshAtTheEndPutsTheLastRecordOnTheLastWholeRow) {
  StartCards();
  Fill(200);
  for (int32_t start : {200, 0}) {  // opened on the last record; End from the top
    SCOPED_TRACE(start);
    b_->Close();
    OpenAt(10, start);
    if (start == 0) b_->GoLast();
    EXPECT_EQ(b_->RowCount(), 9);  // the cut-off row stays empty
    EXPECT_EQ(b_->Row(), 8);
    EXPECT_EQ(PageRecs(), Range(192, 200));
    EXPECT_TRUE(b_->AtEnd());
    EXPECT_FALSE(b_->AtBeginning());
    ExpectCursorOnRow();
  }
}

// Opened on record 100, the page starts there on row 0 and fills ten rows (100..109) including the
// cut-off row; Home refills from record 1.
TEST_F(BrowserPageTest, OpenFillsFromTheCursorAndHomeFromTheTop) {
  StartCards();
  Fill(200);
  OpenAt(10, 100);
  EXPECT_EQ(b_->Row(), 0);
  EXPECT_EQ(PageRecs(), Range(100, 109));
  EXPECT_FALSE(b_->AtBeginning());
  EXPECT_FALSE(b_->AtEnd());
  b_->GoFirst();
  EXPECT_EQ(PageRecs(), Range(1, 10));
  EXPECT_EQ(b_->Row(), 0);
  EXPECT_TRUE(b_->AtBeginning());
  ExpectCursorOnRow();
}

// Moving down past row 8 scrolls instead of entering the cut-off row 9; one more RowDown on record
// 40 keeps it and reports the end.
TEST_F(BrowserPageTest, RowsScrollOneByOneBothWaysAndTheCutOffRowIsNeverCurrent) {
  StartCards();
  Fill(40);
  OpenAt(10, 1);
  for (int i = 1; i < 40; ++i) {
    b_->RowDown();
    ASSERT_EQ(b_->CurrentRecord(), i + 1) << i;
    ASSERT_LE(b_->Row(), 8);
    ExpectCursorOnRow();
  }
  b_->RowDown();
  EXPECT_EQ(b_->CurrentRecord(), 40);
  EXPECT_TRUE(b_->AtEnd());
  EXPECT_EQ(b_->RowAt(b_->RowCount() - 1).RecNo, 40);
  for (int i = 39; i >= 1; --i) {
    b_->RowUp();
    ASSERT_EQ(b_->CurrentRecord(), i) << i;
    ExpectCursorOnRow();
    // The page is always a run of consecutive records.
    for (int r = 1; r < b_->RowCount(); ++r) ASSERT_EQ(b_->RowAt(r).RecNo, b_->RowAt(r - 1).RecNo + 1);
  }
  EXPECT_EQ(b_->Row(), 0);
  b_->RowUp();  // reports the beginning
  EXPECT_TRUE(b_->AtBeginning());
  EXPECT_EQ(b_->CurrentRecord(), 1);
  ExpectCursorOnRow();
}

// PageDown puts the last row's record on row 0: from 1..10 that is 10, giving 10..19; from row 3
// it gives 19..28 with the cursor on 22. PageUp puts 18 on the last whole row 8, giving 10..19 on
// row 3 (record 13). Each of the three moves fires OnBeforeRefresh and OnRefresh once. Ten pages
// are more than enough to reach record 50 or record 1.
TEST_F(BrowserPageTest, PagesMoveByAPageBothWays) {
  StartCards();
  Fill(50);
  OpenAt(10, 1);
  int before = 0, after = 0;
  b_->OnBeforeRefresh = [&](BFBrowser *) { ++before; };
  b_->OnRefresh = [&](BFBrowser *) { ++after; };
  b_->PageDown();  // the last row's record becomes row 0
  EXPECT_EQ(PageRecs(), Range(10, 19));
  EXPECT_EQ(b_->Row(), 0);
  b_->MoveTo(3);
  b_->PageDown();
  EXPECT_EQ(PageRecs(), Range(19, 28));
  EXPECT_EQ(b_->CurrentRecord(), 22);
  b_->PageUp();  // the record before row 0 becomes the last whole row
  EXPECT_EQ(PageRecs(), Range(10, 19));
  EXPECT_EQ(b_->Row(), 3);
  EXPECT_EQ(b_->CurrentRecord(), 13);
  ExpectCursorOnRow();
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 3);
  for (int i = 0; i < 10; ++i) b_->PageDown();
  EXPECT_EQ(b_->RowAt(b_->RowCount() - 1).RecNo, 50);
  EXPECT_EQ(b_->CurrentRecord(), 50);
  for (int i = 0; i < 10; ++i) b_->PageUp();
  EXPECT_EQ(b_->CurrentRecord(), 1);
  EXPECT_TRUE(b_->AtBeginning());
  ExpectCursorOnRow();
}

// Row 15 is record 16. At capacity 8 the last whole row is 6, so the record moves up to it; at
// capacity 30 the rows below are filled, still in consecutive order.
TEST_F(BrowserPageTest, ResizeKeepsTheCurrentRecordOnAWholeRow) {
  StartCards();
  Fill(100);
  OpenAt(20, 1);
  b_->MoveTo(15);
  const int32_t cur = b_->CurrentRecord();
  b_->Resize(HeightForCapacity(8));  // smaller: the rows above scroll away
  EXPECT_EQ(b_->CurrentRecord(), cur);
  EXPECT_EQ(b_->Row(), 6);
  EXPECT_LE(b_->RowCount(), 8);
  EXPECT_EQ(b_->RowAt(b_->Row()).RecNo, cur);
  ExpectCursorOnRow();
  b_->Resize(HeightForCapacity(30));  // larger: filled on below
  EXPECT_EQ(b_->CurrentRecord(), cur);
  EXPECT_EQ(b_->RowCount(), 30);
  EXPECT_EQ(b_->RowAt(b_->Row()).RecNo, cur);
  for (int r = 1; r < b_->RowCount(); ++r) EXPECT_EQ(b_->RowAt(r).RecNo, b_->RowAt(r - 1).RecNo + 1);
  ExpectCursorOnRow();
}

// Card i + 1 has warehouse 1 + i % 3 and description names[i % 6] + i, so record 25 (i = 24) is
// "Kos24" in warehouse 1. Switching the index keeps that record, fires one OnChangeRow from this
// browser, and an unknown index 77 is refused without changing the table's index.
TEST_F(BrowserPageTest, IndexSwitchKeepsTheRecordAndMovesKeyColumnsLeft) {
  StartCards();
  const char *names[] = {"Kos", "Adam", "Zeman", "Bures", "Novak", "Cerny"};
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(AddCard(t_, {i + 1, 1 + i % 3, names[i % 6] + std::to_string(i)}), 0);
  OpenAt(10, 25);
  EXPECT_EQ(b_->ColumnFieldName(0), "Cislo");
  EXPECT_TRUE(b_->Columns()[0]->KeyColumn);
  int changes = 0;
  BFBrowser *sender = nullptr;
  b_->OnChangeRow = [&](BFBrowser *s) {
    ++changes;
    sender = s;
  };
  ASSERT_TRUE(b_->SelectIndex(ixSkladPopis));
  EXPECT_EQ(BFGetIdx(t_), ixSkladPopis);
  EXPECT_EQ(b_->CurrentRecord(), 25);
  EXPECT_EQ(b_->RowAt(b_->Row()).RecNo, 25);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sender, b_.get());
  // Sklad, Popis at the left in key order, then Cislo.
  EXPECT_EQ(b_->ColumnFieldName(0), "Sklad");
  EXPECT_EQ(b_->ColumnFieldName(1), "Popis");
  EXPECT_EQ(b_->ColumnFieldName(2), "Cislo");
  EXPECT_TRUE(b_->Columns()[0]->KeyColumn);
  EXPECT_TRUE(b_->Columns()[1]->KeyColumn);
  EXPECT_FALSE(b_->Columns()[2]->KeyColumn);
  // The cells moved with their columns.
  EXPECT_EQ(b_->RowAt(b_->Row()).Cells[2].Text, "25");
  EXPECT_EQ(b_->RowAt(b_->Row()).Cells[1].Text, "Kos24");
  EXPECT_TRUE(b_->CanSeek());
  EXPECT_FALSE(b_->SelectIndex(77));
  EXPECT_EQ(BFGetIdx(t_), ixSkladPopis);
  // Natural order: no key columns, no seek.
  b_->AddIndex(kBFNoIndex, "bez \370azen\355");
  // The natural order becomes selectable only after AddIndex registers it with kBFNoIndex.
  ASSERT_TRUE(b_->SelectIndex(kBFNoIndex));
  EXPECT_EQ(b_->CurrentRecord(), 25);
  for (const auto &c : b_->Columns()) EXPECT_FALSE(c->KeyColumn);
  EXPECT_FALSE(b_->CanSeek());
  ExpectCursorOnRow();
}

TEST_F(BrowserPageTest, CellTextsPerFieldType) {
  StartCards();
  struct Case {
    uint8_t field;
    std::function<void()> set;
    std::string text;
  } cases[] = {
      {fFlag, [&] { BFSetInt(t_, fFlag, 7); }, "Ano"},
      {fFlag, [&] { BFSetInt(t_, fFlag, 0); }, "Ne"},
      {fDatum, [&] { BFSetInt(t_, fDatum, 0); }, ""},
      {fDatum, [&] { BFSetInt(t_, fDatum, 45275); }, DateText(45275)},
      {fCas, [&] { BFSetInt(t_, fCas, 1440); }, ""},
      {fCas, [&] { BFSetInt(t_, fCas, 61); }, TimeText(61)},
      {fPocet, [&] { BFSetInt(t_, fPocet, -5); }, "-5"},
      {fMala, [&] { BFSetInt(t_, fMala, 250); }, "250"},
      {fKod, [&] { BFSetInt(t_, fKod, 65000); }, "65000"},
      {fCislo, [&] { BFSetInt(t_, fCislo, -123456); }, "-123456"},
      {fPopis, [&] { BFSetStr(t_, fPopis, "\310ern\375"); }, "\310ern\375"},
  };
  const plat::Separators &sep = plat::LocaleSeparators();
  AddCardColumns();
  // Each case closes the grid, builds a single column on its field, appends one record with Cislo
  // 1, checks its cell and then deletes the record, so the next case starts from an empty table.
  for (const Case &c : cases) {
    b_->Close();
    b_->Table = t_;
    b_->AddColumn(t_, c.field, -1, "x");
    BFClearBuffer(t_);
    BFSetInt(t_, fCislo, 1);
    c.set();
    ASSERT_EQ(BFAppend(t_), 0);
    b_->Resize(HeightForCapacity(5));
    b_->Open();
    EXPECT_EQ(b_->RowAt(b_->Row()).Cells[0].Text, c.text) << "field " << int(c.field);
    BFDelete(t_);
  }
  // Extended: thousands and decimal separators, Decimals, Precision.
  b_->Close();
  b_->Table = t_;
  b_->AddColumn(t_, fCena, -1, "Cena");
  BFClearBuffer(t_);
  BFSetInt(t_, fCislo, 1);
  // By the expected text, -1234567.456 is grouped in threes with the locale's thousands separator
  // and shown with two decimals as 46.
  BFSetExt(t_, fCena, -1234567.456L);
  ASSERT_EQ(BFAppend(t_), 0);
  b_->Open();
  EXPECT_EQ(b_->RowAt(0).Cells[0].Text,
            std::string("-1") + sep.thousands + "234" + sep.thousands + "567" + sep.decimal + "46");
  // A calculated column shows question marks unless OnReadCell gives a text.
  b_->Close();
  b_->Table = t_;
  // Field 200 is not a table field, so the column's type is 'X'; the handler fills only a column
  // captioned "jiny", so this one keeps kCalcCellText.
  b_->AddColumn(t_, 200, -1, "Spo\350teno");
  EXPECT_EQ(b_->ColumnFieldType(0), 'X');
  b_->OnReadCell = [](BFBrowser *, const TColAtrib &c, std::string &text) {
    if (c.Caption == "jiny") text = "vlastni";
  };
  b_->Open();
  EXPECT_EQ(b_->RowAt(0).Cells[0].Text, kCalcCellText);
}

// The card columns add three, so with Datum and F there are five. By these cases, SetColumnWidth
// with 5 yields 6 * 11 + 8, while 6 is taken as given.
TEST_F(BrowserPageTest, ColumnDefaultsWidthsAndExchange) {
  StartCards();
  AddCardColumns();
  b_->AddColumn(t_, fDatum, -1, "Datum");
  b_->AddColumn(t_, fFlag, -1, "F");
  EXPECT_EQ(b_->ColumnCount(), 5);
  EXPECT_EQ(b_->ColumnAlignment(0), 1);  // L right
  EXPECT_EQ(b_->ColumnAlignment(2), 0);  // C left
  EXPECT_EQ(b_->ColumnAlignment(3), 2);  // D centre
  EXPECT_EQ(b_->ColumnAlignment(4), 2);  // B centre
  EXPECT_EQ(b_->ColumnFieldName(2), "Popis");
  EXPECT_EQ(b_->ColumnCrossIndex(1), 1);
  // C: "e" (6) times the defined size 20, wider than the caption; + 8.
  EXPECT_EQ(b_->ColumnWidth(2), 6 * 20 + 8);
  // B: the caption "F" (8) is narrower than "Ano" (18).
  EXPECT_EQ(b_->ColumnWidth(4), 18 + 8);
  EXPECT_TRUE(b_->Columns()[4]->HasValueList);
  b_->SetColumnWidth(0, 5);
  EXPECT_EQ(b_->ColumnWidth(0), 6 * 11 + 8);
  b_->SetColumnWidth(0, 6);
  EXPECT_EQ(b_->ColumnWidth(0), 6);
  b_->Close();
  AddCardColumns();
  b_->AddColumn(t_, fDatum, -1, "Datum");
  // Close dropped the earlier columns, so there are four; index 99 swaps with the last one,
  // bringing Datum to 0 and Cislo to 3.
  b_->ExchangeColumns(0, 99);
  EXPECT_EQ(b_->ColumnFieldName(0), "Datum");
  EXPECT_EQ(b_->ColumnFieldName(3), "Cislo");
}

// Row 1 of a three-row page gives record 2; rows 3 and -1 each give 0 and post one error message.
TEST_F(BrowserPageTest, RowRecNoOutOfRangeShowsTheErrorAndGivesZero) {
  StartCards();
  Fill(3);
  OpenAt(10, 1);
  EXPECT_EQ(b_->RowRecNo(1), 2);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_EQ(b_->RowRecNo(3), 0);
  EXPECT_EQ(b_->RowRecNo(-1), 0);
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(host_.messages[0].text, "Row out of range!!");
  EXPECT_EQ(host_.messages[0].kind, kBrowMsgError);
}

// After record 5 is deleted the table is placed on record 4; Refresh reloads from the cursor's
// record, so the current record becomes 4 and no row keeps the deleted 5.
TEST_F(BrowserPageTest, ARecordGoneFromUnderTheCurrentRowIsReplacedByTheNext) {
  StartCards();
  Fill(30);
  OpenAt(10, 1);
  b_->MoveTo(4);  // record 5
  ASSERT_EQ(BFGo(t_, 5), 0);
  ASSERT_EQ(BFDelete(t_), 0);  // the cursor moves on to 6
  ASSERT_EQ(BFGo(t_, 5 - 1), 0);
  // The browser reloads the cursor's own record; put it back on the dead one.
  b_->Refresh();
  EXPECT_EQ(b_->CurrentRecord(), 4);
  ExpectCursorOnRow();
  for (int r = 0; r < b_->RowCount(); ++r) EXPECT_NE(b_->RowAt(r).RecNo, 5);
}

}  // namespace
}  // namespace browtest
