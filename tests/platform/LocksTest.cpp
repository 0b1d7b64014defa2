// Byte-range locks with LockFile rules, between handles and between processes,
// and their effect on reads and writes.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Platform.h"
#include "PlatformTestUtil.h"

using namespace plat;
using plattest::Station;

namespace {

class Locks : public plattest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = P("lock.dat");
    WriteBytes(path_, std::string(100, 'r'));
  }
  std::string path_;
};

// Region held first, region asked for next, whether they conflict.
struct Overlap {
  uint32_t off1, len1, off2, len2;
  bool conflict;
};
const Overlap kOverlaps[] = {
    {10, 4, 10, 4, true},                           // the same region
    {10, 4, 12, 4, true},                           // overlapping at the right
    {10, 4, 8, 4, true},                            // overlapping at the left
    {10, 4, 11, 1, true},                           // inside
    {10, 4, 0, 50, true},                           // around
    {10, 4, 14, 4, false},                          // adjacent after
    {10, 4, 6, 4, false},                           // adjacent before
    {0x7FFFFFFF - 3, 1, 0x7FFF0001, 0xFFFF, true},  // presence byte vs presence probe, past the end
    {0x7FFFFFFF, 1, 0x7FFFFFFF, 1, true},           // the highest offset
};

TEST_F(Locks, OverlapConflictsWithTheSameHandle) {
  Handle h = FileOpen(path_, false, true);
  for (const Overlap& o : kOverlaps) {
    SCOPED_TRACE(std::to_string(o.off2) + "+" + std::to_string(o.len2));
    ASSERT_TRUE(LockRegion(h, o.off1, o.len1));
    EXPECT_EQ(LockRegion(h, o.off2, o.len2), !o.conflict);
    if (o.conflict) {
      EXPECT_EQ(GetLastError(), kErrLockViolation);
    } else {
      ASSERT_TRUE(UnlockRegion(h, o.off2, o.len2));
    }
    ASSERT_TRUE(UnlockRegion(h, o.off1, o.len1));
  }
  FileClose(h);
}

TEST_F(Locks, OverlapConflictsWithAnotherHandleOfTheProcess) {
  Handle a = FileOpen(path_, false, true);
  Handle b = FileOpen(path_, true, true);  // read-only handles lock too
  for (const Overlap& o : kOverlaps) {
    SCOPED_TRACE(std::to_string(o.off2) + "+" + std::to_string(o.len2));
    ASSERT_TRUE(LockRegion(a, o.off1, o.len1));
    EXPECT_EQ(LockRegion(b, o.off2, o.len2), !o.conflict);
    if (o.conflict) {
      EXPECT_EQ(GetLastError(), kErrLockViolation);
    } else {
      ASSERT_TRUE(UnlockRegion(b, o.off2, o.len2));
    }
    ASSERT_TRUE(UnlockRegion(a, o.off1, o.len1));
    // And the other way round.
    ASSERT_TRUE(LockRegion(b, o.off1, o.len1));
    EXPECT_EQ(LockRegion(a, o.off2, o.len2), !o.conflict);
    if (!o.conflict) {
      ASSERT_TRUE(UnlockRegion(a, o.off2, o.len2));
    }
    ASSERT_TRUE(UnlockRegion(b, o.off1, o.len1));
  }
  FileClose(a);
  FileClose(b);
}

TEST_F(Locks, OverlapConflictsWithAnotherProcess) {
  Station st;
  long sh = st.Open(path_, true, true);  // the other station locks through a read-only handle
  ASSERT_GT(sh, 0);
  Handle h = FileOpen(path_, true, true);
  for (const Overlap& o : kOverlaps) {
    SCOPED_TRACE(std::to_string(o.off2) + "+" + std::to_string(o.len2));
    ASSERT_EQ(st.Lock(sh, o.off1, o.len1), 0);
    EXPECT_EQ(LockRegion(h, o.off2, o.len2), !o.conflict);
    if (o.conflict) {
      EXPECT_EQ(GetLastError(), kErrLockViolation);
    } else {
      ASSERT_TRUE(UnlockRegion(h, o.off2, o.len2));
    }
    ASSERT_EQ(st.Unlock(sh, o.off1, o.len1), 0);
    ASSERT_TRUE(LockRegion(h, o.off1, o.len1));
    EXPECT_EQ(st.Lock(sh, o.off2, o.len2), o.conflict ? -long{kErrLockViolation} : 0);
    if (!o.conflict) st.Unlock(sh, o.off2, o.len2);
    ASSERT_TRUE(UnlockRegion(h, o.off1, o.len1));
  }
  FileClose(h);
}

TEST_F(Locks, UnlockMustNameExactlyALockedRegion) {
  Handle a = FileOpen(path_, false, true);
  Handle b = FileOpen(path_, false, true);
  ASSERT_TRUE(LockRegion(a, 10, 4));
  ASSERT_TRUE(LockRegion(a, 14, 4));  // adjacent regions stay two regions
  struct Case {
    Handle h;
    uint32_t off, len;
  } bad[] = {{a, 10, 8}, {a, 10, 2}, {a, 11, 3}, {a, 12, 4}, {b, 10, 4}, {a, 50, 1}};
  for (const Case& c : bad) {
    SetLastError(0);
    EXPECT_FALSE(UnlockRegion(c.h, c.off, c.len)) << c.off << "+" << c.len;
    EXPECT_EQ(GetLastError(), plattest::NotLockedError());
  }
  EXPECT_FALSE(LockRegion(b, 10, 1)) << "the failed unlocks released nothing";
  ASSERT_TRUE(UnlockRegion(a, 10, 4));
  EXPECT_FALSE(UnlockRegion(a, 10, 4)) << "twice";
  EXPECT_EQ(GetLastError(), plattest::NotLockedError());
  EXPECT_TRUE(LockRegion(b, 10, 4)) << "the released region is free";
  EXPECT_FALSE(LockRegion(b, 17, 1)) << "its neighbour is still held";
  FileClose(a);
  FileClose(b);
}

// A zero-length lock is accepted, as Windows accepts it: it holds no byte
// (nobody is kept from the bytes at its offset, nor from locking them), and
// its unlock names it like any other region.
TEST_F(Locks, ZeroLengthLockIsAccepted) {
  Handle a = FileOpen(path_, false, true);
  Handle b = FileOpen(path_, false, true);
  ASSERT_NE(a, kInvalidHandle);
  ASSERT_NE(b, kInvalidHandle);
  if (plattest::RunningUnderWine()) {
    // Wine takes a zero-length lock at offset 0 as if it reached to the end
    // of every file: it conflicts with every lock of a Wine handle, so with
    // the share-mode marks every handle holds far beyond the data, its own
    // among them (other processes do not see it). Windows locks no byte with
    // it, as checked below.
    EXPECT_FALSE(LockRegion(a, 0, 0));
    EXPECT_EQ(GetLastError(), kErrLockViolation);
    FileClose(a);
    FileClose(b);
    GTEST_SKIP() << "Wine: a zero-length lock at offset 0 holds the whole file";
  }
  ASSERT_TRUE(LockRegion(a, 0, 0)) << GetLastError();
  ASSERT_TRUE(LockRegion(a, 100, 0)) << GetLastError();
  char buf[8];
  uint32_t got = 0;
  EXPECT_TRUE(FileReadAt(b, 0, buf, sizeof buf, &got)) << GetLastError();
  EXPECT_TRUE(LockRegion(b, 0, 4)) << "the bytes at its offset are not held";
  EXPECT_TRUE(UnlockRegion(b, 0, 4));
  Station st;
  const long sh = st.Open(path_, false, true);
  ASSERT_GT(sh, 0);
  EXPECT_EQ(st.Lock(sh, 0, 200), 0) << "nor from another process";
  EXPECT_EQ(st.Unlock(sh, 0, 200), 0);
  EXPECT_EQ(st.Close(sh), 0);
  SetLastError(0);
  EXPECT_FALSE(UnlockRegion(a, 0, 1));
  EXPECT_EQ(GetLastError(), kErrNotLocked);
  EXPECT_TRUE(UnlockRegion(a, 0, 0));
  EXPECT_FALSE(UnlockRegion(a, 0, 0)) << "twice";
  EXPECT_EQ(GetLastError(), kErrNotLocked);
  EXPECT_TRUE(UnlockRegion(a, 100, 0));
  FileClose(a);
  FileClose(b);
}

TEST_F(Locks, ClosingAHandleDropsItsLocks) {
  Handle a = FileOpen(path_, true, true);
  Handle b = FileOpen(path_, false, true);
  ASSERT_TRUE(LockRegion(a, 0, 4));
  ASSERT_TRUE(LockRegion(a, 0x7FFFFFFF - 1, 1));
  ASSERT_TRUE(FileClose(a));
  EXPECT_TRUE(LockRegion(b, 0, 4));
  EXPECT_TRUE(LockRegion(b, 0x7FFFFFFF - 1, 1));
  FileClose(b);

  Station st;
  long sh = st.Open(path_, false, true);
  ASSERT_EQ(st.Lock(sh, 20, 4), 0);
  Handle c = FileOpen(path_, false, true);
  EXPECT_FALSE(LockRegion(c, 20, 1));
  ASSERT_EQ(st.Close(sh), 0);
  EXPECT_TRUE(LockRegion(c, 20, 1));
  ASSERT_TRUE(UnlockRegion(c, 20, 1));

  {
    Station gone;
    long gh = gone.Open(path_, true, true);
    ASSERT_EQ(gone.Lock(gh, 30, 1), 0);
    EXPECT_FALSE(LockRegion(c, 30, 1));
  }  // the process ends without closing
  EXPECT_TRUE(LockRegion(c, 30, 1));
  FileClose(c);
}

TEST_F(Locks, TransfersOverBytesLockedElsewhereFailWith33) {
  Handle owner = FileOpen(path_, true, true);
  Handle other = FileOpen(path_, false, true);
  ASSERT_TRUE(LockRegion(owner, 40, 4));  // a record lock of another program
  char buf[16];
  uint32_t n = 0;
  struct Case {
    int64_t pos;
    uint32_t len;
    bool blocked;
  } cases[] = {{40, 4, true}, {36, 8, true}, {43, 10, true}, {30, 10, false}, {44, 10, false}};
  // Under Wine nothing is refused (see TransfersHonourLocks).
  const bool honoured = plattest::TransfersHonourLocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.len));
    SetLastError(0);
    const bool blocked = c.blocked && honoured;
    EXPECT_EQ(FileReadAt(other, c.pos, buf, c.len, &n), !blocked);
    if (blocked) {
      EXPECT_EQ(GetLastError(), kErrLockViolation);
      EXPECT_EQ(n, 0u);
    }
    SetLastError(0);
    EXPECT_EQ(FileWriteAt(other, c.pos, "wwwwwwwwwwwwwwww", c.len, &n), !blocked);
    if (blocked) {
      EXPECT_EQ(GetLastError(), kErrLockViolation);
    }
  }
  // The holder itself reads through its own lock.
  EXPECT_TRUE(FileReadAt(owner, 38, buf, 8, &n));
  EXPECT_EQ(n, 8u);
  // The sequential forms check too.
  int32_t pos;
  ASSERT_TRUE(FileSeek(other, 41, 0, &pos));
  SetLastError(0);
  EXPECT_EQ(FileRead(other, buf, 1, &n), !honoured);
  EXPECT_EQ(GetLastError(), honoured ? kErrLockViolation : 0u);
  SetLastError(0);
  EXPECT_EQ(FileWrite(other, "x", 1, &n), !honoured);
  EXPECT_EQ(GetLastError(), honoured ? kErrLockViolation : 0u);
  ASSERT_TRUE(UnlockRegion(owner, 40, 4));
  EXPECT_TRUE(FileReadAt(other, 40, buf, 4, &n));
  FileClose(owner);
  FileClose(other);
}

TEST_F(Locks, ReadThroughARecordLockOfAnotherProcessFails) {
  Station st;
  long sh = st.Open(path_, false, true);
  ASSERT_GT(sh, 0);
  ASSERT_EQ(st.Lock(sh, 8, 4), 0);
  Handle h = FileOpen(path_, true, true);
  char buf[8];
  uint32_t n = 0;
  // Under Wine nothing is refused (see TransfersHonourLocks).
  const bool honoured = plattest::TransfersHonourLocks();
  SetLastError(0);
  EXPECT_EQ(FileReadAt(h, 8, buf, 4, &n), !honoured);
  EXPECT_EQ(GetLastError(), honoured ? kErrLockViolation : 0u);
  EXPECT_TRUE(FileReadAt(h, 0, buf, 8, &n));
  EXPECT_EQ(st.Read(sh, 8, 4), 4) << "the holder reads it";
  // And our lock stops the station's read and write.
  ASSERT_TRUE(LockRegion(h, 60, 2));
  EXPECT_EQ(st.Read(sh, 59, 2), honoured ? -long{kErrLockViolation} : 2);
  EXPECT_EQ(st.Write(sh, 61, "zz"), honoured ? -long{kErrLockViolation} : 2);
  EXPECT_EQ(st.Write(sh, 62, "zz"), 2);
  FileClose(h);
  EXPECT_EQ(st.Read(sh, 59, 2), 2);
}

// A handle told that no one locks the bytes below an offset still meets
// every lock from that offset on, in a transfer that starts below it too.
TEST_F(Locks, BytesDeclaredUnlockedLeaveTheRestChecked) {
  Station st;
  long sh = st.Open(path_, false, true);
  ASSERT_GT(sh, 0);
  ASSERT_EQ(st.Lock(sh, 3, 2), 0);   // as a station's slot of a dialog file
  ASSERT_EQ(st.Lock(sh, 40, 4), 0);  // as a record lock
  Handle h = FileOpen(path_, false, true);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(FileSetUnlockedBelow(h, 3));
  const bool honoured = plattest::TransfersHonourLocks();
  struct Case {
    int64_t pos;
    uint32_t len;
    bool blocked;
  } cases[] = {{0, 3, false}, {1, 2, false},  {1, 3, true},  {0, 5, true},
               {4, 1, true},  {5, 10, false}, {38, 4, true}, {44, 4, false}};
  char buf[16];
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.len));
    const bool blocked = c.blocked && honoured;
    SetLastError(0);
    EXPECT_EQ(FileReadAt(h, c.pos, buf, c.len, &n), !blocked);
    EXPECT_EQ(GetLastError(), blocked ? kErrLockViolation : 0u);
    SetLastError(0);
    EXPECT_EQ(FileWriteAt(h, c.pos, "wwwwwwwwwwwwwwww", c.len, &n), !blocked);
    EXPECT_EQ(GetLastError(), blocked ? kErrLockViolation : 0u);
  }
  // The whole file declared: the bytes are still read as they are.
  ASSERT_EQ(st.Unlock(sh, 3, 2), 0);
  ASSERT_EQ(st.Unlock(sh, 40, 4), 0);
  ASSERT_TRUE(FileSetUnlockedBelow(h, kUnlockedWholeFile));
  ASSERT_TRUE(FileReadAt(h, 0, buf, 6, &n));
  // The refused writes left bytes 3 and 4 (under Wine nothing was refused).
  EXPECT_EQ(std::string(buf, n), honoured ? "wwwrrw" : "wwwwww");
  // Bad arguments.
  SetLastError(0);
  EXPECT_FALSE(FileSetUnlockedBelow(h, -1));
  EXPECT_EQ(GetLastError(), kErrInvalidParameter);
  FileClose(h);
  EXPECT_FALSE(FileSetUnlockedBelow(h, 3));
  EXPECT_EQ(GetLastError(), kErrInvalidHandle);
}

TEST_F(Locks, ExclusiveReadOnlyHandleLocksAndReads) {
  Handle h = FileOpen(path_, true, false);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(LockRegion(h, 0, 4));
  EXPECT_FALSE(LockRegion(h, 2, 1));
  char buf[8];
  uint32_t n = 0;
  EXPECT_TRUE(FileReadAt(h, 0, buf, 8, &n));
  EXPECT_EQ(n, 8u);
  EXPECT_TRUE(UnlockRegion(h, 0, 4));
  FileClose(h);
}

#ifndef _WIN32  // Windows locks through any handle: no writable twin needed
TEST_F(Locks, ReadOnlyHandleOnAFileWithoutWritePermission) {
  // The station runs as a user who may read the file but not write it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a station of another user";
  chmod(Dir().c_str(), 0755);
  chmod(path_.c_str(), 0444);
  Station st({"PLATTEST_UID=65534"});
  long sh = st.Open(path_, true, true);
  if (sh == -long{kErrAccessDenied} || sh == -long{kErrPathNotFound})
    GTEST_SKIP() << "the scratch folder is out of that user's reach";
  ASSERT_GT(sh, 0);
  EXPECT_EQ(st.Read(sh, 0, 4), 4);
  // No writable twin for the lock: refuse rather than grant a lock that
  // another station could get as well.
  EXPECT_EQ(st.Lock(sh, 0, 1), -long{kErrAccessDenied});
  EXPECT_EQ(st.Open(path_, false, true), -long{kErrAccessDenied});
  Handle h = FileOpen(path_, true, true);
  EXPECT_TRUE(LockRegion(h, 0, 1)) << "the station holds nothing";
  EXPECT_EQ(st.Read(sh, 0, 4), -long{kErrLockViolation});
  FileClose(h);
}
#endif

}  // namespace
