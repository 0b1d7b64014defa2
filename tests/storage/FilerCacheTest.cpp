// The page cache at different sizes: least-recently-used replacement, dirty
// pages written before their buffer is reused, a failed write keeping its
// page dirty, and other stations' change marks dropping exactly the pages of
// the keys they changed.
#include <memory>
#include <random>

#include "FilerTestUtil.h"
#include "StationProcess.h"
#include "TestTable.h"

using namespace ftest;
using teststation::IsOk;
using teststation::StationProcess;

namespace {

class FilerCache : public EngineTest {
 protected:
  // The engine again, with n page buffers.
  void Restart(int n, uint8_t mode = 0) {
    FbCloseAll();
    open_.clear();
    FilerDone();
    ASSERT_TRUE(FilerOk) << FilerError;
    ASSERT_EQ(FilerInit(mode, n), n);
  }

  TFileBlock*& Open(const std::string& name, bool network = false) {
    FilerExt = kFilerExtMain;
    open_.push_back(FbOpen(Path(name), false, network, false, false));
    EXPECT_TRUE(FilerOk) << FilerError;
    return open_.back();
  }

  // A table of ids 1..n added in a shuffled order, closed again.
  void Build(const std::string& name, int n, uint32_t seed = 1) {
    testtable::Create(Path(name));
    ASSERT_TRUE(FilerOk) << FilerError;
    TFileBlock*& fb = Open(name);
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    for (int32_t id : ids) ASSERT_NE(testtable::Add(fb, id), 0) << FilerError;
    FbClose(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
  }

  void ExpectWhole(TFileBlock* fb, int64_t records) {
    TFilerVerifyReport r = FbVerify(fb, testtable::Builder);
    EXPECT_TRUE(r.ok()) << r.error << " " << (r.problems.empty() ? "" : r.problems.front());
    EXPECT_EQ(r.records, records);
  }

  uint64_t Reads() const { return FilerStats.pageReads; }

  std::vector<TFileBlock*> open_;
};

// Pages are replaced least recently used first, whatever the cache's size;
// a cache larger than what is used reads every page once.
TEST_F(FilerCache, LeastRecentlyUsedPageGoesFirst) {
  Build("T", 2000);
  for (int n : {8, 9, 33, 1024}) {
    SCOPED_TRACE(n);
    Restart(n);
    TFileBlock* fb = Open("T");
    const int32_t pages = fb->descr[1].numUsed;
    const uint64_t all = static_cast<uint64_t>(pages + fb->descr[2].numUsed);
    ASSERT_GT(all, 33u);

    // Every page of both keys, twice, through a cache that holds them all
    // (the second round reads nothing) or not (each round reads them all).
    const uint64_t start = Reads();
    for (int round = 0; round < 2; ++round)
      for (int key = 1; key <= 2; ++key)
        for (int32_t p = 1; p <= fb->descr[static_cast<size_t>(key)].numUsed; ++p)
          ASSERT_NE(FilerGetPage(fb, key, p), nullptr);
    EXPECT_EQ(Reads() - start, static_cast<uint64_t>(n) >= all ? all : 2 * all);
    if (pages < n + 2) continue;

    for (int32_t p = 1; p <= n; ++p) ASSERT_NE(FilerGetPage(fb, 1, p), nullptr);
    ASSERT_NE(FilerGetPage(fb, 1, 1), nullptr);  // page 1 now the most recent
    uint64_t before = Reads();
    ASSERT_NE(FilerGetPage(fb, 1, n + 1), nullptr);  // replaces page 2
    EXPECT_EQ(Reads(), before + 1);
    for (int32_t p : {1, 3, n, n + 1}) ASSERT_NE(FilerGetPage(fb, 1, p), nullptr);
    EXPECT_EQ(Reads(), before + 1);
    ASSERT_NE(FilerGetPage(fb, 1, 2), nullptr);
    EXPECT_EQ(Reads(), before + 2);
  }
}

// A flush writes only its own fileblock's dirty pages, and a close forgets
// only its own pages: the other table's stay cached, changes and all, until
// its own close writes them.
TEST_F(FilerCache, FlushAndCloseTouchOnlyTheirOwnPages) {
  Build("A", 400, 1);
  Build("B", 400, 2);
  Restart(1024);  // room for every page of both
  Open("A");
  Open("B");
  TFileBlock*& a = open_[0];
  TFileBlock*& b = open_[1];
  for (int32_t id = 1001; id <= 1300; ++id) {
    ASSERT_NE(testtable::Add(a, id), 0) << FilerError;
    ASSERT_NE(testtable::Add(b, id), 0) << FilerError;
  }
  auto touchB = [&] {
    for (int key = 1; key <= 2; ++key)
      for (int32_t p = 1; p <= b->descr[static_cast<size_t>(key)].numUsed; ++p)
        ASSERT_NE(FilerGetPage(b, key, p), nullptr) << FilerError;
  };
  touchB();
  const auto bIndex = ReadFile(b->indexFile.name);
  const uint64_t writes = FilerStats.pageWrites;
  FbFlush(a);
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_GT(FilerStats.pageWrites, writes);
  EXPECT_EQ(ReadFile(b->indexFile.name), bIndex);  // B's dirty pages not written by A's flush
  FbClose(a);
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(ReadFile(b->indexFile.name), bIndex);
  const uint64_t reads = Reads();
  touchB();
  EXPECT_EQ(Reads(), reads);  // still cached, none read again
  FbClose(b);
  ASSERT_TRUE(FilerOk) << FilerError;
  ExpectWhole(Open("A"), 700);
  ExpectWhole(Open("B"), 700);
}

// The same page number of the same key in two fileblocks is two pages.
TEST_F(FilerCache, PagesOfTwoFileblocksStayApart) {
  Build("A", 500, 1);
  Build("B", 900, 2);
  for (int n : {8, 1024}) {
    SCOPED_TRACE(n);
    Restart(n);
    TFileBlock* a = Open("A");
    TFileBlock* b = Open("B");
    const int32_t common = std::min(a->descr[1].numUsed, b->descr[1].numUsed);
    for (int round = 0; round < 2; ++round) {
      for (int32_t p = 1; p <= common; ++p) {
        for (TFileBlock* fb : {a, b}) {
          const uint8_t* pg = FilerGetPage(fb, 1, p);
          ASSERT_NE(pg, nullptr);
          const auto disk = ReadFile(fb->indexFile.name);
          const size_t at = static_cast<size_t>(FbPagePos(fb, 1, p));
          ASSERT_EQ(U16(disk, at), FilerGetU16(pg)) << "page " << p;
          if (FilerGetU16(pg) > 0) {
            EXPECT_EQ(I32(disk, at + 6), FilerGetI32(pg + 6)) << "page " << p;
          }
        }
      }
    }
    ExpectWhole(a, 500);
    ExpectWhole(b, 900);
  }
}

// Inserts through a cache smaller than the tree: dirty pages are written
// when their buffer is taken, and nothing is lost; a cache that holds the
// tree writes nothing before the flush.
TEST_F(FilerCache, DirtyPagesAreWrittenBeforeTheirBufferIsReused) {
  for (int n : {8, 64, 4096}) {
    SCOPED_TRACE(n);
    Restart(n);
    const std::string name = "D" + std::to_string(n);
    testtable::Create(Path(name));
    ASSERT_TRUE(FilerOk) << FilerError;
    TFileBlock*& fb = Open(name);
    std::vector<int32_t> ids(3000);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i + 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    const uint64_t writes = FilerStats.pageWrites;
    for (int32_t id : ids) ASSERT_NE(testtable::Add(fb, id), 0) << FilerError;
    const int32_t pages = fb->descr[1].numUsed + fb->descr[2].numUsed;
    if (n < pages) {
      EXPECT_GT(FilerStats.pageWrites, writes);
    } else {
      EXPECT_EQ(FilerStats.pageWrites, writes);
    }
    // Half of them deleted again, through the same cache.
    for (size_t i = 0; i < ids.size(); i += 2) {
      auto rec = testtable::Record(ids[i]);
      const int32_t r = testtable::Find(fb, ids[i]);
      ASSERT_NE(r, 0);
      FbDeleteKey(fb, 1, r, testtable::KeyOf(rec.data(), 1));
      FbDeleteKey(fb, 2, r, testtable::KeyOf(rec.data(), 2));
      FbDeleteRec(fb, r);
      ASSERT_TRUE(FilerOk) << FilerError;
    }
    FbClose(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
    Restart(8);
    TFileBlock* again = Open(name);
    ExpectWhole(again, 1500);
    for (size_t i = 1; i < ids.size(); i += 2) EXPECT_NE(testtable::Find(again, ids[i]), 0);
  }
}

// A dirty page whose write fails stays dirty: the flush, or the buffer's
// reuse, fails, and the next flush writes the page.
TEST_F(FilerCache, FailedWriteKeepsThePageDirty) {
  Build("BIG", 2000);
  for (bool byEviction : {false, true}) {
    SCOPED_TRACE(byEviction);
    Restart(8);
    const std::string name = byEviction ? "E" : "F";
    testtable::Create(Path(name));
    TFileBlock* fb = Open(name);
    TFileBlock* big = Open("BIG");
    ASSERT_NE(testtable::Add(fb, 42), 0);  // both roots dirty
    int32_t p = 1;
    if (byEviction) {
      // Six clean pages fill the cache; the seventh takes the oldest dirty root.
      for (; p <= 6; ++p) ASSERT_NE(FilerGetPage(big, 1, p), nullptr);
      plat::FaultInjectAt(1, plat::kErrDiskFull);
      EXPECT_EQ(FilerGetPage(big, 1, p), nullptr);
    } else {
      plat::FaultInjectAt(1, plat::kErrDiskFull);
      FbFlush(fb);
    }
    EXPECT_FALSE(FilerOk);
    plat::FaultInjectAt(0, 0);
    const uint64_t writes = FilerStats.pageWrites;
    FbFlush(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
    EXPECT_EQ(FilerStats.pageWrites, writes + 2);  // both roots, the failed one too
    if (byEviction) {
      EXPECT_NE(FilerGetPage(big, 1, p), nullptr);
    }
    Restart(8);
    TFileBlock* again = Open(name);
    EXPECT_EQ(testtable::Find(again, 42), 1);
    ExpectWhole(again, 1);
  }
}

// Multi-user: another station's change drops this station's cached pages of
// the keys it changed, at any cache size; pages of other fileblocks stay.
class FilerCacheStations : public FilerCache {
 protected:
  StationProcess& Station() {
    stations_.push_back(std::make_unique<StationProcess>());
    StationProcess& s = *stations_.back();
    EXPECT_TRUE(s.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-station"));
    return s;
  }
  void TearDown() override {
    stations_.clear();
    FilerCache::TearDown();
  }
  // Reads every entry of both keys; the number of entries of key 1.
  int64_t Walk(TFileBlock* fb) {
    int64_t n1 = 0;
    for (int key = 1; key <= 2; ++key) {
      FbClearKey(fb, key);
      TKeyStr k;
      int32_t rec = 0;
      for (;;) {
        FbNextKey(fb, key, rec, k);
        if (!FilerOk) break;
        if (key == 1) ++n1;
      }
      EXPECT_EQ(FilerError, kFbErrEndOfIndex);
    }
    return n1;
  }
  std::vector<std::unique_ptr<StationProcess>> stations_;
};

TEST_F(FilerCacheStations, ChangeMarksDropThePagesOfChangedKeys) {
  Build("OTHER", 700, 3);
  for (int n : {8, 1024}) {
    SCOPED_TRACE(n);
    const std::string name = "S" + std::to_string(n);
    Build(name, 600, 4);
    Restart(n, 2);
    TFileBlock* fb = Open(name, true);
    TFileBlock* other = Open("OTHER", true);
    ASSERT_TRUE(FilerOk) << FilerError;
    EXPECT_EQ(Walk(fb), 600);
    EXPECT_EQ(Walk(other), 700);

    StationProcess& b = Station();
    ASSERT_TRUE(IsOk(b.Call("open " + Path(name))));
    ASSERT_EQ(b.Call("lock"), "ok");
    for (int id = 601; id <= 900; ++id) ASSERT_TRUE(IsOk(b.Call("add " + std::to_string(id))));
    ASSERT_EQ(b.Call("unlock"), "ok");

    // The pages cached before are stale: they are read again, and every
    // new entry is seen.
    uint64_t before = Reads();
    EXPECT_EQ(Walk(fb), 900);
    EXPECT_GT(Reads(), before);
    ExpectWhole(fb, 900);
    before = Reads();
    Walk(other);
    if (n >= 1024) {
      EXPECT_EQ(Reads(), before);  // untouched by the change
    }
    b.Call("closeall");
    stations_.clear();
  }
}

}  // namespace
