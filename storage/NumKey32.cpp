/*
 * Turns field values into byte strings whose plain unsigned byte order, as CompareBytes checks it,
 * follows the order of the values, and builds a record's key by joining such parts for each field
 * in a definition. Signed integers get their sign bit flipped and are written most significant
 * byte first. Little-endian words from a record are reversed. Floats are reversed, with negatives
 * complemented and positives given a set top bit. BuildKeyFromRecord checks every field against
 * the record length before it encodes anything and cuts the result to kMaxKeyLength.
 */
#include "NumKey32.h"

#include <cfloat>
#include <cstring>

#include "CZCnvStr.h"

// Type E fields hold the x87 80-bit format; on x86-64 that is long double.
static_assert(LDBL_MANT_DIG == 64 && sizeof(long double) >= 10,
              "long double must be the x87 80-bit extended format");

namespace {

// Most significant byte first, so byte order follows number order.
void PutWord(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void PutLong(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Reversed bytes with the sign handling shared by E and R.
void PutFloat(std::string& out, const unsigned char* raw, std::size_t n) {
  // raw holds little-endian float bytes, with the sign in the top bit of the last byte. A positive
  // value gets its sign bit set so it sorts above every negative. A negative value has all its
  // bytes complemented so a larger magnitude sorts lower: 1.0 gives BF F0 00..., and -1.0 gives 40
  // 0F FF....
  const bool negative = (raw[n - 1] & 0x80) != 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = raw[n - 1 - i];
    if (negative) {
      b = static_cast<unsigned char>(~b);
    } else if (i == 0) {
      b |= 0x80;
    }
    out.push_back(static_cast<char>(b));
  }
}

// Little-endian, as record fields are stored.
uint16_t ReadWord(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The stored letters Y and Z are read as T and D.
char KeyType(char type) {
  if (type == 'Y') return 'T';
  if (type == 'Z') return 'D';
  return type;
}

}  // namespace

std::string IntKey(int16_t v) {
  std::string out;
  // The XOR maps -32768..32767 onto 0..65535 in order: -1 becomes 7FFF and 0 becomes 8000.
  PutWord(out, static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u));
  return out;
}

std::string WordKey(uint16_t v) {
  std::string out;
  PutWord(out, v);
  return out;
}

std::string LongKey(int32_t v) {
  std::string out;
  // The same sign flip for 32 bits, so -1 gives 7FFFFFFF.
  PutLong(out, static_cast<uint32_t>(v) ^ 0x80000000u);
  return out;
}

std::string ExtKey(const unsigned char* raw10) {
  std::string out;
  PutFloat(out, raw10, 10);
  return out;
}

std::string ExtKey(long double v) {
  unsigned char raw[10];
  ExtToBytes(v, raw);
  return ExtKey(raw);
}

std::string RealKey(const unsigned char* raw8) {
  std::string out;
  PutFloat(out, raw8, 8);
  return out;
}

std::string RealKey(double v) {
  unsigned char raw[8];
  std::memcpy(raw, &v, 8);
  return RealKey(raw);
}

// Copies the ten bytes that make up the x87 value.
void ExtToBytes(long double v, unsigned char* out10) { std::memcpy(out10, &v, 10); }

long double ExtFromBytes(const unsigned char* in10) {
  long double v = 0;  // also clears the padding beyond the 10 bytes
  std::memcpy(&v, in10, 10);
  return v;
}

// Like memcmp, but the result is always -1, 0 or 1.
int CompareBytes(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] > y[i] ? 1 : -1;
  }
  return 0;
}

// Size of the key part per type; 0 marks a type with no encoding, which the callers treat as
// failure.
std::size_t KeyPartSize(char type, unsigned size) {
  switch (KeyType(type)) {
    case 'B':
    case 'V': return 1;
    case 'D':
    case 'I':
    case 'T':
    case 'W': return 2;
    case 'L':
    case 'M': return 4;
    case 'R': return 8;
    case 'E': return 10;
    case 'C': return size;
    default: return 0;
  }
}

std::size_t FieldRecordSpace(char type, unsigned size) {
  switch (KeyType(type)) {
    // A C field is stored with a leading length byte in front of its text.
    case 'C': return static_cast<std::size_t>(size) + 1;
    case 'M': return 4;
    default: return KeyPartSize(type, size);
  }
}

namespace {

// The key part written at out (room for KeyPartSize bytes); its length, or 0
// for a type without an encoding (or a C field of size 0).
std::size_t PartInto(unsigned char* out, char type, unsigned size, const unsigned char* value) {
  switch (KeyType(type)) {
    case 'B': out[0] = value[0] ? 1 : 0; return 1;
    case 'V': out[0] = value[0]; return 1;
    case 'I': {
      const uint16_t v = static_cast<uint16_t>(ReadWord(value) ^ 0x8000u);
      out[0] = static_cast<unsigned char>(v >> 8);
      out[1] = static_cast<unsigned char>(v & 0xFF);
      return 2;
    }
    case 'D':
    case 'T':
    case 'W':
      out[0] = value[1];
      out[1] = value[0];
      return 2;
    case 'L':
    case 'M':
      out[0] = static_cast<unsigned char>(value[3] ^ 0x80);
      out[1] = value[2];
      out[2] = value[1];
      out[3] = value[0];
      return 4;
    case 'E':
    case 'R': {
      const std::size_t n = KeyType(type) == 'E' ? 10 : 8;
      const bool negative = (value[n - 1] & 0x80) != 0;
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = value[n - 1 - i];
        out[i] = negative ? static_cast<unsigned char>(~b) : b;
      }
      if (!negative) out[0] |= 0x80;
      return n;
    }
    case 'C':
      if (size == 0) return 0;
      CzKey(value + 1, value[0], size, out);
      return size;
    default: return 0;
  }
}

}  // namespace

bool AppendKeyPart(std::string& key, char type, unsigned size, const unsigned char* value) {
  const std::size_t room = KeyPartSize(type, size);
  if (room == 0) return false;
  const std::size_t at = key.size();
  // The string grows by the full room first so PartInto writes straight into it, then it is cut to
  // the length PartInto reports.
  key.resize(at + room);
  key.resize(at + PartInto(reinterpret_cast<unsigned char*>(key.data()) + at, type, size, value));
  return true;
}

bool BuildKeyFromRecord(const unsigned char* rec, std::size_t recLen, std::span<const TKeyField> fields,
                        unsigned char* key, std::size_t& len) {
  // Any bad field fails the whole build with len 0.
  len = 0;
  for (const TKeyField& f : fields) {
    const std::size_t space = FieldRecordSpace(f.type, f.size);
    if (space == 0 || (KeyType(f.type) == 'C' && f.size == 0) ||
        static_cast<std::size_t>(f.offset) + space > recLen) {
      len = 0;
      return false;
    }
    // Checked even when the key is already full, so a bad definition is
    // never hidden behind the cut.
    if (len < kMaxKeyLength) len += PartInto(key + len, f.type, f.size, rec + f.offset);
  }
  if (len > kMaxKeyLength) len = kMaxKeyLength;
  return true;
}

bool BuildKeyFromRecord(const unsigned char* rec, std::size_t recLen, std::span<const TKeyField> fields,
                        std::string& key) {
  // On failure len is 0, so key ends up empty.
  unsigned char buf[kMaxKeyBuildRoom];
  std::size_t len = 0;
  const bool ok = BuildKeyFromRecord(rec, recLen, fields, buf, len);
  key.assign(reinterpret_cast<const char*>(buf), len);
  return ok;
}
