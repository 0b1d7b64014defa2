// Damaged index and data files: every kind gives an engine error code and
// never a crash, an access out of bounds or an endless loop.
#include <random>

#include "FilerTestUtil.h"

using namespace ftest;

namespace {

// One key of 10 bytes without duplicates: P = R = 1184; item i of page p at
// p * 1184 + 6 + (i - 1) * 19.
constexpr size_t kR = 1184;
// With at most 62 items a page, as the root-page damage range below assumes, 6 + 62 * 19 = 1184
// bytes fill one page exactly.
constexpr size_t kItem = 19;

// Offsets count from page 0, whose bytes hold the index header read at offsets 8 and 16 in Build;
// page 3 starts at 3 * 1184 = 3552.
size_t PageAt(int32_t p) { return size_t(p) * kR; }
// Items follow a 6-byte page head (the 16-bit item count at the page start, the first child
// pointer at +2), so item 2 of page 3 sits at 3552 + 6 + 19 = 3577.
size_t ItemAt(int32_t p, int i) { return PageAt(p) + 6 + size_t(i - 1) * kItem; }

// Builds one table, keeps its undamaged index and data bytes, then reopens damaged copies of them
// and drives every operation over each copy.
class FilerCorrupt : public EngineTest {
 protected:
  // A table with `entries` keys 0, 10, 20, ... and as many records.
  void Build(int entries) {
    std::vector<TFieldDef> f{FilerFieldDef("K", 'C', 10), FilerFieldDef("F", 'R'), FilerFieldDef("G", 'R')};
    // A single index over field 0, without duplicates: the one key whose page layout PageAt and
    // ItemAt describe.
    std::vector<TIndexDef> k{FilerIndexDef({0}, false)};
    uint8_t memo = 0;
    FbCreate(Path("C"), 3, f.data(), 0, k.data(), 1, memo);
    ASSERT_TRUE(FilerOk);
    TFileBlock* fb = FbOpen(Path("C"), false, false, false, false);
    ASSERT_TRUE(FilerOk);
    std::vector<uint8_t> rec(fb->recLen(), 0);
    for (int i = 0; i < entries; ++i) {
      TKeyStr key = NumKey(uint32_t(i) * 10);
      // In the record buffer byte 4 holds the key's length and the key's bytes start at byte 5;
      // the bytes before stay zero.
      rec[4] = key.len;
      std::memcpy(&rec[5], key.b, key.len);
      // Records are numbered from 1 in the order added, so record n carries key (n - 1) * 10;
      // Exercise and the verifier test delete entries by that pairing, e.g. record 7 with key 60.
      int32_t n = FbAddRec(fb, rec.data());
      FbAddKey(fb, 1, n, key);
    }
    ASSERT_TRUE(FilerOk);
    FbClose(fb);
    ASSERT_TRUE(FilerOk);
    dix_ = ReadFile(Path("C.DIX"));
    dat_ = ReadFile(Path("C.DAT"));
    // Header fields of the closed index: the root page number at offset 16, the count of pages
    // used at offset 8.
    root_ = I32(dix_, 16);
    used_ = I32(dix_, 8);
  }

  // Each call overwrites both files, so every case starts from its own damaged copy; the open may
  // return null, which RandomDamage counts as a refused file.
  TFileBlock* OpenDamaged(const std::vector<uint8_t>& dix, const std::vector<uint8_t>& dat) {
    WriteFile(Path("C.DIX"), dix);
    WriteFile(Path("C.DAT"), dat);
    return FbOpen(Path("C"), false, false, false, false);
  }

  // Runs every kind of operation; returns the first error met.
  int32_t Exercise(TFileBlock* fb, int steps) {
    // Class-1 errors neither stop the loops nor count as the first error; any other failure is
    // kept if it is the first.
    int32_t first = 0;
    auto note = [&] {
      if (!FilerOk && FilerErrorClass() != 1 && first == 0) first = FilerError;
    };
    int32_t rec = 0;
    TKeyStr k;
    FbClearKey(fb, 1);
    // The walk is capped at `steps` calls, so a cycle the engine misses ends the test instead of
    // hanging it.
    for (int i = 0; i < steps && (FilerOk || FilerErrorClass() == 1); ++i) FbNextKey(fb, 1, rec, k);
    note();
    FbClearKey(fb, 1);
    for (int i = 0; i < steps && (FilerOk || FilerErrorClass() == 1); ++i) FbPrevKey(fb, 1, rec, k);
    note();
    // 0 and 500 are stored keys, 5 falls between two of them and 99999 lies past the last; each is
    // looked up in all three directions.
    for (uint32_t v : {0u, 5u, 500u, 99999u}) {
      for (int dir : {-1, 0, 1}) {
        rec = 0;
        k = NumKey(v);
        FbFindKey(fb, 1, rec, dir, k);
        note();
      }
      k = NumKey(v);
      FbSearchKeyAfter(fb, 1, rec, k);
      note();
      k = NumKey(v);
      FbSearchKeyBefore(fb, 1, rec, k);
      note();
    }
    for (uint32_t v = 0; v < 40; ++v) {
      // Keys v * 10 + 5 are all absent, so each call adds a new entry to the damaged tree.
      FbAddKey(fb, 1, int32_t(v + 1), NumKey(v * 10 + 5));
      note();
    }
    for (uint32_t v = 0; v < 40; ++v) {
      // Removes the entries Build made for records 1 to 40.
      FbDeleteKey(fb, 1, int32_t(v + 1), NumKey(v * 10));
      note();
    }
    std::vector<uint8_t> r(fb->recLen(), 0);
    for (int i = 0; i < 20; ++i) {
      FbAddRec(fb, r.data());
      note();
    }
    // The report is thrown away: the verifier only has to return on damaged files.
    TFilerVerifyReport rep = FbVerify(fb);
    (void)rep;
    return first;
  }

  // Pristine copies as Build left them; each case damages its own copy.
  std::vector<uint8_t> dix_, dat_;
  int32_t root_ = 0, used_ = 0;
};

// Each case damages one spot on the tree's left edge; a find below every key must report the
// case's code in class 4, the verifier must flag the file, and Exercise must return.
TEST_F(FilerCorrupt, DamagedIndexPagesGiveErrorCodes) {
  Build(3000);
  ASSERT_GT(used_, 40);
  const int32_t root = root_;
  // The root's first child pointer: the page a search for the smallest key reads next, whose own
  // pointer the one-level-down cycle rewrites.
  const int32_t leftChild = I32(dix_, PageAt(root) + 2);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int32_t error;  // of a find below every entry
  } cases[] = {
      {"item count above 62", [&](auto& b) { PutU16(b, PageAt(root), 63); }, 10172},
      {"item count 65535", [&](auto& b) { PutU16(b, PageAt(root), 0xFFFF); }, 10172},
      {"key length byte above the key length", [&](auto& b) { b[ItemAt(root, 1) + 8] = 11; }, 10172},
      {"child beyond the pages used", [&](auto& b) { PutI32(b, PageAt(root) + 2, used_ + 5); }, 10174},
      {"child read as signed: -1", [&](auto& b) { PutI32(b, PageAt(root) + 2, -1); }, 10174},
      {"child pointing at the root: a cycle", [&](auto& b) { PutI32(b, PageAt(root) + 2, root); }, 10176},
      {"cycle one level down", [&](auto& b) { PutI32(b, PageAt(leftChild) + 2, root); }, 10176},
      {"index file cut inside a page", [&](auto& b) { b.resize(PageAt(leftChild) + 100); }, 10070},
  };
  for (auto& c : cases) {
    auto dix = dix_;
    c.damage(dix);
    TFileBlock* fb = OpenDamaged(dix, dat_);
    ASSERT_NE(fb, nullptr) << c.what;
    int32_t rec = 0;
    TKeyStr k = Key({0});  // below every entry: the search runs down the left edge
    FbFindKey(fb, 1, rec, 1, k);
    // The cut case also walks the key, capped at 5000 steps, so that pages past the cut are read
    // even if the find does not reach them.
    if (std::string(c.what) == "index file cut inside a page") {
      FbClearKey(fb, 1);
      for (int i = 0; i < 5000 && FilerOk; ++i) FbNextKey(fb, 1, rec, k);
    }
    EXPECT_EQ(FilerError, c.error) << c.what;
    EXPECT_EQ(FilerErrorClass(), 4) << c.what;
    TFilerVerifyReport rep = FbVerify(fb);
    EXPECT_FALSE(rep.ok()) << c.what;
    Exercise(fb, 5000);
    FbClose(fb);
  }
}

// Deleting 150 entries and records 1 to 20 leaves free pages in the key and a chain of free
// records; each case breaks one link and allocation until the chain is used up must end in error
// 10170.
TEST_F(FilerCorrupt, DamagedFreeChainsGiveErrorCodes) {
  Build(200);
  // Empty the tree partly so the key has free pages, then damage the chains.
  TFileBlock* fb = FbOpen(Path("C"), false, false, false, false);
  ASSERT_TRUE(FilerOk);
  for (uint32_t i = 0; i < 150; ++i) FbDeleteKey(fb, 1, int32_t(i + 1), NumKey(i * 10));
  // The record cases below treat records 20 and 19 as linked members of the free chain these
  // deletions leave.
  for (int32_t n = 1; n <= 20; ++n) FbDeleteRec(fb, n);
  ASSERT_TRUE(FilerOk);
  ASSERT_GT(fb->descr[1].numFree, 1);
  // Head of the key's free-page chain; the page cases overwrite its first four bytes, the link to
  // the next free page.
  const int32_t freePage = fb->descr[1].firstFree;
  FbClose(fb);
  const auto dix0 = ReadFile(Path("C.DIX"));
  const auto dat0 = ReadFile(Path("C.DAT"));
  // Record n starts at H + n * L, with H read at offset 5 and L at H + 12; the link of record 20
  // lies at H + 20 * L.
  const size_t H = U16(dat0, 5);
  const size_t L = size_t(I32(dat0, H + 12));

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)> damage;
    bool pages;  // the page chain (else the record chain)
  } cases[] = {
      {"free page link beyond the pages used", [&](auto& dix, auto&) { PutI32(dix, PageAt(freePage), 9999); },
       true},
      {"free page link 0", [&](auto& dix, auto&) { PutI32(dix, PageAt(freePage), 0); }, true},
      {"free page linking to itself", [&](auto& dix, auto&) { PutI32(dix, PageAt(freePage), freePage); },
       true},
      {"free record link beyond the used ones", [&](auto&, auto& dat) { PutI32(dat, H + 20 * L, 77777); },
       false},
      {"free record link to itself", [&](auto&, auto& dat) { PutI32(dat, H + 20 * L, 20); }, false},
      {"cycle in the record chain: 20 -> 19 -> 20", [&](auto&, auto& dat) { PutI32(dat, H + 19 * L, 20); },
       false},
  };
  for (auto& c : cases) {
    auto dix = dix0, dat = dat0;
    c.damage(dix, dat);
    fb = OpenDamaged(dix, dat);
    ASSERT_NE(fb, nullptr) << c.what;
    TFilerVerifyReport rep = FbVerify(fb);
    EXPECT_FALSE(rep.ok()) << c.what;
    // Allocate until the chain is used up: the damage is met, never looped on.
    std::vector<uint8_t> r(fb->recLen(), 0);
    // At most 300 allocations, so a cycle the engine misses still ends the loop; it also stops at
    // the first error.
    for (int i = 0; i < 300 && FilerOk; ++i) {
      if (c.pages) FbAddKey(fb, 1, 1000 + i, NumKey(uint32_t(100000 + i)));
      else FbAddRec(fb, r.data());
    }
    EXPECT_EQ(FilerError, 10170) << c.what;
    FbClose(fb);
  }
}

TEST_F(FilerCorrupt, VerifierFindsIndexAndRecordMismatches) {
  Build(500);
  TFileBlock* fb = FbOpen(Path("C"), false, false, false, false);
  ASSERT_TRUE(FilerOk);
  // Rebuilds a record's key as Build stored it, length at byte 4 and text from byte 5, for the
  // verifier to compare with each entry.
  auto builder = [](TFileBlock*, const uint8_t* rec, int, TKeyStr& out) {
    out = TKeyStr(std::string(reinterpret_cast<const char*>(rec + 5), rec[4]));
    return true;
  };
  TFilerVerifyReport rep = FbVerify(fb, builder);
  EXPECT_TRUE(rep.ok()) << rep.problems[0];
  EXPECT_EQ(rep.records, 500);
  EXPECT_EQ(rep.entries[0], 500);
  // 500 entries at no more than 62 a page need several pages, hence at least two levels.
  EXPECT_GE(rep.depths[0], 2);
  // A record without its entry, and an entry of a deleted record.
  FbDeleteKey(fb, 1, 7, NumKey(60));
  FbDeleteRec(fb, 9);
  // An entry under a key that is not the record's.
  FbDeleteKey(fb, 1, 11, NumKey(100));
  FbAddKey(fb, 1, 11, NumKey(101));
  rep = FbVerify(fb, builder);
  // The problems come back in this order: the entry of a deleted record, the record without an
  // entry, then the wrong key.
  ASSERT_EQ(rep.problems.size(), 3u);
  EXPECT_NE(rep.problems[0].find("record 9, which is not live"), std::string::npos) << rep.problems[0];
  EXPECT_NE(rep.problems[1].find("record 7 has 0 entries"), std::string::npos) << rep.problems[1];
  EXPECT_NE(rep.problems[2].find("record 11 is indexed under another key"), std::string::npos)
      << rep.problems[2];
  FbClose(fb);
}

// Each of 150 rounds overwrites 1 to 8 index bytes and, in about a quarter of rounds, one byte in
// the first 12 after the data header; passing means every round returns and at least one copy
// opens.
TEST_F(FilerCorrupt, RandomDamageNeverCrashesOrHangs) {
  Build(3000);
  std::mt19937 rng(7);
  int opened = 0, failed = 0;
  for (int iter = 0; iter < 150; ++iter) {
    auto dix = dix_;
    auto dat = dat_;
    int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      size_t at;
      switch (rng() % 4) {
        // Case 0 hits the 28 header bytes, case 1 the root's head and up to 62 items, cases 2 and
        // 3 any byte from page 1 to the end.
        case 0: at = rng() % 28; break;                                // key header
        case 1: at = PageAt(root_) + rng() % (6 + 62 * kItem); break;  // root page
        default: at = kR + rng() % (dix.size() - kR); break;           // any page
      }
      dix[at] = uint8_t(rng());
    }
    if (rng() % 4 == 0) dat[U16(dat, 5) + rng() % 12] = uint8_t(rng());
    TFileBlock* fb = OpenDamaged(dix, dat);
    // A refused open must still leave an error code.
    if (!fb) {
      ++failed;
      EXPECT_NE(FilerError, 0);
      continue;
    }
    ++opened;
    Exercise(fb, 400);
    FbClose(fb);
  }
  EXPECT_GT(opened, 0);
}

}  // namespace
