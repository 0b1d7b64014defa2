// Engine faults found by the fault-injection scenarios, pinned down on their
// own: a close whose write-back fails must leave the table marked dirty, and
// a temporary read lock whose release fails must not make the station wait
// for itself.
#include <chrono>
#include <filesystem>

#include "Filer.h"
#include "FuzzCommon.h"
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

// Whichever file operation of an open fails, a failed open leaves no file
// open and no dialog file it created, and the files still open cleanly
// afterwards. Single-user, multi-user with a dialog file, and multi-user
// creating its dialog file.
TEST_F(EngineFaults, EveryFailedOpenReleasesEverything) {
  struct Case {
    uint8_t mode;
    bool network;
    bool dialogFirst;
  };
  for (const Case c : {Case{0, false, false}, Case{2, true, true}, Case{2, true, false}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.dialogFirst ? " with" : " without") +
                 " a dialog file");
    TFileBlock* fb = CreateAndOpen(c.mode, c.network);
    ASSERT_NE(fb, nullptr);
    std::vector<uint8_t> rec(static_cast<size_t>(fb->recLen()), 0);
    if (c.network) FbLock(fb);
    for (int32_t i = 1; i <= 100; ++i) {
      FbAddKey(fb, 1, FbAddRec(fb, rec.data()), TKeyStr(LongKey(i)));
      ASSERT_TRUE(FilerOk) << FilerError;
    }
    if (c.network) FbUnlock(fb);
    FbClose(fb);
    ASSERT_TRUE(FilerOk);
    if (!c.dialogFirst) std::filesystem::remove(Path("T.DIA"));
    const bool dialogBefore = plat::FileExists(Path("T.DIA"));
    const int fds = fuzz::OpenFdCount();

    plat::FaultInjectAt(0, 0);
    fb = FbOpen(Path("T"), false, c.network, false, false);
    ASSERT_NE(fb, nullptr);
    const uint64_t ops = plat::FaultInjectAt(0, 0);
    FbClose(fb);
    if (!dialogBefore) std::filesystem::remove(Path("T.DIA"));

    int failed = 0;
    for (uint64_t n = 1; n <= ops; ++n) {
      SCOPED_TRACE("file operation " + std::to_string(n) + " of " + std::to_string(ops));
      plat::FaultInjectAt(n, plat::kErrGenFailure);
      fb = FbOpen(Path("T"), false, c.network, false, false);
      plat::FaultInjectAt(0, 0);
      if (fb == nullptr) {
        ++failed;
        EXPECT_NE(FilerError, 0);
        EXPECT_EQ(fuzz::OpenFdCount(), fds) << "a failed open left a file open";
        if (!dialogBefore) {
          EXPECT_FALSE(plat::FileExists(Path("T.DIA"))) << "a failed open left its dialog file";
        }
      } else {
        FbClose(fb);
        EXPECT_TRUE(FilerOk) << FilerError;
      }
      // The files are as good as before.
      fb = FbOpen(Path("T"), false, c.network, false, false);
      ASSERT_NE(fb, nullptr) << FilerError;
      EXPECT_EQ(FbUsedRecs(fb), 100);
      FbClose(fb);
      EXPECT_EQ(fuzz::OpenFdCount(), fds);
      if (!dialogBefore) std::filesystem::remove(Path("T.DIA"));
    }
    EXPECT_GT(failed, 0);
    FbCloseAll();
    FilerDone();
    std::filesystem::remove(Path("T.DAT"));
    std::filesystem::remove(Path("T.DIX"));
    std::filesystem::remove(Path("T.DIA"));
  }
}

}  // namespace
}  // namespace robust
