// Files written by another program, built here byte by byte from the format:
// a data file with a deleted record and a field stored as Y, an index file
// whose key header says 0 items per page and has its reserved byte set, a
// two-level tree with a free page, keys shorter than the key length with
// stray bytes behind them, and page tails that hold leftovers. The engine
// must read them as laid out and write back only what it changes.
#include "FilerTestUtil.h"

using namespace ftest;

namespace {

constexpr int32_t kRecLen = 23;           // link 4, KOD C(6) 7, MNOZ L 4, CAS Y 2, POZN C(5) 6
constexpr int32_t kH = 40 + 4 * 26 + 13;  // 157
constexpr int kKeyLen = 6;
constexpr int32_t kPage = (kKeyLen + 9) * 62 + 6;  // 936, also the row size
constexpr int kItem = kKeyLen + 9;

struct ItemSpec {
  int32_t rec;
  int32_t child;
  std::string key;  // shorter than the key length: the rest of the slot is junk
};

std::vector<uint8_t> Record(const std::string& kod, int32_t mnoz) {
  std::vector<uint8_t> r(kRecLen, 0);
  r[4] = static_cast<uint8_t>(kod.size());
  std::memcpy(&r[5], kod.data(), kod.size());
  PutI32(r, 11, mnoz);
  PutU16(r, 15, 600);  // 10:00
  return r;
}

std::vector<uint8_t> BuildDat() {
  std::vector<uint8_t> b(size_t(kH) + 8 * kRecLen, 0);
  b[1] = 'B';
  b[2] = 'F';
  b[3] = '1';
  b[4] = '3';
  PutU16(b, 5, kH);
  b[7] = 4;
  auto field = [&](int i, const char* name, char type, uint8_t size, bool inKey, uint16_t ofs) {
    const size_t at = 40 + size_t(i) * 26;
    b[at] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&b[at + 1], name, std::strlen(name));
    b[at + 11] = static_cast<uint8_t>(type);
    b[at + 12] = size;
    if (inKey) {
      b[at + 13] = 1;
      b[at + 14] = 0;
    }
    PutU16(b, at + 24, ofs);
  };
  field(0, "KOD", 'C', 6, true, 4);
  field(1, "MNOZ", 'L', 4, false, 11);
  field(2, "CAS", 'Y', 2, false, 15);
  field(3, "POZN", 'C', 5, false, 17);
  const size_t ix = 40 + 4 * 26;
  b[ix] = 1;  // one field: KOD
  b[ix + 1] = 0;
  b[ix + 11] = 0;  // no duplicates
  b[ix + 12] = kKeyLen;
  uint32_t sum = 0;
  for (size_t i = 1; i < size_t(kH); ++i) sum += b[i];
  b[0] = static_cast<uint8_t>(sum);
  // Record 0: record 7 was deleted; 7 records ever used.
  PutI32(b, kH + 0, 7);
  PutI32(b, kH + 4, 1);
  PutI32(b, kH + 8, 7);
  PutI32(b, kH + 12, kRecLen);
  PutI32(b, kH + 16, 1);
  const char* kods[] = {"AB", "M", "AA", "X", "AC", "Y"};
  for (int n = 1; n <= 6; ++n) {
    auto r = Record(kods[n - 1], n * 100);
    std::memcpy(&b[size_t(kH) + size_t(n) * kRecLen], r.data(), r.size());
  }
  PutI32(b, size_t(kH) + 7 * kRecLen, -1);  // the deleted record ends the chain
  b.resize(size_t(kH) + 8 * kRecLen);
  return b;
}

void PutPage(std::vector<uint8_t>& dix, int32_t p, int32_t left, const std::vector<ItemSpec>& items) {
  const size_t at = size_t(p) * kPage;
  // Leftovers everywhere first: only the written part of a page counts.
  for (size_t i = 0; i < size_t(kPage); ++i) dix[at + i] = 0xEE;
  PutU16(dix, at, static_cast<uint16_t>(items.size()));
  PutI32(dix, at + 2, left);
  for (size_t i = 0; i < items.size(); ++i) {
    const size_t it = at + 6 + i * kItem;
    PutI32(dix, it, items[i].rec);
    PutI32(dix, it + 4, items[i].child);
    dix[it + 8] = static_cast<uint8_t>(items[i].key.size());
    std::memcpy(&dix[it + 9], items[i].key.data(), items[i].key.size());
  }
}

std::vector<uint8_t> BuildDix() {
  std::vector<uint8_t> dix(5 * size_t(kPage), 0);
  PutI32(dix, 0, 4);  // first free page
  PutI32(dix, 4, 1);  // free pages
  PutI32(dix, 8, 4);  // pages used
  PutI32(dix, 12, kPage);
  PutI32(dix, 16, 2);  // root
  dix[20] = 0;
  dix[21] = 0x5A;  // reserved: whatever the writer left
  PutI32(dix, 22, 6);
  PutU16(dix, 26, 0);  // read as 62
  PutPage(dix, 1, 0, {{3, 0, "AA"}, {1, 0, "AB"}, {5, 0, "AC"}});
  PutPage(dix, 2, 1, {{2, 3, "M"}});
  PutPage(dix, 3, 0, {{4, 0, "X"}, {6, 0, "Y"}});
  PutPage(dix, 4, 0, {});
  PutI32(dix, 4 * size_t(kPage), -1);  // the free page ends the chain
  return dix;
}

class ConformanceFile : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteFile(Path("SKL.DAT"), BuildDat());
    WriteFile(Path("SKL.DIX"), BuildDix());
  }
  void TearDown() override {
    if (fb_) FbClose(fb_);
    EngineTest::TearDown();
  }
  void Open() {
    fb_ = FbOpen(Path("SKL"), false, false, false, false);
    ASSERT_TRUE(FilerOk) << FilerError;
    ASSERT_NE(fb_, nullptr);
  }
  TFileBlock* fb_ = nullptr;
};

TEST_F(ConformanceFile, ForeignFilesOpenAndReadAsLaidOut) {
  Open();
  EXPECT_EQ(fb_->headerSize, kH);
  EXPECT_EQ(fb_->recLen(), kRecLen);
  EXPECT_EQ(fb_->typeLetters[2], 'Y');
  EXPECT_EQ(fb_->fieldDefs[2].type, 'T');
  EXPECT_EQ(fb_->descr[1].itemsPerPage, 62);
  EXPECT_EQ(fb_->descr[1].keyLen, kKeyLen);
  EXPECT_EQ(FbUsedRecs(fb_), 6);
  EXPECT_EQ(FbFileLen(fb_), 8);
  EXPECT_EQ(FbRecLink(fb_, 7), -1);

  // The whole key in order, both ways; keys come back at their own length.
  const std::vector<std::pair<int32_t, std::string>> order{{3, "AA"}, {1, "AB"}, {5, "AC"},
                                                           {2, "M"},  {4, "X"},  {6, "Y"}};
  int32_t rec = 0;
  TKeyStr k;
  FbClearKey(fb_, 1);
  for (const auto& [r, s] : order) {
    FbNextKey(fb_, 1, rec, k);
    ASSERT_TRUE(FilerOk) << FilerError;
    EXPECT_EQ(rec, r);
    EXPECT_EQ(k.str(), s);
  }
  FbNextKey(fb_, 1, rec, k);
  EXPECT_EQ(FilerError, 10250);
  FbClearKey(fb_, 1);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    FbPrevKey(fb_, 1, rec, k);
    ASSERT_TRUE(FilerOk) << FilerError;
    EXPECT_EQ(rec, it->first);
  }

  // Bytes behind a key's own length do not take part in comparisons.
  k = TKeyStr("AB");
  rec = 0;
  FbFindKey(fb_, 1, rec, 0, k);
  EXPECT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(rec, 1);
  k = TKeyStr("AC");
  FbSearchKeyAfter(fb_, 1, rec, k);  // from "AC" + 0: the inner entry M
  EXPECT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(rec, 2);
  EXPECT_EQ(k.str(), "M");
  k = TKeyStr("X");
  FbSearchKeyBefore(fb_, 1, rec, k);
  EXPECT_EQ(rec, 2);

  std::vector<uint8_t> got(kRecLen);
  FbGetRec(fb_, 4, got.data());
  EXPECT_TRUE(FilerOk);
  EXPECT_EQ(got, Record("X", 400));
  TFilerVerifyReport rep = FbVerify(fb_);
  EXPECT_TRUE(rep.ok()) << (rep.problems.empty() ? "" : rep.problems[0]);
}

// Changes go into the foreign files in place: the deleted record and the
// free page are taken first, pages are written packed at the key's own
// spacing, and untouched pages stay as they were, leftovers included.
TEST_F(ConformanceFile, ChangesReuseFreeSlotsAndLeaveTheRestAlone) {
  const auto dixBefore = BuildDix();
  Open();
  auto rec = Record("AD", 700);
  EXPECT_EQ(FbAddRec(fb_, rec.data()), 7);
  FbAddKey(fb_, 1, 7, TKeyStr("AD"));
  ASSERT_TRUE(FilerOk) << FilerError;
  // 62 more entries below AA overflow page 1; its sibling has room, so
  // entries are handed over until both are full and a split takes page 4.
  for (int i = 0; i < 120 && FilerOk; ++i) {
    std::string s{'A', char(1 + i / 60), char(1 + i % 60)};
    FbAddKey(fb_, 1, 100 + i, TKeyStr(s));
  }
  ASSERT_TRUE(FilerOk) << FilerError;
  EXPECT_EQ(fb_->descr[1].numUsed, 4);  // the free page was used, the file did not grow
  FbClose(fb_);
  ASSERT_TRUE(FilerOk) << FilerError;

  auto dat = ReadFile(Path("SKL.DAT"));
  ASSERT_EQ(dat.size(), size_t(kH) + 8 * kRecLen);
  EXPECT_EQ(I32(dat, kH + 0), -1);
  EXPECT_EQ(I32(dat, kH + 4), 0);
  EXPECT_EQ(I32(dat, kH + 8), 7);
  EXPECT_EQ(dat[kH + 20], 0);
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), dat.begin() + kH + 7 * kRecLen));
  // Definitions and records other than 7 untouched.
  const auto datBefore = BuildDat();
  EXPECT_TRUE(std::equal(datBefore.begin(), datBefore.begin() + kH, dat.begin()));

  auto dix = ReadFile(Path("SKL.DIX"));
  ASSERT_EQ(dix.size(), dixBefore.size());
  EXPECT_EQ(I32(dix, 0), -1);
  EXPECT_EQ(I32(dix, 4), 0);
  EXPECT_EQ(I32(dix, 8), 4);
  EXPECT_EQ(I32(dix, 12), kPage);
  EXPECT_EQ(I32(dix, 22), 6 + 1 + 120);
  EXPECT_EQ(U16(dix, 26), 62);
  // Every page is written only up to its last item; the leftovers behind it stay.
  for (int32_t p = 1; p <= 4; ++p) {
    const size_t at = size_t(p) * kPage;
    const int n = U16(dix, at);
    ASSERT_LE(n, 62);
    for (size_t i = at + 6 + size_t(n) * kItem; i < at + kPage; ++i)
      ASSERT_EQ(dix[i], 0xEE) << "page " << p << " offset " << i - at;
  }
  fb_ = FbOpen(Path("SKL"), false, false, false, false);
  ASSERT_TRUE(FilerOk) << FilerError;
  TFilerVerifyReport rep = FbVerify(fb_);
  EXPECT_TRUE(rep.ok()) << (rep.problems.empty() ? "" : rep.problems[0]);
  EXPECT_EQ(rep.entries[0], 127);
}

// A negative record number would put a record over the file's definitions.
TEST_F(ConformanceFile, PutRecordRefusesNumbersBelowOne) {
  Open();
  const auto before = ReadFile(Path("SKL.DAT"));
  auto rec = Record("ZZ", 1);
  for (int32_t n : {0, -1, -6}) {
    FbPutRec(fb_, n, rec.data(), false);
    EXPECT_EQ(FilerError, 10130) << n;
  }
  FbClose(fb_);
  EXPECT_EQ(ReadFile(Path("SKL.DAT")), before);
  Open();
}

}  // namespace
