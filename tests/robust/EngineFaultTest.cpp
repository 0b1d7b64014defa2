// Engine faults found by the fault-injection scenarios, pinned down on their
// own: a close whose write-back fails must leave the table marked dirty, and
// a temporary read lock whose release fails must not make the station wait
// for itself.
#include <chrono>
#include <filesystem>

#include "Filer.h"
#include "NumKey32.h"
#include "Platform.h"
#include "RobustUtil.h"

namespace robust {
namespace {

class EngineFaults : public RobustTest {
 protected:
  void TearDown() override {
    plat::FaultInjectAt(0, 0);
    if (FilerInitialized()) {
      FbCloseAll();
      FilerDone();
    }
    RobustTest::TearDown();
  }

  // One L field with a unique key, created and opened.
  TFileBlock* CreateAndOpen(uint8_t mode, bool network) {
    FilerExt = kFilerExtMain;
    EXPECT_GE(FilerInit(mode, 10), 8);
    TFieldDef f[2] = {FilerFieldDef("Cislo", 'L'), FilerFieldDef("Jmeno", 'C', 20)};
    TIndexDef k[1] = {FilerIndexDef({0}, false)};
    uint8_t memo = 0;
    FbCreate(Path("T"), 2, f, 0, k, 1, memo);
    EXPECT_TRUE(FilerOk) << FilerError;
    TFileBlock* fb = FbOpen(Path("T"), false, network, false, false);
    EXPECT_NE(fb, nullptr) << FilerError;
    return fb;
  }
};

TEST_F(EngineFaults, CloseWhoseWriteBackFailsLeavesTheTableDirty) {
  TFileBlock* fb = CreateAndOpen(0, false);
  ASSERT_NE(fb, nullptr);
  // Enough keys for several pages, all still in the cache.
  std::vector<uint8_t> rec(static_cast<size_t>(fb->recLen()), 0);
  for (uint32_t i = 1; i <= 200; ++i) {
    const int32_t n = FbAddRec(fb, rec.data());
    ASSERT_TRUE(FilerOk);
    TKeyStr key(LongKey(static_cast<int32_t>(i)));
    FbAddKey(fb, 1, n, key);
    ASSERT_TRUE(FilerOk);
  }
  plat::FaultInjectAt(1, plat::kErrGenFailure);  // the first page written back
  FbClose(fb);
  plat::FaultInjectAt(0, 0);
  EXPECT_FALSE(FilerOk);
  EXPECT_EQ(FilerError, kFbErrCloseFailed);
  // Not clean: the next open asks for a rebuild instead of trusting the index.
  TFileBlock* again = FbOpen(Path("T"), false, false, false, false);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(FilerError, kFbErrIndexOpen);
}

TEST_F(EngineFaults, FailedReleaseOfATemporaryReadLockKeepsItAsTheReadLock) {
  TFileBlock* fb = CreateAndOpen(2, true);
  ASSERT_NE(fb, nullptr);
  // A read takes and releases the temporary read lock: count its operations
  // and fail the last one, the release. (The first read after the open
  // reloads the headers the new dialog file marked changed.)
  (void)FbUsedRecs(fb);
  plat::FaultInjectAt(0, 0);
  (void)FbUsedRecs(fb);
  ASSERT_TRUE(FilerOk);
  const uint64_t ops = plat::FaultInjectAt(0, 0);
  plat::FaultInjectAt(ops, plat::kErrGenFailure);
  (void)FbUsedRecs(fb);
  plat::FaultInjectAt(0, 0);
  EXPECT_FALSE(FilerOk);
  EXPECT_EQ(FilerError, kFbErrTempUnlock);
  EXPECT_TRUE(FbIsReadLocked(fb));

  // The next read goes on under that lock at once, instead of waiting for
  // the slot this station holds itself.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FbUsedRecs(fb), 0);
  EXPECT_TRUE(FilerOk) << FilerError;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // A write lock releases it the ordinary way.
  FbLock(fb);
  EXPECT_TRUE(FilerOk) << FilerError;
  FbUnlock(fb);
  EXPECT_TRUE(FilerOk) << FilerError;
  EXPECT_FALSE(FbIsReadLocked(fb));
  FbClose(fb);
  EXPECT_TRUE(FilerOk) << FilerError;
}

}  // namespace
}  // namespace robust
