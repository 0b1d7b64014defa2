// The card grid's situation on the demo installation: "SkSezZas" through a
// warehouse filter in the order of "Sklad"+"Cislo", scrolled by rows and by
// pages in both directions over every record of the warehouse.
#include "BrowserTestUtil.h"

namespace browtest {
namespace {

constexpr TBFTable kZas = 11;

class BrowserDemoTest : public BrowserTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    t_ = kZas;
    ASSERT_EQ(BFInit(0, 255), 0);
    ASSERT_EQ(BFAssign(kZas, DemoSkSezZas(), nullptr), 0);
    ASSERT_EQ(BFOpen(kZas), 0) << FilerError;
    fCislo_ = BFFieldNo(kZas, "Cislo");
    fSklad_ = BFFieldNo(kZas, "Sklad");
    fPopis_ = BFFieldNo(kZas, "Popis");
    ixCislo_ = BFIndexNo(kZas, {fSklad_, fCislo_});
    ixPopis_ = BFIndexNo(kZas, {fSklad_, fPopis_});
    ASSERT_NE(ixCislo_, kBFNoIndex);
    ASSERT_NE(ixPopis_, kBFNoIndex);
  }
  // The card filter of one warehouse: no description 30, before it 20, after it 10.
  int CardFilter(int64_t w) {
    if (BFGetStr(kZas, fPopis_).empty()) return kBFReject;
    const int64_t s = BFGetInt(kZas, fSklad_);
    return s < w ? kBFBeforeStart : s > w ? kBFAfterEnd : kBFAccept;
  }
  void InstallFilter(int64_t w) {
    BFSetFilter(kZas, nullptr, [this, w] { return CardFilter(w); });
  }
  std::vector<int32_t> PlainWalk() {
    std::vector<int32_t> v;
    for (int r = BFTop(kZas); r == 0; r = BFNext(kZas)) v.push_back(BFRecNo(kZas));
    return v;
  }
  void OpenGrid(int capacity) {
    b_->Table = kZas;
    b_->AddColumn(kZas, fCislo_, 0, "\310\355slo");
    b_->AddColumn(kZas, fPopis_, 1, "Popis z\341soby");
    b_->AddIndex(ixCislo_, "\310\355slo");
    b_->AddIndex(ixPopis_, "Popis z\341soby");
    BFTop(kZas);
    b_->Resize(HeightForCapacity(capacity));
    b_->Open();
  }
  // The page is the run of `want` starting at its row 0.
  ::testing::AssertionResult PageIsRunOf(const std::vector<int32_t>& want) {
    if (b_->RowCount() == 0) return ::testing::AssertionFailure() << "empty page";
    auto at = std::find(want.begin(), want.end(), b_->RowAt(0).RecNo);
    if (at == want.end()) return ::testing::AssertionFailure() << "row 0 not in the walk";
    for (int r = 0; r < b_->RowCount(); ++r, ++at)
      if (at == want.end() || *at != b_->RowAt(r).RecNo)
        return ::testing::AssertionFailure() << "row " << r << " out of order";
    if (BFRecNo(kZas) != b_->RowAt(b_->Row()).RecNo)
      return ::testing::AssertionFailure() << "cursor not on the current row";
    return ::testing::AssertionSuccess();
  }
  uint8_t fCislo_ = 0, fSklad_ = 0, fPopis_ = 0, ixCislo_ = 0, ixPopis_ = 0;
};

TEST_F(BrowserDemoTest, RowsAndPagesOfAWarehouseBothWays) {
  BFSetIdx(kZas, ixCislo_);
  InstallFilter(2);
  const std::vector<int32_t> want = PlainWalk();
  ASSERT_GT(want.size(), 2000u);
  OpenGrid(31);
  ASSERT_TRUE(PageIsRunOf(want));
  EXPECT_EQ(b_->RowAt(0).RecNo, want.front());
  EXPECT_EQ(b_->RowCount(), 31);
  for (size_t i = 1; i < want.size(); ++i) {
    b_->RowDown();
    ASSERT_EQ(b_->CurrentRecord(), want[i]) << i;
    ASSERT_EQ(BFRecNo(kZas), want[i]) << i;
  }
  b_->RowDown();
  EXPECT_EQ(b_->CurrentRecord(), want.back());
  EXPECT_TRUE(b_->AtEnd());
  ASSERT_TRUE(PageIsRunOf(want));
  for (size_t i = want.size() - 1; i-- > 0;) {
    b_->RowUp();
    ASSERT_EQ(b_->CurrentRecord(), want[i]) << i;
  }
  ASSERT_TRUE(PageIsRunOf(want));
  // Pages down to the end and back up.
  size_t pages = 0;
  while (b_->CurrentRecord() != want.back() && pages < want.size()) {
    b_->PageDown();
    ++pages;
    ASSERT_TRUE(PageIsRunOf(want)) << "page " << pages;
  }
  EXPECT_EQ(b_->RowAt(b_->RowCount() - 1).RecNo, want.back());
  EXPECT_GT(pages, want.size() / 31);
  while (b_->CurrentRecord() != want.front() && pages > 0) {
    b_->PageUp();
    --pages;
    ASSERT_TRUE(PageIsRunOf(want)) << "page " << pages;
  }
  EXPECT_EQ(b_->CurrentRecord(), want.front());
  // End and Home.
  b_->GoLast();
  EXPECT_EQ(b_->RowAt(b_->Row()).RecNo, want.back());
  EXPECT_EQ(b_->Row(), 29);
  ASSERT_TRUE(PageIsRunOf(want));
  b_->GoFirst();
  EXPECT_EQ(b_->RowAt(0).RecNo, want.front());
  EXPECT_TRUE(b_->AtBeginning());
}

// The range methods on the demo's data: the first warehouse, warehouse 99
// (cards whose warehouse "SkSezSkl" lacks, the end of the index), one with
// no records, in both card-grid orders; rows and the grid's end pages equal
// the plain filter's.
TEST_F(BrowserDemoTest, RangesGiveThePlainRowsAtBothEndsOfTheIndex) {
  auto ranged = [this](int32_t w) {
    BFSetFilter(
        kZas, [w] { return BFSeekRangeTop(kZas, {TBFSeekValue::Int(w)}); },
        [this, w] { return CardFilter(w); });
    BFSetCustomBot(kZas, [w] { return BFSeekRangeBot(kZas, {TBFSeekValue::Int(w)}); });
  };
  auto backward = [] {
    std::vector<int32_t> v;
    for (int r = BFBot(kZas); r == 0; r = BFPrev(kZas)) v.push_back(BFRecNo(kZas));
    return v;
  };
  for (uint8_t ix : {ixCislo_, ixPopis_}) {
    for (int32_t w : {1, 99, 50}) {
      SCOPED_TRACE(::testing::Message() << "index " << int(ix) << " warehouse " << w);
      BFSetIdx(kZas, ix);
      InstallFilter(w);
      const std::vector<int32_t> fwd = PlainWalk(), back = backward();
      ranged(w);
      EXPECT_EQ(PlainWalk(), fwd);
      EXPECT_EQ(backward(), back);
      if (w == 50) EXPECT_TRUE(fwd.empty());
      else EXPECT_FALSE(fwd.empty());
    }
  }
  BFSetIdx(kZas, ixCislo_);
  std::vector<int32_t> pages[2];
  for (int r = 0; r < 2; ++r) {
    b_->Close();
    r ? ranged(99) : InstallFilter(99);
    OpenGrid(20);
    b_->GoLast();
    pages[r] = PageRecs();
    b_->GoFirst();
    const std::vector<int32_t> first = PageRecs();
    pages[r].insert(pages[r].end(), first.begin(), first.end());
  }
  EXPECT_EQ(pages[1], pages[0]);
  EXPECT_FALSE(pages[0].empty());
}

TEST_F(BrowserDemoTest, IndexSwitchUnderTheFilterKeepsTheCard) {
  BFSetIdx(kZas, ixCislo_);
  InstallFilter(3);
  OpenGrid(20);
  for (int i = 0; i < 45; ++i) b_->RowDown();
  const int32_t rec = b_->CurrentRecord();
  const int row = b_->Row();
  ASSERT_TRUE(b_->SelectIndex(ixPopis_));
  EXPECT_EQ(b_->CurrentRecord(), rec);
  EXPECT_EQ(b_->Row(), row);  // on the same screen row
  const std::vector<int32_t> cur = PageRecs();
  const std::vector<int32_t> want = PlainWalk();  // in the new order
  ASSERT_TRUE(BFGo(kZas, rec) == 0);
  EXPECT_TRUE(PageIsRunOf(want));
  EXPECT_EQ(b_->ColumnFieldName(0), "Popis");
}

}  // namespace
}  // namespace browtest
