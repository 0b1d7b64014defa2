// A filtered range opens at either end in one seek: the custom-top and
// custom-bottom methods over BFSeekRangeTop / BFSeekRangeBot give exactly
// the rows of the plain walk through the filter, while reading about one
// record where the plain walk reads every record before the range.
#include "BrowserTestUtil.h"

namespace browtest {
namespace {

class BrowserRangeTest : public BrowserTest {
 protected:
  // Warehouses 1, 2, 3 and 5 with 300 records each (none in 4); every
  // seventh record has no description (refused for itself), among them the
  // first and the last of each warehouse in the order of Sklad+Cislo.
  void SetUp() override {
    BrowserTest::SetUp();
    StartCards();
    int cislo = 0;
    for (int w : {5, 1, 3, 2}) {
      for (int i = 0; i < 300; ++i) {
        ++cislo;
        const bool empty = i % 7 == 0 || i == 299;
        ASSERT_EQ(AddCard(t_, {cislo, w, empty ? "" : "Karta" + std::to_string(i)}), 0);
      }
    }
    BFSetIdx(t_, ixSkladCislo);
  }
  int Filter(int64_t w) {
    ++reads_;
    if (BFGetStr(t_, fPopis).empty()) return kBFReject;
    const int64_t s = BFGetInt(t_, fSklad);
    return s < w ? kBFBeforeStart : s > w ? kBFAfterEnd : kBFAccept;
  }
  void Plain(int64_t w) {
    ASSERT_GE(BFSetFilter(t_, nullptr, [this, w] { return Filter(w); }), 0);
  }
  void Ranged(int64_t w) {
    ASSERT_GE(BFSetFilter(
                  t_, [this, w] { return BFSeekRangeTop(t_, {TBFSeekValue::Int(static_cast<int32_t>(w))}); },
                  [this, w] { return Filter(w); }),
              0);
    ASSERT_EQ(BFSetCustomBot(
                  t_, [this, w] { return BFSeekRangeBot(t_, {TBFSeekValue::Int(static_cast<int32_t>(w))}); }),
              0);
  }
  std::vector<int32_t> Walk(bool forward) {
    std::vector<int32_t> v;
    for (int r = forward ? BFTop(t_) : BFBot(t_); r == 0; r = forward ? BFNext(t_) : BFPrev(t_))
      v.push_back(BFRecNo(t_));
    return v;
  }
  int reads_ = 0;
};

TEST_F(BrowserRangeTest, RangesGiveThePlainWalksRowsBothWays) {
  for (int64_t w : {0, 1, 2, 3, 4, 5, 9}) {
    SCOPED_TRACE(w);
    Plain(w);
    const std::vector<int32_t> fwd = Walk(true), back = Walk(false);
    Ranged(w);
    EXPECT_EQ(Walk(true), fwd);
    EXPECT_EQ(Walk(false), back);
    if (w == 0 || w == 4 || w == 9) {
      EXPECT_TRUE(fwd.empty());
      EXPECT_EQ(BFTop(t_), 1);
      EXPECT_EQ(BFRecNo(t_), 0);
      EXPECT_TRUE(BFBof(t_) && BFEof(t_));
      EXPECT_EQ(BFBot(t_), 1);
      EXPECT_EQ(BFRecNo(t_), 0);
    } else {
      EXPECT_EQ(fwd.size(), 256u);
    }
  }
}

TEST_F(BrowserRangeTest, EitherEndReadsAboutOneRecordInsteadOfTheOthers) {
  struct Case {
    int64_t w;
    bool bottom;
  } cases[] = {{5, false}, {1, true}, {3, false}, {3, true}, {4, false}, {4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << (c.bottom ? " bottom" : " top"));
    Plain(c.w);
    reads_ = 0;
    c.bottom ? BFBot(t_) : BFTop(t_);
    const int plain = reads_;
    Ranged(c.w);
    reads_ = 0;
    c.bottom ? BFBot(t_) : BFTop(t_);
    EXPECT_LE(reads_, 3);  // the first record of the run is refused for itself
    EXPECT_GT(plain, 250);
  }
}

TEST_F(BrowserRangeTest, TheBottomFollowsTheFilterThroughNestedOpensAndBFSetFilter) {
  Ranged(3);
  const int32_t last = (BFBot(t_), BFRecNo(t_));
  ASSERT_EQ(BFGetInt(t_, fSklad), 3);
  ASSERT_EQ(BFOpen(t_), 0);  // a nested open runs without the methods, in index 0
  EXPECT_EQ(BFBot(t_), 0);
  EXPECT_EQ(BFGetInt(t_, fCislo), 1200);
  ASSERT_EQ(BFClose(t_), 0);  // and gives them back
  EXPECT_EQ(BFBot(t_), 0);
  EXPECT_EQ(BFRecNo(t_), last);
  // A new filter drops the old bottom with the old top.
  Plain(2);
  reads_ = 0;
  EXPECT_EQ(BFBot(t_), 0);
  EXPECT_EQ(BFGetInt(t_, fSklad), 2);
  EXPECT_GT(reads_, 250);
  // Bad input: more values than key fields, and natural order.
  EXPECT_EQ(BFSeekRangeTop(t_, {TBFSeekValue::Int(1), TBFSeekValue::Int(2), TBFSeekValue::Int(3)}), -1);
  EXPECT_EQ(FilerError, 30365);
  BFSetIdx(t_, kBFNoIndex);
  EXPECT_EQ(BFSeekRangeBot(t_, {TBFSeekValue::Int(1)}), -1);
  EXPECT_EQ(FilerError, 30360);
  EXPECT_TRUE(BFSeekStack().empty());
}

TEST_F(BrowserRangeTest, TheGridShowsTheSameRowsWithTheRange) {
  AddCardColumns();
  for (int64_t w : {1, 5, 4}) {
    SCOPED_TRACE(w);
    std::vector<std::vector<int32_t>> pages[2];
    for (int ranged = 0; ranged < 2; ++ranged) {
      b_->Close();
      AddCardColumns();
      ranged ? Ranged(w) : Plain(w);
      BFTop(t_);
      b_->Resize(HeightForCapacity(25));
      b_->Open();
      pages[ranged].push_back(PageRecs());
      b_->GoLast();
      pages[ranged].push_back(PageRecs());
      b_->PageUp();
      pages[ranged].push_back(PageRecs());
      b_->GoFirst();
      pages[ranged].push_back(PageRecs());
      b_->PageDown();
      pages[ranged].push_back(PageRecs());
    }
    EXPECT_EQ(pages[1], pages[0]);
  }
}

}  // namespace
}  // namespace browtest
