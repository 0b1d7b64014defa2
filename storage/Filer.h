// Filer: the ISAM storage engine. Fileblocks of fixed-length records (data
// file "DAT"), B-tree indexes (index file "DIX"), the page cache, the file
// primitives and the engine's one error state.
//
// Procedural on purpose: no exceptions leave the engine. Every public Fb* call
// resets the error state, runs the public-call check and reports only through
// FilerOk / FilerError / FilerOsError / FilerOpCode. Not thread-safe: callers
// serialise (the program calls it from its UI thread only).
//
// All on-disk integers are little-endian; names are code page 1250 bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

static_assert(std::endian::native == std::endian::little, "the engine maps on-disk structures directly");

// ============================================================================
// Error state
// ============================================================================

extern bool FilerOk;           // true while the current operation has not failed
extern int32_t FilerError;     // engine code of the first failure, 0 = none
extern uint16_t FilerOsError;  // first OS error (Windows number) since the reset
extern uint16_t FilerOpCode;   // op code of the primitive that failed / ran last

void FilerReset();
// 0 no error; 1 nothing there (9903, 10200-10299); 2 busy / retry (9900, 10065,
// 10306, 10330, 10332, 10355, 10360, 10397, 10399); 3 multi-user write undone
// (10001-10009); 4 fatal for the fileblock.
int FilerErrorClass();

// Sets FilerOk false and FilerError = code unless an earlier failure is kept.
void FilerFail(int32_t code);

// The error state taken on construction, put back by Restore(): keeps the
// first failure across cleanup steps that reset or set it again.
struct TFilerSavedError {
  bool ok = FilerOk;
  int32_t error = FilerError;
  uint16_t os = FilerOsError, op = FilerOpCode;
  void Restore() const {
    FilerOk = ok;
    FilerError = error;
    FilerOsError = os;
    FilerOpCode = op;
  }
};

// Little-endian integers inside on-disk structures, at any alignment.
inline int32_t FilerGetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void FilerPutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t FilerGetU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void FilerPutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Engine error codes. The numbers are shared with the table layer, which
// reports them to its callers.
enum : int32_t {
  // File primitives
  kFlErrPathNotFound = 9900,
  kFlErrTooManyFiles = 9901,
  kFlErrFileNotFound = 9903,
  kFlErrInvalidHandle = 9904,
  kFlErrInvalidAccess = 9908,
  kFlErrShortRead = 10070,
  kFlErrShortWrite = 10075,  // also a failed copy
  kFlErrOs = 10140,
  // Fileblocks and data files
  kFbErrNoPageBuffers = 10000,
  kFbErrIndexOpen = 10010,  // index file cannot be opened, or dirty flag set
  kFbErrRecordTooShort = 10020,
  kFbErrNoDescrMemory = 10030,
  kFbErrTooManyKeysCreate = 10050,
  kFbErrKeyLenCreate = 10055,
  kFbErrTooManyKeysOpen = 10060,
  kFbErrReadOnly = 10065,
  kFbErrNotOpen = 10080,
  kFbErrNoMemoryCreate = 10090,
  kFbErrNoMemoryOpen = 10100,
  kFbErrKeyHdrPageSize = 10120,  // (page size - 6) / items - 9 not exact
  kFbErrKeyHdrKeyLen = 10121,    // derived key length not 1..100
  kFbErrKeyHdrItems = 10122,     // items per page above 62 (or below 2)
  kFbErrKeyHdrMismatch = 10123,  // key header values out of range, or they
                                 // disagree with the index definition
  kFbErrKeyTooLong = 10125,
  kFbErrPutRecZero = 10130,
  kFbErrDeleteRange = 10135,
  kFbErrCloseFailed = 10160,
  kFbErrKeyNumber = 10164,
  kFbErrFreeChain = 10170,
  kFbErrPageCorrupt = 10172,   // item count above items per page, key length byte
                               // above the key length
  kFbErrPageLink = 10174,      // root, child or page number outside 1..pages used
  kFbErrTreeDepth = 10176,     // tree deeper than the 8 levels of a search path
                               // (a cycle in the tree)
  kFbErrFileTooLarge = 10178,  // a record or page would lie beyond 2 GB
  kFbErrJournal = 10180,
  // Keys (not-found class 10200-10299)
  kFbErrRecLocked = 10205,
  kFbErrSearchNone = 10210,
  kFbErrDeleteKeyNotFound = 10220,
  kFbErrDuplicateKey = 10230,
  kFbErrNoneAfter = 10240,
  kFbErrNoneBefore = 10245,
  kFbErrEndOfIndex = 10250,
  kFbErrStartOfIndex = 10260,
  kFbErrFindExact = 10270,
  // Multi-user
  kFbErrNoStation = 10306,
  kFbErrNetMode = 10310,
  kFbErrLockShutdown = 10315,
  kFbErrCloseUnlock = 10322,
  kFbErrCloseRecUnlock = 10323,
  kFbErrWriteLock = 10330,
  kFbErrReadLock = 10332,
  kFbErrUnlock = 10340,
  kFbErrTempUnlock = 10341,
  kFbErrOpenRegionUnlock = 10342,
  kFbErrRecUnlock = 10345,
  kFbErrOpenRegion = 10355,
  kFbErrRecovery = 10360,
  kFbErrOsShared = 10397,
  kFbErrNoLock = 10398,
  kFbErrTempLockOs = 10399,
  kFbErrJournalReadOnly = 10430,
  kFbErrDialogMissing = 10440,
  kFbErrBadFileblock = 10445,
  kFbErrAlreadyInit = 10450,
  kFbErrFewBuffers = 10451,
  kFbErrNotInit = 10455,
  // Definitions
  kFbErrMagic = 20010,
  kFbErrChecksum = 20015,
  kFbErrDefsInconsistent = 20016,  // header size, record length, field offsets
                                   // or key field numbers do not fit together
  kFbErrEmptyFieldName = 20018,
  kFbErrFieldSize = 20020,
  kFbErrFieldType = 20025,
  kFbErrKeyFields = 20030,
  kFbErrKeyLen255 = 20035,
};

// ============================================================================
// File primitives
// ============================================================================

constexpr int kFilerMaxName = 192;

struct TFilerFile {
  plat::Handle handle = plat::kInvalidHandle;
  std::string name;  // at most 192 characters
  // Bytes [0, image.size()) of a file opened exclusively, as this handle
  // last read or wrote them (FlImageStart): nobody else can change them
  // while it is open, so reads within them need no system call. Writes go
  // to the file as always and to the image too.
  std::vector<uint8_t> image;
  bool imaged = false;
};

// Operation codes recorded in FilerOpCode.
enum : uint16_t {
  kOpExists = 0x4300,
  kOpCreate = 0x3C00,
  kOpOpen = 0x3D00,  // + 0x02 read/write, + 0x40 shared / 0x10 exclusive
  kOpClose = 0x3E00,
  kOpDelete = 0x4100,
  kOpRename = 0x5600,
  kOpSeek = 0x4200,
  kOpSize = 0x4202,
  kOpRead = 0x3F00,
  kOpWrite = 0x4000,
  kOpFlush = 0x6800,
  kOpLock = 0x5C00,
  kOpUnlock = 0x5C01,
};

// n = 0 or no memory: nullptr (never throws). Free with FlFree.
void* FlAlloc(size_t n);
void FlFree(void* block);
void FlAssign(TFilerFile& f, std::string_view name);
bool FlExists(std::string_view name);
void FlCreate(TFilerFile& f);
void FlOpen(TFilerFile& f, bool shared, bool readOnly);
void FlClose(TFilerFile& f);
void FlDelete(std::string_view name);
void FlRename(TFilerFile& f, std::string_view newName);
int32_t FlSeek(TFilerFile& f, int32_t pos);
int32_t FlSize(TFilerFile& f);
uint32_t FlRead(TFilerFile& f, void* buf, uint32_t n);
void FlReadExact(TFilerFile& f, void* buf, uint32_t n);
void FlWrite(TFilerFile& f, const void* buf, uint32_t n);
// Positioned forms: one system call; op codes and errors as seek + read/write.
void FlReadAt(TFilerFile& f, int32_t pos, uint32_t n, void* buf);
// Seek + read in one call where a short read is no error: the bytes read.
uint32_t FlReadUpTo(TFilerFile& f, int32_t pos, uint32_t n, void* buf);
void FlWriteAt(TFilerFile& f, int32_t pos, uint32_t n, const void* buf);
// Keeps an image of the file's first bytes (up to kFilerImageMax) from now
// until it is closed. Only for a handle opened exclusively. A failed read
// leaves no image and no error: the reads go to the file as before.
constexpr uint32_t kFilerImageMax = 4096;
void FlImageStart(TFilerFile& f);
void FlZeroFill(TFilerFile& f, int32_t pos, uint32_t n);
bool FlFlush(TFilerFile& f);
void FlCopy(std::string_view source, std::string_view target, bool move);
void FlSplitNames(std::string_view name, std::string& first, std::string& second);
// True when the name has an extension; pos = 1-based position of the last
// "." (0 when there is none).
bool FlHasExt(std::string_view name, int& pos);
std::string FlForceExt(std::string_view name, std::string_view ext);
void FlSleep(int32_t ms);
// Tests only: FlAlloc fails while on, as if memory were exhausted.
void FilerTestAllocFail(bool on);

// ============================================================================
// Definitions and on-disk structures
// ============================================================================

constexpr uint32_t kFbMagic = 0x11195851;
constexpr int kFilerMaxKeys = 100;
constexpr int kFilerMaxKeyLen = 100;
constexpr int kFilerItemsPerPage = 62;
constexpr int kFilerMaxDepth = 8;
constexpr int kFilerHeaderSize = 40;  // file header of the data file
constexpr int kFilerKeyHeaderSize = 28;
constexpr int kFilerDataHeaderSize = 21;
constexpr int kFilerMaxItemSize = kFilerMaxKeyLen + 9;                         // 109 bytes
constexpr int kFilerMaxPageSize = 6 + kFilerItemsPerPage * kFilerMaxItemSize;  // 6764
// Page buffers lie this far apart on 4 KB boundaries, so a page of up to
// 4 KB (keys of up to 56 bytes) makes one memory page of its buffer resident.
constexpr int kFilerBufferSpacing = 8192;
static_assert(kFilerBufferSpacing >= kFilerMaxPageSize);

#pragma pack(push, 1)
// One field of the data file header (26 bytes).
struct TFieldDef {
  uint8_t name[11];  // length byte + up to 10 characters
  uint8_t type;      // type letter
  uint8_t size;      // size as used in keys (C, M: given; others fixed)
  uint8_t keys[11];  // length byte + 0-based key numbers containing it
  uint16_t offset;   // offset within the record
};
// One key of the data file header (13 bytes).
struct TIndexDef {
  uint8_t fields[11];  // length byte (1..10) + 0-based field numbers
  uint8_t dup;         // duplicates allowed: lowest bit
  uint8_t keyLen;      // sum of the sizes of the key's fields
};
#pragma pack(pop)
static_assert(sizeof(TFieldDef) == 26);
static_assert(sizeof(TIndexDef) == 13);

// Convenience for callers that build definitions in code.
TFieldDef FilerFieldDef(std::string_view name, char type, uint8_t size = 0);
TIndexDef FilerIndexDef(std::initializer_list<uint8_t> fields, bool dup);

// The record layout of a definition, as create writes it: each field's size
// from its type (C and M keep the given one), offsets from 4 in field order,
// the fields' key lists and the keys' lengths, all filled in the caller's
// arrays. error is the first fault met (0 when none); the walk goes on past
// it, so the caller sees every field sized that can be. The one computation
// for the engine's create and the table layer's comparison with a declared
// definition.
struct TFilerLayout {
  int32_t recLen = 0;
  uint8_t memoSize = 0;
  int32_t error = 0;
};
TFilerLayout FilerLayout(TFieldDef* fields, int numFields, TIndexDef* indexes, int numKeys);
// Size of a field type as used in keys, -1 for an unknown letter (C, M: the
// given size), and the bytes a field takes in the record.
int FilerTypeSize(uint8_t type, uint8_t given);
int FilerRecordSpace(const TFieldDef& f);

// Key string: length byte + up to 100 bytes (the layout of a Pascal
// string[100]); compared as unsigned bytes, the shorter one smaller when
// the common part is equal.
struct TKeyStr {
  uint8_t len = 0;
  uint8_t b[kFilerMaxKeyLen] = {};

  TKeyStr() = default;
  TKeyStr(std::string_view s);  // NOLINT: cut to 100 bytes
  std::string_view view() const { return {reinterpret_cast<const char*>(b), len}; }
  std::string str() const { return std::string(view()); }
  bool operator==(const TKeyStr& o) const { return view() == o.view(); }
};
static_assert(sizeof(TKeyStr) == 101);
// -1, 0, 1 as unsigned bytes, the shorter string smaller.
int FilerCompareKeys(const uint8_t* a, int alen, const uint8_t* b, int blen);

// Extension sets: data, index, dialog, save copy, duplicate-key log.
struct TFilerExtSet {
  std::string ext[5];
};
extern TFilerExtSet FilerExt;             // current set, initially DAT IX DIA SAV MSG
extern const TFilerExtSet kFilerExtMain;  // DAT DIX DIA DSV DMS
extern const TFilerExtSet kFilerExtMemo;  // MDT MIX MDI MSV MMS

// Switches the current extension set for a create, open or rebuild and puts
// the main preset back when the scope ends, however it ends: the table layer
// leaves the main preset in place between its calls.
class TFilerExtScope {
 public:
  explicit TFilerExtScope(const TFilerExtSet& set) { FilerExt = set; }
  ~TFilerExtScope() { FilerExt = kFilerExtMain; }
  TFilerExtScope(const TFilerExtScope&) = delete;
  TFilerExtScope& operator=(const TFilerExtScope&) = delete;
};

// ============================================================================
// In-memory fileblock
// ============================================================================

struct TSearchLevel {
  int32_t page = 0;
  uint8_t index = 0;  // 0 = before the page's first item
};

// One per data file (entry 0) and per key (entries 1..n).
struct TFileDescr {
  int32_t numKeys = 0;     // keys: entries in the B-tree
  int32_t firstFree = -1;  // head of the free chain, -1 = empty
  int32_t numFree = 0;
  int32_t numUsed = 0;   // records / pages ever allocated
  int32_t slotSize = 0;  // record length / page size P(k)
  int32_t rootPage = 0;  // keys: 0 = empty tree
  uint16_t itemsPerPage = 0;
  uint8_t dupAllowed = 0;
  uint8_t hdrModified = 0;
  uint8_t hdrWritten = 0;  // written since the write lock was taken
  uint8_t lastReused = 0;  // last allocation came from the free chain
  uint8_t posValid = 0;
  uint8_t keyLen = 0;
  int32_t hdrOffset = 0;  // keys: O(k) in the index file
  // Data: slots firstFree..freeRunEnd are known to be free and linked in
  // ascending order, the last to -1 (as emptying the fileblock links them),
  // so allocating one needs no read of its link; 0 when nothing is known.
  int32_t freeRunEnd = 0;
  TSearchLevel path[kFilerMaxDepth];
  uint8_t depth = 0;
};

// Multi-user state of a fileblock opened with network use. Its fields are
// those the multi-user code keeps; ext is room for anything more it needs.
struct TFilerNetInfo {
  uint8_t writeLocked = 0;
  uint8_t readLocked = 0;
  uint8_t tempReadLocked = 0;  // taken by the public-call check
  uint8_t lockFree = 0;
  uint8_t allChanged = 0;   // treat everything as changed at the next lock
  int32_t slotArea = 0;     // S * t
  int32_t slotSize = 0;     // t
  int32_t station = 0;      // own station number, 0 = none
  int32_t highStation = 0;  // S - 1
  void* ext = nullptr;
};

// What the first half of an open (FbNetOpenBegin) leaves to the second
// (FbNetOpenEnd or FbNetOpenAbort) about the dialog file.
struct TFilerOpenState {
  bool required = false;    // the open needs a dialog file
  bool existed = false;     // it was there before the open
  bool created = false;     // this open made it
  bool openRegion = false;  // the open region is held
};

// What the table layer's facade reads of an open table, whichever back end
// keeps its records: the definitions, the current index and the buffers of
// the current record (the edit buffer callers read and write, the read copy
// of the record as loaded). The engine's fileblock embeds it for the native
// back end; another back end fills one of its own and needs none of the
// engine's files, B-tree descriptors or multi-user state.
struct TBFShape {
  std::vector<TFieldDef> fieldDefs;  // types Y, Z read back as T, D
  std::vector<TIndexDef> indexDefs;
  std::vector<uint8_t> typeLetters;     // as stored (Y, Z kept)
  uint8_t curKey = 255;                 // current index, 255 = none
  std::vector<uint8_t> readCopy, edit;  // one record each

  // The record length: the buffers hold one record each.
  int32_t RecLen() const { return static_cast<int32_t>(edit.size()); }
};

struct TFileBlock : TBFShape {
  uint32_t magic = 0;
  TFilerFile dataFile, indexFile, dialogFile;
  uint8_t numKeys = 0;
  int32_t indexRowSize = 0;  // R
  int32_t indexRows = 0;
  int32_t indexRowsWhole = 0;     // rows 1..n known to lie wholly inside the index file
  std::vector<TFileDescr> descr;  // [0] data, [1..numKeys] keys
  int32_t cacheFirst = -1;        // the page cache's entries holding this fileblock's pages, linked
  uint8_t modified = 0;
  uint8_t readOnly = 0;
  uint8_t saveMode = 0;
  TFilerNetInfo* net = nullptr;  // absent without network use; made with new,
                                 // deleted by the engine with the fileblock
  TFilerOpenState opening;       // from the start to the end of an open
  uint16_t version = 0;
  uint16_t headerSize = 0;  // H
  // The data header's bytes as this fileblock last read or wrote them
  // (dataHeaderKnown 0: not known): a close or flush writes the header only
  // when they differ, since even a write of the same bytes changes the
  // file's time.
  uint8_t dataHeaderOnDisk[kFilerDataHeaderSize] = {};
  uint8_t dataHeaderKnown = 0;
  uint8_t numFields = 0;
  // Owned by the table layer (with the shape).
  int32_t curRec = 0;
  uint8_t endFlag = 0;
  uint8_t startFlag = 0;
  uint8_t scrambleKey = 0;
  uint8_t memoSize = 0;
  std::vector<uint8_t> xfer;  // one record: the record on its way to the file
  TKeyStr keyBuf;

  int32_t recLen() const { return descr.empty() ? 0 : descr[0].slotSize; }
};

// ============================================================================
// Engine lifecycle and fileblock operations
// ============================================================================

// netMode 0 single-user, 2 multi-user. Returns the number of buffers obtained.
int FilerInit(uint8_t netMode, int pageBuffers);
void FilerDone();
uint8_t FilerNetMode();
bool FilerInitialized();

// Lays the fields out, fills in sizes, offsets, key lists and key lengths in
// the caller's arrays, writes the data and index files and closes them.
void FbCreate(std::string_view name, int numFields, TFieldDef* fields, uint8_t scrambleKey,
              TIndexDef* indexes, int numKeys, uint8_t& memoSize);
TFileBlock* FbOpen(std::string_view name, bool readOnly, bool network, bool saveMode, bool lockFree);
void FbClose(TFileBlock*& fb);
void FbCloseAll();
void FbFlush(TFileBlock* fb);

int32_t FbAddRec(TFileBlock* fb, const void* rec);  // record number, 0 on failure
void FbGetRec(TFileBlock* fb, int32_t recNo, void* rec);
void FbGetRecPlain(TFileBlock* fb, int32_t recNo, void* rec, bool noReadLock);
void FbPutRec(TFileBlock* fb, int32_t recNo, const void* rec, bool noLockCheck);
void FbDeleteRec(TFileBlock* fb, int32_t recNo);
// Every record and every key entry gone at once: each record is deleted
// (all on the free chain, taken again from record 1), each key starts
// again from an empty tree with no pages. Needs the write lock like every
// write; publishes all headers as changed.
void FbDeleteAll(TFileBlock* fb);
int32_t FbRecLink(TFileBlock* fb, int32_t recNo);
int32_t FbUsedRecs(TFileBlock* fb);
int32_t FbFileLen(TFileBlock* fb);

// Keys are numbered 1..numKeys.
void FbAddKey(TFileBlock* fb, int key, int32_t recNo, const TKeyStr& k);
void FbDeleteKey(TFileBlock* fb, int key, int32_t recNo, const TKeyStr& k);
void FbClearKey(TFileBlock* fb, int key);
void FbFindKey(TFileBlock* fb, int key, int32_t& recNo, int direction, TKeyStr& k);
void FbSearchKey(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k);
void FbSearchKeyAfter(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k);
void FbSearchKeyBefore(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k);
void FbNextKey(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k);
void FbPrevKey(TFileBlock* fb, int key, int32_t& recNo, TKeyStr& k);

// Multi-user operations (single-user: nothing to do, false for the queries).
void FbReadLock(TFileBlock* fb);
void FbLock(TFileBlock* fb);
void FbUnlock(TFileBlock* fb);
bool FbIsLocked(TFileBlock* fb);
bool FbIsReadLocked(TFileBlock* fb);
bool FbIsRecLocked(TFileBlock* fb, int32_t recNo);
void FbUnlockRec(TFileBlock* fb, int32_t recNo);
bool FbKeyChanged(TFileBlock* fb, int key);
// Byte-range lock with retries (never sets FilerOk / FilerError itself).
bool FilerLockRegion(uint32_t offset, uint32_t length, plat::Handle h, uint32_t delayMs, uint32_t timeoutMs);
bool FilerUnlockRegion(uint32_t offset, uint32_t length, plat::Handle h);
// Consulted between the retries of a lock that another station holds: true
// gives the lock up at once, as its timeout would. Empty by default (the
// timeouts alone decide); a caller with a deadline of its own sets it.
extern bool (*FilerLockGiveUpHook)();

// ============================================================================
// Index verifier (tests and "lumora-tool check")
// ============================================================================

// Builds the key of key number `key` (1-based) for a live record as stored in
// the data file (still scrambled: the builder unscrambles with
// fb->scrambleKey). Returns false when it cannot.
using TFilerKeyBuilder = std::function<bool(TFileBlock* fb, const uint8_t* storedRec, int key, TKeyStr& out)>;

struct TFilerVerifyReport {
  int32_t error = 0;                  // first engine error met while walking
  std::vector<std::string> problems;  // one line per finding
  int64_t records = 0;                // live records
  std::vector<int64_t> entries;       // per key: entries found in the tree
  std::vector<int> depths;            // per key: leaf depth
  int64_t underfullPages = 0;         // non-root pages below half full (not an error)
  int64_t lockedRecords = 0;          // records another program keeps locked, read around
  bool ok() const { return error == 0 && problems.empty(); }
};

// Walks the data free chain and, for each key, its free chain and its tree:
// item counts, order (with record numbers for duplicate keys), equal leaf
// depth, child links inside 1..pages used, no page reached twice, the entry
// count of the key header, pages used = tree + free pages. With a key builder
// it also checks that every live record has exactly its key in every index
// and that no entry points at a dead record. Reads only (cached dirty pages
// are seen as they are in memory). Uses the error state; problems are listed,
// not raised.
TFilerVerifyReport FbVerify(TFileBlock* fb, const TFilerKeyBuilder& builder = nullptr);

// ============================================================================
// Engine services for the table layer and the tools
// ============================================================================

bool FbIsValid(TFileBlock* fb);     // open list member with the magic
void FbMarkChange(TFileBlock* fb);  // first change: modified + dirty flag 1
// The page cache, started by FilerInit; a tool may size it on its own.
int FilerCacheStart(int buffers);  // number of buffers obtained
void FilerCacheStop();
int FilerCacheSize();
