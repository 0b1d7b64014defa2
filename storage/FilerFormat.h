// The engine's on-disk structures, each described once: its bytes, the named
// offsets of its fields, and the functions that encode, decode and check it.
// Every reader and writer of the data, index and dialog files goes through
// this header; a literal offset into one of these structures anywhere else is
// a second description that can drift from this one.
//
// All integers are little-endian (Filer.h refuses other hosts) and may lie at
// any alignment; names are code page 1250 bytes.
//
// Data file:
//   offset                          size               content
//   0                               40                 file header
//   40                              26 x fields        field definitions (TFieldDef)
//   40 + 26 x fields                13 x keys          index definitions (TIndexDef)
//   H = 40 + 26 x fields + 13 x k   record length      record 0: the data header, rest zero
//   H + n x record length           record length      record n, n = 1 .. records used
//
// Index file: row 0 holds each key's 28-byte key header at O(k) (the sum of
// the page sizes of the keys before k), row r >= 1 holds page r of every key
// at r x R + O(k), R the sum of all page sizes.
//
// Dialog file:
//   0      1   placeholder (any value)
//   1      2   2000 when the slot area is valid, otherwise the first journal word
//   3+k*t  t   change slot of station k (t = (keys + 1) / 8 + 1)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Filer.h"

// ---- File header (40 bytes at offset 0 of the data file) ---------------------------------------
//   offset  size  content
//   0       1     checksum: low byte of the sum of header bytes 1..39 and all definition bytes
//   1       2     magic "BF"
//   3       2     format version, "13" as written on create; kept, never compared
//   5       2     H, offset of record 0 (header size), unsigned
//   7       1     number of fields
//   8       1     record scramble key (0 = plain)
//   9       1     memo size: the largest size of an M field, 0 without memo fields
//   10      30    zero
constexpr int kFhChecksum = 0;
constexpr int kFhMagic = 1;
constexpr int kFhVersion = 3;
constexpr int kFhHeaderSize = 5;
constexpr int kFhNumFields = 7;
constexpr int kFhScramble = 8;
constexpr int kFhMemoSize = 9;
static_assert(kFilerHeaderSize == 40);

constexpr int kFilerFieldDefSize = 26;  // TFieldDef
constexpr int kFilerIndexDefSize = 13;  // TIndexDef
static_assert(sizeof(TFieldDef) == kFilerFieldDefSize && sizeof(TIndexDef) == kFilerIndexDefSize);

struct TFilerFileHeader {
  uint8_t checksum = 0;
  bool magicOk = false;  // decode only
  uint16_t version = 0;
  uint16_t headerSize = 0;
  uint8_t numFields = 0;
  uint8_t scrambleKey = 0;
  uint8_t memoSize = 0;
};

// Bytes of the definitions that follow the file header.
inline size_t FilerDefsSize(int numFields, int numKeys) {
  return size_t(numFields) * kFilerFieldDefSize + size_t(numKeys) * kFilerIndexDefSize;
}
inline size_t FilerIndexDefsOffset(int numFields) {
  return kFilerHeaderSize + size_t(numFields) * kFilerFieldDefSize;
}

// Writes magic, version "13", H, field count, scramble key and memo size; the
// other bytes (the checksum among them) are left as they are.
inline void FilerEncodeFileHeader(uint8_t* h, uint16_t headerSize, uint8_t numFields, uint8_t scrambleKey,
                                  uint8_t memoSize) {
  h[kFhMagic] = 'B';
  h[kFhMagic + 1] = 'F';
  h[kFhVersion] = '1';
  h[kFhVersion + 1] = '3';
  FilerPutU16(h + kFhHeaderSize, headerSize);
  h[kFhNumFields] = numFields;
  h[kFhScramble] = scrambleKey;
  h[kFhMemoSize] = memoSize;
}

inline TFilerFileHeader FilerDecodeFileHeader(const uint8_t* h) {
  TFilerFileHeader x;
  x.checksum = h[kFhChecksum];
  x.magicOk = h[kFhMagic] == 'B' && h[kFhMagic + 1] == 'F';
  x.version = FilerGetU16(h + kFhVersion);
  x.headerSize = FilerGetU16(h + kFhHeaderSize);
  x.numFields = h[kFhNumFields];
  x.scrambleKey = h[kFhScramble];
  x.memoSize = h[kFhMemoSize];
  return x;
}

// The checksum over header bytes 1..39 and the definitions.
inline uint8_t FilerHeaderChecksum(const uint8_t* header, const uint8_t* defs, size_t defsLen) {
  uint32_t sum = 0;
  for (int i = 1; i < kFilerHeaderSize; ++i) sum += header[i];
  for (size_t i = 0; i < defsLen; ++i) sum += defs[i];
  return static_cast<uint8_t>(sum);
}

// ---- Data header (record 0, 21 bytes used) -----------------------------------------------------
//   offset  size  content
//   0       4     first free record, -1 if none
//   4       4     number of free records
//   8       4     number of records used (highest record number)
//   12      4     record length
//   16      4     number of keys
//   20      1     dirty: nonzero while a writer has changes not yet flushed
constexpr int kDhFirstFree = 0;
constexpr int kDhNumFree = 4;
constexpr int kDhNumUsed = 8;
constexpr int kDhRecLen = 12;
constexpr int kDhNumKeys = 16;
constexpr int kDhDirty = 20;
static_assert(kFilerDataHeaderSize == 21);

struct TFilerDataHeader {
  int32_t firstFree = -1;
  int32_t numFree = 0;
  int32_t numUsed = 0;
  int32_t recLen = 0;
  int32_t numKeys = 0;
  uint8_t dirty = 0;
};

inline void FilerEncodeDataHeader(const TFilerDataHeader& x, uint8_t* h) {
  FilerPutI32(h + kDhFirstFree, x.firstFree);
  FilerPutI32(h + kDhNumFree, x.numFree);
  FilerPutI32(h + kDhNumUsed, x.numUsed);
  FilerPutI32(h + kDhRecLen, x.recLen);
  FilerPutI32(h + kDhNumKeys, x.numKeys);
  h[kDhDirty] = x.dirty;
}

inline TFilerDataHeader FilerDecodeDataHeader(const uint8_t* h) {
  TFilerDataHeader x;
  x.firstFree = FilerGetI32(h + kDhFirstFree);
  x.numFree = FilerGetI32(h + kDhNumFree);
  x.numUsed = FilerGetI32(h + kDhNumUsed);
  x.recLen = FilerGetI32(h + kDhRecLen);
  x.numKeys = FilerGetI32(h + kDhNumKeys);
  x.dirty = h[kDhDirty];
  return x;
}

// ---- Record n >= 1 (record length bytes) ---------------------------------------------------------
//   offset  size  content
//   0       4     0 for a live record; in a free one the next free record, -1 at the end
//   4       ..    the fields at their offsets (never below 4)
constexpr int kRecLink = 0;
constexpr int kRecFields = 4;

// ---- Key header (28 bytes at O(k) in row 0 of the index file) ----------------------------------
//   offset  size  content
//   0       4     first free page, -1 if none
//   4       4     number of free pages
//   8       4     number of pages used (highest page number)
//   12      4     page size P(k)
//   16      4     root page, 0 = empty tree
//   20      1     duplicates allowed (lowest bit)
//   21      1     reserved, ignored on reading
//   22      4     number of entries in the tree
//   26      2     items per page, 0 read as 62
constexpr int kKhFirstFree = 0;
constexpr int kKhNumFree = 4;
constexpr int kKhNumUsed = 8;
constexpr int kKhPageSize = 12;
constexpr int kKhRoot = 16;
constexpr int kKhDup = 20;
constexpr int kKhEntries = 22;
constexpr int kKhItems = 26;
static_assert(kFilerKeyHeaderSize == 28);

struct TFilerKeyHeader {
  int32_t firstFree = -1;
  int32_t numFree = 0;
  int32_t numUsed = 0;
  int32_t pageSize = 0;
  int32_t root = 0;
  uint8_t dup = 0;
  int32_t entries = 0;
  uint16_t items = 0;  // as stored: 0 stands for 62
};

// Writes all 28 bytes (the reserved byte zero).
inline void FilerEncodeKeyHeader(const TFilerKeyHeader& x, uint8_t* h) {
  std::memset(h, 0, kFilerKeyHeaderSize);
  FilerPutI32(h + kKhFirstFree, x.firstFree);
  FilerPutI32(h + kKhNumFree, x.numFree);
  FilerPutI32(h + kKhNumUsed, x.numUsed);
  FilerPutI32(h + kKhPageSize, x.pageSize);
  FilerPutI32(h + kKhRoot, x.root);
  h[kKhDup] = x.dup;
  FilerPutI32(h + kKhEntries, x.entries);
  FilerPutU16(h + kKhItems, x.items);
}

inline TFilerKeyHeader FilerDecodeKeyHeader(const uint8_t* h) {
  TFilerKeyHeader x;
  x.firstFree = FilerGetI32(h + kKhFirstFree);
  x.numFree = FilerGetI32(h + kKhNumFree);
  x.numUsed = FilerGetI32(h + kKhNumUsed);
  x.pageSize = FilerGetI32(h + kKhPageSize);
  x.root = FilerGetI32(h + kKhRoot);
  x.dup = h[kKhDup];
  x.entries = FilerGetI32(h + kKhEntries);
  x.items = FilerGetU16(h + kKhItems);
  return x;
}

// ---- Index page (P(k) bytes) -------------------------------------------------------------------
//   offset             size       content
//   0                  2          item count
//   2                  4          leftmost child page, 0 in a leaf
//   6 + (i-1) x (L+9)  L + 9      item i (1-based), L the key length:
//     +0  4  record number
//     +4  4  child page right of the item, 0 in a leaf
//     +8  1  key length byte (at most L)
//     +9  L  key bytes
// A page is held in memory exactly as on disk: it is read into its buffer and
// written from it with no repacking.
constexpr int kPgCount = 0;
constexpr int kPgLeftChild = 2;
constexpr int kPgItems = 6;
constexpr int kItRec = 0;
constexpr int kItChild = 4;
constexpr int kItKeyLen = 8;
constexpr int kItKey = 9;
constexpr int kItOverhead = 9;  // item bytes beside the key

inline int32_t FilerPageSize(int keyLen, int items) { return (keyLen + kItOverhead) * items + kPgItems; }

inline int FilerPageCount(const uint8_t* pg) { return FilerGetU16(pg + kPgCount); }
// Item i (1-based) of a page whose items take s = L + 9 bytes.
inline const uint8_t* FilerPageItem(const uint8_t* pg, int i, int s) { return pg + kPgItems + (i - 1) * s; }
inline uint8_t* FilerPageItem(uint8_t* pg, int i, int s) { return pg + kPgItems + (i - 1) * s; }

// ---- Dialog file slot area ---------------------------------------------------------------------
constexpr uint32_t kDlgPlaceholder = 0;
constexpr uint32_t kDlgWord = 1;       // 2000 = slot area valid, else the journal's first word
constexpr uint32_t kDlgAreaStart = 3;  // slot of station k at 3 + k x t
constexpr uint16_t kDlgSlotsValid = 2000;

inline int FilerSlotSize(int numKeys) { return (numKeys + 1) / 8 + 1; }

// ---- Journal (from offset 1 of the dialog file) ------------------------------------------------
// Entries, each opened by a 16-bit word:
//   1..62  page before-image: the word is the item count, then the key
//          number (2) in place of the first half of the leftmost-child field,
//          the rest of the packed page up to its last item, the page number
//          (4) and the true leftmost child (4)
//   1000   header before-image: key number (2, 0 = data), the 28-byte header
//          (the data header in its first 21 bytes), the first free slot before
//          the transaction (4, -2 = none taken)
//   2000   end of the journal
constexpr uint16_t kJnlHeader = 1000;
// A page image: its bytes from this page offset on follow the key number.
constexpr int kJnlPageRest = kPgLeftChild + 2;
constexpr uint16_t kJnlEnd = kDlgSlotsValid;
constexpr int32_t kJnlNoLink = -2;
