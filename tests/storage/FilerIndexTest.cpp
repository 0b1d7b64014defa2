// B-tree keys: edge cases of the operations, and randomised model tests of
// every key against an ordered set, re-checked by the verifier.
#include <algorithm>
#include <climits>
#include <random>
#include <set>

#include "FilerFormat.h"
#include "FilerTestUtil.h"

using namespace ftest;

namespace {

// ---- A table for the key tests ------------------------------------------------------
// Fields A L, B C(30), C C(100); key 1 on A (unique, 4 bytes), key 2 on B
// (duplicates, 30 bytes), key 3 on C (duplicates, 100 bytes: the longest
// items a page holds).
constexpr int kRecLen = 4 + 4 + 31 + 101;

// One row of the key-test table: a feeds key 1, b feeds key 2 and c feeds key 3, each through
// MakeRec and BuildKey.
struct Row {
  int32_t a = 0;
  std::string b, c;
};

// Lays out a kRecLen-byte record: A as four bytes at offset 4, B's length byte at 8 with its text
// from 9 (31 bytes in all), and C's length byte at 39 with its text from 40, so C ends exactly at
// 140. Bytes 0 to 3 stay zero.
std::vector<uint8_t> MakeRec(const Row& r) {
  std::vector<uint8_t> rec(kRecLen, 0);
  PutI32(rec, 4, r.a);
  rec[8] = static_cast<uint8_t>(r.b.size());
  std::memcpy(&rec[9], r.b.data(), r.b.size());
  rec[39] = static_cast<uint8_t>(r.c.size());
  std::memcpy(&rec[40], r.c.data(), r.c.size());
  return rec;
}

// Cuts the bytes to size and pads with zero bytes, so every key 2 or key 3 string has the full
// field length. For example, "AB" with size 30 becomes 'A', 'B' and 28 zeros.
std::string Pad(const uint8_t* s, size_t n, size_t size) {
  std::string r(reinterpret_cast<const char*>(s), std::min(n, size));
  r.resize(size, '\0');
  return r;
}

// Flips the sign bit and writes the value big-endian, so byte order matches signed order. For
// example, -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00, which sorts just above it.
std::string KeyA(int32_t a) {
  uint32_t u = static_cast<uint32_t>(a) ^ 0x80000000u;
  return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}

// The builder that FbVerify calls to rebuild each key from a record. It ignores the fileblock,
// reads A from offset 4 and returns false for any key number other than 1 to 3.
bool BuildKey(TFileBlock*, const uint8_t* rec, int key, TKeyStr& out) {
  int32_t a;
  std::memcpy(&a, rec + 4, 4);
  switch (key) {
    case 1: out = TKeyStr(KeyA(a)); return true;
    case 2: out = TKeyStr(Pad(rec + 9, rec[8], 30)); return true;
    case 3: out = TKeyStr(Pad(rec + 40, rec[39], 100)); return true;
    default: return false;
  }
}

// Builds the key through a full record, so the model, the engine and the verifier all get their
// strings from BuildKey.
std::string KeyOf(const Row& r, int key) {
  TKeyStr k;
  auto rec = MakeRec(r);
  BuildKey(nullptr, rec.data(), key, k);
  return k.str();
}

// The model of one key: entries ordered by key string, then (with
// duplicates) by record number.
struct Entry {
  std::string key;
  int32_t rec;
};
// With dup false, Cmp compares only the key string. Two entries with one string are then
// equivalent: find matches any record number, and a second insert of that string is refused, as
// the unique engine key does.
struct ModelKey {
  bool dup;
  struct Cmp {
    bool dup;
    // Orders entries by key string, then, only for duplicate keys, by record number. Strings
    // compare as std::string, so a shorter string sorts before the longer ones it begins.
    bool operator()(const Entry& x, const Entry& y) const {
      if (x.key != y.key) return x.key < y.key;
      return dup && x.rec < y.rec;
    }
  };
  std::set<Entry, Cmp> s;
  explicit ModelKey(bool d) : dup(d), s(Cmp{d}) {}
};

// Keeps an in-memory mirror of the fileblock. model_ holds one ordered set per key, rows_ maps
// record number to row, and Verify and the traversals compare the engine against both after each
// batch of changes.
class FilerIndex : public EngineTest {
 protected:
  // Key 1 is unique on A, and keys 2 and 3 take duplicates on B and C, matching the dup flags of
  // model_.
  void Create() {
    std::vector<TFieldDef> f{FilerFieldDef("A", 'L'), FilerFieldDef("B", 'C', 30),
                             FilerFieldDef("C", 'C', 100)};
    std::vector<TIndexDef> k{FilerIndexDef({0}, false), FilerIndexDef({1}, true), FilerIndexDef({2}, true)};
    uint8_t memo = 0;
    FbCreate(Path("T"), 3, f.data(), 0, k.data(), 3, memo);
    ASSERT_TRUE(FilerOk) << FilerError;
    Open();
  }
  void Open() {
    fb_ = FbOpen(Path("T"), false, false, false, false);
    ASSERT_TRUE(FilerOk) << FilerError;
  }
  // Closes and reopens, so the checks that follow run after a round trip through FbClose and
  // FbOpen.
  void Reopen() {
    FbClose(fb_);
    ASSERT_TRUE(FilerOk) << FilerError;
    Open();
  }
  // Closes fb_ before the base TearDown, which shuts the engine down and removes the test
  // directory.
  void TearDown() override {
    if (fb_) FbClose(fb_);
    EngineTest::TearDown();
  }

  // Adds the record and its keys; a duplicate on key 1 takes everything back.
  bool Add(const Row& r, int32_t* recNo = nullptr) {
    auto rec = MakeRec(r);
    // The record goes in first, because its number n is what each key entry carries.
    int32_t n = FbAddRec(fb_, rec.data());
    EXPECT_TRUE(FilerOk) << FilerError;
    for (int k = 1; k <= 3; ++k) {
      // Keys go in from 1 to 3. Only key 1 is unique, so only the first call can fail, and at that
      // point no key of this record exists yet: deleting the record undoes everything.
      FbAddKey(fb_, k, n, TKeyStr(KeyOf(r, k)));
      if (!FilerOk) {
        EXPECT_EQ(FilerError, 10230);
        EXPECT_EQ(k, 1);
        FbDeleteRec(fb_, n);
        return false;
      }
    }
    // The model and rows_ change only after all three keys are in, so a refused row leaves both
    // untouched.
    for (int k = 1; k <= 3; ++k) model_[k - 1].s.insert({KeyOf(r, k), n});
    rows_[n] = r;
    if (recNo) *recNo = n;
    return true;
  }

  void Remove(int32_t n) {
    // at() throws for a record number not in rows_. The row is copied because rows_.erase below
    // would destroy it.
    const Row r = rows_.at(n);
    for (int k = 1; k <= 3; ++k) {
      // A key entry is deleted by its string and record number; the unique key 1 matches on the
      // string alone.
      FbDeleteKey(fb_, k, n, TKeyStr(KeyOf(r, k)));
      ASSERT_TRUE(FilerOk) << FilerError << " key " << k;
      model_[k - 1].s.erase({KeyOf(r, k), n});
    }
    FbDeleteRec(fb_, n);
    ASSERT_TRUE(FilerOk);
    rows_.erase(n);
  }

  void Verify(const char* when) {
    // FbVerify walks every tree, rebuilding keys with BuildKey. The record count and each key's
    // entry count must equal rows_ and the model set sizes, and no page may be underfull after any
    // batch of changes.
    TFilerVerifyReport rep = FbVerify(fb_, BuildKey);
    EXPECT_TRUE(rep.ok()) << when << ": " << (rep.problems.empty() ? "" : rep.problems[0]);
    EXPECT_EQ(rep.underfullPages, 0) << when;
    EXPECT_EQ(rep.records, int64_t(rows_.size())) << when;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(rep.entries[size_t(k) - 1], int64_t(model_[k - 1].s.size())) << when;
      // Keeps the deepest tree seen, which the randomised test later requires to be at least 3.
      maxDepth_ = std::max(maxDepth_, rep.depths[size_t(k) - 1]);
    }
  }

  // Whole traversals both ways against the model.
  void Traverse(int k) {
    const auto& m = model_[k - 1].s;
    // Clearing the key resets its position, so the first FbNextKey returns the smallest entry.
    FbClearKey(fb_, k);
    int32_t rec = 0;
    TKeyStr key;
    auto it = m.begin();
    for (;; ++it) {
      FbNextKey(fb_, k, rec, key);
      if (!FilerOk) break;
      ASSERT_NE(it, m.end());
      ASSERT_EQ(key.str(), it->key);
      ASSERT_EQ(rec, it->rec);
    }
    // The loop ends only on an error. It must be the end-of-key code, with the model exhausted at
    // the same moment.
    ASSERT_EQ(FilerError, 10250);
    ASSERT_EQ(it, m.end());
    // After the end, the next step starts at the first entry again.
    FbNextKey(fb_, k, rec, key);
    // On an empty key there is no first entry to wrap to, so nothing is checked.
    if (!m.empty()) {
      ASSERT_TRUE(FilerOk);
      EXPECT_EQ(rec, m.begin()->rec);
    }
    FbClearKey(fb_, k);
    auto rit = m.rbegin();
    for (;; ++rit) {
      FbPrevKey(fb_, k, rec, key);
      if (!FilerOk) break;
      ASSERT_NE(rit, m.rend());
      ASSERT_EQ(key.str(), rit->key);
      ASSERT_EQ(rec, rit->rec);
    }
    ASSERT_EQ(FilerError, 10260);
    ASSERT_EQ(rit, m.rend());
  }

  // Steps from the engine's position and the model's iterator together.
  template <class It>
  void WalkFrom(int k, It it, int steps, bool forward) {
    // it must point at the model entry matching the engine's current position. Forward, the model
    // moves first and end means the engine must report 10250. Backward, begin is tested before the
    // decrement, since begin has no predecessor, and the engine must report 10260.
    const auto& m = model_[k - 1].s;
    int32_t rec;
    TKeyStr key;
    for (int i = 0; i < steps; ++i) {
      if (forward) {
        FbNextKey(fb_, k, rec, key);
        ++it;
        if (it == m.end()) {
          ASSERT_EQ(FilerError, 10250);
          return;
        }
      } else {
        FbPrevKey(fb_, k, rec, key);
        if (it == m.begin()) {
          ASSERT_EQ(FilerError, 10260);
          return;
        }
        --it;
      }
      ASSERT_TRUE(FilerOk) << FilerError;
      ASSERT_EQ(key.str(), it->key);
      ASSERT_EQ(rec, it->rec);
    }
  }

  // Finds of every kind for a probe, checked against the model, each
  // followed by a few steps both ways.
  void Probe(int k, const std::string& probe, int32_t probeRec, std::mt19937& rng) {
    // Runs every search call for one probe and works out the expected result from the model's
    // bounds. This covers exact, forward and backward finds and the three string searches, each
    // followed by a random walk.
    const ModelKey& mk = model_[k - 1];
    const auto& m = mk.s;
    const size_t kl = fb_->descr[size_t(k)].keyLen;
    int32_t rec;
    TKeyStr key;
    const Entry e{probe, probeRec};
    for (int dir : {0, 1, -1}) {
      // FbFindKey writes its result into rec and key, so both are reset before each direction.
      rec = probeRec;
      key = TKeyStr(probe);
      FbFindKey(fb_, k, rec, dir, key);
      // For the unique key 1, Cmp ignores probeRec, so any record number finds the stored entry.
      // For keys 2 and 3, string and record number must both match.
      auto found = m.find(e);
      if (found != m.end()) {
        ASSERT_TRUE(FilerOk) << FilerError;
        ASSERT_EQ(rec, found->rec);
        WalkFrom(k, found, int(rng() % 4), rng() % 2);
        continue;
      }
      // dir 0 asks for an exact entry only; a miss reports 10270.
      if (dir == 0) {
        ASSERT_EQ(FilerError, 10270);
        continue;
      }
      if (dir > 0) {
        // When the entry is absent, a forward find lands on the first entry above (probe,
        // probeRec). On a duplicate key that can be the same string with a larger record number.
        auto it = m.upper_bound(e);
        if (it == m.end()) {
          ASSERT_EQ(FilerError, 10250);
          continue;
        }
        ASSERT_TRUE(FilerOk) << FilerError;
        ASSERT_EQ(key.str(), it->key);
        ASSERT_EQ(rec, it->rec);
        WalkFrom(k, it, int(rng() % 4), rng() % 2);
      } else {
        // Backward takes the last entry below (probe, probeRec): lower_bound, then one step back.
        auto it = m.lower_bound(e);
        if (it == m.begin()) {
          ASSERT_EQ(FilerError, 10260);
          continue;
        }
        --it;
        ASSERT_TRUE(FilerOk) << FilerError;
        ASSERT_EQ(key.str(), it->key);
        ASSERT_EQ(rec, it->rec);
        WalkFrom(k, it, int(rng() % 4), rng() % 2);
      }
    }
    // First entry not below the string.
    key = TKeyStr(probe);
    FbSearchKey(fb_, k, rec, key);
    {
      // INT32_MIN puts the bound before every record number, giving the first entry whose string
      // is not below the probe, or 10210 when there is none.
      auto it = m.lower_bound(Entry{probe, INT32_MIN});
      if (it == m.end()) {
        ASSERT_EQ(FilerError, 10210);
      } else {
        ASSERT_TRUE(FilerOk) << FilerError;
        ASSERT_EQ(rec, it->rec);
        ASSERT_EQ(key.str(), it->key);
      }
    }
    // First entry whose string is greater, whatever its record number.
    key = TKeyStr(probe);
    FbSearchKeyAfter(fb_, k, rec, key);
    {
      // INT32_MAX puts the bound after every record number of an equal string, so it skips all
      // entries that equal the probe.
      auto it = m.upper_bound(Entry{probe, INT32_MAX});
      // A probe of keyLen 0xFF bytes is the largest string a key can hold, so no next string
      // exists and 10240 is always expected.
      bool noneGreater = probe.size() == kl && probe.find_first_not_of('\xFF') == std::string::npos;
      if (it == m.end() || noneGreater) {
        ASSERT_EQ(FilerError, 10240);
      } else {
        ASSERT_TRUE(FilerOk) << FilerError;
        ASSERT_EQ(rec, it->rec);
        ASSERT_EQ(key.str(), it->key);
        WalkFrom(k, it, int(rng() % 4), rng() % 2);
      }
    }
    // Last entry whose string is less.
    key = TKeyStr(probe);
    FbSearchKeyBefore(fb_, k, rec, key);
    {
      // Last entry whose string is below the probe: the first entry not below it, one step back.
      // At begin, the engine reports 10245.
      auto it = m.lower_bound(Entry{probe, INT32_MIN});
      if (it == m.begin()) {
        ASSERT_EQ(FilerError, 10245);
      } else {
        --it;
        ASSERT_TRUE(FilerOk) << FilerError;
        ASSERT_EQ(rec, it->rec);
        ASSERT_EQ(key.str(), it->key);
        WalkFrom(k, it, int(rng() % 4), rng() % 2);
      }
    }
  }

  TFileBlock* fb_ = nullptr;
  // Index k - 1 serves key k, and the dup flags follow the index definitions in Create.
  std::vector<ModelKey> model_{ModelKey(false), ModelKey(true), ModelKey(true)};
  std::map<int32_t, Row> rows_;
  int maxDepth_ = 0;
};

// a is uniform in [-aRange/2, aRange/2); with 40000 that is -20000 to 19999, so key 1 clashes grow
// as rows pile up and Add refuses them. The word list includes the empty string and 0xFF bytes. c
// has 0 to 100 letters, up to the full 100-byte key.
Row RandomRow(std::mt19937& rng, int32_t aRange) {
  static const char* words[] = {"AB", "ABC", "B", "CHATA", "HRAD", "IVAN", "Z", "", "\xFF\xFF", "ABD"};
  Row r;
  r.a = int32_t(rng() % uint32_t(aRange)) - aRange / 2;
  r.b = words[rng() % 10];
  size_t n = rng() % 101;
  for (size_t i = 0; i < n; ++i) r.c.push_back(char('a' + rng() % 3));
  return r;
}

// Half the time on a non-empty key, the probe is a stored key, cut to a prefix one time in three.
// Otherwise it is 0 to kl random bytes, at least a quarter of them 0xFF, to reach the top of the
// key range.
std::string RandomProbe(std::mt19937& rng, const ModelKey& m, size_t kl) {
  if (!m.s.empty() && rng() % 2) {
    auto it = m.s.begin();
    std::advance(it, rng() % m.s.size());
    std::string k = it->key;
    if (rng() % 3 == 0) k.resize(rng() % (k.size() + 1));  // a prefix
    return k;
  }
  std::string k;
  size_t n = rng() % (kl + 1);
  for (size_t i = 0; i < n; ++i) k.push_back(char(rng() % 4 == 0 ? 0xFF : rng() % 256));
  return k;
}

TEST_F(FilerIndex, RandomisedAgainstOrderedSets) {
  Create();
  // A fixed seed makes every run repeat the same sequence.
  std::mt19937 rng(20240611);
  // Resets the counters, so the checks at the end count only this test's splits and merges.
  FilerStats = TFilerStats{};
  const int32_t aRange = 40000;
  // Grow to thousands of entries: three levels, splits and redistribution.
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 2500; ++i) Add(RandomRow(rng, aRange));
    Verify("growing");
    ASSERT_FALSE(HasFailure());
  }
  for (int k = 1; k <= 3; ++k) Traverse(k);
  for (int i = 0; i < 300; ++i) {
    int k = 1 + int(rng() % 3);
    // For duplicate keys, the probe record number falls in [0, rows + 10), so it sometimes matches
    // an entry and sometimes falls beside one. The unique key ignores it.
    int32_t probeRec = model_[k - 1].dup ? int32_t(rng() % (rows_.size() + 10)) : 0;
    Probe(k, RandomProbe(rng, model_[k - 1], fb_->descr[size_t(k)].keyLen), probeRec, rng);
    ASSERT_FALSE(HasFailure());
  }
  EXPECT_GE(maxDepth_, 3);
  // Shrink and mix: borrowing, merging and more splits.
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<int32_t> live;
    for (auto& [n, r] : rows_) live.push_back(n);
    std::shuffle(live.begin(), live.end(), rng);
    // Removes a third of the live records in random order, then adds 400 rows, so deletes and
    // inserts interleave across the trees.
    for (size_t i = 0; i < live.size() / 3; ++i) Remove(live[i]);
    for (int i = 0; i < 400; ++i) Add(RandomRow(rng, aRange));
    Verify("mixing");
    ASSERT_FALSE(HasFailure());
    for (int i = 0; i < 50; ++i) {
      int k = 1 + int(rng() % 3);
      Probe(k, RandomProbe(rng, model_[k - 1], fb_->descr[size_t(k)].keyLen), int32_t(rng() % 20000), rng);
    }
  }
  Reopen();
  Verify("after reopening");
  for (int k = 1; k <= 3; ++k) Traverse(k);
  // Empty every key: the trees collapse to root 0 with every page free.
  std::vector<int32_t> live;
  for (auto& [n, r] : rows_) live.push_back(n);
  std::shuffle(live.begin(), live.end(), rng);
  for (int32_t n : live) Remove(n);
  Verify("emptied");
  for (int k = 1; k <= 3; ++k) {
    const TFileDescr& d = fb_->descr[size_t(k)];
    // An emptied tree has root page 0, and numFree equal to numUsed puts every page it ever took
    // on the free list.
    EXPECT_EQ(d.rootPage, 0);
    EXPECT_EQ(d.numKeys, 0);
    EXPECT_EQ(d.numFree, d.numUsed);
    Traverse(k);
  }
  // Each rebalancing path ran at least once. Root splits and collapses must exceed 2, as three
  // trees each grew and emptied.
  EXPECT_GT(FilerStats.splits, 0u);
  EXPECT_GT(FilerStats.rootSplits, 2u);
  EXPECT_GT(FilerStats.redistRight, 0u);
  EXPECT_GT(FilerStats.redistLeft, 0u);
  EXPECT_GT(FilerStats.borrowRight, 0u);
  EXPECT_GT(FilerStats.borrowLeft, 0u);
  EXPECT_GT(FilerStats.mergeRight, 0u);
  EXPECT_GT(FilerStats.mergeLeft, 0u);
  EXPECT_GT(FilerStats.rootCollapses, 2u);
  // Freed pages are taken again before the file grows.
  const auto size = std::filesystem::file_size(Path("T.DIX"));
  const int32_t used1 = fb_->descr[1].numUsed;
  for (int i = 0; i < 3000; ++i) Add(RandomRow(rng, aRange));
  Verify("refilled");
  EXPECT_LE(fb_->descr[1].numUsed, used1);
  FbFlush(fb_);
  EXPECT_EQ(std::filesystem::file_size(Path("T.DIX")), size);
}

TEST_F(FilerIndex, SequentialInsertsAndDeletesBothWays) {
  // Ascending and descending runs load the rightmost and leftmost pages.
  Create();
  // Record numbers follow the add order, 1 to 9999, which the removals below rely on. Keys 2 and 3
  // get long runs of equal strings.
  for (int32_t a = 0; a < 5000; ++a) Add(Row{a, "X", ""});
  Verify("ascending");
  for (int32_t a = -1; a > -5000; --a) Add(Row{a, "Y", ""});
  Verify("descending");
  for (int k = 1; k <= 3; ++k) Traverse(k);
  // Removes the odd records first, leaving half-empty pages throughout each tree, then the even
  // ones from the top down.
  for (int32_t n = 1; n <= 9999; n += 2) Remove(n);
  Verify("odd records removed");
  for (int32_t n = 9998; n >= 2; n -= 2) Remove(n);
  Verify("all removed");
  EXPECT_EQ(fb_->descr[1].rootPage, 0);
}

// ---- Edge cases -------------------------------------------------------------------

class FilerKeys : public EngineTest {
 protected:
  // One C field of the given size, one key on it.
  void Create(int keyLen, bool dup) {
    // One C field of keyLen bytes carries the only key; F and G only fill out the record.
    std::vector<TFieldDef> f{FilerFieldDef("K", 'C', uint8_t(keyLen)), FilerFieldDef("F", 'R'),
                             FilerFieldDef("G", 'R')};
    std::vector<TIndexDef> k{FilerIndexDef({0}, dup)};
    uint8_t memo = 0;
    FbCreate(Path("K"), 3, f.data(), 0, k.data(), 1, memo);
    ASSERT_TRUE(FilerOk) << FilerError;
    fb_ = FbOpen(Path("K"), false, false, false, false);
    ASSERT_TRUE(FilerOk);
  }
  void TearDown() override {
    if (fb_) FbClose(fb_);
    EngineTest::TearDown();
  }
  TFileBlock* fb_ = nullptr;
};

// Duplicates are ordered by record number, and the same string with the same record number is
// refused with 10230.
TEST_F(FilerKeys, DuplicatesSortByRecordNumber) {
  Create(10, true);
  FbAddKey(fb_, 1, 7, TKeyStr("ABC"));
  ASSERT_TRUE(FilerOk);
  FbAddKey(fb_, 1, 7, TKeyStr("ABC"));
  EXPECT_EQ(FilerError, 10230);
  FbAddKey(fb_, 1, 8, TKeyStr("ABC"));
  ASSERT_TRUE(FilerOk);
  FbAddKey(fb_, 1, 3, TKeyStr("ABC"));
  ASSERT_TRUE(FilerOk);
  int32_t rec = 0;
  TKeyStr k;
  FbClearKey(fb_, 1);
  for (int32_t want : {3, 7, 8}) {
    FbNextKey(fb_, 1, rec, k);
    EXPECT_EQ(rec, want);
  }
  EXPECT_EQ(fb_->descr[1].numKeys, 3);
  // A delete must match both string and record number; a wrong record number or a wrong string
  // gives 10220.
  FbDeleteKey(fb_, 1, 9, TKeyStr("ABC"));
  EXPECT_EQ(FilerError, 10220);
  FbDeleteKey(fb_, 1, 7, TKeyStr("ABD"));
  EXPECT_EQ(FilerError, 10220);
  FbDeleteKey(fb_, 1, 7, TKeyStr("ABC"));
  EXPECT_TRUE(FilerOk);
}

TEST_F(FilerKeys, UniqueKeysIgnoreRecordNumbers) {
  Create(10, false);
  FbAddKey(fb_, 1, 7, TKeyStr("ABC"));
  FbAddKey(fb_, 1, 8, TKeyStr("ABC"));
  EXPECT_EQ(FilerError, 10230);
  // The refusal is checked by error class as well as code.
  EXPECT_EQ(FilerErrorClass(), 1);
  int32_t rec = 99;
  TKeyStr k("ABC");
  // The exact find returns the stored record number 7 in place of the 99 passed in.
  FbFindKey(fb_, 1, rec, 0, k);
  EXPECT_TRUE(FilerOk);
  EXPECT_EQ(rec, 7);
  // Deleting by string: the record number does not take part.
  FbDeleteKey(fb_, 1, 12345, TKeyStr("ABC"));
  EXPECT_TRUE(FilerOk);
  FbAddKey(fb_, 1, 1, TKeyStr("ABCDEFGHIJK"));
  // An 11-byte string does not fit the 10-byte key and is refused.
  EXPECT_EQ(FilerError, 10125);
}

TEST_F(FilerKeys, ClearNextPrevAndWrapAround) {
  Create(10, false);
  int32_t rec = 0;
  TKeyStr k;
  FbNextKey(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10250);
  FbPrevKey(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10260);
  // Keys 0, 3, ..., 297 for records 1 to 100, so record order equals key order.
  for (int i = 0; i < 100; ++i) FbAddKey(fb_, 1, i + 1, NumKey(uint32_t(i * 3)));
  FbClearKey(fb_, 1);
  FbNextKey(fb_, 1, rec, k);
  EXPECT_EQ(rec, 1);
  FbClearKey(fb_, 1);
  FbPrevKey(fb_, 1, rec, k);
  EXPECT_EQ(rec, 100);
  // From the last entry, Next reports the end and the following Next wraps to the first; Prev does
  // the same from the first entry.
  FbNextKey(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10250);
  FbNextKey(fb_, 1, rec, k);
  EXPECT_EQ(rec, 1);
  FbPrevKey(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10260);
  FbPrevKey(fb_, 1, rec, k);
  EXPECT_EQ(rec, 100);
}

TEST_F(FilerKeys, PositionSurvivesChangesByReSearching) {
  Create(10, true);
  for (int i = 1; i <= 200; ++i) FbAddKey(fb_, 1, i, NumKey(uint32_t(i * 10)));
  int32_t rec = 50;
  TKeyStr k = NumKey(500);
  FbFindKey(fb_, 1, rec, 0, k);
  ASSERT_TRUE(FilerOk);
  // The current entry goes away; the next step re-searches from it.
  FbDeleteKey(fb_, 1, 50, NumKey(500));
  // Adds 200 more keys after the delete, so the tree changes between the find and the next step.
  for (int i = 201; i <= 400; ++i) FbAddKey(fb_, 1, i, NumKey(uint32_t(i * 10)));
  int32_t r = 50;
  TKeyStr kk = NumKey(500);
  // The step starts from the deleted entry (500, 50) passed in r and kk, and still lands on its
  // neighbour, record 51 with key 510.
  FbNextKey(fb_, 1, r, kk);
  EXPECT_EQ(r, 51);
  r = 50;
  kk = NumKey(500);
  FbDeleteKey(fb_, 1, 51, NumKey(510));
  FbPrevKey(fb_, 1, r, kk);
  EXPECT_EQ(r, 49);
  FbPrevKey(fb_, 1, r, kk);
  EXPECT_EQ(r, 48);
}

TEST_F(FilerKeys, SearchAfterMakesTheNextString) {
  Create(2, false);
  FbAddKey(fb_, 1, 1, TKeyStr("AB"));
  FbAddKey(fb_, 1, 2, TKeyStr("AC"));
  FbAddKey(fb_, 1, 3, Key({'A', 0}));
  FbAddKey(fb_, 1, 4, TKeyStr("A"));
  FbAddKey(fb_, 1, 5, TKeyStr("B"));
  FbAddKey(fb_, 1, 6, Key({'B', 0}));
  FbAddKey(fb_, 1, 7, Key({255, 255}));
  // The key keeps its length. The stored order is "A" (4), "A\0" (3), "AB" (1), "AC" (2), "B" (5),
  // "B\0" (6), FF FF (7). The empty input therefore finds "A", and {FF} finds FF FF.
  struct Case {
    TKeyStr in;
    int32_t rec;
    int32_t error;
  } cases[] = {
      {TKeyStr("AB"), 2, 0},        // from "AC"
      {TKeyStr("A"), 3, 0},         // from "A" + 0
      {Key({'A', 255}), 5, 0},      // from "B": the overflowed byte is dropped
      {Key({255, 255}), 0, 10240},  // nothing can be greater
      {Key({255}), 7, 0},          {TKeyStr(""), 4, 0},
  };
  for (const Case& c : cases) {
    int32_t rec = 0;
    TKeyStr k = c.in;
    FbSearchKeyAfter(fb_, 1, rec, k);
    EXPECT_EQ(FilerError, c.error) << c.in.str();
    if (c.error == 0) {
      EXPECT_EQ(rec, c.rec) << c.in.str();
    }
  }
  int32_t rec = 0;
  TKeyStr k("A");
  // Nothing sorts below "A", so 10245 is expected.
  FbSearchKeyBefore(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10245);
  k = TKeyStr("AC");
  FbSearchKeyBefore(fb_, 1, rec, k);
  EXPECT_EQ(rec, 1);
  // A probe longer than the key still compares: the last string below FF FF 01 is FF FF.
  k = Key({255, 255, 1});
  FbSearchKeyBefore(fb_, 1, rec, k);
  EXPECT_EQ(rec, 7);
  k = TKeyStr("C");
  FbSearchKey(fb_, 1, rec, k);
  EXPECT_EQ(rec, 7);
  // No stored string is at or above FF FF 00, so 10210 is expected.
  k = Key({255, 255, 0});
  FbSearchKey(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10210);
}

TEST_F(FilerKeys, FullLeafWithRoomInTheRightSiblingAllocatesNoPage) {
  Create(10, false);
  // 63 entries: a split gives a root and two leaves of 31.
  for (uint32_t i = 0; i < 63; ++i) FbAddKey(fb_, 1, int32_t(i + 1), NumKey(i * 10));
  ASSERT_EQ(fb_->descr[1].numUsed, 3);
  // Fill the left leaf up to 62.
  for (uint32_t i = 0; i < 31; ++i) FbAddKey(fb_, 1, int32_t(100 + i), NumKey(i * 10 + 1));
  ASSERT_EQ(fb_->descr[1].numUsed, 3);
  FilerStats = TFilerStats{};
  // Key 5 goes into the full left leaf. The right leaf holds 31, so entries move right in place of
  // a split: the page count stays 3, and there are 63 + 31 + 1 = 95 entries.
  FbAddKey(fb_, 1, 500, NumKey(5));
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(fb_->descr[1].numUsed, 3);
  EXPECT_EQ(FilerStats.redistRight, 1u);
  EXPECT_EQ(FilerStats.splits, 0u);
  TFilerVerifyReport rep = FbVerify(fb_);
  EXPECT_TRUE(rep.ok()) << rep.problems[0];
  EXPECT_EQ(rep.entries[0], 95);
}

TEST_F(FilerKeys, PageSizes) {
  Create(100, false);
  // Each item takes L + 9 bytes and a page holds 62 of them plus 6 bytes: 109 * 62 + 6 = 6764. For
  // a 10-byte key, 19 * 62 + 6 = 1184.
  EXPECT_EQ(fb_->descr[1].slotSize, 109 * 62 + 6);
  EXPECT_EQ(fb_->descr[1].slotSize, 6764);
  // The first fileblock is closed before Create builds the same path again.
  FbClose(fb_);
  Create(10, false);
  EXPECT_EQ(fb_->descr[1].slotSize, 1184);
}

TEST_F(FilerKeys, DeletingEverythingFreesEveryPage) {
  Create(10, false);
  for (uint32_t i = 0; i < 2000; ++i) FbAddKey(fb_, 1, int32_t(i + 1), NumKey(i));
  // The page count at full size is the figure every freed page must add back to.
  const int32_t used = fb_->descr[1].numUsed;
  for (uint32_t i = 0; i < 2000; ++i) FbDeleteKey(fb_, 1, int32_t(i + 1), NumKey(i));
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(fb_->descr[1].rootPage, 0);
  EXPECT_EQ(fb_->descr[1].numFree, used);
  TFilerVerifyReport rep = FbVerify(fb_);
  EXPECT_TRUE(rep.ok());
  FbFlush(fb_);
  const auto size = std::filesystem::file_size(Path("K.DIX"));
  // Refilling with the same keys takes the same number of pages, all from the free list, so the
  // flushed file does not grow.
  for (uint32_t i = 0; i < 2000; ++i) FbAddKey(fb_, 1, int32_t(i + 1), NumKey(i));
  EXPECT_EQ(fb_->descr[1].numUsed, used);
  FbFlush(fb_);
  EXPECT_EQ(std::filesystem::file_size(Path("K.DIX")), size);
}

// Pages are held in memory as laid out in the file, L + 9 bytes per item for
// keys of 4, 30 and 100 bytes: after splits, merges and a flush, every page
// of every tree reads in the cache exactly as its bytes in the index file up
// to its last item, and the trees verify again from a cold cache.
TEST_F(FilerIndex, CachedPagesAreTheFileBytes) {
  Create();
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) Add(RandomRow(rng, 20000));
  std::vector<int32_t> live;
  for (auto& [n, r] : rows_) live.push_back(n);
  std::shuffle(live.begin(), live.end(), rng);
  for (size_t i = 0; i < live.size() / 2; ++i) Remove(live[i]);
  FbFlush(fb_);
  ASSERT_TRUE(FilerOk) << FilerError;
  // The pages as cached, against the file once it is closed (Windows lets
  // nobody else read a file held alone).
  TFilePieces cached;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    // Bytes from one item to the next: the key length plus the per-item overhead.
    const int stride = fb_->descr[size_t(k)].keyLen + kItOverhead;
    // A depth-first walk from the root, using a stack.
    std::vector<int32_t> todo{fb_->descr[size_t(k)].rootPage};
    int pages = 0;
    while (!todo.empty()) {
      const int32_t p = todo.back();
      todo.pop_back();
      const uint8_t* pg = FilerGetPage(fb_, k, p);
      ASSERT_NE(pg, nullptr) << FilerError;
      const int n = FilerPageCount(pg);
      // Only the header and the n used items are compared, and at is the page's offset in the
      // index file.
      const size_t len = size_t(kPgItems + n * stride), at = size_t(FbPagePos(fb_, k, p));
      cached.emplace_back(at, std::vector<uint8_t>(pg, pg + len));
      // Child 0 is the page's left child; child i for i from 1 to n is in item i. A zero means no
      // child, as on a leaf.
      for (int i = 0; i <= n; ++i) {
        const int32_t child =
            FilerGetI32(i == 0 ? pg + kPgLeftChild : FilerPageItem(pg, i, stride) + kItChild);
        if (child != 0) todo.push_back(child);
      }
      pages++;
    }
    // More than 10 pages per tree shows the splits and merges really built multi-level trees.
    EXPECT_GT(pages, 10);
  }
  FbClose(fb_);
  ASSERT_TRUE(FilerOk) << FilerError;
  ASSERT_TRUE(PiecesMatchFile(Path("T.DIX"), cached));
  Open();
  Verify("reopened");
}

}  // namespace
