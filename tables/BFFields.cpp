/*
 * Implements the table layer's field helpers: type-letter and width rules, the layout of a
 * definition, the fixed memo-file definition, typed reads and writes at each field's offset in a
 * raw record, index-key building, record scrambling and Y/Z stamping, and the two small
 * containers. Each of the six value accessors resolves its field through FieldAt, so a null shape
 * or a bad field number gives an empty or zero result and writes nothing. The integer and real
 * accessors call each other. The integer path sends E and R fields to the real path, and the real
 * path sends every other type to the integer path, so neither call loops back.
 */
#include "BFFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NumKey32.h"
#include "PREVDtTm.h"

TBFDefs* BFPendingDefs = nullptr;

namespace {

// Returns the definition of the zero-based field number, or nullptr for a null shape, a negative
// number, or a number at or past the count of definitions.
const TFieldDef* FieldAt(const TBFShape* fb, int field) {
  if (fb == nullptr || field < 0 || field >= static_cast<int>(fb->fieldDefs.size())) return nullptr;
  return &fb->fieldDefs[static_cast<size_t>(field)];
}

}  // namespace

char BFReadType(char stored) {
  if (stored == 'Y') return 'T';
  if (stored == 'Z') return 'D';
  return stored;
}

int BFFieldSpace(char type, int size) {
  if (type == 'C') return size + 1;
  if (type == 'M') return 4;
  // A negative size from FilerTypeSize is clamped to 0.
  return std::max(FilerTypeSize(static_cast<uint8_t>(type), 0), 0);
}

std::string BFDefName(const TFieldDef& d) {
  // Byte 0 holds the name's length, capped at 10 so a larger length byte still yields at most 10
  // characters.
  int n = std::min<int>(d.name[0], kBFMaxFieldName);
  return std::string(reinterpret_cast<const char*>(d.name + 1), static_cast<size_t>(n));
}

std::string BFIndexFieldList(const TIndexDef& d) {
  int n = std::min<int>(d.fields[0], kBFMaxIndexFields);
  return std::string(reinterpret_cast<const char*>(d.fields + 1), static_cast<size_t>(n));
}

TBFLayout BFLayout(TBFDefs& defs) {
  // FilerLayout works on the vectors' own storage, which lets it fill sizes, offsets and key data
  // in defs in place; only the three summary values are copied out.
  const TFilerLayout l = FilerLayout(defs.fields.data(), static_cast<int>(defs.fields.size()),
                                     defs.indexes.data(), static_cast<int>(defs.indexes.size()));
  TBFLayout out;
  out.recLen = l.recLen;
  out.memoSize = l.memoSize;
  out.error = l.error;
  return out;
}

TBFDefs BFMemoDefs(uint8_t memoSize, bool widen) {
  TBFDefs d;
  d.fields.push_back(FilerFieldDef("IntNum", 'L'));
  d.fields.push_back(FilerFieldDef("RowNum", 'V'));
  // Example: memo size 5 with widen becomes 11, so the record is 10 + 11 = 21 bytes, the data
  // header's minimum.
  d.fields.push_back(FilerFieldDef("MainText", 'C', widen ? std::max(memoSize, kBFMinMemoText) : memoSize));
  // Field numbers 0 and 1 are IntNum and RowNum.
  d.indexes.push_back(FilerIndexDef({0, 1}, false));
  // The result is discarded; the call only fills sizes and offsets in d.
  BFLayout(d);
  return d;
}

// ---- Field values ---------------------------------------------------------------

std::string BFRecStr(const TBFShape* fb, const uint8_t* rec, int field) {
  const TFieldDef* d = FieldAt(fb, field);
  if (d == nullptr) return {};
  const uint8_t* p = rec + d->offset;
  switch (d->type) {
    case 'C': {
      // The length byte is capped at the declared size.
      int n = std::min<int>(p[0], d->size);
      return std::string(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(n));
    }
    default: return {};
  }
}

void BFRecSetStr(const TBFShape* fb, uint8_t* rec, int field, std::string_view s) {
  const TFieldDef* d = FieldAt(fb, field);
  if (d == nullptr || d->type != 'C') return;
  uint8_t* p = rec + d->offset;
  // Text longer than the field is cut: size 5 and "abcdefg" store "abcde".
  size_t n = std::min<size_t>(s.size(), d->size);
  // Clearing all size + 1 bytes first keeps characters of a longer old value out of the bytes
  // after the new text.
  std::memset(p, 0, static_cast<size_t>(d->size) + 1);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, s.data(), n);
}

int64_t BFRecInt(const TBFShape* fb, const uint8_t* rec, int field) {
  const TFieldDef* d = FieldAt(fb, field);
  if (d == nullptr) return 0;
  const uint8_t* p = rec + d->offset;
  switch (d->type) {
    case 'B':
    case 'V': return p[0];
    case 'I': return static_cast<int16_t>(FilerGetU16(p));
    case 'D':
    case 'T':
    case 'W': return FilerGetU16(p);
    case 'L':
    case 'M': return FilerGetI32(p);
    case 'E':
    case 'R': {
      long double v = BFRecExt(fb, rec, field);
      // Non-finite values and values beyond ±9e18, near the int64 limit, read as 0; the cast
      // truncates, so -2.7 reads as -2.
      if (!std::isfinite(v) || std::fabs(v) > 9.0e18L) return 0;
      return static_cast<int64_t>(v);
    }
    default: return 0;
  }
}

void BFRecSetInt(const TBFShape* fb, uint8_t* rec, int field, int64_t v) {
  const TFieldDef* d = FieldAt(fb, field);
  if (d == nullptr) return;
  uint8_t* p = rec + d->offset;
  switch (d->type) {
    // Any nonzero value stores 1.
    case 'B': p[0] = v != 0 ? 1 : 0; break;
    // Only the low byte is kept: 300 stores 44.
    case 'V': p[0] = static_cast<uint8_t>(v); break;
    case 'I':
    case 'D':
    case 'T':
    // Only the low 16 bits are kept: -1 written to a W field reads back as 65535.
    case 'W': FilerPutU16(p, static_cast<uint16_t>(v)); break;
    case 'L':
    case 'M': FilerPutI32(p, static_cast<int32_t>(v)); break;
    case 'E':
    case 'R': BFRecSetExt(fb, rec, field, static_cast<long double>(v)); break;
    default: break;
  }
}

long double BFRecExt(const TBFShape* fb, const uint8_t* rec, int field) {
  const TFieldDef* d = FieldAt(fb, field);
  if (d == nullptr) return 0;
  const uint8_t* p = rec + d->offset;
  switch (d->type) {
    case 'E': return ExtFromBytes(p);
    case 'R': {
      double x;
      std::memcpy(&x, p, 8);
      return x;
    }
    default: return static_cast<long double>(BFRecInt(fb, rec, field));
  }
}

void BFRecSetExt(const TBFShape* fb, uint8_t* rec, int field, long double v) {
  const TFieldDef* d = FieldAt(fb, field);
  if (d == nullptr) return;
  uint8_t* p = rec + d->offset;
  switch (d->type) {
    case 'E': ExtToBytes(v, p); break;
    case 'R': {
      double x = static_cast<double>(v);
      std::memcpy(p, &x, 8);
      break;
    }
    default:
      // Writes round half away from zero, so 2.5 stores 3, while BFRecInt truncates E and R on
      // reads.
      if (!std::isfinite(v) || std::fabs(v) > 9.0e18L) v = 0;
      BFRecSetInt(fb, rec, field, static_cast<int64_t>(std::llround(v)));
      break;
  }
}

TKeyStr BFBuildKey(const TFileBlock* fb, const uint8_t* rec, int key) {
  TKeyStr out;
  // Key numbers are 1-based, so key 1 is indexDefs[0].
  if (fb == nullptr || key < 1 || key > static_cast<int>(fb->indexDefs.size())) return out;
  const TIndexDef& x = fb->indexDefs[static_cast<size_t>(key - 1)];
  TKeyField parts[kBFMaxIndexFields];
  int n = 0;
  // Byte 0 of the list is its length and the rest are field numbers; a number that names no field
  // is skipped, not added as a key part.
  for (int j = 1; j <= std::min<int>(x.fields[0], kBFMaxIndexFields); ++j) {
    const TFieldDef* d = FieldAt(fb, x.fields[j]);
    if (d == nullptr) continue;
    parts[n].type = static_cast<char>(d->type);
    parts[n].size = d->size;
    parts[n].offset = d->offset;
    ++n;
  }
  unsigned char k[kMaxKeyBuildRoom];
  size_t len = 0;
  BuildKeyFromRecord(rec, static_cast<size_t>(fb->recLen()),
                     std::span<const TKeyField>(parts, static_cast<size_t>(n)), k, len);
  // The built key is cut to kFilerMaxKeyLen bytes.
  out.len = static_cast<uint8_t>(std::min<size_t>(len, kFilerMaxKeyLen));
  std::memcpy(out.b, k, out.len);
  return out;
}

void BFScramble(uint8_t* rec, int32_t recLen, uint8_t key) {
  // Key 0 leaves the record as it is; bytes 0..3 are never changed.
  if (key == 0) return;
  for (int32_t i = 4; i < recLen; ++i) rec[i] ^= key;
}

void BFStampRecord(const TFileBlock* fb, uint8_t* rec) {
  bool any = false;
  // Returns before reading the clock when no field is Y or Z.
  for (uint8_t t : fb->typeLetters) any = any || t == 'Y' || t == 'Z';
  if (!any) return;
  // The clock is read once, so all stamps in one record agree.
  const uint16_t minutes = static_cast<uint16_t>(NowTime(false));
  const uint16_t day = TodayDate();
  // Walks only the positions present in both lists.
  for (size_t i = 0; i < fb->typeLetters.size() && i < fb->fieldDefs.size(); ++i) {
    uint8_t* p = rec + fb->fieldDefs[i].offset;
    if (fb->typeLetters[i] == 'Y') FilerPutU16(p, minutes);
    if (fb->typeLetters[i] == 'Z') FilerPutU16(p, day);
  }
}

// ---- TIntBuffer -------------------------------------------------------------------

void TIntBuffer::Reset(int n) {
  if (n < 0) n = 0;
  // Keeps 10 spare zeroed entries beyond the count.
  items_.assign(static_cast<size_t>(n) + 10, 0);
  count_ = n;
}

int32_t TIntBuffer::Get(int i) const {
  if (i < 0 || i >= count_) return 0;
  return items_[static_cast<size_t>(i)];
}

void TIntBuffer::Set(int i, int32_t v) {
  if (i < 0 || i >= count_) return;
  items_[static_cast<size_t>(i)] = v;
}

int TIntBuffer::IndexOf(int32_t v) const {
  for (int i = 0; i < count_; ++i) {
    if (items_[static_cast<size_t>(i)] == v) return i;
  }
  return -1;
}

void TIntBuffer::Delete(int i) {
  if (i < 0 || i >= count_) return;
  // Shifts the later entries left by one.
  std::copy(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
  --count_;
}

void TIntBuffer::Insert(int i, int32_t v) {
  if (i < 0 || i > count_) return;
  // A full buffer grows by 10 zeroed entries.
  if (count_ == Capacity()) items_.resize(items_.size() + 10, 0);
  // Shifts entries i..count-1 right by one to open slot i.
  std::copy_backward(items_.begin() + i, items_.begin() + count_, items_.begin() + count_ + 1);
  items_[static_cast<size_t>(i)] = v;
  ++count_;
}

// ---- TMemoBuffer ------------------------------------------------------------------

std::string TMemoBuffer::Line(int i) const {
  if (i < 0 || i >= Count()) return {};
  return lines_[static_cast<size_t>(i)].first;
}

void* TMemoBuffer::Object(int i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return lines_[static_cast<size_t>(i)].second;
}
