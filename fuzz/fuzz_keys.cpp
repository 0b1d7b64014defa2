// Key building from arbitrary field definitions and field bytes: whole keys
// of a record (BuildKeyFromRecord), single parts (AppendKeyPart) and the
// Czech collation (CzKey). Beyond "no out-of-bounds read": a key never
// exceeds 100 bytes and is the concatenation of its parts; a part has exactly
// its size; and for the numeric types the byte order of two keys is the
// order of their values, which is what the B-trees rely on.
#include <cmath>
#include <cstring>
#include <span>

#include "CZCnvStr.h"
#include "FuzzCommon.h"
#include "NumKey32.h"

namespace {

const char kTypes[] = "BCDEILMRTVWYZXQ";

// x87 extended: a value with the usual encoding (normal, denormal or zero)
// whose comparison with another is meaningful.
bool CanonicalExt(const unsigned char* raw) {
  const unsigned exp = (raw[8] | (raw[9] << 8)) & 0x7FFF;
  const bool intBit = (raw[7] & 0x80) != 0;
  if (exp == 0x7FFF) return false;
  return exp == 0 ? !intBit : intBit;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// The order of two field values of one type, or 2 when there is none to check.
int ValueOrder(char type, const unsigned char* a, const unsigned char* b) {
  auto cmp = [](auto x, auto y) { return (x > y) - (x < y); };
  switch (type) {
    case 'B': return cmp(a[0] != 0, b[0] != 0);
    case 'V': return cmp(a[0], b[0]);
    case 'I': {
      int16_t x, y;
      std::memcpy(&x, a, 2);
      std::memcpy(&y, b, 2);
      return cmp(x, y);
    }
    case 'D':
    case 'T':
    case 'W':
    case 'Y':
    case 'Z': {
      uint16_t x, y;
      std::memcpy(&x, a, 2);
      std::memcpy(&y, b, 2);
      return cmp(x, y);
    }
    case 'L':
    case 'M': {
      int32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      return cmp(x, y);
    }
    case 'R': {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (std::isnan(x) || std::isnan(y) || x == y) return 2;  // +0 / -0 keep their own keys
      return cmp(x, y);
    }
    case 'E': {
      if (!CanonicalExt(a) || !CanonicalExt(b)) return 2;
      long double x = ExtFromBytes(a), y = ExtFromBytes(b);
      if (x == y) return 2;
      return cmp(x, y);
    }
    default: return 2;
  }
}

}  // namespace

LUMORA_FUZZ_TARGET(Keys) {
  fuzz::Reader in(data, size);
  const int nFields = in.U8() % 13;
  std::vector<TKeyField> fields;
  for (int i = 0; i < nFields; ++i) {
    TKeyField f;
    f.type = kTypes[in.U8() % (sizeof kTypes - 1)];
    f.size = in.U8();
    f.offset = static_cast<uint16_t>(in.U16() % 512);
    fields.push_back(f);
  }
  const std::string recStr = in.Rest();
  // An exact-size copy, so reading one byte too far is caught.
  std::vector<unsigned char> rec(recStr.begin(), recStr.end());
  const unsigned char* r = rec.empty() ? nullptr : rec.data();

  // Whole key of the record.
  std::string key = "junk";
  const bool ok = BuildKeyFromRecord(r, rec.size(), std::span<const TKeyField>(fields), key);
  std::string expect;
  bool valid = true;
  for (const TKeyField& f : fields) {
    const size_t space = FieldRecordSpace(f.type, f.size);
    const size_t part = KeyPartSize(f.type, f.size);
    if (space == 0 || part == 0 || static_cast<size_t>(f.offset) + space > rec.size()) {
      valid = false;
      break;
    }
    std::string p;
    FUZZ_CHECK(AppendKeyPart(p, f.type, f.size, r + f.offset), "a part of a valid field failed");
    FUZZ_CHECK(p.size() == part, "a key part differs from its size");
    expect += p;
  }
  FUZZ_CHECK(ok == valid, "BuildKeyFromRecord accepted a bad field or refused a good one");
  if (ok) {
    if (expect.size() > kMaxKeyLength) expect.resize(kMaxKeyLength);
    FUZZ_CHECK(key == expect, "a key is not its parts cut to 100 bytes");
  } else {
    FUZZ_CHECK(key.empty(), "a refused key is not empty");
  }

  // Order of two values of the first field's type, side by side in the record.
  if (!fields.empty()) {
    const char type = fields[0].type;
    const unsigned sz = fields[0].size;
    const size_t space = FieldRecordSpace(type, sz);
    if (space > 0 && KeyPartSize(type, sz) > 0 && 2 * space <= rec.size()) {
      std::string ka, kb;
      AppendKeyPart(ka, type, sz, r);
      AppendKeyPart(kb, type, sz, r + space);
      const int order = ValueOrder(type, r, r + space);
      if (order != 2)
        FUZZ_CHECK(Sign(CompareBytes(ka.data(), kb.data(), ka.size())) == order,
                   std::string("key order differs from value order for type ") + type);
    }
  }

  // Czech collation of the whole input as a string, for a field size taken
  // from the input: exactly n bytes, padded with zeros.
  const size_t n = fields.empty() ? rec.size() % 256 : fields[0].size;
  std::vector<unsigned char> out(n + 1, 0xEE);
  CzKey(r, rec.size(), n, out.data());
  FUZZ_CHECK(out[n] == 0xEE, "CzKey wrote beyond its field size");
  const std::string cz = CzKey(std::string_view(recStr), n);
  FUZZ_CHECK(cz.size() == n && std::memcmp(cz.data(), out.data(), n) == 0, "the two CzKey forms differ");
  return 0;
}
