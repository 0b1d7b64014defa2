// Key parts and whole keys. The B-trees compare keys as unsigned bytes, so
// every value is turned here into a fixed-width byte string whose byte order
// equals the order a user expects: numbers big-endian with the sign flipped,
// strings through the Czech collation (CZCnvStr). A key string is held in a
// std::string of raw bytes; its size is the length the engine stores in the
// length byte.
//
// All functions are pure: they read bytes laid out as in a record and know
// nothing of fileblocks, so the engine, the table layer and the SQL back end
// share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A whole key never exceeds this; anything beyond is cut off.
constexpr std::size_t kMaxKeyLength = 100;

// ---- Numeric parts ----------------------------------------------------------

// value XOR 0x8000, high byte first (2 bytes)
std::string IntKey(int16_t v);
// high byte first (2 bytes); dates, times and words
std::string WordKey(uint16_t v);
// value XOR 0x80000000, most significant byte first (4 bytes)
std::string LongKey(int32_t v);
// 10-byte x87 extended real as stored (little-endian) -> 10-byte part:
// reversed so sign and exponent lead, then the sign bit set for a positive
// value or every bit inverted for a negative one. The raw bytes are kept as
// they are: -0.0 gives a different key than 0.0, as in the index files.
std::string ExtKey(const unsigned char* raw10);
std::string ExtKey(long double v);
// The same treatment of an 8-byte IEEE double (type R, 8-byte part).
std::string RealKey(const unsigned char* raw8);
std::string RealKey(double v);

// Conversions between long double and the 10 bytes of a type E field.
void ExtToBytes(long double v, unsigned char* out10);
long double ExtFromBytes(const unsigned char* in10);

// First difference of a[i] and b[i] as unsigned bytes, i = 0..n-1:
// 1 when a's byte is greater, -1 when smaller, 0 for equal ranges.
int CompareBytes(const void* a, const void* b, std::size_t n);

// ---- Parts by field type ----------------------------------------------------

// Length of the key part of a field of this type (Y and Z read as T and D):
// B, V 1; D, I, T, W 2; L, M 4; R 8; E 10; C its size. 0 for a letter
// without an encoding.
std::size_t KeyPartSize(char type, unsigned size);

// Bytes the field occupies in a record: size + 1 for C, 4 for M, else the
// key part size. 0 for an unknown letter.
std::size_t FieldRecordSpace(char type, unsigned size);

// Appends the key part of one field to key. value points at the field's
// bytes laid out as in a record (for C the length byte and size characters;
// FieldRecordSpace bytes must be readable). B gives 0 or 1, V the byte.
// Returns false, appending nothing, for a type letter without an encoding.
bool AppendKeyPart(std::string& key, char type, unsigned size, const unsigned char* value);

// One field of an index: its type letter as in the field definition, its
// size (C: the string size) and its offset in the record.
struct TKeyField {
  char type = 0;
  uint8_t size = 0;
  uint16_t offset = 0;
};

// The key of a record for an index whose fields, most significant first, are
// given: the parts concatenated and cut to kMaxKeyLength bytes. Returns
// false (key empty) when a field lies outside the record's recLen bytes or
// has a type without an encoding.
bool BuildKeyFromRecord(const unsigned char* rec, std::size_t recLen, std::span<const TKeyField> fields,
                        std::string& key);
// The same into a buffer of kMaxKeyBuildRoom bytes (the last part may run
// past kMaxKeyLength before the cut); len is the key's length.
constexpr std::size_t kMaxKeyBuildRoom = kMaxKeyLength + 255;
bool BuildKeyFromRecord(const unsigned char* rec, std::size_t recLen, std::span<const TKeyField> fields,
                        unsigned char* key, std::size_t& len);
