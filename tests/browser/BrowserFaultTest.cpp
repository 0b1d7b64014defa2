// A step that keeps failing inside a page fill: the fill gives up after a
// few tries in that direction, keeps the rows it read, does not claim the
// end of the table, and the next move tries again. The failures come from a
// back end registered in place of the native one that passes everything on
// and fails the steps the test asks for.
#include "BFBase_Native.h"
#include "BrowserTestUtil.h"

namespace browtest {
namespace {

class FailingSteps : public TBFBackend {
 public:
  TBFBackend& n = BFNativeBackend();
  bool failNext = false, failPrev = false;
  int nextCalls = 0, prevCalls = 0;

  int Next(TBFTable t) override {
    ++nextCalls;
    if (failNext) return Fail();
    return n.Next(t);
  }
  int Prev(TBFTable t) override {
    ++prevCalls;
    if (failPrev) return Fail();
    return n.Prev(t);
  }
  static int Fail() {
    BFSetError(30160);
    return -1;
  }

  int Init(int m, int s) override { return n.Init(m, s); }
  int Done() override { return n.Done(); }
  bool Initialized() override { return n.Initialized(); }
  int NetMode() override { return n.NetMode(); }
  int Assign(TBFTable t, std::string_view nm, TBFDefProc d) override { return n.Assign(t, nm, std::move(d)); }
  std::string TableName(TBFTable t) override { return n.TableName(t); }
  TFileBlock* FileBlock(TBFTable t, uint8_t f) override { return n.FileBlock(t, f); }
  int Open(std::string_view t) override { return n.Open(t); }
  int Close(std::string_view t) override { return n.Close(t); }
  int32_t RecCount(TBFTable t) override { return n.RecCount(t); }
  bool Bof(TBFTable t) override { return n.Bof(t); }
  bool Eof(TBFTable t) override { return n.Eof(t); }
  int Top(TBFTable t) override { return n.Top(t); }
  int Bot(TBFTable t) override { return n.Bot(t); }
  int32_t RecNo(TBFTable t) override { return n.RecNo(t); }
  int Go(TBFTable t, int32_t r) override { return n.Go(t, r); }
  int EmptyPos(TBFTable t) override { return n.EmptyPos(t); }
  int Append(TBFTable t) override { return n.Append(t); }
  int Put(TBFTable t) override { return n.Put(t); }
  int PutRecord(TBFTable t, const void* d) override { return n.PutRecord(t, d); }
  int GetRecord(TBFTable t, void* b) override { return n.GetRecord(t, b); }
  int Delete(TBFTable t) override { return n.Delete(t); }
  int DeleteAll(TBFTable t) override { return n.DeleteAll(t); }
  uint8_t* FieldPtr(TBFTable t, uint8_t f) override { return n.FieldPtr(t, f); }
  int GetField(TBFTable t, uint8_t f, void* d) override { return n.GetField(t, f, d); }
  uint8_t SetIdx(TBFTable t, uint8_t i) override { return n.SetIdx(t, i); }
  uint8_t GetIdx(TBFTable t) override { return n.GetIdx(t); }
  int SeekPushed(TBFTable t, int c, int r, int32_t* rec) override { return n.SeekPushed(t, c, r, rec); }
  void FilterRange(TBFTable t, uint8_t f, const void* lo, bool a, int& r, const void* hi) override {
    n.FilterRange(t, f, lo, a, r, hi);
  }
  int SetFilter(TBFTable t, TBFTopProc top, TBFFilterProc f, bool m,
                std::function<std::string()> x) override {
    return n.SetFilter(t, std::move(top), std::move(f), m, std::move(x));
  }
  int SetRecHook(TBFTable t, TBFRecHookProc h) override { return n.SetRecHook(t, std::move(h)); }
  bool Changed(TBFTable t, int k) override { return n.Changed(t, k); }
  int Lock(TBFTable t) override { return n.Lock(t); }
  int Unlock(TBFTable t) override { return n.Unlock(t); }
  int ReadLock(TBFTable t) override { return n.ReadLock(t); }
};

class BrowserFaultTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    BFRegisterSQL(&steps_);
    BFMode = 1;
    StartCards();
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(AddCard(t_, {i, 1, "P"}), 0);
    AddCardColumns();
    BFSetIdx(t_, ixCislo);
    ASSERT_EQ(BFGo(t_, 50), 0);
    b_->Resize(HeightForCapacity(10));
    b_->Open();
  }
  void TearDown() override {
    BrowserTest::TearDown();
    BFMode = 0;
    BFRegisterSQL(nullptr);
  }
  FailingSteps steps_;
};

TEST_F(BrowserFaultTest, AStepThatKeepsFailingEndsTheFillNotTheTable) {
  ASSERT_EQ(b_->RowAt(0).RecNo, 50);
  ASSERT_EQ(b_->RowCount(), 10);
  steps_.failNext = true;
  steps_.nextCalls = 0;
  b_->PageDown();  // row 0 is record 59; nothing follows it while Next fails
  EXPECT_LE(steps_.nextCalls, kMaxFailedSteps);
  EXPECT_FALSE(b_->AtEnd());
  ASSERT_GE(b_->RowCount(), 1);
  EXPECT_EQ(b_->RowAt(0).RecNo, 59);
  EXPECT_EQ(BFRecNo(t_), b_->RowAt(b_->Row()).RecNo);
  steps_.failNext = false;
  b_->Refresh();
  EXPECT_EQ(b_->RowCount(), 10);
  // Backwards the same: the page up stops with what it has.
  steps_.failPrev = true;
  steps_.prevCalls = 0;
  b_->PageUp();
  EXPECT_LE(steps_.prevCalls, kMaxFailedSteps + 1);
  EXPECT_FALSE(b_->AtBeginning());
  steps_.failPrev = false;
  b_->GoFirst();
  EXPECT_EQ(b_->RowAt(0).RecNo, 1);
  EXPECT_TRUE(host_.messages.empty());
}

}  // namespace
}  // namespace browtest
