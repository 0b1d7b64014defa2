// Marking: every gesture, the 16000 limit and its message, the count event.
#include "BrowserTestUtil.h"

namespace browtest {
namespace {

class BrowserMarkTest : public BrowserTest {
 protected:
  void Open(int records, int capacity = 10) {
    StartCards();
    for (int i = 1; i <= records; ++i) ASSERT_EQ(AddCard(t_, {i, 1, "P"}), 0);
    AddCardColumns();
    BFSetIdx(t_, ixCislo);
    BFTop(t_);
    b_->Resize(HeightForCapacity(capacity));
    b_->Open();
    // The hook is set after Open, so counts_ holds only the (old, new) mark counts caused by the
    // test's own gestures, not any from opening.
    b_->OnChangeMarkRecCount = [this](int o, int n) { counts_.push_back({o, n}); };
  }
  std::vector<int32_t> Marked() const { return b_->MarkedRecords(); }
  std::vector<std::pair<int, int>> counts_;
};

// Opened at the top in Cislo order, screen row r holds record r + 1, so MoveTo(2) stands on record
// 3; each toggle fires one count event, {0,1} then {1,0}, and with EnabledMarked off the insert
// marks nothing.
TEST_F(BrowserMarkTest, InsertTogglesTheCurrentRecord) {
  Open(20);
  b_->MoveTo(2);
  b_->MarkInsert();
  EXPECT_EQ(Marked(), (std::vector<int32_t>{3}));
  EXPECT_TRUE(b_->RowMarked(2));
  b_->MarkInsert();
  EXPECT_TRUE(Marked().empty());
  EXPECT_FALSE(b_->RowMarked(2));
  EXPECT_EQ(counts_, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
  b_->EnabledMarked = false;
  b_->MarkInsert();
  EXPECT_TRUE(Marked().empty());
}

// The anchor is record 6 on row 5; six shift-downs reach record 12, past the last whole row 8 of a
// capacity-10 page, so the page scrolls while marking.
TEST_F(BrowserMarkTest, ShiftArrowsMarkTheRowsReachedAndUnmarkOnTheWayBack) {
  Open(40);
  b_->MoveTo(5);  // record 6
  b_->MarkGestureStart();
  for (int i = 0; i < 6; ++i) b_->MarkShiftDown();  // 6..12, across a scroll
  EXPECT_EQ(Marked(), (std::vector<int32_t>{6, 7, 8, 9, 10, 11, 12}));
  b_->MarkShiftUp();
  b_->MarkShiftUp();  // back towards the anchor: 12 and 11 unmarked
  EXPECT_EQ(Marked(), (std::vector<int32_t>{6, 7, 8, 9, 10}));
  b_->MarkGestureEnd();
  // A gesture starting on a marked row unmarks, the anchor included.
  b_->MarkGestureStart();
  // This gesture starts on record 10, which is marked; two shift-ups reach 8, unmarking 10, 9 and
  // 8 and leaving {6, 7}.
  b_->MarkShiftUp();
  b_->MarkShiftUp();
  b_->MarkGestureEnd();
  EXPECT_EQ(Marked(), (std::vector<int32_t>{6, 7}));
  // Every row on the page shows the mark exactly when its record is 6 or 7.
  for (int r = 0; r < b_->RowCount(); ++r)
    EXPECT_EQ(b_->RowMarked(r), b_->RowAt(r).RecNo == 6 || b_->RowAt(r).RecNo == 7) << r;
}

// From record 3 the page moves to 10..19 with the current row still 2, so record 12; the records
// from 3 to 12 are marked, including 4..9 that scrolled off, and the whole gesture fires a single
// count event.
TEST_F(BrowserMarkTest, ShiftPageDownMarksEveryRowPassedOver) {
  Open(60);
  b_->MoveTo(2);  // record 3
  b_->MarkGestureStart();
  b_->MarkShiftPageDown();  // page 10..19, current row 2 = record 12
  b_->MarkGestureEnd();
  ASSERT_EQ(b_->CurrentRecord(), 12);
  std::vector<int32_t> want;
  for (int i = 3; i <= 12; ++i) want.push_back(i);
  std::vector<int32_t> got = Marked();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  for (int r = 0; r < b_->RowCount(); ++r) EXPECT_EQ(b_->RowMarked(r), b_->RowAt(r).RecNo <= 12) << r;
  EXPECT_EQ(counts_.size(), 1u);
}

// The anchor is row 2 (record 3); dragging to row 6 marks records 3..7, and dragging back to row 4
// unmarks 6 and 7, leaving 3, 4 and 5.
TEST_F(BrowserMarkTest, DraggingMarksBetweenTheAnchorAndTheMouseOnly) {
  Open(20);
  b_->MoveTo(2);
  b_->MarkGestureStart();
  b_->MarkDragTo(2);
  b_->MarkDragTo(6);
  EXPECT_EQ(Marked().size(), 5u);
  b_->MarkDragTo(4);  // rows 5 and 6 leave the range
  std::vector<int32_t> got = Marked();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{3, 4, 5}));
  b_->MarkGestureEnd();
}

// From record 4, MarkToEnd marks 4..50, which is 47 records, and leaves both the grid and the
// table cursor on record 4, with the hourglass turned off as often as on.
TEST_F(BrowserMarkTest, PlusMarksToTheEndAndMinusUnmarksAll) {
  Open(50);
  b_->MoveTo(3);
  b_->MarkToEnd();
  EXPECT_EQ(Marked().size(), 47u);
  EXPECT_EQ(b_->CurrentRecord(), 4);
  EXPECT_EQ(BFRecNo(t_), 4);
  EXPECT_EQ(host_.hourglassOn, host_.hourglassOff);
  EXPECT_TRUE(host_.messages.empty());
  b_->UnmarkKey();
  EXPECT_TRUE(Marked().empty());
  for (int r = 0; r < b_->RowCount(); ++r) EXPECT_FALSE(b_->RowMarked(r));
  EXPECT_EQ(counts_, (std::vector<std::pair<int, int>>{{0, 47}, {47, 0}}));
  counts_.clear();
  b_->UnmarkAll();  // nothing marked: no event
  EXPECT_TRUE(counts_.empty());
  // Without EnabledMarked "+" and "-" do nothing; UnmarkAll still acts.
  b_->MarkInsert();
  // With marking disabled, the one record marked by MarkInsert survives MarkToEnd and UnmarkKey,
  // and only UnmarkAll clears it.
  b_->EnabledMarked = false;
  b_->MarkToEnd();
  b_->UnmarkKey();
  EXPECT_EQ(Marked().size(), 1u);
  b_->UnmarkAll();
  EXPECT_TRUE(Marked().empty());
}

// With kMarkLimit + 5 records, MarkToEnd stops after record kMarkLimit and posts one information
// message.
TEST_F(BrowserMarkTest, TheLimitIsSixteenThousandWithItsMessage) {
  Open(kMarkLimit + 5);
  b_->MarkToEnd();
  ASSERT_EQ(Marked().size(), static_cast<size_t>(kMarkLimit));
  EXPECT_EQ(Marked().back(), kMarkLimit);  // the 16000th record succeeded
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text,
            "Je ozna\350en maxim\341ln\355 mo\236n\375 po\350et z\341znam\371, tj. 16000 . "
            "Dal\232\355 z\341znamy nen\355 mo\236no ozna\350it.");
  EXPECT_EQ(host_.messages[0].kind, kBrowMsgInformation);
  b_->GoLast();
  // The last record is beyond the limit, so the insert is refused: a second message appears, and
  // the count event reports the same old and new count.
  b_->MarkInsert();  // one more: refused, the count stays
  EXPECT_EQ(Marked().size(), static_cast<size_t>(kMarkLimit));
  EXPECT_FALSE(b_->RowMarked(b_->Row()));
  EXPECT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(counts_.back(), std::make_pair(kMarkLimit, kMarkLimit));
}

}  // namespace
}  // namespace browtest
