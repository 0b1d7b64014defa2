// Filer: engine lifecycle, the public-call check, fileblocks (create, open,
// close, flush), data file headers and record operations.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "FilerFormat.h"
#include "FilerInternal.h"

TFilerExtSet FilerExt = {{"DAT", "IX", "DIA", "SAV", "MSG"}};
const TFilerExtSet kFilerExtMain = {{"DAT", "DIX", "DIA", "DSV", "DMS"}};
const TFilerExtSet kFilerExtMemo = {{"MDT", "MIX", "MDI", "MSV", "MMS"}};

namespace {

bool gInit = false;
uint8_t gNetMode = 0;
bool gExitHooked = false;
std::vector<TFileBlock*>* gOpen = nullptr;  // never destroyed: used at exit

std::vector<TFileBlock*>& OpenList() {
  if (!gOpen) gOpen = new std::vector<TFileBlock*>();
  return *gOpen;
}

struct ErrorState {
  bool ok;
  int32_t error;
  uint16_t os, op;
};
ErrorState SaveError() { return {FilerOk, FilerError, FilerOsError, FilerOpCode}; }
void RestoreError(const ErrorState& s) {
  FilerOk = s.ok;
  FilerError = s.error;
  FilerOsError = s.os;
  FilerOpCode = s.op;
}

}  // namespace

int FilerTypeSize(uint8_t type, uint8_t given) {
  switch (type) {
    case 'B':
    case 'V': return 1;
    case 'D':
    case 'I':
    case 'T':
    case 'W':
    case 'Y':
    case 'Z': return 2;
    case 'L': return 4;
    case 'R': return 8;
    case 'E': return 10;
    case 'C':
    case 'M': return given;
    default: return -1;
  }
}

int FilerRecordSpace(const TFieldDef& f) {
  if (f.type == 'C') return f.size + 1;
  if (f.type == 'M') return 4;
  return f.size;
}

namespace {

void EncodeKeyHeader(const TFileDescr& d, uint8_t* h) {
  TFilerKeyHeader x;
  x.firstFree = d.firstFree;
  x.numFree = d.numFree;
  x.numUsed = d.numUsed;
  x.pageSize = d.slotSize;
  x.root = d.rootPage;
  x.dup = d.dupAllowed;
  x.entries = d.numKeys;
  x.items = d.itemsPerPage;
  FilerEncodeKeyHeader(x, h);
}

// Reads a key header into d: items per page (0 read as 62), the key length
// derived from the page size, and the chain, root and count fields, which
// must lie inside the key's pages.
void DecodeKeyHeader(const uint8_t* h, TFileDescr& d) {
  const TFilerKeyHeader x = FilerDecodeKeyHeader(h);
  int items = x.items;
  if (items == 0) items = kFilerItemsPerPage;
  // Fewer than 2 items per page cannot hold a split: refused like too many.
  if (items > kFilerItemsPerPage || items < 2) return FilerFail(kFbErrKeyHdrItems);
  int32_t pageSize = x.pageSize;
  if (pageSize < kPgItems || (pageSize - kPgItems) % items != 0) return FilerFail(kFbErrKeyHdrPageSize);
  int32_t keyLen = (pageSize - kPgItems) / items - kItOverhead;
  if (keyLen < 1 || keyLen > kFilerMaxKeyLen) return FilerFail(kFbErrKeyHdrKeyLen);
  int32_t firstFree = x.firstFree, numFree = x.numFree, numUsed = x.numUsed;
  int32_t root = x.root, entries = x.entries;
  if (numUsed < 0 || numFree < 0 || numFree > numUsed || entries < 0 ||
      (firstFree != -1 && (firstFree < 1 || firstFree > numUsed)) || ((firstFree == -1) != (numFree == 0)) ||
      root < 0 || root > numUsed)
    return FilerFail(kFbErrKeyHdrMismatch);
  d.firstFree = firstFree;
  d.numFree = numFree;
  d.numUsed = numUsed;
  d.slotSize = pageSize;
  d.rootPage = root;
  d.dupAllowed = x.dup & 1;
  d.numKeys = entries;
  d.itemsPerPage = static_cast<uint16_t>(items);
  d.keyLen = static_cast<uint8_t>(keyLen);
}

// The data header's free chain fields must describe records 1..used.
bool DataHeaderSane(const TFileDescr& d) {
  return d.numUsed >= 0 && d.numFree >= 0 && d.numFree <= d.numUsed &&
         (d.firstFree == -1 || (d.firstFree >= 1 && d.firstFree <= d.numUsed)) &&
         ((d.firstFree == -1) == (d.numFree == 0));
}

void FreeFileblock(TFileBlock* fb) {
  if (fb && fb->net) {
    delete fb->net;
    fb->net = nullptr;
  }
  delete fb;
}

// Closes whatever files of a half-opened fileblock are open, keeping the
// error state of the failure.
void CloseFilesQuietly(TFileBlock* fb) {
  ErrorState s = SaveError();
  for (TFilerFile* f : {&fb->indexFile, &fb->dataFile}) {
    if (f->handle != plat::kInvalidHandle) {
      FilerReset();
      FlClose(*f);
    }
  }
  RestoreError(s);
}

void ExitClose() {
  if (!gInit) return;
  FbCloseAll();
}

}  // namespace

// ============================================================================
// Public-call check
// ============================================================================

bool FilerInitialized() { return gInit; }
uint8_t FilerNetMode() { return gNetMode; }

bool FbIsValid(TFileBlock* fb) {
  if (!fb) return false;
  auto& l = OpenList();
  return std::find(l.begin(), l.end(), fb) != l.end() && fb->magic == kFbMagic;
}

TFbCall::TFbCall(TFileBlock* fb, unsigned flags, int key) : fb_(nullptr) {
  FilerReset();
  if (flags & kChkNotInit) {
    if (gInit) FilerFail(kFbErrAlreadyInit);
    return;
  }
  if (!gInit) {
    FilerFail(kFbErrNotInit);
    return;
  }
  if (!(flags & kChkFb)) return;
  if (!FbIsValid(fb)) {
    FilerFail(kFbErrBadFileblock);
    return;
  }
  fb_ = fb;
  if ((flags & kChkWrite) && fb->readOnly) {
    FilerFail(kFbErrReadOnly);
  } else if ((flags & kChkLockHeld) && fb->net && !FbNetLockHeld(fb)) {
    FilerFail(kFbErrNoLock);
  } else if ((flags & kChkKey) && (key < 1 || key > fb->numKeys)) {
    FilerFail(kFbErrKeyNumber);
  } else if (flags & kChkReadLock) {
    tempLock_ = FbNetTempReadLock(fb);
  }
}

TFbCall::~TFbCall() {
  if (!fb_) return;
  if (FilerError == kFlErrOs && (fb_->readOnly || fb_->net)) FilerError = kFbErrOsShared;
  if (tempLock_) FbNetTempReadUnlock(fb_);
}

// ============================================================================
// Engine start and stop
// ============================================================================

int FilerInit(uint8_t netMode, int pageBuffers) {
  TFbCall call(nullptr, kChkNotInit);
  if (!call.ok()) return 0;
  if (pageBuffers < 8) {
    FilerFail(kFbErrFewBuffers);
    return 0;
  }
  OpenList().clear();
  if (!FilerNetStart(netMode)) {
    FilerFail(kFbErrNetMode);
    return 0;
  }
  gNetMode = netMode;
  int got = FilerCacheStart(pageBuffers);
  if (got < 8) {
    FilerCacheStop();
    FilerNetStop();
    FilerFail(kFbErrNoPageBuffers);
    return 0;
  }
  gInit = true;
  if (!gExitHooked) {
    gExitHooked = true;
    std::atexit(ExitClose);
  }
  return got;
}

void FilerDone() {
  TFbCall call(nullptr, 0);
  if (!call.ok()) return;
  FbCloseAll();
  if (!FilerOk) return;
  FilerCacheStop();
  gInit = false;
  if (!FilerNetStop()) FilerFail(kFbErrLockShutdown);
}

// ============================================================================
// Positions and positioned I/O
// ============================================================================

int64_t FbRecPos(TFileBlock* fb, int32_t recNo) {
  return int64_t{fb->headerSize} + int64_t{recNo} * fb->recLen();
}

int64_t FbPagePos(TFileBlock* fb, int key, int32_t page) {
  return int64_t{page} * fb->indexRowSize + fb->descr[static_cast<size_t>(key)].hdrOffset;
}

namespace {
bool PosFits(int64_t pos, uint32_t n) {
  if (pos + n > std::numeric_limits<int32_t>::max()) {
    FilerFail(kFbErrFileTooLarge);
    return false;
  }
  return true;
}
}  // namespace

void FbReadAt(TFilerFile& f, int64_t pos, uint32_t n, void* buf) {
  if (FilerOk && PosFits(pos, n)) FlReadAt(f, static_cast<int32_t>(pos), n, buf);
}

void FbWriteAt(TFilerFile& f, int64_t pos, uint32_t n, const void* buf) {
  if (FilerOk && PosFits(pos, n)) FlWriteAt(f, static_cast<int32_t>(pos), n, buf);
}

void FbZeroFill(TFilerFile& f, int64_t pos, uint32_t n) {
  if (FilerOk && PosFits(pos, n)) FlZeroFill(f, static_cast<int32_t>(pos), n);
}

// ============================================================================
// Headers, change marks, slots
// ============================================================================

void FbTakeDataHeader(TFileBlock* fb, const uint8_t* h, TFileDescr& n) {
  if (!FilerOk) return;
  n = fb->descr[0];
  n.freeRunEnd = 0;  // the chain on disk may have changed
  const TFilerDataHeader x = FilerDecodeDataHeader(h);
  n.firstFree = x.firstFree;
  n.numFree = x.numFree;
  n.numUsed = x.numUsed;
  if (x.recLen != fb->descr[0].slotSize || !DataHeaderSane(n)) return FilerFail(kFbErrFreeChain);
}

void FbReadDataHeader(TFileBlock* fb) {
  if (!FilerOk) return;
  uint8_t h[kFilerDataHeaderSize];
  fb->dataHeaderKnown = 0;
  FbReadAt(fb->dataFile, fb->headerSize, sizeof h, h);
  if (!FilerOk) return;
  std::memcpy(fb->dataHeaderOnDisk, h, sizeof h);
  fb->dataHeaderKnown = 1;
  TFileDescr n;
  FbTakeDataHeader(fb, h, n);
  if (FilerOk) fb->descr[0] = n;
}

namespace {
// The data header's bytes as the fileblock's state gives them.
void EncodeDataHeader(const TFileBlock* fb, uint8_t dirty, uint8_t* h) {
  const TFileDescr& d = fb->descr[0];
  TFilerDataHeader x;
  x.firstFree = d.firstFree;
  x.numFree = d.numFree;
  x.numUsed = d.numUsed;
  x.recLen = d.slotSize;
  x.numKeys = fb->numKeys;
  x.dirty = dirty;
  FilerEncodeDataHeader(x, h);
}
}  // namespace

void FbWriteDataHeader(TFileBlock* fb, uint8_t dirty) {
  if (!FilerOk) return;
  uint8_t h[kFilerDataHeaderSize];
  EncodeDataHeader(fb, dirty, h);
  fb->dataHeaderKnown = 0;  // a failed write may have left any part of it
  FbWriteAt(fb->dataFile, fb->headerSize, sizeof h, h);
  if (!FilerOk) return;
  std::memcpy(fb->dataHeaderOnDisk, h, sizeof h);
  fb->dataHeaderKnown = 1;
  fb->descr[0].hdrModified = 0;
  fb->descr[0].hdrWritten = 1;
}

namespace {
// The clean data header of a close or flush: not written when the file holds
// those very bytes already (nothing was changed, or a flush wrote them), so
// that a table only looked at keeps its bytes and its time of last write.
void WriteCleanDataHeader(TFileBlock* fb) {
  if (!FilerOk) return;
  if (fb->dataHeaderKnown) {
    uint8_t h[kFilerDataHeaderSize];
    EncodeDataHeader(fb, 0, h);
    if (std::memcmp(h, fb->dataHeaderOnDisk, sizeof h) == 0) {
      fb->descr[0].hdrModified = 0;
      return;
    }
  }
  FbWriteDataHeader(fb, 0);
}
}  // namespace

void FbTakeKeyHeader(TFileBlock* fb, int key, const uint8_t* h, TFileDescr& n) {
  if (!FilerOk) return;
  const TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  n = d;
  DecodeKeyHeader(h, n);
  if (!FilerOk) return;
  // Page size, items per page and the duplicates flag are fixed while the
  // fileblock is open (the open checked the flag against the definition).
  if (n.slotSize != d.slotSize || n.itemsPerPage != d.itemsPerPage || n.keyLen != d.keyLen ||
      n.dupAllowed != d.dupAllowed)
    return FilerFail(kFbErrKeyHdrMismatch);
}

void FbReadKeyHeader(TFileBlock* fb, int key) {
  if (!FilerOk) return;
  TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  uint8_t h[kFilerKeyHeaderSize];
  FbReadAt(fb->indexFile, d.hdrOffset, sizeof h, h);
  TFileDescr n;
  FbTakeKeyHeader(fb, key, h, n);
  if (!FilerOk) return;
  d = n;
  fb->indexRows = std::max(fb->indexRows, d.numUsed);
}

void FbWriteKeyHeader(TFileBlock* fb, int key) {
  if (!FilerOk) return;
  TFileDescr& d = fb->descr[static_cast<size_t>(key)];
  uint8_t h[kFilerKeyHeaderSize];
  EncodeKeyHeader(d, h);
  FbWriteAt(fb->indexFile, d.hdrOffset, sizeof h, h);
  if (!FilerOk) return;
  d.hdrModified = 0;
  d.hdrWritten = 1;
}

void FbWriteBack(TFileBlock* fb) {
  if (!FilerOk) return;
  // Pages become dirty only after the first change marked the fileblock
  // modified: an unchanged one has none to look for in the cache.
  if (fb->modified) FilerCacheWriteFb(fb);
  for (int k = 1; k <= fb->numKeys && FilerOk; ++k)
    if (fb->descr[static_cast<size_t>(k)].hdrModified) FbWriteKeyHeader(fb, k);
}

void FbMarkChange(TFileBlock* fb) {
  if (!FilerOk || fb->modified) return;
  fb->modified = 1;
  if (fb->saveMode) return;
  const uint8_t one = 1;
  FbWriteAt(fb->dataFile, int64_t{fb->headerSize} + kDhDirty, 1, &one);
  if (FilerOk) fb->dataHeaderOnDisk[kDhDirty] = one;
  else fb->dataHeaderKnown = 0;
}

void FbMarkHeader(TFileBlock* fb, int d) {
  TFileDescr& ds = fb->descr[static_cast<size_t>(d)];
  if (!ds.hdrModified) FbNetBeforeHeaderChange(fb, d);
  ds.hdrModified = 1;
}

namespace {
TFilerFile& SlotFile(TFileBlock* fb, int d) { return d == 0 ? fb->dataFile : fb->indexFile; }
int64_t SlotPos(TFileBlock* fb, int d, int32_t n) { return d == 0 ? FbRecPos(fb, n) : FbPagePos(fb, d, n); }
}  // namespace

int32_t FbAllocSlot(TFileBlock* fb, int d) {
  if (!FilerOk) return 0;
  FbMarkHeader(fb, d);
  TFileDescr& ds = fb->descr[static_cast<size_t>(d)];
  ds.lastReused = 0;
  if (ds.firstFree == -1) {
    if (ds.numUsed == std::numeric_limits<int32_t>::max()) {
      FilerFail(kFbErrFileTooLarge);
      return 0;
    }
    return ++ds.numUsed;
  }
  int32_t n = ds.firstFree;
  // The count guards against a cycle in the chain handing out live slots.
  if (n < 1 || n > ds.numUsed || ds.numFree <= 0) {
    FilerFail(kFbErrFreeChain);
    return 0;
  }
  int32_t next = 0;
  if (n <= ds.freeRunEnd) {
    next = n < ds.freeRunEnd ? n + 1 : -1;  // the link as emptying wrote it
  } else {
    uint8_t link[4];
    FbReadAt(SlotFile(fb, d), SlotPos(fb, d, n), 4, link);
    if (!FilerOk) return 0;
    next = FilerGetI32(link);
  }
  if (next == 0 || next < -1 || next > ds.numUsed || next == n) {
    FilerFail(kFbErrFreeChain);
    return 0;
  }
  ds.firstFree = next;
  ds.numFree--;
  ds.lastReused = 1;
  return n;
}

void FbFreeSlot(TFileBlock* fb, int d, int32_t n) {
  if (!FilerOk) return;
  FbMarkHeader(fb, d);
  TFileDescr& ds = fb->descr[static_cast<size_t>(d)];
  uint8_t link[4];
  FilerPutI32(link, ds.firstFree);
  FbWriteAt(SlotFile(fb, d), SlotPos(fb, d, n), 4, link);
  if (!FilerOk) return;
  ds.firstFree = n;
  ds.numFree++;
  ds.freeRunEnd = 0;  // the chain no longer runs from its head in ascending order
}

// ============================================================================
// Create
// ============================================================================

TFieldDef FilerFieldDef(std::string_view name, char type, uint8_t size) {
  TFieldDef f{};
  size_t n = std::min<size_t>(name.size(), 10);
  f.name[0] = static_cast<uint8_t>(n);
  std::memcpy(f.name + 1, name.data(), n);
  f.type = static_cast<uint8_t>(type);
  f.size = size;
  return f;
}

TIndexDef FilerIndexDef(std::initializer_list<uint8_t> fields, bool dup) {
  TIndexDef x{};
  size_t n = std::min<size_t>(fields.size(), 10);
  x.fields[0] = static_cast<uint8_t>(n);
  size_t i = 0;
  for (uint8_t f : fields) {
    if (i == n) break;
    x.fields[1 + i++] = f;
  }
  x.dup = dup ? 1 : 0;
  return x;
}

TFilerLayout FilerLayout(TFieldDef* fields, int numFields, TIndexDef* indexes, int numKeys) {
  TFilerLayout out;
  auto fail = [&](int32_t code) {
    if (out.error == 0) out.error = code;
  };
  int32_t ofs = kRecFields;
  for (int i = 0; i < numFields; ++i) {
    TFieldDef& f = fields[i];
    const int size = FilerTypeSize(f.type, f.size);
    if (size < 0) fail(kFbErrFieldType);
    if (size == 0) fail(kFbErrFieldSize);
    f.size = static_cast<uint8_t>(std::max(size, 0));
    if (f.name[0] == 0) fail(kFbErrEmptyFieldName);
    if (f.name[0] > 10) f.name[0] = 10;
    f.offset = static_cast<uint16_t>(ofs);
    ofs += FilerRecordSpace(f);
    if (f.type == 'M') out.memoSize = std::max(out.memoSize, f.size);
    f.keys[0] = 0;
  }
  for (int i = 0; i < numKeys; ++i) {
    TIndexDef& x = indexes[i];
    const int cnt = x.fields[0];
    if (cnt == 0 || cnt > 10) fail(kFbErrKeyFields);
    int sum = 0;
    for (int j = 0; j < std::min(cnt, 10); ++j) {
      const int fn = x.fields[1 + j];
      if (fn >= numFields) {
        fail(kFbErrKeyFields);
        continue;
      }
      TFieldDef& f = fields[fn];
      if (f.keys[0] < 10) f.keys[1 + f.keys[0]++] = static_cast<uint8_t>(i);
      sum += f.size;
    }
    if (sum > 255) {
      fail(kFbErrKeyLen255);
      sum = 255;
    }
    x.keyLen = static_cast<uint8_t>(sum);
  }
  out.recLen = ofs;
  return out;
}

namespace {

// Sizes, offsets, key lists and key lengths; returns the record length, 0
// after a fault.
int32_t ComputeLayout(int numFields, TFieldDef* fields, int numKeys, TIndexDef* indexes, uint8_t& memoSize) {
  const TFilerLayout l = FilerLayout(fields, numFields, indexes, numKeys);
  memoSize = l.memoSize;
  if (l.error != 0) {
    FilerFail(l.error);
    return 0;
  }
  return l.recLen;
}

void DeleteQuietly(const std::string& name) {
  ErrorState s = SaveError();
  FilerReset();
  FlDelete(name);
  RestoreError(s);
}

}  // namespace

namespace {
void CreateFiles(std::string_view name, int numFields, TFieldDef* fields, uint8_t scrambleKey,
                 TIndexDef* indexes, int numKeys, uint8_t& memoSize);
}  // namespace

void FbCreate(std::string_view name, int numFields, TFieldDef* fields, uint8_t scrambleKey,
              TIndexDef* indexes, int numKeys, uint8_t& memoSize) {
  TFbCall call(nullptr, 0);
  memoSize = 0;
  if (!call.ok()) return;
  try {
    CreateFiles(name, numFields, fields, scrambleKey, indexes, numKeys, memoSize);
  } catch (const std::bad_alloc&) {
    FilerFail(kFbErrNoMemoryCreate);
  }
}

namespace {
void CreateFiles(std::string_view name, int numFields, TFieldDef* fields, uint8_t scrambleKey,
                 TIndexDef* indexes, int numKeys, uint8_t& memoSize) {
  if (numFields < 0 || numFields > 255 || numKeys < 0) return FilerFail(kFbErrDefsInconsistent);
  int32_t recLen = ComputeLayout(numFields, fields, std::min(numKeys, 255), indexes, memoSize);
  if (!FilerOk) return;
  if (recLen < kFilerDataHeaderSize) return FilerFail(kFbErrRecordTooShort);
  if (numKeys > kFilerMaxKeys) return FilerFail(kFbErrTooManyKeysCreate);

  std::string dataName, rest, indexName, third;
  FlSplitNames(name, dataName, rest);
  FlSplitNames(rest, indexName, third);
  TFilerFile data, index;
  FlAssign(data, FlForceExt(dataName, FilerExt.ext[0]));
  FlAssign(index, FlForceExt(indexName, FilerExt.ext[1]));
  std::string dialog = FlForceExt(dataName, FilerExt.ext[2]);
  DeleteQuietly(index.name);
  DeleteQuietly(dialog);
  DeleteQuietly(data.name);

  FlCreate(data);
  if (!FilerOk) return;
  bool indexCreated = false;
  auto undo = [&] {
    ErrorState s = SaveError();
    for (TFilerFile* f : {&data, &index}) {
      if (f->handle != plat::kInvalidHandle) {
        FilerReset();
        FlClose(*f);
      }
    }
    RestoreError(s);
    DeleteQuietly(data.name);
    if (indexCreated) DeleteQuietly(index.name);
  };

  // Header, definitions and record 0 in one write: the same bytes as
  // writing them one after another.
  const size_t defsLen = FilerDefsSize(numFields, numKeys);
  const int32_t H = static_cast<int32_t>(kFilerHeaderSize + defsLen);
  std::vector<uint8_t> buf(static_cast<size_t>(H + recLen), 0);
  uint8_t* hdr = buf.data();
  FilerEncodeFileHeader(hdr, static_cast<uint16_t>(H), static_cast<uint8_t>(numFields), scrambleKey,
                        memoSize);
  if (numFields) std::memcpy(hdr + kFilerHeaderSize, fields, size_t(numFields) * kFilerFieldDefSize);
  if (numKeys)
    std::memcpy(hdr + FilerIndexDefsOffset(numFields), indexes, size_t(numKeys) * kFilerIndexDefSize);
  hdr[kFhChecksum] = FilerHeaderChecksum(hdr, hdr + kFilerHeaderSize, defsLen);
  TFilerDataHeader rec0;
  rec0.recLen = recLen;
  rec0.numKeys = numKeys;
  FilerEncodeDataHeader(rec0, buf.data() + H);
  FlWriteAt(data, 0, static_cast<uint32_t>(buf.size()), buf.data());
  if (FilerOk) FlClose(data);
  if (!FilerOk) return undo();

  if (numKeys > 0) {
    std::vector<TFileDescr> keys(static_cast<size_t>(numKeys));
    int32_t rowSize = 0;
    for (int k = 0; k < numKeys; ++k) {
      int kl = indexes[k].keyLen;
      if (kl < 1 || kl > kFilerMaxKeyLen) {
        FilerFail(kFbErrKeyLenCreate);
        return undo();
      }
      TFileDescr& d = keys[static_cast<size_t>(k)];
      d.slotSize = FilerPageSize(kl, kFilerItemsPerPage);
      d.hdrOffset = rowSize;
      d.itemsPerPage = kFilerItemsPerPage;
      d.firstFree = -1;
      d.dupAllowed = indexes[k].dup & 1;
      rowSize += d.slotSize;
    }
    std::vector<uint8_t> row(static_cast<size_t>(rowSize), 0);
    for (const TFileDescr& d : keys) EncodeKeyHeader(d, row.data() + d.hdrOffset);
    FlCreate(index);
    if (!FilerOk) return undo();
    indexCreated = true;
    FlWriteAt(index, 0, static_cast<uint32_t>(row.size()), row.data());
    if (FilerOk) FlClose(index);
    if (!FilerOk) return undo();
  }
}
}  // namespace

// ============================================================================
// Open
// ============================================================================

namespace {

// The leading bytes of a file, read at the open with as few reads as may be:
// the data file's header, definitions and data header, or the index file's
// key headers, usually lie within them. A piece they do not hold (the file
// is short, or the piece lies beyond them) is read by itself, as it always
// was, so a short or damaged file fails with the same error at the same
// step; a failed read fails the open as the read it stands for would have.
// (A read that asks beyond the file's end takes a second system call to
// find the end: see the callers for why that costs nothing over single
// reads.)
class TFileHead {
 public:
  explicit TFileHead(TFilerFile& f) : f_(f) {}
  // Bytes [0, n) with one read of what is not held yet; nothing when they
  // would not fit or the file was found to end before.
  void ReadTo(uint32_t n) {
    if (n > sizeof buf_ || n <= got_ || ended_ || !FilerOk) return;
    const uint32_t got = FlReadUpTo(f_, static_cast<int32_t>(got_), n - got_, buf_ + got_);
    if (!FilerOk) return;
    ended_ = got < n - got_;
    got_ += got;
  }
  void Take(int32_t pos, uint32_t n, void* out) {
    if (!FilerOk) return;
    if (pos >= 0 && uint64_t{static_cast<uint32_t>(pos)} + n <= got_) {
      std::memcpy(out, buf_ + pos, n);
      return;
    }
    FlReadAt(f_, pos, n, out);
  }

 private:
  TFilerFile& f_;
  uint8_t buf_[4096];
  uint32_t got_ = 0;
  bool ended_ = false;
};

void OpenFiles(TFileBlock* fb, bool shared) {
  FlOpen(fb->dataFile, shared, fb->readOnly);
  if (!FilerOk) return;
  // Held alone, the file's first bytes can be kept: a small table's records
  // (a warehouse list, the program's work table) are then read from memory.
  if (!shared) FlImageStart(fb->dataFile);
  // The header, then the definitions and the data header behind it in one
  // read: no further, where a record might be locked by another program.
  TFileHead head(fb->dataFile);
  head.ReadTo(kFilerHeaderSize);
  uint8_t hdr[kFilerHeaderSize];
  head.Take(0, sizeof hdr, hdr);
  if (!FilerOk) return;
  const TFilerFileHeader fh = FilerDecodeFileHeader(hdr);
  fb->version = fh.version;
  fb->headerSize = fh.headerSize;
  fb->numFields = fh.numFields;
  fb->scrambleKey = fh.scrambleKey;
  fb->memoSize = fh.memoSize;
  fb->curRec = 0;
  fb->curKey = 255;
  if (!fh.magicOk) return FilerFail(kFbErrMagic);

  uint8_t dh[kFilerDataHeaderSize];
  head.ReadTo(uint32_t{fb->headerSize} + kFilerDataHeaderSize);
  head.Take(fb->headerSize, sizeof dh, dh);
  if (!FilerOk) return;
  const TFilerDataHeader dx = FilerDecodeDataHeader(dh);
  std::memcpy(fb->dataHeaderOnDisk, dh, sizeof dh);
  fb->dataHeaderKnown = 1;
  int32_t numKeys = dx.numKeys;
  if (numKeys < 0 || numKeys > kFilerMaxKeys) return FilerFail(kFbErrTooManyKeysOpen);
  fb->numKeys = static_cast<uint8_t>(numKeys);
  try {
    fb->descr.assign(static_cast<size_t>(numKeys) + 1, TFileDescr{});
  } catch (const std::bad_alloc&) {
    return FilerFail(kFbErrNoDescrMemory);
  }
  TFileDescr& d0 = fb->descr[0];
  d0.firstFree = dx.firstFree;
  d0.numFree = dx.numFree;
  d0.numUsed = dx.numUsed;
  d0.slotSize = dx.recLen;
  const bool dirty = dx.dirty != 0;

  if (numKeys > 0) {
    FlOpen(fb->indexFile, shared, fb->readOnly);
    if (!FilerOk) {
      if (FilerError != kFlErrTooManyFiles) FilerError = kFbErrIndexOpen;
      return;
    }
    // No station locks any byte of an index file (locks are taken in the
    // dialog file, record locks in the data file): its reads need not ask.
    plat::FileSetUnlockedBelow(fb->indexFile.handle, plat::kUnlockedWholeFile);
    // The key headers lie in the first row, each at the start of its key's
    // slot: one read of the leading bytes serves several keys. At most two
    // system calls (the second when the file is shorter), so only worth it
    // from two keys on.
    TFileHead keys(fb->indexFile);
    if (numKeys > 1) keys.ReadTo(4096);
    int32_t ofs = 0;
    for (int k = 1; k <= numKeys; ++k) {
      uint8_t kh[kFilerKeyHeaderSize];
      keys.Take(ofs, sizeof kh, kh);
      if (!FilerOk) return;
      TFileDescr& d = fb->descr[static_cast<size_t>(k)];
      DecodeKeyHeader(kh, d);
      if (!FilerOk) return;
      d.hdrOffset = ofs;
      d.posValid = 0;
      d.depth = 0;
      ofs += d.slotSize;
      fb->indexRows = std::max(fb->indexRows, d.numUsed);
    }
    fb->indexRowSize = ofs;
  }

  if (dirty) return FilerFail(kFbErrIndexOpen);

  const size_t fl = size_t(fb->numFields) * kFilerFieldDefSize, il = size_t(numKeys) * kFilerIndexDefSize;
  std::vector<uint8_t> defs(fl + il);
  if (!defs.empty()) head.Take(kFilerHeaderSize, static_cast<uint32_t>(defs.size()), defs.data());
  if (!FilerOk) return;
  if (FilerHeaderChecksum(hdr, defs.data(), defs.size()) != fh.checksum) return FilerFail(kFbErrChecksum);
  fb->fieldDefs.resize(fb->numFields);
  fb->indexDefs.resize(static_cast<size_t>(numKeys));
  if (fl) std::memcpy(fb->fieldDefs.data(), defs.data(), fl);
  if (il) std::memcpy(fb->indexDefs.data(), defs.data() + fl, il);
  fb->typeLetters.resize(fb->numFields);
  for (size_t i = 0; i < fb->numFields; ++i) {
    TFieldDef& f = fb->fieldDefs[i];
    fb->typeLetters[i] = f.type;
    if (f.type == 'Y') f.type = 'T';
    if (f.type == 'Z') f.type = 'D';
  }

  // The layout must hold together before any record is touched: definitions
  // end where record 0 starts, every field lies inside the record, every key
  // names existing fields, and the key headers agree with the definitions.
  const int32_t recLen = d0.slotSize;
  // No field starts beyond 65535 nor takes more than 256 bytes.
  if (fb->headerSize != kFilerHeaderSize + fl + il || recLen < kFilerDataHeaderSize || recLen > 65535 + 256)
    return FilerFail(kFbErrDefsInconsistent);
  for (const TFieldDef& f : fb->fieldDefs)
    if (f.offset < kRecFields || f.offset + FilerRecordSpace(f) > recLen)
      return FilerFail(kFbErrDefsInconsistent);
  for (int k = 0; k < numKeys; ++k) {
    const TIndexDef& x = fb->indexDefs[static_cast<size_t>(k)];
    if (x.fields[0] < 1 || x.fields[0] > 10) return FilerFail(kFbErrDefsInconsistent);
    for (int j = 1; j <= x.fields[0]; ++j)
      if (x.fields[j] >= fb->numFields) return FilerFail(kFbErrDefsInconsistent);
    const TFileDescr& d = fb->descr[static_cast<size_t>(k) + 1];
    if (x.keyLen != d.keyLen || (x.dup & 1) != d.dupAllowed) return FilerFail(kFbErrKeyHdrMismatch);
  }
  if (!DataHeaderSane(d0)) return FilerFail(kFbErrFreeChain);

  try {
    fb->readCopy.assign(static_cast<size_t>(recLen), 0);
    fb->edit.assign(static_cast<size_t>(recLen), 0);
    fb->xfer.assign(static_cast<size_t>(recLen), 0);
  } catch (const std::bad_alloc&) {
    return FilerFail(kFbErrNoMemoryOpen);
  }
  fb->keyBuf = TKeyStr();
}

}  // namespace

TFileBlock* FbOpen(std::string_view name, bool readOnly, bool network, bool saveMode, bool lockFree) {
  TFbCall call(nullptr, 0);
  if (!call.ok()) return nullptr;
  TFileBlock* fb = new (std::nothrow) TFileBlock;
  if (!fb) {
    FilerFail(kFbErrNoMemoryOpen);
    return nullptr;
  }
  fb->readOnly = readOnly;
  fb->saveMode = saveMode;
  std::string dataName, rest, indexName, third;
  FlSplitNames(name, dataName, rest);
  FlSplitNames(rest, indexName, third);
  FlAssign(fb->dataFile, FlForceExt(dataName, FilerExt.ext[0]));
  FlAssign(fb->indexFile, FlForceExt(indexName, FilerExt.ext[1]));
  FlAssign(fb->dialogFile, FlForceExt(dataName, FilerExt.ext[2]));

  FbNetOpenBegin(fb, network, lockFree);
  if (FilerOk) {
    try {
      OpenFiles(fb, fb->net != nullptr && gNetMode == 2);
    } catch (const std::bad_alloc&) {
      FilerFail(kFbErrNoMemoryOpen);
    }
    if (FilerOk) FbNetOpenEnd(fb);
    if (FilerOk) {
      OpenList().push_back(fb);
      fb->magic = kFbMagic;
      return fb;
    }
    CloseFilesQuietly(fb);
    ErrorState s = SaveError();
    FilerReset();
    FbNetOpenAbort(fb);
    RestoreError(s);
  }
  if (FilerError == kFlErrOs) {
    if (fb->net) FilerError = kFbErrOpenRegion;
    else if (fb->readOnly) FilerError = kFbErrOsShared;
  }
  FreeFileblock(fb);
  return nullptr;
}

// ============================================================================
// Close and flush
// ============================================================================

void FbClose(TFileBlock*& fb) {
  TFbCall call(nullptr, 0);
  if (!call.ok()) return;
  auto& l = OpenList();
  auto it = std::find(l.begin(), l.end(), fb);
  if (!fb) return FilerFail(kFbErrBadFileblock);
  if (it == l.end()) return FilerFail(kFbErrNotOpen);
  if (fb->magic != kFbMagic) return FilerFail(kFbErrBadFileblock);

  // Every step runs even after a failure; the first OS error is kept.
  bool failed = false;
  auto step = [&](auto&& fn) {
    FilerOk = true;
    fn();
    if (!FilerOk) failed = true;
  };
  step([&] { FbNetCloseLocks(fb); });
  if (!FbNetHandlesWriteBack(fb) && !fb->readOnly && !fb->saveMode) {
    step([&] { FbWriteBack(fb); });
    // Pages or key headers that did not reach the disk leave the indexes
    // behind the data: the dirty flag stays set, so the next open rebuilds.
    if (!failed) step([&] { WriteCleanDataHeader(fb); });
  }
  step([&] { FbNetCloseEnd(fb); });
  if (fb->indexFile.handle != plat::kInvalidHandle) step([&] { FlClose(fb->indexFile); });
  if (fb->dataFile.handle != plat::kInvalidHandle) step([&] { FlClose(fb->dataFile); });
  FilerCacheDropFb(fb);
  l.erase(std::find(l.begin(), l.end(), fb));
  fb->magic = 0;
  FreeFileblock(fb);
  fb = nullptr;
  if (failed) {
    FilerOk = false;
    FilerError = kFbErrCloseFailed;
  } else {
    FilerOk = true;
    FilerError = 0;
  }
}

void FbCloseAll() {
  TFbCall call(nullptr, 0);
  if (!call.ok()) return;
  ErrorState first{true, 0, 0, 0};
  std::vector<TFileBlock*> all = OpenList();
  for (TFileBlock* fb : all) {
    TFileBlock* p = fb;
    FbClose(p);
    if (!FilerOk && first.ok) first = SaveError();
  }
  RestoreError(first);
}

void FbFlush(TFileBlock* fb) {
  TFbCall call(fb, kChkFb);
  if (!call.ok() || fb->readOnly || fb->saveMode) return;
  const bool wasModified = fb->modified;
  if (!(fb->net && FbNetFlush(fb))) {
    if (wasModified) FbWriteBack(fb);
    WriteCleanDataHeader(fb);
    if (FilerOk) FlFlush(fb->dataFile);
  }
  if (!FilerOk || !wasModified) return;
  if (fb->numKeys > 0) FlFlush(fb->indexFile);
  if (FilerOk) fb->modified = 0;
}

// ============================================================================
// Records
// ============================================================================

int32_t FbAddRec(TFileBlock* fb, const void* rec) {
  TFbCall call(fb, kChkFb | kChkWrite | kChkLockHeld);
  if (!call.ok()) return 0;
  FbMarkChange(fb);
  int32_t n = FbAllocSlot(fb, 0);
  if (!FilerOk) return 0;
  TFileDescr& d = fb->descr[0];
  FbWriteAt(fb->dataFile, FbRecPos(fb, n), static_cast<uint32_t>(d.slotSize), rec);
  if (FilerOk) return n;
  // Undo the allocation: the slot goes back where it came from.
  if (d.lastReused) {
    d.firstFree = n;
    d.numFree++;
  } else {
    d.numUsed--;
  }
  return 0;
}

void FbGetRec(TFileBlock* fb, int32_t recNo, void* rec) {
  TFbCall call(fb, kChkFb);
  if (!call.ok()) return;
  const int32_t len = fb->recLen();
  const int64_t pos = FbRecPos(fb, recNo);
  FbReadAt(fb->dataFile, pos, static_cast<uint32_t>(len), rec);
  if (FilerOk || FilerError != kFlErrOs) return;
  // Another station locks the record's first four bytes: read the rest.
  FilerReset();
  FbReadAt(fb->dataFile, pos + 4, static_cast<uint32_t>(len - 4), static_cast<uint8_t*>(rec) + 4);
  if (FilerOk) FilerFail(kFbErrRecLocked);
}

void FbGetRecPlain(TFileBlock* fb, int32_t recNo, void* rec, bool noReadLock) {
  TFbCall call(fb, kChkFb | (noReadLock ? 0u : unsigned{kChkReadLock}));
  if (!call.ok()) return;
  FbReadAt(fb->dataFile, FbRecPos(fb, recNo), static_cast<uint32_t>(fb->recLen()), rec);
}

void FbPutRec(TFileBlock* fb, int32_t recNo, const void* rec, bool noLockCheck) {
  TFbCall call(fb, kChkFb | kChkWrite | (noLockCheck ? 0u : unsigned{kChkLockHeld}));
  if (!call.ok()) return;
  // Record 0 is the data header; a negative number would land on the
  // definitions in front of it.
  if (recNo < 1) return FilerFail(kFbErrPutRecZero);
  FbMarkChange(fb);
  FbWriteAt(fb->dataFile, FbRecPos(fb, recNo), static_cast<uint32_t>(fb->recLen()), rec);
}

void FbDeleteRec(TFileBlock* fb, int32_t recNo) {
  TFbCall call(fb, kChkFb | kChkWrite | kChkLockHeld);
  if (!call.ok()) return;
  if (recNo < 1 || recNo > fb->descr[0].numUsed) return FilerFail(kFbErrDeleteRange);
  FbMarkChange(fb);
  FbFreeSlot(fb, 0, recNo);
}

void FbDeleteAll(TFileBlock* fb) {
  TFbCall call(fb, kChkFb | kChkWrite | kChkLockHeld);
  if (!call.ok()) return;
  FbMarkChange(fb);
  if (!FilerOk) return;
  // Every record slot goes on the free chain, in ascending order, written a
  // run of records at a time: a record number read later is a deleted
  // record, as after deleting them one by one, and the numbers are taken
  // again from 1.
  TFileDescr& data = fb->descr[0];
  const int32_t used = data.numUsed;
  const int32_t len = data.slotSize;
  const int32_t run = std::max<int32_t>(1, std::min<int32_t>(used, 65536 / std::max<int32_t>(len, 1)));
  std::vector<uint8_t> buf(static_cast<size_t>(run) * static_cast<size_t>(len), 0);
  for (int32_t first = 1; first <= used && FilerOk; first += run) {
    const int32_t n = std::min(run, used - first + 1);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t r = first + i;
      FilerPutI32(buf.data() + static_cast<size_t>(i) * static_cast<size_t>(len) + kRecLink,
                  r < used ? r + 1 : -1);
    }
    FbWriteAt(fb->dataFile, FbRecPos(fb, first), static_cast<uint32_t>(n * len), buf.data());
  }
  if (!FilerOk) return;
  FbMarkHeader(fb, 0);
  data.firstFree = used > 0 ? 1 : -1;
  data.numFree = used;
  data.lastReused = 0;
  data.freeRunEnd = used;
  // No page is referenced any more: the trees start from nothing, and the
  // cached pages are dropped unwritten, as a freed page is.
  for (int k = 1; k <= fb->numKeys; ++k) {
    FbMarkHeader(fb, k);
    TFileDescr& ds = fb->descr[static_cast<size_t>(k)];
    FilerCacheDropPages(fb, k, ds.numUsed);
    ds.firstFree = -1;
    ds.numFree = 0;
    ds.numUsed = 0;
    ds.lastReused = 0;
    ds.numKeys = 0;
    ds.rootPage = 0;
    ds.depth = 0;
    ds.posValid = 0;
  }
}

int32_t FbRecLink(TFileBlock* fb, int32_t recNo) {
  TFbCall call(fb, kChkFb);
  if (!call.ok()) return 0;
  uint8_t link[4] = {};
  FbReadAt(fb->dataFile, FbRecPos(fb, recNo), 4, link);
  return FilerOk ? FilerGetI32(link) : 0;
}

int32_t FbUsedRecs(TFileBlock* fb) {
  TFbCall call(fb, kChkFb | kChkReadLock);
  if (!call.ok()) return 0;
  return fb->descr[0].numUsed - fb->descr[0].numFree;
}

int32_t FbFileLen(TFileBlock* fb) {
  TFbCall call(fb, kChkFb | kChkReadLock);
  if (!call.ok()) return 0;
  return fb->descr[0].numUsed + 1;
}
