#include "BFBase_Native.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "CZCnvStr.h"
#include "FilerFormat.h"
#include "NumKey32.h"

namespace {

TBFNativeState gState;

TFileBlock* Fb(TBFTable t, uint8_t f) { return gState.slots[t].fb[f]; }
int Key(const TFileBlock* fb) { return fb->curKey + 1; }  // engine key number
bool HasIndex(const TFileBlock* fb) { return fb->curKey != 255; }

// The slot of an open table, or nullptr with code (out of range / not
// initialised) or code + 5 (not open).
TBFSlot* Check(TBFTable t, int32_t code) {
  if (!gState.initialized || t >= gState.slots.size()) {
    BFSetError(code);
    return nullptr;
  }
  TBFSlot& s = gState.slots[t];
  if (s.openCount == 0 || s.fb[0] == nullptr) {
    BFSetError(code + 5);
    return nullptr;
  }
  return &s;
}

// ---- One read lock per step -------------------------------------------------------------------

// A move, seek or re-positioning of a shared table makes one engine read
// after another (the record count, the index, the record, each again when a
// filter refuses a record); each of them would take and drop the station's
// read lock, and look at its change marks, on its own. The step takes the
// read lock once instead: the engine reads inside it see the marks applied
// when it was taken, and no station can write until it is dropped, so they
// see what they would have seen, only one state of the files rather than
// several. Nothing is done when the fileblock holds a lock already (the
// caller's, or a write in progress). A busy table is waited for here as for
// any read, and a wait given up fails the step; any other failure to lock
// leaves the step to its reads, which meet it and report it themselves.
template <class Step>
auto ReadStep(TBFTable t, Step&& step) -> decltype(step()) {
  using R = decltype(step());
  TFileBlock* fb = Fb(t, 0);
  TFilerNetInfo* n = fb->net;
  bool took = false;
  if (n && !n->lockFree && !n->writeLocked && !n->readLocked && FilerNetMode() == 2) {
    BFRetry(t, 0, "BFReadLockLow 01", [&] { FbReadLock(fb); });
    if (!FilerOk && FilerErrorClass() == 2) {
      BFReport(t, 0, "BFReadLockLow 02");
      return static_cast<R>(-1);
    }
    took = FilerOk && n->readLocked;
    FilerReset();
  }
  R r = step();
  if (took && FbIsValid(fb) && fb->net && fb->net->readLocked && !fb->net->writeLocked) {
    TFilerSavedError err;
    FbUnlock(fb);
    if (!FilerOk) {
      // As a temporary read lock that could not be dropped: the step fails.
      BFReport(t, 0, "BFUnlockLow 02");
      if (err.ok) return static_cast<R>(-1);
    }
    err.Restore();
  }
  return r;
}

// ---- Loading a record ----------------------------------------------------------------------

// Evaluates the table's filters with the candidate in the transfer buffer as
// the current record and edit buffer, then puts the real ones back.
int RunFilters(TBFTable t, TFileBlock* fb, int32_t n) {
  TBFSlot& s = gState.slots[t];
  if (!s.filter && !BFGlobalFilterHook) return 0;
  struct TSwap {
    TFileBlock* fb;
    int32_t cur;
    TFilerSavedError err;
    ~TSwap() {
      std::swap(fb->edit, fb->xfer);
      fb->curRec = cur;
      err.Restore();
    }
  } swap{fb, fb->curRec, {}};
  std::swap(fb->edit, fb->xfer);
  fb->curRec = n;
  TBFFilterProc filter = s.filter;  // the filter may replace itself
  int r = filter ? filter() : 0;
  if (BFGlobalFilterHook) r = BFCombineFilter(r, BFGlobalFilterHook(t));
  return r;
}

// -1 error; 0 loaded and current; 2 deleted; 10, 20, 30 refused by the filter.
// written: the transfer buffer already holds record n as it is in the file
// (written under the write lock, or read within the same step), so it is
// not read again.
int LoadRec(TBFTable t, uint8_t f, int32_t n, bool written = false) {
  TFileBlock* fb = Fb(t, f);
  if (n == 0) {
    BFNEmpty(t, f);
    return 0;
  }
  if (!written) BFRetry(t, f, "BFLoadRec 01", [&] { FbGetRec(fb, n, fb->xfer.data()); });
  if (!FilerOk) {
    if (FilerError != kFbErrRecLocked) {
      BFReport(t, f, "BFLoadRec 01");
      return -1;
    }
    // Locked by another program: its first four bytes are unreadable, the
    // rest is the record.
    FilerReset();
    std::memset(fb->xfer.data(), 0, 4);
  }
  if (FilerGetI32(fb->xfer.data()) != 0) return 2;
  BFScramble(fb->xfer.data(), fb->recLen(), fb->scrambleKey);
  if (f == 0) {
    int r = RunFilters(t, fb, n);
    if (r != 0) return r;
  }
  fb->edit = fb->xfer;
  fb->readCopy = fb->xfer;
  fb->curRec = n;
  return 0;
}

// Positions the current index on the current record. The key comes from the
// read copy: that is what the index holds, whatever the caller changed in
// the edit buffer since.
// at: the key of the entry the index position already stands on (a search
// just found it for this record); when the record's key is that one, the
// entry is not searched for again.
bool FindKey(TBFTable t, uint8_t f, const TKeyStr* at = nullptr) {
  TFileBlock* fb = Fb(t, f);
  if (fb->curRec == 0 || !HasIndex(fb)) return true;
  TKeyStr k = BFBuildKey(fb, fb->readCopy.data(), Key(fb));
  if (at != nullptr && k == *at) {
    fb->keyBuf = k;
    return true;
  }
  int32_t r = fb->curRec;
  BFRetry(t, f, "BFFindKey 01", [&] { FbFindKey(fb, Key(fb), r, 0, k); });
  if (!FilerOk) return false;
  fb->keyBuf = k;
  return true;
}

bool ClearKey(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  if (!HasIndex(fb)) return true;
  BFRetry(t, f, "BFClearKey 01", [&] { FbClearKey(fb, Key(fb)); });
  return FilerOk;
}

int32_t UsedRecs(TBFTable t, uint8_t f) {
  int32_t n = 0;
  BFRetry(t, f, "BFRecCountLow 01", [&] { n = FbUsedRecs(Fb(t, f)); });
  return FilerOk ? n : -1;
}

int BotLow(TBFTable t, uint8_t f);
int TopLow(TBFTable t, uint8_t f);

// ---- Next and previous -------------------------------------------------------------------------

// A fileblock without live records is emptied: 1, or -1 (the error of the
// count kept) when they could not be counted; 0 when there are records.
int EmptyWhenNoRecs(TBFTable t, uint8_t f) {
  int32_t live = UsedRecs(t, f);
  if (live > 0) return 0;
  TFilerSavedError err;
  BFNEmpty(t, f);
  if (live < 0) {
    err.Restore();
    return -1;
  }
  return 1;
}

int NextLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  fb->endFlag = 1;
  fb->startFlag = 0;
  if (int r = EmptyWhenNoRecs(t, f)) return r;
  if (!HasIndex(fb)) {
    int32_t len = 0;
    BFRetry(t, f, "BFNextLow 01", [&] { len = FbFileLen(fb); });
    if (!FilerOk) return -1;
    for (int32_t n = fb->curRec + 1; n < len; ++n) {
      int r = LoadRec(t, f, n);
      if (r < 0) return -1;
      if (r == 0) {
        fb->endFlag = 0;
        break;
      }
      if (r == kBFAfterEnd) break;
    }
  } else {
    TKeyStr k = fb->keyBuf;
    int32_t n = fb->curRec;
    for (;;) {
      BFRetry(t, f, "BFNextLow 02", [&] { FbNextKey(fb, Key(fb), n, k); });
      if (!FilerOk) {
        if (FilerError != kFbErrEndOfIndex) {
          BFReport(t, f, "BFNextLow 02");
          return -1;
        }
        if (!FindKey(t, f)) {
          // The current record left the index (another station, or a
          // damaged index): stand on the last record and say that something
          // was amiss, with the failed find's code. After a delete it left
          // on purpose: then it only means that nothing follows.
          const bool deleted = BFNativeSlot(t)->movingOffDeleted;
          const TFilerSavedError lost;
          if (!deleted) BFReport(t, f, "BFNextLow 04");
          BFNEmpty(t, f);
          if (BotLow(t, f) != 0) return 1;
          if (!deleted) lost.Restore();
          return -1;
        }
        break;
      }
      int r = LoadRec(t, f, n);
      // A record the index names but the data file cannot give is the end
      // of the walk, not a record to pass over: what follows would be
      // missing without a word.
      if (r < 0) return -1;
      if (r == 0) {
        fb->keyBuf = k;
        fb->endFlag = 0;
        break;
      }
      if (r == kBFAfterEnd) {
        // Entries skipped before this one were refused too: put the index
        // back on the current record, not merely one entry back.
        if (fb->curRec == 0) {
          ClearKey(t, f);
        } else {
          FindKey(t, f);
        }
        break;
      }
    }
  }
  if (fb->endFlag) {
    if (fb->curRec == 0) BFNEmpty(t, f);
    return 1;
  }
  return 0;
}

int PrevLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  fb->startFlag = 1;
  fb->endFlag = 0;
  if (int r = EmptyWhenNoRecs(t, f)) return r;
  if (!HasIndex(fb)) {
    for (int32_t n = fb->curRec - 1; n >= 1; --n) {
      int r = LoadRec(t, f, n);
      if (r < 0) return -1;
      if (r == 0) {
        fb->startFlag = 0;
        break;
      }
      if (r == kBFBeforeStart) break;
    }
  } else {
    TKeyStr k = fb->keyBuf;
    int32_t n = fb->curRec;
    for (;;) {
      BFRetry(t, f, "BFPrevLow 01", [&] { FbPrevKey(fb, Key(fb), n, k); });
      if (!FilerOk) {
        if (FilerError != kFbErrStartOfIndex) {
          BFReport(t, f, "BFPrevLow 01");
          return -1;
        }
        if (!FindKey(t, f)) {
          const TFilerSavedError lost;
          BFReport(t, f, "BFPrevLow 04");
          BFNEmpty(t, f);
          if (TopLow(t, f) != 0) return 1;
          lost.Restore();
          return -1;
        }
        break;
      }
      int r = LoadRec(t, f, n);
      if (r < 0) return -1;
      if (r == 0) {
        fb->keyBuf = k;
        fb->startFlag = 0;
        break;
      }
      if (r == kBFBeforeStart) {
        if (fb->curRec == 0) {
          ClearKey(t, f);
        } else {
          FindKey(t, f);
        }
        break;
      }
    }
  }
  if (fb->startFlag) {
    if (fb->curRec == 0) BFNEmpty(t, f);
    return 1;
  }
  return 0;
}

int TopLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  TBFSlot& s = gState.slots[t];
  if (f == 0 && s.customTop) {
    BFNEmpty(t, f);
    TBFTopProc top = s.customTop;
    int r = top();
    if (r == 1) BFNEmpty(t, f);
    return r;
  }
  fb->curRec = 0;
  if (HasIndex(fb) && !ClearKey(t, f)) {
    BFReport(t, f, "BFTopLow 01");
    return -1;
  }
  int r = NextLow(t, f);
  if (r == 1) BFNEmpty(t, f);
  return r;
}

int BotLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  TBFSlot& s = gState.slots[t];
  if (f == 0 && s.customBot) {
    BFNEmpty(t, f);
    TBFTopProc bot = s.customBot;
    int r = bot();
    if (r == 1) BFNEmpty(t, f);
    return r;
  }
  if (!HasIndex(fb)) {
    int32_t len = 0;
    BFRetry(t, f, "BFBotLow 01", [&] { len = FbFileLen(fb); });
    if (!FilerOk) return -1;
    fb->curRec = len;
  } else {
    fb->curRec = 0;
    if (!ClearKey(t, f)) {
      BFReport(t, f, "BFBotLow 02");
      return -1;
    }
  }
  int r = PrevLow(t, f);
  if (r == 1) BFNEmpty(t, f);
  return r;
}

int GoLow(TBFTable t, uint8_t f, int32_t n, bool written = false, const TKeyStr* at = nullptr) {
  TFileBlock* fb = Fb(t, f);
  if (n == kBFCurrentRec) n = fb->curRec;
  if (n <= 0) {
    BFSetError(kFbErrDeleteRange);
    return -1;
  }
  int r = LoadRec(t, f, n, written);
  if (r != 0) return r;
  if (!FindKey(t, f, at)) {
    BFReport(t, f, "BFGoLow 01");
    return -1;
  }
  fb->endFlag = 0;
  fb->startFlag = 0;
  return 0;
}

// Reads the current record again into the edit buffer and the read copy
// (without the filter: the position is already on it) and re-finds it in the
// current index; with no current record the position is emptied.
bool ReloadCurrent(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  if (fb->curRec == 0) {
    BFNEmpty(t, f);
    return FilerOk;
  }
  BFRetry(t, f, "BFLoadRec 01", [&] { FbGetRec(fb, fb->curRec, fb->xfer.data()); });
  if (!FilerOk) {
    if (FilerError != kFbErrRecLocked) return false;
    FilerReset();
    std::memset(fb->xfer.data(), 0, 4);
  }
  BFScramble(fb->xfer.data(), fb->recLen(), fb->scrambleKey);
  fb->edit = fb->xfer;
  fb->readCopy = fb->xfer;
  return FindKey(t, f);
}

// ---- Lock bracket ---------------------------------------------------------------------------------

// Previous lock state (2 write, 1 read, 0 none) or -1; takes the write lock.
int GLock(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  if (fb->net == nullptr) return 0;  // opened without multi-user use: no lock to ask about or take
  bool w = false, rl = false;
  BFRetry(t, f, "BFGLock 01", [&] { w = FbIsLocked(fb); });
  if (!FilerOk) {
    BFReport(t, f, "BFGLock 02");
    return -1;
  }
  BFRetry(t, f, "BFGLock 03", [&] { rl = FbIsReadLocked(fb); });
  if (!FilerOk) {
    BFReport(t, f, "BFGLock 04");
    return -1;
  }
  int prev = w ? 2 : (rl ? 1 : 0);
  if (!w) {
    BFRetry(t, f, "BFLockLow 01", [&] { FbLock(fb); });
    if (!FilerOk) {
      BFReport(t, f, "BFGLock 03");
      return -1;
    }
  }
  return prev;
}

// Closes the bracket; a write lock the caller already held stays held (its
// changes are published when the caller unlocks). Keeps the error state of
// the write; false when the changes could not be published.
bool GUnlock(TBFTable t, uint8_t f, int prev) {
  if (prev == 2 || prev < 0) return true;
  TFileBlock* fb = Fb(t, f);
  if (fb->net == nullptr) return true;
  TFilerSavedError err;
  BFRetry(t, f, "BFUnlockLow 01", [&] { FbUnlock(fb); });
  bool unlockFailed = !FilerOk;
  if (!unlockFailed && prev == 1) BFRetry(t, f, "BFReadLockLow 01", [&] { FbReadLock(fb); });
  if (unlockFailed && err.ok) {
    BFReport(t, f, "BFUnlockLow 02");
    return false;
  }
  err.Restore();
  return true;
}

// The write bracket of one operation. Close(result) ends it: a write whose
// changes could not be published at the unlock is not a success.
struct TBracket {
  TBFTable t;
  uint8_t f;
  int prev;
  bool closed = false;
  TBracket(TBFTable t_, uint8_t f_) : t(t_), f(f_), prev(GLock(t_, f_)) {}
  ~TBracket() {
    if (!closed) GUnlock(t, f, prev);
  }
  bool ok() const { return prev >= 0; }
  int Close(int result) {
    closed = true;
    if (!GUnlock(t, f, prev) && result >= 0) return -1;
    return result;
  }
};

// ---- Append, put, delete --------------------------------------------------------------------------

int AppendLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  BFStampRecord(fb, fb->edit.data());
  FilerPutI32(fb->edit.data() + kRecLink, 0);
  TBracket lock(t, f);
  if (!lock.ok()) {
    BFReport(t, f, "BFAppendLow 03");
    return -1;
  }
  TKeyStr savedKey = fb->keyBuf;
  fb->xfer = fb->edit;
  BFScramble(fb->xfer.data(), fb->recLen(), fb->scrambleKey);
  int32_t n = 0;
  BFRetry(t, f, "BFAppendLow 04", [&] { n = FbAddRec(fb, fb->xfer.data()); });
  if (!FilerOk) {
    BFReport(t, f, "BFAppendLow 05");
    return lock.Close(-1);
  }
  for (int k = 1; k <= fb->numKeys; ++k) {
    TKeyStr key = BFBuildKey(fb, fb->edit.data(), k);
    FbAddKey(fb, k, n, key);
    if (!FilerOk) {
      TFilerSavedError err;
      for (int j = 1; j < k; ++j) FbDeleteKey(fb, j, n, BFBuildKey(fb, fb->edit.data(), j));
      FbDeleteRec(fb, n);
      err.Restore();
      BFReport(t, f, "BFAppendLow 06");
      return lock.Close(err.error == kFbErrDuplicateKey ? -2 : -1);
    }
  }
  fb->keyBuf = savedKey;
  // The record as written is in the transfer buffer; the write lock kept
  // everyone else from changing it since.
  int r = GoLow(t, f, n, /*written=*/true);
  if (r == kBFAfterEnd || r == kBFBeforeStart || r == kBFReject) {
    // The filter refused the new record: the position stays where it was,
    // and the edit buffer and read copy go back to the record it is on, so
    // that a later put or delete works on that record and not on the values
    // just appended.
    if (!ReloadCurrent(t, f)) {
      BFReport(t, f, "BFAppendLow 07");
      r = -1;
    }
  }
  return lock.Close(r);
}

// Undoes the key changes of a put: entries listed in `changed` (1-based key
// numbers whose old entry was removed) get their old entry back.
void UndoKeys(TFileBlock* fb, int32_t n, const std::vector<int>& changed, const std::vector<bool>& added) {
  TFilerSavedError err;
  for (size_t i = 0; i < changed.size(); ++i) {
    int k = changed[i];
    if (added[i]) FbDeleteKey(fb, k, n, BFBuildKey(fb, fb->edit.data(), k));
    FbAddKey(fb, k, n, BFBuildKey(fb, fb->readCopy.data(), k));
  }
  err.Restore();
}

// Whether any field of key k (1-based) differs between the read copy and the
// edit buffer. A key is made from its fields' bytes alone, so where none
// differs the old and the new key are the same without building them.
bool KeyFieldsDiffer(const TFileBlock* fb, int k) {
  const TIndexDef& x = fb->indexDefs[static_cast<size_t>(k - 1)];
  for (int j = 1; j <= std::min<int>(x.fields[0], kBFMaxIndexFields); ++j) {
    if (x.fields[j] >= fb->fieldDefs.size()) return true;
    const TFieldDef& d = fb->fieldDefs[x.fields[j]];
    const size_t at = d.offset;
    const size_t n = static_cast<size_t>(BFFieldSpace(static_cast<char>(d.type), d.size));
    if (at + n > fb->edit.size() || std::memcmp(fb->edit.data() + at, fb->readCopy.data() + at, n) != 0)
      return true;
  }
  return false;
}

int PutLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  BFStampRecord(fb, fb->edit.data());
  if (fb->curRec == 0) {
    BFReport(t, f, "BFPutLow 02");
    BFSetError(kFbErrDeleteRange);
    BFNEmpty(t, f);
    return -1;
  }
  FilerPutI32(fb->edit.data() + kRecLink, 0);
  TKeyStr savedKey = fb->keyBuf;
  const int32_t n = fb->curRec;
  TBracket lock(t, f);
  if (!lock.ok()) {
    BFReport(t, f, "BFPutLow 03");
    return -1;
  }
  BFRetry(t, f, "BFPutLow 04", [&] { FbGetRec(fb, n, fb->xfer.data()); });
  if (!FilerOk) {
    if (FilerError != kFbErrRecLocked) {
      BFReport(t, f, "BFPutLow 05");
      return lock.Close(-1);
    }
    FilerReset();
    std::memset(fb->xfer.data(), 0, 4);
  }
  const bool deleted = FilerGetI32(fb->xfer.data()) != 0;
  BFScramble(fb->xfer.data(), fb->recLen(), fb->scrambleKey);
  if (fb->xfer != fb->readCopy) {
    // Changed or deleted by another station since it was read. A deleted
    // record is never written over: its slot is on the free chain.
    bool overwrite = !deleted && BFEventHook && BFEventHook(kBFEvPutConflict, t, f);
    if (!overwrite) {
      BFReport(t, f, "BFPutLow 06");
      return lock.Close(-3);
    }
    fb->readCopy = fb->xfer;
  }
  if (fb->edit == fb->readCopy) return lock.Close(0);

  // Key maintenance: every index whose key changed gets its old entry
  // replaced; on a failure the indexes changed so far are put back.
  std::vector<int> changed;
  std::vector<bool> added;
  for (int k = 1; k <= fb->numKeys; ++k) {
    if (!KeyFieldsDiffer(fb, k)) continue;  // the same key on both sides
    TKeyStr oldKey = BFBuildKey(fb, fb->readCopy.data(), k);
    TKeyStr newKey = BFBuildKey(fb, fb->edit.data(), k);
    if (oldKey == newKey) continue;
    FbDeleteKey(fb, k, n, oldKey);
    if (!FilerOk && FilerError != kFbErrDeleteKeyNotFound) {
      BFReport(t, f, "BFMainPut 01");
      UndoKeys(fb, n, changed, added);
      return lock.Close(-1);
    }
    FbAddKey(fb, k, n, newKey);
    if (!FilerOk) {
      TFilerSavedError err;
      FbAddKey(fb, k, n, oldKey);
      UndoKeys(fb, n, changed, added);
      err.Restore();
      BFReport(t, f, "BFMainPut 02");
      return lock.Close(err.error == kFbErrDuplicateKey ? -2 : -1);
    }
    changed.push_back(k);
    added.push_back(true);
  }
  fb->xfer = fb->edit;
  BFScramble(fb->xfer.data(), fb->recLen(), fb->scrambleKey);
  BFRetry(t, f, "BFMainPut 03", [&] { FbPutRec(fb, n, fb->xfer.data(), false); });
  if (!FilerOk) {
    BFReport(t, f, "BFMainPut 04");
    UndoKeys(fb, n, changed, added);
    return lock.Close(-1);
  }
  fb->readCopy = fb->edit;
  fb->keyBuf = savedKey;
  return lock.Close(GoLow(t, f, n, /*written=*/true));
}

int DeleteLow(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  const int32_t n = fb->curRec;
  if (n == 0) {
    BFReport(t, f, "BFDeleteLow 03");
    BFSetError(kFbErrDeleteRange);
    return -1;
  }
  int r;
  {
    TBracket lock(t, f);
    if (!lock.ok()) {
      BFReport(t, f, "BFDeleteLow 04");
      return -1;
    }
    int32_t link = 0;
    BFRetry(t, f, "BFDeleteLow 01", [&] { link = FbRecLink(fb, n); });
    if (!FilerOk) return -1;
    if (link != 0) return lock.Close(NextLow(t, f));  // already deleted by another station

    // The index entries are those of the record as stored (the read copy).
    TKeyStr savedKey = fb->keyBuf;
    std::vector<int> removed;
    for (int k = 1; k <= fb->numKeys; ++k) {
      FbDeleteKey(fb, k, n, BFBuildKey(fb, fb->readCopy.data(), k));
      if (FilerOk) {
        removed.push_back(k);
      } else if (FilerError != kFbErrDeleteKeyNotFound) {
        TFilerSavedError err;
        for (int j : removed) FbAddKey(fb, j, n, BFBuildKey(fb, fb->readCopy.data(), j));
        err.Restore();
        BFReport(t, f, "BFDeleteLow 05");
        return -1;
      }
    }
    BFRetry(t, f, "BFDeleteLow 02", [&] { FbDeleteRec(fb, n); });
    if (!FilerOk) {
      TFilerSavedError err;
      for (int j : removed) FbAddKey(fb, j, n, BFBuildKey(fb, fb->readCopy.data(), j));
      err.Restore();
      BFReport(t, f, "BFDeleteLow 06");
      return -1;
    }
    if (FbIsRecLocked(fb, n)) FbUnlockRec(fb, n);
    FilerReset();
    fb->keyBuf = savedKey;
    TBFSlot& slot = *BFNativeSlot(t);
    slot.movingOffDeleted = true;
    r = NextLow(t, f);
    slot.movingOffDeleted = false;
    // A move that failed (not one that found the deleted record gone from
    // the index at its end, which stands on the last record without an
    // error): the delete stands, the move's error is reported as every
    // failed read's.
    if (r < 0 && !FilerOk) {
      TFilerSavedError err;
      lock.Close(0);
      err.Restore();
      return -1;
    }
    if (lock.Close(0) < 0) return -1;
  }
  if (r != 0) {
    // Nothing follows: stand on the new last record.
    int b = BotLow(t, f);
    if (b == 0) {
      NextLow(t, f);
      r = 1;
    } else {
      r = b;
    }
  }
  return r;
}

// ---- Seek -------------------------------------------------------------------------------------------

using TRawValue = std::array<uint8_t, kBFSeekValueSize>;

// The C collation key of a length-prefixed string, trailing zero bytes cut.
std::string CzStripped(const uint8_t* pstr, int size) {
  std::string k =
      CzKey(std::string_view(reinterpret_cast<const char*>(pstr + 1), std::min<int>(pstr[0], 255)),
            static_cast<size_t>(size));
  while (!k.empty() && k.back() == 0) k.pop_back();
  return k;
}

int GradeField(const TFieldDef& d, const uint8_t* value, const uint8_t* field) {
  if (d.type == 'C') {
    std::string a = CzStripped(value, d.size);
    std::string b = CzStripped(field, d.size);
    size_t s = a.size(), r = b.size();
    size_t l = std::min<size_t>(s, d.size);
    if (r < l) return kBFMatchNext;
    if (a.compare(0, l, b, 0, l) != 0) return kBFMatchNext;
    if (s < r) return kBFMatchPrefix;
    return kBFMatchExact;
  }
  if (d.type == 'B') return ((value[0] != 0) == (field[0] != 0)) ? kBFMatchExact : kBFMatchNext;
  int n = BFFieldSpace(static_cast<char>(d.type), d.size);
  return std::memcmp(value, field, static_cast<size_t>(n)) == 0 ? kBFMatchExact : kBFMatchNext;
}

// Takes the last count values off the seek-value stack. More values asked
// for than were pushed leaves nothing sensible to seek: the stack is emptied.
bool PopSeekValues(int count, std::vector<TRawValue>& values) {
  auto& stack = BFSeekStack();
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) > stack.size()) {
    stack.clear();
    BFSetError(kBFErrSeekTooMany);
    return false;
  }
  values.assign(stack.end() - count, stack.end());
  stack.resize(stack.size() - static_cast<size_t>(count));
  return true;
}

// The search key of the current index from the sought values; the fields
// after them padded with pad (0 for the first entry of the run, 0xFF for the
// last). False, with the error set, when there is no index or too many values.
bool SoughtKey(TFileBlock* fb, const std::vector<TRawValue>& values, char pad, std::string& key) {
  if (!HasIndex(fb)) {
    BFSetError(kBFErrSeekNoIndex);
    return false;
  }
  const TIndexDef& x = fb->indexDefs[fb->curKey];
  const int nf = std::min<int>(x.fields[0], kBFMaxIndexFields);
  const int count = static_cast<int>(values.size());
  if (count > nf) {
    BFSetError(kBFErrSeekTooMany);
    return false;
  }
  key.clear();
  for (int i = 0; i < nf; ++i) {
    const TFieldDef& d = fb->fieldDefs[x.fields[i + 1]];
    if (i < count) {
      AppendKeyPart(key, static_cast<char>(d.type), d.size, values[static_cast<size_t>(i)].data());
    } else {
      key.append(KeyPartSize(static_cast<char>(d.type), d.size), pad);
    }
  }
  return true;
}

// The buffers a seek keeps the record it started from in, one pair per
// seek running inside another (a filter may seek another table), kept
// between seeks instead of allocated at each one.
class TKeptRecord {
 public:
  TKeptRecord() {
    if (pool_.size() <= depth_) pool_.push_back(std::make_unique<std::array<std::vector<uint8_t>, 2>>());
    bufs_ = pool_[depth_++].get();
  }
  ~TKeptRecord() { --depth_; }
  TKeptRecord(const TKeptRecord&) = delete;
  TKeptRecord& operator=(const TKeptRecord&) = delete;
  std::vector<uint8_t>& read() { return (*bufs_)[0]; }
  std::vector<uint8_t>& edit() { return (*bufs_)[1]; }

 private:
  std::array<std::vector<uint8_t>, 2>* bufs_;
  static thread_local std::vector<std::unique_ptr<std::array<std::vector<uint8_t>, 2>>> pool_;
  static thread_local size_t depth_;
};
thread_local std::vector<std::unique_ptr<std::array<std::vector<uint8_t>, 2>>> TKeptRecord::pool_;
thread_local size_t TKeptRecord::depth_ = 0;

// The graded seek on the current index of fileblock f with the given raw
// values (at most the index's field count).
int SeekLow(TBFTable t, uint8_t f, const std::vector<TRawValue>& values, int required, int32_t* recNo) {
  TFileBlock* fb = Fb(t, f);
  if (recNo) *recNo = 0;
  std::string key;
  if (!SoughtKey(fb, values, '\0', key)) return -1;
  TKeyStr k(key);

  // What to go back to when the seek does not move the table.
  const int32_t keptRec = fb->curRec;
  TKeptRecord kept;
  kept.read().assign(fb->readCopy.begin(), fb->readCopy.end());
  kept.edit().assign(fb->edit.begin(), fb->edit.end());
  const TKeyStr keptKey = fb->keyBuf;
  const uint8_t keptEnd = fb->endFlag, keptStart = fb->startFlag;
  auto restore = [&] {
    TFilerSavedError err;
    fb->curRec = keptRec;
    fb->readCopy = kept.read();
    fb->edit = kept.edit();
    fb->keyBuf = keptKey;
    fb->endFlag = keptEnd;
    fb->startFlag = keptStart;
    bool ok = keptRec == 0 ? ClearKey(t, f) : FindKey(t, f);
    err.Restore();
    return ok;
  };

  int32_t found = 0;
  BFRetry(t, f, "BFTestSeekLow 01", [&] { FbSearchKey(fb, Key(fb), found, k); });
  if (!FilerOk) {
    if (FilerErrorClass() != 1) {
      restore();
      return -1;
    }
    FilerReset();
    if (!restore()) {
      BFReport(t, f, "BFTestSeekLow 02");
      BotLow(t, f);
    }
    return 0;
  }
  // The search left the index on the entry found: going to its record
  // does not search for it again.
  int r = GoLow(t, f, found, false, &k);
  if (r < 0) {
    restore();
    return -1;
  }
  if (r != 0) {
    r = NextLow(t, f);
    if (r != 0) {
      restore();
      return r < 0 ? -1 : 0;
    }
  }
  if (recNo) *recNo = fb->curRec;
  int grade = kBFMatchExact;
  const TIndexDef& x = fb->indexDefs[fb->curKey];
  for (size_t i = 0; i < values.size(); ++i) {
    const TFieldDef& d = fb->fieldDefs[x.fields[i + 1]];
    grade &= GradeField(d, values[i].data(), fb->edit.data() + d.offset);
  }
  const int need = required == 0 ? 100 : required;
  if (grade >= need) return grade;
  restore();
  return grade;
}

// The first (last) entry of the run of the current index whose leading key
// fields equal the values, through the filter: the search key is the values'
// key parts followed by the lowest (highest) bytes for the other fields, and
// from the entry found the walk goes on as Next (Previous) does. The filter's
// own end of the range (10 forward, 20 backward) means the run is empty.
int SeekRangeLow(TBFTable t, uint8_t f, const std::vector<TRawValue>& values, bool bottom) {
  TFileBlock* fb = Fb(t, f);
  std::string key;
  if (!SoughtKey(fb, values, bottom ? '\xFF' : '\0', key)) return -1;
  // One byte more puts the search key above every key of the run, also one
  // whose other fields hold their highest values (the shorter key is smaller).
  if (bottom && key.size() < static_cast<size_t>(kFilerMaxKeyLen)) key += '\xFF';
  TKeyStr k(key);
  int32_t n = 0;
  if (bottom) {
    BFRetry(t, f, "BFSeekRange 01", [&] { FbSearchKeyBefore(fb, Key(fb), n, k); });
  } else {
    BFRetry(t, f, "BFSeekRange 01", [&] { FbSearchKey(fb, Key(fb), n, k); });
  }
  const int rangeEnd = bottom ? kBFBeforeStart : kBFAfterEnd;
  for (;;) {
    if (!FilerOk) {
      if (FilerErrorClass() != 1) return -1;
      FilerReset();  // no entry there: the run is empty
      BFNEmpty(t, f);
      return 1;
    }
    const int r = LoadRec(t, f, n);
    if (r == 0) {
      fb->keyBuf = k;
      fb->endFlag = 0;
      fb->startFlag = 0;
      return 0;
    }
    if (r == rangeEnd) {
      BFNEmpty(t, f);
      return 1;
    }
    // Deleted, refused for itself, outside on the other side, or unreadable:
    // the next entry in the direction of the walk.
    if (bottom) {
      BFRetry(t, f, "BFSeekRange 02", [&] { FbPrevKey(fb, Key(fb), n, k); });
    } else {
      BFRetry(t, f, "BFSeekRange 02", [&] { FbNextKey(fb, Key(fb), n, k); });
    }
  }
}

// ---- Memo texts -----------------------------------------------------------------------------------

// Deletes the rows of memo number n from the memo file.
int DeleteMemo(TBFTable t, int32_t n) {
  TFileBlock* mfb = Fb(t, 1);
  if (mfb->curKey != 0) BFNSetIdx(t, 1, 0);
  TRawValue v{};
  FilerPutI32(v.data(), n);
  int r = SeekLow(t, 1, {v}, kBFMatchNext, nullptr);
  if (r < 0) return -1;
  while (mfb->curRec != 0 && !mfb->endFlag && BFRecInt(mfb, mfb->edit.data(), 0) == n) {
    r = DeleteLow(t, 1);
    if (r < 0) return -1;
  }
  return 0;
}

int DeleteWithMemos(TBFTable t) {
  TFileBlock* fb = Fb(t, 0);
  if (fb->curRec != 0 && Fb(t, 1) != nullptr) {
    for (size_t i = 0; i < fb->fieldDefs.size(); ++i) {
      const TFieldDef& d = fb->fieldDefs[i];
      if (d.type != 'M') continue;
      int32_t n = FilerGetI32(fb->readCopy.data() + d.offset);
      if (n != 0 && DeleteMemo(t, n) < 0) {
        BFReport(t, 1, "BFDeleteLow 07");
        return -1;
      }
      FilerPutI32(fb->edit.data() + d.offset, 0);
    }
  }
  return DeleteLow(t, 0);
}

// ---- Filter range ------------------------------------------------------------------------------------

std::string RangeKey(const TFieldDef& d, const uint8_t* v) {
  std::string k;
  if (d.type == 'C') {
    k.resize(d.size);
    CzKey(v + 1, std::min<size_t>(v[0], 255), d.size, reinterpret_cast<unsigned char*>(k.data()));
    return k;
  }
  if (!AppendKeyPart(k, static_cast<char>(d.type), d.size, v)) {
    k.assign(reinterpret_cast<const char*>(v),
             static_cast<size_t>(BFFieldSpace(static_cast<char>(d.type), d.size)));
  }
  return k;
}

// ---- Opening and closing ------------------------------------------------------------------------------

void CloseFiles(TBFTable t, int& result) {
  TBFSlot& s = gState.slots[t];
  if (s.fb[1] != nullptr) {
    FbClose(s.fb[1]);
    if (!FilerOk) {
      BFReport(t, 1, "BFClose 01");
      if (result == 0) result = -2;
    }
    s.fb[1] = nullptr;
  }
  if (s.fb[0] != nullptr) {
    FbClose(s.fb[0]);
    if (!FilerOk) {
      BFReport(t, 0, "BFClose 02");
      result = -1;
    }
    s.fb[0] = nullptr;
  }
  s.filter = nullptr;
  s.customTop = nullptr;
  s.customBot = nullptr;
  s.recHook = nullptr;
  s.recHookResult = 0;
  s.saved.clear();
  s.openCount = 0;
}

// loaded: the current record was read in this same step and the read copy
// holds it as read, so it is judged again from there rather than read again.
int SetFilterLow(TBFTable t, TBFTopProc top, TBFFilterProc filter, bool loaded = false) {
  TBFSlot& s = gState.slots[t];
  s.filter = std::move(filter);
  s.customTop = std::move(top);
  TFileBlock* fb = Fb(t, 0);
  int r = 1;
  if (fb->curRec != 0) {
    if (loaded) {
      fb->xfer = fb->readCopy;
      BFScramble(fb->xfer.data(), fb->recLen(), fb->scrambleKey);
    }
    r = GoLow(t, 0, kBFCurrentRec, loaded);
    if (r == 0) return 0;
    if (r < 0) return -1;
  }
  r = TopLow(t, 0);
  return r < 0 ? -1 : r;
}

// Makes index the current one of a level's table when the position is set
// anew right after (the Top of a nested open, the way back at its close):
// finding the current record in the new index would be thrown away.
void ChooseIndex(TBFTable t, uint8_t index) {
  TFileBlock* fb = Fb(t, 0);
  if (index != 255 && index >= fb->numKeys) {
    BFNSetIdx(t, 0, index);  // reports the bad number
    return;
  }
  fb->curKey = index;
  fb->keyBuf = TKeyStr();
}

int CloseOne(TBFTable t) {
  if (!gState.initialized || t >= gState.slots.size()) {
    BFSetError(kBFErrCloseBadTable);
    return -10;
  }
  TBFSlot& s = gState.slots[t];
  if (s.openCount == 0) return 0;
  if (s.openCount > 1) {
    TBFSavedState st = std::move(s.saved.back());
    s.saved.pop_back();
    --s.openCount;
    // The inner level's methods must not judge the way back: its filter may
    // refuse the record the outer level stood on.
    s.filter = nullptr;
    s.customTop = nullptr;
    s.customBot = nullptr;
    int r = ReadStep(t, [&] {
      ChooseIndex(t, st.index);
      bool loaded = false;
      if (st.rec != 0) {
        loaded = GoLow(t, 0, st.rec) == 0;
      } else {
        BFNEmpty(t, 0);
      }
      FilerReset();
      return SetFilterLow(t, std::move(st.customTop), std::move(st.filter), loaded);
    });
    s.customBot = std::move(st.customBot);
    s.recHook = std::move(st.recHook);
    s.recHookResult = st.recHookResult;
    return r < 0 ? -1 : 0;
  }
  int result = 0;
  CloseFiles(t, result);
  return result;
}

int OpenOne(TBFTable t) {
  if (!gState.initialized || t >= gState.slots.size()) {
    BFSetError(kBFErrOpenBadTable);
    return -10;
  }
  TBFSlot& s = gState.slots[t];
  if (s.name.empty()) {
    BFSetError(kBFErrOpenNoName);
    return -10;
  }
  if (s.openCount == 0) {
    int r = BFNativeMainOpen(t);
    if (r == 0) s.openCount = 1;
    return r;
  }
  if (s.openCount >= 255) {
    BFSetError(kBFErrOpenTooDeep);
    return -1;
  }
  TFileBlock* fb = s.fb[0];
  TBFSavedState st;
  st.rec = fb->curRec;
  st.index = fb->curKey;
  st.filter = std::move(s.filter);
  st.customTop = std::move(s.customTop);
  st.customBot = std::move(s.customBot);
  st.recHook = std::move(s.recHook);
  st.recHookResult = s.recHookResult;
  s.saved.push_back(std::move(st));
  s.filter = nullptr;
  s.customTop = nullptr;
  s.customBot = nullptr;
  s.recHook = nullptr;
  s.recHookResult = 0;
  ++s.openCount;
  ReadStep(t, [&] {
    ChooseIndex(t, fb->numKeys > 0 ? 0 : 255);
    return TopLow(t, 0);
  });
  FilerReset();
  return 0;
}

// ---- The back end --------------------------------------------------------------------------------------

class TBFNative final : public TBFBackend {
 public:
  int Init(int netMode, int slots) override {
    if (gState.initialized) {
      BFSetError(kBFErrInitTwice);
      return -10;
    }
    if (slots <= 0 || slots > 255) {
      BFSetError(kBFErrInitNoSlots);
      return -10;
    }
    FilerInit(static_cast<uint8_t>(netMode), BFPageBuffers);
    if (!FilerOk) return -1;
    gState.slots.clear();
    gState.slots.resize(static_cast<size_t>(slots));
    gState.netMode = static_cast<uint8_t>(netMode);
    gState.initialized = true;
    return 0;
  }

  int Done() override {
    if (!gState.initialized) {
      BFSetError(kBFErrDoneNotInit);
      return -10;
    }
    int result = 0;
    for (size_t t = 0; t < gState.slots.size(); ++t) {
      if (gState.slots[t].openCount > 0) {
        FilerReset();
        CloseFiles(static_cast<TBFTable>(t), result);
      }
    }
    FilerReset();
    FilerDone();
    if (!FilerOk && result == 0) result = -1;
    gState.slots.clear();
    gState.initialized = false;
    return result;
  }

  bool Initialized() override { return gState.initialized; }
  int NetMode() override { return gState.initialized ? gState.netMode : 0; }

  int Assign(TBFTable t, std::string_view name, TBFDefProc def) override {
    if (!gState.initialized || t >= gState.slots.size()) {
      BFSetError(kBFErrAssignBadTable);
      return -10;
    }
    TBFSlot& s = gState.slots[t];
    if (s.openCount > 0) {
      BFSetError(kBFErrAssignTableOpen);
      return -10;
    }
    s.name = std::string(name.substr(0, kFilerMaxName));
    s.def = std::move(def);
    return 0;
  }

  std::string TableName(TBFTable t) override {
    TBFSlot* s = BFNativeSlot(t);
    return s ? s->name : std::string();
  }

  TFileBlock* FileBlock(TBFTable t, uint8_t f) override { return BFNativeFileBlock(t, f); }
  TBFShape* Shape(TBFTable t, uint8_t f) override { return BFNativeFileBlock(t, f); }

  int Open(std::string_view tables) override {
    std::vector<TBFTable> done;
    for (char c : tables) {
      auto t = static_cast<TBFTable>(c);
      int r = OpenOne(t);
      if (r != 0) {
        TFilerSavedError err;
        for (auto it = done.rbegin(); it != done.rend(); ++it) CloseOne(*it);
        err.Restore();
        return r;
      }
      done.push_back(t);
    }
    return 0;
  }

  int Close(std::string_view tables) override {
    int result = 0;
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      FilerReset();
      int r = CloseOne(static_cast<TBFTable>(*it));
      if (r != 0 && result == 0) result = r;
    }
    return result;
  }

  int32_t RecCount(TBFTable t) override {
    if (!Check(t, kBFErrRecCount)) return -1;
    int32_t n = UsedRecs(t, 0);
    if (n < 0) BFReport(t, 0, "BFRecCountLow 02");
    return n;
  }

  bool Bof(TBFTable t) override {
    TBFSlot* s = Check(t, kBFErrBofEof);
    return s == nullptr || s->fb[0]->startFlag != 0;
  }
  bool Eof(TBFTable t) override {
    TBFSlot* s = Check(t, kBFErrBofEof);
    return s == nullptr || s->fb[0]->endFlag != 0;
  }

  int Top(TBFTable t) override {
    return Check(t, kBFErrTop) ? ReadStep(t, [&] { return TopLow(t, 0); }) : -10;
  }
  int Bot(TBFTable t) override {
    return Check(t, kBFErrBot) ? ReadStep(t, [&] { return BotLow(t, 0); }) : -10;
  }
  int Next(TBFTable t) override {
    return Check(t, kBFErrNext) ? ReadStep(t, [&] { return NextLow(t, 0); }) : -10;
  }
  int Prev(TBFTable t) override {
    return Check(t, kBFErrPrev) ? ReadStep(t, [&] { return PrevLow(t, 0); }) : -10;
  }

  int32_t RecNo(TBFTable t) override {
    TBFSlot* s = Check(t, kBFErrRecNo);
    return s ? s->fb[0]->curRec : 0;
  }

  int Go(TBFTable t, int32_t recNo) override {
    return Check(t, kBFErrGo) ? ReadStep(t, [&] { return GoLow(t, 0, recNo); }) : -10;
  }

  int EmptyPos(TBFTable t) override {
    if (!Check(t, kBFErrNext)) return -10;
    return BFNEmpty(t, 0) ? 0 : -1;
  }

  int Append(TBFTable t) override {
    if (!Check(t, kBFErrAppend)) {
      BFReport(t, 0, "BFAppendLow 01");
      return -10;
    }
    return AppendLow(t, 0);
  }

  int Put(TBFTable t) override {
    if (!Check(t, kBFErrPut)) {
      BFReport(t, 0, "BFPutLow 01");
      return -10;
    }
    return PutLow(t, 0);
  }

  int PutRecord(TBFTable t, const void* data) override {
    TBFSlot* s = Check(t, kBFErrRecord);
    if (!s) return -10;
    TFileBlock* fb = s->fb[0];
    FilerPutI32(fb->edit.data() + kRecLink, 0);
    std::memcpy(fb->edit.data() + kRecFields, data, static_cast<size_t>(fb->recLen() - kRecFields));
    return PutLow(t, 0);
  }

  int GetRecord(TBFTable t, void* buffer) override {
    TBFSlot* s = Check(t, kBFErrRecord);
    if (!s) return -10;
    TFileBlock* fb = s->fb[0];
    int r = ReadStep(t, [&] { return GoLow(t, 0, kBFCurrentRec); });
    if (r == 0)
      std::memcpy(buffer, fb->edit.data() + kRecFields, static_cast<size_t>(fb->recLen() - kRecFields));
    return r;
  }

  int Delete(TBFTable t) override { return Check(t, kBFErrDelete) ? DeleteWithMemos(t) : -10; }

  int DeleteAll(TBFTable t) override {
    if (!Check(t, kBFErrDelete)) return -10;
    TFileBlock* fb = Fb(t, 0);
    int r = ReadStep(t, [&] { return TopLow(t, 0); });
    if (r < 0) return r;
    while (!fb->endFlag && fb->curRec != 0) {
      r = DeleteWithMemos(t);
      if (r < 0) return r;
    }
    return 0;
  }

  int ClearTable(TBFTable t) override {
    TBFSlot* s = Check(t, kBFErrDelete);
    if (!s) return -10;
    // Memo texts go with their records, and a filter decides which go.
    if (s->fb[1] != nullptr || s->filter || s->customTop || BFGlobalFilterHook) return DeleteAll(t);
    TFileBlock* fb = Fb(t, 0);
    TBracket lock(t, 0);
    if (!lock.ok()) {
      BFReport(t, 0, "BFClearTable 01");
      return -1;
    }
    FbDeleteAll(fb);
    if (!FilerOk) {
      BFReport(t, 0, "BFClearTable 02");
      return lock.Close(-1);
    }
    BFNEmpty(t, 0);
    return lock.Close(0);
  }

  uint8_t* FieldPtr(TBFTable t, uint8_t field) override {
    TBFSlot* s = Check(t, kBFErrField);
    if (!s) return nullptr;
    TFileBlock* fb = s->fb[0];
    if (field >= fb->fieldDefs.size()) {
      BFSetError(kBFErrFieldNo);
      return nullptr;
    }
    return fb->edit.data() + fb->fieldDefs[field].offset;
  }

  int GetField(TBFTable t, uint8_t field, void* dest) override {
    uint8_t* p = FieldPtr(t, field);
    if (p == nullptr) return FilerError == kBFErrFieldNo ? -1 : -10;
    const TFieldDef& d = Fb(t, 0)->fieldDefs[field];
    int n = BFFieldSpace(static_cast<char>(d.type), d.size);
    std::memcpy(dest, p, static_cast<size_t>(n));
    return n;
  }

  uint8_t SetIdx(TBFTable t, uint8_t index) override {
    if (!Check(t, kBFErrSetIdx)) return 246;
    return static_cast<uint8_t>(ReadStep(t, [&] { return BFNSetIdx(t, 0, index); }));
  }

  uint8_t GetIdx(TBFTable t) override {
    TBFSlot* s = Check(t, kBFErrGetIdx);
    return s ? s->fb[0]->curKey : 255;
  }

  int SeekPushed(TBFTable t, int count, int required, int32_t* recNo) override {
    if (recNo) *recNo = 0;
    std::vector<TRawValue> values;
    if (!PopSeekValues(count, values)) return -1;
    if (!Check(t, kBFErrSeek)) return -10;
    return ReadStep(t, [&] { return SeekLow(t, 0, values, required, recNo); });
  }

  void FilterRange(TBFTable t, uint8_t field, const void* low, bool active, int& result,
                   const void* high) override {
    if (!active) return;
    TBFSlot* s = Check(t, kBFErrFilterRange);
    if (!s) {
      result = BFCombineFilter(result, kBFReject);
      return;
    }
    TFileBlock* fb = s->fb[0];
    if (field >= fb->fieldDefs.size()) {
      BFSetError(kBFErrFilterField);
      result = BFCombineFilter(result, kBFReject);
      return;
    }
    const TFieldDef& d = fb->fieldDefs[field];
    const auto* lo = static_cast<const uint8_t*>(low);
    const auto* hi = static_cast<const uint8_t*>(high);
    bool highIsLow;
    if (d.type == 'C') {
      highIsLow = hi == nullptr || hi[0] == 0;
    } else {
      int n = BFFieldSpace(static_cast<char>(d.type), d.size);
      highIsLow = hi == nullptr || std::all_of(hi, hi + n, [](uint8_t b) { return b == 0; });
    }
    int r = 0;
    if (d.type == 'R') {
      // Doubles have no key encoding: compared by value, so that negative
      // numbers and both zeros fall where they belong.
      double vl, vh, vv;
      std::memcpy(&vl, lo, 8);
      std::memcpy(&vh, highIsLow ? lo : hi, 8);
      std::memcpy(&vv, fb->edit.data() + d.offset, 8);
      r = vv < vl ? kBFBeforeStart : vv > vh ? kBFAfterEnd : 0;
    } else {
      // Compared through the key encodings, so numbers compare as numbers.
      std::string kl = RangeKey(d, lo);
      std::string kh = highIsLow ? kl : RangeKey(d, hi);
      std::string kv = RangeKey(d, fb->edit.data() + d.offset);
      r = kv < kl ? kBFBeforeStart : kv > kh ? kBFAfterEnd : 0;
    }
    if (r != 0) {
      bool leading = fb->curKey != 255 && fb->indexDefs[fb->curKey].fields[0] > 0 &&
                     fb->indexDefs[fb->curKey].fields[1] == field;
      if (!leading) r = kBFReject;
    }
    result = BFCombineFilter(result, r);
  }

  int SetFilter(TBFTable t, TBFTopProc customTop, TBFFilterProc filter, bool,
                std::function<std::string()>) override {
    if (!Check(t, kBFErrSetFilter)) return -10;
    gState.slots[t].customBot = nullptr;  // it belongs to the filter it came with
    return ReadStep(t, [&] { return SetFilterLow(t, std::move(customTop), std::move(filter)); });
  }

  int SetCustomBot(TBFTable t, TBFTopProc customBot) override {
    TBFSlot* s = Check(t, kBFErrSetFilter);
    if (!s) return -10;
    s->customBot = std::move(customBot);
    return 0;
  }

  int SeekRange(TBFTable t, int count, bool bottom) override {
    std::vector<TRawValue> values;
    if (!PopSeekValues(count, values)) return -1;
    if (!Check(t, kBFErrSeek)) return -10;
    return ReadStep(t, [&] { return SeekRangeLow(t, 0, values, bottom); });
  }

  int SetRecHook(TBFTable t, TBFRecHookProc hook) override {
    TBFSlot* s = Check(t, kBFErrRestoreHook);
    if (!s) return -10;
    s->recHook = std::move(hook);
    s->recHookResult = 0;
    return 0;
  }

  bool Changed(TBFTable t, int key) override {
    TBFSlot* s = Check(t, kBFErrNext);
    if (!s) return false;
    if (key < 1 || key > s->fb[0]->numKeys) return false;
    return FbKeyChanged(s->fb[0], key);
  }

  int Lock(TBFTable t) override {
    if (!Check(t, kBFErrLock)) return -10;
    BFRetry(t, 0, "BFLockLow 01", [&] { FbLock(Fb(t, 0)); });
    if (!FilerOk) {
      BFReport(t, 0, "BFLockLow 02");
      return -1;
    }
    return 0;
  }

  int Unlock(TBFTable t) override {
    if (!Check(t, kBFErrUnlock)) return -10;
    BFRetry(t, 0, "BFUnlockLow 01", [&] { FbUnlock(Fb(t, 0)); });
    if (!FilerOk) {
      BFReport(t, 0, "BFUnlockLow 02");
      return -1;
    }
    return 0;
  }

  int ReadLock(TBFTable t) override {
    if (!Check(t, kBFErrReadLock)) return -10;
    BFRetry(t, 0, "BFReadLockLow 01", [&] { FbReadLock(Fb(t, 0)); });
    if (!FilerOk) {
      BFReport(t, 0, "BFReadLockLow 02");
      return -1;
    }
    return 0;
  }
};

}  // namespace

// ---- Shared entry points ------------------------------------------------------------------------------

TBFNativeState& BFNative() { return gState; }

TBFSlot* BFNativeSlot(TBFTable t) {
  if (!gState.initialized || t >= gState.slots.size()) return nullptr;
  return &gState.slots[t];
}

TFileBlock* BFNativeFileBlock(TBFTable t, uint8_t f) {
  TBFSlot* s = BFNativeSlot(t);
  if (s == nullptr || s->openCount == 0 || f > 1) return nullptr;
  return s->fb[f];
}

int BFNativeWriteMemo(TBFTable t, int32_t number, std::string_view text) {
  if (!Check(t, kBFErrAppend)) return -10;
  TFileBlock* mfb = Fb(t, 1);
  if (mfb == nullptr) {
    BFSetError(BFNotOpen(kBFErrAppend));
    return -10;
  }
  const size_t width = mfb->fieldDefs[2].size;
  for (size_t pos = 0, row = 0; pos < text.size(); pos += width, ++row) {
    std::fill(mfb->edit.begin(), mfb->edit.end(), 0);
    BFRecSetInt(mfb, mfb->edit.data(), 0, number);
    BFRecSetInt(mfb, mfb->edit.data(), 1, static_cast<int64_t>(row));
    BFRecSetStr(mfb, mfb->edit.data(), 2, text.substr(pos, width));
    const int r = AppendLow(t, 1);
    if (r < 0) return r;
  }
  return 0;
}

bool BFNEmpty(TBFTable t, uint8_t f) {
  TFileBlock* fb = Fb(t, f);
  fb->endFlag = 1;
  fb->startFlag = 1;
  fb->curRec = 0;
  std::fill(fb->edit.begin(), fb->edit.end(), 0);
  std::fill(fb->readCopy.begin(), fb->readCopy.end(), 0);
  fb->keyBuf = TKeyStr();
  if (!ClearKey(t, f)) {
    BFReport(t, f, "BFEmpty 01");
    return false;
  }
  return true;
}

int BFNTop(TBFTable t, uint8_t f) {
  return f == 0 ? ReadStep(t, [&] { return TopLow(t, 0); }) : TopLow(t, f);
}

int BFNSetIdx(TBFTable t, uint8_t f, uint8_t index) {
  TFileBlock* fb = Fb(t, f);
  if (index != 255 && index >= fb->numKeys) {
    BFSetError(kFbErrKeyNumber);
    BFReport(t, f, "BFSetIdxLow 03");
    return 255;
  }
  fb->curKey = index;
  fb->keyBuf = TKeyStr();
  if (index == 255) return 0;
  if (fb->curRec != 0) {
    if (FindKey(t, f)) return 0;
    // Not in the new index: the next record in its order.
    FilerReset();
    if (NextLow(t, f) < 0) {
      BFReport(t, f, "BFSetIdxLow 01");
      return 255;
    }
    return 2;
  }
  if (!ClearKey(t, f)) {
    BFReport(t, f, "BFSetIdxLow 02");
    return 255;
  }
  return 0;
}

TBFBackend& BFNativeBackend() {
  static TBFNative native;
  return native;
}
