// The B-tree's pages as they land on disk after each restructuring step:
// which entries each page holds, which entry separates them in the parent,
// and which pages go to the free chain. Vexal reads the same pages, so the
// shapes are checked from the file itself, not through the engine's cache.
#include <algorithm>

#include "FilerTestUtil.h"

using namespace ftest;

namespace {

// One key of 4 bytes (a big-endian number), no duplicates: page size
// (4 + 9) * 62 + 6 = 812, which is also the index row size.
constexpr int32_t kPage = 812;
constexpr int kItem = 13;

struct DiskPage {
  std::vector<uint32_t> keys;
  std::vector<int32_t> recs;
  int32_t left = 0;
  std::vector<int32_t> children;  // right child of each item
};

uint32_t Num(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::vector<uint32_t> Range(uint32_t from, uint32_t to, uint32_t step) {
  std::vector<uint32_t> v;
  for (uint32_t x = from; x <= to; x += step) v.push_back(x);
  return v;
}

std::vector<uint32_t> Cat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint32_t> Sub(const std::vector<uint32_t>& v, size_t from, size_t to) {
  return std::vector<uint32_t>(v.begin() + static_cast<ptrdiff_t>(from),
                               v.begin() + static_cast<ptrdiff_t>(to));
}

class ConformanceTree : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::vector<TFieldDef> f{FilerFieldDef("K", 'L'), FilerFieldDef("PAD", 'C', 20)};
    std::vector<TIndexDef> k{FilerIndexDef({0}, false)};
    uint8_t memo = 0;
    FbCreate(Path("T"), 2, f.data(), 0, k.data(), 1, memo);
    ASSERT_TRUE(FilerOk) << FilerError;
    fb_ = FbOpen(Path("T"), false, false, false, false);
    ASSERT_TRUE(FilerOk) << FilerError;
  }
  void TearDown() override {
    if (fb_) FbClose(fb_);
    EngineTest::TearDown();
  }

  void Add(uint32_t v) {
    FbAddKey(fb_, 1, int32_t(v), NumKey(v));
    ASSERT_TRUE(FilerOk) << FilerError << " adding " << v;
  }
  void Del(uint32_t v) {
    FbDeleteKey(fb_, 1, int32_t(v), NumKey(v));
    ASSERT_TRUE(FilerOk) << FilerError << " deleting " << v;
  }
  void AddAll(const std::vector<uint32_t>& vs) {
    for (uint32_t v : vs) Add(v);
  }

  // Flushes, then reads the index file as another program would.
  std::vector<uint8_t> Disk() {
    FbFlush(fb_);
    EXPECT_TRUE(FilerOk) << FilerError;
    return ReadFile(Path("T.DIX"));
  }
  static DiskPage PageAt(const std::vector<uint8_t>& dix, int32_t p) {
    DiskPage pg;
    const size_t at = size_t(p) * kPage;
    EXPECT_LE(at + kPage, dix.size()) << "page " << p;
    if (at + kPage > dix.size()) return pg;
    const int n = U16(dix, at);
    pg.left = I32(dix, at + 2);
    for (int i = 0; i < n; ++i) {
      const size_t it = at + 6 + size_t(i) * kItem;
      pg.recs.push_back(I32(dix, it));
      pg.children.push_back(I32(dix, it + 4));
      EXPECT_EQ(dix[it + 8], 4) << "key length byte, page " << p << " item " << i;
      pg.keys.push_back(Num(dix, it + 9));
    }
    return pg;
  }
  static int32_t Root(const std::vector<uint8_t>& dix) { return I32(dix, 16); }

  TFileBlock* fb_ = nullptr;
};

// 62 entries fill the root leaf; the 63rd splits it: the old page keeps the
// first 31, a new page takes the last 31, the middle one goes up into a new
// root whose leftmost child is the old page.
TEST_F(ConformanceTree, SplitKeepsThirtyOneEachSideAndCarriesTheMiddle) {
  const auto all = Range(10, 630, 10);
  AddAll(all);
  auto dix = Disk();
  EXPECT_EQ(I32(dix, 8), 3);    // pages used
  EXPECT_EQ(Root(dix), 3);      // the new root is the last page taken
  EXPECT_EQ(I32(dix, 22), 63);  // entries
  DiskPage root = PageAt(dix, 3), left = PageAt(dix, 1), right = PageAt(dix, 2);
  EXPECT_EQ(root.keys, std::vector<uint32_t>{320});
  EXPECT_EQ(root.recs, std::vector<int32_t>{320});
  EXPECT_EQ(root.left, 1);
  EXPECT_EQ(root.children, std::vector<int32_t>{2});
  EXPECT_EQ(left.keys, Sub(all, 0, 31));
  EXPECT_EQ(right.keys, Sub(all, 32, 63));
  EXPECT_EQ(left.left, 0);
  EXPECT_EQ(right.left, 0);
  EXPECT_EQ(right.children, std::vector<int32_t>(31, 0));
}

// A full page with room in a sibling hands entries over instead of
// splitting: of all T entries (both pages, the new one and the separator)
// the full page keeps floor(T/2), the sibling gets ceil(T/2) - 1 and the
// entry between them becomes the separator.
TEST_F(ConformanceTree, FullPageSharesWithItsSibling) {
  struct Case {
    const char* name;
    bool lastChild;  // the full page is the parent's last child: left sibling
  };
  for (Case c : {Case{"right sibling", false}, Case{"left sibling", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddAll(Range(10, 630, 10));  // root [320], page 1: 10..310, page 2: 330..630
    std::vector<uint32_t> seq;
    if (!c.lastChild) {
      AddAll(Range(11, 311, 10));  // page 1 full
      Add(5);
      // The full page's entries with the new one, the separator, the sibling's.
      for (uint32_t v : Cat(Range(10, 310, 10), Range(11, 311, 10))) seq.push_back(v);
      seq.push_back(5);
      std::sort(seq.begin(), seq.end());
      seq.push_back(320);
      seq = Cat(seq, Range(330, 630, 10));
    } else {
      AddAll(Range(331, 631, 10));  // page 2 full
      Add(635);
      seq = Range(10, 310, 10);
      seq.push_back(320);
      std::vector<uint32_t> own = Cat(Range(330, 630, 10), Range(331, 631, 10));
      own.push_back(635);
      std::sort(own.begin(), own.end());
      seq = Cat(seq, own);
    }
    const size_t t = seq.size();
    ASSERT_EQ(t, 95u);
    auto dix = Disk();
    EXPECT_EQ(I32(dix, 8), 3);  // no page taken
    DiskPage root = PageAt(dix, 3), left = PageAt(dix, 1), right = PageAt(dix, 2);
    const size_t leftCount = c.lastChild ? (t + 1) / 2 - 1 : t / 2;  // page 1's share
    EXPECT_EQ(left.keys, Sub(seq, 0, leftCount));
    EXPECT_EQ(root.keys, std::vector<uint32_t>{seq[leftCount]});
    EXPECT_EQ(root.left, 1);
    EXPECT_EQ(root.children, std::vector<int32_t>{2});
    EXPECT_EQ(right.keys, Sub(seq, leftCount + 1, t));
    EXPECT_EQ(c.lastChild ? right.keys.size() : left.keys.size(), t / 2);
  }
}

// A page that falls below 31 entries takes m = (f - 31 + 1) div 2 entries
// from its right sibling of f entries (from the end of its left sibling for
// the last child): the separator comes down, the sibling's m-th entry goes
// up.
TEST_F(ConformanceTree, UnderflowBorrowsThroughTheParent) {
  struct Case {
    const char* name;
    bool fromLeft;
  };
  for (Case c : {Case{"from the right", false}, Case{"from the left", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddAll(Range(10, 630, 10));             // root [320], 31 | 31
    const auto extra = Range(11, 101, 10);  // 10 more on one side: f = 41
    std::vector<uint32_t> leftKeys = Range(10, 310, 10), rightKeys = Range(330, 630, 10);
    if (!c.fromLeft) {
      for (uint32_t v : extra) Add(v + 320);
      rightKeys = Cat(rightKeys, Range(331, 421, 10));
      std::sort(rightKeys.begin(), rightKeys.end());
      Del(10);  // page 1 drops to 30
      leftKeys.erase(leftKeys.begin());
    } else {
      AddAll(extra);
      leftKeys = Cat(leftKeys, extra);
      std::sort(leftKeys.begin(), leftKeys.end());
      Del(630);  // page 2 drops to 30
      rightKeys.pop_back();
    }
    const int f = 41, m = (f - 31 + 1) / 2;
    ASSERT_EQ(m, 5);
    std::vector<uint32_t> wantLeft, wantRight;
    uint32_t wantSep;
    if (!c.fromLeft) {
      wantLeft = Cat(leftKeys, {320});
      wantLeft = Cat(wantLeft, Sub(rightKeys, 0, m - 1));
      wantSep = rightKeys[m - 1];
      wantRight = Sub(rightKeys, m, rightKeys.size());
    } else {
      wantLeft = Sub(leftKeys, 0, leftKeys.size() - m);
      wantSep = leftKeys[leftKeys.size() - m];
      wantRight = Cat(Sub(leftKeys, leftKeys.size() - m + 1, leftKeys.size()), {320});
      wantRight = Cat(wantRight, rightKeys);
    }
    auto dix = Disk();
    EXPECT_EQ(I32(dix, 8), 3);
    EXPECT_EQ(I32(dix, 0), -1);  // nothing freed
    EXPECT_EQ(PageAt(dix, 1).keys, wantLeft);
    EXPECT_EQ(PageAt(dix, 3).keys, std::vector<uint32_t>{wantSep});
    EXPECT_EQ(PageAt(dix, 2).keys, wantRight);
  }
}

// With m = 0 the two pages merge into the left one (30 + separator + 31 =
// 62 entries), the right page is freed, the root is left empty and goes too:
// the merged page becomes the root. Freed pages chain through their first
// four bytes, most recently freed first, and are taken again in that order.
TEST_F(ConformanceTree, MergeAndRootCollapseChainTheFreedPages) {
  AddAll(Range(10, 630, 10));
  Del(10);
  auto dix = Disk();
  EXPECT_EQ(Root(dix), 1);
  EXPECT_EQ(I32(dix, 0), 3);  // first free: the old root, freed last
  EXPECT_EQ(I32(dix, 4), 2);  // two free pages
  EXPECT_EQ(I32(dix, 8), 3);  // pages used stays
  EXPECT_EQ(I32(dix, 22), 62);
  EXPECT_EQ(I32(dix, 3 * kPage), 2);   // old root links to the freed sibling
  EXPECT_EQ(I32(dix, 2 * kPage), -1);  // end of the chain
  DiskPage root = PageAt(dix, 1);
  EXPECT_EQ(root.keys, Range(20, 630, 10));
  EXPECT_EQ(root.left, 0);

  // The next split takes page 3 for its new right half, then page 2 for the
  // new root; the file does not grow.
  const auto size = dix.size();
  Add(1000);
  dix = Disk();
  EXPECT_EQ(dix.size(), size);
  EXPECT_EQ(I32(dix, 0), -1);
  EXPECT_EQ(I32(dix, 4), 0);
  EXPECT_EQ(Root(dix), 2);
  DiskPage newRoot = PageAt(dix, 2);
  EXPECT_EQ(newRoot.left, 1);
  EXPECT_EQ(newRoot.children, std::vector<int32_t>{3});
  EXPECT_EQ(PageAt(dix, 3).keys.size(), 31u);
}

// Deleting an entry of an inner page puts the greatest entry of its left
// subtree in its place and keeps its right child.
TEST_F(ConformanceTree, InnerEntryIsReplacedByItsPredecessor) {
  AddAll(Range(10, 630, 10));
  AddAll(Range(11, 91, 10));  // page 1: 40 entries, its greatest is 310
  Del(320);
  auto dix = Disk();
  DiskPage root = PageAt(dix, 3);
  EXPECT_EQ(root.keys, std::vector<uint32_t>{310});
  EXPECT_EQ(root.recs, std::vector<int32_t>{310});
  EXPECT_EQ(root.children, std::vector<int32_t>{2});
  EXPECT_EQ(PageAt(dix, 1).keys.size(), 39u);
  EXPECT_EQ(PageAt(dix, 1).keys.back(), 300u);
  EXPECT_EQ(PageAt(dix, 2).keys, Range(330, 630, 10));
}

}  // namespace
