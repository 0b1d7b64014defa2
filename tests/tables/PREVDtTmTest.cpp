/*
 * Checks PREVDtTm's day numbers, relative date codes, and date and time texts against std::chrono
 * and against fixed tables. Day numbers run from 1 for 1 January 1900 to 65378 for 30 December
 * 2078, and 0 means no date. The relative codes -1 to -15 are stored as 65536 plus the code, which
 * is 65521 to 65535, and the values in between decode to nothing. A relative code needs a today to
 * resolve, either passed in or read from the clock set by SetDateClock. The PREVDtTmClock fixture
 * replaces that clock with gFakeNow for its tests and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <random>

#include "PREVDtTm.h"
#include "TestText.h"

namespace {

namespace chr = std::chrono;

// The day number by an independent calendar.
int ChronoDayNumber(int d, int m, int y) {
  const chr::sys_days day{chr::year{y} / chr::month{static_cast<unsigned>(m)} /
                          chr::day{static_cast<unsigned>(d)}};
  // sys_days counts from 1970. Subtracting the day before 1 January 1900 makes that date 1.
  // std::chrono uses the proleptic Gregorian calendar, so 1900 has no 29 February: 28.2.1900 is 59
  // and 1.3.1900 is 60.
  const chr::sys_days zero{chr::year{1899} / chr::December / chr::day{31}};
  return static_cast<int>((day - zero).count());
}

using testtext::Cp;

// A clock the tests set.
plat::LocalDateTime gFakeNow{};
// Returns whatever the last Now call stored. The global is shared by the fixture's tests, so each
// test sets it before reading the clock.
plat::LocalDateTime FakeClock() { return gFakeNow; }

class PREVDtTmClock : public ::testing::Test {
 protected:
  // The fake clock is installed before each test and removed after it, so it never stays in place
  // for tests outside this fixture.
  void SetUp() override { SetDateClock(&FakeClock); }
  void TearDown() override { SetDateClock(nullptr); }
  static void Now(int d, int m, int y, int hh = 12, int mm = 0, int ss = 0) {
    // LocalDateTime takes year, month, day, hours, minutes, seconds and a last field left at 0.
    // That is the reverse of Now's day-first argument order.
    gFakeNow = {y, m, d, hh, mm, ss, 0};
  }
};

// ---- Day numbers -----------------------------------------------------------------

TEST(PREVDtTm, KnownDayNumbers) {
  // The rows sit at month, leap-day, century and range edges. 59 and 60 straddle the missing 29
  // February 1900, 36584 is the 29 February 2000 that does exist, and 65378 is the last number.
  const struct {
    int d, m, y;
    uint16_t n;
  } cases[] = {
      {1, 1, 1900, 1},       {31, 1, 1900, 31},    {1, 2, 1900, 32},    {28, 2, 1900, 59},
      {1, 3, 1900, 60},      {31, 12, 1900, 365},  {1, 1, 1901, 366},   {31, 12, 1999, 36524},
      {1, 1, 2000, 36525},   {29, 2, 2000, 36584}, {1, 3, 2000, 36585}, {8, 12, 2026, 46363},
      {30, 12, 2078, 65378},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.d, c.m, c.y), c.n) << c.d << "." << c.m << "." << c.y;
    // Checks the table itself against chrono, so a wrong expected number fails here instead of
    // silently agreeing with a wrong EncodeDate.
    EXPECT_EQ(ChronoDayNumber(c.d, c.m, c.y), c.n) << "test table " << c.d << "." << c.m << "." << c.y;
    EXPECT_EQ(DecodeDate(c.n), (TDate{c.d, c.m, c.y}));
  }
}

// Dates outside the calendar, outside 1900 to 30 December 2078, or built from extreme ints must
// all give 0 rather than overflowing into some valid number.
TEST(PREVDtTm, DatesThatDoNotEncode) {
  const struct {
    int d, m, y;
  } cases[] = {
      {29, 2, 1900},   // 1900 is no leap year
      {31, 12, 2078},  // would be 65379, which is not a day number
      {1, 1, 2079},
      {31, 12, 1899},
      {0, 1, 2000},
      {32, 1, 2000},
      {31, 4, 2000},
      {29, 2, 2001},
      {1, 0, 2000},
      {1, 13, 2000},
      {-1, 1, 2000},
      {1, -1, 2000},
      {INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN, INT_MIN},
      {1, 1, INT_MAX},
      {INT_MAX, 1, 2000},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeDate(c.d, c.m, c.y), 0) << c.d << "." << c.m << "." << c.y;
}

// Walks the calendar day by day from 1 January 1900 to 30 December 2078 and
// checks every day number both ways, against the calendar and the weekdays.
TEST(PREVDtTm, WholeRangeRoundTrips) {
  // d, m and y advance one calendar day per pass using DaysInMonth. ASSERT stops at the first
  // mismatch instead of logging thousands of failures.
  int d = 1, m = 1, y = 1900;
  for (int n = 1; n <= kLastDayNumber; ++n) {
    ASSERT_EQ(EncodeDate(d, m, y), n) << d << "." << m << "." << y;
    ASSERT_EQ(DecodeDate(static_cast<uint16_t>(n)), (TDate{d, m, y})) << n;
    ASSERT_EQ(ChronoDayNumber(d, m, y), n);
    const chr::weekday wd{chr::sys_days{chr::year{y} / chr::month{static_cast<unsigned>(m)} /
                                        chr::day{static_cast<unsigned>(d)}}};
    // chrono's ISO encoding is 1 for Monday through 7 for Sunday, while WeekDay counts from 0 for
    // Monday, hence the minus 1.
    ASSERT_EQ(WeekDay(static_cast<uint16_t>(n)), static_cast<int>(wd.iso_encoding()) - 1) << n;
    if (++d > DaysInMonth(m, y)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
  // After the last number the walk has stepped one day further, to the first date that no longer
  // encodes.
  EXPECT_EQ((TDate{d, m, y}), (TDate{31, 12, 2078}));
}

TEST(PREVDtTm, NoDateAndInvalidNumbersDecodeToNothing) {
  // 0 is no date, 65379 is one past the last day, 65400 lies in between, and 65520 is 65536 minus
  // 16, just below the lowest relative code. None of them is a day or a code.
  for (uint32_t n : {0u, 65379u, 65400u, 65520u}) {
    EXPECT_EQ(DecodeDate(static_cast<uint16_t>(n)), TDate{}) << n;
    EXPECT_EQ(DateText(static_cast<uint16_t>(n), '.'), "") << n;
    EXPECT_FALSE(IsDayNumber(static_cast<uint16_t>(n)));
    EXPECT_FALSE(IsRelativeDate(static_cast<uint16_t>(n)));
  }
  EXPECT_TRUE(IsRelativeDate(65521));
  EXPECT_TRUE(IsRelativeDate(65535));
}

TEST(PREVDtTm, CalendarHelpers) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2078));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInMonth(2, 1900), 28);
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(4, 2026), 30);
  EXPECT_EQ(DaysInMonth(12, 2026), 31);
  // Month numbers outside 1 to 12 give 0 days instead of failing.
  EXPECT_EQ(DaysInMonth(0, 2026), 0);
  EXPECT_EQ(DaysInMonth(13, 2026), 0);
  EXPECT_EQ(WeekDay(1), 0);                         // Monday 1 January 1900
  EXPECT_EQ(WeekDay(EncodeDate(10, 12, 2026)), 3);  // Thursday
  EXPECT_EQ(WeekDay(EncodeDate(13, 12, 2026)), 6);  // Sunday
}

// ---- Relative codes --------------------------------------------------------------

TDayRange R(int d1, int m1, int y1, int d2, int m2, int y2) {
  // Builds the expected range from two calendar dates. Both ends are inclusive, so today alone is
  // {t, t}.
  return {EncodeDate(d1, m1, y1), EncodeDate(d2, m2, y2)};
}

// The test day is a Thursday in the last quarter. Its week runs Monday 7 to Sunday 13 December,
// and quarters are calendar quarters.
TEST(PREVDtTm, RelativeRangesOnAThursdayInDecember) {
  const uint16_t t = EncodeDate(10, 12, 2026);
  const struct {
    int code;
    TDayRange range;
  } cases[] = {
      {rdToday, R(10, 12, 2026, 10, 12, 2026)},    {rdYesterday, R(9, 12, 2026, 9, 12, 2026)},
      {rdTomorrow, R(11, 12, 2026, 11, 12, 2026)}, {rdThisWeek, R(7, 12, 2026, 13, 12, 2026)},
      {rdLastWeek, R(30, 11, 2026, 6, 12, 2026)},  {rdNextWeek, R(14, 12, 2026, 20, 12, 2026)},
      {rdThisMonth, R(1, 12, 2026, 31, 12, 2026)}, {rdLastMonth, R(1, 11, 2026, 30, 11, 2026)},
      {rdNextMonth, R(1, 1, 2027, 31, 1, 2027)},   {rdThisQuarter, R(1, 10, 2026, 31, 12, 2026)},
      {rdLastQuarter, R(1, 7, 2026, 30, 9, 2026)}, {rdNextQuarter, R(1, 1, 2027, 31, 3, 2027)},
      {rdThisYear, R(1, 1, 2026, 31, 12, 2026)},   {rdLastYear, R(1, 1, 2025, 31, 12, 2025)},
      {rdNextYear, R(1, 1, 2027, 31, 12, 2027)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RelativeRange(c.code, t), c.range) << c.code;
    // The same code as a stored day number.
    EXPECT_EQ(RelativeRange(65536 + c.code, t), c.range) << c.code;
    // Decoding a stored code with today t gives the first day of its range, for example the Monday
    // for this week. A plain day number decoded with today 0 does not need today.
    EXPECT_EQ(DecodeDate(static_cast<uint16_t>(65536 + c.code), t), DecodeDate(c.range.first, 0));
  }
}

// Year and month crossings: last quarter seen from February falls in the previous year, this month
// in a leap February ends on the 29th, and a week holding 1 January starts in December.
TEST(PREVDtTm, RelativeRangesAcrossYearsAndMonths) {
  const uint16_t feb = EncodeDate(15, 2, 2024);  // leap February, a Thursday
  EXPECT_EQ(RelativeRange(rdLastQuarter, feb), R(1, 10, 2023, 31, 12, 2023));
  EXPECT_EQ(RelativeRange(rdThisMonth, feb), R(1, 2, 2024, 29, 2, 2024));
  EXPECT_EQ(RelativeRange(rdLastMonth, feb), R(1, 1, 2024, 31, 1, 2024));
  EXPECT_EQ(RelativeRange(rdNextMonth, feb), R(1, 3, 2024, 31, 3, 2024));
  const uint16_t jan1 = EncodeDate(1, 1, 2026);  // a Thursday
  EXPECT_EQ(RelativeRange(rdThisWeek, jan1), R(29, 12, 2025, 4, 1, 2026));
  EXPECT_EQ(RelativeRange(rdYesterday, jan1), R(31, 12, 2025, 31, 12, 2025));
  EXPECT_EQ(RelativeRange(rdLastMonth, jan1), R(1, 12, 2025, 31, 12, 2025));
  // A Sunday and the Monday before it give the same week, so weeks run Monday to Sunday.
  const uint16_t sunday = EncodeDate(13, 12, 2026);
  EXPECT_EQ(RelativeRange(rdThisWeek, sunday), R(7, 12, 2026, 13, 12, 2026));
  const uint16_t monday = EncodeDate(7, 12, 2026);
  EXPECT_EQ(RelativeRange(rdThisWeek, monday), R(7, 12, 2026, 13, 12, 2026));
  const uint16_t nov = EncodeDate(30, 11, 2026);
  EXPECT_EQ(RelativeRange(rdNextQuarter, nov), R(1, 1, 2027, 31, 3, 2027));
  EXPECT_EQ(RelativeRange(rdThisQuarter, EncodeDate(1, 4, 2026)), R(1, 4, 2026, 30, 6, 2026));
}

// Ranges are cut to the days that have a number; one with none is {0, 0}.
TEST(PREVDtTm, RelativeRangesAtTheEdgesOfTheRange) {
  // Day 1 is a Monday, so this week is exactly 1 to 7, while yesterday and last week lie wholly
  // before day 1 and come back empty. Day 100 is in 1900, so last year is empty and this year is
  // {1, 365}.
  EXPECT_EQ(RelativeRange(rdYesterday, 1), TDayRange{});
  EXPECT_EQ(RelativeRange(rdThisWeek, 1), (TDayRange{1, 7}));
  EXPECT_EQ(RelativeRange(rdLastWeek, 1), TDayRange{});
  EXPECT_EQ(RelativeRange(rdLastYear, 100), TDayRange{});
  EXPECT_EQ(RelativeRange(rdThisYear, 100), (TDayRange{1, 365}));
  EXPECT_EQ(RelativeRange(rdTomorrow, kLastDayNumber), TDayRange{});
  // The year 2078 is cut at the last day number, one day short of 31 December.
  EXPECT_EQ(RelativeRange(rdThisYear, kLastDayNumber), (TDayRange{EncodeDate(1, 1, 2078), kLastDayNumber}));
  EXPECT_EQ(RelativeRange(rdThisMonth, kLastDayNumber), (TDayRange{EncodeDate(1, 12, 2078), kLastDayNumber}));
  EXPECT_EQ(RelativeRange(rdNextMonth, kLastDayNumber), TDayRange{});
  EXPECT_EQ(DecodeDate(static_cast<uint16_t>(65536 + rdLastWeek), 1), TDate{});
  // Not a code, or no valid today.
  for (int code : {0, 1, -16, 65520, 65536, INT_MIN, INT_MAX})
    EXPECT_EQ(RelativeRange(code, 1000), TDayRange{}) << code;
  // Today 0 (no date) and 65400 (not a day number) leave nothing to count from.
  EXPECT_EQ(RelativeRange(rdToday, 0), TDayRange{});
  EXPECT_EQ(RelativeRange(rdToday, 65400), TDayRange{});
}

TEST_F(PREVDtTmClock, RelativeCodesReadTheClockWhenResolved) {
  // With the clock at 07:05:09, NowTime gives minutes since midnight, 425, and with true it gives
  // seconds, 25509.
  Now(10, 12, 2026, 7, 5, 9);
  EXPECT_EQ(TodayDate(), EncodeDate(10, 12, 2026));
  EXPECT_EQ(NowTime(), 7 * 60 + 5u);
  EXPECT_EQ(NowTime(true), 7 * 3600 + 5 * 60 + 9u);
  // Without a today argument, ranges and decodes read the installed clock at each call, which is
  // why changing the fake clock below takes effect at once.
  EXPECT_EQ(RelativeRange(rdThisWeek), R(7, 12, 2026, 13, 12, 2026));
  EXPECT_EQ(DecodeDate(static_cast<uint16_t>(65536 + rdThisWeek)), (TDate{7, 12, 2026}));
  Now(20, 2, 2027);  // the next call sees the new day
  EXPECT_EQ(RelativeRange(rdLastQuarter), R(1, 10, 2026, 31, 12, 2026));
  EXPECT_EQ(DecodeDate(static_cast<uint16_t>(65536 + rdToday)), (TDate{20, 2, 2027}));
  // A clock outside the representable days gives no today and no ranges.
  Now(31, 12, 2078);
  // 31 December 2078 has no day number, so TodayDate is 0 and every relative code, 65535 included,
  // resolves to nothing.
  EXPECT_EQ(TodayDate(), 0);
  EXPECT_EQ(RelativeRange(rdToday), TDayRange{});
  EXPECT_EQ(DecodeDate(65535), TDate{});
}

// ---- Texts -----------------------------------------------------------------------

TEST(PREVDtTm, DateTexts) {
  // Texts are a two-digit day and month and a four-digit year joined by the given separator. The
  // one-argument form uses the locale's date separator.
  const uint16_t n = EncodeDate(8, 12, 2026);
  EXPECT_EQ(DateText(n, '.'), "08.12.2026");
  EXPECT_EQ(DateText(n, '/'), "08/12/2026");
  EXPECT_EQ(DateText(1, '.'), "01.01.1900");
  EXPECT_EQ(DateText(kLastDayNumber, '.'), "30.12.2078");
  EXPECT_EQ(DateText(n), DateText(n, plat::LocaleSeparators().date));
  const struct {
    int code;
    const char* keyword;
  } keywords[] = {
      {-1, "dnes"},
      {-2, "včera"},
      {-3, "zítra"},
      {-4, "tento týden"},
      {-5, "minulý týden"},
      {-6, "příští týden"},
      {-7, "tento měsíc"},
      {-8, "minulý měsíc"},
      {-9, "příští měsíc"},
      {-10, "toto čtvrtletí"},
      {-11, "minulé čtvrtletí"},
      {-12, "příští čtvrtletí"},
      {-13, "tento rok"},
      {-14, "minulý rok"},
      {-15, "příští rok"},
  };
  // Each stored code prints as its keyword, and ParseDate turns the keyword back into the same
  // stored code, so relative dates survive a text round trip. Keyword texts are compared after Cp.
  for (const auto& k : keywords) {
    const auto code = static_cast<uint16_t>(65536 + k.code);
    EXPECT_EQ(DateText(code, '.'), Cp(k.keyword)) << k.keyword;
    EXPECT_EQ(RelativeKeyword(k.code), Cp(k.keyword));
    EXPECT_EQ(ParseDate(Cp(k.keyword)), code) << k.keyword;
  }
  // 0 is not a relative code, so it has no keyword.
  EXPECT_EQ(RelativeKeyword(0), "");
}

TEST(PREVDtTm, ParsingDates) {
  const uint16_t n = EncodeDate(8, 12, 2026);
  // ParseDate wants exactly two digits for day and month and four for the year, accepts '.', '/'
  // and '-' between them, and ignores text after the year. Keywords, by contrast, must match
  // exactly, with no trailing space or change of case.
  const struct {
    const char* text;
    uint16_t n;
  } cases[] = {
      {"08.12.2026", n},
      {"08/12/2026", n},
      {"08-12-2026 12:00", n},
      {"29.02.2000", EncodeDate(29, 2, 2000)},
      {"30.12.2078", kLastDayNumber},
      {"01.01.1900", 1},
      {"31.12.2078", 0},
      {"29.02.1900", 0},
      {"8.12.2026", 0},
      {"08.12.26", 0},
      {"08.12.202", 0},
      {"", 0},
      {"  .  .    ", 0},
      {"$$.$$.$$$$", 0},
      {"-1.12.2026", 0},
      {"08.+2.2026", 0},
      {"00.12.2026", 0},
      {"32.12.2026", 0},
      {"08.13.2026", 0},
      {"08.12.1899", 0},
      {"dnes ", 0},
      {"DNES", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDate(c.text), c.n) << '"' << c.text << '"';
  // Every text reads back as the value it came from.
  for (uint32_t v = 0; v <= 65535; ++v) {
    const auto d = static_cast<uint16_t>(v);
    const uint16_t expect = IsDayNumber(d) || IsRelativeDate(d) ? d : 0;
    ASSERT_EQ(ParseDate(DateText(d, '.')), expect) << v;
  }
}

TEST(PREVDtTm, TimeTexts) {
  // Without seconds the value counts minutes below 1440; with seconds it counts seconds below
  // 86400. Out-of-range values, the invalid markers included, give an empty text.
  EXPECT_EQ(TimeText(7 * 60 + 5, false, ':'), "07:05");
  EXPECT_EQ(TimeText(0, false, ':'), "00:00");
  EXPECT_EQ(TimeText(1439, false, ':'), "23:59");
  EXPECT_EQ(TimeText(1440, false, ':'), "");
  EXPECT_EQ(TimeText(UINT32_MAX, false, ':'), "");
  EXPECT_EQ(TimeText(7 * 60 + 5, false, '.'), "07.05");
  EXPECT_EQ(TimeText(7 * 3600 + 5 * 60 + 9, true, ':'), "07:05:09");
  EXPECT_EQ(TimeText(86399, true, ':'), "23:59:59");
  EXPECT_EQ(TimeText(86400, true, ':'), "");
  EXPECT_EQ(TimeText(kInvalidTimeSec, true, ':'), "");
  // The short form uses the locale's time separator and no seconds.
  EXPECT_EQ(TimeText(425), TimeText(425, false, plat::LocaleSeparators().time));
}

TEST(PREVDtTm, ParsingTimes) {
  // Hours and minutes need two digits each. Without seconds, anything after the minutes is
  // ignored, so "07:05:99" gives 425. With seconds, a missing or bad seconds part fails with
  // kInvalidTimeSec.
  const struct {
    const char* text;
    bool seconds;
    uint32_t v;
  } cases[] = {
      {"07:05", false, 425},
      {"07.05", false, 425},
      {"00:00", false, 0},
      {"23:59", false, 1439},
      {"24:00", false, kInvalidTime},
      {"23:60", false, kInvalidTime},
      {"7:05", false, kInvalidTime},
      {"", false, kInvalidTime},
      {"  :  ", false, kInvalidTime},
      {"ab:cd", false, kInvalidTime},
      {"07:5", false, kInvalidTime},
      {"07:05:99", false, 425},
      {"07:05:09", true, 25509},
      {"23:59:59", true, 86399},
      {"07:05:60", true, kInvalidTimeSec},
      {"24:00:00", true, kInvalidTimeSec},
      {"07:05", true, kInvalidTimeSec},
      {"07:05:0x", true, kInvalidTimeSec},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTime(c.text, c.seconds), c.v) << '"' << c.text << '"';
  // Every minute and every second of the day must round-trip through TimeText and ParseTime.
  for (uint32_t v = 0; v < 1440; ++v) ASSERT_EQ(ParseTime(TimeText(v, false, ':')), v);
  for (uint32_t v = 0; v < 86400; ++v) ASSERT_EQ(ParseTime(TimeText(v, true, ':'), true), v);
}

// Whatever arrives (a damaged field, a hand-edited setting) gives a defined
// value, never a crash.
TEST(PREVDtTm, HostileInput) {
  // Seed 5 makes the inputs the same on each run. Strings are 0 to 13 characters, about two in
  // three of them digits and the rest arbitrary bytes, so many come close to valid dates and
  // times.
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 14, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 3 ? '0' + rng() % 10 : rng());
    const uint16_t d = ParseDate(s);
    // Random text may parse only to 0, a day number or a relative code, and ParseTime never
    // returns more than its invalid marker.
    EXPECT_TRUE(d == 0 || IsDayNumber(d) || IsRelativeDate(d));
    EXPECT_LE(ParseTime(s), kInvalidTime);
    EXPECT_LE(ParseTime(s, true), kInvalidTimeSec);
    // The results are ignored here; EncodeDate and RelativeRange only have to return, even for
    // huge or negative arguments.
    EncodeDate(static_cast<int>(rng()), static_cast<int>(rng() % 20) - 3, static_cast<int>(rng()));
    RelativeRange(static_cast<int>(rng()), static_cast<uint16_t>(rng()));
  }
  for (uint32_t v = 0; v <= 65535; ++v) {
    const auto n = static_cast<uint16_t>(v);
    // Every 16-bit value, decoded against an arbitrary today of 40000, must return, print at most
    // 20 characters and give a weekday from 0 to 6.
    DecodeDate(n, 40000);
    ASSERT_LE(DateText(n, '.').size(), 20u);
    ASSERT_LT(WeekDay(n), 7);
  }
}

}  // namespace
