// The date field's mask and the date/time line's rules without a window.
#include <gtest/gtest.h>

#include <string>

#include "DateMaskCore.h"
#include "DateTimeLineCore.h"
#include "PREVDtTm.h"

namespace {

// Today is Thursday 10 December 2026 for every test here.
const uint16_t kToday = EncodeDate(10, 12, 2026);

// Each test pins today before it runs, because completion on leaving, the Today key and stepping
// from an empty field read it. Type ignores whether each character was accepted.
struct DateMask : ::testing::Test {
  void SetUp() override { SetEdDateToday(kToday); }
  static void Type(TDateMaskCore& f, const std::string& keys) {
    for (char c : keys) f.TypeChar(c);
  }
};

TEST_F(DateMask, ADigitThatCannotLeadToADateIsRefused) {
  TDateMaskCore f('.');
  // '$' marks an empty place. The separators stay fixed at places 3 and 6.
  EXPECT_EQ(f.Mask(), "$$.$$.$$$$");
  EXPECT_TRUE(f.TypeChar('3'));
  EXPECT_TRUE(f.TypeChar('1'));
  EXPECT_TRUE(f.TypeChar('0'));
  EXPECT_FALSE(f.TypeChar('2'));  // 31 February, not even in 2004
  EXPECT_EQ(f.Mask(), "31.0$.$$$$");
  // Caret positions count from 1: caret 5 stands before the fifth character, the empty month place
  // after "0".
  EXPECT_EQ(f.Caret().caret, 5);

  TDateMaskCore g('.');
  Type(g, "2902");
  EXPECT_EQ(g.Mask(), "29.02.$$$$");
  Type(g, "200");
  // With year "200" only a digit making a leap year can follow 29 February. Here '1' is refused
  // and '4' gives 2004.
  EXPECT_FALSE(g.TypeChar('1'));  // 2001 has no 29 February
  EXPECT_EQ(g.Mask(), "29.02.200$");
  EXPECT_TRUE(g.TypeChar('4'));
  EXPECT_EQ(g.GetDate(), EncodeDate(29, 2, 2004));
  // Caret 11 is one past the tenth and last character.
  EXPECT_EQ(g.Caret().caret, 11);
  EXPECT_FALSE(g.TypeChar('5'));  // nothing after the last place

  TDateMaskCore h('.');
  // The && stops at the first refused call. The first '0' is accepted, the second would make day
  // 00 and is refused, so the mask keeps one zero.
  EXPECT_FALSE(h.TypeChar('0') && h.TypeChar('0'));  // day 00
  EXPECT_EQ(h.Mask(), "0$.$$.$$$$");
}

TEST_F(DateMask, SeparatorsAndRightCompleteASingleDigit) {
  TDateMaskCore f('.');
  Type(f, "5.3");
  // The separator after a single day digit pads it to "05" and moves on to the month.
  EXPECT_EQ(f.Mask(), "05.3$.$$$$");
  EXPECT_EQ(f.Caret().caret, 5);
  // ',' also acts as a separator. It pads the month to "03" and jumps to the first year place,
  // caret 7.
  f.TypeChar(',');
  EXPECT_EQ(f.Mask(), "05.03.$$$$");
  EXPECT_EQ(f.Caret().caret, 7);
  // Inside the year the caret moves only over typed digits.
  f.Key(TDateKey::Right, false);
  // The year is still empty, so Right has no typed digit to move over.
  EXPECT_EQ(f.Caret().caret, 7);
  Type(f, "07");
  f.Key(TDateKey::Right, false);
  EXPECT_EQ(f.Caret().caret, 9);
  f.Key(TDateKey::Left, false);
  f.Key(TDateKey::Left, false);
  f.Key(TDateKey::Left, false);
  // From 9, Left goes to 8 and 7, then over the separator at 6 to 5.
  EXPECT_EQ(f.Caret().caret, 5);  // the separator skipped
  f.Key(TDateKey::End, false);
  // With a partial year End stops after the last typed digit, not at 11.
  EXPECT_EQ(f.Caret().caret, 9);
  f.Key(TDateKey::Home, true);
  EXPECT_TRUE(f.Caret().HasSelection());
  // Shift+Home keeps the anchor at 9 and selects from place 1 to 9.
  EXPECT_EQ(f.Caret().SelLo(), 1);
  EXPECT_EQ(f.Caret().SelHi(), 9);
}

TEST_F(DateMask, LeavingCompletesFromToday) {
  const struct {
    const char* keys;
    bool ok;
    const char* mask;
  } cases[] = {
      {"", true, "$$.$$.$$$$"},          {"5", true, "05.12.2026"},        {"05.03.07", true, "05.03.2007"},
      {"05.03.85", true, "05.03.1985"},  {"05.03.78", true, "05.03.2078"}, {"05.03.79", true, "05.03.1979"},
      {"05.03.1", false, "05.03.1026"},  // the year's missing digits from today
      {"05.03.199", true, "05.03.1996"}, {"3.0", false, "03.00.2026"},  // a lone 0 as month
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    TDateMaskCore f('.');
    Type(f, c.keys);
    EXPECT_EQ(f.Leave(), c.ok);
    EXPECT_EQ(f.Mask(), c.mask);
    // A stored date exists only when leaving succeeds; a failed leave stores 0.
    EXPECT_EQ(f.StoredDate(), c.ok ? MaskDate(c.mask) : 0);
  }
  // A month without a day is wrong.
  TDateMaskCore m('.');
  m.Key(TDateKey::Right, false);
  m.Key(TDateKey::Right, false);
  // Two Right presses on the empty mask put the caret in the month, so '3' fills the month with
  // the day still empty.
  m.TypeChar('3');
  EXPECT_FALSE(m.Leave());
}

TEST_F(DateMask, SteppingKeys) {
  TDateMaskCore f('.');
  int changes = 0;
  f.onChange = [&] { ++changes; };
  // Down on an empty field sets today and notifies once.
  f.Key(TDateKey::Down, false);  // empty: today
  EXPECT_EQ(f.GetDate(), kToday);
  EXPECT_EQ(changes, 1);
  f.Key(TDateKey::Up, false);
  EXPECT_EQ(f.Mask(), "11.12.2026");
  // PageUp adds a month and carries into the next year: December 2026 becomes January 2027.
  f.Key(TDateKey::PageUp, false);
  EXPECT_EQ(f.Mask(), "11.01.2027");
  f.Key(TDateKey::PageDown, false);
  f.Key(TDateKey::PageDown, false);
  EXPECT_EQ(f.Mask(), "11.11.2026");
  f.SetDate(EncodeDate(31, 1, 2026));
  changes = 0;
  f.Key(TDateKey::PageUp, false);  // 31 February: an empty field
  EXPECT_EQ(f.Mask(), "$$.$$.$$$$");
  EXPECT_EQ(f.StoredDate(), 0);
  EXPECT_EQ(changes, 1);
  // On the empty field PageUp gives 01.01.1900, where Down gave today.
  f.Key(TDateKey::PageUp, false);
  EXPECT_EQ(f.Mask(), "01.01.1900");
  f.SetDate(0);
  f.Key(TDateKey::Backspace, false);
  f.SetDate(EncodeDate(1, 1, 1900));
  // Stepping below 01.01.1900 empties the field.
  f.Key(TDateKey::Down, false);
  EXPECT_EQ(f.Mask(), "$$.$$.$$$$");
  // PageDown on the empty field gives 30.12.2078, the last date the rules accept.
  f.Key(TDateKey::PageDown, false);
  EXPECT_EQ(f.Mask(), "30.12.2078");
  f.Key(TDateKey::PageUp, false);  // beyond 2078 the year wraps to 1900
  EXPECT_EQ(f.Mask(), "30.01.1900");
  f.SetDate(EncodeDate(15, 1, 1900));
  // PageDown from January 1900 wraps to December 2078 and keeps day 15.
  f.Key(TDateKey::PageDown, false);
  EXPECT_EQ(f.Mask(), "15.12.2078");
  for (int i = 0; i < 15; ++i) f.Key(TDateKey::Up, false);
  // Fifteen days up from the 15th reach the 30th, the last accepted day.
  EXPECT_EQ(f.Mask(), "30.12.2078");
  f.Key(TDateKey::Up, false);  // past the last day number
  EXPECT_EQ(f.Mask(), "$$.$$.$$$$");
}

TEST_F(DateMask, TodayKeysAndSetDate) {
  TDateMaskCore f('/');
  int changes = 0;
  f.onChange = [&] { ++changes; };
  f.Key(TDateKey::Today, false);
  EXPECT_EQ(f.Mask(), "10/12/2026");
  EXPECT_EQ(changes, 1);
  // Here a space works like the Today key. The field already shows today, so neither notifies.
  f.TypeChar(' ');  // already today: nothing
  f.Key(TDateKey::Today, false);
  EXPECT_EQ(changes, 1);
  // The cast reduces the value modulo 65536. With today in December 2026 this sets 1 December
  // 2026, and the change notifies once.
  f.SetDate(static_cast<uint16_t>(65536 + rdThisMonth));  // the first day of its range
  EXPECT_EQ(f.Mask(), "01/12/2026");
  EXPECT_EQ(changes, 2);
  f.SetDate(65400);  // no date: empty, no notification
  EXPECT_EQ(f.Mask(), "$$/$$/$$$$");
  EXPECT_EQ(f.StoredDate(), 0);
  EXPECT_EQ(changes, 2);
}

TEST_F(DateMask, DeletingClosesUpTheParts) {
  TDateMaskCore f('.');
  f.SetDate(EncodeDate(12, 3, 2026));
  f.Key(TDateKey::Home, false);
  // Delete at place 1 removes the '1' of "12". The day's '2' moves left and an empty place
  // follows.
  f.Key(TDateKey::Delete, false);
  EXPECT_EQ(f.Mask(), "2$.03.2026");
  f.Key(TDateKey::End, false);  // year complete: the end
  EXPECT_EQ(f.Caret().caret, 11);
  f.Key(TDateKey::Left, false);
  f.Key(TDateKey::Left, false);
  f.Key(TDateKey::Left, false);  // before "026"
  f.Key(TDateKey::Backspace, false);
  // Backspace removes the year's first '2'. "026" closes up to the left, an empty place is added
  // at the end, and the caret stays at 7.
  EXPECT_EQ(f.Mask(), "2$.03.026$");
  EXPECT_EQ(f.Caret().caret, 7);
  f.Key(TDateKey::Backspace, false);  // the start of the year: the month's last digit
  EXPECT_EQ(f.Mask(), "2$.0$.026$");
  EXPECT_EQ(f.Caret().caret, 5);
  // A selection is emptied and closes up.
  f.SetDate(EncodeDate(12, 3, 2026));
  f.Key(TDateKey::Home, false);
  f.Key(TDateKey::Right, true);
  f.Key(TDateKey::Right, true);
  f.Key(TDateKey::Right, true);
  // The selection from place 1 to 4 covers "12.0". Typing empties it, '7' becomes the day, and the
  // month's remaining '3' closes up to its first place.
  f.TypeChar('7');  // replaces "12.0" by 7
  EXPECT_EQ(f.Mask(), "7$.3$.2026");
}

TEST(Calendar, MonthGridStartsOnMonday) {
  // December 2026 begins on a Tuesday.
  const auto cells = CalendarMonth(12, 2026);
  // Cell 0 is Monday 30 November, shown outside the month, because 1 December falls on Tuesday in
  // cell 1.
  EXPECT_FALSE(cells[0].inMonth);
  EXPECT_EQ(cells[0].day, 30);
  EXPECT_EQ(cells[0].date, EncodeDate(30, 11, 2026));
  EXPECT_TRUE(cells[1].inMonth);
  EXPECT_EQ(cells[1].date, EncodeDate(1, 12, 2026));
  EXPECT_EQ(cells[31].date, EncodeDate(31, 12, 2026));
  EXPECT_EQ(cells[32].date, EncodeDate(1, 1, 2027));
  // Cell 41 is the last of six weeks of seven days, in January.
  EXPECT_FALSE(cells[41].inMonth);
  // January 1900 begins on a Monday; December 2078 runs past the last date.
  EXPECT_EQ(CalendarMonth(1, 1900)[0].date, 1);
  const auto last = CalendarMonth(12, 2078);
  int outside = 0;
  // Cells past the last date carry date 0.
  for (const auto& c : last) outside += c.date == 0;
  EXPECT_GT(outside, 0);
  // Monday to Wednesday take cells 0–2, so 1 February 2024, a Thursday, is cell 3.
  EXPECT_EQ(CalendarMonth(2, 2024)[3].day, 1);  // Thursday 1 February 2024
}

// ---- The date/time line -------------------------------------------------------

TEST(DateTimeLine, ChecksGiveTheFirstFailingRule) {
  const TDTFormat date{dtDate, false, '.'};
  const TDTFormat time{dtTime, false, ':'};
  const TDTFormat timeSec{dtTime, true, ':'};
  // Order of checks, shown by the cases: a non-digit counts as empty. The year is checked before
  // the month, so month 13 in 2079 reports the year. The month is checked before the day, and the
  // hour before the minute and second. A leading space counts as a one-digit part.
  const struct {
    const TDTFormat* f;
    const char* text;
    int code;
  } cases[] = {
      {&date, "  .  .    ", dtErrEmpty},
      {&date, "", dtErrEmpty},
      {&date, "1x.02.2026", dtErrEmpty},
      {&date, "01.02.1899", dtErrYear},
      {&date, "01.13.2079", dtErrYear},
      {&date, "01.13.2026", dtErrMonth},
      {&date, "29.02.2026", dtErrDay},
      {&date, "29.02.2024", dtOk},
      {&date, "00.02.2024", dtErrDay},
      {&date, "31.12.2078", dtErrDay},
      {&date, "30.12.2078", dtOk},
      {&date, " 1.01.1900", dtOk},
      {&time, "24:00", dtErrHour},
      {&time, "23:60", dtErrMinute},
      {&time, "23:59", dtOk},
      {&time, "7 :05", dtOk},
      {&timeSec, "23:59:60", dtErrSecond},
      {&timeSec, "25:61:61", dtErrHour},
      {&time, "  :  ", dtErrEmpty},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckDTText(c.text, *c.f), c.code) << c.text;
  int s = -1, l = -1;
  // The selection counts from 0 in the text: the year starts at 6 and is 4 long, the minutes start
  // at 3 and are 2 long.
  DTErrorSelection(dtErrYear, &s, &l);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(l, 4);
  DTErrorSelection(dtErrMinute, &s, &l);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(l, 2);
}

TEST(DateTimeLine, LeavingCompletesTheText) {
  const TDTFormat date{dtDate, false, '.'};
  const TDTFormat time{dtTime, true, ':'};
  // The third argument supplies missing parts. Year "7" becomes 2007, and a blank month and year
  // come from it. A blank day with a given month stays blank.
  EXPECT_EQ(CompleteDTText("5 .3 .7   ", date, "10.12.2026"), "05.03.2007");
  EXPECT_EQ(CompleteDTText("5 .3 .85  ", date, "10.12.2026"), "05.03.1985");
  EXPECT_EQ(CompleteDTText("5 .3 .78  ", date, "10.12.2026"), "05.03.2078");
  EXPECT_EQ(CompleteDTText("5 .  .    ", date, "10.12.2026"), "05.12.2026");
  EXPECT_EQ(CompleteDTText("  .03.    ", date, "10.12.2026"), "  .03.2026");
  EXPECT_EQ(CompleteDTText("7 :  :  ", time, "12:34:56"), "07:34:56");
}

TEST(DateTimeLine, TypingOvertypesAndJumps) {
  const TDTFormat date{dtDate, false, '.'};
  TDTLine line;
  line.text = EmptyDTMask(date);
  // A separator character, here '/', pads the single day digit and jumps to the month at 0-based
  // caret 3. Only filling the last place returns true.
  EXPECT_FALSE(DTTypeChar(line, '5', date));
  EXPECT_FALSE(DTTypeChar(line, '/', date));
  EXPECT_EQ(line.text, "05.  .    ");
  EXPECT_EQ(line.caret, 3);
  // Typing past the month jumps over the separator, so "1220" fills month 12 and year 20, with the
  // caret at 8.
  for (char c : std::string("1220")) DTTypeChar(line, c, date);
  EXPECT_EQ(line.text, "05.12.20  ");
  EXPECT_EQ(line.caret, 8);
  DTTypeChar(line, '2', date);
  EXPECT_TRUE(DTTypeChar(line, '6', date));  // the last place
  EXPECT_EQ(line.text, "05.12.2026");
  DTLeft(line, date, false);
  EXPECT_EQ(line.caret, 9);
  DTBackspace(line, date);  // "2" before the caret; the part closes up
  EXPECT_EQ(line.text, "05.12.206 ");
  EXPECT_EQ(line.caret, 8);
  DTHome(line, false);
  DTRight(line, date, false);
  DTRight(line, date, false);
  EXPECT_EQ(line.caret, 3);
  // At the start of the month Backspace crosses the separator and deletes the day's '5', leaving a
  // blank in its place.
  DTBackspace(line, date);  // skips the separator
  EXPECT_EQ(line.text, "0 .12.206 ");
  DTEnd(line, false);
  EXPECT_EQ(line.caret, 1);
  // ':' is accepted even with a date format, while letters are refused.
  EXPECT_FALSE(DTAcceptsChar('a', date));
  EXPECT_TRUE(DTAcceptsChar(':', date));
}

}  // namespace
