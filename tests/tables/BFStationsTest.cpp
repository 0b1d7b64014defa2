// Two stations on one table (this process and a second one): a busy table is
// waited for with a report per retry, a put meets the other station's change
// or delete, and changes are announced to the other station.
#include <algorithm>
#include <fstream>

#include "Platform.h"
#include "TablesTestUtil.h"

namespace tabtest {
namespace {

class Stations : public TablesTest {
 protected:
  // Table 3 "std" in multi-user mode with rows 1..n. Losing multi-user mode
  // is a failure, never a skip.
  void OpenShared(const std::string& base, int n) {
    Start(2);
    Assign(3, base, "std");
    ASSERT_EQ(BFOpen(3), 0);
    TFileBlock* fb = BFNativeFileBlock(3, 0);
    ASSERT_TRUE(fb->net != nullptr && fb->net->station != 0)
        << "the table was opened without multi-user operation";
    for (int i = 1; i <= n; ++i) ASSERT_EQ(AddStd(3, i, "N" + std::to_string(i), static_cast<int16_t>(i)), 0);
  }
  void OpenOther(Station& other, const std::string& base) {
    ASSERT_EQ(other.Num("init\t2"), 0);
    ASSERT_EQ(other.Num("assign\t3\t" + Path(base) + "\tstd"), 0);
    ASSERT_EQ(other.Num("open\t3"), 0);
    ASSERT_EQ(other.Num("multiuser\t3"), 1);
  }
};

TEST_F(Stations, BusyTableIsWaitedForWithAReportPerRetry) {
  ASSERT_NO_FATAL_FAILURE(OpenShared("BUSY", 2));
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "BUSY");
  ASSERT_EQ(other.Num("lock\t3"), 0);
  // The other station keeps its write lock longer than one lock attempt.
  other.Send("sleep\t3600");
  other.Send("unlock\t3");
  std::vector<int> events;
  int ends = 0;
  BFEventHook = [&](int kind, TBFTable t, uint8_t fb) {
    EXPECT_EQ(t, 3);
    EXPECT_EQ(fb, 0);
    events.push_back(kind);
    return false;
  };
  BFWaitEndHook = [&] { ++ends; };
  reports_.clear();
  EXPECT_EQ(AddStd(3, 10, "X", 10), 0);
  EXPECT_EQ(events, (std::vector<int>{kBFEvWait}));
  EXPECT_EQ(ends, 1);
  ASSERT_FALSE(reports_.empty());
  for (const std::string& r : reports_) EXPECT_EQ(r.rfind("Base:BUSY-0 BFLockError 01 Fce:", 0), 0u) << r;
  EXPECT_EQ(reports_.front(), "Base:BUSY-0 BFLockError 01 Fce:BFLockLow 01");
  EXPECT_EQ(other.Receive(), "ok 0");  // the sleep
  EXPECT_EQ(other.Receive(), "ok 0");  // the unlock
  EXPECT_EQ(BFRecCount(3), 3);
  EXPECT_EQ(other.Num("count\t3"), 3);
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Stations, AbortHookGivesUpTheWait) {
  ASSERT_NO_FATAL_FAILURE(OpenShared("GIVEUP", 1));
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "GIVEUP");
  ASSERT_EQ(other.Num("lock\t3"), 0);
  BFAbortHook = [] { return true; };
  EXPECT_EQ(AddStd(3, 10, "X", 10), -1);
  EXPECT_EQ(FilerError, kFbErrWriteLock);
  EXPECT_EQ(other.Num("unlock\t3"), 0);
  BFAbortHook = nullptr;
  EXPECT_EQ(BFRecCount(3), 1);
}

// A row step of a shared table takes the station's read lock once (lock,
// the slot word, the slot, unlock) around its reads of the index and the
// record, and still sees what another station changed before it.
TEST_F(Stations, RowStepTakesTheReadLockOnceAndSeesTheOtherStation) {
  OpenShared("STEP", 40);
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "STEP");
  ASSERT_EQ(BFSetIdx(3, 0), 0);
  ASSERT_EQ(BFTop(3), 0);
  ASSERT_EQ(BFNext(3), 0);  // index pages cached
  plat::FaultInjectAt(0, 0);
  const uint64_t before = plat::FaultOperationCount();
  ASSERT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 3);
  EXPECT_EQ(plat::FaultOperationCount() - before, 5u);  // four for the lock, one record

  // The other station deletes the next row: the step passes over it.
  ASSERT_EQ(other.Num("go\t3\t4"), 0);
  ASSERT_EQ(other.Num("delete\t3"), 0);
  ASSERT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 5);
  // At the end; a row the other station adds is the next one.
  ASSERT_EQ(BFBot(3), 0);
  EXPECT_EQ(BFNext(3), 1);
  ASSERT_EQ(other.Num("clear\t3"), 0);
  ASSERT_EQ(other.Num("seti\t3\t0\t41"), 0);
  ASSERT_EQ(other.Num("seti\t3\t4\t41"), 0);
  ASSERT_EQ(other.Num("append\t3"), 0);
  ASSERT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 41);
  // No lock is left behind: the other station can write.
  EXPECT_FALSE(BFNativeFileBlock(3, 0)->net->readLocked);
  ASSERT_EQ(other.Num("go\t3\t1"), 0);
  ASSERT_EQ(other.Num("delete\t3"), 0);
  EXPECT_EQ(BFRecCount(3), 39);
}

// A table cleared at once is published like any write: the other station,
// whose cache holds the old index pages, sees the new rows alone, and its
// own writes afterwards keep the files sound.
TEST_F(Stations, ClearedTableIsSeenByTheOtherStation) {
  OpenShared("CLEAR", 200);
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "CLEAR");
  std::string all = "ok";
  for (int i = 1; i <= 200; ++i) all += " " + std::to_string(i);
  ASSERT_EQ(other.Cmd("walk\t3\t0"), all);  // its cache holds the pages

  ASSERT_EQ(BFClearTable(3), 0);
  for (int i : {1005, 1001, 1003})
    ASSERT_EQ(AddStd(3, i, "N" + std::to_string(i), static_cast<int16_t>(i)), 0);
  EXPECT_EQ(other.Cmd("walk\t3\t0"), "ok 1001 1003 1005");
  EXPECT_EQ(other.Num("count\t3"), 3);

  // And the other way round.
  ASSERT_EQ(other.Num("cleartable\t3"), 0);
  ASSERT_EQ(other.Num("clear\t3"), 0);
  ASSERT_EQ(other.Num("seti\t3\t0\t7"), 0);
  ASSERT_EQ(other.Num("append\t3"), 0);
  EXPECT_EQ(BFRecCount(3), 1);
  ASSERT_EQ(BFEmptyPos(3), 0);  // the row it stood on is gone
  ASSERT_EQ(BFSetIdx(3, 0), 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{7}));
  EXPECT_EQ(BFGo(3, 2), 2);  // a deleted record, not a stale one
  EXPECT_TRUE(IndexesConsistent(3));
}

// A row step meeting another station's write lock waits for it like any read.
TEST_F(Stations, RowStepWaitsForAWriter) {
  OpenShared("WAITR", 3);
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "WAITR");
  ASSERT_EQ(BFSetIdx(3, 0), 0);
  ASSERT_EQ(BFTop(3), 0);
  ASSERT_EQ(other.Num("lock\t3"), 0);
  other.Send("sleep\t1500");
  other.Send("unlock\t3");
  std::vector<int> events;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    events.push_back(kind);
    return false;
  };
  reports_.clear();
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 2);
  EXPECT_EQ(events, (std::vector<int>{kBFEvWait}));
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.front(), "Base:WAITR-0 BFLockError 01 Fce:BFReadLockLow 01");
  EXPECT_EQ(other.Receive(), "ok 0");
  EXPECT_EQ(other.Receive(), "ok 0");
  BFEventHook = nullptr;
}

TEST_F(Stations, PutMeetsTheOtherStationsChangeAndDelete) {
  ASSERT_NO_FATAL_FAILURE(OpenShared("CONFL", 3));
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "CONFL");
  ASSERT_EQ(BFGo(3, 1), 0);
  // The other station renames record 1 (index 1 changes).
  ASSERT_EQ(other.Num("go\t3\t1"), 0);
  ASSERT_EQ(other.Num("sets\t3\t1\tTheirs"), 0);
  ASSERT_EQ(other.Num("put\t3"), 0);
  EXPECT_TRUE(BFChanged(3, 2));   // the Nazev index
  EXPECT_FALSE(BFChanged(3, 1));  // Cislo untouched
  BFSetInt(3, fKod, 77);
  EXPECT_EQ(BFPut(3), kBFChangedByOther);
  ASSERT_EQ(BFGo(3, 1), 0);
  EXPECT_EQ(BFGetStr(3, fNazev), "Theirs");
  EXPECT_EQ(BFGetInt(3, fKod), 1);
  // Re-read, the put goes through.
  BFSetInt(3, fKod, 77);
  EXPECT_EQ(BFPut(3), 0);
  ASSERT_EQ(other.Num("go\t3\t1"), 0);

  // Record 2 deleted by the other station after this one read it.
  ASSERT_EQ(BFGo(3, 2), 0);
  ASSERT_EQ(other.Num("go\t3\t2"), 0);
  ASSERT_EQ(other.Num("delete\t3"), 0);
  BFSetInt(3, fKod, 88);
  EXPECT_EQ(BFPut(3), kBFChangedByOther);
  EXPECT_EQ(BFGo(3, 2), 2);
  EXPECT_EQ(BFRecCount(3), 2);
  EXPECT_TRUE(IndexesConsistent(3));
  // Both stations see the same table.
  BFSetIdx(3, 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(other.Num("clear\t3"), 0);
  ASSERT_EQ(other.Num("seti\t3\t0\t4"), 0);
  ASSERT_EQ(other.Num("seti\t3\t4\t4"), 0);
  ASSERT_EQ(other.Num("append\t3"), 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_TRUE(IndexesConsistent(3));
}

}  // namespace
}  // namespace tabtest

namespace tabtest {
namespace {

TEST_F(Stations, DirtyTableInUseIsNotRebuiltUnderTheOtherStation) {
  ASSERT_NO_FATAL_FAILURE(OpenShared("INUSE", 3));
  if (IsSkipped()) return;
  Station other;
  OpenOther(other, "INUSE");
  ASSERT_EQ(BFClose(3), 0);
  // The dirty flag as a station that died while the other one went on.
  {
    std::string p = plat::NativePath(Path("INUSE.DAT"));
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    char h[7];
    f.read(h, 7);
    size_t hs = static_cast<uint8_t>(h[5]) | (static_cast<uint8_t>(h[6]) << 8);
    f.seekp(static_cast<std::streamoff>(hs + 20));
    f.put(1);
  }
  std::vector<int> events;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    events.push_back(kind);
    return false;
  };
  // Each attempt wants a rebuild; the data file cannot be moved aside while
  // the other station has it open, so the open fails and nothing is lost.
  EXPECT_EQ(BFOpen(3), -1);
  EXPECT_EQ(FilerError, kFbErrIndexOpen);
  EXPECT_EQ(events, (std::vector<int>{kBFEvRebuild, kBFEvRebuild, kBFEvRebuild}));
  EXPECT_FALSE(FileThere(Path("INUSE.DSV")));
  EXPECT_EQ(other.Num("count\t3"), 3);
  EXPECT_EQ(other.Num("go\t3\t2"), 0);
}

}  // namespace
}  // namespace tabtest
