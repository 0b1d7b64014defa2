// Field definitions and record buffers of the table layer: the definition
// buffers a table's definition procedure fills, the record layout that
// follows from a definition, typed access to field values in a record, the
// Y/Z change stamps, the fixed definition of memo files, and the two small
// containers TIntBuffer and TMemoBuffer.
//
// Field values live in records exactly as on disk (little-endian, C fields as
// a length byte plus the characters in code page 1250); nothing here converts
// text to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Filer.h"

constexpr int kBFMaxFields = 251;
constexpr int kBFMaxIndexes = 35;
constexpr int kBFMaxIndexFields = 10;
constexpr int kBFMaxFieldName = 10;

// Memo files need records of at least the 21 bytes of the data header; with
// "IntNum" (L), "RowNum" (V) and "MainText" (C n) a record is 10 + n bytes,
// so the text column of a memo file is never narrower than this.
constexpr uint8_t kBFMinMemoText = 11;

// ---- Definitions ------------------------------------------------------------

// A table's definition as declared by its definition procedure, in the
// on-disk layout (names cut to 10 characters, field lists to 10 entries).
// Sizes, offsets, key lists and key lengths are filled in by BFLayout.
struct TBFDefs {
  std::vector<TFieldDef> fields;
  std::vector<TIndexDef> indexes;
};

// The definition being built while a definition procedure runs; nullptr
// outside one. BFDefField / BFDefIndex (bfbase.h) append to it.
extern TBFDefs* BFPendingDefs;

// Result of the layout computation: the record length, the memo size (largest
// M size, 0 without memo fields) and the first engine error (0 = valid).
struct TBFLayout {
  int32_t recLen = 0;
  uint8_t memoSize = 0;
  int32_t error = 0;
};
// Sizes fixed by type, offsets from 4, key lists of the fields, key lengths;
// the same computation the engine runs when it creates the files, so a
// declared definition can be compared with a stored one.
TBFLayout BFLayout(TBFDefs& defs);

// Type letter helpers. BFReadType shows stored Y and Z as T and D.
char BFReadType(char stored);
// Bytes in the record: size + 1 for C, 4 for M, else the type's size.
int BFFieldSpace(char type, int size);

std::string BFDefName(const TFieldDef& d);         // the field's name (cp1250 bytes)
std::string BFIndexFieldList(const TIndexDef& d);  // field numbers as bytes

// The fixed definition of a memo file whose table has the given memo size:
// "IntNum" (L), "RowNum" (V), "MainText" (C, at least kBFMinMemoText); one
// index on IntNum + RowNum without duplicates. With widen false the text is
// exactly the memo size: how a memo file written elsewhere may hold it, its
// record padded to the data header's 21 bytes.
TBFDefs BFMemoDefs(uint8_t memoSize, bool widen = true);

// ---- Field values in a record -------------------------------------------------

// Every accessor takes the fileblock whose definitions describe the record
// and a record buffer of its record length. A field number beyond the
// definitions reads as empty / 0 and writes nothing.
std::string BFRecStr(const TBFShape* fb, const uint8_t* rec, int field);
void BFRecSetStr(const TBFShape* fb, uint8_t* rec, int field, std::string_view s);
// B, V, I, W, D, T, L, M (Y, Z) as integers; E and R rounded toward zero.
int64_t BFRecInt(const TBFShape* fb, const uint8_t* rec, int field);
void BFRecSetInt(const TBFShape* fb, uint8_t* rec, int field, int64_t v);
// E, R as reals; the integer types converted.
long double BFRecExt(const TBFShape* fb, const uint8_t* rec, int field);
void BFRecSetExt(const TBFShape* fb, uint8_t* rec, int field, long double v);

// The key of key number `key` (1-based) of a plain record (not scrambled).
TKeyStr BFBuildKey(const TFileBlock* fb, const uint8_t* rec, int key);

// XOR of bytes 4.. with the scramble key (its own inverse).
void BFScramble(uint8_t* rec, int32_t recLen, uint8_t key);

// Y fields get the current time in minutes after midnight, Z fields today's
// day number (one clock reading for the whole record).
void BFStampRecord(const TFileBlock* fb, uint8_t* rec);

// ---- TIntBuffer -----------------------------------------------------------------

// Growable array of signed 32-bit integers that grows 10 entries at a time.
class TIntBuffer {
 public:
  explicit TIntBuffer(int n = 0) { Reset(n); }
  void Reset(int n);         // n + 10 entries, all 0, count n
  int32_t Get(int i) const;  // 0 outside 0..count-1
  void Clear() { count_ = 0; }
  int IndexOf(int32_t v) const;   // -1 if absent
  void Delete(int i);             // nothing outside 0..count-1
  void Insert(int i, int32_t v);  // nothing outside 0..count
  void Add(int32_t v) { Insert(count_, v); }
  void Set(int i, int32_t v);  // nothing outside 0..count-1
  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<int32_t> items_;
  int count_ = 0;
};

// ---- TMemoBuffer ----------------------------------------------------------------

// The lines of one memo text, each with an object reference the owner may
// attach (not owned).
class TMemoBuffer {
 public:
  void Clear() { lines_.clear(); }
  int Count() const { return static_cast<int>(lines_.size()); }
  void Add(std::string line, void* object = nullptr) { lines_.emplace_back(std::move(line), object); }
  // Empty / nullptr outside 0..count-1.
  std::string Line(int i) const;
  void* Object(int i) const;

 private:
  std::vector<std::pair<std::string, void*>> lines_;
};
