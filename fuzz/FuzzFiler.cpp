/*
 * Checks the fileblock engine on one opened table. Exercise reads every record; Inspect then walks
 * each key in both directions and, when the verifier calls the trees sound, keeps an ordered set
 * per key as the model of its entries. A writable, sound fileblock goes to Mutate, which runs up
 * to 64 operations decoded from the input, predicts each result from the model, and checks trees
 * against the model after reopens and at the end. Read-only and unsound fileblocks get only probes
 * that must not crash. The engine reports through the global FilerOk and FilerError, so an
 * expected failure is followed by FilerReset before later checks.
 */
#include "FuzzFiler.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "BFFields.h"

namespace fuzz {

TFilerKeyBuilder TableKeyBuilder() {
  // Key builder for FbVerify: it copies the stored record, runs BFScramble with the block's
  // scrambleKey over the copy, and builds key `key` from that, leaving the stored bytes untouched.
  return [](TFileBlock* b, const uint8_t* stored, int key, TKeyStr& out) {
    std::vector<uint8_t> plain(stored, stored + b->recLen());
    BFScramble(plain.data(), b->recLen(), b->scrambleKey);
    out = BFBuildKey(b, plain.data(), key);
    return true;
  };
}

namespace {

// One budget is shared by both walks of every key, so a looping tree stops the input after 200000
// entries in total.
constexpr size_t kWalkCap = 200000;  // entries over all keys of one input
constexpr int32_t kRecordCap = 100000;
constexpr int32_t kModelMaxRec = 100000000;

struct Entry {
  std::string key;
  int32_t rec;
};

// Order of the B-tree: key bytes, then (duplicates keys only) record number.
struct EntryLess {
  // With dup false, entries with equal key bytes are equal whatever their records, so the set
  // keeps one; e.g. ("A", 3) and ("A", 5) on such a key give a set of one but a walk of two.
  bool dup;
  bool operator()(const Entry& a, const Entry& b) const {
    int c = FilerCompareKeys(reinterpret_cast<const uint8_t*>(a.key.data()), static_cast<int>(a.key.size()),
                             reinterpret_cast<const uint8_t*>(b.key.data()), static_cast<int>(b.key.size()));
    if (c != 0) return c < 0;
    return dup && a.rec < b.rec;
  }
};
using Model = std::set<Entry, EntryLess>;

std::string Describe(const char* what, int key) {
  return std::string(what) + " (key " + std::to_string(key) + ", error " + std::to_string(FilerError) + ")";
}

// Walks key k from one end to the other. False when an engine error (other
// than reaching the end) or the cap stopped it.
bool Walk(TFileBlock* fb, int k, bool forward, std::vector<Entry>& out, size_t& budget) {
  out.clear();
  // Clearing the key puts the cursor at an end, so the first next or previous call returns the
  // first or last entry.
  FbClearKey(fb, k);
  if (!FilerOk) return false;
  int32_t rec = 0;
  TKeyStr key;
  for (;;) {
    if (forward) {
      FbNextKey(fb, k, rec, key);
    } else {
      FbPrevKey(fb, k, rec, key);
    }
    // Any error ends the walk; only end-of-index going forward, or start-of-index going backward,
    // counts as reaching the end.
    if (!FilerOk) return FilerError == (forward ? kFbErrEndOfIndex : kFbErrStartOfIndex);
    out.push_back({key.str(), rec});
    // The entry that used up the budget is kept, then the walk stops as failed.
    if (budget == 0) return false;
    --budget;
  }
}

void ReadAllRecords(TFileBlock* fb) {
  // Records are numbered from 1 and read while n < len, at most kRecordCap of them; results are
  // discarded, because only the reads themselves are exercised.
  int32_t len = FbFileLen(fb);
  if (!FilerOk) return;
  (void)FbUsedRecs(fb);
  std::vector<uint8_t> rec(static_cast<size_t>(std::max(fb->recLen(), 1)));
  for (int32_t n = 1; n < len && n <= kRecordCap; ++n) {
    FbGetRec(fb, n, rec.data());
    // A short read means the file ends before its length says; other errors leave the loop
    // running.
    if (!FilerOk && FilerError == kFlErrShortRead) break;  // the file ends early
    (void)FbRecLink(fb, n);
  }
}

struct State {
  bool sound = false;         // the trees verified and the walks agreed
  std::vector<Model> models;  // per key (index 0 unused)
};

// Walks every key both ways and, when the verifier finds the trees sound,
// checks the walks against each other and against the key headers.
State Inspect(TFileBlock* fb) {
  State st;
  // Only this plain verify decides soundness; the second pass with the key builder runs for its
  // own checks, and its report is dropped.
  TFilerVerifyReport plain = FbVerify(fb);
  FilerReset();
  (void)FbVerify(fb, TableKeyBuilder());
  FilerReset();

  size_t budget = kWalkCap;
  bool walksOk = true;
  bool recsInRange = true;
  // One model per key, with index 0 unused so key numbers index directly; a key whose walks fail
  // keeps an empty model.
  st.models.resize(static_cast<size_t>(fb->numKeys) + 1, Model(EntryLess{false}));
  for (int k = 1; k <= fb->numKeys; ++k) {
    std::vector<Entry> fwd, bwd;
    bool f = Walk(fb, k, true, fwd, budget);
    bool b = Walk(fb, k, false, bwd, budget);
    FilerReset();
    if (!f || !b) {
      walksOk = false;
      continue;
    }
    const bool dup = fb->descr[static_cast<size_t>(k)].dupAllowed != 0;
    Model m(EntryLess{dup});
    for (const Entry& e : fwd) {
      // A record number below 0 or above kModelMaxRec marks the state unsound even though the tree
      // verified.
      if (e.rec < 0 || e.rec > kModelMaxRec) recsInRange = false;
      m.insert(e);
    }
    if (plain.ok()) {
      // A verified tree must walk exactly the count its header gives, hold no two entries the
      // model calls equal, give the same entries backwards, and follow the model's order.
      FUZZ_CHECK(fwd.size() == static_cast<size_t>(fb->descr[static_cast<size_t>(k)].numKeys),
                 Describe("a sound tree walks to another count than its header says", k));
      FUZZ_CHECK(m.size() == fwd.size(), Describe("a sound tree walks to equal or unordered entries", k));
      std::reverse(bwd.begin(), bwd.end());
      bool same = bwd.size() == fwd.size();
      for (size_t i = 0; same && i < fwd.size(); ++i)
        same = fwd[i].key == bwd[i].key && fwd[i].rec == bwd[i].rec;
      FUZZ_CHECK(same, Describe("walking a sound tree backwards differs from forwards", k));
      auto it = m.begin();
      for (size_t i = 0; i < fwd.size(); ++i, ++it)
        FUZZ_CHECK(it->key == fwd[i].key && it->rec == fwd[i].rec,
                   Describe("a sound tree walks out of order", k));
    }
    st.models[static_cast<size_t>(k)] = std::move(m);
  }
  // Mutate needs all three, because its predictions rely on a complete model.
  st.sound = plain.ok() && walksOk && recsInRange;
  return st;
}

void CheckAgainstModel(TFileBlock* fb, const State& st, const char* when) {
  TFilerVerifyReport rep = FbVerify(fb);
  FilerReset();
  // Only the first problem is quoted in the failure message.
  std::string first = rep.problems.empty() ? "" : rep.problems.front();
  FUZZ_CHECK(rep.ok(), std::string("trees unsound ") + when + ": " + first + " (error " +
                           std::to_string(rep.error) + ")");
  size_t budget = kWalkCap;
  // The budget restarts here; any walk failure aborts, because the model says the tree was sound.
  for (int k = 1; k <= fb->numKeys; ++k) {
    std::vector<Entry> fwd;
    FUZZ_CHECK(Walk(fb, k, true, fwd, budget), Describe("a walk failed", k));
    FilerReset();
    const Model& m = st.models[static_cast<size_t>(k)];
    FUZZ_CHECK(fwd.size() == m.size(),
               Describe((std::string("entry count differs from the model ") + when).c_str(), k));
    auto it = m.begin();
    for (size_t i = 0; i < fwd.size(); ++i, ++it)
      FUZZ_CHECK(it->key == fwd[i].key && it->rec == fwd[i].rec,
                 Describe((std::string("entries differ from the model ") + when).c_str(), k));
  }
}

// FbFindKey against the model: exact, next greater, greatest smaller.
void CheckFind(TFileBlock* fb, int k, const Model& m, const Entry& probe, int dir) {
  int32_t rec = probe.rec;
  TKeyStr key(probe.key);
  FbFindKey(fb, k, rec, dir, key);
  // The model's order applies, so on a key without duplicates a probe ("A", 9) matches ("A", 3)
  // and the engine must return record 3.
  auto exact = m.find(probe);
  const Entry* want = nullptr;
  if (exact != m.end()) {
    want = &*exact;
  } else if (dir > 0) {
    // dir > 0 expects the first entry after the probe; dir < 0 expects the last entry before it,
    // the one ahead of lower_bound.
    auto it = m.upper_bound(probe);
    if (it != m.end()) want = &*it;
  } else if (dir < 0) {
    auto it = m.lower_bound(probe);
    if (it != m.begin()) want = &*std::prev(it);
  }
  if (want == nullptr) {
    // With no expected entry the find must fail with the end, start or exact-miss error that
    // matches dir.
    const int32_t code = dir > 0 ? kFbErrEndOfIndex : dir < 0 ? kFbErrStartOfIndex : kFbErrFindExact;
    FUZZ_CHECK(!FilerOk && FilerError == code, Describe("a find reported an entry the model lacks", k));
  } else {
    FUZZ_CHECK(FilerOk, Describe("a find missed an entry of the model", k));
    // On an exact hit the key is the probe's own, so only the record is compared; otherwise the
    // returned key must equal the model's.
    FUZZ_CHECK(rec == want->rec && (exact != m.end() || key.str() == want->key),
               Describe("a find returned the wrong entry", k));
  }
  FilerReset();
}

bool Reopen(TFileBlock*& fb, const std::string& name, const ExerciseOptions& opt) {
  // Close and open must both succeed, since Reopen is reached only from a sound state; a failure
  // aborts, so it never returns false.
  FbClose(fb);
  FUZZ_CHECK(FilerOk, "closing a sound fileblock failed (" + std::to_string(FilerError) + ")");
  fb = FbOpen(name, opt.readOnly, opt.network, opt.saveMode, opt.lockFree);
  FUZZ_CHECK(fb != nullptr,
             "reopening a cleanly closed fileblock failed (" + std::to_string(FilerError) + ")");
  return true;
}

void Mutate(TFileBlock*& fb, const std::string& name, Reader& ops, State& st, const ExerciseOptions& opt) {
  // Only network fileblocks are locked; the lock is held over every operation except while op 8
  // reopens.
  const bool locks = fb->net != nullptr;
  auto lock = [&] {
    if (!locks) return;
    FbLock(fb);
    FUZZ_CHECK(FilerOk, "write lock on a sound fileblock failed (" + std::to_string(FilerError) + ")");
  };
  auto unlock = [&] {
    if (!locks) return;
    FbUnlock(fb);
    FUZZ_CHECK(FilerOk, "unlock failed (" + std::to_string(FilerError) + ")");
  };
  // A record number from the input when it names a live record, else 0.
  auto pickLive = [&]() -> int32_t {
    const int32_t len = FbFileLen(fb);
    if (len <= 1) return 0;
    // n lies in 1..len-1, e.g. len 10 gives 1..9; a nonzero link or a read error gives 0, which
    // callers skip.
    const int32_t n = 1 + static_cast<int32_t>(ops.U16() % static_cast<uint32_t>(len - 1));
    if (FbRecLink(fb, n) != 0 || !FilerOk) {
      FilerReset();
      return 0;
    }
    return n;
  };
  lock();
  const int32_t recLen = fb->recLen();
  for (int step = 0; step < 64 && ops.Left() > 0; ++step) {
    // Each step reads an operation byte and, when the fileblock has keys, a key byte; key
    // operations 0..3 are skipped when there are no keys.
    const uint8_t op = ops.U8() % 9;
    const int k = fb->numKeys ? 1 + ops.U8() % fb->numKeys : 0;
    if (op <= 3 && k == 0) continue;
    Model* m = k ? &st.models[static_cast<size_t>(k)] : nullptr;
    const int keyLen = k ? fb->descr[static_cast<size_t>(k)].keyLen : 0;
    switch (op) {
      case 0: {  // insert a key
        // One byte over the key length, as the engine gets it (a key string
        // holds at most 100 bytes).
        Entry e{TKeyStr(ops.Bytes(ops.U8() % (keyLen + 2))).str(), 1 + static_cast<int32_t>(ops.U16())};
        FbAddKey(fb, k, e.rec, TKeyStr(e.key));
        // Key lengths of 0..keyLen+1 are drawn, so some keys are one byte too long and must be
        // refused; record numbers run 1..65536.
        if (static_cast<int>(e.key.size()) > keyLen) {
          FUZZ_CHECK(!FilerOk && FilerError == kFbErrKeyTooLong,
                     Describe("an over-long key was not refused", k));
        } else if (m->count(e)) {
          FUZZ_CHECK(!FilerOk && FilerError == kFbErrDuplicateKey,
                     Describe("a present entry was inserted again", k));
        } else {
          FUZZ_CHECK(FilerOk, Describe("inserting a new entry failed", k));
          m->insert(e);
        }
        break;
      }
      case 1: {  // delete a key (an existing one, or one from the input)
        Entry e;
        const uint16_t pick = ops.U16();
        // The low bit of pick chooses between an entry the model holds, at position (pick >> 1)
        // mod size, and a key and record read from the input.
        if (!m->empty() && (pick & 1)) {
          auto it = m->begin();
          std::advance(it, (pick >> 1) % m->size());
          e = *it;
        } else {
          e = {ops.Bytes(ops.U8() % (keyLen + 1)), 1 + static_cast<int32_t>(ops.U16())};
        }
        FbDeleteKey(fb, k, e.rec, TKeyStr(e.key));
        auto it = m->find(e);
        if (it == m->end()) {
          // An absent entry may fail with any error; only success is reported.
          FUZZ_CHECK(!FilerOk, Describe("deleting an absent entry succeeded", k));
        } else {
          FUZZ_CHECK(FilerOk, Describe("deleting a present entry failed", k));
          m->erase(it);
        }
        break;
      }
      case 2: {  // find with a direction
        Entry probe{ops.Bytes(ops.U8() % (keyLen + 1)), static_cast<int32_t>(ops.U16())};
        const uint16_t pick = ops.U16();
        if (!m->empty() && (pick & 1)) {
          auto it = m->begin();
          std::advance(it, (pick >> 1) % m->size());
          probe = *it;
        }
        // The direction byte mod 3, minus 1, gives -1, 0 or 1.
        CheckFind(fb, k, *m, probe, static_cast<int>(ops.U8() % 3) - 1);
        break;
      }
      case 3: {  // searches by key string only
        int32_t rec = 0;
        TKeyStr key(ops.Bytes(ops.U8() % (keyLen + 1)));
        TKeyStr key2 = key;
        // Only crashes or hangs are caught here; results and errors are not checked.
        FbSearchKeyAfter(fb, k, rec, key);
        FilerReset();
        FbSearchKeyBefore(fb, k, rec, key2);
        FilerReset();
        break;
      }
      case 4: {  // add a record
        // Record operations leave the models as they are, so the later CheckAgainstModel calls
        // require that adding, deleting or rewriting records alters no tree.
        std::string r = ops.Bytes(static_cast<size_t>(recLen));
        r.resize(static_cast<size_t>(recLen), '\0');
        // Short input is padded with zeros, and the first four bytes are always zero in what is
        // written.
        std::memset(r.data(), 0, 4);
        const int32_t before = FbUsedRecs(fb);
        int32_t n = FbAddRec(fb, r.data());
        FUZZ_CHECK(FilerOk && n > 0, "adding a record failed (" + std::to_string(FilerError) + ")");
        FUZZ_CHECK(FbUsedRecs(fb) == before + 1, "the record count did not grow by one");
        break;
      }
      case 5: {  // delete a live record
        const int32_t n = pickLive();
        if (n == 0) break;
        const int32_t before = FbUsedRecs(fb);
        FbDeleteRec(fb, n);
        FUZZ_CHECK(FilerOk && FbUsedRecs(fb) == before - 1, "deleting a live record failed");
        break;
      }
      case 6: {  // rewrite a live record
        const int32_t n = pickLive();
        if (n == 0) break;
        std::string r = ops.Bytes(static_cast<size_t>(recLen));
        r.resize(static_cast<size_t>(recLen), '\0');
        std::memset(r.data(), 0, 4);
        FbPutRec(fb, n, r.data(), false);
        FUZZ_CHECK(FilerOk, "rewriting a live record failed");
        std::string back(static_cast<size_t>(recLen), '\0');
        FbGetRec(fb, n, back.data());
        // Every byte, the four zeroed ones included, must read back as written.
        FUZZ_CHECK(FilerOk && back == r, "a rewritten record reads back differently");
        break;
      }
      case 7:
        FbFlush(fb);
        FUZZ_CHECK(FilerOk, "flush failed (" + std::to_string(FilerError) + ")");
        break;
      case 8:
        unlock();
        // The lock is released first and taken again after, because the fileblock is closed and
        // reopened in between.
        Reopen(fb, name, opt);
        CheckAgainstModel(fb, st, "after a reopen");
        lock();
        break;
    }
  }
  unlock();
  Trace("operations checked against the model");
  CheckAgainstModel(fb, st, "after the operations");
  // The final reopen checks that what close wrote out still matches the model.
  Reopen(fb, name, opt);
  CheckAgainstModel(fb, st, "after the final reopen");
}

}  // namespace

void Exercise(TFileBlock*& fb, const std::string& name, Reader& ops, const ExerciseOptions& opt) {
  ReadAllRecords(fb);
  FilerReset();
  State st = Inspect(fb);
  Trace(std::string("opened: keys ") + std::to_string(fb->numKeys) + (st.sound ? " sound" : " unsound") +
        (fb->net ? " network" : "") + (fb->readOnly ? " read-only" : ""));
  const bool writable = !fb->readOnly;
  if (!writable) {
    // A write on a read-only fileblock is refused and changes nothing.
    std::vector<uint8_t> rec(static_cast<size_t>(std::max(fb->recLen(), 1)), 0);
    // The probe record is all zeros and at least one byte long even when recLen is 0.
    const int32_t n = FbAddRec(fb, rec.data());
    FUZZ_CHECK(!FilerOk && n == 0 && FilerError == kFbErrReadOnly, "a read-only fileblock took a record");
    FilerReset();
  } else if (opt.mutate && st.sound) {
    Mutate(fb, name, ops, st, opt);
  } else if (opt.mutate) {
    // Unsound trees: the operations must still neither crash nor hang.
    const bool locks = fb->net != nullptr;
    if (locks) FbLock(fb);
    for (int step = 0; step < 16 && ops.Left() > 0 && fb->numKeys > 0; ++step) {
      const int k = 1 + ops.U8() % fb->numKeys;
      // At most 16 steps, with keys of up to 100 bytes and any 32-bit record number, negative ones
      // included; each error is reset and every outcome is ignored.
      TKeyStr key(ops.Bytes(ops.U8() % 101));
      const int32_t rec = static_cast<int32_t>(ops.U32());
      if (ops.U8() & 1) {
        FbAddKey(fb, k, rec, key);
      } else {
        FbDeleteKey(fb, k, rec, key);
      }
      FilerReset();
    }
    if (locks) FbUnlock(fb);
    FilerReset();
  }
  // Mutate may have replaced fb through Reopen; the caller's current pointer is closed and set to
  // null either way.
  if (fb) FbClose(fb);
  fb = nullptr;
  FilerReset();
}

}  // namespace fuzz
