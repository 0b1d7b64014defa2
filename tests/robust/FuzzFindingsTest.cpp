// Faults the fuzz targets found, each pinned down on its own (the inputs that
// found them are in fuzz/regress and replayed by FuzzReplay).
#include <cstring>
#include <filesystem>

#include "Filer.h"
#include "FilerInternal.h"
#include "FuzzCommon.h"
#include "NumKey32.h"
#include "RobustUtil.h"

namespace robust {
namespace {

class FuzzFindings : public RobustTest {
 protected:
  void TearDown() override {
    if (FilerInitialized()) {
      FbCloseAll();
      FilerDone();
    }
    RobustTest::TearDown();
  }

  // Table "T" (a number with a unique key, a name with a duplicates key) with
  // ten records under the first key only, left open.
  TFileBlock* TenRecords(int mode) {
    FilerExt = kFilerExtMain;
    if (FilerInit(mode, 10) < 8) return nullptr;
    TFieldDef f[2] = {FilerFieldDef("Cislo", 'L'), FilerFieldDef("Jmeno", 'C', 20)};
    TIndexDef k[2] = {FilerIndexDef({0}, false), FilerIndexDef({1}, true)};
    uint8_t memo = 0;
    FbCreate(Path("T"), 2, f, 0, k, 2, memo);
    if (!FilerOk) return nullptr;
    TFileBlock* fb = FbOpen(Path("T"), false, mode != 0, false, false);
    if (!fb) return nullptr;
    FbLock(fb);
    std::vector<uint8_t> rec(static_cast<size_t>(fb->recLen()), 0);
    for (int32_t i = 1; i <= 10; ++i) FbAddKey(fb, 1, FbAddRec(fb, rec.data()), TKeyStr(LongKey(i)));
    FbUnlock(fb);
    return FilerOk ? fb : nullptr;
  }
};

void Put32(std::string& s, size_t at, int32_t v) { std::memcpy(s.data() + at, &v, 4); }

// A journal in the dialog file whose header image does not fit the file is
// refused as unreadable before anything is written. A key count of 32771 or
// the page size of another key used to be written over the header, after
// which the table could not be opened at all; a key header image with the
// duplicates flag of the other kind was taken and kept, so the engine wrote
// at close a key header that its own open refuses (10123); images whose
// chain fields do not fit were written before the reload refused them.
TEST_F(FuzzFindings, JournalHeaderImageThatDoesNotFitChangesNothing) {
  TFileBlock* fb = TenRecords(2);
  ASSERT_NE(fb, nullptr) << FilerError;
  const uint16_t h = fb->headerSize;
  FbClose(fb);
  ASSERT_TRUE(FilerOk);
  const std::string dat = fuzz::ReadFile(Path("T.DAT"));
  const std::string dix = fuzz::ReadFile(Path("T.DIX"));
  int32_t firstPageSize = 0;
  std::memcpy(&firstPageSize, dix.data() + 12, 4);

  struct Case {
    const char* what;
    int key;  // 0 the data header, else the key whose header the image is
    void (*spoil)(std::string& image);
  };
  const Case cases[] = {
      {"key count", 0, [](std::string& i) { Put32(i, 16, 32771); }},
      {"more free records than used", 0, [](std::string& i) { Put32(i, 4, 11); }},
      {"first free record beyond the used ones", 0,
       [](std::string& i) {
         Put32(i, 0, 99);
         Put32(i, 4, 1);
       }},
      {"page size of a longer key", 1,
       [](std::string& i) {
         int32_t page = 0;
         std::memcpy(&page, i.data() + 12, 4);
         Put32(i, 12, page + 62);
       }},
      {"duplicates on a unique key", 1, [](std::string& i) { i[20] = 0x41; }},
      {"no duplicates on a duplicates key", 2, [](std::string& i) { i[20] = 0; }},
      {"root beyond the pages used", 1, [](std::string& i) { Put32(i, 16, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on the files as they were, whatever the one before did.
    ASSERT_TRUE(fuzz::WriteFile(Path("T.DAT"), dat) && fuzz::WriteFile(Path("T.DIX"), dix));
    const size_t at = c.key == 0 ? h : c.key == 1 ? 0 : static_cast<size_t>(firstPageSize);
    std::string image = c.key == 0 ? dat.substr(at, 21) : dix.substr(at, 28);
    image.resize(28, '\0');
    c.spoil(image);
    fuzz::Writer j;
    j.U8(0);
    j.U16(1000);
    j.U16(static_cast<uint16_t>(c.key));
    j.Bytes(image);
    j.U32(static_cast<uint32_t>(-2));
    j.U16(2000);
    ASSERT_TRUE(fuzz::WriteFile(Path("T.DIA"), j.str()));

    fb = FbOpen(Path("T"), false, true, false, false);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(FilerError, kFbErrJournal);
    if (fb) FbClose(fb);
    EXPECT_TRUE(fuzz::ReadFile(Path("T.DAT")) == dat) << "the data file was changed";
    EXPECT_TRUE(fuzz::ReadFile(Path("T.DIX")) == dix) << "the index file was changed";
  }
  // Without the bad journal the table opens as before.
  std::filesystem::remove(Path("T.DIA"));
  fb = FbOpen(Path("T"), false, true, false, false);
  ASSERT_NE(fb, nullptr) << FilerError;
  EXPECT_EQ(FbUsedRecs(fb), 10);
  FbClose(fb);
}

// The header of a unique key that another station's change mark makes this
// one reload keeps its duplicates flag: a header on disk that claims the
// other kind is refused (10123) instead of letting duplicates into the key.
TEST_F(FuzzFindings, ReloadedKeyHeaderKeepsItsDuplicatesFlag) {
  TFileBlock* fb = TenRecords(0);
  ASSERT_NE(fb, nullptr) << FilerError;
  FbFlush(fb);
  ASSERT_TRUE(FilerOk) << FilerError;
  std::string dix = fuzz::ReadFile(Path("T.DIX"));
  ASSERT_EQ(dix[20], 0);
  dix[20] = 1;
  ASSERT_TRUE(fuzz::WriteFile(Path("T.DIX"), dix));
  FilerReset();
  FbReadKeyHeader(fb, 1);
  EXPECT_FALSE(FilerOk);
  EXPECT_EQ(FilerError, kFbErrKeyHdrMismatch);
  EXPECT_EQ(fb->descr[1].dupAllowed, 0);
  FilerReset();
  FbClose(fb);
}

// An index file cut off inside a row: the first key's page of the row is
// there, the second key's slot is not. The second key's first page used to be
// written there only up to its last item, so the file ended inside the slot
// and the trees no longer verified; the rest of the row is now filled.
TEST_F(FuzzFindings, NewPageInARowCutShortFillsTheRow) {
  TFileBlock* fb = TenRecords(0);
  ASSERT_NE(fb, nullptr) << FilerError;
  const int32_t row = fb->indexRowSize, firstSlot = fb->descr[1].slotSize;
  ASSERT_EQ(fb->descr[1].numUsed, 1);
  ASSERT_EQ(fb->descr[2].numUsed, 0);
  FbClose(fb);
  ASSERT_TRUE(FilerOk);
  ASSERT_EQ(std::filesystem::file_size(Path("T.DIX")), 2u * static_cast<uintmax_t>(row));
  std::filesystem::resize_file(Path("T.DIX"), static_cast<uintmax_t>(row + firstSlot));

  fb = FbOpen(Path("T"), false, false, false, false);
  ASSERT_NE(fb, nullptr) << FilerError;
  ASSERT_TRUE(FbVerify(fb).ok()) << "the cut file still holds every claimed slot";
  FbAddKey(fb, 2, 1, TKeyStr("Novak"));
  ASSERT_TRUE(FilerOk) << FilerError;
  FbFlush(fb);
  TFilerVerifyReport rep = FbVerify(fb);
  EXPECT_TRUE(rep.ok()) << (rep.problems.empty() ? "" : rep.problems.front());
  EXPECT_EQ(std::filesystem::file_size(Path("T.DIX")), 2u * static_cast<uintmax_t>(row));
  FbClose(fb);
  ASSERT_TRUE(FilerOk);
  fb = FbOpen(Path("T"), false, false, false, false);
  ASSERT_NE(fb, nullptr) << FilerError;
  int32_t found = 0;
  TKeyStr key("Novak");
  FbSearchKey(fb, 2, found, key);
  EXPECT_TRUE(FilerOk && found == 1);
  FbClose(fb);
}

}  // namespace
}  // namespace robust
