// Filer: the index verifier. Walks the data free chain and every key's free
// chain and tree, and, given a key builder, checks that every live record has
// exactly its key in every index.
#include <algorithm>
#include <cstring>
#include <string>

#include "FilerFormat.h"
#include "FilerInternal.h"

namespace {

// Problem stores at most this many messages plus one closing marker, so the list never grows past
// 201 strings.
constexpr size_t kMaxProblems = 200;

// One decoded page item; in slot 0 only child is used, as the page's left child link.
struct VItem {
  int32_t rec = 0;
  int32_t child = 0;
  uint8_t len = 0;
  uint8_t key[kFilerMaxKeyLen] = {};
};

// A tree entry kept for CheckRecords, with its key bytes held as a string.
struct Entry {
  int32_t rec;
  std::string key;
};

class Verifier {
 public:
  // Keeps references to the builder and the report, so both must outlive the Verifier; FbVerify's
  // locals do.
  Verifier(TFileBlock* fb, const TFilerKeyBuilder& builder, TFilerVerifyReport& rep)
      : fb_(fb), builder_(builder), rep_(rep) {}

  // The data check must run first because it fills live_, which CheckRecords needs; key k is
  // reported in slot k-1. Engine resets each error so the walk can go on, so the first error saved
  // in rep_.error is raised again at the end.
  void Run() {
    VerifyData();
    rep_.entries.assign(fb_->numKeys, 0);
    rep_.depths.assign(fb_->numKeys, 0);
    for (int k = 1; k <= fb_->numKeys; ++k) VerifyKey(k);
    if (rep_.error) {
      FilerOk = false;
      FilerError = rep_.error;
    }
  }

 private:
  void Problem(std::string s) {
    if (rep_.problems.size() < kMaxProblems) rep_.problems.push_back(std::move(s));
    else if (rep_.problems.size() == kMaxProblems) rep_.problems.push_back("... further problems not listed");
  }

  // Takes an engine error raised while walking, so the walk can go on.
  bool Engine(const std::string& where) {
    // Returns false when no error is pending. Only the first error code goes into the report; each
    // error gets its own problem line.
    if (FilerOk) return false;
    if (!rep_.error) rep_.error = FilerError;
    Problem(where + ": engine error " + std::to_string(FilerError));
    FilerReset();
    return true;
  }

  // state: 0 unseen, 1 on the free chain, 2 in use / in the tree.
  void WalkFreeChain(int d, std::vector<uint8_t>& state, const std::string& what) {
    // Follows links from firstFree until -1; each free slot's first four bytes hold the next link.
    // Slot d 0 is the data file, any other d is key d's index pages. A link out of range or a slot
    // reached twice ends the walk. The step count is still compared with numFree, so numFree 3
    // with chain 5 -> 2 -> -1 reports 2 against 3.
    const TFileDescr& ds = fb_->descr[static_cast<size_t>(d)];
    int32_t cur = ds.firstFree;
    int32_t steps = 0;
    while (cur != -1) {
      if (cur < 1 || cur > ds.numUsed) {
        Problem(what + ": free chain link " + std::to_string(cur) + " outside 1.." +
                std::to_string(ds.numUsed));
        break;
      }
      if (state[static_cast<size_t>(cur)] != 0) {
        Problem(what + ": free chain reaches slot " + std::to_string(cur) + " twice");
        break;
      }
      state[static_cast<size_t>(cur)] = 1;
      ++steps;
      uint8_t link[4];
      int64_t pos = d == 0 ? FbRecPos(fb_, cur) : FbPagePos(fb_, d, cur);
      FbReadAt(d == 0 ? fb_->dataFile : fb_->indexFile, pos, 4, link);
      if (Engine(what + ": free slot " + std::to_string(cur))) break;
      cur = FilerGetI32(link);
    }
    if (steps != ds.numFree)
      Problem(what + ": free chain holds " + std::to_string(steps) + " slots, header says " +
              std::to_string(ds.numFree));
  }

  // Slots the header claims must lie inside the file, else nothing is walked
  // (and nothing sized by a damaged count is allocated).
  bool FitsFile(TFilerFile& f, int64_t end, const std::string& what) {
    // end is the byte just past the last claimed slot, compared in 64 bits against the file size.
    int32_t size = FlSize(f);
    if (Engine(what + ": file size")) return false;
    if (end > size) {
      Problem(what + ": header claims slots up to byte " + std::to_string(end) + ", the file holds " +
              std::to_string(size));
      return false;
    }
    return true;
  }

  // A read that met a range another program keeps locked (a record it
  // edits): not damage.
  static bool LockedRange() {
    // Only an OS lock violation counts here; any other error stays pending for Engine.
    return !FilerOk && FilerError == kFlErrOs && FilerOsError == plat::kErrLockViolation;
  }

  // Reads record r as the table layer does: when another program keeps its
  // first four bytes locked, the rest is read and the link taken as 0 (a
  // record being edited is live).
  void ReadRecordAround(int32_t r, uint8_t* out, int32_t len) {
    // A locked read clears the error, zeroes the link so the record counts as live, and rereads
    // the bytes from kRecFields on.
    FbReadAt(fb_->dataFile, FbRecPos(fb_, r), static_cast<uint32_t>(len), out);
    if (!LockedRange()) return;
    FilerReset();
    std::memset(out, 0, 4);
    FbReadAt(fb_->dataFile, FbRecPos(fb_, r) + kRecFields, static_cast<uint32_t>(len - kRecFields),
             out + kRecFields);
  }

  // When the size check fails, live_ stays empty and CheckRecords then skips every key. live_ and
  // state are indexed by slot number, so slot 0 is unused.
  void VerifyData() {
    const TFileDescr& d = fb_->descr[0];
    const int32_t used = d.numUsed, len = d.slotSize;
    live_.clear();
    if (!FitsFile(fb_->dataFile, FbRecPos(fb_, used) + len, "data")) return;
    live_.assign(static_cast<size_t>(used) + 1, 0);
    std::vector<uint8_t> state(static_cast<size_t>(used) + 1, 0);
    WalkFreeChain(0, state, "data");
    // Records in blocks: one read for many records.
    const int32_t block = std::max<int32_t>(1, (1 << 20) / len);
    std::vector<uint8_t> buf(static_cast<size_t>(block) * static_cast<size_t>(len));
    for (int32_t first = 1; first <= used; first += block) {
      int32_t cnt = std::min(block, used - first + 1);
      FbReadAt(fb_->dataFile, FbRecPos(fb_, first), static_cast<uint32_t>(cnt * len), buf.data());
      // Only the four link bytes of each record are read again, since only the link is used below.
      // A locked link is counted and taken as 0. The loop stops at the first other error, which
      // Engine then takes.
      if (LockedRange()) {
        // Some record of the block is locked: record by record instead.
        FilerReset();
        for (int32_t i = 0; i < cnt && FilerOk; ++i) {
          uint8_t* p = buf.data() + static_cast<size_t>(i) * static_cast<size_t>(len);
          FbReadAt(fb_->dataFile, FbRecPos(fb_, first + i), 4, p);
          if (LockedRange()) {
            FilerReset();
            std::memset(p, 0, 4);
            rep_.lockedRecords++;
          }
        }
      }
      // Any other engine error ends the data check, so records in later blocks are not counted.
      if (Engine("data: records " + std::to_string(first) + ".." + std::to_string(first + cnt - 1))) return;
      for (int32_t i = 0; i < cnt; ++i) {
        int32_t r = first + i;
        int32_t link = FilerGetI32(buf.data() + static_cast<size_t>(i) * static_cast<size_t>(len));
        bool onChain = state[static_cast<size_t>(r)] == 1;
        // Link 0 marks a live record. A nonzero link means deleted, and the slot must then be
        // marked 1 by the free chain walk.
        if (link == 0) {
          if (onChain) Problem("data: record " + std::to_string(r) + " is on the free chain but live");
          live_[static_cast<size_t>(r)] = 1;
          rep_.records++;
        } else if (!onChain) {
          Problem("data: record " + std::to_string(r) + " is deleted but not on the free chain");
        }
      }
    }
    // Widened to 64 bits so the header's live count cannot overflow.
    if (rep_.records != int64_t{used} - d.numFree)
      Problem("data: " + std::to_string(rep_.records) + " live records, header says " +
              std::to_string(int64_t{used} - d.numFree));
  }

  // Key bytes decide first. When duplicates are allowed, equal keys are split by record number
  // through a wrapping subtraction read as signed: rec 7 against rec 3 gives 4, so 1. Without
  // duplicates equal keys give 0, which VisitItem reports as a repeat.
  int Compare(const TFileDescr& d, const VItem& a, const VItem& b) {
    int r = FilerCompareKeys(a.key, a.len, b.key, b.len);
    if (r == 0 && d.dupAllowed) {
      int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(a.rec) - static_cast<uint32_t>(b.rec));
      r = diff < 0 ? -1 : (diff > 0 ? 1 : 0);
    }
    return r;
  }

  // Walk calls this in key order across all pages, so prev_ carries over between pages and each
  // entry must sort strictly after the one before it.
  void VisitItem(int k, const TFileDescr& d, const VItem& it, int32_t page) {
    if (havePrev_) {
      int c = Compare(d, prev_, it);
      if (c >= 0)
        Problem(KeyName(k) + ": page " + std::to_string(page) + " entry (rec " + std::to_string(it.rec) +
                ") " + (c == 0 ? "repeats" : "sorts before") + " the entry before it");
    }
    prev_ = it;
    havePrev_ = true;
    count_++;
    if (builder_) entries_.push_back({it.rec, std::string(reinterpret_cast<const char*>(it.key), it.len)});
  }

  static std::string KeyName(int k) { return "key " + std::to_string(k); }

  // In order through the subtree; false stops the walk of this key.
  bool Walk(int k, int32_t page, int level, std::vector<uint8_t>& state) {
    const TFileDescr& d = fb_->descr[static_cast<size_t>(k)];
    const std::string where = KeyName(k) + ": page " + std::to_string(page);
    if (level >= kFilerMaxDepth) {
      Problem(where + " lies deeper than " + std::to_string(kFilerMaxDepth) + " levels");
      return false;
    }
    if (page < 1 || page > d.numUsed) {
      Problem(where + " outside 1.." + std::to_string(d.numUsed));
      return false;
    }
    uint8_t& st = state[static_cast<size_t>(page)];
    if (st != 0) {
      Problem(where + (st == 1 ? " is in the tree and on the free chain" : " is reached twice"));
      return false;
    }
    st = 2;
    treePages_++;
    uint8_t* pg = FilerGetPage(fb_, k, page);
    if (!pg) {
      Engine(where);
      return false;
    }
    int n = FilerPageCount(pg);
    // Slot 0 holds the left child, and item i's child lies to the right of its key. An inner page
    // needs n+1 children and a leaf needs none.
    std::vector<VItem> items(static_cast<size_t>(n) + 1);
    int children = 0;
    items[0].child = FilerGetI32(pg + kPgLeftChild);
    for (int i = 1; i <= n; ++i) {
      const uint8_t* it = FilerPageItem(pg, i, d.keyLen + kItOverhead);
      VItem& v = items[static_cast<size_t>(i)];
      v.rec = FilerGetI32(it + kItRec);
      v.child = FilerGetI32(it + kItChild);
      // The stored length is capped at the key's defined length before the bytes are copied.
      v.len = std::min<uint8_t>(it[kItKeyLen], d.keyLen);
      std::memcpy(v.key, it + kItKey, v.len);
    }
    for (int i = 0; i <= n; ++i)
      if (items[static_cast<size_t>(i)].child != 0) children++;
    if (n == 0) Problem(where + " holds no items");
    // An underfull page is counted, not reported, and the root is exempt: itemsPerPage 9 gives a
    // limit of 4, so a page with 3 items counts.
    if (page != d.rootPage && n < d.itemsPerPage / 2) rep_.underfullPages++;
    if (children != 0 && children != n + 1) {
      Problem(where + " mixes leaf and inner links");
      return false;
    }
    if (children == 0) {
      // The first leaf sets the depth, with the root at 1, and every later leaf must match it.
      if (leafDepth_ < 0) leafDepth_ = level + 1;
      else if (leafDepth_ != level + 1)
        Problem(where + " is a leaf at depth " + std::to_string(level + 1) + ", others at " +
                std::to_string(leafDepth_));
    }
    for (int i = 0; i <= n; ++i) {
      const VItem& v = items[static_cast<size_t>(i)];
      // In-order walk: each child subtree comes before the item to its right.
      if (v.child != 0 && !Walk(k, v.child, level + 1, state)) return false;
      if (i < n) VisitItem(k, d, items[static_cast<size_t>(i) + 1], page);
    }
    return true;
  }

  void VerifyKey(int k) {
    const TFileDescr& d = fb_->descr[static_cast<size_t>(k)];
    // Rows are zero-filled whole, so the file holds every page used in full.
    if (!FitsFile(fb_->indexFile, FbPagePos(fb_, k, d.numUsed) + d.slotSize, KeyName(k))) return;
    // A negative used count is clamped to 0 so the vector stays small.
    std::vector<uint8_t> state(static_cast<size_t>(std::max(d.numUsed, 0)) + 1, 0);
    WalkFreeChain(k, state, KeyName(k));
    havePrev_ = false;
    count_ = 0;
    treePages_ = 0;
    leafDepth_ = -1;
    entries_.clear();
    // A root page of 0 is an empty tree, which is complete with 0 entries.
    bool complete = d.rootPage == 0 || Walk(k, d.rootPage, 0, state);
    rep_.entries[static_cast<size_t>(k) - 1] = count_;
    rep_.depths[static_cast<size_t>(k) - 1] = std::max(leafDepth_, 0);
    // After an incomplete walk the counts are partial, so only entries and depth are reported.
    if (!complete) return;
    if (count_ != d.numKeys)
      Problem(KeyName(k) + ": tree holds " + std::to_string(count_) + " entries, header says " +
              std::to_string(d.numKeys));
    // Tree pages plus free pages must equal numUsed, so no page is lost or counted twice.
    if (treePages_ + d.numFree != d.numUsed)
      Problem(KeyName(k) + ": " + std::to_string(treePages_) + " tree pages and " +
              std::to_string(d.numFree) + " free pages, header says " + std::to_string(d.numUsed) + " used");
    if (builder_) CheckRecords(k);
  }

  // Every live record has exactly its own key; every entry names a live record.
  void CheckRecords(int k) {
    // Skips the check when the data file failed its size check.
    if (live_.size() != static_cast<size_t>(fb_->descr[0].numUsed) + 1) return;
    // Sorting by record lets one pass pair each record with its entries.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.rec < b.rec; });
    const int32_t used = fb_->descr[0].numUsed, len = fb_->descr[0].slotSize;
    std::vector<uint8_t> rec(static_cast<size_t>(len));
    size_t e = 0;
    for (const Entry& x : entries_)
      if (x.rec < 1 || x.rec > used || !live_[static_cast<size_t>(x.rec)])
        Problem(KeyName(k) + ": entry points at record " + std::to_string(x.rec) + ", which is not live");
    // e skips entries below r and n counts the entries for r: with entries {2,2,5}, record 2
    // reports 2 entries.
    for (int32_t r = 1; r <= used; ++r) {
      while (e < entries_.size() && entries_[e].rec < r) ++e;
      size_t n = 0;
      while (e + n < entries_.size() && entries_[e + n].rec == r) ++n;
      if (!live_[static_cast<size_t>(r)]) continue;
      const std::string where = KeyName(k) + ": record " + std::to_string(r);
      if (n != 1) {
        Problem(where + " has " + std::to_string(n) + " entries");
        continue;
      }
      ReadRecordAround(r, rec.data(), len);
      if (Engine(where)) return;
      TKeyStr built;
      // A key the builder cannot make is reported and its record skipped.
      if (!builder_(fb_, rec.data(), k, built)) {
        Problem(where + ": key cannot be built");
        continue;
      }
      if (built.view() != entries_[e].key) Problem(where + " is indexed under another key");
    }
  }

  TFileBlock* fb_;
  const TFilerKeyBuilder& builder_;
  TFilerVerifyReport& rep_;
  // One byte per data slot, set to 1 for a live record.
  std::vector<uint8_t> live_;
  // The last item visited in the current key, used for the order check.
  VItem prev_;
  bool havePrev_ = false;
  int64_t count_ = 0;
  int32_t treePages_ = 0;
  int leafDepth_ = -1;
  std::vector<Entry> entries_;
};

}  // namespace

// If the call check fails, the report holds only the error and one problem line; otherwise the
// Verifier fills it.
TFilerVerifyReport FbVerify(TFileBlock* fb, const TFilerKeyBuilder& builder) {
  TFilerVerifyReport rep;
  TFbCall call(fb, kChkFb | kChkReadLock);
  if (!call.ok()) {
    rep.error = FilerError;
    rep.problems.push_back("no valid fileblock: engine error " + std::to_string(FilerError));
    return rep;
  }
  Verifier(fb, builder, rep).Run();
  return rep;
}
