// Multi-user operation: several stations share a fileblock through byte-range
// locks on its dialog file. A reader holds its own slot, a writer the whole
// slot area; before releasing the write lock a writer ORs the set of headers it
// changed into every other station's slot, and each station applies its slot
// (reloads those headers, drops those keys' cached pages) when it next takes a
// lock. A station is present while it holds its presence byte far beyond the
// end of the file; opening is serialised on one byte.
//
// Every read here goes to the file (positioned reads, no cache of ours): a
// station must see another station's change the moment it holds its lock.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "FilerFormat.h"
#include "FilerInternal.h"

namespace {

// ---- constants ---------------------------------------------------------------

constexpr uint32_t kDelay = 64;
constexpr uint32_t kReadTimeout = 768;
constexpr uint32_t kWriteTimeout = 768 * 4;      // also for the open region
constexpr int kStations = 51;                    // slot 0 and stations 1..50
constexpr uint32_t kPresenceBase = 0x7FFFFFFFu;  // station s: 0x7FFFFFFF - s
constexpr uint32_t kProbeOffset = 0x7FFF0001u;
constexpr uint32_t kProbeLength = 0xFFFFu;
constexpr uint32_t kChunk = 513;

uint8_t gMode = 0;

}  // namespace

bool (*FilerLockGiveUpHook)() = nullptr;

namespace {

// ---- lock primitives -----------------------------------------------------------

void NoteOp(uint16_t op) {
  if (FilerOsError == 0) FilerOpCode = op;
}

void NoteOsError() {
  if (FilerOsError == 0) FilerOsError = static_cast<uint16_t>(plat::GetLastError());
}

// The retry loop: counts the delay as time spent per attempt. A delay of 0
// with a timeout would never reach the timeout; such a wait sleeps and counts
// 1 ms per attempt instead.
bool LockRegion(uint32_t offset, uint32_t length, plat::Handle h, uint32_t delay, uint32_t timeout) {
  if (gMode == 0) return true;
  NoteOp(kOpLock);
  uint32_t step = delay == 0 && timeout > 0 ? 1 : delay;
  uint32_t spent = 0;
  for (;;) {
    spent += step;
    if (plat::LockRegion(h, offset, length)) return true;
    NoteOsError();
    if (spent >= timeout) return false;
    if (FilerLockGiveUpHook != nullptr && FilerLockGiveUpHook()) return false;
    plat::Sleep(step);
  }
}

// Records the OS error but leaves FilerOk and FilerError to the caller, which
// knows the code to report.
bool UnlockRegion(uint32_t offset, uint32_t length, plat::Handle h) {
  if (gMode == 0) return true;
  NoteOp(kOpUnlock);
  if (plat::UnlockRegion(h, offset, length)) return true;
  NoteOsError();
  return false;
}

// Sets the code of a multi-user failure, replacing a plain 10140 that a
// primitive may have left on the way.
void Fail(int32_t code) {
  if (FilerOk || FilerError == kFlErrOs || FilerError == 0) {
    FilerOk = false;
    FilerError = code;
  }
}

// ---- dialog file ---------------------------------------------------------------

TFilerNetInfo* Net(TFileBlock* fb) { return fb ? fb->net : nullptr; }

int SlotSize(TFileBlock* fb) { return FilerSlotSize(fb->numKeys); }

uint32_t SlotOffset(TFileBlock* fb, int station) {
  return kDlgAreaStart + static_cast<uint32_t>(station * fb->net->slotSize);
}

// Reads up to n bytes at pos; bytes beyond the end of the file read as 0.
// Returns the number of bytes the file held.
uint32_t ReadDialog(TFileBlock* fb, int32_t pos, uint32_t n, uint8_t* buf) {
  std::memset(buf, 0, n);
  return FlReadUpTo(fb->dialogFile, pos, n, buf);
}

// The word at offset 1: 2000 when the slot area is valid. A file too short to
// hold it counts as not valid.
uint16_t ReadSlotsWord(TFileBlock* fb) {
  uint8_t w[2];
  if (ReadDialog(fb, kDlgWord, 2, w) < 2) return 0;
  return FilerGetU16(w);
}

std::vector<uint8_t> AllChangedSet(TFileBlock* fb) {
  std::vector<uint8_t> set(static_cast<size_t>(fb->net ? fb->net->slotSize : SlotSize(fb)), 0);
  for (int j = 0; j <= fb->numKeys + 1; ++j) set[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
  return set;
}

bool BitSet(const std::vector<uint8_t>& set, int j) {
  return static_cast<size_t>(j / 8) < set.size() && (set[j / 8] >> (j % 8)) & 1;
}

// Rewrites the slot area: the own slot gets `own` (cleared when empty), every
// other slot has `others` ORed in (replace: set to it). Chunks of at most 513
// bytes; the first is written from offset 1 after the word 2000.
void WriteSlots(TFileBlock* fb, const std::vector<uint8_t>& others, bool replace,
                const std::vector<uint8_t>& own) {
  TFilerNetInfo* n = fb->net;
  const uint32_t t = static_cast<uint32_t>(n->slotSize);
  const uint32_t area = static_cast<uint32_t>(n->slotArea);
  std::vector<uint8_t> buf(kChunk + 2);
  for (uint32_t done = 0; done < area && FilerOk;) {
    uint32_t len = std::min(kChunk, area - done);
    uint8_t* chunk = buf.data() + 2;
    ReadDialog(fb, static_cast<int32_t>(kDlgAreaStart + done), len, chunk);
    if (!FilerOk) return;
    for (uint32_t i = 0; i < len; ++i) {
      uint32_t at = done + i;
      int station = static_cast<int>(at / t);
      uint32_t b = at % t;
      if (station == n->station) {
        chunk[i] = own.empty() ? 0 : own[b];
      } else if (replace) {
        chunk[i] = others[b];
      } else {
        chunk[i] |= others[b];
      }
    }
    if (done == 0) {
      FilerPutU16(buf.data(), kDlgSlotsValid);
      FlWriteAt(fb->dialogFile, kDlgWord, len + 2, buf.data());
    } else {
      FlWriteAt(fb->dialogFile, static_cast<int32_t>(kDlgAreaStart + done), len, chunk);
    }
    done += len;
  }
}

// ---- journal replay ----------------------------------------------------------

// One before-image: a page of a key (written back to its place in the index
// file) or a header (data or key) with the link of the free slot the
// transaction took.
struct TJournalEntry {
  bool page = false;
  uint16_t key = 0;
  int32_t pageNo = 0;
  std::vector<uint8_t> bytes;  // packed page, or the 28 header bytes
  int32_t link = kJnlNoLink;
};

struct TJournalReader {
  TFileBlock* fb;
  int32_t pos = kDlgWord;
  bool end = false;  // short read: the journal is complete as far as it goes

  bool Read(void* buf, uint32_t n) {
    if (end) return false;
    FlSeek(fb->dialogFile, pos);
    if (!FilerOk) return false;
    uint32_t got = FlRead(fb->dialogFile, buf, n);
    if (!FilerOk) return false;
    pos += static_cast<int32_t>(got);
    if (got < n) {
      end = true;
      return false;
    }
    return true;
  }
};

bool ParsePage(TFileBlock* fb, TJournalReader& r, uint16_t count, TJournalEntry& e) {
  e.page = true;
  if (!r.Read(&e.key, 2)) return false;
  if (e.key < 1 || e.key > fb->numKeys) return FilerFail(kFbErrJournal), false;
  const TFileDescr& d = fb->descr[e.key];
  if (count > d.itemsPerPage || d.keyLen == 0) return FilerFail(kFbErrJournal), false;
  const uint32_t used = static_cast<uint32_t>(FilerPageSize(d.keyLen, count));
  e.bytes.assign(used, 0);
  FilerPutU16(e.bytes.data() + kPgCount, count);
  int32_t leftmost = 0;
  if (!r.Read(e.bytes.data() + kJnlPageRest, used - kJnlPageRest) || !r.Read(&e.pageNo, 4) ||
      !r.Read(&leftmost, 4))
    return false;
  // A page the transaction touched lies within what the file holds now.
  if (e.pageNo < 1 || e.pageNo > std::max(d.numUsed, fb->indexRows)) return FilerFail(kFbErrJournal), false;
  FilerPutI32(e.bytes.data() + kPgLeftChild, leftmost);
  return true;
}

bool ParseHeader(TFileBlock* fb, TJournalReader& r, TJournalEntry& e) {
  e.bytes.assign(kFilerKeyHeaderSize, 0);
  if (!r.Read(&e.key, 2) || !r.Read(e.bytes.data(), kFilerKeyHeaderSize) || !r.Read(&e.link, 4)) return false;
  if (e.key > fb->numKeys) return FilerFail(kFbErrJournal), false;
  // What no transaction changes must be as the fileblock has it (the record
  // length and key count of the data header; the page size, items per page
  // and duplicates flag of a key header), and the image must be one the
  // reload after the replay takes: an image that differs is not of this file,
  // and writing it would leave a header that no open accepts.
  const int32_t count = FilerDecodeDataHeader(e.bytes.data()).numKeys;
  TFileDescr taken;
  if (e.key == 0) {
    if (count != fb->numKeys) return FilerFail(kFbErrJournal), false;
    FbTakeDataHeader(fb, e.bytes.data(), taken);
  } else {
    FbTakeKeyHeader(fb, e.key, e.bytes.data(), taken);
  }
  if (!FilerOk) {
    FilerError = kFbErrJournal;
    return false;
  }
  // The first free slot lies at the same offset in a data and a key header.
  static_assert(kDhFirstFree == kKhFirstFree);
  const int32_t firstFree = FilerGetI32(e.bytes.data() + kDhFirstFree);
  if (e.link != kJnlNoLink && firstFree != -1) {
    const int32_t used = fb->descr[e.key].numUsed;
    if (firstFree < 1 || firstFree > used || e.link == 0 || e.link < -1 || e.link > used)
      return FilerFail(kFbErrJournal), false;
  }
  return true;
}

void ApplyEntry(TFileBlock* fb, const TJournalEntry& e) {
  if (e.page) {
    FbWriteAt(fb->indexFile, FbPagePos(fb, e.key, e.pageNo), static_cast<uint32_t>(e.bytes.size()),
              e.bytes.data());
    return;
  }
  const int32_t firstFree = FilerGetI32(e.bytes.data() + kDhFirstFree);
  // The slot a transaction took from the free chain gets its link back.
  if (e.link != kJnlNoLink && firstFree != -1) {
    int64_t at = e.key == 0 ? FbRecPos(fb, firstFree) : FbPagePos(fb, e.key, firstFree);
    FbWriteAt(e.key == 0 ? fb->dataFile : fb->indexFile, at, 4, &e.link);
  }
  if (e.key == 0) {
    fb->dataHeaderKnown = 0;  // read again after the replay
    FbWriteAt(fb->dataFile, fb->headerSize, kFilerDataHeaderSize, e.bytes.data());
  } else {
    FbWriteAt(fb->indexFile, fb->descr[e.key].hdrOffset, kFilerKeyHeaderSize, e.bytes.data());
  }
}

// Rolls back what a save-mode transaction cut short had changed, then reloads
// every header and drops every cached page of the fileblock. The whole journal
// is read and checked first, so a damaged one changes nothing.
void ReplayJournal(TFileBlock* fb) {
  if (fb->readOnly) {
    FilerFail(kFbErrJournalReadOnly);
    return;
  }
  std::vector<TJournalEntry> entries;
  TJournalReader r{fb};
  while (FilerOk) {
    uint16_t w = 0;
    if (!r.Read(&w, 2) || w == kDlgSlotsValid) break;
    TJournalEntry e;
    bool whole = false;
    if (w >= 1 && w <= kFilerItemsPerPage) {
      whole = ParsePage(fb, r, w, e);
    } else if (w == kJnlHeader) {
      whole = ParseHeader(fb, r, e);
    } else {
      FilerFail(kFbErrJournal);
    }
    if (!whole) break;  // an entry cut short ends the journal
    entries.push_back(std::move(e));
  }
  if (!FilerOk) return;
  const uint8_t placeholder = 0;
  FlWriteAt(fb->dialogFile, kDlgPlaceholder, 1, &placeholder);
  for (const auto& e : entries) {
    if (!FilerOk) break;
    ApplyEntry(fb, e);
  }
  if (!FilerOk) return;
  FilerCacheDropFb(fb);
  FbReadDataHeader(fb);
  for (int k = 1; k <= fb->numKeys && FilerOk; ++k) {
    FbReadKeyHeader(fb, k);
    fb->descr[k].posValid = 0;
    fb->descr[k].depth = 0;
    if (fb->descr[k].numUsed > fb->indexRows) fb->indexRows = fb->descr[k].numUsed;
  }
  // Headers the journal held that do not make sense.
  if (!FilerOk) {
    FilerOk = false;
    FilerError = kFbErrJournal;
  }
}

// The journal's bytes may reach beyond the slot area; what follows the area
// would make the file look damaged at the next open.
void CutAfterArea(TFileBlock* fb, uint32_t size) {
  if (!FilerOk) return;
  FlSeek(fb->dialogFile, static_cast<int32_t>(size));
  if (FilerOk && !plat::FileSetEnd(fb->dialogFile.handle)) {
    NoteOp(kOpWrite);
    NoteOsError();
    FilerFail(kFlErrOs);
  }
}

// ---- applying a slot ----------------------------------------------------------

// Reloads what another station changed. Any failure leaves the fileblock to
// reload everything at its next lock.
void ApplySlot(TFileBlock* fb, const std::vector<uint8_t>& slot) {
  TFilerNetInfo* n = fb->net;
  std::vector<uint8_t> all;
  if (n->allChanged) {
    all = AllChangedSet(fb);
    n->allChanged = 0;
  }
  const std::vector<uint8_t>& bits = all.empty() ? slot : all;
  if (!BitSet(bits, fb->numKeys + 1)) return;
  fb->indexRowsWhole = 0;  // the other station may have left the file otherwise
  if (!fb->readOnly) {
    std::vector<uint8_t> zero(static_cast<size_t>(n->slotSize), 0);
    FlWriteAt(fb->dialogFile, static_cast<int32_t>(SlotOffset(fb, n->station)), zero.size(), zero.data());
  }
  for (int j = 0; j <= fb->numKeys && FilerOk; ++j) {
    if (!BitSet(bits, j)) continue;
    if (j == 0) {
      FbReadDataHeader(fb);
      continue;
    }
    FbReadKeyHeader(fb, j);
    TFileDescr& d = fb->descr[j];
    d.posValid = 0;
    if (FilerOk && d.numUsed > fb->indexRows) fb->indexRows = d.numUsed;
    FilerCacheDropKey(fb, j);
  }
  if (!FilerOk) n->allChanged = 1;
}

// Recovery under a lock: the dialog file's slot area is not valid. Needs every
// slot: the write lock holds them all already; a read lock adds the others'
// with one attempt each.
void RecoverUnderLock(TFileBlock* fb, bool haveArea) {
  TFilerNetInfo* n = fb->net;
  const plat::Handle h = fb->dialogFile.handle;
  const uint32_t t = static_cast<uint32_t>(n->slotSize);
  const uint32_t own = SlotOffset(fb, n->station);
  const uint32_t belowLen = own - kDlgAreaStart;
  const uint32_t aboveStart = own + t;
  const uint32_t aboveLen = kDlgAreaStart + static_cast<uint32_t>(n->slotArea) - aboveStart;
  bool below = false, above = false;
  if (!haveArea) {
    below = belowLen == 0 || LockRegion(kDlgAreaStart, belowLen, h, 0, 0);
    above = below && (aboveLen == 0 || LockRegion(aboveStart, aboveLen, h, 0, 0));
    if (!below || !above) {
      if (below && belowLen) UnlockRegion(kDlgAreaStart, belowLen, h);
      Fail(kFbErrWriteLock);
      return;
    }
  }
  ReplayJournal(fb);
  if (FilerOk) {
    n->allChanged = 1;
    ApplySlot(fb, {});
  }
  if (FilerOk) {
    WriteSlots(fb, AllChangedSet(fb), /*replace=*/true, {});
    CutAfterArea(fb, kDlgAreaStart + static_cast<uint32_t>(n->slotArea));
  }
  if (!haveArea) {
    bool okBelow = belowLen == 0 || UnlockRegion(kDlgAreaStart, belowLen, h);
    bool okAbove = aboveLen == 0 || UnlockRegion(aboveStart, aboveLen, h);
    if (!okBelow || !okAbove) Fail(kFbErrUnlock);
  }
}

// The word at offset 1 and the station's own slot: two reads, since the
// bytes between them are the other stations' slots, which their read locks
// may make unreadable.
uint16_t ReadWordAndSlot(TFileBlock* fb, std::vector<uint8_t>& bits) {
  TFilerNetInfo* n = fb->net;
  bits.assign(static_cast<size_t>(n->slotSize), 0);
  const uint16_t w = ReadSlotsWord(fb);
  if (FilerOk && w == kDlgSlotsValid)
    ReadDialog(fb, static_cast<int32_t>(SlotOffset(fb, n->station)), static_cast<uint32_t>(bits.size()),
               bits.data());
  return FilerOk ? w : 0;
}

// Step shared by the read and the write lock, with the lock held.
void LookAtSlot(TFileBlock* fb, bool haveArea) {
  // Kept between locks: the slot is read at every one (the engine is never
  // entered again while it is in use).
  thread_local std::vector<uint8_t> bits;
  uint16_t w = ReadWordAndSlot(fb, bits);
  if (!FilerOk) return;
  if (w != kDlgSlotsValid) {
    RecoverUnderLock(fb, haveArea);
    return;
  }
  ApplySlot(fb, bits);
}

// ---- locks -----------------------------------------------------------------------

void WriteChanges(TFileBlock* fb) {
  if (!fb->modified || !FilerOk) return;
  TFilerNetInfo* n = fb->net;
  std::vector<uint8_t> set(static_cast<size_t>(n->slotSize), 0);
  if (fb->saveMode) {
    set = AllChangedSet(fb);
  } else {
    set[(fb->numKeys + 1) / 8] |= static_cast<uint8_t>(1u << ((fb->numKeys + 1) % 8));
    for (int j = 0; j <= fb->numKeys; ++j) {
      const TFileDescr& d = fb->descr[j];
      if (d.hdrModified || d.hdrWritten) set[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
    }
  }
  const bool dataHeaderChanged = fb->descr[0].hdrModified != 0;
  FbWriteBack(fb);
  if (!FilerOk) return;
  if (dataHeaderChanged) {
    FbWriteDataHeader(fb, 0);
  } else {
    const uint8_t clean = 0;
    FlWriteAt(fb->dataFile, fb->headerSize + kDhDirty, 1, &clean);
    if (FilerOk) fb->dataHeaderOnDisk[kDhDirty] = clean;
    else fb->dataHeaderKnown = 0;
  }
  if (FilerOk) WriteSlots(fb, set, /*replace=*/false, {});
}

void ReleaseArea(TFileBlock* fb) {
  if (!UnlockRegion(kDlgAreaStart, static_cast<uint32_t>(fb->net->slotArea), fb->dialogFile.handle))
    Fail(kFbErrUnlock);
}

bool ReleaseOwnSlot(TFileBlock* fb) {
  return UnlockRegion(SlotOffset(fb, fb->net->station), static_cast<uint32_t>(fb->net->slotSize),
                      fb->dialogFile.handle);
}

void NetUnlock(TFileBlock* fb);

void NetReadLock(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n || n->lockFree || n->readLocked) return;
  if (n->writeLocked) {
    NetUnlock(fb);
    if (!FilerOk) return;
  }
  if (!LockRegion(SlotOffset(fb, n->station), static_cast<uint32_t>(n->slotSize), fb->dialogFile.handle,
                  kDelay, kReadTimeout)) {
    Fail(kFbErrReadLock);
    return;
  }
  LookAtSlot(fb, /*haveArea=*/false);
  if (!FilerOk) {
    ReleaseOwnSlot(fb);
    return;
  }
  n->readLocked = 1;
}

void NetLock(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n || n->lockFree || n->writeLocked) return;
  if (n->readLocked) {
    if (!ReleaseOwnSlot(fb)) {
      Fail(kFbErrUnlock);
      return;
    }
    n->readLocked = 0;
  }
  if (!LockRegion(kDlgAreaStart, static_cast<uint32_t>(n->slotArea), fb->dialogFile.handle, kDelay,
                  kWriteTimeout)) {
    Fail(kFbErrWriteLock);
    return;
  }
  LookAtSlot(fb, /*haveArea=*/true);
  if (!FilerOk) {
    UnlockRegion(kDlgAreaStart, static_cast<uint32_t>(n->slotArea), fb->dialogFile.handle);
    return;
  }
  // Save mode would start its journal here; this program writes none.
  n->writeLocked = 1;
  for (auto& d : fb->descr) d.hdrWritten = 0;
}

void NetUnlock(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n || n->lockFree) return;
  if (n->writeLocked) {
    if (!fb->readOnly) WriteChanges(fb);
    if (!FilerOk) return;  // keeps the lock: the others must not see half a change
    ReleaseArea(fb);
    if (!FilerOk) return;
    n->writeLocked = 0;
    fb->modified = 0;
  } else if (n->readLocked) {
    if (!ReleaseOwnSlot(fb)) {
      Fail(kFbErrUnlock);
      return;
    }
    n->readLocked = 0;
  }
}

// ---- opening ----------------------------------------------------------------------

enum class DialogState { None, New, Ready, Damaged };

// A dialog file the fileblock does not need only has to be free of a journal:
// the slots a multi-user station left do not stop a single-user reader.
DialogState CheckDialog(TFileBlock* fb, bool multi2, bool required) {
  if (fb->dialogFile.handle == plat::kInvalidHandle) return DialogState::None;
  int32_t size = FlSize(fb->dialogFile);
  if (!FilerOk) return DialogState::None;
  if (size == 1) return DialogState::New;
  const int32_t t = SlotSize(fb);
  const bool slotsWord = size >= static_cast<int32_t>(kDlgAreaStart) && ReadSlotsWord(fb) == kDlgSlotsValid;
  if (!FilerOk) return DialogState::None;
  if (!required && slotsWord) return DialogState::Ready;
  if (!slotsWord || (size - static_cast<int32_t>(kDlgAreaStart)) % t != 0) return DialogState::Damaged;
  const int32_t slots = (size - static_cast<int32_t>(kDlgAreaStart)) / t;
  if (multi2 ? slots > 1 : slots == 1) return DialogState::Ready;
  return DialogState::Damaged;
}

uint32_t RandomStation(int high) {
  static std::minstd_rand rng(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<uint64_t>(getpid()) << 16)));
  return 1 + static_cast<uint32_t>(rng() % static_cast<uint32_t>(high));
}

void PickStation(TFileBlock* fb) {
  TFilerNetInfo* n = fb->net;
  const int high = n->highStation;
  const int r = static_cast<int>(RandomStation(high));
  for (int i = 0; i < high; ++i) {
    int s = r - i;
    if (s < 1) s += high;
    if (LockRegion(kPresenceBase - static_cast<uint32_t>(s), 1, fb->dialogFile.handle, 0, 0)) {
      n->station = s;
      return;
    }
  }
  Fail(kFbErrNoStation);
}

void CloseDialog(TFileBlock* fb) {
  if (fb->dialogFile.handle == plat::kInvalidHandle) return;
  bool ok = FilerOk;
  int32_t err = FilerError;
  FlClose(fb->dialogFile);
  if (!ok) {
    FilerOk = false;
    FilerError = err;
  }
}

}  // namespace

// ============================================================================
// Engine hooks
// ============================================================================

bool FilerNetStart(uint8_t mode) {
  if (mode != 0 && mode != 2) return false;
  gMode = mode;
  return true;
}

bool FilerNetStop() {
  gMode = 0;
  return true;
}

namespace {
void OpenBeginSteps(TFileBlock* fb, bool network, bool lockFree) {
  fb->opening = TFilerOpenState{};
  if (lockFree) fb->readOnly = 1;
  if (fb->readOnly) fb->saveMode = 0;
  if (network) {
    fb->net = new (std::nothrow) TFilerNetInfo();
    if (!fb->net) {
      FilerFail(kFbErrNoMemoryOpen);
      return;
    }
    fb->net->lockFree = lockFree ? 1 : 0;
  }
  const bool multi2 = network && gMode == 2;
  fb->opening.required = (network && !lockFree) || fb->saveMode;

  // The dialog file takes the data name with the dialog extension.
  if (fb->dialogFile.name.empty()) FlAssign(fb->dialogFile, FlForceExt(fb->dataFile.name, FilerExt.ext[2]));

  fb->opening.existed = FlExists(fb->dialogFile.name);
  if (!fb->opening.existed) {
    // FlExists notes "not found" in the OS error; the open goes on.
    FilerOsError = 0;
    FilerOpCode = 0;
    if (!fb->opening.required) return;
    if (fb->readOnly) {
      FilerFail(kFbErrDialogMissing);
      return;
    }
    FlCreate(fb->dialogFile);
    // Created is created: a failed write of the placeholder must not leave
    // the file behind either.
    if (FilerOk) fb->opening.created = true;
    const uint8_t placeholder = 0;
    if (FilerOk) FlWrite(fb->dialogFile, &placeholder, 1);
    CloseDialog(fb);
    if (!FilerOk) return;
  }
  FlOpen(fb->dialogFile, multi2, fb->readOnly != 0);
  if (!FilerOk) return;
  // Every lock region of the dialog file starts at the slot area or beyond:
  // the placeholder and the word before it are never locked.
  plat::FileSetUnlockedBelow(fb->dialogFile.handle, kDlgAreaStart);
  if (multi2 && !lockFree) {
    if (!LockRegion(kDlgAreaStart, 1, fb->dialogFile.handle, kDelay, kWriteTimeout)) {
      Fail(kFbErrOpenRegion);
      return;
    }
    fb->opening.openRegion = true;
  }
}
}  // namespace

void FbNetOpenBegin(TFileBlock* fb, bool network, bool lockFree) {
  OpenBeginSteps(fb, network, lockFree);
  // The engine goes no further after a failure here: undo what was done.
  if (!FilerOk) FbNetOpenAbort(fb);
}

void FbNetOpenEnd(TFileBlock* fb) {
  if (!FilerOk) return;
  TFilerNetInfo* n = fb->net;
  const bool multi2 = n && gMode == 2;
  const bool lockFree = n && n->lockFree;
  DialogState st = CheckDialog(fb, multi2, fb->opening.required);
  if (!FilerOk) return;
  if (fb->readOnly && st != DialogState::Ready && st != DialogState::None &&
      !(!fb->opening.required && st == DialogState::New)) {
    Fail(kFbErrDialogMissing);
    return;
  }
  if (st == DialogState::None && fb->opening.required) {
    Fail(kFbErrDialogMissing);
    return;
  }
  const bool fresh = st == DialogState::New || st == DialogState::Damaged;
  if (fresh && multi2 && !lockFree) {
    if (!LockRegion(kProbeOffset, kProbeLength, fb->dialogFile.handle, 0, 0)) {
      Fail(kFbErrRecovery);
      return;
    }
    if (!UnlockRegion(kProbeOffset, kProbeLength, fb->dialogFile.handle)) {
      Fail(kFbErrRecovery);
      return;
    }
  }
  if (n) {
    n->slotSize = SlotSize(fb);
    const int slots = gMode == 2 ? kStations : 1;
    n->slotArea = slots * n->slotSize;
    n->highStation = slots - 1;
    n->station = 0;
    if (gMode == 2 && !lockFree) {
      PickStation(fb);
      if (!FilerOk) return;
    }
  }
  if (st == DialogState::Damaged) {
    ReplayJournal(fb);
    if (!FilerOk) return;
    if (!n) CutAfterArea(fb, 1);  // back to a fresh dialog file
  }
  if (n && fresh && !fb->readOnly && fb->dialogFile.handle != plat::kInvalidHandle) {
    std::vector<uint8_t> all = AllChangedSet(fb);
    WriteSlots(fb, all, /*replace=*/true, all);
    if (st == DialogState::Damaged) CutAfterArea(fb, kDlgAreaStart + static_cast<uint32_t>(n->slotArea));
    if (!FilerOk) return;
  }
  if (fb->opening.openRegion) {
    fb->opening.openRegion = false;
    if (!UnlockRegion(kDlgAreaStart, 1, fb->dialogFile.handle)) {
      Fail(kFbErrOpenRegionUnlock);
      return;
    }
  }
  if (!fb->opening.required && fb->dialogFile.handle != plat::kInvalidHandle) {
    CloseDialog(fb);
    if (FilerOk && fb->opening.existed && !fb->readOnly) FlDelete(fb->dialogFile.name);
  }
}

void FbNetOpenAbort(TFileBlock* fb) {
  // Closing the dialog file drops the open region and the presence byte.
  CloseDialog(fb);
  // No dialog file is left behind for a table that could not be opened.
  if (fb->opening.created) {
    bool ok = FilerOk;
    int32_t err = FilerError;
    uint16_t os = FilerOsError, op = FilerOpCode;
    FlDelete(fb->dialogFile.name);
    FilerOk = ok;
    FilerError = err;
    FilerOsError = os;
    FilerOpCode = op;
  }
  // The multi-user state goes with the fileblock; the engine still looks at
  // it to report the failure.
  fb->opening = TFilerOpenState{};
}

bool FbNetHandlesWriteBack(TFileBlock* fb) { return fb->net && gMode == 2; }

void FbNetCloseLocks(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n || n->lockFree) return;
  // No record locks are taken by this program, so none to release.
  const bool wasOk = FilerOk;
  // Changes made without the write lock are published like those under it.
  if (!n->writeLocked && fb->modified && !fb->readOnly) NetLock(fb);
  if (FilerOk) NetUnlock(fb);
  if (wasOk && !FilerOk) {
    FilerError = kFbErrCloseUnlock;
    // A lock still held is dropped when the dialog file closes.
  }
}

void FbNetCloseEnd(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (n && gMode == 2 && n->station > 0 && fb->dialogFile.handle != plat::kInvalidHandle) {
    if (!UnlockRegion(kPresenceBase - static_cast<uint32_t>(n->station), 1, fb->dialogFile.handle))
      Fail(kFbErrTempUnlock);
  }
  if (fb->dialogFile.handle != plat::kInvalidHandle) {
    bool ok = FilerOk;
    int32_t err = FilerError;
    FilerOk = true;
    FlClose(fb->dialogFile);
    if (!ok) {
      FilerOk = false;
      FilerError = err;
    }
  }
  delete fb->net;
  fb->net = nullptr;
}

// Changes made without the write lock (a put that skipped the lock check)
// are published under a write lock taken for the purpose, so that no path
// clears the modified flag over changes the other stations were not told of.
// False (the lock's error set, the flag left for the next unlock) when the
// lock could not be had.
bool PublishUnlocked(TFileBlock* fb) {
  TFilerNetInfo* n = fb->net;
  const bool wasReadLocked = n->readLocked != 0;
  NetLock(fb);
  if (!FilerOk) {
    // The read lock it gave up for the write lock is taken again.
    if (wasReadLocked && !n->readLocked) {
      TFilerSavedError err;
      FilerReset();
      NetReadLock(fb);
      err.Restore();
    }
    return false;
  }
  WriteChanges(fb);
  if (FilerOk) FlFlush(fb->dataFile);
  if (FilerOk) FlFlush(fb->dialogFile);
  if (FilerOk) fb->modified = 0;
  // On a failure the flag stays set and the unlock tries the changes again.
  TFilerSavedError err;
  FilerReset();
  NetUnlock(fb);
  if (FilerOk && wasReadLocked) NetReadLock(fb);
  if (!err.ok) err.Restore();
  return FilerOk;
}

bool FbNetFlush(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n) return false;
  if (!n->writeLocked) {
    if (fb->modified && !n->lockFree && !fb->readOnly) PublishUnlocked(fb);
    return true;
  }
  // The engine then flushes the index file and clears the modified flag.
  const bool wasModified = fb->modified != 0;
  WriteChanges(fb);
  if (FilerOk) FlFlush(fb->dataFile);
  if (FilerOk && wasModified) FlFlush(fb->dialogFile);
  return true;
}

bool FbNetLockHeld(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  return !n || n->lockFree || n->writeLocked;
}

bool FbNetTempReadLock(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n || n->lockFree || n->writeLocked || n->readLocked) return false;
  NetReadLock(fb);
  if (!FilerOk) {
    if (FilerError == kFbErrReadLock) FilerError = kFbErrTempLockOs;
    return false;
  }
  n->tempReadLocked = 1;
  return true;
}

void FbNetTempReadUnlock(TFileBlock* fb) {
  TFilerNetInfo* n = Net(fb);
  if (!n || !n->tempReadLocked) return;
  n->tempReadLocked = 0;
  if (!n->readLocked) return;
  // A slot that could not be released is still held: it stays recorded as
  // the read lock (released by the next unlock or write lock), or the next
  // temporary read lock would wait for this station itself forever.
  if (!ReleaseOwnSlot(fb)) {
    Fail(kFbErrTempUnlock);
    return;
  }
  n->readLocked = 0;
}

void FbNetBeforePageChange(TFileBlock*, int, int32_t) {}
void FbNetBeforeHeaderChange(TFileBlock*, int) {}

// ============================================================================
// Public operations
// ============================================================================

bool FilerLockRegion(uint32_t offset, uint32_t length, plat::Handle h, uint32_t delayMs, uint32_t timeoutMs) {
  if (!FilerInitialized()) {
    FilerFail(kFbErrNotInit);
    return true;
  }
  return LockRegion(offset, length, h, delayMs, timeoutMs);
}

bool FilerUnlockRegion(uint32_t offset, uint32_t length, plat::Handle h) {
  if (!FilerInitialized()) {
    FilerFail(kFbErrNotInit);
    return true;
  }
  if (UnlockRegion(offset, length, h)) return true;
  FilerFail(plat::GetLastError() == plat::kErrInvalidHandle ? kFlErrInvalidHandle : kFlErrOs);
  return false;
}

void FbReadLock(TFileBlock* fb) {
  TFbCall c(fb, kChkFb);
  if (c.ok()) NetReadLock(fb);
}

void FbLock(TFileBlock* fb) {
  TFbCall c(fb, kChkFb);
  if (c.ok()) NetLock(fb);
}

void FbUnlock(TFileBlock* fb) {
  TFbCall c(fb, kChkFb);
  if (c.ok()) NetUnlock(fb);
}

bool FbIsLocked(TFileBlock* fb) {
  TFbCall c(fb, kChkFb);
  return c.ok() && fb->net && fb->net->writeLocked;
}

bool FbIsReadLocked(TFileBlock* fb) {
  TFbCall c(fb, kChkFb);
  return c.ok() && fb->net && fb->net->readLocked && !fb->net->tempReadLocked;
}

// Record locks are this station's own, and this program takes none. (Probing
// another program's lock would need a lock of our own, which for a moment
// makes that record unreadable to everyone else.)
bool FbIsRecLocked(TFileBlock* fb, int32_t) {
  TFbCall c(fb, kChkFb);
  return false;
}

// This program takes no record locks, so there is never one of ours to drop.
void FbUnlockRec(TFileBlock* fb, int32_t) { TFbCall c(fb, kChkFb); }

bool FbKeyChanged(TFileBlock* fb, int key) {
  TFbCall c(fb, kChkFb | kChkKey, key);
  TFilerNetInfo* n = Net(fb);
  if (!c.ok() || !n || n->lockFree || n->writeLocked || n->readLocked) return false;
  const uint32_t at = SlotOffset(fb, n->station);
  const uint32_t t = static_cast<uint32_t>(n->slotSize);
  if (!LockRegion(at, t, fb->dialogFile.handle, kDelay, kReadTimeout)) {
    Fail(kFbErrReadLock);
    return false;
  }
  std::vector<uint8_t> bits;
  uint16_t w = ReadWordAndSlot(fb, bits);
  if (!UnlockRegion(at, t, fb->dialogFile.handle)) Fail(kFbErrUnlock);
  if (!FilerOk) return false;
  // A reload that failed leaves everything to be taken as changed.
  return n->allChanged || (w == kDlgSlotsValid && BitSet(bits, key));
}
