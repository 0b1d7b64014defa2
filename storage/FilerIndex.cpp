// Filer: the page cache and the B-tree keys of the index file.
#include <algorithm>
#include <cstring>
#include <new>

#include "FilerFormat.h"
#include "FilerInternal.h"

TFilerStats FilerStats;

namespace {

// ============================================================================
// Page cache: a circular list from least (gHead) to most recently used
// (gHead's previous), a hash of (fileblock, key, page) so that finding a
// page does not cost more as the cache grows, and per fileblock a list of
// the entries holding its pages, so that a close or flush does not walk them
// all. Buffers come in one block at the start and stay until the stop. Plain
// data so that it outlives every static object.
// ============================================================================

struct CacheEntry {
  int prev, next;
  int hnext;           // next entry of the same hash bucket, -1 at the end
  int fbPrev, fbNext;  // the fileblock's other entries, -1 at either end
  TFileBlock* fb;      // nullptr: free, in no bucket
  int key;
  int32_t page;
  bool dirty;
  bool journaled;
  uint8_t* buf;
};

CacheEntry* gC = nullptr;
int gN = 0;
int gHead = -1;
uint8_t* gBlock = nullptr;    // every buffer, kFilerBufferSpacing bytes apart
void* gBlockAlloc = nullptr;  // gBlock as allocated, before alignment
int* gBucket = nullptr;       // heads of the hash chains, -1 = empty
uint32_t gBucketMask = 0;
int gDirty = 0;  // entries marked dirty (write-back skips the walk at 0)

uint32_t Hash(const TFileBlock* fb, int key, int32_t page) {
  uint64_t h = reinterpret_cast<uintptr_t>(fb) >> 4;
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(page)) << 8) ^ static_cast<uint64_t>(key);
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32) & gBucketMask;
}

void HashIn(int i) {
  CacheEntry& e = gC[i];
  int& head = gBucket[Hash(e.fb, e.key, e.page)];
  e.hnext = head;
  head = i;
}

void HashOut(int i) {
  CacheEntry& e = gC[i];
  int* at = &gBucket[Hash(e.fb, e.key, e.page)];
  while (*at != i) at = &gC[*at].hnext;
  *at = e.hnext;
  e.hnext = -1;
}

void SetDirty(CacheEntry& e, bool dirty) {
  if (e.dirty != dirty) gDirty += dirty ? 1 : -1;
  e.dirty = dirty;
}

// Labels a free entry with the page it now holds.
void Label(int i, TFileBlock* fb, int key, int32_t page) {
  CacheEntry& e = gC[i];
  e.fb = fb;
  e.key = key;
  e.page = page;
  HashIn(i);
  e.fbPrev = -1;
  e.fbNext = fb->cacheFirst;
  if (e.fbNext >= 0) gC[e.fbNext].fbPrev = i;
  fb->cacheFirst = i;
}

// Makes an entry free (the page it held is forgotten, written or not).
void Unlabel(int i) {
  CacheEntry& e = gC[i];
  if (e.fb) {
    HashOut(i);
    if (e.fbPrev >= 0) gC[e.fbPrev].fbNext = e.fbNext;
    else e.fb->cacheFirst = e.fbNext;
    if (e.fbNext >= 0) gC[e.fbNext].fbPrev = e.fbPrev;
    e.fbPrev = e.fbNext = -1;
  }
  e.fb = nullptr;
  SetDirty(e, false);
  e.journaled = false;
}

void Unlink(int i) {
  CacheEntry& e = gC[i];
  gC[e.prev].next = e.next;
  gC[e.next].prev = e.prev;
}

// Inserts i just before gHead (the most recently used end).
void InsertBeforeHead(int i) {
  int tail = gC[gHead].prev;
  gC[i].prev = tail;
  gC[i].next = gHead;
  gC[tail].next = i;
  gC[gHead].prev = i;
}

void MakeMru(int i) {
  if (i == gHead) {
    gHead = gC[i].next;
    return;
  }
  if (gC[gHead].prev == i) return;
  Unlink(i);
  InsertBeforeHead(i);
}

void MakeLru(int i) {
  if (i == gHead) return;
  Unlink(i);
  InsertBeforeHead(i);
  gHead = i;
}

void Release(int i) {
  Unlabel(i);
  MakeLru(i);  // free buffers are taken first
}

int Find(TFileBlock* fb, int key, int32_t page) {
  for (int i = gBucket[Hash(fb, key, page)]; i >= 0; i = gC[i].hnext) {
    const CacheEntry& e = gC[i];
    if (e.fb == fb && e.page == page && e.key == key) return i;
  }
  return -1;
}

// Writes a cached page up to its last item.
void WriteEntry(int i) {
  if (!FilerOk) return;
  CacheEntry& e = gC[i];
  TFileBlock* fb = e.fb;
  const TFileDescr& d = fb->descr[static_cast<size_t>(e.key)];
  const int n = std::min<int>(FilerPageCount(e.buf), d.itemsPerPage);
  const uint32_t len = static_cast<uint32_t>(kPgItems + n * (d.keyLen + kItOverhead));
  FbWriteAt(fb->indexFile, FbPagePos(fb, e.key, e.page), len, e.buf);
  FilerStats.pageWrites++;
  if (FilerOk) SetDirty(e, false);
}

// Takes the least recently used buffer, writing its page first if dirty.
int TakeLru() {
  int i = gHead;
  if (gC[i].fb && gC[i].dirty) WriteEntry(i);
  if (!FilerOk) return -1;
  Unlabel(i);
  return i;
}

// Checks what a corrupt page read from disk could otherwise make us read
// beyond: its item count and each item's key length.
void CheckRead(const uint8_t* buf, const TFileDescr& d) {
  const int n = FilerPageCount(buf);
  if (n > d.itemsPerPage) return FilerFail(kFbErrPageCorrupt);
  const int s = d.keyLen + kItOverhead;
  for (int j = 1; j <= n; ++j)
    if (FilerPageItem(buf, j, s)[kItKeyLen] > d.keyLen) return FilerFail(kFbErrPageCorrupt);
}

// Index of the cache entry holding the page, reading it when absent.
int GetEntry(TFileBlock* fb, int key, int32_t page) {
  if (!FilerOk) return -1;
  const TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  if (page < 1 || page > d.numUsed) {
    FilerFail(kFbErrPageLink);
    return -1;
  }
  int i = Find(fb, key, page);
  if (i >= 0) {
    MakeMru(i);
    return i;
  }
  i = TakeLru();
  if (i < 0) return -1;
  CacheEntry& e = gC[i];
  FbReadAt(fb->indexFile, FbPagePos(fb, key, page), static_cast<uint32_t>(d.slotSize), e.buf);
  FilerStats.pageReads++;
  if (FilerOk) CheckRead(e.buf, d);
  if (!FilerOk) {
    MakeLru(i);
    return -1;
  }
  Label(i, fb, key, page);
  MakeMru(i);
  return i;
}

// A new page: a buffer, a page number (free chain first), a new row at the
// end of the file when the number lies beyond the rows held.
int32_t NewPage(TFileBlock* fb, int key) {
  int i = TakeLru();
  if (i < 0) return 0;
  MakeLru(i);
  int32_t p = FbAllocSlot(fb, key);
  if (!FilerOk) return 0;
  TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  if (!d.lastReused) {
    const int64_t rowStart = int64_t{p} * fb->indexRowSize, rowEnd = rowStart + fb->indexRowSize;
    if (p > fb->indexRows) {
      FbZeroFill(fb->indexFile, rowStart, static_cast<uint32_t>(fb->indexRowSize));
    } else if (p > fb->indexRowsWhole) {
      // A row the other keys already use may end short of this key's slot in
      // a file cut off inside it (pages are written only up to their last
      // item): the rest of the row is filled, never the bytes it holds.
      const int32_t size = FlSize(fb->indexFile);
      if (FilerOk && size < rowEnd) {
        const int64_t from = std::max<int64_t>(size, rowStart);
        FbZeroFill(fb->indexFile, from, static_cast<uint32_t>(rowEnd - from));
      } else if (FilerOk) {
        // Whatever rows the file holds whole need no look at its size again.
        fb->indexRowsWhole = std::max(fb->indexRowsWhole, size / fb->indexRowSize - 1);
      }
    }
    if (!FilerOk) {
      d.numUsed--;
      return 0;
    }
    fb->indexRowsWhole = std::max(fb->indexRowsWhole, p);
  }
  fb->indexRows = std::max(fb->indexRows, p);
  CacheEntry& e = gC[i];
  // An empty page: no items, no left child. Item slots are written whole
  // before they count, so the rest of the buffer is never read.
  std::memset(e.buf, 0, kPgItems);
  Label(i, fb, key, p);
  SetDirty(e, true);
  MakeMru(i);
  FbNetBeforePageChange(fb, key, p);
  return p;
}

void FreePage(TFileBlock* fb, int key, int32_t p) {
  FbFreeSlot(fb, key, p);
  if (!FilerOk) return;
  int i = Find(fb, key, p);
  if (i >= 0) Release(i);
}

}  // namespace

int FilerCacheStart(int buffers) {
  FilerCacheStop();
  if (buffers < 1) return 0;
  // One block for all buffers; when memory is short, as many as it allows
  // (the caller decides whether that is enough).
  constexpr size_t kAlign = 4096;
  int got = buffers;
  while (got > 0) {
    gBlockAlloc = FlAlloc(static_cast<size_t>(got) * kFilerBufferSpacing + kAlign);
    if (gBlockAlloc) break;
    got = got > 8 ? std::max(8, got / 2) : 0;
  }
  if (!gBlockAlloc) return 0;
  gBlock = static_cast<uint8_t*>(gBlockAlloc) +
           (kAlign - reinterpret_cast<uintptr_t>(gBlockAlloc) % kAlign) % kAlign;
  uint32_t buckets = 16;
  while (buckets < 2u * static_cast<uint32_t>(got)) buckets <<= 1;
  gC = new (std::nothrow) CacheEntry[static_cast<size_t>(got)];
  gBucket = new (std::nothrow) int[buckets];
  if (!gC || !gBucket) {
    FilerCacheStop();
    return 0;
  }
  gBucketMask = buckets - 1;
  std::fill(gBucket, gBucket + buckets, -1);
  for (int i = 0; i < got; ++i)
    gC[i] = CacheEntry{(i + got - 1) % got,
                       (i + 1) % got,
                       -1,
                       -1,
                       -1,
                       nullptr,
                       0,
                       0,
                       false,
                       false,
                       gBlock + static_cast<size_t>(i) * kFilerBufferSpacing};
  gN = got;
  gHead = 0;
  gDirty = 0;
  return got;
}

void FilerCacheStop() {
  FlFree(gBlockAlloc);
  delete[] gC;
  delete[] gBucket;
  gBlock = nullptr;
  gBlockAlloc = nullptr;
  gC = nullptr;
  gBucket = nullptr;
  gBucketMask = 0;
  gN = 0;
  gHead = -1;
  gDirty = 0;
}

int FilerCacheSize() { return gN; }

void FilerCacheWriteFb(TFileBlock* fb) {
  for (int i = fb->cacheFirst; i >= 0 && FilerOk && gDirty > 0; i = gC[i].fbNext)
    if (gC[i].dirty) WriteEntry(i);
}

void FilerCacheDropKey(TFileBlock* fb, int key) {
  for (int i = fb->cacheFirst, next; i >= 0; i = next) {
    next = gC[i].fbNext;
    if (gC[i].key == key) Release(i);
  }
}

void FilerCacheDropFb(TFileBlock* fb) {
  for (int i = fb->cacheFirst, next; i >= 0; i = next) {
    next = gC[i].fbNext;
    Release(i);
  }
}

void FilerCacheDropPages(TFileBlock* fb, int key, int32_t pages) {
  if (pages >= gN) return FilerCacheDropKey(fb, key);
  for (int32_t p = 1; p <= pages; ++p) {
    const int i = Find(fb, key, p);
    if (i >= 0) Release(i);
  }
}

uint8_t* FilerGetPage(TFileBlock* fb, int key, int32_t page) {
  int i = GetEntry(fb, key, page);
  return i < 0 ? nullptr : gC[i].buf;
}

// ============================================================================
// Key strings
// ============================================================================

TKeyStr::TKeyStr(std::string_view s) {
  len = static_cast<uint8_t>(std::min<size_t>(s.size(), kFilerMaxKeyLen));
  std::memcpy(b, s.data(), len);
}

int FilerCompareKeys(const uint8_t* a, int alen, const uint8_t* b, int blen) {
  int n = std::min(alen, blen);
  int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

// ============================================================================
// B-tree
// ============================================================================

namespace {

// The operation's context: the key and the entry searched for.
struct Ctx {
  TFileBlock* fb;
  int key;
  TFileDescr* d;
  const uint8_t* s;  // key string bytes
  int slen;
  int32_t rec;
  int stride;  // bytes per page item: the key length + 9
  int half() const { return d->itemsPerPage / 2; }
};

// A page as on disk (FilerFormat.h).
inline int PgN(const uint8_t* pg) { return FilerPageCount(pg); }
inline void PgSetN(uint8_t* pg, int n) { FilerPutU16(pg + kPgCount, static_cast<uint16_t>(n)); }
inline uint8_t* PgItem(const Ctx& c, uint8_t* pg, int i) { return FilerPageItem(pg, i, c.stride); }
inline int32_t PgChild(const Ctx& c, uint8_t* pg, int i) {
  return i == 0 ? FilerGetI32(pg + kPgLeftChild) : FilerGetI32(PgItem(c, pg, i) + kItChild);
}
inline void PgSetChild(const Ctx& c, uint8_t* pg, int i, int32_t ch) {
  if (i == 0) FilerPutI32(pg + kPgLeftChild, ch);
  else FilerPutI32(PgItem(c, pg, i) + kItChild, ch);
}
inline int32_t ItRec(const uint8_t* it) { return FilerGetI32(it + kItRec); }
inline int32_t ItChild(const uint8_t* it) { return FilerGetI32(it + kItChild); }
inline void ItSetChild(uint8_t* it, int32_t c) { FilerPutI32(it + kItChild, c); }

// An item taken out of its page (up to the longest item; only the key's
// stride is meaningful).
struct Item {
  uint8_t b[kFilerMaxItemSize];
};

Ctx MakeCtx(TFileBlock* fb, int key, const uint8_t* s, int slen, int32_t rec) {
  TFileDescr* d = &fb->descr[static_cast<size_t>(key)];
  return Ctx{fb, key, d, s, slen, rec, d->keyLen + kItOverhead};
}

int Compare(const Ctx& c, const uint8_t* it) {
  int r = FilerCompareKeys(c.s, c.slen, it + kItKey, std::min<int>(it[kItKeyLen], c.d->keyLen));
  if (r == 0 && c.d->dupAllowed) {
    // Record numbers decide as a signed 32-bit difference.
    int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(c.rec) - static_cast<uint32_t>(ItRec(it)));
    r = diff < 0 ? -1 : (diff > 0 ? 1 : 0);
  }
  return r;
}

// Bisection over items 1..n; found when low - high >= 2 (at mid).
bool Bisect(const Ctx& c, uint8_t* pg, int& high, int& mid) {
  int low = 1;
  high = PgN(pg);
  mid = 0;
  while (high >= low) {
    mid = (low + high) / 2;
    int r = Compare(c, PgItem(c, pg, mid));
    if (r <= 0) high = mid - 1;
    if (r >= 0) low = mid + 1;
  }
  return low - high >= 2;
}

void KeyOut(const TFileDescr& d, const uint8_t* it, TKeyStr& k) {
  k.len = std::min<uint8_t>(it[kItKeyLen], d.keyLen);
  std::memcpy(k.b, it + kItKey, k.len);
}

uint8_t* Modify(const Ctx& c, int32_t page) {
  int i = GetEntry(c.fb, c.key, page);
  if (i < 0) return nullptr;
  if (!gC[i].journaled) FbNetBeforePageChange(c.fb, c.key, page);
  if (!FilerOk) return nullptr;
  SetDirty(gC[i], true);
  return gC[i].buf;
}

uint8_t* Page(const Ctx& c, int32_t page) {
  int i = GetEntry(c.fb, c.key, page);
  return i < 0 ? nullptr : gC[i].buf;
}

// ---- Search and positioning -------------------------------------------------

bool Search(const Ctx& c, int32_t& recOut) {
  TFileDescr& d = *c.d;
  d.posValid = 0;
  d.depth = 0;
  int32_t p = d.rootPage;
  while (p != 0) {
    if (d.depth >= kFilerMaxDepth) {
      FilerFail(kFbErrTreeDepth);
      return false;
    }
    uint8_t* pg = Page(c, p);
    if (!pg) return false;
    int high, mid;
    if (Bisect(c, pg, high, mid)) {
      d.path[d.depth++] = {p, static_cast<uint8_t>(mid)};
      recOut = ItRec(PgItem(c, pg, mid));
      d.posValid = 1;
      return true;
    }
    d.path[d.depth++] = {p, static_cast<uint8_t>(high)};
    p = PgChild(c, pg, high);
  }
  while (d.depth > 0 && d.path[d.depth - 1].index == 0) d.depth--;
  d.posValid = 1;
  return false;
}

// The item the path ends at.
void CurrentOut(const Ctx& c, int32_t& rec, TKeyStr& k) {
  const TFileDescr& d = *c.d;
  const TSearchLevel& t = d.path[d.depth - 1];
  uint8_t* pg = Page(c, t.page);
  if (!pg) return;
  if (t.index < 1 || t.index > PgN(pg)) return FilerFail(kFbErrPageCorrupt);
  const uint8_t* it = PgItem(c, pg, t.index);
  rec = ItRec(it);
  KeyOut(d, it, k);
}

bool Push(TFileDescr& d, int32_t page, int index) {
  if (d.depth >= kFilerMaxDepth) {
    FilerFail(kFbErrTreeDepth);
    return false;
  }
  d.path[d.depth++] = {page, static_cast<uint8_t>(index)};
  return true;
}

void StepNext(const Ctx& c, int32_t& rec, TKeyStr& k) {
  TFileDescr& d = *c.d;
  if (d.depth != 0 && !d.posValid) {
    int32_t r = 0;
    Search(c, r);
    if (!FilerOk) return;
  }
  d.posValid = 1;
  int32_t ch;
  if (d.depth == 0) {
    ch = d.rootPage;
  } else {
    uint8_t* pg = Page(c, d.path[d.depth - 1].page);
    if (!pg) return;
    ch = PgChild(c, pg, std::min<int>(d.path[d.depth - 1].index, PgN(pg)));
  }
  while (ch != 0) {
    if (!Push(d, ch, 0)) return;
    uint8_t* pg = Page(c, ch);
    if (!pg) return;
    ch = PgChild(c, pg, 0);
  }
  uint8_t* pg = nullptr;
  while (d.depth > 0) {
    pg = Page(c, d.path[d.depth - 1].page);
    if (!pg) return;
    if (d.depth > 1 && d.path[d.depth - 1].index >= PgN(pg)) d.depth--;
    else break;
  }
  if (d.depth > 0 && d.path[d.depth - 1].index < PgN(pg)) {
    d.path[d.depth - 1].index++;
    return CurrentOut(c, rec, k);
  }
  d.depth = 0;
  FilerFail(kFbErrEndOfIndex);
}

void StepPrev(const Ctx& c, int32_t& rec, TKeyStr& k) {
  TFileDescr& d = *c.d;
  if (d.depth != 0 && !d.posValid) {
    int32_t r = 0;
    bool found = Search(c, r);
    if (!FilerOk) return;
    if (!found) {
      if (d.depth == 0) return FilerFail(kFbErrStartOfIndex);
      return CurrentOut(c, rec, k);
    }
  }
  d.posValid = 1;
  int32_t ch;
  if (d.depth == 0) {
    ch = d.rootPage;
  } else {
    // A level left before its first item: the current item is the one above.
    while (d.depth > 0 && d.path[d.depth - 1].index == 0) d.depth--;
    if (d.depth == 0) return FilerFail(kFbErrStartOfIndex);
    TSearchLevel& t = d.path[d.depth - 1];
    uint8_t* pg = Page(c, t.page);
    if (!pg) return;
    if (t.index > PgN(pg)) t.index = static_cast<uint8_t>(PgN(pg) + 1);
    t.index--;
    ch = PgChild(c, pg, t.index);
  }
  while (ch != 0) {
    uint8_t* pg = Page(c, ch);
    if (!pg) return;
    int n = PgN(pg);
    if (!Push(d, ch, n)) return;
    ch = PgChild(c, pg, n);
  }
  while (d.depth > 1 && d.path[d.depth - 1].index == 0) d.depth--;
  if (d.depth > 0 && d.path[d.depth - 1].index != 0) return CurrentOut(c, rec, k);
  d.depth = 0;
  FilerFail(kFbErrStartOfIndex);
}

// ---- Insert -------------------------------------------------------------------

enum { kDone, kCarry, kErr };

// Items laid out in order with one leftmost child: the pages taking part in
// a split, a redistribution or a merge, flattened.
struct Seq {
  Item items[2 * kFilerItemsPerPage + 2];
  int n = 0;
  int32_t left0 = 0;
  void AddPage(const Ctx& c, uint8_t* pg) {
    for (int i = 1; i <= PgN(pg); ++i)
      std::memcpy(items[n++].b, PgItem(c, pg, i), static_cast<size_t>(c.stride));
  }
  void Add(const Ctx& c, const uint8_t* it) { std::memcpy(items[n++].b, it, static_cast<size_t>(c.stride)); }
};

void FillPage(const Ctx& c, uint8_t* pg, int32_t left0, const Item* items, int cnt) {
  PgSetN(pg, cnt);
  PgSetChild(c, pg, 0, left0);
  for (int i = 0; i < cnt; ++i) std::memcpy(PgItem(c, pg, i + 1), items[i].b, static_cast<size_t>(c.stride));
}

// Left page takes the first a items, the item after them goes up (returned,
// its child being the right page's new leftmost child), the right page the rest.
bool Distribute(const Ctx& c, const Seq& s, int a, int32_t leftPage, int32_t rightPage, Item& up) {
  const int ipp = c.d->itemsPerPage;
  if (a < 0 || a >= s.n || a > ipp || s.n - a - 1 > ipp) {
    FilerFail(kFbErrPageCorrupt);
    return false;
  }
  up = s.items[a];
  uint8_t* lp = Modify(c, leftPage);
  if (!lp) return false;
  FillPage(c, lp, s.left0, s.items, a);
  uint8_t* rp = Modify(c, rightPage);
  if (!rp) return false;
  FillPage(c, rp, ItChild(up.b), s.items + a + 1, s.n - a - 1);
  return true;
}

// Page items with the carried item inserted at position pos (1-based).
bool GatherWithCarry(const Ctx& c, int32_t page, int pos, const Item& carry, Seq& s) {
  uint8_t* pg = Page(c, page);
  if (!pg) return false;
  int n = PgN(pg);
  for (int i = 1; i <= n + 1; ++i) {
    if (i == pos) s.Add(c, carry.b);
    if (i <= n) s.Add(c, PgItem(c, pg, i));
  }
  return true;
}

bool SetSeparator(const Ctx& c, int32_t parent, int idx, const Item& up) {
  uint8_t* pp = Modify(c, parent);
  if (!pp) return false;
  uint8_t* it = PgItem(c, pp, idx);
  int32_t child = ItChild(it);
  std::memcpy(it, up.b, static_cast<size_t>(c.stride));
  ItSetChild(it, child);
  return true;
}

int Place(const Ctx& c, int32_t page, int pos, int32_t parent, int cidx, Item& carry) {
  const int ipp = c.d->itemsPerPage;
  // The page changes on every way below but a failure: taken for changing
  // at once rather than looked up twice.
  uint8_t* pg = Modify(c, page);
  if (!pg) return kErr;
  const int n = PgN(pg);
  if (pos < 1 || pos > n + 1) {
    FilerFail(kFbErrPageCorrupt);
    return kErr;
  }
  if (n < ipp) {
    std::memmove(PgItem(c, pg, pos + 1), PgItem(c, pg, pos), static_cast<size_t>((n - pos + 1) * c.stride));
    std::memcpy(PgItem(c, pg, pos), carry.b, static_cast<size_t>(c.stride));
    PgSetN(pg, n + 1);
    return kDone;
  }
  if (parent != 0) {
    // Room in a sibling: the right one unless this is the parent's last child.
    uint8_t* pp = Page(c, parent);
    if (!pp) return kErr;
    const int np = PgN(pp);
    if (np < 1 || cidx > np) {
      FilerFail(kFbErrPageCorrupt);
      return kErr;
    }
    const bool right = cidx < np;
    const int sepIdx = right ? cidx + 1 : cidx;
    const int32_t sib = PgChild(c, pp, right ? cidx + 1 : cidx - 1);
    Item sep;
    std::memcpy(sep.b, PgItem(c, pp, sepIdx), static_cast<size_t>(c.stride));
    uint8_t* sp = Page(c, sib);
    if (!sp) return kErr;
    const int f = PgN(sp);
    if (f < ipp) {
      static Seq s;
      s.n = 0;
      Item up;
      if (right) {
        // This page, the separator, the right sibling; this page keeps T/2.
        if (!GatherWithCarry(c, page, pos, carry, s)) return kErr;
        uint8_t* spg = Page(c, sib);
        if (!spg) return kErr;
        ItSetChild(sep.b, PgChild(c, spg, 0));
        s.Add(c, sep.b);
        s.AddPage(c, spg);
        uint8_t* own = Page(c, page);
        if (!own) return kErr;
        s.left0 = PgChild(c, own, 0);
        if (!Distribute(c, s, s.n / 2, page, sib, up)) return kErr;
        FilerStats.redistRight++;
      } else {
        // Left sibling, the separator, this page; this page keeps the upper
        // T/2 items, the sibling the first ceil(T/2) - 1.
        uint8_t* spg = Page(c, sib);
        if (!spg) return kErr;
        s.AddPage(c, spg);
        s.left0 = PgChild(c, spg, 0);
        uint8_t* own = Page(c, page);
        if (!own) return kErr;
        ItSetChild(sep.b, PgChild(c, own, 0));
        s.Add(c, sep.b);
        if (!GatherWithCarry(c, page, pos, carry, s)) return kErr;
        if (!Distribute(c, s, s.n - s.n / 2 - 1, sib, page, up)) return kErr;
        FilerStats.redistLeft++;
      }
      return SetSeparator(c, parent, sepIdx, up) ? kDone : kErr;
    }
  }
  // Split: the left half stays, the right half goes to a new page, the middle
  // item goes up with the new page as its child.
  static Seq s;
  s.n = 0;
  if (!GatherWithCarry(c, page, pos, carry, s)) return kErr;
  uint8_t* own = Page(c, page);
  if (!own) return kErr;
  s.left0 = PgChild(c, own, 0);
  int32_t q = NewPage(c.fb, c.key);
  if (!FilerOk) return kErr;
  Item up;
  if (!Distribute(c, s, ipp / 2, page, q, up)) return kErr;
  ItSetChild(up.b, q);
  carry = up;
  FilerStats.splits++;
  return kCarry;
}

int InsertIn(const Ctx& c, int32_t page, int32_t parent, int cidx, int level, Item& carry) {
  if (level >= kFilerMaxDepth) {
    FilerFail(kFbErrTreeDepth);
    return kErr;
  }
  uint8_t* pg = Page(c, page);
  if (!pg) return kErr;
  int high, mid;
  if (Bisect(c, pg, high, mid)) {
    FilerFail(kFbErrDuplicateKey);
    return kErr;
  }
  const int32_t ch = PgChild(c, pg, high);
  if (ch != 0) {
    int r = InsertIn(c, ch, page, high, level + 1, carry);
    if (r != kCarry) return r;
  }
  return Place(c, page, high + 1, parent, cidx, carry);
}

// ---- Delete -------------------------------------------------------------------

bool RemoveItem(const Ctx& c, int32_t page, int idx) {
  uint8_t* pg = Modify(c, page);
  if (!pg) return false;
  const int n = PgN(pg);
  if (idx < 1 || idx > n) {
    FilerFail(kFbErrPageCorrupt);
    return false;
  }
  std::memmove(PgItem(c, pg, idx), PgItem(c, pg, idx + 1), static_cast<size_t>((n - idx) * c.stride));
  PgSetN(pg, n - 1);
  return true;
}

// The child at position ci of parent has fewer than half items: borrow
// through the parent from the right sibling (the left one for the last
// child), or merge the two and drop the separator.
bool Underflow(const Ctx& c, int32_t parent, int ci) {
  const int half = c.half();
  uint8_t* pp = Page(c, parent);
  if (!pp) return false;
  const int np = PgN(pp);
  if (np < 1 || ci > np) {
    FilerFail(kFbErrPageCorrupt);
    return false;
  }
  const int32_t child = PgChild(c, pp, ci);
  const bool right = ci < np;
  const int sepIdx = right ? ci + 1 : ci;
  const int32_t sib = PgChild(c, pp, right ? ci + 1 : ci - 1);
  Item sep;
  std::memcpy(sep.b, PgItem(c, pp, sepIdx), static_cast<size_t>(c.stride));
  const int32_t leftPage = right ? child : sib, rightPage = right ? sib : child;
  static Seq s;
  s.n = 0;
  uint8_t* lp = Page(c, leftPage);
  if (!lp) return false;
  const int ln = PgN(lp);
  s.left0 = PgChild(c, lp, 0);
  s.AddPage(c, lp);
  uint8_t* rp = Page(c, rightPage);
  if (!rp) return false;
  const int rn = PgN(rp);
  ItSetChild(sep.b, PgChild(c, rp, 0));
  s.Add(c, sep.b);
  s.AddPage(c, rp);
  const int f = right ? rn : ln;
  const int diff = right ? f - half + 1 : f + 1 - half;
  const int m = diff > 0 ? diff / 2 : 0;
  if (m > 0) {
    // The separator comes down, the sibling's m-th item (counted from the
    // side facing the underflowed page) goes up.
    const int a = right ? ln + m : ln - m;
    Item up;
    if (!Distribute(c, s, a, leftPage, rightPage, up)) return false;
    (right ? FilerStats.borrowRight : FilerStats.borrowLeft)++;
    return SetSeparator(c, parent, sepIdx, up);
  }
  if (s.n > c.d->itemsPerPage) {
    FilerFail(kFbErrPageCorrupt);
    return false;
  }
  uint8_t* dst = Modify(c, leftPage);
  if (!dst) return false;
  FillPage(c, dst, s.left0, s.items, s.n);
  if (!RemoveItem(c, parent, sepIdx)) return false;
  FreePage(c.fb, c.key, rightPage);
  (right ? FilerStats.mergeRight : FilerStats.mergeLeft)++;
  return FilerOk;
}

bool Underfull(const Ctx& c, int32_t page, bool& uf) {
  uint8_t* pg = Page(c, page);
  if (!pg) return false;
  uf = PgN(pg) < c.half();
  return true;
}

bool RemoveLast(const Ctx& c, int32_t page, int level, Item& out, bool& uf) {
  if (level >= kFilerMaxDepth) {
    FilerFail(kFbErrTreeDepth);
    return false;
  }
  uint8_t* pg = Page(c, page);
  if (!pg) return false;
  const int n = PgN(pg);
  if (n == 0) {
    FilerFail(kFbErrPageCorrupt);
    return false;
  }
  const int32_t ch = PgChild(c, pg, n);
  if (ch == 0) {
    std::memcpy(out.b, PgItem(c, pg, n), static_cast<size_t>(c.stride));
    if (!RemoveItem(c, page, n)) return false;
    uf = n - 1 < c.half();
    return true;
  }
  bool cuf = false;
  if (!RemoveLast(c, ch, level + 1, out, cuf)) return false;
  if (cuf && !Underflow(c, page, n)) return false;
  return Underfull(c, page, uf);
}

bool DeleteIn(const Ctx& c, int32_t page, int level, bool& uf) {
  if (page == 0) {
    FilerFail(kFbErrDeleteKeyNotFound);
    return false;
  }
  if (level >= kFilerMaxDepth) {
    FilerFail(kFbErrTreeDepth);
    return false;
  }
  uint8_t* pg = Page(c, page);
  if (!pg) return false;
  int high, mid;
  bool cuf = false;
  if (Bisect(c, pg, high, mid)) {
    const int32_t ch = PgChild(c, pg, mid - 1);
    if (ch == 0) {
      if (!RemoveItem(c, page, mid)) return false;
      return Underfull(c, page, uf);
    }
    // Inner page: the greatest entry of the left subtree takes its place.
    Item pred;
    if (!RemoveLast(c, ch, level + 1, pred, cuf)) return false;
    uint8_t* w = Modify(c, page);
    if (!w) return false;
    uint8_t* it = PgItem(c, w, mid);
    int32_t right = ItChild(it);
    std::memcpy(it, pred.b, static_cast<size_t>(c.stride));
    ItSetChild(it, right);
    if (cuf && !Underflow(c, page, mid - 1)) return false;
    return Underfull(c, page, uf);
  }
  const int32_t ch = PgChild(c, pg, high);
  if (ch == 0) {
    FilerFail(kFbErrDeleteKeyNotFound);
    return false;
  }
  if (!DeleteIn(c, ch, level + 1, cuf)) return false;
  if (cuf && !Underflow(c, page, high)) return false;
  return Underfull(c, page, uf);
}

// The smallest string greater than k (within the key length); false when
// there is none.
bool Successor(const TFileDescr& d, TKeyStr& k) {
  if (k.len < d.keyLen) {
    k.b[k.len++] = 0;
    return true;
  }
  // Bytes that overflow are dropped rather than left as 0: "A\xFF" is
  // followed by "B", which is smaller than "B\0".
  while (k.len > 0) {
    if (k.b[k.len - 1] != 255) {
      k.b[k.len - 1]++;
      return true;
    }
    k.len--;
  }
  return false;
}

void SearchKeyInt(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k) {
  Ctx c = MakeCtx(fb, key, k.b, k.len, 0);
  TKeyStr probe = k;
  c.s = probe.b;
  int32_t r = 0;
  if (Search(c, r)) {
    recNo = r;
    return;
  }
  if (!FilerOk) return;
  StepNext(c, recNo, k);
  if (FilerError == kFbErrEndOfIndex) FilerError = kFbErrSearchNone;
}

}  // namespace

// ============================================================================
// Public key operations
// ============================================================================

void FbAddKey(TFileBlock* fb, int key, int32_t recNo, const TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkWrite | kChkLockHeld | kChkKey, key);
  if (!call.ok()) return;
  Ctx c = MakeCtx(fb, key, k.b, k.len, recNo);
  if (k.len > c.d->keyLen) return FilerFail(kFbErrKeyTooLong);
  c.d->posValid = 0;
  FbMarkChange(fb);
  if (!FilerOk) return;
  Item carry;
  std::memset(carry.b, 0, sizeof carry.b);
  FilerPutI32(carry.b + kItRec, recNo);
  carry.b[kItKeyLen] = k.len;
  std::memcpy(carry.b + kItKey, k.b, k.len);
  int r = kCarry;
  if (c.d->rootPage != 0) r = InsertIn(c, c.d->rootPage, 0, 0, 0, carry);
  if (r == kErr) return;
  if (r == kCarry) {
    // A new root with the single carried item above the old root.
    int32_t old = c.d->rootPage;
    int32_t q = NewPage(fb, key);
    if (!FilerOk) return;
    uint8_t* pg = Modify(c, q);
    if (!pg) return;
    FillPage(c, pg, old, &carry, 1);
    c.d->rootPage = q;
    FilerStats.rootSplits++;
  }
  c.d->numKeys++;
  FbMarkHeader(fb, key);
}

void FbDeleteKey(TFileBlock* fb, int key, int32_t recNo, const TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkWrite | kChkLockHeld | kChkKey, key);
  if (!call.ok()) return;
  Ctx c = MakeCtx(fb, key, k.b, k.len, recNo);
  c.d->posValid = 0;
  if (c.d->rootPage == 0) return FilerFail(kFbErrDeleteKeyNotFound);
  FbMarkChange(fb);
  bool uf = false;
  if (!DeleteIn(c, c.d->rootPage, 0, uf)) return;
  uint8_t* root = Page(c, c.d->rootPage);
  if (!root) return;
  if (PgN(root) == 0) {
    int32_t old = c.d->rootPage;
    c.d->rootPage = PgChild(c, root, 0);
    FreePage(fb, key, old);
    if (!FilerOk) return;
    FilerStats.rootCollapses++;
  }
  c.d->numKeys--;
  FbMarkHeader(fb, key);
}

void FbClearKey(TFileBlock* fb, int key) {
  TFbCall call(fb, kChkFb | kChkKey, key);
  if (!call.ok()) return;
  TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  d.depth = 0;
  d.posValid = 1;
}

void FbFindKey(TFileBlock* fb, int key, int32_t& recNo, int direction, TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkKey | kChkReadLock, key);
  if (!call.ok()) return;
  TKeyStr probe = k;
  Ctx c = MakeCtx(fb, key, probe.b, probe.len, recNo);
  int32_t r = 0;
  if (Search(c, r)) {
    recNo = r;
    return CurrentOut(c, recNo, k);
  }
  if (!FilerOk) return;
  if (direction > 0) return StepNext(c, recNo, k);
  if (direction < 0) {
    if (c.d->depth == 0) return FilerFail(kFbErrStartOfIndex);
    return CurrentOut(c, recNo, k);
  }
  FilerFail(kFbErrFindExact);
}

void FbSearchKey(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkKey | kChkReadLock, key);
  if (!call.ok()) return;
  SearchKeyInt(fb, key, recNo, k);
}

void FbSearchKeyAfter(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkKey | kChkReadLock, key);
  if (!call.ok()) return;
  TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  TKeyStr probe = k;
  if (!Successor(d, probe)) {
    d.depth = 0;
    d.posValid = 1;
    return FilerFail(kFbErrNoneAfter);
  }
  int32_t r = 0;
  SearchKeyInt(fb, key, r, probe);
  if (FilerOk) {
    recNo = r;
    k = probe;
  } else if (FilerErrorClass() == 1) {
    FilerError = kFbErrNoneAfter;
  }
}

void FbSearchKeyBefore(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkKey | kChkReadLock, key);
  if (!call.ok()) return;
  TKeyStr probe = k;
  int32_t r = 0;
  SearchKeyInt(fb, key, r, probe);
  if (!FilerOk && FilerErrorClass() != 1) return;
  FilerOk = true;
  FilerError = 0;
  TKeyStr again = k;
  Ctx c = MakeCtx(fb, key, again.b, again.len, 0);
  StepPrev(c, recNo, k);
  if (FilerError == kFbErrStartOfIndex) FilerError = kFbErrNoneBefore;
}

void FbNextKey(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkKey | kChkReadLock, key);
  if (!call.ok()) return;
  TKeyStr probe = k;
  Ctx c = MakeCtx(fb, key, probe.b, probe.len, recNo);
  StepNext(c, recNo, k);
}

void FbPrevKey(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k) {
  TFbCall call(fb, kChkFb | kChkKey | kChkReadLock, key);
  if (!call.ok()) return;
  TKeyStr probe = k;
  Ctx c = MakeCtx(fb, key, probe.b, probe.len, recNo);
  StepPrev(c, recNo, k);
}
