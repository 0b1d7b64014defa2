// Fileblocks and data files: layout, byte-exact files, records, free chain,
// open checks and the public-call check.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <random>

#include "FilerTestUtil.h"

using namespace ftest;

namespace {

// The small table of the fixtures: NAME C(10), QTY L, PRICE R; key 1 on NAME
// without duplicates, key 2 on (QTY, NAME) with duplicates.
struct SmallTable {
  // Each C field takes one length byte plus its characters, so the record is the 4-byte link, then
  // NAME at 4 (11 bytes), QTY at 15 (4 bytes) and PRICE at 19 (8 bytes), for 27 bytes in all.
  std::vector<TFieldDef> fields{FilerFieldDef("NAME", 'C', 10), FilerFieldDef("QTY", 'L'),
                                FilerFieldDef("PRICE", 'R')};
  // Key 1 is 10 bytes long, the padded NAME. Key 2 is 4 + 10 = 14 bytes, QTY then NAME.
  std::vector<TIndexDef> keys{FilerIndexDef({0}, false), FilerIndexDef({1, 0}, true)};
};

// The expected data file of the small table, built byte by byte from the
// format rather than by the engine.
std::vector<uint8_t> ExpectedSmallDat() {
  // The file is the 144-byte definitions header followed by record 0, which is one 27-byte record
  // slot holding the data header. No user record exists yet.
  std::vector<uint8_t> b(144 + 27, 0);
  // Bytes 1 to 4 are the signature. Byte 0 is left for the checksum, which is filled in last.
  b[1] = 'B';
  b[2] = 'F';
  b[3] = '1';
  b[4] = '3';
  // The header size is a little-endian 16-bit value at bytes 5 and 6. Since 144 fits in one byte,
  // byte 6 stays zero.
  b[5] = 144;  // H = 40 + 3 * 26 + 2 * 13
  // Byte 7 is the field count, byte 8 the scramble key given to FbCreate, and byte 9 the memo
  // size. Byte 9 is zero here because the table has no M field.
  b[7] = 3;
  b[8] = 0xC7;
  b[9] = 0;
  // Writes one 26-byte field entry: the name length, up to 10 name bytes, the type letter at +11,
  // the stored size at +12, the count of keys using the field at +13, the key list from +14, and
  // the record offset as a 16-bit value at +24.
  auto field = [&](size_t at, const char* name, char type, uint8_t size, std::vector<uint8_t> keys,
                   uint16_t ofs) {
    b[at] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&b[at + 1], name, std::strlen(name));
    b[at + 11] = static_cast<uint8_t>(type);
    b[at + 12] = size;
    b[at + 13] = static_cast<uint8_t>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) b[at + 14 + i] = keys[i];
    PutU16(b, at + 24, ofs);
  };
  // The key lists count keys from zero. NAME belongs to both keys, QTY only to the second, and
  // PRICE to none.
  field(40, "NAME", 'C', 10, {0, 1}, 4);
  field(66, "QTY", 'L', 4, {1}, 15);
  field(92, "PRICE", 'R', 8, {}, 19);
  // index definitions at 118
  b[118] = 1;
  // Each index entry is 13 bytes: a field count, up to 10 field numbers, the duplicates flag at
  // +11 and the key length at +12. The first entry covers field 0, has no duplicates and is 10
  // bytes long.
  b[119] = 0;
  b[129] = 0;
  b[130] = 10;
  // The second entry starts at 131. It lists fields 1 and 0 in that order, sets the duplicates
  // flag at 142 and holds the length 14 at 143.
  b[131] = 2;
  b[132] = 1;
  b[133] = 0;
  b[142] = 1;
  b[143] = 14;
  // The checksum is the low byte of the sum of header bytes 1 to 143. It is computed only after
  // every other header byte is set.
  uint32_t sum = 0;
  for (size_t i = 1; i < 144; ++i) sum += b[i];
  b[0] = static_cast<uint8_t>(sum);
  // record 0: the data header
  PutI32(b, 144, -1);
  PutI32(b, 148, 0);
  PutI32(b, 152, 0);
  PutI32(b, 156, 27);
  PutI32(b, 160, 2);
  b[164] = 0;
  return b;
}

// Builds the 28-byte header at the start of each key's area in the index file: first free page,
// free page count, pages used, page size and root, then the duplicates byte at 20 and the entry
// count at 22. Byte 21 stays zero, and the items-per-page value at 26 is always written as 62.
std::vector<uint8_t> KeyHeader(int32_t firstFree, int32_t numFree, int32_t used, int32_t pageSize,
                               int32_t root, uint8_t dup, int32_t entries) {
  std::vector<uint8_t> h(28, 0);
  PutI32(h, 0, firstFree);
  PutI32(h, 4, numFree);
  PutI32(h, 8, used);
  PutI32(h, 12, pageSize);
  PutI32(h, 16, root);
  h[20] = dup;
  PutI32(h, 22, entries);
  PutU16(h, 26, 62);
  return h;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  // A range past the end yields an empty vector, so a short file fails the comparison instead of
  // being read out of bounds.
  if (at + n > b.size()) return {};
  return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(at),
                              b.begin() + static_cast<ptrdiff_t>(at + n));
}

// A record of the small table: link 0, NAME, QTY, PRICE.
std::vector<uint8_t> Rec(const std::string& name, int32_t qty, double price = 0) {
  // The link bytes 0 to 3 stay zero, as they are for a live record. The price is copied as the raw
  // 8 bytes of the host's double.
  std::vector<uint8_t> r(27, 0);
  r[4] = static_cast<uint8_t>(name.size());
  std::memcpy(&r[5], name.data(), name.size());
  PutI32(r, 15, qty);
  std::memcpy(&r[19], &price, 8);
  return r;
}

// Key parts as the table layer builds them: C padded to its size, L big-endian
// with the sign bit flipped.
TKeyStr NameKey(const std::string& name) {
  std::string s = name;
  // Padding with zero bytes to the C size of 10 makes every key 1 entry exactly 10 bytes long.
  s.resize(10, '\0');
  return TKeyStr(s);
}
TKeyStr QtyNameKey(int32_t qty, const std::string& name) {
  // Flipping the sign bit makes byte order match numeric order: -1 becomes 0x7FFFFFFF, 0 becomes
  // 0x80000000 and 5 becomes 0x80000005. Written big-endian, the bytes then sort by plain
  // comparison.
  uint32_t u = static_cast<uint32_t>(qty) ^ 0x80000000u;
  std::string s{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  std::string n = name;
  n.resize(10, '\0');
  return TKeyStr(s + n);
}

// Test fixture whose helpers create and open the small table under the name TAB in the test
// directory.
class FilerBlock : public EngineTest {
 protected:
  void CreateSmall(const std::string& name = "TAB") {
    SmallTable t;
    // Starting from 99 proves that FbCreate writes the memo size back, rather than the check
    // passing on an untouched zero.
    uint8_t memo = 99;
    FbCreate(Path(name), 3, t.fields.data(), 0xC7, t.keys.data(), 2, memo);
    ASSERT_TRUE(FilerOk) << FilerError;
    EXPECT_EQ(memo, 0);
  }
  TFileBlock* OpenSmall(bool readOnly = false, const std::string& name = "TAB") {
    // Only the first flag is chosen by the caller. The second flag, left off here, is the one the
    // shared-mode test turns on.
    TFileBlock* fb = FbOpen(Path(name), readOnly, false, false, false);
    EXPECT_TRUE(FilerOk) << FilerError;
    return fb;
  }
};

TEST_F(FilerBlock, CreateWritesByteExactFiles) {
  CreateSmall();
  EXPECT_EQ(ReadFile(Path("TAB.DAT")), ExpectedSmallDat());
  // Right after create, the index file is one row: each key's page 0 area, holding only its
  // header.
  auto dix = ReadFile(Path("TAB.DIX"));
  // P(1) = (10 + 9) * 62 + 6 = 1184, P(2) = (14 + 9) * 62 + 6 = 1432.
  ASSERT_EQ(dix.size(), 1184u + 1432u);
  EXPECT_EQ(Slice(dix, 0, 28), KeyHeader(-1, 0, 0, 1184, 0, 0, 0));
  EXPECT_EQ(Slice(dix, 1184, 28), KeyHeader(-1, 0, 0, 1432, 0, 1, 0));
  // Everything in key 1's area after its 28-byte header is zero-filled.
  for (size_t i = 28; i < 1184; ++i) ASSERT_EQ(dix[i], 0) << i;
  EXPECT_FALSE(std::filesystem::exists(Path("TAB.DIA")));
}

TEST_F(FilerBlock, CreateFillsInTheCallersDefinitions) {
  SmallTable t;
  uint8_t memo = 0;
  // FbCreate fills the derived offsets, sizes, key lists and key lengths into the caller's own
  // arrays.
  FbCreate(Path("T"), 3, t.fields.data(), 0, t.keys.data(), 2, memo);
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(t.fields[1].offset, 15);
  EXPECT_EQ(t.fields[2].size, 8);
  // In memory NAME's key list reads 2 at index 0, while the file's list for NAME is 0 and 1.
  EXPECT_EQ(t.fields[0].keys[0], 2);
  EXPECT_EQ(t.keys[1].keyLen, 14);
}

TEST_F(FilerBlock, RecordsKeysAndPagesAfterAFewInserts) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->headerSize, 144);
  EXPECT_EQ(fb->recLen(), 27);
  // The row size 2616 is 1184 + 1432, the page sizes of the two keys. Key 2's area starts 1184
  // bytes into each row.
  EXPECT_EQ(fb->indexRowSize, 2616);
  EXPECT_EQ(fb->descr[2].hdrOffset, 1184);
  EXPECT_EQ(fb->descr[1].keyLen, 10);
  EXPECT_EQ(fb->descr[2].keyLen, 14);
  EXPECT_EQ(fb->scrambleKey, 0xC7);
  struct Row {
    std::string name;
    int32_t qty;
  } rows[] = {{"PEAR", 5}, {"APPLE", 7}, {"FIG", 5}};
  for (const Row& r : rows) {
    auto rec = Rec(r.name, r.qty, 1.5);
    // Records are numbered from 1 in the order added: PEAR 1, APPLE 2, FIG 3. Each record's number
    // is what its keys point at.
    int32_t n = FbAddRec(fb, rec.data());
    ASSERT_TRUE(FilerOk);
    FbAddKey(fb, 1, n, NameKey(r.name));
    ASSERT_TRUE(FilerOk);
    FbAddKey(fb, 2, n, QtyNameKey(r.qty, r.name));
    ASSERT_TRUE(FilerOk);
  }
  // While open and changed, the dirty flag is on disk.
  EXPECT_EQ(ReadFile(Path("TAB.DAT"))[144 + 20], 1);
  FbClose(fb);
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(fb, nullptr);

  auto dat = ReadFile(Path("TAB.DAT"));
  // The data file holds record 0 plus three records. The three added records never reached the
  // free chain, which is still -1.
  ASSERT_EQ(dat.size(), 144u + 4 * 27);
  EXPECT_EQ(I32(dat, 144), -1);
  EXPECT_EQ(I32(dat, 152), 3);  // used
  EXPECT_EQ(dat[164], 0);       // clean after close
  EXPECT_EQ(Slice(dat, 144 + 27, 27), Rec("PEAR", 5, 1.5));
  EXPECT_EQ(Slice(dat, 144 + 81, 27), Rec("FIG", 5, 1.5));

  auto dix = ReadFile(Path("TAB.DIX"));
  // Row 0 and row 1, zero-filled whole when page 1 was allocated.
  ASSERT_EQ(dix.size(), 2u * 2616);
  EXPECT_EQ(Slice(dix, 0, 28), KeyHeader(-1, 0, 1, 1184, 1, 0, 3));
  EXPECT_EQ(Slice(dix, 1184, 28), KeyHeader(-1, 0, 1, 1432, 1, 1, 3));
  // Page 1 of key 1 at 1 * R + O(1): count, leftmost child, items of 10 + 9 bytes.
  std::vector<uint8_t> page(6 + 3 * 19, 0);
  PutU16(page, 0, 3);
  struct Item {
    int32_t rec;
    std::string name;
  } items[] = {{2, "APPLE"}, {3, "FIG"}, {1, "PEAR"}};
  for (int i = 0; i < 3; ++i) {
    size_t at = 6 + size_t(i) * 19;
    PutI32(page, at, items[i].rec);
    page[at + 8] = 10;
    std::memcpy(&page[at + 9], items[i].name.data(), items[i].name.size());
  }
  // Page 1 of key 1 begins at the start of row 1, offset 2616, since key 1's offset within a row
  // is 0.
  EXPECT_EQ(Slice(dix, 2616, page.size()), page);
  // Key 2 sorts (5, FIG) before (5, PEAR), both before (7, APPLE).
  size_t p2 = 2616 + 1184;
  EXPECT_EQ(U16(dix, p2), 3);
  EXPECT_EQ(I32(dix, p2 + 6), 3);
  EXPECT_EQ(I32(dix, p2 + 6 + 23), 1);
  EXPECT_EQ(I32(dix, p2 + 6 + 46), 2);
  EXPECT_EQ(dix[p2 + 6 + 8], 14);
  const TKeyStr fig = QtyNameKey(5, "FIG");
  EXPECT_EQ(Slice(dix, p2 + 6 + 9, 14), std::vector<uint8_t>(fig.b, fig.b + 14));

  // A page is written only up to its last item: bytes behind it stay.
  dix[2616 + 6 + 10 * 19] = 0xAB;
  WriteFile(Path("TAB.DIX"), dix);
  fb = OpenSmall();
  // Record number 9 is not checked against the data file. ZEBRA sorts last, so it becomes item 3
  // and the count becomes 4.
  FbAddKey(fb, 1, 9, NameKey("ZEBRA"));
  FbClose(fb);
  dix = ReadFile(Path("TAB.DIX"));
  EXPECT_EQ(U16(dix, 2616), 4);
  EXPECT_EQ(I32(dix, 2616 + 6 + 3 * 19), 9);
  EXPECT_EQ(dix[2616 + 6 + 10 * 19], 0xAB);
}

TEST_F(FilerBlock, LayoutEdgeCases) {
  struct Case {
    const char* what;
    std::vector<TFieldDef> fields;
    std::vector<TIndexDef> keys;
    int32_t error;
  } cases[] = {
      {"C10 only: 15 bytes", {FilerFieldDef("A", 'C', 10)}, {}, 10020},
      {"C10 + L: 19 bytes", {FilerFieldDef("A", 'C', 10), FilerFieldDef("B", 'L')}, {}, 10020},
      {"C10 + L + R: 27 bytes",
       {FilerFieldDef("A", 'C', 10), FilerFieldDef("B", 'L'), FilerFieldDef("C", 'R')},
       {},
       0},
      {"empty name", {FilerFieldDef("", 'R'), FilerFieldDef("B", 'R'), FilerFieldDef("C", 'R')}, {}, 20018},
      {"C of size 0",
       {FilerFieldDef("A", 'C', 0), FilerFieldDef("B", 'E'), FilerFieldDef("C", 'E')},
       {},
       20020},
      {"M of size 0",
       {FilerFieldDef("A", 'M', 0), FilerFieldDef("B", 'E'), FilerFieldDef("C", 'E')},
       {},
       20020},
      {"unknown letter",
       {FilerFieldDef("A", 'Q', 4), FilerFieldDef("B", 'E'), FilerFieldDef("C", 'E')},
       {},
       20025},
      {"key without fields", {FilerFieldDef("A", 'C', 30)}, {FilerIndexDef({}, false)}, 20030},
      {"key field out of range", {FilerFieldDef("A", 'C', 30)}, {FilerIndexDef({1}, false)}, 20030},
      {"key above 255",
       {FilerFieldDef("A", 'C', 200), FilerFieldDef("B", 'C', 100)},
       {FilerIndexDef({0, 1}, false)},
       20035},
      {"key above 100", {FilerFieldDef("A", 'C', 101)}, {FilerIndexDef({0}, false)}, 10055},
      {"key of 100", {FilerFieldDef("A", 'C', 100)}, {FilerIndexDef({0}, false)}, 0},
      {"three C40 in one key",
       {FilerFieldDef("A", 'C', 40), FilerFieldDef("B", 'C', 40), FilerFieldDef("C", 'C', 40)},
       {FilerIndexDef({0, 1, 2}, false)},
       10055},
  };
  // Only L.DAT is removed between cases, so each existence check reflects this case's create
  // alone.
  for (auto& c : cases) {
    std::filesystem::remove(Path("L.DAT"));
    uint8_t memo = 0;
    // Stored sizes seen in these tables: L takes 4 bytes, R 8, E 10, Y 2, M 4 in the record, and C
    // its size plus one. The 15- and 19-byte records are refused, while 27 bytes passes.
    FbCreate(Path("L"), int(c.fields.size()), c.fields.data(), 0, c.keys.data(), int(c.keys.size()), memo);
    EXPECT_EQ(FilerError, c.error) << c.what;
    // After a failed create no files of that name remain.
    EXPECT_EQ(std::filesystem::exists(Path("L.DAT")), c.error == 0) << c.what;
    if (c.error != 0) {
      EXPECT_FALSE(std::filesystem::exists(Path("L.DIX"))) << c.what;
    }
  }
}

TEST_F(FilerBlock, KeyCountLimitsOnCreate) {
  std::vector<TFieldDef> f{FilerFieldDef("A", 'C', 30)};
  // Every key covers the one 30-byte field. Each page is therefore (30 + 9) * 62 + 6 = 2424 bytes,
  // and 100 keys make a row of 242400.
  std::vector<TIndexDef> keys(101, FilerIndexDef({0}, true));
  uint8_t memo = 0;
  FbCreate(Path("K"), 1, f.data(), 0, keys.data(), 101, memo);
  // 101 keys are refused with 10050, while exactly 100 are accepted.
  EXPECT_EQ(FilerError, 10050);
  FbCreate(Path("K"), 1, f.data(), 0, keys.data(), 100, memo);
  ASSERT_TRUE(FilerOk);
  TFileBlock* fb = FbOpen(Path("K"), false, false, false, false);
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(fb->numKeys, 100);
  EXPECT_EQ(fb->indexRowSize, 100 * ((30 + 9) * 62 + 6));
  FbClose(fb);
}

TEST_F(FilerBlock, MemoSizeAndFieldSpaces) {
  std::vector<TFieldDef> f{FilerFieldDef("TXT", 'M', 50), FilerFieldDef("NOTE", 'M', 80),
                           FilerFieldDef("N", 'L'), FilerFieldDef("D", 'Y'), FilerFieldDef("E", 'E')};
  std::vector<TIndexDef> k{FilerIndexDef({1}, true)};
  uint8_t memo = 0;
  FbCreate(Path("M"), 5, f.data(), 0, k.data(), 1, memo);
  ASSERT_TRUE(FilerOk) << FilerError;
  // The memo size reported is 80, the larger of the two M sizes. It is also the value stored at
  // byte 9 of the data file.
  EXPECT_EQ(memo, 80);
  // Both M fields take 4 bytes in the record. The layout is TXT at 4, NOTE at 8, N at 12, D at 16
  // and E at 18. E is 10 bytes, so the record is 28 bytes long.
  EXPECT_EQ(f[1].offset, 8);
  EXPECT_EQ(f[2].offset, 12);
  EXPECT_EQ(f[3].offset, 16);
  EXPECT_EQ(f[4].offset, 18);
  // An index on an M field: the key length is the memo size given.
  EXPECT_EQ(k[0].keyLen, 80);
  auto dat = ReadFile(Path("M.DAT"));
  EXPECT_EQ(dat[9], 80);
  TFileBlock* fb = FbOpen(Path("M"), false, false, false, false);
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(fb->recLen(), 28);
  EXPECT_EQ(fb->memoSize, 80);
  // Y is kept as stored among the type letters but reads as T.
  EXPECT_EQ(fb->typeLetters[3], 'Y');
  EXPECT_EQ(fb->fieldDefs[3].type, 'T');
  FbClose(fb);
}

TEST_F(FilerBlock, FreeChainReusesLastDeletedFirst) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  auto rec = Rec("X", 1);
  // Records 1 to 10 are appended in order, since the free chain is empty.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(FbAddRec(fb, rec.data()), i);
  FbDeleteRec(fb, 3);
  FbDeleteRec(fb, 5);
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(FbUsedRecs(fb), 8);
  EXPECT_EQ(FbFileLen(fb), 11);
  // Deleting links each record to the previous chain head: 5 points to 3, 3 points to -1, the
  // chain's end. A live record keeps link 0.
  EXPECT_EQ(FbRecLink(fb, 5), 3);
  EXPECT_EQ(FbRecLink(fb, 3), -1);
  // FbUsedRecs gives 8, that is 10 record slots less 2 free. FbFileLen gives 11 because it counts
  // record 0.
  EXPECT_EQ(FbRecLink(fb, 4), 0);
  FbFlush(fb);
  auto dat = ReadFile(Path("TAB.DAT"));
  // On disk the used count stays at 10 slots, beside chain head 5 and free count 2.
  EXPECT_EQ(I32(dat, 144), 5);
  EXPECT_EQ(I32(dat, 148), 2);
  EXPECT_EQ(I32(dat, 152), 10);
  EXPECT_EQ(dat[164], 0);
  // Free records are taken from the head of the chain: 5 first, then 3. Only when the chain is
  // empty does a record go at the end, as 11.
  EXPECT_EQ(FbAddRec(fb, rec.data()), 5);
  EXPECT_EQ(FbAddRec(fb, rec.data()), 3);
  EXPECT_EQ(FbAddRec(fb, rec.data()), 11);
  EXPECT_EQ(FbUsedRecs(fb), 11);
  FbClose(fb);
}

TEST_F(FilerBlock, RecordOperationErrors) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  auto rec = Rec("X", 1);
  FbAddRec(fb, rec.data());
  // Record 0 is the data header, so it can be neither written nor deleted.
  FbPutRec(fb, 0, rec.data(), false);
  EXPECT_EQ(FilerError, 10130);
  FbDeleteRec(fb, 0);
  EXPECT_EQ(FilerError, 10135);
  FbDeleteRec(fb, 2);
  EXPECT_EQ(FilerError, 10135);
  std::vector<uint8_t> back(27);
  // Reading a record beyond the used ones fails with 10070, the same code that truncated files
  // give on open.
  FbGetRec(fb, 2, back.data());
  EXPECT_EQ(FilerError, 10070);
  // A record whose first four bytes another station locks: the rest is read
  // and the caller's first four bytes stay. (One beyond the first 4 KB,
  // which a file held alone keeps in memory.)
  int32_t far = 0;
  while (FbRecPos(fb, far) < int64_t{kFilerImageMax}) far = FbAddRec(fb, rec.data());
  ASSERT_TRUE(FilerOk) << FilerError;
  auto changed = Rec("Y", 2);
  FbPutRec(fb, far, changed.data(), false);
  std::fill(back.begin(), back.end(), 0xEE);
  // The tests use FaultInjectAt(1, e) to make the next file operation fail with e.
  // FaultInjectAt(0, 0) turns the injection off, and its result is read as the count of file
  // operations since the previous call.
  plat::FaultInjectAt(1, plat::kErrLockViolation);
  FbGetRec(fb, far, back.data());
  plat::FaultInjectAt(0, 0);
  EXPECT_EQ(FilerError, 10205);
  // The first four bytes keep their 0xEE fill while bytes 4 to 26 come from the file.
  EXPECT_EQ(I32(back, 0), int32_t(0xEEEEEEEE));
  EXPECT_EQ(Slice(back, 4, 23), Slice(changed, 4, 23));
  FbClose(fb);
}

// A table held alone keeps its first 4 KB in memory: records there are read
// without a file operation, and through appends, puts, deletes, emptying and
// a failed write every record reads as the file holds it, on both sides of
// the 4 KB line. A table opened shared reads the file every time.
TEST_F(FilerBlock, RecordsOfATableHeldAloneReadFromMemoryAsTheFileHoldsThem) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  ASSERT_NE(fb, nullptr);
  // A fixed seed keeps the 200 overwrites the same on every run.
  std::mt19937 rng(5);
  std::vector<uint8_t> back(27);
  // Every record as read now, against the file's bytes once it is closed
  // (Windows lets nobody else read a file held alone); then open again.
  auto expectAsFile = [&](const char* when) {
    SCOPED_TRACE(when);
    TFilePieces read;
    for (int32_t n = 1; n <= fb->descr[0].numUsed; ++n) {
      // Reads go through the fileblock, so they come from memory below the 4 KB line and from the
      // file above it. The bytes are then compared with the closed file at each record's position.
      FbGetRecPlain(fb, n, back.data(), true);
      ASSERT_TRUE(FilerOk) << FilerError;
      read.emplace_back(static_cast<size_t>(FbRecPos(fb, n)), back);
    }
    FbClose(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
    ASSERT_TRUE(PiecesMatchFile(Path("TAB.DAT"), read));
    fb = OpenSmall();
    ASSERT_NE(fb, nullptr);
  };
  // 300 records of 27 bytes reach 144 + 300 * 27 = 8244 bytes. That spans both sides of the 4 KB
  // line.
  for (int i = 0; i < 300; ++i) ASSERT_NE(FbAddRec(fb, Rec("A" + std::to_string(i), i).data()), 0);
  expectAsFile("appended");
  for (int i = 0; i < 200; ++i) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 300);
    FbPutRec(fb, n, Rec("P" + std::to_string(i), i).data(), true);
    ASSERT_TRUE(FilerOk) << FilerError;
  }
  expectAsFile("put");
  plat::FaultInjectAt(0, 0);
  // Record 1 sits at 171, inside the first 4 KB. Record 300 sits at 8244, outside it.
  FbGetRec(fb, 1, back.data());
  EXPECT_EQ(plat::FaultInjectAt(0, 0), 0u);  // from memory
  FbGetRec(fb, 300, back.data());
  EXPECT_GT(plat::FaultInjectAt(0, 0), 0u);  // beyond the first 4 KB: from the file
  // Deletes records 1, 4, …, 298, which is 100 records. The 50 records added next reuse slots from
  // that chain.
  for (int32_t n = 1; n <= 300; n += 3) FbDeleteRec(fb, n);
  ASSERT_TRUE(FilerOk) << FilerError;
  for (int i = 0; i < 50; ++i) ASSERT_NE(FbAddRec(fb, Rec("R" + std::to_string(i), i).data()), 0);
  expectAsFile("deleted and taken again");
  // A write the file refuses: what reached it is not known, so nothing more
  // is read from memory.
  plat::FaultInjectAt(1, plat::kErrDiskFull);
  FbPutRec(fb, 2, Rec("Z", 9).data(), true);
  plat::FaultInjectAt(0, 0);
  EXPECT_FALSE(FilerOk);
  // Record 2 lies inside the first 4 KB, yet after the refused write it is read from the file.
  FbGetRec(fb, 2, back.data());
  EXPECT_GT(plat::FaultInjectAt(0, 0), 0u);
  FbDeleteAll(fb);
  ASSERT_TRUE(FilerOk) << FilerError;
  for (int i = 0; i < 20; ++i) ASSERT_NE(FbAddRec(fb, Rec("E" + std::to_string(i), i).data()), 0);
  expectAsFile("emptied and refilled");
  FbClose(fb);

  // Shared: another station may write at any time.
  FilerDone();
  // Restarts the engine in net mode 2 with a cache of 64. The opening call's second flag is set
  // this time.
  ASSERT_EQ(FilerInit(2, 64), 64);
  fb = FbOpen(Path("TAB"), false, true, false, false);
  ASSERT_TRUE(FilerOk) << FilerError;
  plat::FaultInjectAt(0, 0);
  FbGetRec(fb, 1, back.data());
  EXPECT_GT(plat::FaultInjectAt(0, 0), 0u);
  FbClose(fb);
}

TEST_F(FilerBlock, PublicCallCheck) {
  CreateSmall();
  TFileBlock* fb = OpenSmall(true);
  ASSERT_NE(fb, nullptr);
  auto rec = Rec("X", 1);
  // A read-only fileblock refuses changes: FbAddRec returns record 0 with error 10065, which falls
  // in error class 2.
  EXPECT_EQ(FbAddRec(fb, rec.data()), 0);
  EXPECT_EQ(FilerError, 10065);
  EXPECT_EQ(FilerErrorClass(), 2);
  FbAddKey(fb, 1, 1, NameKey("X"));
  EXPECT_EQ(FilerError, 10065);
  int32_t r = 0;
  TKeyStr k;
  // The keys are numbered 1 and 2, so 0 and 3 are out of range. Key 2 is valid but empty, so it
  // gives 10250 instead.
  FbNextKey(fb, 0, r, k);
  EXPECT_EQ(FilerError, 10164);
  FbNextKey(fb, 3, r, k);
  EXPECT_EQ(FilerError, 10164);
  FbNextKey(fb, 2, r, k);
  EXPECT_EQ(FilerError, 10250);
  // An OS error on a read-only fileblock is reported as busy.
  plat::FaultInjectAt(1, plat::kErrSharingViolation);
  // The OS code is kept in FilerOsError, while FilerError gives 10397.
  FbGetRecPlain(fb, 1, rec.data(), false);
  plat::FaultInjectAt(0, 0);
  EXPECT_EQ(FilerError, 10397);
  EXPECT_EQ(FilerOsError, plat::kErrSharingViolation);
  FbGetRec(nullptr, 1, rec.data());
  EXPECT_EQ(FilerError, 10445);
  // A default-constructed fileblock that the engine never opened fails the same pointer check as
  // null. When closed, though, it reports 10080.
  TFileBlock fake;
  FbFlush(&fake);
  EXPECT_EQ(FilerError, 10445);
  TFileBlock* gone = fb;
  // FbClose sets the caller's pointer to null. The second close therefore passes null and reports
  // 10445.
  FbClose(fb);
  ASSERT_TRUE(FilerOk);
  FbUsedRecs(gone);  // never dereferenced once closed
  EXPECT_EQ(FilerError, 10445);
  FbClose(fb);
  EXPECT_EQ(FilerError, 10445);
  TFileBlock* notOpen = &fake;
  FbClose(notOpen);
  EXPECT_EQ(FilerError, 10080);
}

TEST_F(FilerBlock, EngineLifecycle) {
  // The fixture already has the engine running, which the Done right after proves by succeeding. A
  // second FilerInit is refused with 10450 and returns 0.
  EXPECT_EQ(FilerInit(0, 10), 0);
  EXPECT_EQ(FilerError, 10450);
  FilerDone();
  ASSERT_TRUE(FilerOk);
  {
    SmallTable t;
    uint8_t memo = 0;
    FbCreate(Path("D"), 3, t.fields.data(), 0, t.keys.data(), 2, memo);
    // With no engine running, create, open and another Done each report 10455.
    EXPECT_EQ(FilerError, 10455);
    EXPECT_EQ(FbOpen(Path("D"), false, false, false, false), nullptr);
    EXPECT_EQ(FilerError, 10455);
    FilerDone();
    EXPECT_EQ(FilerError, 10455);
  }
  // A cache of 7 is refused with 10451 while 8 is accepted. Net mode 1 is refused with 10310 and
  // leaves the engine uninitialised.
  EXPECT_EQ(FilerInit(0, 7), 0);
  EXPECT_EQ(FilerError, 10451);
  EXPECT_EQ(FilerInit(1, 8), 0);
  EXPECT_EQ(FilerError, 10310);
  EXPECT_FALSE(FilerInitialized());
  EXPECT_EQ(FilerInit(2, 8), 8);
  EXPECT_EQ(FilerNetMode(), 2);
  FilerDone();
  EXPECT_EQ(FilerInit(0, 12), 12);
  EXPECT_EQ(FilerCacheSize(), 12);
  // Done closes what is still open, writing it back.
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  auto rec = Rec("X", 1);
  FbAddRec(fb, rec.data());
  FbAddKey(fb, 1, 1, NameKey("X"));
  // Done closes the fileblock still open, writing back the clear dirty flag and key 1's root page
  // 1.
  FilerDone();
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(ReadFile(Path("TAB.DAT"))[164], 0);
  EXPECT_EQ(I32(ReadFile(Path("TAB.DIX")), 16), 1);
}

// ---- Open -----------------------------------------------------------------------

void FixChecksum(std::vector<uint8_t>& dat) {
  // Recomputes byte 0 over the header length stored at bytes 5 and 6. That lets a damage case get
  // past the checksum and reach the later checks. Bytes from 144 on are outside the sum and need
  // no fix.
  size_t h = U16(dat, 5);
  uint32_t sum = 0;
  for (size_t i = 1; i < h; ++i) sum += dat[i];
  dat[0] = static_cast<uint8_t>(sum);
}

TEST_F(FilerBlock, OpenRefusesDamagedDataFiles) {
  CreateSmall();
  const auto good = ReadFile(Path("TAB.DAT"));
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int32_t error;
  } cases[] = {
      {"intact", [](auto&) {}, 0},
      {"wrong magic", [](auto& b) { b[2] = 'G'; }, 20010},
      {"checksum byte altered", [](auto& b) { b[0] ^= 1; }, 20015},
      {"field definition altered", [](auto& b) { b[41] = 'X'; }, 20015},
      {"header truncated", [](auto& b) { b.resize(30); }, 10070},
      {"data header truncated", [](auto& b) { b.resize(150); }, 10070},
      {"definitions truncated", [](auto& b) { b.resize(100); }, 10070},
      {"file ends with the data header", [](auto& b) { b.resize(165); }, 0},
      {"file ends one byte short of it", [](auto& b) { b.resize(164); }, 10070},
      {"empty file", [](auto& b) { b.clear(); }, 10070},
      {"dirty flag set", [](auto& b) { b[164] = 1; }, 10010},
      {"more than 100 keys", [](auto& b) { PutI32(b, 160, 101); }, 10060},
      {"negative key count", [](auto& b) { PutI32(b, 160, -1); }, 10060},
      {"header size points into the definitions",
       [](auto& b) {
         // Four bytes inserted after the definitions, with the header size raised to 148, disagree
         // with the 40 + 3 * 26 + 2 * 13 = 144 that the counts give.
         b.insert(b.begin() + 144, 4, 0);
         PutU16(b, 5, 148);
         FixChecksum(b);
       },
       20016},
      {"field offset outside the record",
       [](auto& b) {
         // PRICE moved to offset 20 would end at 28, past the 27-byte record.
         PutU16(b, 92 + 24, 20);
         FixChecksum(b);
       },
       20016},
      {"record length below the data header", [](auto& b) { PutI32(b, 156, 20); }, 20016},
      {"key names a missing field",
       [](auto& b) {
         // Key 2 names field 7 while the table has only fields 0 to 2.
         b[132] = 7;
         FixChecksum(b);
       },
       20016},
      {"free record beyond the used ones",
       [](auto& b) {
         // Free chain head 5 points beyond the 0 used records.
         PutI32(b, 144, 5);
         PutI32(b, 148, 1);
       },
       10170},
      {"free count without a chain", [](auto& b) { PutI32(b, 148, 1); }, 10170},
      {"negative used count", [](auto& b) { PutI32(b, 152, -3); }, 10170},
      {"duplicates flag differs from the key header",
       [](auto& b) {
         // The data file is made self-consistent again. It is the mismatch with the index file's
         // key header that gives 10123.
         b[129] = 1;
         FixChecksum(b);
       },
       10123},
      {"key length differs from the key header",
       [](auto& b) {
         b[130] = 9;
         FixChecksum(b);
       },
       10123},
  };
  for (auto& c : cases) {
    auto b = good;
    c.damage(b);
    WriteFile(Path("TAB.DAT"), b);
    // Each case rewrites the data file from the intact copy, so the cases do not build on one
    // another.
    TFileBlock* fb = FbOpen(Path("TAB"), false, false, false, false);
    EXPECT_EQ(FilerError, c.error) << c.what;
    EXPECT_EQ(fb != nullptr, c.error == 0) << c.what;
    if (fb) FbClose(fb);
  }
  // Restores the intact data file after the last case.
  WriteFile(Path("TAB.DAT"), good);
}

TEST_F(FilerBlock, OpenRefusesInconsistentKeyHeaders) {
  CreateSmall();
  const auto good = ReadFile(Path("TAB.DIX"));
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    int32_t error;
  } cases[] = {
      {"items per page 0 reads as 62", [](auto& b) { PutU16(b, 26, 0); }, 0},
      {"items per page 63", [](auto& b) { PutU16(b, 26, 63); }, 10122},
      {"items per page 1", [](auto& b) { PutU16(b, 26, 1); }, 10122},
      {"page size not divisible", [](auto& b) { PutI32(b, 12, 1185); }, 10120},
      {"page size below 6", [](auto& b) { PutI32(b, 12, 2); }, 10120},
      {"key length 0", [](auto& b) { PutI32(b, 12, 9 * 62 + 6); }, 10121},
      {"key length 101", [](auto& b) { PutI32(b, 12, 110 * 62 + 6); }, 10121},
      {"root beyond the pages used", [](auto& b) { PutI32(b, 16, 1); }, 10123},
      {"free page beyond the pages used",
       [](auto& b) {
         // Free page 3 lies beyond the 2 pages used.
         PutI32(b, 0, 3);
         PutI32(b, 4, 1);
         PutI32(b, 8, 2);
       },
       10123},
      {"negative entry count", [](auto& b) { PutI32(b, 22, -5); }, 10123},
      {"second key header damaged", [](auto& b) { PutU16(b, 1184 + 26, 70); }, 10122},
      {"index file truncated", [](auto& b) { b.resize(1200); }, 10070},
      {"index file ends with the second key header", [](auto& b) { b.resize(1184 + 28); }, 0},
      {"index file ends one byte short of it", [](auto& b) { b.resize(1184 + 27); }, 10070},
      {"index file ends inside the first key header", [](auto& b) { b.resize(20); }, 10070},
      {"empty index file", [](auto& b) { b.clear(); }, 10070},
      {"index file longer than the first row", [](auto& b) { b.resize(8192, 0); }, 0},
  };
  for (auto& c : cases) {
    auto b = good;
    c.damage(b);
    WriteFile(Path("TAB.DIX"), b);
    TFileBlock* fb = FbOpen(Path("TAB"), false, false, false, false);
    EXPECT_EQ(FilerError, c.error) << c.what;
    EXPECT_EQ(fb != nullptr, c.error == 0) << c.what;
    if (fb) FbClose(fb);
  }
  std::filesystem::remove(Path("TAB.DIX"));
  // A missing index file gives 10010, with OS code 2 in FilerOsError.
  EXPECT_EQ(FbOpen(Path("TAB"), false, false, false, false), nullptr);
  EXPECT_EQ(FilerError, 10010);
  EXPECT_EQ(FilerOsError, 2);
  // When the table is missing altogether the error is 9903, in class 1.
  EXPECT_EQ(FbOpen(Path("NONE"), false, false, false, false), nullptr);
  EXPECT_EQ(FilerError, 9903);
  EXPECT_EQ(FilerErrorClass(), 1);
}

TEST_F(FilerBlock, NamesAndExtensionSets) {
  std::filesystem::create_directories(Path("a.v1"));
  std::filesystem::create_directories(Path("ix"));
  SmallTable t;
  uint8_t memo = 0;
  // The name is a semicolon-separated list: data file first, then index file, then a third path.
  // The directory name a.v1 contains a dot, which FbCreate does not take as the extension.
  FbCreate(Path("a.v1/TAB") + ";" + Path("ix/TAB") + ";" + Path("save"), 3, t.fields.data(), 0, t.keys.data(),
           2, memo);
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_TRUE(std::filesystem::exists(Path("a.v1/TAB.DAT")));
  EXPECT_TRUE(std::filesystem::exists(Path("ix/TAB.DIX")));
  TFileBlock* fb = FbOpen(Path("a.v1/TAB") + ";" + Path("ix/TAB"), false, false, false, false);
  ASSERT_TRUE(FilerOk);
  // The dialog file is named after the data file's path.
  EXPECT_EQ(fb->dialogFile.name, Path("a.v1/TAB.DIA"));
  FbClose(fb);
  // FilerExt is global: the memo set gives MDT and MIX. In a custom set, the second entry gives
  // the index extension.
  FilerExt = kFilerExtMemo;
  FbCreate(Path("TAB"), 3, t.fields.data(), 0, t.keys.data(), 2, memo);
  ASSERT_TRUE(FilerOk);
  EXPECT_TRUE(std::filesystem::exists(Path("TAB.MDT")));
  EXPECT_TRUE(std::filesystem::exists(Path("TAB.MIX")));
  FilerExt = TFilerExtSet{{"DAT", "IX", "DIA", "SAV", "MSG"}};
  FbCreate(Path("TAB"), 3, t.fields.data(), 0, t.keys.data(), 2, memo);
  EXPECT_TRUE(std::filesystem::exists(Path("TAB.IX")));
}

TEST_F(FilerBlock, SingleUserOpenDeletesALeftoverDialogFile) {
  CreateSmall();
  // A read-only open leaves a leftover dialog file in place. A writable open that is not shared
  // deletes it.
  WriteFile(Path("TAB.DIA"), {0x00, 0xD0, 0x07});
  TFileBlock* fb = OpenSmall(true);
  EXPECT_TRUE(std::filesystem::exists(Path("TAB.DIA")));
  FbClose(fb);
  fb = OpenSmall(false);
  EXPECT_FALSE(std::filesystem::exists(Path("TAB.DIA")));
  FbClose(fb);
}

TEST_F(FilerBlock, CreateReplacesExistingFiles) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  auto rec = Rec("X", 1);
  FbAddRec(fb, rec.data());
  FbClose(fb);
  WriteFile(Path("TAB.DIA"), {0});
  // Creating over an existing table rewrites both files to their fresh state and removes its
  // dialog file.
  CreateSmall();
  EXPECT_EQ(ReadFile(Path("TAB.DAT")), ExpectedSmallDat());
  EXPECT_FALSE(std::filesystem::exists(Path("TAB.DIA")));
}

TEST_F(FilerBlock, FlushWritesBackAndClearsTheDirtyFlag) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  auto rec = Rec("X", 1);
  FbAddRec(fb, rec.data());
  FbAddKey(fb, 1, 1, NameKey("X"));
  // The dirty flag reaches the disk at the first change. The data header counts reach it only at
  // flush or close.
  auto dat = ReadFile(Path("TAB.DAT"));
  EXPECT_EQ(dat[164], 1);
  EXPECT_EQ(I32(dat, 152), 0);  // header not yet written
  FbFlush(fb);
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(fb->modified, 0);
  dat = ReadFile(Path("TAB.DAT"));
  EXPECT_EQ(dat[164], 0);
  EXPECT_EQ(I32(dat, 152), 1);
  auto dix = ReadFile(Path("TAB.DIX"));
  EXPECT_EQ(I32(dix, 16), 1);
  EXPECT_EQ(U16(dix, 2616), 1);
  // The next change marks it dirty again.
  FbAddRec(fb, rec.data());
  EXPECT_EQ(ReadFile(Path("TAB.DAT"))[164], 1);
  FbClose(fb);
}

// A table only looked at is left as it was: not one byte written, so its
// time of last write stays too (other programs take a newer time for a
// change). A change is still written back, dirty flag cleared, at the close.
TEST_F(FilerBlock, ATableOnlyLookedAtKeepsItsBytesAndItsTime) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(TFileBlock*)> work;  // after the file times were set back
    bool changed;
  } cases[] = {
      {"opened and closed", [](TFileBlock*) {}, false},
      {"records and keys read",
       [](TFileBlock* fb) {
         std::vector<uint8_t> back(27);
         FbGetRec(fb, 1, back.data());
         int32_t rec = 0;
         TKeyStr k = NameKey("A");
         FbSearchKey(fb, 1, rec, k);
         EXPECT_EQ(rec, 1);
       },
       false},
      {"flushed unchanged", [](TFileBlock* fb) { FbFlush(fb); }, false},
      {"a record added",
       [](TFileBlock* fb) {
         auto rec = Rec("B", 2);
         FbAddRec(fb, rec.data());
       },
       true},
  };
  for (auto& c : cases) {
    CreateSmall();
    TFileBlock* fb = OpenSmall();
    auto rec = Rec("A", 1);
    FbAddRec(fb, rec.data());
    FbAddKey(fb, 1, 1, NameKey("A"));
    FbClose(fb);
    ASSERT_TRUE(FilerOk) << c.what;
    // The file times are set 400 days back, so any write shows up as a changed time.
    const auto past = fs::last_write_time(Path("TAB.DAT")) - std::chrono::hours(24 * 400);
    for (const char* f : {"TAB.DAT", "TAB.DIX"}) fs::last_write_time(Path(f), past);
    const auto dat = ReadFile(Path("TAB.DAT")), dix = ReadFile(Path("TAB.DIX"));

    fb = OpenSmall();
    ASSERT_NE(fb, nullptr) << c.what;
    c.work(fb);
    EXPECT_TRUE(FilerOk) << c.what << ": " << FilerError;
    FbClose(fb);
    EXPECT_TRUE(FilerOk) << c.what << ": " << FilerError;

    const auto after = ReadFile(Path("TAB.DAT"));
    EXPECT_EQ(ReadFile(Path("TAB.DIX")), dix) << c.what;
    // The index file keeps its bytes and time in every case, since no case adds or changes a key.
    EXPECT_EQ(fs::last_write_time(Path("TAB.DIX")), past) << c.what;
    EXPECT_EQ(after[164], 0) << c.what;  // the dirty flag clear after the close
    if (c.changed) {
      EXPECT_EQ(I32(after, 152), 2) << c.what;  // the header counts the new record
      EXPECT_NE(fs::last_write_time(Path("TAB.DAT")), past) << c.what;
    } else {
      EXPECT_EQ(after, dat) << c.what;
      EXPECT_EQ(fs::last_write_time(Path("TAB.DAT")), past) << c.what;
    }
  }
}

// After a flush wrote the header, a close with nothing changed since writes
// it no more; a change after the flush is written again.
TEST_F(FilerBlock, ACloseAfterAFlushWritesOnlyWhatChangedSince) {
  namespace fs = std::filesystem;
  // Runs once with nothing changed after the flush, and once with a delete after it.
  for (const bool changeAfterFlush : {false, true}) {
    CreateSmall();
    TFileBlock* fb = OpenSmall();
    auto rec = Rec("A", 1);
    FbAddRec(fb, rec.data());
    FbFlush(fb);
    ASSERT_TRUE(FilerOk);
    const auto past = fs::last_write_time(Path("TAB.DAT")) - std::chrono::hours(24 * 400);
    fs::last_write_time(Path("TAB.DAT"), past);
    const auto dat = ReadFile(Path("TAB.DAT"));
    if (changeAfterFlush) FbDeleteRec(fb, 1);
    FbClose(fb);
    ASSERT_TRUE(FilerOk) << FilerError;
    const auto after = ReadFile(Path("TAB.DAT"));
    EXPECT_EQ(after[164], 0) << changeAfterFlush;
    if (changeAfterFlush) {
      EXPECT_EQ(I32(after, 144), 1);  // record 1 heads the free chain
      EXPECT_EQ(I32(after, 148), 1);
    } else {
      EXPECT_EQ(after, dat);
      EXPECT_EQ(fs::last_write_time(Path("TAB.DAT")), past);
    }
  }
}

#ifndef _WIN32  // fork; the open descriptors in /proc
TEST_F(FilerBlock, AProcessThatDiesLeavesTheDirtyFlag) {
  CreateSmall();
  // The child opens the table and adds a record, which sets the dirty flag on disk. It then leaves
  // through _exit without closing, so the flag is never cleared.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TFileBlock* fb = FbOpen(Path("TAB"), false, false, false, false);
    auto rec = Rec("X", 1);
    if (fb) FbAddRec(fb, rec.data());
    _exit(fb && FilerOk ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The parent's open sees the flag and refuses the table with 10010, error class 4.
  EXPECT_EQ(FbOpen(Path("TAB"), false, false, false, false), nullptr);
  EXPECT_EQ(FilerError, 10010);
  EXPECT_EQ(FilerErrorClass(), 4);
}

TEST_F(FilerBlock, CloseReportsAFailedStepAfterRunningAll) {
  CreateSmall();
  TFileBlock* fb = OpenSmall();
  auto rec = Rec("X", 1);
  FbAddRec(fb, rec.data());
  auto openFds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  // Counts this process's open descriptors through /proc before the close.
  auto before = openFds();
  plat::FaultInjectAt(1, plat::kErrDiskFull);  // the data header write
  FbClose(fb);
  plat::FaultInjectAt(0, 0);
  // The close reports the failed header write as 10160 with the OS code, yet still sets the
  // pointer to null.
  EXPECT_EQ(FilerError, 10160);
  EXPECT_EQ(FilerOsError, plat::kErrDiskFull);
  EXPECT_EQ(fb, nullptr);
  // The files were closed all the same.
  EXPECT_EQ(openFds(), before - 2);
}
#endif
}  // namespace
