// Behaviour of the table layer as its callers rely on it: nested opens that
// come back to where they were whatever the inner caller did, tables written
// by the accounting system itself (another scramble key, no declared
// definition), filtered browsing on text fields, and the reports of writes
// that cannot be made.
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

#include "TablesTestUtil.h"

namespace tabtest {
namespace {

class Conformance : public TablesTest {
 protected:
  void Fill(const std::vector<std::pair<int32_t, std::string>>& rows) {
    Start();
    Assign(3, "CONF", "std");
    ASSERT_EQ(BFOpen(3), 0);
    int16_t kod = 100;
    for (const auto& [cislo, nazev] : rows) ASSERT_EQ(AddStd(3, cislo, nazev, kod++), 0);
  }
  std::vector<std::string> Names(TBFTable t, bool forward) {
    std::vector<std::string> out;
    for (int r = forward ? BFTop(t) : BFBot(t); r == 0 && out.size() < 1000;
         r = forward ? BFNext(t) : BFPrev(t)) {
      out.push_back(BFGetStr(t, fNazev));
    }
    return out;
  }
};

// ---- Nested open and close --------------------------------------------------------------

// The inner caller's filter refuses the record the outer caller stood on:
// the close must still bring the outer caller back to it.
TEST_F(Conformance, NestedCloseComesBackToTheRecordTheInnerFilterRefuses) {
  Fill({{10, "A"}, {20, "B"}, {30, "C"}, {40, "D"}});
  ASSERT_EQ(BFSetIdx(3, 0), 0);
  ASSERT_EQ(BFGo(3, 3), 0);  // Cislo 30
  ASSERT_EQ(BFOpen(3), 0);
  ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, fCislo) == 10 ? kBFAccept : kBFReject; }), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 10);
  ASSERT_EQ(BFClose(3), 0);
  EXPECT_EQ(BFRecNo(3), 3);
  EXPECT_EQ(BFGetInt(3, fCislo), 30);
  EXPECT_EQ(BFGetIdx(3), 0);
  // Unfiltered again, and the index stands on 30.
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 40);
  EXPECT_EQ(BFPrev(3), 0);
  EXPECT_EQ(BFPrev(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 20);
}

// The same with a range filter of the inner caller on another index, and an
// outer caller with a filter of its own in record order.
TEST_F(Conformance, NestedCloseRestoresIndexRecordAndFilterAfterAFilteredInnerLevel) {
  Fill({{10, "A"}, {20, "B"}, {30, "C"}, {40, "D"}, {50, "E"}});
  ASSERT_EQ(BFSetIdx(3, 255), 0);
  ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, fCislo) == 20 ? kBFReject : kBFAccept; }), 0);
  ASSERT_EQ(BFGo(3, 4), 0);  // Cislo 40
  ASSERT_EQ(BFOpen(3), 0);
  ASSERT_EQ(BFSetIdx(3, 0), 0);
  const int32_t lo = 10, hi = 20;
  ASSERT_EQ(BFSetFilter(3, nullptr,
                        [&] {
                          int r = 0;
                          BFFilterRange(3, fCislo, &lo, true, r, &hi);
                          return r;
                        }),
            0);
  EXPECT_EQ(BFGetInt(3, fCislo), 10);
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFNext(3), 1);  // 30 lies beyond the range
  ASSERT_EQ(BFClose(3), 0);
  EXPECT_EQ(BFGetIdx(3), 255);
  EXPECT_EQ(BFRecNo(3), 4);
  EXPECT_EQ(BFGetInt(3, fCislo), 40);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{10, 30, 40, 50}));
}

// ---- Filtered browsing on a text field ----------------------------------------------------

// A range on a C field compares through the Czech collation; an empty high
// bound means "equal to the low bound"; in the order of an index that starts
// with the field, the browse stops at both ends of the range.
TEST_F(Conformance, TextRangeFollowsTheCollationAndStopsAtBothEnds) {
  Fill(
      {{1, "\x8Atola"}, {2, "Cihla"}, {3, "\xC8\x65p"}, {4, "Dub"}, {5, "cihla"}, {6, "Hora"}, {7, "Chata"}});
  // Czech order: Cihla cihla Čep Dub Hora Chata Štola.
  ASSERT_EQ(BFSetIdx(3, 1), 0);
  EXPECT_EQ(Names(3, true),
            (std::vector<std::string>{"Cihla", "cihla", "\xC8\x65p", "Dub", "Hora", "Chata", "\x8Atola"}));

  std::array<uint8_t, 11> low{}, high{};
  auto set = [](std::array<uint8_t, 11>& v, const std::string& s) {
    v.fill(0);
    v[0] = static_cast<uint8_t>(s.size());
    std::memcpy(v.data() + 1, s.data(), s.size());
  };
  int calls = 0;
  auto inRange = [&] {
    ++calls;
    int r = 0;
    BFFilterRange(3, fNazev, low.data(), true, r, high.data());
    return r;
  };
  // An empty low and high: every name lies beyond, nothing passes.
  ASSERT_EQ(BFSetFilter(3, nullptr, inRange), 1);
  set(low, "\xE8\x65p");  // "čep" in small letters
  set(high, "HORA");
  ASSERT_EQ(BFSetFilter(3, nullptr, inRange), 0);
  EXPECT_EQ(Names(3, true), (std::vector<std::string>{"\xC8\x65p", "Dub", "Hora"}));
  EXPECT_EQ(Names(3, false), (std::vector<std::string>{"Hora", "Dub", "\xC8\x65p"}));
  // At the last record of the range one more record is read, no further.
  ASSERT_EQ(BFBot(3), 0);
  calls = 0;
  EXPECT_EQ(BFNext(3), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(BFGetStr(3, fNazev), "Hora");
  EXPECT_TRUE(BFEof(3));

  // Empty high: exactly the low value (in the collation: both spellings).
  set(low, "CIHLA");
  high.fill(0);
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(Names(3, true), (std::vector<std::string>{"Cihla", "cihla"}));
  // In record order the range only rejects: the whole table is read.
  ASSERT_EQ(BFSetIdx(3, 255), 0);
  calls = 0;
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(calls, 7);
}

// ---- Tables written by the accounting system ------------------------------------------------

// A data file with a scramble key of its own and no definition declared by
// this program: read with the file's definitions and key, changed in place
// with the same key, never restructured.
TEST_F(Conformance, ForeignScrambleKeyIsReadAndWrittenWithTheFilesOwnKey) {
  Start();
  const std::string name = Path("SKLAD");
  constexpr uint8_t kKey = 0x5A;
  FilerExt = kFilerExtMain;  // the table's own file names
  {
    TFieldDef f[3] = {FilerFieldDef("Kod", 'C', 12), FilerFieldDef("Mnozstvi", 'L'),
                      FilerFieldDef("Datum", 'D')};
    TIndexDef x[1] = {FilerIndexDef({0}, false)};
    uint8_t memo = 0;
    FbCreate(name, 3, f, kKey, x, 1, memo);
    ASSERT_TRUE(FilerOk) << FilerError;
    TFileBlock* fb = FbOpen(name, false, false, false, false);
    ASSERT_NE(fb, nullptr) << FilerError;
    const std::vector<std::pair<std::string, int32_t>> rows = {{"PIVO", 12}, {"CHLEB", -3}, {"MASO", 40}};
    for (const auto& [kod, qty] : rows) {
      std::vector<uint8_t> rec(static_cast<size_t>(fb->recLen()), 0);
      BFRecSetStr(fb, rec.data(), 0, kod);
      BFRecSetInt(fb, rec.data(), 1, qty);
      BFRecSetInt(fb, rec.data(), 2, 45000);
      TKeyStr k = BFBuildKey(fb, rec.data(), 1);
      BFScramble(rec.data(), fb->recLen(), kKey);
      int32_t n = FbAddRec(fb, rec.data());
      ASSERT_TRUE(FilerOk) << FilerError;
      FbAddKey(fb, 1, n, k);
      ASSERT_TRUE(FilerOk) << FilerError;
    }
    FbClose(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
  }
  BFRebuildAllowHook = [] { return false; };  // never rebuilt away
  ASSERT_EQ(BFAssign(4, name, nullptr), 0);
  ASSERT_EQ(BFOpen(4), 0) << FilerError;

  EXPECT_EQ(BFTableFb(4)->scrambleKey, kKey);
  EXPECT_EQ(BFGetIdx(4), 0);
  std::vector<std::string> seen;
  for (int r = BFTop(4); r == 0; r = BFNext(4)) {
    seen.push_back(BFGetStr(4, 0) + "=" + std::to_string(BFGetInt(4, 1)) + "/" +
                   std::to_string(BFGetInt(4, 2)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"CHLEB=-3/45000", "MASO=40/45000", "PIVO=12/45000"}));
  ASSERT_EQ(BFSeekFirst(4, {TBFSeekValue::Str("MASO")}), 7);
  BFSetInt(4, 1, 41);
  ASSERT_EQ(BFPut(4), 0);
  ASSERT_EQ(BFClose(4), 0);

  // On disk: still the file's own key, the change stored under it.
  std::ifstream in(name + ".DAT", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 40u);
  EXPECT_EQ(bytes[8], kKey);
  ASSERT_EQ(BFOpen(4), 0);
  ASSERT_EQ(BFSeekFirst(4, {TBFSeekValue::Str("MASO")}), 7);
  EXPECT_EQ(BFGetInt(4, 1), 41);
  EXPECT_EQ(BFRecCount(4), 3);
  EXPECT_TRUE(IndexesConsistent(4));
}

// ---- Writes that cannot be made ----------------------------------------------------------------

TEST_F(Conformance, PutWithoutACurrentRecordIsReportedAndEmptiesThePosition) {
  Fill({{1, "A"}});
  ASSERT_EQ(BFEmptyPos(3), 0);
  reports_.clear();
  BFSetInt(3, fCislo, 7);
  EXPECT_EQ(BFPut(3), -1);
  EXPECT_EQ(reports_, (std::vector<std::string>{"Base:CONF-0 BFPutLow 02"}));
  EXPECT_EQ(BFRecNo(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 0);  // the edit buffer emptied as well
  EXPECT_EQ(BFRecCount(3), 1);
  // A closed table: -10 with the put's code and its first report.
  ASSERT_EQ(BFClose(3), 0);
  reports_.clear();
  EXPECT_EQ(BFPut(3), -10);
  EXPECT_EQ(FilerError, 30315);
  EXPECT_EQ(reports_, (std::vector<std::string>{"Base:CONF-0 BFPutLow 01"}));
}

// A duplicate on the third index: the first two indexes, already changed,
// are put back and the stored record stays as it was.
TEST_F(Conformance, PutRefusedOnALaterIndexRestoresTheEarlierOnes) {
  Fill({{1, "A"}, {2, "B"}});
  ASSERT_EQ(BFGo(3, 1), 0);
  reports_.clear();
  BFSetInt(3, fCislo, 9);
  BFSetStr(3, fNazev, "Z");
  BFSetInt(3, fKod, 101);  // Kod of record 2
  EXPECT_EQ(BFPut(3), -2);
  EXPECT_EQ(FilerError, kFbErrDuplicateKey);
  EXPECT_EQ(reports_, (std::vector<std::string>{"Base:CONF-0 BFMainPut 02"}));
  EXPECT_TRUE(IndexesConsistent(3));
  ASSERT_EQ(BFGo(3, 1), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 1);
  EXPECT_EQ(BFGetStr(3, fNazev), "A");
  BFSetIdx(3, 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 2}));
}

// Deleting at the end of either order: the new last record becomes
// current with the end reached, until the table is empty.
TEST_F(Conformance, DeletingTheLastRecordStandsOnTheNewLastInEitherOrder) {
  for (uint8_t idx : {uint8_t{255}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(idx));
    TearDown();
    SetUp();
    Fill({{30, "A"}, {10, "B"}, {20, "C"}});
    ASSERT_EQ(BFSetIdx(3, idx), 0);
    const std::vector<int32_t> lastOnes =
        idx == 255 ? std::vector<int32_t>{10, 30} : std::vector<int32_t>{20, 10};
    for (int32_t expected : lastOnes) {
      ASSERT_EQ(BFBot(3), 0);
      EXPECT_EQ(BFDelete(3), 1);
      EXPECT_EQ(BFGetInt(3, fCislo), expected);
      EXPECT_TRUE(BFEof(3));
      EXPECT_NE(BFRecNo(3), 0);
      // Still a real position: Prev/Next work from it.
      EXPECT_EQ(BFNext(3), 1);
      EXPECT_EQ(BFGetInt(3, fCislo), expected);
    }
    EXPECT_EQ(BFDelete(3), 1);
    EXPECT_EQ(BFRecNo(3), 0);
    EXPECT_EQ(BFRecCount(3), 0);
    EXPECT_TRUE(BFBof(3));
    EXPECT_TRUE(BFEof(3));
    EXPECT_EQ(BFDelete(3), -1);  // nothing current
    EXPECT_TRUE(IndexesConsistent(3));
  }
}

// The current record missing from the index chosen (its entry lost): the
// table moves on to the next record of that index and says so with 2.
TEST_F(Conformance, SetIdxMovesOnWhenTheCurrentRecordIsNotInTheNewIndex) {
  Fill({{1, "A"}, {2, "B"}, {3, "C"}});
  ASSERT_EQ(BFSetIdx(3, 255), 0);
  ASSERT_EQ(BFGo(3, 2), 0);
  TFileBlock* fb = BFNativeFileBlock(3, 0);
  FbDeleteKey(fb, 2, 2, BFBuildKey(fb, fb->readCopy.data(), 2));
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(BFSetIdx(3, 1), 2);
  EXPECT_EQ(BFGetIdx(3), 1);
  EXPECT_EQ(BFGetStr(3, fNazev), "C");
  EXPECT_EQ(BFPrev(3), 0);
  EXPECT_EQ(BFGetStr(3, fNazev), "A");
}

}  // namespace
}  // namespace tabtest

namespace tabtest {
namespace {

// ---- The lock bracket with a second station -----------------------------------------------

class ConformanceStations : public TablesTest {};

// The other station holds the write lock and the wait is given up: the
// refused lock is reported by the bracket, then by the append, and the
// busy code is kept.
TEST_F(ConformanceStations, GivenUpLockIsReportedByTheBracketAndTheWrite) {
  Start(2);
  Assign(3, "GLOCK", "std");
  ASSERT_EQ(BFOpen(3), 0);
  TFileBlock* fb = BFNativeFileBlock(3, 0);
  ASSERT_TRUE(fb->net != nullptr && fb->net->station != 0)
      << "the table was opened without multi-user operation";
  ASSERT_EQ(AddStd(3, 1, "A", 1), 0);
  Station other;
  ASSERT_EQ(other.Num("init\t2"), 0);
  ASSERT_EQ(other.Num("assign\t3\t" + Path("GLOCK") + "\tstd"), 0);
  ASSERT_EQ(other.Num("open\t3"), 0);
  ASSERT_EQ(other.Num("lock\t3"), 0);
  std::vector<int> events;
  int ends = 0;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    events.push_back(kind);
    return false;
  };
  BFWaitEndHook = [&] { ++ends; };
  BFAbortHook = [] { return true; };
  reports_.clear();
  EXPECT_EQ(AddStd(3, 2, "B", 2), -1);
  EXPECT_EQ(FilerErrorClass(), 2);
  EXPECT_EQ(events, (std::vector<int>{kBFEvWait}));
  EXPECT_EQ(ends, 1);
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_EQ(reports_[0], "Base:GLOCK-0 BFLockError 01 Fce:BFLockLow 01");
  EXPECT_EQ(reports_[1], "Base:GLOCK-0 BFLockError 01 Fce:BFLockLow 01");
  EXPECT_EQ(reports_[2], "Base:GLOCK-0 BFGLock 03");
  EXPECT_EQ(reports_[3], "Base:GLOCK-0 BFAppendLow 03");
  BFAbortHook = nullptr;
  EXPECT_EQ(other.Num("unlock\t3"), 0);
  EXPECT_EQ(BFRecCount(3), 1);
}

}  // namespace
}  // namespace tabtest
