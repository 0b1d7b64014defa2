// Storing records: append and put with key maintenance and rollback, the
// change check of put, delete with its memo texts, the Y/Z stamps, and the
// whole-record transfers.
#include <cstring>
#include <map>

#include "NumKey32.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "TablesTestUtil.h"
#include "TestFiles.h"

namespace tabtest {
namespace {

class Writes : public TablesTest {
 protected:
  void OpenStd() {
    Start();
    Assign(3, "WR", "std");
    ASSERT_EQ(BFOpen(3), 0);
  }

  // Records 1..150 along index 0, filtered to Cislo 20..120.
  void OpenFiltered150() {
    OpenStd();
    for (int i = 1; i <= 150; ++i)
      ASSERT_EQ(AddStd(3, i, "N" + std::to_string(i % 7), static_cast<int16_t>(i)), 0);
    BFSetIdx(3, 0);
    ASSERT_EQ(BFSetFilter(3, nullptr,
                          [] {
                            int r = 0;
                            int32_t lo = 20, hi = 120;
                            BFFilterRange(3, fCislo, &lo, true, r, &hi);
                            return r;
                          }),
              0);
  }

  // Every index walked in order: the Cislo values it yields.
  std::vector<std::vector<int32_t>> AllOrders() {
    std::vector<std::vector<int32_t>> out;
    uint8_t keep = BFGetIdx(3);
    for (uint8_t i = 0; i < BFIndexCount(3); ++i) {
      BFSetIdx(3, i);
      out.push_back(Walk(3, true));
    }
    BFSetIdx(3, keep);
    return out;
  }

  // Changes record n behind the layer's back, as another station would.
  void ChangeOnDisk(int32_t n, int32_t cislo) {
    TFileBlock* fb = BFNativeFileBlock(3, 0);
    std::vector<uint8_t> rec(static_cast<size_t>(fb->recLen()));
    FbGetRec(fb, n, rec.data());
    ASSERT_TRUE(FilerOk);
    BFScramble(rec.data(), fb->recLen(), fb->scrambleKey);
    BFRecSetInt(fb, rec.data(), fCena, cislo);
    BFScramble(rec.data(), fb->recLen(), fb->scrambleKey);
    FbPutRec(fb, n, rec.data(), true);
    ASSERT_TRUE(FilerOk);
  }
};

TEST_F(Writes, AppendPositionsOnTheNewRecord) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 5, "P\xECt", 1, 12.5L), 0);
  EXPECT_EQ(BFRecNo(3), 1);
  EXPECT_EQ(BFGetInt(3, fCislo), 5);
  EXPECT_EQ(BFGetStr(3, fNazev), "P\xECt");
  EXPECT_EQ(BFGetExt(3, fCena), 12.5L);
  EXPECT_EQ(BFRecCount(3), 1);
  // Stored scrambled with the layer's key: the raw bytes differ from the buffer.
  TFileBlock* fb = BFNativeFileBlock(3, 0);
  EXPECT_EQ(fb->scrambleKey, 0xC7);
  std::vector<uint8_t> raw(static_cast<size_t>(fb->recLen()));
  FbGetRecPlain(fb, 1, raw.data(), true);
  EXPECT_EQ(raw[4], static_cast<uint8_t>(5 ^ 0xC7));
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, AppendRefusedByTheFilterIsStoredButNotCurrent) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 1, "A", 1), 0);
  ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, fCislo) >= 10 ? kBFAfterEnd : kBFAccept; }), 0);
  EXPECT_EQ(AddStd(3, 11, "B", 2), kBFAfterEnd);
  EXPECT_EQ(BFRecNo(3), 1);
  EXPECT_EQ(BFRecCount(3), 2);
  EXPECT_TRUE(IndexesConsistent(3));
}

// After an append the filter refuses, the edit buffer and the read copy hold
// the record the position stays on, so a put or a delete that follows works
// on that record alone and every index stays sound.
TEST_F(Writes, AfterAnAppendTheFilterRefusesPutAndDeleteActOnTheCurrentRecord) {
  for (const bool del : {false, true}) {
    SCOPED_TRACE(del ? "delete" : "put");
    Start();
    Assign(3, del ? "WD" : "WP", "std");
    ASSERT_EQ(BFOpen(3), 0);
    ASSERT_EQ(AddStd(3, 1, "A", 1, 5), 0);
    ASSERT_EQ(AddStd(3, 2, "B", 2, 6), 0);
    ASSERT_EQ(BFGo(3, 1), 0);
    ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, fCislo) >= 10 ? kBFAfterEnd : kBFAccept; }), 0);
    ASSERT_EQ(BFRecNo(3), 1);
    EXPECT_EQ(AddStd(3, 11, "C", 3, 7), kBFAfterEnd);
    EXPECT_EQ(BFRecNo(3), 1);
    EXPECT_EQ(BFGetInt(3, fCislo), 1);
    EXPECT_EQ(BFGetStr(3, fNazev), "A");
    EXPECT_EQ(BFGetInt(3, fKod), 1);
    if (del) {
      EXPECT_EQ(BFDelete(3), 0);
      EXPECT_EQ(BFGetInt(3, fCislo), 2);
    } else {
      BFSetStr(3, fNazev, "A2");
      EXPECT_EQ(BFPut(3), 0);
      EXPECT_EQ(BFGetStr(3, fNazev), "A2");
    }
    ASSERT_EQ(BFSetFilter(3, nullptr, nullptr), 0);
    EXPECT_TRUE(IndexesConsistent(3));
    // Every order holds exactly the records there should be.
    std::vector<std::vector<int32_t>> want;
    if (del) {
      want = {{2, 11}, {2, 11}, {2, 11}};  // by Cislo, Nazev (B, C), Kod (2, 3)
    } else {
      want = {{1, 2, 11}, {1, 2, 11}, {1, 2, 11}};  // Nazev A2, B, C
    }
    EXPECT_EQ(AllOrders(), want);
    // The appended record is as it was appended.
    ASSERT_EQ(BFGo(3, 3), 0);
    EXPECT_EQ(BFGetInt(3, fCislo), 11);
    EXPECT_EQ(BFGetStr(3, fNazev), "C");
    EXPECT_EQ(BFGetExt(3, fCena), 7.0L);
    if (!del) {
      ASSERT_EQ(BFGo(3, 1), 0);
      EXPECT_EQ(BFGetStr(3, fNazev), "A2");
      EXPECT_EQ(BFGetInt(3, fKod), 1);
    }
    BFDone();
  }
}

// A delete stands even when the move after it fails; the failure is
// reported as -1 with the move's error, not taken for "no further record".
TEST_F(Writes, FailedMoveAfterADeleteIsReportedAsAFailure) {
  Start(2);
  Assign(3, "WR", "std");
  ASSERT_EQ(BFOpen(3), 0);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(AddStd(3, i, "N", static_cast<int16_t>(i)), 0);
  ASSERT_EQ(BFSetIdx(3, 255), 0);
  ASSERT_EQ(BFGo(3, 2), 0);
  // Another program locks record 3 whole, so the move cannot read it; the
  // wait for it is given up at once.
  TFileBlock* fb = BFNativeFileBlock(3, 0);
  const uint32_t at = fb->headerSize + 3u * static_cast<uint32_t>(fb->recLen());
  plat::Handle other = plat::FileOpen(Path("WR.DAT"), false, true);
  ASSERT_NE(other, plat::kInvalidHandle);
  ASSERT_TRUE(plat::LockRegion(other, at, static_cast<uint32_t>(fb->recLen())));
  BFAbortHook = [] { return true; };

  EXPECT_EQ(BFDelete(3), -1);
  EXPECT_NE(FilerError, 0);
  EXPECT_EQ(FilerErrorClass(), 2) << FilerError;

  ASSERT_TRUE(plat::UnlockRegion(other, at, static_cast<uint32_t>(fb->recLen())));
  ASSERT_TRUE(plat::FileClose(other));
  BFAbortHook = nullptr;
  EXPECT_EQ(BFRecCount(3), 3);  // the delete stood
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, DuplicateOnAUniqueIndexLeavesEveryIndexAsItWas) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 1, "A", 100), 0);
  ASSERT_EQ(AddStd(3, 2, "B", 200), 0);
  auto before = AllOrders();
  // Unique Cislo (index 0) fails first; unique Kod (index 2) fails after the
  // first two indexes took the new record.
  EXPECT_EQ(AddStd(3, 1, "C", 300), kBFDuplicate);
  EXPECT_EQ(FilerError, kFbErrDuplicateKey);
  EXPECT_EQ(AddStd(3, 3, "C", 200), kBFDuplicate);
  EXPECT_EQ(BFRecCount(3), 2);
  EXPECT_EQ(AllOrders(), before);
  EXPECT_TRUE(IndexesConsistent(3));
  // The slot given back is used by the next append.
  ASSERT_EQ(AddStd(3, 3, "C", 300), 0);
  EXPECT_EQ(BFRecCount(3), 3);
  EXPECT_TRUE(IndexesConsistent(3));

  // The same for a put: Kod 300 -> 100 breaks index 2 after index 0 and 1
  // were changed.
  ASSERT_EQ(BFGo(3, 3), 0);
  before = AllOrders();
  ASSERT_EQ(BFGo(3, 3), 0);
  BFSetInt(3, fCislo, 33);
  BFSetStr(3, fNazev, "Z");
  BFSetInt(3, fKod, 100);
  EXPECT_EQ(BFPut(3), kBFDuplicate);
  EXPECT_EQ(AllOrders(), before);
  EXPECT_TRUE(IndexesConsistent(3));
  ASSERT_EQ(BFGo(3, 3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 3);  // the stored record is unchanged
}

TEST_F(Writes, PutMovesTheKeysAndKeepsThePosition) {
  OpenStd();
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(AddStd(3, i * 10, "N" + std::to_string(i), static_cast<int16_t>(i)), 0);
  BFSetIdx(3, 0);
  ASSERT_EQ(BFGo(3, 2), 0);  // Cislo 20
  BFSetInt(3, fCislo, 45);
  EXPECT_EQ(BFPut(3), 0);
  EXPECT_EQ(BFRecNo(3), 2);
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 50);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{10, 30, 40, 45, 50}));
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, PutWithoutChangesStoresNothing) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 1, "A", 1), 0);
  TFileBlock* fb = BFNativeFileBlock(3, 0);
  FbFlush(fb);
  ASSERT_EQ(fb->modified, 0);
  EXPECT_EQ(BFPut(3), 0);
  EXPECT_EQ(fb->modified, 0);
  EXPECT_EQ(BFEmptyPos(3), 0);
  EXPECT_EQ(BFPut(3), -1);  // no current record
}

TEST_F(Writes, PutAfterAnotherStationsChangeIsRefused) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 1, "A", 1, 5), 0);
  ASSERT_EQ(AddStd(3, 2, "B", 2, 6), 0);
  ASSERT_EQ(BFGo(3, 1), 0);
  ChangeOnDisk(1, 99);
  BFSetStr(3, fNazev, "Mine");
  EXPECT_EQ(BFPut(3), kBFChangedByOther);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), "Base:WR-0 BFPutLow 06");
  EXPECT_EQ(BFGo(3, 1), 0);
  EXPECT_EQ(BFGetExt(3, fCena), 99);  // the other station's value survives
  EXPECT_EQ(BFGetStr(3, fNazev), "A");

  // The event hook may let the put overwrite the change.
  int asked = 0;
  BFEventHook = [&](int kind, TBFTable t, uint8_t fb) {
    EXPECT_EQ(kind, kBFEvPutConflict);
    EXPECT_EQ(t, 3);
    EXPECT_EQ(fb, 0);
    ++asked;
    return true;
  };
  ChangeOnDisk(1, 77);
  BFSetStr(3, fNazev, "Mine");
  EXPECT_EQ(BFPut(3), 0);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(BFGo(3, 1), 0);
  EXPECT_EQ(BFGetStr(3, fNazev), "Mine");
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, PutOfARecordDeletedByAnotherStationIsRefusedEvenWhenAllowed) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 1, "A", 1), 0);
  ASSERT_EQ(AddStd(3, 2, "B", 2), 0);
  ASSERT_EQ(BFGo(3, 1), 0);
  // The other station removes record 1 with its keys.
  TFileBlock* fb = BFNativeFileBlock(3, 0);
  for (int k = 1; k <= fb->numKeys; ++k) FbDeleteKey(fb, k, 1, BFBuildKey(fb, fb->readCopy.data(), k));
  FbDeleteRec(fb, 1);
  ASSERT_TRUE(FilerOk);
  BFEventHook = [](int, TBFTable, uint8_t) { return true; };
  BFSetStr(3, fNazev, "Mine");
  EXPECT_EQ(BFPut(3), kBFChangedByOther);
  EXPECT_EQ(BFRecCount(3), 1);
  EXPECT_TRUE(IndexesConsistent(3));
  // Its slot is still free for the next append.
  ASSERT_EQ(AddStd(3, 3, "C", 3), 0);
  EXPECT_EQ(BFRecNo(3), 1);
}

TEST_F(Writes, DeleteMovesOnAndAtTheEndStandsOnTheNewLast) {
  OpenStd();
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(AddStd(3, i, "N", static_cast<int16_t>(i)), 0);
  BFSetIdx(3, 0);
  ASSERT_EQ(BFGo(3, 2), 0);
  EXPECT_EQ(BFDelete(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 3);
  ASSERT_EQ(BFBot(3), 0);
  EXPECT_EQ(BFDelete(3), 1);
  EXPECT_EQ(BFGetInt(3, fCislo), 3);  // new last record
  EXPECT_TRUE(BFEof(3));
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 3}));
  BFSetIdx(3, 255);
  ASSERT_EQ(BFBot(3), 0);
  EXPECT_EQ(BFDelete(3), 1);
  EXPECT_EQ(BFGetInt(3, fCislo), 1);
  EXPECT_EQ(BFDelete(3), 1);
  EXPECT_EQ(BFRecNo(3), 0);
  EXPECT_EQ(BFRecCount(3), 0);
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, DeleteUsesTheStoredKeysEvenAfterTheBufferChanged) {
  OpenStd();
  ASSERT_EQ(AddStd(3, 1, "A", 1), 0);
  ASSERT_EQ(AddStd(3, 2, "B", 2), 0);
  ASSERT_EQ(BFGo(3, 1), 0);
  BFSetInt(3, fCislo, 500);
  BFSetStr(3, fNazev, "XYZ");
  EXPECT_EQ(BFDelete(3), 0);
  EXPECT_EQ(BFRecCount(3), 1);
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, DeleteAllRemovesWhatTheOrderReaches) {
  ASSERT_NO_FATAL_FAILURE(OpenFiltered150());
  EXPECT_EQ(BFDeleteAll(3), 0);
  ASSERT_EQ(BFSetFilter(3, nullptr, nullptr), 0);
  EXPECT_EQ(BFRecCount(3), 49);
  auto left = Walk(3, true);
  ASSERT_EQ(left.size(), 49u);
  EXPECT_EQ(left[18], 19);
  EXPECT_EQ(left[19], 121);
  EXPECT_TRUE(IndexesConsistent(3));
  EXPECT_EQ(BFDeleteAll(3), 0);
  EXPECT_EQ(BFRecCount(3), 0);
  EXPECT_TRUE(IndexesConsistent(3));
}

// Cleared at once, the table is one that never held a record: no position,
// empty indexes, files that verify, and rows added afterwards stand in every
// order exactly as in a table just created, also after closing and opening.
TEST_F(Writes, ClearTableLeavesATableLikeANewOne) {
  OpenStd();
  Assign(4, "WRNEW", "std");
  ASSERT_EQ(BFOpen(4), 0);
  for (int i = 1; i <= 300; ++i)  // trees of two levels
    ASSERT_EQ(AddStd(3, i, "N" + std::to_string(i % 11), static_cast<int16_t>(i)), 0);
  ASSERT_EQ(BFSetIdx(3, 1), 0);
  ASSERT_EQ(BFGo(3, 17), 0);
  EXPECT_EQ(BFClearTable(3), 0);
  EXPECT_EQ(BFRecNo(3), 0);
  EXPECT_TRUE(BFEof(3));
  EXPECT_EQ(BFRecCount(3), 0);
  EXPECT_EQ(BFTop(3), 1);
  EXPECT_EQ(BFGo(3, 200), 2);  // an old record number is a deleted record
  EXPECT_EQ(BFRecNo(3), 0);
  for (const auto& order : AllOrders()) EXPECT_TRUE(order.empty());
  EXPECT_TRUE(IndexesConsistent(3));

  for (int i = 0; i < 70; ++i) {
    const int32_t c = (i * 37) % 101;
    ASSERT_EQ(AddStd(3, c, "M" + std::to_string(i % 5), static_cast<int16_t>(-i)), 0);
    ASSERT_EQ(AddStd(4, c, "M" + std::to_string(i % 5), static_cast<int16_t>(-i)), 0);
  }
  EXPECT_EQ(BFRecNo(3), 70);  // numbered from 1 again
  const auto orders = AllOrders();
  std::vector<std::vector<int32_t>> fresh;
  for (uint8_t i = 0; i < BFIndexCount(4); ++i) {
    BFSetIdx(4, i);
    fresh.push_back(Walk(4, true));
  }
  EXPECT_EQ(orders, fresh);
  EXPECT_TRUE(IndexesConsistent(3));
  ASSERT_EQ(BFClose(3), 0);
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(BFRecCount(3), 70);
  EXPECT_EQ(AllOrders(), fresh);
  EXPECT_TRUE(IndexesConsistent(3));
}

// After clearing, records are numbered from 1 again along the chain the
// clearing wrote; a delete in between puts its record first, and the numbers
// then follow the chain as it is on disk.
TEST_F(Writes, ClearedTableHandsOutRecordsAlongItsFreeChain) {
  OpenStd();
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(AddStd(3, i, "N", static_cast<int16_t>(i)), 0);
  ASSERT_EQ(BFClearTable(3), 0);
  std::vector<int32_t> numbers;
  auto add = [&](int32_t c) {
    ASSERT_EQ(AddStd(3, c, "M", static_cast<int16_t>(c)), 0);
    numbers.push_back(BFRecNo(3));
  };
  for (int32_t c : {21, 22, 23}) add(c);
  ASSERT_EQ(BFGo(3, 2), 0);
  ASSERT_EQ(BFDelete(3), 0);
  for (int32_t c : {24, 25, 26}) add(c);
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 2, 4, 5}));
  EXPECT_EQ(BFRecCount(3), 5);
  EXPECT_TRUE(IndexesConsistent(3));
  ASSERT_EQ(BFClose(3), 0);
  ASSERT_EQ(BFOpen(3), 0);
  BFSetIdx(3, 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{21, 23, 24, 25, 26}));
  EXPECT_TRUE(IndexesConsistent(3));
}

// Where a filter decides what is reached, or memo texts go with their
// records, clearing is BFDeleteAll.
TEST_F(Writes, ClearTableWithAFilterDeletesWhatTheOrderReaches) {
  ASSERT_NO_FATAL_FAILURE(OpenFiltered150());
  EXPECT_EQ(BFClearTable(3), 0);
  ASSERT_EQ(BFSetFilter(3, nullptr, nullptr), 0);
  EXPECT_EQ(BFRecCount(3), 49);
  EXPECT_TRUE(IndexesConsistent(3));
}

TEST_F(Writes, FieldAccessByNumber) {
  OpenStd();
  ASSERT_EQ(AddStd(3, -7, "abc", -2, 1.0L), 0);
  uint8_t buf[32] = {};
  EXPECT_EQ(BFGetField(3, fCislo, buf), 4);
  int32_t v;
  std::memcpy(&v, buf, 4);
  EXPECT_EQ(v, -7);
  EXPECT_EQ(BFGetField(3, fNazev, buf), 11);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(std::memcmp(buf + 1, "abc", 3), 0);
  EXPECT_EQ(BFGetField(3, fCena, buf), 10);
  EXPECT_EQ(BFGetField(3, fKod, buf), 2);
  EXPECT_EQ(BFGetField(3, 5, buf), -1);
  EXPECT_EQ(FilerError, 30347);
  EXPECT_EQ(BFFieldPtr(3, 5), nullptr);
  EXPECT_EQ(BFFieldPtr(3, fNazev) - BFFieldPtr(3, fCislo), 4);
  EXPECT_EQ(BFFieldNo(3, "Nazev"), fNazev);
  EXPECT_EQ(BFFieldNo(3, "nazev"), 255);  // names compare exactly
  EXPECT_EQ(BFFieldNo(77, "Nazev"), 255);
  EXPECT_EQ(BFIndexNo(3, {fKod}), 2);
  EXPECT_EQ(BFIndexNo(3, {fKod, fCislo}), 255);
  // Strings are cut to the field size.
  BFSetStr(3, fNazev, "0123456789ABC");
  EXPECT_EQ(BFGetStr(3, fNazev), "0123456789");
  // Whole-record transfers.
  std::vector<uint8_t> data(static_cast<size_t>(BFRecLen(3) - 4));
  ASSERT_EQ(BFGetRecord(3, data.data()), 0);
  EXPECT_EQ(BFGetStr(3, fNazev), "abc");  // the re-read threw the change away
  std::memcpy(&v, data.data(), 4);
  EXPECT_EQ(v, -7);
  v = 8;
  std::memcpy(data.data(), &v, 4);
  EXPECT_EQ(BFPutRecord(3, data.data()), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 8);
  EXPECT_TRUE(IndexesConsistent(3));
}

// ---- Stamps -------------------------------------------------------------------------------

plat::LocalDateTime gClock{2026, 12, 10, 7, 5, 0, 0};
plat::LocalDateTime TestClock() { return gClock; }

TEST_F(Writes, YAndZFieldsAreStampedOnAppendAndPut) {
  SetDateClock(&TestClock);
  Start();
  Assign(4, "STAMP", "stamp");
  ASSERT_EQ(BFOpen(4), 0);
  EXPECT_EQ(BFFieldType(4, 1), 'T');
  EXPECT_EQ(BFFieldStoredType(4, 1), 'Y');
  EXPECT_EQ(BFFieldType(4, 2), 'D');
  BFClearBuffer(4);
  BFSetInt(4, 0, 1);
  ASSERT_EQ(BFAppend(4), 0);
  EXPECT_EQ(BFGetInt(4, 1), 7 * 60 + 5);
  EXPECT_EQ(BFGetInt(4, 3), 7 * 60 + 5);  // both Y fields the same minute
  EXPECT_EQ(BFGetInt(4, 2), EncodeDate(10, 12, 2026));

  // Same minute, nothing else changed: nothing to store.
  TFileBlock* fb = BFNativeFileBlock(4, 0);
  FbFlush(fb);
  gClock.second = 40;
  EXPECT_EQ(BFPut(4), 0);
  EXPECT_EQ(fb->modified, 0);
  // A later minute is a change of its own.
  gClock.minute = 6;
  EXPECT_EQ(BFPut(4), 0);
  EXPECT_EQ(fb->modified, 1);
  ASSERT_EQ(BFGo(4, 1), 0);
  EXPECT_EQ(BFGetInt(4, 1), 7 * 60 + 6);
  SetDateClock(nullptr);
}

// ---- Memo texts -----------------------------------------------------------------------------

class Memos : public TablesTest {
 protected:
  // Adds rows (IntNum n, RowNum r) to the memo file.
  void AddMemoRows(int32_t n, int rows) {
    TFileBlock* m = BFNativeFileBlock(5, 1);
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> rec(static_cast<size_t>(m->recLen()));
    for (int r = 0; r < rows; ++r) {
      std::fill(rec.begin(), rec.end(), 0);
      BFRecSetInt(m, rec.data(), 0, n);
      BFRecSetInt(m, rec.data(), 1, r);
      BFRecSetStr(m, rec.data(), 2, "text " + std::to_string(n) + "/" + std::to_string(r));
      BFScramble(rec.data(), m->recLen(), m->scrambleKey);
      int32_t no = FbAddRec(m, rec.data());
      ASSERT_TRUE(FilerOk);
      BFScramble(rec.data(), m->recLen(), m->scrambleKey);
      FbAddKey(m, 1, no, BFBuildKey(m, rec.data(), 1));
      ASSERT_TRUE(FilerOk);
    }
  }
  std::vector<int64_t> MemoNumbers() {
    TFileBlock* m = BFNativeFileBlock(5, 1);
    std::vector<int64_t> out;
    std::vector<uint8_t> rec(static_cast<size_t>(m->recLen()));
    for (int32_t n = 1; n < FbFileLen(m); ++n) {
      FbGetRec(m, n, rec.data());
      if (rec[0] || rec[1] || rec[2] || rec[3]) continue;
      BFScramble(rec.data(), m->recLen(), m->scrambleKey);
      out.push_back(BFRecInt(m, rec.data(), 0));
    }
    return out;
  }
};

TEST_F(Memos, DeleteRemovesTheRecordsMemoRows) {
  Start();
  Assign(5, "MEMO", "memo");
  ASSERT_EQ(BFOpen(5), 0);
  ASSERT_NE(BFTableFb(5, 1), nullptr);
  EXPECT_EQ(BFTableFb(5, 0)->memoSize, 40);
  EXPECT_TRUE(FileThere(Path("MEMO.MDT")));
  AddMemoRows(3, 4);
  AddMemoRows(7, 2);
  AddMemoRows(9, 3);
  for (int32_t c : {1, 2, 3}) {
    BFClearBuffer(5);
    BFSetInt(5, 0, c);
    BFSetInt(5, 1, c == 1 ? 7 : 0);  // Text
    BFSetInt(5, 2, c == 1 ? 3 : 0);  // Pozn
    ASSERT_EQ(BFAppend(5), 0);
  }
  ASSERT_EQ(BFGo(5, 2), 0);  // no memo texts: nothing else goes
  ASSERT_EQ(BFDelete(5), 0);
  EXPECT_EQ(MemoNumbers().size(), 9u);
  ASSERT_EQ(BFGo(5, 1), 0);
  ASSERT_EQ(BFDelete(5), 0);
  EXPECT_EQ(MemoNumbers(), (std::vector<int64_t>{9, 9, 9}));
  EXPECT_TRUE(IndexesConsistent(5, 1));
  EXPECT_TRUE(IndexesConsistent(5, 0));
}

TEST_F(Memos, ClearTableRemovesTheMemoRowsWithTheRecords) {
  Start();
  Assign(5, "MEMOCLR", "memo");
  ASSERT_EQ(BFOpen(5), 0);
  AddMemoRows(3, 4);
  AddMemoRows(7, 2);
  for (int32_t c : {1, 2}) {
    BFClearBuffer(5);
    BFSetInt(5, 0, c);
    BFSetInt(5, 1, c == 1 ? 7 : 3);  // Text
    ASSERT_EQ(BFAppend(5), 0);
  }
  EXPECT_EQ(BFClearTable(5), 0);
  EXPECT_EQ(BFRecCount(5), 0);
  EXPECT_TRUE(MemoNumbers().empty());
  EXPECT_TRUE(IndexesConsistent(5, 1));
  EXPECT_TRUE(IndexesConsistent(5, 0));
}

TEST_F(Memos, SmallMemoSizeGetsAMemoFileWideEnoughForItsHeader) {
  Start();
  Assign(6, "SMALL", "memo5");
  ASSERT_EQ(BFOpen(6), 0);
  EXPECT_EQ(BFTableFb(6, 0)->memoSize, 5);  // as declared
  const TFileBlock* m = BFTableFb(6, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fieldDefs[2].size, kBFMinMemoText);
  EXPECT_EQ(m->recLen(), 21);
  ASSERT_EQ(BFClose(6), 0);
  // Opening again leaves the memo file as it is (no restructuring).
  int rebuilds = 0;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    if (kind == kBFEvRebuild || kind == kBFEvCreate) ++rebuilds;
    return false;
  };
  ASSERT_EQ(BFOpen(6), 0);
  EXPECT_EQ(rebuilds, 0);
}

// A memo file written elsewhere with a text of 5 (its records padded to the
// data header's 21 bytes) is opened as it is and read: no rebuild, not a
// byte of it changed. Only memo files this layer creates get the wider text.
TEST_F(Memos, NarrowMemoFileWrittenElsewhereIsReadAsItIs) {
  Start();
  Assign(6, "NARROW", "memo5");
  ASSERT_EQ(BFOpen(6), 0);  // the main table; its memo file is replaced below
  ASSERT_EQ(BFClose(6), 0);

  TBFDefs d = BFMemoDefs(5, /*widen=*/false);
  ASSERT_EQ(d.fields[2].size, 5);
  constexpr int kH = 40 + 3 * 26 + 13, kRec = 21;
  constexpr uint8_t kScramble = 0x5A;
  struct Row {
    int32_t memo;
    uint8_t row;
    std::string text;
  };
  const std::vector<Row> rows = {{9, 0, "Ahoj"}, {7, 0, "Dobr\xFD"}, {7, 1, " den!"}};
  std::string dat(static_cast<size_t>(kH + kRec * (1 + static_cast<int>(rows.size()))), '\0');
  auto put32 = [](std::string& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  dat[1] = 'B', dat[2] = 'F', dat[3] = '1', dat[4] = '3', dat[5] = static_cast<char>(kH), dat[7] = 3;
  dat[8] = static_cast<char>(kScramble);
  std::memcpy(&dat[40], d.fields.data(), 3 * 26);
  std::memcpy(&dat[40 + 3 * 26], d.indexes.data(), 13);
  uint8_t sum = 0;
  for (int i = 1; i < kH; ++i)
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(dat[static_cast<size_t>(i)]));
  dat[0] = static_cast<char>(sum);
  put32(dat, kH + 0, -1);
  put32(dat, kH + 8, static_cast<int32_t>(rows.size()));
  put32(dat, kH + 12, kRec);
  put32(dat, kH + 16, 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string r(kRec, '\0');
    put32(r, d.fields[0].offset, rows[i].memo);
    r[d.fields[1].offset] = static_cast<char>(rows[i].row);
    r[d.fields[2].offset] = static_cast<char>(rows[i].text.size());
    std::memcpy(&r[d.fields[2].offset + 1u], rows[i].text.data(), rows[i].text.size());
    BFScramble(reinterpret_cast<uint8_t*>(r.data()), kRec, kScramble);
    dat.replace(static_cast<size_t>(kH + kRec * static_cast<int>(i + 1)), kRec, r);
  }
  // An empty tree for the key of 4 + 1 bytes: pages of (5 + 9) * 62 + 6.
  std::string mix(874, '\0');
  put32(mix, 0, -1);
  put32(mix, 12, 874);
  mix[26] = 62;
  testfiles::WriteBytes(Path("NARROW.MDT"), dat);
  testfiles::WriteBytes(Path("NARROW.MIX"), mix);
  {
    FilerExt = kFilerExtMemo;
    TFileBlock* m = FbOpen(Path("NARROW"), false, false, false, false);
    FilerExt = kFilerExtMain;
    ASSERT_NE(m, nullptr) << FilerError;
    std::vector<uint8_t> rec(kRec);
    for (int32_t n = 1; n <= static_cast<int32_t>(rows.size()); ++n) {
      FbGetRec(m, n, rec.data());
      BFScramble(rec.data(), kRec, kScramble);
      FbAddKey(m, 1, n, BFBuildKey(m, rec.data(), 1));
      ASSERT_TRUE(FilerOk) << FilerError;
    }
    FbClose(m);
    ASSERT_TRUE(FilerOk) << FilerError;
  }
  const std::string mdt = testfiles::ReadBytes(Path("NARROW.MDT"));
  const std::string mixAfter = testfiles::ReadBytes(Path("NARROW.MIX"));

  int rebuilds = 0;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    if (kind == kBFEvRebuild || kind == kBFEvCreate) ++rebuilds;
    return false;
  };
  ASSERT_EQ(BFOpen(6), 0);
  EXPECT_EQ(rebuilds, 0);
  TFileBlock* m = BFNativeFileBlock(6, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fieldDefs[2].size, 5);
  EXPECT_EQ(m->recLen(), kRec);
  // The texts, row after row in index order.
  std::map<int64_t, std::string> texts;
  std::vector<uint8_t> rec(kRec);
  FbClearKey(m, 1);
  for (;;) {
    int32_t n = 0;
    TKeyStr k;
    FbNextKey(m, 1, n, k);
    if (!FilerOk) break;
    FbGetRec(m, n, rec.data());
    ASSERT_TRUE(FilerOk) << FilerError;
    BFScramble(rec.data(), kRec, m->scrambleKey);
    texts[BFRecInt(m, rec.data(), 0)] += BFRecStr(m, rec.data(), 2);
  }
  EXPECT_EQ(FilerError, kFbErrEndOfIndex);
  EXPECT_EQ(texts, (std::map<int64_t, std::string>{{7, "Dobr\xFD den!"}, {9, "Ahoj"}}));
  ASSERT_EQ(BFClose(6), 0);
  EXPECT_TRUE(testfiles::ReadBytes(Path("NARROW.MDT")) == mdt) << "the memo data file was changed";
  EXPECT_TRUE(testfiles::ReadBytes(Path("NARROW.MIX")) == mixAfter) << "the memo index file was changed";
}

}  // namespace
}  // namespace tabtest
