// The facade: start and stop, assignment and definitions, error codes of
// bad and closed tables, the mode dispatch, the connection string, failure
// reports, and the two small containers.
#include <algorithm>

#include "TablesTestUtil.h"

namespace tabtest {
namespace {

// Adds nothing to TablesTest; the tests below use its Start, Assign, Path and reports_ as they
// stand.
class Facade : public TablesTest {};

// Runs as one sequence because each step depends on whether the facade is started: Done before any
// Init fails with 30030, and a second Init fails with 30010.
TEST_F(Facade, InitAndDone) {
  EXPECT_EQ(BFDone(), -10);
  EXPECT_EQ(FilerError, 30030);
  EXPECT_EQ(BFInit(0, 0), -10);
  EXPECT_EQ(FilerError, 30015);
  // Both 0 and 256 are refused as the second argument, while 10 is taken.
  EXPECT_EQ(BFInit(0, 256), -10);
  ASSERT_EQ(BFInit(0, 10), 0);
  EXPECT_EQ(BFInit(0, 10), -10);
  EXPECT_EQ(FilerError, 30010);
  // With 10 as the second argument, slot 9 exists but has no name (30095), while slot 10 is out of
  // range for both assign (30040) and open (30090).
  EXPECT_EQ(BFAssign(10, Path("X"), nullptr), -10);
  EXPECT_EQ(FilerError, 30040);
  EXPECT_EQ(BFOpen(10), -10);
  EXPECT_EQ(FilerError, 30090);
  EXPECT_EQ(BFOpen(9), -10);  // no name
  EXPECT_EQ(FilerError, 30095);
  EXPECT_EQ(BFDone(), 0);
  // After Done the facade can start again; an unknown mode fails in the engine, so the answer is
  // -1 with the engine's code rather than the facade's -10.
  EXPECT_EQ(BFInit(7, 10), -1);  // the engine knows no mode 7
  EXPECT_EQ(FilerError, kFbErrNetMode);
}

// Table 1 is assigned but never opened, so every operation takes its closed-table path.
TEST_F(Facade, BadAndClosedTables) {
  Start();
  Assign(1, "T1", "std");
  struct Case {
    const char* what;
    std::function<int()> op;
    int result;
    int32_t code;  // for the closed table; +0 out of range is code - 5
  };
  const Case cases[] = {
      {"Top", [] { return BFTop(1); }, -10, 30175},
      {"Bot", [] { return BFBot(1); }, -10, 30195},
      {"Next", [] { return BFNext(1); }, -10, 30165},
      {"Prev", [] { return BFPrev(1); }, -10, 30185},
      {"Go", [] { return BFGo(1, 1); }, -10, 30285},
      {"Append", [] { return BFAppend(1); }, -10, 30295},
      {"Put", [] { return BFPut(1); }, -10, 30315},
      {"Delete", [] { return BFDelete(1); }, -10, 30335},
      {"RecCount", [] { return static_cast<int>(BFRecCount(1)); }, -1, 30255},
      {"SetIdx", [] { return static_cast<int>(BFSetIdx(1, 0)); }, 246, 30275},
      {"GetIdx", [] { return static_cast<int>(BFGetIdx(1)); }, 255, 30555},
      {"SetFilter", [] { return BFSetFilter(1, nullptr, nullptr); }, -10, 30565},
      {"Lock", [] { return BFLock(1); }, -10, 30205},
  };
  // FilerError is read right after each call, before the next case overwrites it; FilerOk must be
  // false for each case.
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(), c.result) << c.what;
    EXPECT_EQ(FilerError, c.code) << c.what;
    EXPECT_FALSE(FilerOk) << c.what;
  }
  // These queries return no error value: a closed table reads as both at end and at beginning, at
  // record 0.
  EXPECT_TRUE(BFEof(1));
  EXPECT_TRUE(BFBof(1));
  EXPECT_EQ(BFRecNo(1), 0);
  EXPECT_EQ(BFFieldPtr(1, 0), nullptr);
  EXPECT_EQ(FilerError, 30345);
  EXPECT_EQ(BFTop(254), -10);
  EXPECT_EQ(FilerError, 30175);  // in range, never assigned: not open
  // A report names the operation's step even for a closed table.
  EXPECT_NE(std::find(reports_.begin(), reports_.end(), "Base:T1-0 BFAppendLow 01"), reports_.end());
}

// Reassigning is refused with 30045 only while the table is open; after a close the same slot
// takes a new name.
TEST_F(Facade, AssignRefusedWhileOpen) {
  Start();
  Assign(1, "T1", "std");
  ASSERT_EQ(BFOpen(1), 0);
  EXPECT_EQ(BFAssign(1, Path("T2"), nullptr), -10);
  EXPECT_EQ(FilerError, 30045);
  EXPECT_EQ(BFClose(1), 0);
  EXPECT_EQ(BFAssign(1, Path("T2"), nullptr), 0);
  EXPECT_EQ(BFClose(1), 0);      // closing a closed table does nothing
  EXPECT_EQ(BFClose(255), -10);  // 255 slots: 0..254
  EXPECT_EQ(FilerError, 30110);
}

// Limits are enforced when open builds the files, not at assign: each BFAssign here returns 0 and
// the matching BFOpen fails with -1.
TEST_F(Facade, DefinitionLimits) {
  BFDefField("X", 'L');
  EXPECT_EQ(FilerError, 30050);  // outside a definition procedure
  Start();
  ASSERT_EQ(BFAssign(1, Path("MANY"),
                     [] {
                       for (int i = 0; i < 252; ++i) BFDefField("F" + std::to_string(i), 'B');
                     }),
            0);
  // 252 byte fields are more than a table may hold (30060), and 36 indexes are more than the index
  // limit (30065).
  EXPECT_EQ(BFOpen(1), -1);
  EXPECT_EQ(FilerError, 30060);
  ASSERT_EQ(BFAssign(2, Path("IDX"),
                     [] {
                       BFDefField("A", 'L');
                       BFDefField("B", 'C', 20);
                       for (int i = 0; i < 36; ++i) BFDefIndex({0}, true);
                     }),
            0);
  EXPECT_EQ(BFOpen(2), -1);
  EXPECT_EQ(FilerError, 30065);
  ASSERT_EQ(BFAssign(3, Path("BADTYPE"),
                     [] {
                       BFDefField("A", 'Q');
                       BFDefField("B", 'C', 20);
                     }),
            0);
  EXPECT_EQ(BFOpen(3), -1);
  EXPECT_EQ(FilerError, kFbErrFieldType);
  // A refused definition leaves no data file behind.
  EXPECT_FALSE(FileThere(Path("BADTYPE.DAT")));
  // A name is cut to 10 characters, an index to 10 fields.
  ASSERT_EQ(BFAssign(4, Path("CUT"),
                     [] {
                       BFDefField("ABCDEFGHIJKLMN", 'L');
                       BFDefField("B", 'C', 20);
                       BFDefIndex(std::string(12, '\0'), true);
                     }),
            0);
  ASSERT_EQ(BFOpen(4), 0);
  EXPECT_EQ(BFFieldName(4, 0), "ABCDEFGHIJ");
  EXPECT_EQ(BFIndexFields(4, 0), std::string(10, '\0'));
  // The second argument of BFDefIndex is what BFIndexDup reports back.
  EXPECT_TRUE(BFIndexDup(4, 0));
  EXPECT_EQ(BFFieldSize(4, 1), 20);
  EXPECT_EQ(BFFieldCount(4), 2);
  EXPECT_EQ(BFIndexCount(4), 1);
  // 4 reserved bytes, 4 for the L field, and 21 for the C 20 field: one length byte plus 20
  // characters.
  EXPECT_EQ(BFRecLen(4), 4 + 4 + 21);
}

// Authentication 0 selects integrated security; 1 puts the user and password into the string
// instead.
TEST_F(Facade, ConnectionString) {
  BFSQLServer = "S";
  BFSQLAuthentication = 0;
  EXPECT_EQ(BFConnectionString(),
            "provider=sqloledb;data source=S;integrated security=sspi;initial catalog=Vexal");
  BFSQLAuthentication = 1;
  BFSQLUser = "u";
  BFSQLPassword = "p";
  EXPECT_EQ(BFConnectionString(),
            "provider=sqloledb;data source=S;user id=u;password=p;initial catalog=Vexal");
  // These settings are globals, so they are cleared for the tests that follow; setting them left
  // the mode at 0.
  BFSQLServer.clear();
  BFSQLAuthentication = 0;
  BFSQLUser.clear();
  BFSQLPassword.clear();
  EXPECT_EQ(BFGetMode(), 0);
}

// A back end that only counts what reaches it.
class CountingBackend : public TBFBackend {
 public:
  // Incremented only by Init, Done, Assign, Open, Close, RecCount and Top; the other overrides
  // answer without counting.
  int calls = 0;
  int Init(int, int) override { return ++calls, 0; }
  int Done() override { return ++calls, 0; }
  bool Initialized() override { return true; }
  int NetMode() override { return 0; }
  int Assign(TBFTable, std::string_view, TBFDefProc) override { return ++calls, 0; }
  std::string TableName(TBFTable) override { return "SQLTAB"; }
  TFileBlock* FileBlock(TBFTable, uint8_t) override { return nullptr; }
  int Open(std::string_view) override { return ++calls, 0; }
  int Close(std::string_view) override { return ++calls, 0; }
  int32_t RecCount(TBFTable) override { return ++calls, 42; }
  bool Bof(TBFTable) override { return false; }
  bool Eof(TBFTable) override { return false; }
  int Top(TBFTable) override { return ++calls, 0; }
  int Bot(TBFTable) override { return 0; }
  int Next(TBFTable) override { return 0; }
  int Prev(TBFTable) override { return 0; }
  int32_t RecNo(TBFTable) override { return 0; }
  int Go(TBFTable, int32_t) override { return 0; }
  int EmptyPos(TBFTable) override { return 0; }
  int Append(TBFTable) override { return 0; }
  int Put(TBFTable) override { return 0; }
  int PutRecord(TBFTable, const void*) override { return 0; }
  int GetRecord(TBFTable, void*) override { return 0; }
  int Delete(TBFTable) override { return 0; }
  int DeleteAll(TBFTable) override { return 0; }
  uint8_t* FieldPtr(TBFTable, uint8_t) override { return nullptr; }
  int GetField(TBFTable, uint8_t, void*) override { return 0; }
  uint8_t SetIdx(TBFTable, uint8_t) override { return 0; }
  uint8_t GetIdx(TBFTable) override { return 0; }
  // Drops the count values the facade pushed onto BFSeekStack, so the shared stack ends as it
  // began; 7 is the answer the test looks for.
  int SeekPushed(TBFTable, int count, int, int32_t*) override {
    BFSeekStack().resize(BFSeekStack().size() - static_cast<size_t>(count));
    return 7;
  }
  void FilterRange(TBFTable, uint8_t, const void*, bool, int&, const void*) override {}
  // Answers 5 only in text mode, which shows that the flag reached the back end.
  int SetFilter(TBFTable, TBFTopProc, TBFFilterProc, bool textMode, std::function<std::string()>) override {
    return textMode ? 5 : 0;
  }
  int SetRecHook(TBFTable, TBFRecHookProc) override { return 0; }
  bool Changed(TBFTable, int) override { return true; }
  int Lock(TBFTable) override { return 0; }
  int Unlock(TBFTable) override { return 0; }
  int ReadLock(TBFTable) override { return 0; }
};

TEST_F(Facade, ModeOneDispatchesToTheSqlBackEndOnceRegistered) {
  BFMode = 1;
  // With no back end registered, mode 1 fails at Init with 30020.
  EXPECT_EQ(BFInit(0, 10), -1);  // no SQL back end in this build
  EXPECT_EQ(FilerError, 30020);
  CountingBackend sql;
  BFRegisterSQL(&sql);
  EXPECT_EQ(BFInit(0, 10), 0);
  EXPECT_EQ(BFRecCount(1), 42);
  EXPECT_EQ(BFTop(1), 0);
  EXPECT_TRUE(BFChanged(1, 1));
  EXPECT_EQ(BFSetFilter(1, nullptr, nullptr, true, [] { return std::string("x"); }), 5);
  EXPECT_EQ(BFSeekFirst(1, {TBFSeekValue::Int(1)}), 7);
  // Init, RecCount and Top count while Changed, SetFilter and SeekFirst do not, which gives 3;
  // Done runs after this check.
  EXPECT_EQ(sql.calls, 3);
  EXPECT_EQ(BFDone(), 0);
  BFRegisterSQL(nullptr);
  BFMode = 0;
  // The native side was never started.
  EXPECT_EQ(BFDone(), -10);
}

TEST_F(Facade, LockRetryDoesNothingInSingleUserMode) {
  Start(0);
  Assign(1, "T1", "std");
  // FilerReset clears any earlier error, so the write-lock error seen afterwards is the one
  // BFSetError put there.
  FilerReset();
  BFSetError(kFbErrWriteLock);
  // In mode 0 no retry happens: the answer is false at once, the error is kept and no report is
  // written.
  EXPECT_FALSE(BFLockRetry(1, 0, "BFLoadRec 01"));
  EXPECT_EQ(FilerError, kFbErrWriteLock);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Facade, LockRetryGivesUpAConditionNoLockExplains) {
  // Multi-user mode, a path that is gone: retried a while, then a failure.
  Start(2);
  ASSERT_EQ(BFAssign(1, dir_ + "gone/T1", tabtest::Definition("std")), 0);
  int waits = 0, ends = 0;
  // Counts wait events and returns false for every event kind; exactly one wait is expected before
  // the open gives up.
  BFEventHook = [&](int kind, TBFTable, uint8_t) { return kind == kBFEvWait ? (++waits, false) : false; };
  BFWaitEndHook = [&] { ++ends; };
  EXPECT_EQ(BFOpen(1), -1);
  EXPECT_EQ(waits, 1);
  EXPECT_GE(ends, 1);
  ASSERT_FALSE(reports_.empty());
  // The first report names the lock failure and then the step of BFMainOpen that hit it.
  EXPECT_EQ(reports_.front(), "Base:T1-0 BFLockError 01 Fce:BFMainOpen 01");
}

TEST_F(Facade, AbortHookEndsAWait) {
  Start(2);
  ASSERT_EQ(BFAssign(1, dir_ + "gone/T1", tabtest::Definition("std")), 0);
  int asked = 0;
  // Answers true on its second call, which ends the wait; the open then fails with -1.
  BFAbortHook = [&] { return ++asked >= 2; };
  EXPECT_EQ(BFOpen(1), -1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(reports_.size(), 4u);  // three lock reports, then the failed step
}

// Capacity starts at the count plus 10 and grows by 10: the 11th Add takes it from 10 to 20, and
// TIntBuffer(5) gives 15.
TEST(IntBuffer, GrowsByTenAndIgnoresBadPositions) {
  TIntBuffer b(0);
  EXPECT_EQ(b.Capacity(), 10);
  EXPECT_EQ(b.Count(), 0);
  for (int i = 0; i < 10; ++i) b.Add(i * 2);
  EXPECT_EQ(b.Capacity(), 10);
  b.Add(20);
  EXPECT_EQ(b.Capacity(), 20);
  EXPECT_EQ(b.Count(), 11);
  // Positions outside 0..count-1 read as 0, and Delete there does nothing: after 11 adds, Get(11)
  // and Delete(11) are both out of range.
  EXPECT_EQ(b.Get(-1), 0);
  EXPECT_EQ(b.Get(11), 0);
  EXPECT_EQ(b.Get(10), 20);
  EXPECT_EQ(b.IndexOf(8), 4);
  EXPECT_EQ(b.IndexOf(7), -1);
  b.Delete(11);
  EXPECT_EQ(b.Count(), 11);
  b.Delete(0);
  EXPECT_EQ(b.Get(0), 2);
  EXPECT_EQ(b.Count(), 10);
  b.Insert(10, 99);  // at count: appends
  EXPECT_EQ(b.Get(10), 99);
  b.Insert(12, 5);  // beyond count: nothing
  EXPECT_EQ(b.Count(), 11);
  b.Insert(0, -1);
  EXPECT_EQ(b.Get(0), -1);
  EXPECT_EQ(b.Get(1), 2);
  // Clear leaves the capacity at 20, while Reset recomputes it: Reset(1) gives 1 + 10 = 11.
  b.Clear();
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 20);
  TIntBuffer c(5);
  EXPECT_EQ(c.Count(), 5);
  EXPECT_EQ(c.Capacity(), 15);
  EXPECT_EQ(c.Get(4), 0);
  c.Reset(1);
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.Capacity(), 11);
}

// Each line may carry an object pointer; out-of-range positions give an empty line and a null
// object.
TEST(MemoBuffer, LinesWithObjects) {
  TMemoBuffer m;
  int obj = 0;
  m.Add("first", &obj);
  m.Add("second");
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Line(0), "first");
  EXPECT_EQ(m.Object(0), &obj);
  EXPECT_EQ(m.Object(1), nullptr);
  EXPECT_EQ(m.Line(2), "");
  EXPECT_EQ(m.Object(-1), nullptr);
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
}

}  // namespace
}  // namespace tabtest
