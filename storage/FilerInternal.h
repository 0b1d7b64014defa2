// The storage engine's internals: what its files share among themselves
// beside the public interface in Filer.h (the public-call check, file
// positions and positioned I/O, slot allocation, header reads and writes,
// the page cache, the hooks of the multi-user code). Nothing above the
// engine includes this header; the on-disk layouts are in FilerFormat.h.
#pragma once

#include "Filer.h"

// ============================================================================
// Engine internals shared by its own files (and white-box tests).
// None of these reset the error state; each does nothing once FilerOk is false.
// ============================================================================

// Public-call check flags.
enum : unsigned {
  kChkFb = 1,         // a valid fileblock
  kChkWrite = 2,      // not read-only
  kChkLockHeld = 4,   // multi-user: the write lock is held
  kChkKey = 8,        // key number 1..numKeys
  kChkReadLock = 16,  // multi-user: temporary read lock
  kChkNotInit = 32,   // FilerInit: the engine must not be initialised
};

// RAII form of the public-call check: resets the error state and checks on
// construction; on destruction maps 10140 to 10397 on a read-only or
// multi-user fileblock and drops a temporary read lock.
class TFbCall {
 public:
  TFbCall(TFileBlock* fb, unsigned flags, int key = 0);
  ~TFbCall();
  TFbCall(const TFbCall&) = delete;
  TFbCall& operator=(const TFbCall&) = delete;
  bool ok() const { return FilerOk; }

 private:
  TFileBlock* fb_;
  bool tempLock_ = false;
};

void FbMarkHeader(TFileBlock* fb, int d);  // descriptor d's header modified
// File positions: H + n * record length; page p of key k at p * R + O(k).
int64_t FbRecPos(TFileBlock* fb, int32_t recNo);
int64_t FbPagePos(TFileBlock* fb, int key, int32_t page);
// Positioned I/O that refuses positions beyond 2 GB (10178) and does nothing
// once FilerOk is false.
void FbReadAt(TFilerFile& f, int64_t pos, uint32_t n, void* buf);
void FbWriteAt(TFilerFile& f, int64_t pos, uint32_t n, const void* buf);
void FbZeroFill(TFilerFile& f, int64_t pos, uint32_t n);
// Slot allocator shared by records (d = 0) and pages (d = key): free chain
// first, else a new number (not written here). Freeing links the slot in.
int32_t FbAllocSlot(TFileBlock* fb, int d);
void FbFreeSlot(TFileBlock* fb, int d, int32_t n);
void FbReadDataHeader(TFileBlock* fb);
void FbWriteDataHeader(TFileBlock* fb, uint8_t dirty);
void FbReadKeyHeader(TFileBlock* fb, int key);
// The header bytes as the reads above would take them into the descriptor,
// checked but not stored: a data header whose record length differs or whose
// free chain fields do not fit (10170), a key header not sound in itself
// (10120-10123) or of another page size, items per page or duplicates flag
// (10123).
void FbTakeDataHeader(TFileBlock* fb, const uint8_t* h, TFileDescr& out);
void FbTakeKeyHeader(TFileBlock* fb, int key, const uint8_t* h, TFileDescr& out);
void FbWriteKeyHeader(TFileBlock* fb, int key);
// Writes every dirty cached page of the fileblock, then every key header
// marked modified.
void FbWriteBack(TFileBlock* fb);
// Drops cached pages without writing them (another station changed them).
void FilerCacheDropKey(TFileBlock* fb, int key);
void FilerCacheDropFb(TFileBlock* fb);
// The same for pages 1..pages of one key, found through the hash.
void FilerCacheDropPages(TFileBlock* fb, int key, int32_t pages);
// Writes the dirty cached pages of a fileblock (keeps them cached).
void FilerCacheWriteFb(TFileBlock* fb);
// A page as laid out in the file (items of L + 9 bytes), read through the cache; valid
// until the next cache call. nullptr with the error set on failure.
uint8_t* FilerGetPage(TFileBlock* fb, int key, int32_t page);
// Counts of the B-tree's restructuring steps, for tests and benchmarks.
struct TFilerStats {
  uint64_t splits = 0, rootSplits = 0, rootCollapses = 0;
  uint64_t redistRight = 0, redistLeft = 0;  // insert: room in a sibling
  uint64_t borrowRight = 0, borrowLeft = 0;  // delete: items from a sibling
  uint64_t mergeRight = 0, mergeLeft = 0;    // delete: pages merged
  uint64_t pageReads = 0, pageWrites = 0;
};
extern TFilerStats FilerStats;

// Hooks of the multi-user code, called by the engine at fixed points. The
// single-user forms live in FilerNet.cpp.
bool FilerNetStart(uint8_t mode);  // FilerInit: select lock primitives
bool FilerNetStop();               // FilerDone
// FbOpen: before the data and index files are opened (dialog file, open
// region); after they are (dialog check, station, recovery, release); on a
// failure after OpenBegin succeeded.
void FbNetOpenBegin(TFileBlock* fb, bool network, bool lockFree);
void FbNetOpenEnd(TFileBlock* fb);
void FbNetOpenAbort(TFileBlock* fb);
// FbClose: release record and fileblock locks before the write-back; release
// the station and close the dialog file after it. Return whether the
// multi-user code handles the write-back itself.
bool FbNetHandlesWriteBack(TFileBlock* fb);
void FbNetCloseLocks(TFileBlock* fb);
void FbNetCloseEnd(TFileBlock* fb);
// FbFlush of a fileblock with multi-user state (true: handled).
bool FbNetFlush(TFileBlock* fb);
// Public-call check steps 4 and 6.
bool FbNetLockHeld(TFileBlock* fb);
bool FbNetTempReadLock(TFileBlock* fb);  // true when a lock was taken
void FbNetTempReadUnlock(TFileBlock* fb);
// Save mode: before-images of a page / header about to change.
void FbNetBeforePageChange(TFileBlock* fb, int key, int32_t page);
void FbNetBeforeHeaderChange(TFileBlock* fb, int d);
