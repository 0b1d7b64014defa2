/*
 * Tests that record fields of each type letter become byte keys whose unsigned byte-wise order
 * matches the order of the values. Integers become big-endian bytes with the sign bit flipped.
 * Extended reals are byte-reversed and then flipped by sign. Strings go through a character
 * conversion that ignores case. AppendKeyPart and KeyPartSize encode one field, FieldRecordSpace
 * gives the bytes a field takes in a record, and BuildKeyFromRecord chains TKeyField descriptions
 * into one key cut at kMaxKeyLength. Order is checked on fixed examples and on random values from
 * fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CZCnvStr.h"
#include "NumKey32.h"
#include "TestText.h"

namespace {

using testtext::Hex;

// Values 0..255 are narrowed to char, so 0xC8 keeps its bit pattern inside the string.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Returns the sign of an unsigned byte-wise comparison; both keys must have equal length because
// CompareBytes gets only one size.
int KeyOrder(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  return CompareBytes(a.data(), b.data(), a.size());
}

// Three-way compare from the difference of two bools, e.g. a=3, b=5 gives 0 - 1 = -1, the same
// -1/0/1 scale CompareBytes returns.
template <typename T>
int NumOrder(T a, T b) {
  return (a > b) - (a < b);
}

// ---- Examples ------------------------------------------------------------------

TEST(NumKey32, IntWordLongExamples) {
  // Flipping the sign bit of the big-endian bytes maps -32768 (0x8000) to 00 00 and -1 (0xFFFF) to
  // 7F FF, so negatives sort first.
  struct {
    int16_t v;
    const char* hex;
  } ints[] = {{-32768, "00 00"}, {-1, "7F FF"}, {0, "80 00"}, {1, "80 01"}, {32767, "FF FF"}};
  for (const auto& c : ints) EXPECT_EQ(Hex(IntKey(c.v)), c.hex) << c.v;

  EXPECT_EQ(Hex(WordKey(0)), "00 00");
  EXPECT_EQ(Hex(WordKey(0x1234)), "12 34");
  EXPECT_EQ(Hex(WordKey(65535)), "FF FF");

  // The same rule on four bytes: 0x01020304 gets its top bit set, giving 81 02 03 04.
  EXPECT_EQ(Hex(LongKey(-1)), "7F FF FF FF");
  EXPECT_EQ(Hex(LongKey(0)), "80 00 00 00");
  EXPECT_EQ(Hex(LongKey(std::numeric_limits<int32_t>::min())), "00 00 00 00");
  EXPECT_EQ(Hex(LongKey(std::numeric_limits<int32_t>::max())), "FF FF FF FF");
  EXPECT_EQ(Hex(LongKey(0x01020304)), "81 02 03 04");
}

TEST(NumKey32, ExtKeyExamplesFromStoredBytes) {
  // Stored extended values are little-endian, with the exponent 3F FF in the last two bytes for
  // 1.0. The key reverses the bytes, sets the sign bit of positives (3F to BF) and inverts every
  // bit of negatives (BF FF 80 to 40 00 7F), so larger negative magnitudes sort lower.
  const unsigned char one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  const unsigned char minusOne[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xBF};
  const unsigned char zero[10] = {};
  EXPECT_EQ(Hex(ExtKey(one)), "BF FF 80 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(ExtKey(minusOne)), "40 00 7F FF FF FF FF FF FF FF");
  EXPECT_EQ(Hex(ExtKey(zero)), "80 00 00 00 00 00 00 00 00 00");
}

TEST(NumKey32, LongDoubleIsTheStoredExtendedFormat) {
  unsigned char raw[10];
  // Requires this platform's long double to write exactly the ten stored bytes, so ExtKey can take
  // a long double directly.
  ExtToBytes(1.0L, raw);
  const unsigned char one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(std::memcmp(raw, one, 10), 0);
  EXPECT_EQ(Hex(ExtKey(-1.0L)), "40 00 7F FF FF FF FF FF FF FF");
  // The round trips cover zero, a negative fraction, a value beyond double range and a value with
  // many digits.
  for (long double v : {0.0L, -2.5L, 1e4000L, -3.14159265358979323846L, 12345.678L}) {
    ExtToBytes(v, raw);
    EXPECT_EQ(ExtFromBytes(raw), v);
  }
}

// Kept as stored: the index files hold the raw encoding, so normalising -0.0
// would make our keys miss entries another station wrote.
TEST(NumKey32, NegativeZeroKeepsItsOwnKey) {
  const std::string pos = ExtKey(0.0L), neg = ExtKey(-0.0L);
  EXPECT_EQ(Hex(neg), "7F FF FF FF FF FF FF FF FF FF");
  EXPECT_NE(pos, neg);
  EXPECT_LT(KeyOrder(neg, pos), 0);
  // The negative value nearest zero inverts to 7F FF .. FE, just below the all-FF key of -0.0.
  const long double tiniestNegative = -std::numeric_limits<long double>::denorm_min();
  EXPECT_LT(KeyOrder(ExtKey(tiniestNegative), neg), 0);
  EXPECT_NE(RealKey(0.0), RealKey(-0.0));
}

// ---- Order properties ----------------------------------------------------------

TEST(NumKey32, IntegerKeysSortAsNumbers) {
  // Fixed seeds keep failures reproducible, and each truncated draw covers the whole range of its
  // target type.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    const auto a = static_cast<int16_t>(rng()), b = static_cast<int16_t>(rng());
    ASSERT_EQ(KeyOrder(IntKey(a), IntKey(b)), NumOrder(a, b)) << a << " " << b;
    const auto wa = static_cast<uint16_t>(rng()), wb = static_cast<uint16_t>(rng());
    ASSERT_EQ(KeyOrder(WordKey(wa), WordKey(wb)), NumOrder(wa, wb)) << wa << " " << wb;
    const auto la = static_cast<int32_t>(rng()), lb = static_cast<int32_t>(rng());
    ASSERT_EQ(KeyOrder(LongKey(la), LongKey(lb)), NumOrder(la, lb)) << la << " " << lb;
  }
}

// A mantissa in [0.5, 1) is scaled by a power of two ranging from subnormals to near the long
// double maximum, and then gets a random sign.
long double RandomExtended(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> mant(0.5, 1.0);
  std::uniform_int_distribution<int> exp(-16440, 16380);
  long double v = std::ldexp(static_cast<long double>(mant(rng)), exp(rng));
  return (rng() & 1) ? -v : v;
}

TEST(NumKey32, FloatKeysSortAsNumbers) {
  std::mt19937_64 rng(7);
  const long double inf = std::numeric_limits<long double>::infinity();
  std::vector<long double> ext = {0.0L,
                                  -inf,
                                  inf,
                                  std::numeric_limits<long double>::max(),
                                  -std::numeric_limits<long double>::max(),
                                  std::numeric_limits<long double>::denorm_min(),
                                  std::numeric_limits<long double>::min(),
                                  1.0L,
                                  -1.0L,
                                  0.1L,
                                  -0.1L};
  for (int i = 0; i < 4000; ++i) ext.push_back(RandomExtended(rng));
  // Neighbours that differ only in the last mantissa bit.
  ext.push_back(std::nextafter(1.0L, 2.0L));
  ext.push_back(std::nextafter(-1.0L, -2.0L));
  for (std::size_t i = 0; i < ext.size(); ++i) {
    // Each value is paired with a partner at a scattered index, (i*7919+13) mod size, so the
    // extremes meet random values without comparing every pair.
    const long double a = ext[i], b = ext[(i * 7919 + 13) % ext.size()];
    ASSERT_EQ(KeyOrder(ExtKey(a), ExtKey(b)), NumOrder(a, b))
        << static_cast<double>(a) << " " << static_cast<double>(b);
  }
  // Sorting by key equals sorting by value.
  std::vector<long double> byValue = ext, byKey = ext;
  std::sort(byValue.begin(), byValue.end());
  std::sort(byKey.begin(), byKey.end(),
            [](long double a, long double b) { return KeyOrder(ExtKey(a), ExtKey(b)) < 0; });
  EXPECT_EQ(byValue, byKey);

  for (int i = 0; i < 20000; ++i) {
    // Raw 64-bit patterns reach every class of double. NaN has no order, and +0 and -0 are equal
    // as numbers but have distinct keys, so both kinds of pair are skipped.
    uint64_t ba = rng(), bb = rng();
    double a, b;
    std::memcpy(&a, &ba, 8);
    std::memcpy(&b, &bb, 8);
    if (std::isnan(a) || std::isnan(b) || (a == 0 && b == 0)) continue;
    ASSERT_EQ(KeyOrder(RealKey(a), RealKey(b)), NumOrder(a, b)) << a << " " << b;
  }
}

TEST(NumKey32, CompareBytesIsUnsigned) {
  // The second byte decides: unsigned comparison puts 0x80 above 0x7F, and the later 3 versus 9 is
  // never reached. A length of 1 sees only the equal first bytes, and a length of 0 gives 0.
  const unsigned char a[] = {1, 0x80, 3}, b[] = {1, 0x7F, 9};
  EXPECT_EQ(CompareBytes(a, b, 3), 1);
  EXPECT_EQ(CompareBytes(b, a, 3), -1);
  EXPECT_EQ(CompareBytes(a, a, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 1), 0);
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
}

// ---- Parts by field type -------------------------------------------------------

TEST(NumKey32, PartPerFieldType) {
  // Each case holds a type letter, a declared size, the field's stored bytes and the expected key
  // part.
  struct Case {
    char type;
    unsigned size;
    std::string value;  // the field's bytes as in a record
    std::string part;
  };
  const unsigned char extOne[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  const std::string one(reinterpret_cast<const char*>(extOne), 10);
  // The R case uses the native bytes of -2.0 and expects the same part that RealKey produces.
  double r = -2.0;
  std::string rBytes(8, '\0');
  std::memcpy(rBytes.data(), &r, 8);
  const Case cases[] = {
      {'B', 1, Bytes({0}), Bytes({0})},
      {'B', 1, Bytes({0x5A}), Bytes({1})},
      {'V', 1, Bytes({0xC8}), Bytes({0xC8})},
      {'I', 2, Bytes({0xFF, 0xFF}), Bytes({0x7F, 0xFF})},  // -1
      {'W', 2, Bytes({0x34, 0x12}), Bytes({0x12, 0x34})},
      {'D', 2, Bytes({0x65, 0x8E}), Bytes({0x8E, 0x65})},
      {'T', 2, Bytes({0x9F, 0x05}), Bytes({0x05, 0x9F})},
      {'Z', 2, Bytes({0x65, 0x8E}), Bytes({0x8E, 0x65})},  // read as D
      {'Y', 2, Bytes({0x9F, 0x05}), Bytes({0x05, 0x9F})},  // read as T
      {'L', 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes({0x7F, 0xFF, 0xFF, 0xFF})},
      {'M', 30, Bytes({0x07, 0, 0, 0}), Bytes({0x80, 0, 0, 0x07})},
      {'E', 10, one, ExtKey(1.0L)},
      {'R', 8, rBytes, RealKey(-2.0)},
      {'C', 5, Bytes({5, 'c', 'h', 'a', 't', 'a'}), Bytes({0x30, 0x22, 0x48, 0x22, 0})},
      // the length byte limits what is read, not the field size
      {'C', 4, Bytes({2, 'a', 'b', 'X', 'X'}), Bytes({0x22, 0x23, 0, 0})},
      // a corrupt length byte beyond the size reads only the field's size
      {'C', 2, Bytes({200, 'a', 'b'}), Bytes({0x22, 0x23})},
  };
  for (const Case& c : cases) {
    // The "K" prefix shows that the part is appended to existing bytes. Its length must equal
    // KeyPartSize, which for C is the size without the length byte.
    std::string key = "K";
    ASSERT_TRUE(AppendKeyPart(key, c.type, c.size, reinterpret_cast<const unsigned char*>(c.value.data())))
        << c.type;
    EXPECT_EQ(Hex(key.substr(1)), Hex(c.part)) << c.type;
    EXPECT_EQ(key.size() - 1, KeyPartSize(c.type, c.size)) << c.type;
  }
}

TEST(NumKey32, TypesWithoutEncodingAreRefused) {
  const unsigned char v[16] = {};
  // Unknown letters, including a lowercase form of a known one and NUL, leave the key untouched
  // and report size 0. A C field of size 0 is refused as well.
  for (char t : {'X', 'c', '\0', 'A'}) {
    std::string key = "K";
    EXPECT_FALSE(AppendKeyPart(key, t, 4, v)) << t;
    EXPECT_EQ(key, "K");
    EXPECT_EQ(KeyPartSize(t, 4), 0u);
  }
  std::string key;
  EXPECT_FALSE(AppendKeyPart(key, 'C', 0, v));
}

TEST(NumKey32, FieldRecordSpace) {
  // For C the space counts the length byte (10 gives 11). For M, E and Z it is fixed by the type
  // whatever size is passed, and for unknown types it is 0.
  EXPECT_EQ(FieldRecordSpace('C', 10), 11u);
  EXPECT_EQ(FieldRecordSpace('M', 200), 4u);
  EXPECT_EQ(FieldRecordSpace('E', 10), 10u);
  EXPECT_EQ(FieldRecordSpace('Z', 0), 2u);
  EXPECT_EQ(FieldRecordSpace('?', 3), 0u);
}

// ---- Whole keys ----------------------------------------------------------------

// A record with a C 3 field at offset 4 and an L field at offset 8.
std::vector<unsigned char> Record(const std::string& s, int32_t n) {
  std::vector<unsigned char> rec(12, 0);
  // The string length goes at offset 4 with the characters from offset 5, so strings may have at
  // most 3 characters; the long is copied in native byte order at offset 8.
  rec[4] = static_cast<unsigned char>(s.size());
  std::memcpy(&rec[5], s.data(), s.size());
  std::memcpy(&rec[8], &n, 4);
  return rec;
}

TEST(NumKey32, KeyOfStringAndNumberSortsByStringThenNumber) {
  // Each TKeyField gives a type, a size and a record offset. L passes size 0 because its width
  // comes from its type, making every key 3 + 4 = 7 bytes.
  const TKeyField fields[] = {{'C', 3, 4}, {'L', 0, 8}};
  struct Row {
    std::string s;
    int32_t n;
  };
  // Expected order.
  const std::vector<Row> rows = {{"AB", -5}, {"ab", 7}, {"AB", 100}, {"ABC", -100000}, {"b", -1},
                                 {"B", 0},   {"ch", 3}, {"Ch", 4},   {"I", -9}};
  std::vector<std::string> keys;
  for (const Row& r : rows) {
    auto rec = Record(r.s, r.n);
    std::string key;
    ASSERT_TRUE(BuildKeyFromRecord(rec.data(), rec.size(), fields, key));
    ASSERT_EQ(key.size(), 7u);
    keys.push_back(key);
  }
  // Keys rise strictly. Case is ignored in the string part, so AB, ab, AB are ordered by their
  // numbers -5, 7, 100. A string sorts after its own prefix, and "ch" sorts after "b" and "B" but
  // before "I".
  for (std::size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(KeyOrder(keys[i - 1], keys[i]), 0)
        << rows[i - 1].s << "," << rows[i - 1].n << " vs " << rows[i].s << "," << rows[i].n;
}

TEST(NumKey32, KeyIsCutAtOneHundredBytes) {
  // Three C 40 fields take 41 bytes each, at offsets 4, 45 and 86. The full key would be 120
  // bytes, and the cut keeps 40 + 40 + 20.
  std::vector<unsigned char> rec(4 + 3 * 41, 0);
  const TKeyField fields[] = {{'C', 40, 4}, {'C', 40, 45}, {'C', 40, 86}};
  for (int f = 0; f < 3; ++f) {
    rec[4 + 41 * f] = 40;
    std::memset(&rec[5 + 41 * f], 'a' + f, 40);
  }
  std::string key;
  ASSERT_TRUE(BuildKeyFromRecord(rec.data(), rec.size(), fields, key));
  ASSERT_EQ(key.size(), kMaxKeyLength);
  // The letters a, b and c convert to 0x22, 0x23 and 0x24.
  EXPECT_EQ(key.substr(0, 40), std::string(40, '\x22'));
  EXPECT_EQ(key.substr(40, 40), std::string(40, '\x23'));
  EXPECT_EQ(key.substr(80), std::string(20, '\x24'));  // the third field's first 20 bytes
}

TEST(NumKey32, BadFieldDescriptionsGiveNoKey) {
  std::vector<unsigned char> rec(12, 0);
  // Starting from "old" shows that a failed build clears the key.
  std::string key = "old";
  const TKeyField beyond[] = {{'L', 0, 10}};  // needs bytes 10..13 of 12
  EXPECT_FALSE(BuildKeyFromRecord(rec.data(), rec.size(), beyond, key));
  EXPECT_TRUE(key.empty());
  const TKeyField stringBeyond[] = {{'C', 8, 4}};  // needs 9 bytes from 4
  EXPECT_FALSE(BuildKeyFromRecord(rec.data(), rec.size(), stringBeyond, key));
  // An unknown type after a valid field still fails the whole key.
  const TKeyField unknown[] = {{'I', 0, 4}, {'Q', 2, 6}};
  EXPECT_FALSE(BuildKeyFromRecord(rec.data(), rec.size(), unknown, key));
  // A bad field after the cut is still reported.
  std::vector<unsigned char> big(4 + 3 * 41, 0);
  // The fourth field lies beyond the 127-byte record and past the cut, yet it is still checked.
  const TKeyField late[] = {{'C', 40, 4}, {'C', 40, 45}, {'C', 40, 86}, {'L', 0, 200}};
  EXPECT_FALSE(BuildKeyFromRecord(big.data(), big.size(), late, key));
  const TKeyField exact[] = {{'L', 0, 8}};
  // A field ending exactly at the record's end is accepted, and an empty field list succeeds with
  // an empty key.
  EXPECT_TRUE(BuildKeyFromRecord(rec.data(), rec.size(), exact, key));
  EXPECT_EQ(key.size(), 4u);
  EXPECT_TRUE(BuildKeyFromRecord(rec.data(), rec.size(), {}, key));
  EXPECT_TRUE(key.empty());
}

}  // namespace
