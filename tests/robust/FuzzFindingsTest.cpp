// Faults the fuzz targets found, each pinned down on its own (the inputs that
// found them are in fuzz/regress and replayed by FuzzReplay).
#include <cstring>
#include <filesystem>

#include "Filer.h"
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

// A journal in the dialog file whose header image does not fit the file (a
// key count of 32771, a page size of another key) is refused as unreadable
// before anything is written; it used to be written over the data header,
// after which the table could not be opened at all.
TEST_F(FuzzFindings, JournalHeaderImageOfAnotherShapeChangesNothing) {
  TFileBlock* fb = TenRecords(2);
  ASSERT_NE(fb, nullptr) << FilerError;
  const uint16_t h = fb->headerSize;
  FbClose(fb);
  ASSERT_TRUE(FilerOk);
  const std::string dat = fuzz::ReadFile(Path("T.DAT"));
  const std::string dix = fuzz::ReadFile(Path("T.DIX"));

  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "data header image" : "key header image");
    std::string image = which == 0 ? dat.substr(h, 21) : dix.substr(0, 28);
    image.resize(28, '\0');
    if (which == 0) {
      Put32(image, 16, 32771);  // key count
    } else {
      int32_t page = 0;
      std::memcpy(&page, image.data() + 12, 4);
      Put32(image, 12, page + 62);  // the page size of a longer key
    }
    fuzz::Writer j;
    j.U8(0);
    j.U16(1000);
    j.U16(static_cast<uint16_t>(which));
    j.Bytes(image);
    j.U32(static_cast<uint32_t>(-2));
    j.U16(2000);
    ASSERT_TRUE(fuzz::WriteFile(Path("T.DIA"), j.str()));

    fb = FbOpen(Path("T"), false, true, false, false);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(FilerError, kFbErrJournal);
    EXPECT_EQ(fuzz::ReadFile(Path("T.DAT")), dat) << "the data file was changed";
    EXPECT_EQ(fuzz::ReadFile(Path("T.DIX")), dix) << "the index file was changed";
  }
  // Without the bad journal the table opens as before.
  std::filesystem::remove(Path("T.DIA"));
  fb = FbOpen(Path("T"), false, true, false, false);
  ASSERT_NE(fb, nullptr) << FilerError;
  EXPECT_EQ(FbUsedRecs(fb), 10);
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
