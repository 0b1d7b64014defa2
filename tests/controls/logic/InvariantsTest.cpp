// Long random sequences of keystrokes against the fields' rules: whatever
// the user does, the numeric field's value stays in its range and is the
// number its text shows, and the date mask stays a date in the making.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "DateMaskCore.h"
#include "NumEditCore.h"
#include "PREVDtTm.h"

namespace {

// Rebuilds the number the text shows: it drops thousands separators and turns the decimal
// separator into '.', so "1 234,5" parses as 1234.5. Text without a digit, such as an empty field,
// counts as 0.
long double Shown(const TNumEditCore& f) {
  std::string s;
  bool digits = false;
  for (char c : f.Text()) {
    if (c == f.Separators().thousands) continue;
    s += c == f.Separators().decimal ? '.' : c;
    digits = digits || (c >= '0' && c <= '9');
  }
  if (!digits) return 0;
  long double v = 0;
  EXPECT_TRUE(ParseDotText(s, &v)) << f.Text();
  return v;
}

TEST(NumFieldInvariants, RandomKeystrokesKeepValueTextAndRange) {
  ProgramNumberSeparators() = {',', ' '};
  // A fixed seed makes any failing sequence repeat the same way on every run.
  std::mt19937 rng(20261210);
  // sizeof minus one leaves out the terminating NUL. Letters and spaces are in the set to test
  // refused input.
  const char chars[] = "0123456789,.-+x ";
  const TNumKey keys[] = {TNumKey::Left, TNumKey::Right,     TNumKey::Home,   TNumKey::End, TNumKey::Up,
                          TNumKey::Down, TNumKey::Backspace, TNumKey::Delete, TNumKey::Cut, TNumKey::Paste};
  for (int round = 0; round < 40; ++round) {
    TNumEditCore f;
    // Odd rounds use decimals (0 to 3 places, persistent in every fourth round, random rounding).
    // Every third round also narrows the range to -300..5000.
    const bool decimal = round % 2 == 1;
    if (decimal) {
      f.SetEditMode(enExtended);
      f.SetSizeDecimal(static_cast<int>(rng() % 4));
      f.SetPerzistentDecimal(round % 4 == 1);
      f.SetRoundType(static_cast<TRoundType>(rng() % 3));
    }
    if (round % 3 == 0) {
      f.SetMax(5000);
      f.SetMin(-300);
    }
    f.SetSkipZero(round % 5 == 0);
    for (int step = 0; step < 500; ++step) {
      // About six steps in ten type a character, three press a key (shifted in one of three), and
      // one sets a value from -10000/7 to 9999/7, which is often fractional and can lie outside
      // the narrowed range.
      const unsigned what = rng() % 10;
      if (what < 6) {
        f.TypeChar(chars[rng() % (sizeof chars - 1)]);
      } else if (what < 9) {
        std::string clip = std::to_string(rng() % 100000) + (rng() % 2 ? ",5" : "");
        f.Key(keys[rng() % std::size(keys)], rng() % 3 == 0, &clip);
      } else {
        f.SetValue(static_cast<long double>(static_cast<int>(rng() % 20000) - 10000) / 7);
      }
      const TEditCaret& c = f.Caret();
      const int len = static_cast<int>(f.Text().size());
      // Carets count from 1, so len + 1 stands after the last character.
      ASSERT_GE(c.caret, 1);
      ASSERT_LE(c.caret, len + 1);
      ASSERT_GE(f.Value(), f.MinRange());
      ASSERT_LE(f.Value(), f.MaxRange());
      const long double shown = Shown(f);
      // The tolerance is relative for large values and absolute near zero.
      ASSERT_LE(std::fabs(shown - f.Value()), 1e-12L * std::max(1.0L, std::fabs(shown)))
          << f.Text() << " vs " << static_cast<double>(f.Value());
    }
  }
}

TEST(NumFieldInvariants, HostileClipboardChangesNothingOrSetsANumber) {
  ProgramNumberSeparators() = {',', ' '};
  TNumEditCore f;
  f.SetValue(17);
  // 5000 nines overflow every range and are refused as a whole.
  f.Paste(std::string(5000, '9'));  // far beyond any range
  EXPECT_EQ(f.Value(), 17);
  f.Paste("1,2,3");  // two separators: no number
  EXPECT_EQ(f.Value(), 17);
  // The bytes that are not digits are dropped and the "42" left over is taken.
  f.Paste(std::string("\x00\xff\x80", 3) + "42");
  EXPECT_EQ(f.Value(), 42);
}

TEST(DateFieldInvariants, RandomKeystrokesKeepTheMaskADateInTheMaking) {
  SetEdDateToday(EncodeDate(10, 12, 2026));
  std::mt19937 rng(78);
  const char chars[] = "0123456789.,:; x";
  const TDateKey keys[] = {TDateKey::Left,      TDateKey::Right,  TDateKey::Home,   TDateKey::End,
                           TDateKey::Up,        TDateKey::Down,   TDateKey::PageUp, TDateKey::PageDown,
                           TDateKey::Backspace, TDateKey::Delete, TDateKey::Today};
  for (int round = 0; round < 40; ++round) {
    TDateMaskCore f('.');
    f.SetSizeType(round % 4 != 3);
    int notified = 0;
    f.onChange = [&] { ++notified; };
    for (int step = 0; step < 500; ++step) {
      const unsigned what = rng() % 10;
      if (what < 6) f.TypeChar(chars[rng() % (sizeof chars - 1)]);
      else if (what < 9) f.Key(keys[rng() % std::size(keys)], rng() % 3 == 0);
      else if (rng() % 4 == 0) f.Leave();
      else f.SetDate(static_cast<uint16_t>(rng() % 70000));
      const std::string& m = f.Mask();
      ASSERT_EQ(m.size(), 10u);
      ASSERT_EQ(m[2], '.');
      ASSERT_EQ(m[5], '.');
      const int c = f.Caret().caret;
      // ValidCaret leaves an allowed caret unchanged, so the caret never rests on a separator or
      // other forbidden place.
      ASSERT_EQ(c, f.ValidCaret(c)) << m;
      // The stored date follows the mask after every step.
      ASSERT_EQ(f.StoredDate(), f.GetDate()) << m;
      // Year digits are closed up to the left.
      const std::string year = m.substr(6);
      // Finds the first empty year place and requires no digit after it, so every empty year place
      // is at the end.
      ASSERT_EQ(year.find_first_of('$') == std::string::npos ? std::string::npos
                                                             : year.find_first_not_of('$', year.find('$')),
                std::string::npos)
          << m;
    }
    // Every round must have sent at least one change notification.
    EXPECT_GT(notified, 0);
  }
}

}  // namespace
