// The small table the multi-station tests share between the test process and
// its helper stations: ID (L, key 1, unique), NAME (C 12, key 2, duplicates
// allowed), VAL (L). NAME is derived from ID, so every station can rebuild
// the keys of any record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Filer.h"

namespace testtable {

constexpr int kFields = 3;
constexpr int kKeys = 2;

inline void Create(const std::string& name) {
  TFieldDef f[kFields] = {FilerFieldDef("ID", 'L'), FilerFieldDef("NAME", 'C', 12),
                          FilerFieldDef("VAL", 'L')};
  TIndexDef k[kKeys] = {FilerIndexDef({0}, false), FilerIndexDef({1}, true)};
  uint8_t memo = 0;
  FilerExt = kFilerExtMain;
  FbCreate(name, kFields, f, 0, k, kKeys, memo);
}

// Record layout: 4 reserved, ID at 4, NAME at 8 (1 + 12), VAL at 21; 25 bytes.
constexpr int kRecLen = 25;

inline std::string NameOf(int32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%03d", static_cast<int>(id % 997));
  return buf;
}

inline std::vector<uint8_t> Record(int32_t id, int32_t val = 0) {
  std::vector<uint8_t> r(kRecLen, 0);
  std::memcpy(&r[4], &id, 4);
  std::string n = NameOf(id);
  r[8] = static_cast<uint8_t>(n.size());
  std::memcpy(&r[9], n.data(), n.size());
  std::memcpy(&r[21], &val, 4);
  return r;
}

// Keys in the engine's order: ID as 4 big-endian bytes with the sign bit
// flipped (so unsigned comparison sorts numbers), NAME as its text.
inline TKeyStr KeyOf(const uint8_t* rec, int key) {
  if (key == 1) {
    int32_t id;
    std::memcpy(&id, rec + 4, 4);
    uint32_t u = static_cast<uint32_t>(id) ^ 0x80000000u;
    char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                 static_cast<char>(u)};
    return TKeyStr(std::string_view(b, 4));
  }
  return TKeyStr(std::string_view(reinterpret_cast<const char*>(rec + 9), rec[8]));
}

inline TKeyStr IdKey(int32_t id) { return KeyOf(Record(id).data(), 1); }

inline bool Builder(TFileBlock*, const uint8_t* rec, int key, TKeyStr& out) {
  if (key < 1 || key > kKeys) return false;
  out = KeyOf(rec, key);
  return true;
}

// Adds the record and both keys; the caller holds the write lock.
inline int32_t Add(TFileBlock* fb, int32_t id, int32_t val = 0) {
  auto r = Record(id, val);
  int32_t n = FbAddRec(fb, r.data());
  if (!FilerOk) return 0;
  FbAddKey(fb, 1, n, KeyOf(r.data(), 1));
  if (!FilerOk) return 0;
  FbAddKey(fb, 2, n, KeyOf(r.data(), 2));
  return FilerOk ? n : 0;
}

// Record number of ID by key 1, 0 when absent.
inline int32_t Find(TFileBlock* fb, int32_t id) {
  TKeyStr k = IdKey(id);
  int32_t rec = 0;
  FbFindKey(fb, 1, rec, 0, k);
  return FilerOk ? rec : 0;
}

}  // namespace testtable
