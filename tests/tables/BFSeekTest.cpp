// The graded seek: levels 7 / 3 / 1 with required levels, typed values and
// their conversion, the seek-value stack and its limits.
#include <array>
#include <cstring>

#include "TablesTestUtil.h"

namespace tabtest {
namespace {

class Seek : public FacadeTest {
 protected:
  // 0 Jmeno C 12, 1 Cislo L, 2 Cena E, 3 Kod I; indexes 0 {Jmeno, Cislo},
  // 1 {Cena} dup, 2 {Kod} dup.
  void SetUp() override {
    FacadeTest::SetUp();
    Start();
    ASSERT_EQ(BFAssign(3, Path("SEEK"),
                       [] {
                         BFDefField("Jmeno", 'C', 12);
                         BFDefField("Cislo", 'L');
                         BFDefField("Cena", 'E');
                         BFDefField("Kod", 'I');
                         BFDefIndex({0, 1}, true);
                         BFDefIndex({2}, true);
                         BFDefIndex({3}, true);
                       }),
              0);
    ASSERT_EQ(BFOpen(3), 0);
    Add("HRAD", 1, 10.5L, -3);
    Add("NOV\xC1K", 5, 2.0L, 7);  // NOVÁK
    Add("CHATA", 2, -1.0L, 0);
    Add("NOV\xC1K", 9, 300.0L, 7);
    Add("IVAN", 4, 0.0L, 12);
  }
  void Add(const std::string& jmeno, int32_t cislo, long double cena, int16_t kod) {
    BFClearBuffer(3);
    BFSetStr(3, 0, jmeno);
    BFSetInt(3, 1, cislo);
    BFSetExt(3, 2, cena);
    BFSetInt(3, 3, kod);
    ASSERT_EQ(BFAppend(3), 0);
  }
  std::string Name() { return BFGetStr(3, 0); }
};

TEST_P(Seek, CzechOrderOfTheIndex) {
  BFSetIdx(3, 0);
  std::vector<std::string> names;
  for (int r = BFTop(3); r == 0; r = BFNext(3)) names.push_back(Name() + std::to_string(BFGetInt(3, 1)));
  EXPECT_EQ(names, (std::vector<std::string>{"HRAD1", "CHATA2", "IVAN4", "NOV\xC1K5", "NOV\xC1K9"}));
}

TEST_P(Seek, GradesAndRequiredLevels) {
  BFSetIdx(3, 0);
  ASSERT_EQ(BFTop(3), 0);  // HRAD
  int32_t rec = -1;
  // A prefix matches at level 3; asked for 7 the table stays where it was.
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("NOV")}, 7, &rec), 3);
  EXPECT_EQ(rec, 2);
  EXPECT_EQ(Name(), "HRAD");
  EXPECT_EQ(BFNext(3), 0);  // and the index position with it
  EXPECT_EQ(Name(), "CHATA");
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("NOV")}, 3, &rec), 3);
  EXPECT_EQ(BFRecNo(3), 2);
  // Case and accents do not matter to the collation.
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("nov\xE1k")}, 7, &rec), 7);
  EXPECT_EQ(BFRecNo(3), 2);
  // Both fields: exact, then a number in between finds the next record (1).
  // SQL Server's collation (Czech_CI_AS) tells "NOVAK" from "NOV\xC1K" where
  // the native keys do not: there the text is sought as it is stored.
  const bool sql = GetParam().mode == 1;
  const std::string novak = sql ? "NOV\xC1K" : "NOVAK";
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str(novak), TBFSeekValue::Int(9)}, 7, &rec), 7);
  EXPECT_EQ(BFRecNo(3), 4);
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str(novak), TBFSeekValue::Int(6)}, 7, &rec), 1);
  EXPECT_EQ(Name(), "HRAD");
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str(novak), TBFSeekValue::Int(6)}, 1, &rec), 1);
  EXPECT_EQ(BFRecNo(3), 4);
  if (sql) {
    // On the server "NOVAK" sorts before both "NOV\xC1K": the first row at or
    // after ("NOVAK", 9) is ("NOV\xC1K", 5), graded 1 by the table's keys.
    ASSERT_EQ(BFTop(3), 0);
    EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("NOVAK"), TBFSeekValue::Int(9)}, 7, &rec), 1);
    EXPECT_EQ(rec, 2);
    EXPECT_EQ(Name(), "HRAD");
  }
  // A longer value than the record's text: 1.
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("IVANA")}, 1, &rec), 1);
  EXPECT_EQ(Name(), "NOV\xC1K");
  // Required level 0 never moves.
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("IVAN")}, 0, &rec), 7);
  EXPECT_EQ(rec, 5);
  EXPECT_EQ(Name(), "HRAD");
  // Nothing at or after the values: 0 and the position kept.
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("ZZZ")}, 1, &rec), 0);
  EXPECT_EQ(Name(), "HRAD");
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(Name(), "CHATA");
}

TEST_P(Seek, FirstAndKeyForms) {
  BFSetIdx(3, 0);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Str("I")}), 3);
  EXPECT_EQ(Name(), "IVAN");
  std::array<uint8_t, 256> raw{};
  raw[0] = 5;
  std::memcpy(raw.data() + 1, "CHATA", 5);
  EXPECT_EQ(BFSeekKey(3, raw.data()), 7);
  EXPECT_EQ(Name(), "CHATA");
  EXPECT_TRUE(BFSeekStack().empty());
  // The pushed form, as the browser uses it.
  ASSERT_EQ(BFPushSeek(raw.data()), 1);
  int32_t v = 2;
  std::array<uint8_t, 256> num{};
  std::memcpy(num.data(), &v, 4);
  ASSERT_EQ(BFPushSeek(num.data()), 1);
  int32_t rec = 0;
  EXPECT_EQ(BFSeekPushed(3, 2, 1, &rec), 7);
  EXPECT_EQ(rec, 3);
  EXPECT_TRUE(BFSeekStack().empty());
}

TEST_P(Seek, NumbersOfAnyKindSeekNumericFields) {
  BFSetIdx(3, 1);                                        // Cena E
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Int(2)}), 7);  // an integer for an E field
  EXPECT_EQ(BFGetExt(3, 2), 2.0L);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Ext(-1.0L)}), 7);
  EXPECT_EQ(Name(), "CHATA");
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Ext(11)}), 1);  // next above: 300
  EXPECT_EQ(BFGetExt(3, 2), 300.0L);
  BFSetIdx(3, 2);  // Kod I
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Int(-3)}), 7);
  EXPECT_EQ(Name(), "HRAD");
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::I64((int64_t{5} << 32) | 12)}), 7);  // low 32 bits
  EXPECT_EQ(Name(), "IVAN");
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Var(TBFVariantKind::Double, 0, 7.0L)}), 7);
  EXPECT_EQ(BFGetInt(3, 3), 7);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Var(TBFVariantKind::Smallint, 0)}), 7);
  EXPECT_EQ(Name(), "CHATA");
}

TEST_P(Seek, RefusedRecordsAreSkipped) {
  BFSetIdx(3, 0);
  ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, 1) == 5 ? kBFReject : kBFAccept; }), 0);
  int32_t rec = 0;
  EXPECT_EQ(BFSeek(3, {TBFSeekValue::Str("NOVAK")}, 7, &rec), 7);
  EXPECT_EQ(BFGetInt(3, 1), 9);
  EXPECT_EQ(rec, 4);
}

TEST_P(Seek, Limits) {
  BFSetIdx(3, 255);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Str("A")}), -1);
  EXPECT_EQ(FilerError, 30360);
  BFSetIdx(3, 1);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Int(1), TBFSeekValue::Int(2)}), -1);
  EXPECT_EQ(FilerError, 30365);
  EXPECT_TRUE(BFSeekStack().empty());
  std::array<uint8_t, 256> raw{};
  for (int i = 0; i < kBFSeekStackSize; ++i) ASSERT_EQ(BFPushSeek(raw.data()), 1);
  EXPECT_EQ(BFPushSeek(raw.data()), 0);
  EXPECT_EQ(FilerError, 30366);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Int(1)}), -1);  // no room for its value
  EXPECT_EQ(BFSeekStack().size(), static_cast<size_t>(kBFSeekStackSize));
  EXPECT_EQ(BFSeekPushed(3, 1, 1, nullptr), 7);  // Cena 0 (IVAN)
  EXPECT_EQ(BFSeekStack().size(), static_cast<size_t>(kBFSeekStackSize - 1));
  BFSeekStack().clear();
  EXPECT_EQ(BFSeekPushed(3, 2, 1, nullptr), -1);  // nothing pushed
  EXPECT_EQ(BFSeekFirst(99, {TBFSeekValue::Int(1)}), -10);
  EXPECT_TRUE(BFSeekStack().empty());
}

TEST_P(Seek, UnsupportedKindsAreReported) {
  std::array<uint8_t, 256> raw{};
  raw[0] = 0x55;
  EXPECT_FALSE(SetBFSeekPtr(TBFSeekValue::Other(TBFValueKind::Pointer), raw.data()));
  EXPECT_EQ(raw[0], 0);  // left empty
  EXPECT_FALSE(SetBFSeekPtr(TBFSeekValue::Other(TBFValueKind::WideString), raw.data()));
  EXPECT_FALSE(SetBFSeekPtr(TBFSeekValue::Var(TBFVariantKind::Dispatch), raw.data()));
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0], "SetBFSeekPtr: \x8Apatn\xFD parametr SEEKu: 5");
  EXPECT_EQ(reports_[1], "SetBFSeekPtr: \x8Apatn\xFD parametr SEEKu: 15");
  EXPECT_EQ(reports_[2], "SetBFSeekPtr: \x8Apatn\xFD parametr SEEKu(variant): 9");
  // The supported forms.
  EXPECT_TRUE(SetBFSeekPtr(TBFSeekValue::Chr('x'), raw.data()));
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[1], 'x');
  EXPECT_TRUE(SetBFSeekPtr(TBFSeekValue::Str(std::string(300, 'a')), raw.data()));
  EXPECT_EQ(raw[0], 255);
  EXPECT_TRUE(SetBFSeekPtr(TBFSeekValue::Bool(true), raw.data()));
  EXPECT_EQ(raw[0], 1);
  EXPECT_TRUE(SetBFSeekPtr(TBFSeekValue::Int(-2), raw.data()));
  EXPECT_EQ(raw[0], 0xFE);
  EXPECT_EQ(raw[3], 0xFF);
  // An unsupported value in a seek leaves its slot empty: the seek still runs.
  BFSetIdx(3, 2);
  EXPECT_EQ(BFSeekFirst(3, {TBFSeekValue::Other(TBFValueKind::Object)}), 7);  // reads as Kod 0 (CHATA)
  EXPECT_EQ(Name(), "CHATA");
}

INSTANTIATE_TEST_SUITE_P(Backends, Seek, ::testing::ValuesIn(FacadeBackends()), BackendName);

}  // namespace
}  // namespace tabtest
