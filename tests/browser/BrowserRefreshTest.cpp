// The automatic refresh against a real second station (another process
// appending, changing and deleting records of the shared table), and the
// Sender of OnChangeRow.
#include "BrowserTestUtil.h"
#include "Platform.h"

namespace browtest {
namespace {

class BrowserRefreshTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    StartCards(2);
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(AddCard(t_, {i * 10, 1, "P" + std::to_string(i)}), 0);
    AddCardColumns();
    BFSetIdx(t_, ixCislo);
    ASSERT_EQ(BFGo(t_, 3), 0);
    b_->Resize(HeightForCapacity(10));
    b_->OnChangeRow = [this](BFBrowser* s) { senders_.push_back(s); };
    b_->OnBeforeRefresh = [this](BFBrowser*) { ++fills_; };
    b_->Open();
    other_.Do("init 2");
    other_.Do("assign 3 " + Path("karty") + " card");
    other_.Do("open 3");
  }
  void TearDown() override {
    other_.Do("close 3");
    other_.Do("done");
    BrowserTest::TearDown();
  }
  int RowOf(int32_t rec) {
    for (int r = 0; r < b_->RowCount(); ++r)
      if (b_->RowAt(r).RecNo == rec) return r;
    return -1;
  }
  Station other_;
  std::vector<BFBrowser*> senders_;
  int fills_ = 0;
};

TEST_F(BrowserRefreshTest, OpenAndRefreshRaiseRowChangeWithTheBrowserAndTheTimerWithNil) {
  ASSERT_EQ(senders_.size(), 1u);
  EXPECT_EQ(senders_[0], b_.get());
  EXPECT_TRUE(host_.Armed(TBrowTimer::Refresh));
  EXPECT_EQ(host_.timers[TBrowTimer::Refresh].period, kRefreshPeriodMs);
  b_->Refresh();
  EXPECT_EQ(senders_.back(), b_.get());
  // Nothing changed: the ticks re-read nothing.
  host_.Advance(3 * kRefreshPeriodMs);
  EXPECT_EQ(senders_.size(), 2u);
  EXPECT_EQ(fills_, 2);
  other_.Do("append 3 45 1 NOVY");
  host_.Advance(kRefreshPeriodMs);
  ASSERT_EQ(senders_.size(), 3u);
  EXPECT_EQ(senders_.back(), nullptr);
  EXPECT_EQ(host_.hourglassOn, host_.hourglassOff);
  b_->Close();
  EXPECT_FALSE(host_.Armed(TBrowTimer::Refresh));
}

TEST_F(BrowserRefreshTest, AnotherStationsAppendChangeAndDeleteAreShownAtTheNextTick) {
  ASSERT_EQ(b_->CurrentRecord(), 3);
  // Append: Cislo 45 sorts between 40 and 50, on this page.
  const long added = other_.Do("append 3 45 1 NOVY");
  ASSERT_GT(added, 0);
  host_.Advance(kRefreshPeriodMs - 1);
  EXPECT_EQ(RowOf(added), -1);
  host_.Advance(1);
  ASSERT_GE(RowOf(added), 0);
  EXPECT_EQ(b_->RowAt(RowOf(added)).Cells[2].Text, "NOVY");
  EXPECT_EQ(RowOf(added), RowOf(4) + 1);
  EXPECT_EQ(b_->CurrentRecord(), 3);
  // Change: the same count, found by the change marks.
  EXPECT_EQ(other_.Do("popis 3 5 ZMENA"), 0);
  host_.Advance(kRefreshPeriodMs);
  EXPECT_EQ(b_->RowAt(RowOf(5)).Cells[2].Text, "ZMENA");
  // Delete the current record: the next one becomes current.
  EXPECT_EQ(other_.Do("delete 3 3"), 0);
  host_.Advance(kRefreshPeriodMs);
  EXPECT_EQ(RowOf(3), -1);
  EXPECT_EQ(b_->CurrentRecord(), 4);
  EXPECT_EQ(BFRecNo(t_), 4);
  EXPECT_EQ(senders_.back(), nullptr);
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(BrowserRefreshTest, AnEmptiedTableIsReadAgainWhenRecordsCome) {
  for (int rec = 1; rec <= 30; ++rec) EXPECT_EQ(other_.Do("delete 3 " + std::to_string(rec)), 0);
  host_.Advance(kRefreshPeriodMs);
  EXPECT_EQ(b_->RowCount(), 0);
  EXPECT_EQ(b_->Row(), -1);
  const long added = other_.Do("append 3 7 1 JEDINY");
  host_.Advance(kRefreshPeriodMs);
  ASSERT_EQ(b_->RowCount(), 1);
  EXPECT_EQ(b_->RowAt(0).RecNo, added);
  EXPECT_EQ(b_->CurrentRecord(), added);
}

}  // namespace
}  // namespace browtest

namespace browtest {
namespace {

// In shared mode a page fill holds the table's read lock once instead of
// taking a temporary one for every engine read: counted in file operations
// (locks, unlocks, reads of the dialog file's slots), it costs well under
// a third of reading the same rows one by one through the table layer, and the
// lock is released again (another station can write right after it).
TEST_F(BrowserTest, APageFillTakesOneReadLockForAllItsRows) {
  StartCards(2);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(AddCard(t_, {i, 1, "P" + std::to_string(i)}), 0);
  AddCardColumns();
  BFSetIdx(t_, ixCislo);
  BFTop(t_);
  b_->Resize(HeightForCapacity(31));
  b_->Open();
  ASSERT_EQ(b_->RowCount(), 31);
  uint64_t at = plat::FaultOperationCount();
  for (int r = BFGo(t_, 1), n = 0; r == 0 && n < 31; ++n) {
    BFGetStr(t_, fPopis);
    r = BFNext(t_);
  }
  const uint64_t walk = plat::FaultOperationCount() - at;
  at = plat::FaultOperationCount();
  b_->Refresh();
  const uint64_t fill = plat::FaultOperationCount() - at;
  EXPECT_LT(fill * 3, walk) << "fill " << fill << ", walk " << walk;
  const TFileBlock* fb = BFTableFb(t_);
  ASSERT_NE(fb->net, nullptr);
  EXPECT_FALSE(fb->net->readLocked);
  Station other;
  other.Do("init 2");
  other.Do("assign 3 " + Path("karty") + " card");
  other.Do("open 3");
  EXPECT_GT(other.Do("append 3 1000 1 NOVY"), 0);
  other.Do("done");
}

}  // namespace
}  // namespace browtest
