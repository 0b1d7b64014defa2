// The seek: its 300 ms delay, the grades it accepts, the paths for a record
// already on the page, and key fields without a value.
#include "BrowserTestUtil.h"

namespace browtest {
namespace {

class BrowserSeekTest : public BrowserTest {
 protected:
  // "NAA".."NFJ" (the number i as two letters; Sklad 1 for even i, 2 for
  // odd), "NOVAK", "NOVOTNY", "PES"; Cislo = record number. (Letters: the
  // Czech collation puts digits after them.)
  void SetUp() override {
    BrowserTest::SetUp();
    StartCards();
    int i = 0;
    for (; i < 60; ++i) {
      const std::string name = {'N', static_cast<char>('A' + i / 10), static_cast<char>('A' + i % 10)};
      ASSERT_EQ(AddCard(t_, {i + 1, 1 + i % 2, name}), 0);
    }
    for (const char* n : {"NOVAK", "NOVOTNY", "PES"}) ASSERT_EQ(AddCard(t_, {++i, 1, n}), 0);
    AddCardColumns();
    BFSetIdx(t_, ixPopis);
    BFTop(t_);
    b_->Resize(HeightForCapacity(10));
    b_->Open();
    b_->OnBeforeRefresh = [this](BFBrowser*) { ++fills_; };
    ASSERT_EQ(b_->ColumnFieldName(0), "Popis");
    ASSERT_TRUE(b_->CanSeek());
  }
  std::string Current() { return BFGetStr(t_, fPopis); }
  void Type(int col, const std::string& text) {
    TSeekField f;
    f.Empty = text.empty();
    f.Text = text;
    b_->SeekFieldChanged(col, f);
  }
  void TypeNumber(int col, long double v) {
    TSeekField f;
    f.Empty = false;
    f.Number = v;
    b_->SeekFieldChanged(col, f);
  }
  int fills_ = 0;
};

TEST_F(BrowserSeekTest, RunsThreeHundredMillisecondsAfterTheLastChange) {
  b_->OpenSeekPanel();
  EXPECT_EQ(b_->PanelMode(), 2);
  Type(0, "NE");
  host_.Advance(200);
  Type(0, "NEF");  // re-arms
  host_.Advance(299);
  EXPECT_EQ(Current(), "NAA");
  host_.Advance(1);
  EXPECT_EQ(Current(), "NEF");
  EXPECT_EQ(b_->RowAt(b_->Row()).Cells[0].Text, "NEF");
  EXPECT_FALSE(host_.Armed(TBrowTimer::Seek));
  // An empty field arms nothing.
  Type(0, "");
  EXPECT_FALSE(host_.Armed(TBrowTimer::Seek));
  // With the panel closed before the delay ends, nothing is sought.
  Type(0, "PES");
  b_->CloseSeekPanel();
  host_.Advance(1000);
  EXPECT_EQ(Current(), "NEF");
}

TEST_F(BrowserSeekTest, GradesOnePrefixAndExactAreAcceptedAndNoRecordIsNot) {
  struct Case {
    const char* typed;
    const char* found;
  } cases[] = {
      {"NOV", "NOVAK"},     // 3: the beginning of a key
      {"NOVB", "NOVOTNY"},  // 1: the nearest following record
      {"NAH", "NAH"},       // 7
      {"ZZZ", "NAH"},       // beyond the last key: unchanged
      {"PES", "PES"},
  };
  b_->OpenSeekPanel();
  for (const Case& c : cases) {
    Type(0, c.typed);
    host_.Advance(300);
    EXPECT_EQ(Current(), c.found) << c.typed;
    EXPECT_EQ(b_->RowAt(b_->Row()).RecNo, BFRecNo(t_)) << c.typed;
  }
}

TEST_F(BrowserSeekTest, ARecordOnThePageOnlyMovesTheRow) {
  // Page NAA..NAJ, the last one in the cut-off row.
  b_->OpenSeekPanel();  // the panel takes a row: capacity 8 (NAA..NAH)
  ASSERT_EQ(b_->Capacity(), 8);
  b_->GoFirst();
  fills_ = 0;
  Type(0, "NAD");
  b_->SeekFieldLeft();  // leaving for another seek field seeks at once
  EXPECT_EQ(Current(), "NAD");
  EXPECT_EQ(b_->Row(), 3);
  EXPECT_EQ(fills_, 0);
  // The last row in use: one row down from the row above it.
  Type(0, "NAH");
  b_->SeekFieldLeft();
  EXPECT_EQ(Current(), "NAH");
  EXPECT_EQ(b_->Row(), 6);
  EXPECT_EQ(b_->RowAt(0).Cells[0].Text, "NAB");
  EXPECT_EQ(fills_, 0);
  // Off the page: a page fill around it, on the same screen row.
  Type(0, "NEA");
  b_->SeekFieldLeft();
  EXPECT_EQ(Current(), "NEA");
  EXPECT_EQ(b_->Row(), 6);
  EXPECT_EQ(fills_, 1);
  // The current record itself: nothing.
  Type(0, "NEA");
  b_->SeekFieldLeft();
  EXPECT_EQ(fills_, 1);
  EXPECT_EQ(b_->Row(), 6);
}

TEST_F(BrowserSeekTest, OnSeekRewritesTheTextAndAnEmptyResultGivesNoValue) {
  b_->OnSeek = [](BFBrowser*, uint8_t item, std::string& v) {
    EXPECT_EQ(item, 1);
    if (v == "novak") v = "NOVAK";
    if (v == "nic") v.clear();
  };
  b_->OpenSeekPanel();
  Type(0, "novak");
  host_.Advance(300);
  EXPECT_EQ(Current(), "NOVAK");
  Type(0, "nic");
  host_.Advance(300);
  EXPECT_EQ(Current(), "NOVAK");
}

TEST_F(BrowserSeekTest, AnEmptyEarlierKeyFieldTakesTheCurrentRecordsValue) {
  ASSERT_TRUE(b_->SelectIndex(ixSkladPopis));
  ASSERT_EQ(b_->ColumnFieldName(0), "Sklad");
  ASSERT_EQ(b_->ColumnFieldName(1), "Popis");
  b_->OpenSeekPanel();
  // Stand on a record of warehouse 2.
  TypeNumber(0, 2);
  host_.Advance(300);
  ASSERT_EQ(BFGetInt(t_, fSklad), 2);
  // Sklad left empty, Popis given: sought in warehouse 2, not "NC" as a warehouse.
  TSeekField none;
  b_->SeekFieldChanged(0, none);
  Type(1, "NC");
  host_.Advance(300);
  EXPECT_EQ(BFGetInt(t_, fSklad), 2);
  EXPECT_EQ(Current(), "NCB");
  // Entering the Popis field fills the Sklad field from the current row.
  b_->SeekFieldEntered(1);
  EXPECT_FALSE(b_->SeekFieldOf(0).Empty);
  EXPECT_EQ(b_->SeekFieldOf(0).Number, 2);
  EXPECT_FALSE(host_.Armed(TBrowTimer::Seek));
}

TEST_F(BrowserSeekTest, NoSeekWithoutAKeyColumnOrWithNaturalOrder) {
  b_->EnabledSeek = false;
  EXPECT_FALSE(b_->CanSeek());
  b_->OpenSeekPanel();
  EXPECT_EQ(b_->PanelMode(), 0);
  b_->EnabledSeek = true;
  b_->Close();
  b_->Table = t_;
  b_->AddColumn(t_, fCislo, -1, "C");  // Popis is the key; no column shows it
  b_->AddIndex(ixPopis, "Popis");
  b_->Open();
  EXPECT_FALSE(b_->CanSeek());
}

}  // namespace
}  // namespace browtest
