// The numeric field's rules without a window: rounding, formatting,
// separators, the range and change checks and every kind of edit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NumEditCore.h"

namespace {

// A field with "," as decimal and a space as thousands separator.
struct NumField : ::testing::Test {
  void SetUp() override { ProgramNumberSeparators() = {',', ' '}; }
  static TNumEditCore Decimal(int decimals, bool persistent = true) {
    TNumEditCore f;
    f.SetEditMode(enExtended);
    f.SetSizeDecimal(decimals);
    f.SetPerzistentDecimal(persistent);
    return f;
  }
  static void Type(TNumEditCore& f, const std::string& keys) {
    for (char c : keys) f.TypeChar(c);
  }
};

TEST_F(NumField, NewFieldShowsOne) {
  TNumEditCore f;
  EXPECT_EQ(f.Text(), "1");
  EXPECT_EQ(f.Value(), 1);
  EXPECT_EQ(f.Caret().caret, 2);
  EXPECT_EQ(f.MaxRange(), 2147483647.0L);
  EXPECT_EQ(f.MinRange(), -2147483648.0L);
}

TEST(NumRounding, ThreeWaysToTwoDecimals) {
  const struct {
    long double x;
    TRoundType how;
    long double want;
  } cases[] = {
      {2.125L, RoundDefault, 2.13L},
      {2.125L, RoundUp, 2.13L},
      {2.125L, RoundDown, 2.12L},
      {-2.121L, RoundUp, -2.13L},
      {-2.125L, RoundDefault, -2.13L},
      {-2.129L, RoundDown, -2.12L},
      {-0.004L, RoundUp, -0.01L},
      {0.004L, RoundDefault, 0},
      // Binary noise below the 18th digit does not count as a fraction.
      {2.12L, RoundUp, 2.12L},
      {0.1L + 0.2L, RoundUp, 0.3L},
      {9.995L, RoundDefault, 10.0L},
      {999999999999999999.0L, RoundUp, 999999999999999999.0L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.x));
    EXPECT_EQ(FormatFixed(RoundValue(c.x, 2, c.how), 2, '.'), FormatFixed(c.want, 2, '.'));
  }
  EXPECT_EQ(RoundValue(2.5L, 0, RoundDefault), 3);
  EXPECT_EQ(RoundValue(-2.5L, 0, RoundDefault), -3);
  EXPECT_EQ(RoundValue(2.0001L, 0, RoundUp), 3);
}

TEST(NumText, FormatsParsesAndReadsBack) {
  EXPECT_EQ(FormatFixed(1234567.5L, 1, ','), "1234567,5");
  EXPECT_EQ(FormatFixed(-0.001L, 2, ','), "0,00");
  EXPECT_EQ(FormatFixed(7, 0, ','), "7");
  EXPECT_EQ(FormatFixed(999999999999999999.0L, 0, ','), "999999999999999999");
  EXPECT_EQ(DotText(1.5L), "1.5");
  EXPECT_EQ(DotText(2), "2");
  EXPECT_EQ(DotText(-0.25L), "-0.25");
  EXPECT_EQ(DotText(0), "0");
  long double v = 0;
  EXPECT_TRUE(ParseDotText("-12.5", &v));
  EXPECT_EQ(v, -12.5L);
  for (const char* bad : {"", "-", ".", "1.2.3", "1,5", "12a", " 1"})
    EXPECT_FALSE(ParseDotText(bad, &v)) << bad;
}

TEST_F(NumField, SetValueRoundsFormatsAndChecks) {
  const struct {
    TRoundType how;
    long double x;
    const char* text;
  } cases[] = {
      {RoundDefault, 2.125L, "2,13"},
      {RoundUp, 2.125L, "2,13"},
      {RoundDown, 2.125L, "2,12"},
      {RoundUp, -2.121L, "-2,13"},
      {RoundDefault, 1234567.5L, "1 234 567,50"},
      {RoundDefault, -123456, "-123 456,00"},
  };
  for (const auto& c : cases) {
    TNumEditCore f = Decimal(2);
    f.SetRoundType(c.how);
    EXPECT_EQ(f.SetValue(c.x), nrOk);
    EXPECT_EQ(f.Text(), c.text);
  }
  TNumEditCore one = Decimal(1);
  one.SetValue(1234567.5L);
  EXPECT_EQ(one.Text(), "1 234 567,5");

  TNumEditCore f = Decimal(2);
  ASSERT_EQ(f.SetMax(100), nrOk);
  int changes = 0;
  f.onChange = [&] { ++changes; };
  EXPECT_EQ(f.SetValue(100.01L), nrAboveMax);
  EXPECT_EQ(f.Text(), "1,00");
  EXPECT_EQ(f.SetMin(-5), nrOk);
  EXPECT_EQ(f.SetValue(-6), nrBelowMin);
  EXPECT_EQ(f.SetValue(std::numeric_limits<long double>::quiet_NaN()), nrNaN);
  EXPECT_EQ(f.SetValue(std::numeric_limits<long double>::infinity()), nrInf);
  EXPECT_EQ(f.SetValue(-std::numeric_limits<long double>::infinity()), nrNegInf);
  EXPECT_EQ(changes, 0);
  f.onEdNumChange = [](long double, long double) { return false; };
  EXPECT_EQ(f.SetValue(5), nrRefused);
  EXPECT_EQ(f.Value(), 1);
  EXPECT_EQ(f.SetValue(1), nrOk);  // equal: nothing asked
}

TEST_F(NumField, RangeSettersKeepTheValueInside) {
  TNumEditCore f;
  f.SetValue(50);
  EXPECT_EQ(f.SetMax(2147483648.0L), nrAboveBound);
  EXPECT_EQ(f.SetMin(-2147483649.0L), nrBelowBound);
  EXPECT_EQ(f.SetMax(40), nrAboveMax);
  EXPECT_EQ(f.SetMin(60), nrBelowMin);
  EXPECT_EQ(f.SetMin(10), nrOk);
  EXPECT_EQ(f.SetMax(5), nrCrossed);
  EXPECT_EQ(f.SetMax(100), nrOk);
  EXPECT_EQ(f.SetMin(200), nrCrossed);
  EXPECT_EQ(f.SetMax(100), nrOk);  // equal
  f.SetMaxRangeStr("");
  EXPECT_EQ(f.MaxRange(), kLongintMax);
  f.SetMinRangeStr("-7.5");
  EXPECT_EQ(f.MinRangeStr(), "-7.5");
  f.SetMinRangeStr("abc");
  EXPECT_EQ(f.MinRangeStr(), "-7.5");
}

TEST_F(NumField, EditModeSwitch) {
  TNumEditCore f;
  f.SetEditMode(enExtended);
  EXPECT_EQ(f.MaxRange(), kExtendedMax);
  ASSERT_EQ(f.SetValue(2147483648.0L), nrOk);
  f.SetEditMode(enLongint);
  EXPECT_EQ(f.EditMode(), enExtended);  // refused: the value does not fit
  ASSERT_EQ(f.SetValue(2147483647.0L), nrOk);
  f.SetEditMode(enLongint);
  EXPECT_EQ(f.EditMode(), enLongint);
  EXPECT_EQ(f.MaxRange(), kLongintMax);

  // Decimals cut from the text leave the value the text shows.
  TNumEditCore d = Decimal(2);
  d.SetValue(12.75L);
  d.SetEditMode(enLongint);
  EXPECT_EQ(d.Text(), "12");
  EXPECT_EQ(d.Value(), 12);
  EXPECT_EQ(d.SizeDecimal(), 0);
  d.SetSizeDecimal(2);  // ignored for whole numbers
  EXPECT_EQ(d.SizeDecimal(), 0);
}

TEST_F(NumField, DecimalsInTheText) {
  TNumEditCore f = Decimal(2);
  f.SetValue(2.5L);
  EXPECT_EQ(f.Text(), "2,50");
  f.SetPerzistentDecimal(false);
  EXPECT_EQ(f.Text(), "2,50");
  f.SetSizeDecimal(3);  // no padding without persistent decimals
  EXPECT_EQ(f.Text(), "2,50");
  f.SetPerzistentDecimal(true);
  EXPECT_EQ(f.Text(), "2,500");
  f.SetValue(2.125L);
  f.SetSizeDecimal(2);  // rounded, and the text shows the rounded value
  EXPECT_EQ(f.Value(), RoundValue(2.125L, 2, RoundDefault));
  EXPECT_EQ(f.Text(), "2,13");
  f.SetSizeDecimal(19);  // ignored
  EXPECT_EQ(f.SizeDecimal(), 2);
}

TEST_F(NumField, ClearLeavesTheSeparatorOnlyWithPersistentDecimals) {
  TNumEditCore p = Decimal(2);
  p.SetValue(12.5L);
  p.Clear();
  EXPECT_EQ(p.Text(), ",00");
  EXPECT_EQ(p.Value(), 0);
  TNumEditCore n = Decimal(2, false);
  n.SetValue(12.5L);
  n.Clear();
  EXPECT_EQ(n.Text(), "");
  EXPECT_EQ(n.Value(), 0);
  // Clearing is an edit like any other: 0 below the range is refused.
  TNumEditCore r;
  r.SetValue(150);
  r.SetMin(100);
  r.Clear();
  EXPECT_EQ(r.Text(), "150");
}

TEST_F(NumField, EveryKeystrokeMustGiveAValueInRange) {
  TNumEditCore f;
  f.SetMin(-1000);  // value 1 stays inside
  f.Clear();
  ASSERT_EQ(f.Text(), "");
  ASSERT_EQ(f.SetMin(100), nrBelowMin);  // 0 lies below; the range stays
  TNumEditCore g;
  g.SetValue(150);
  g.SetMin(100);
  g.Caret().SelectAll(3);
  g.TypeChar('1');  // "1" alone lies below 100
  EXPECT_EQ(g.Text(), "150");
  EXPECT_EQ(g.Value(), 150);
  EXPECT_TRUE(g.Caret().HasSelection());  // selection stays as it was

  // Typing builds the number with separators; the caret stays after the
  // typed digit.
  TNumEditCore h;
  h.Clear();
  Type(h, "1234567");
  EXPECT_EQ(h.Text(), "1 234 567");
  EXPECT_EQ(h.Value(), 1234567);
  EXPECT_EQ(h.Caret().caret, 10);
  h.Key(TNumKey::Home, false);
  h.TypeChar('9');
  EXPECT_EQ(h.Text(), "91 234 567");
  EXPECT_EQ(h.Caret().caret, 2);
  // Longint bound: one more digit would pass 2147483647.
  h.Key(TNumKey::End, false);
  Type(h, "99");
  EXPECT_EQ(h.Text(), "912 345 679");
}

TEST_F(NumField, OnEdNumChangeRefusesEveryKeystroke) {
  TNumEditCore f = Decimal(2);
  f.SetValue(12);
  std::vector<std::pair<long double, long double>> asked;
  f.onEdNumChange = [&](long double o, long double n) {
    asked.emplace_back(o, n);
    return false;
  };
  const std::string before = f.Text();
  f.Key(TNumKey::Home, false);
  Type(f, "5-+");
  f.Key(TNumKey::Delete, false);
  f.Key(TNumKey::Up, false);
  f.Key(TNumKey::Down, false);
  std::string clip = "77";
  f.Key(TNumKey::Paste, false, &clip);
  EXPECT_EQ(f.Text(), before);
  EXPECT_EQ(f.Value(), 12);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().first, 12);
  EXPECT_EQ(asked.front().second, 512);
}

TEST_F(NumField, SignKeys) {
  TNumEditCore f;
  f.SetValue(123);
  f.TypeChar('-');
  EXPECT_EQ(f.Text(), "-123");
  EXPECT_EQ(f.Value(), -123);
  f.TypeChar('+');
  EXPECT_EQ(f.Text(), "123");
  EXPECT_EQ(f.Value(), 123);
  EXPECT_EQ(f.Caret().caret, 1);
  f.Clear();
  f.TypeChar('-');
  EXPECT_EQ(f.Text(), "");
  // A digit typed before the sign goes behind it.
  f.SetValue(-5);
  f.Key(TNumKey::Home, false);
  f.TypeChar('3');
  EXPECT_EQ(f.Text(), "-35");
  // With 0 as the lowest value the sign is refused.
  TNumEditCore p;
  p.SetValue(5);
  p.SetMin(0);
  p.TypeChar('-');
  EXPECT_EQ(p.Text(), "5");
}

TEST_F(NumField, DecimalSeparatorKeys) {
  TNumEditCore f = Decimal(2);
  f.Clear();  // ",00", caret before the separator
  ASSERT_EQ(f.Caret().caret, 1);
  Type(f, "12,5");
  EXPECT_EQ(f.Text(), "12,50");
  EXPECT_EQ(f.Value(), 12.5L);
  Type(f, "7");
  EXPECT_EQ(f.Text(), "12,57");
  // After the last decimal a further digit changes nothing.
  Type(f, "9");
  EXPECT_EQ(f.Text(), "12,57");
  EXPECT_EQ(f.Value(), 12.57L);
  // "." counts as the separator too and only jumps behind it.
  f.Key(TNumKey::Home, false);
  f.TypeChar('.');
  EXPECT_EQ(f.Caret().caret, 4);
  // Whole numbers ignore it.
  TNumEditCore w;
  w.TypeChar(',');
  EXPECT_EQ(w.Text(), "1");
  // Without persistent decimals the separator is typed like a digit.
  TNumEditCore n = Decimal(2, false);
  n.Clear();
  Type(n, ",5");
  EXPECT_EQ(n.Text(), ",5");
  EXPECT_EQ(n.Value(), 0.5L);
}

TEST_F(NumField, BackspaceAndDeleteStepOverSeparators) {
  TNumEditCore f = Decimal(2);
  f.SetValue(1234.5L);  // "1 234,50", caret at the end (9)
  f.Key(TNumKey::Left, false);
  f.Key(TNumKey::Left, false);       // before "50"
  f.Key(TNumKey::Backspace, false);  // the decimal separator: only moves
  EXPECT_EQ(f.Text(), "1 234,50");
  EXPECT_EQ(f.Caret().caret, 6);
  f.Key(TNumKey::Backspace, false);
  EXPECT_EQ(f.Text(), "123,50");
  EXPECT_EQ(f.Caret().caret, 4);
  f.Key(TNumKey::Home, false);
  f.Key(TNumKey::Delete, false);
  EXPECT_EQ(f.Text(), "23,50");
  TNumEditCore g;
  g.SetValue(1234);
  g.Key(TNumKey::Home, false);
  g.Key(TNumKey::Right, false);  // before the thousands separator
  g.Key(TNumKey::Delete, false);
  EXPECT_EQ(g.Text(), "1 234");
  EXPECT_EQ(g.Caret().caret, 3);
  // Without persistent decimals the separator goes.
  TNumEditCore n = Decimal(2, false);
  n.SetValue(12.5L);  // "12,50"
  n.Key(TNumKey::Home, false);
  n.Key(TNumKey::Right, false);
  n.Key(TNumKey::Right, false);
  n.Key(TNumKey::Delete, false);
  EXPECT_EQ(n.Text(), "1 250");
  EXPECT_EQ(n.Value(), 1250);
}

TEST_F(NumField, ClipboardKeys) {
  TNumEditCore f = Decimal(2);
  f.SetValue(1234.5L);
  f.Caret().SelectAll(static_cast<int>(f.Text().size()));
  std::string clip;
  f.Key(TNumKey::Copy, false, &clip);
  EXPECT_EQ(clip, "1 234,50");
  // Paste keeps digits and decimal separators; the sign is lost.
  clip = "-1 999,25 Kč";
  f.Key(TNumKey::Paste, false, &clip);
  EXPECT_EQ(f.Value(), 1999.25L);
  EXPECT_EQ(f.Text(), "1 999,25");
  clip = "abc";
  f.Key(TNumKey::Paste, false, &clip);
  EXPECT_EQ(f.Value(), 0);  // nothing left: 0
  f.SetValue(42);
  f.Caret().SelectAll(static_cast<int>(f.Text().size()));
  clip.clear();
  f.Key(TNumKey::Delete, true, &clip);  // Shift+Delete cuts
  EXPECT_EQ(clip, "42,00");
  EXPECT_EQ(f.Text(), ",00");
  // Read-only: no clipboard, no editing, no spin, but the caret moves.
  TNumEditCore r;
  r.SetValue(5);
  r.SetReadOnly(true);
  clip = "77";
  r.Key(TNumKey::Paste, false, &clip);
  r.Key(TNumKey::Up, false);
  r.TypeChar('3');
  r.Key(TNumKey::Left, true);
  EXPECT_EQ(r.Text(), "5");
  EXPECT_EQ(r.Caret().caret, 1);
  EXPECT_FALSE(r.Caret().HasSelection());
}

TEST_F(NumField, SpinWrapsAndSkipsZero) {
  TNumEditCore f;
  f.SetValue(10);
  f.SetMax(10);
  f.SetMin(-10);
  f.Spin(true);
  EXPECT_EQ(f.Value(), -10);
  f.Spin(false);
  EXPECT_EQ(f.Value(), 10);
  f.SetSkipZero(true);
  f.SetValue(-1);
  f.Spin(true);
  EXPECT_EQ(f.Value(), 1);
  f.Spin(false);
  EXPECT_EQ(f.Value(), -1);
}

TEST(NumSeparators, ConfusingProgramSeparatorsAreReplaced) {
  const struct {
    char decimal, thousands;
    char wantDecimal, wantThousands;
  } cases[] = {
      {',', ' ', ',', ' '}, {'.', ',', '.', ','}, {',', '5', ',', ' '}, {',', 'M', ',', ' '},
      {',', ',', ',', ' '}, {'-', ' ', ',', ' '}, {'S', '.', ',', '.'}, {' ', ' ', ',', ' '},
  };
  for (const auto& c : cases) {
    ProgramNumberSeparators() = {c.decimal, c.thousands};
    const TNumSeparators s = TakeNumSeparators();
    EXPECT_EQ(s.decimal, c.wantDecimal) << c.decimal << c.thousands;
    EXPECT_EQ(s.thousands, c.wantThousands) << c.decimal << c.thousands;
    EXPECT_EQ(ProgramNumberSeparators().decimal, c.wantDecimal);
    EXPECT_EQ(ProgramNumberSeparators().thousands, c.wantThousands);
  }
  // A field with "." and "," formats accordingly.
  ProgramNumberSeparators() = {'.', ','};
  TNumEditCore f;
  f.SetEditMode(enExtended);
  f.SetSizeDecimal(2);
  f.SetValue(1234567.891L);
  EXPECT_EQ(f.Text(), "1,234,567.89");
  EXPECT_EQ(f.ValuStr(), "1234567.89");
  ProgramNumberSeparators() = {',', ' '};
}

}  // namespace
