/*
 * Converts between calendar dates and 16-bit day numbers counted from 1 January 1900, between
 * times of day and minute or second counts, and between both and their texts. DaysFromCivil and
 * CivilFromDays do range arithmetic in 64 bits for any year. EncodeDate builds day numbers with
 * its own formula, and decoding goes back through kDayZero. RelativeRange turns a relative code
 * into a clamped day range around today; DecodeDate takes the first day of that range, and
 * DateText and ParseDate map codes to and from keyword texts. Every read of the current date or
 * time goes through ReadClock, so a clock set with SetDateClock replaces the system clock for
 * TodayDate, NowTime and everything that calls them.
 */
#include "PREVDtTm.h"

#include <atomic>
#include <cstdio>

namespace {

// The clock override; nullptr means the system clock. It is held atomically, so a store by
// SetDateClock and a load by a reader never see a partly written pointer.
std::atomic<TDateClock> gClock{nullptr};

plat::LocalDateTime ReadClock() {
  const TDateClock clock = gClock.load();
  return clock ? clock() : plat::Now();
}

// Days since 1 January 1970 of a proleptic Gregorian date, for any year; used
// for range arithmetic where dates may fall outside 1900..2078.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day falls at the end of the counted year.
  y -= m <= 2;
  // Rounds toward minus infinity for negative years, so each 400-year era holds exactly 146097
  // days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day within the March-based year: 1 March gives 0, and 1 January (m + 9 = 10) gives (1530 + 2)
  // / 5 = 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: shifts back to the March-based era count, then derives the year of the
// era, the day of the year and the month.
TDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 move into the next civil year of the March-based count.
  return {d, m, static_cast<int>(yoe + era * 400 + (m <= 2))};
}

// Day number 0 is 31 December 1899, so Serial(1, 1, 1900) is 1 and a day number decodes as
// kDayZero + n.
constexpr int64_t kDayZero = DaysFromCivil(1899, 12, 31);

// Day number of any date, not limited to the representable range.
int64_t Serial(int d, int m, int y) { return DaysFromCivil(y, m, d) - kDayZero; }

// Cuts a range to day numbers 1 .. kLastDayNumber. A range wholly outside gives {0, 0}: last week
// seen from day 1 is -6 .. 0, which becomes 1 .. 0.
TDayRange Clamp(int64_t first, int64_t last) {
  if (first < 1) first = 1;
  if (last > kLastDayNumber) last = kLastDayNumber;
  if (first > last) return {};
  return {static_cast<uint16_t>(first), static_cast<uint16_t>(last)};
}

// Month m of year y moved by k months.
void AddMonths(int& m, int& y, int k) {
  // Linear month index. January 2024 moved by -1 gives idx 24288 - 1 = 24287, which is year 2023,
  // month 12.
  const int idx = y * 12 + (m - 1) + k;
  y = idx / 12;
  m = idx % 12 + 1;
}

// From the first day of m/y to the last day of the month count - 1 later. For example, (4, 2024,
// 3) spans 1 April to 30 June 2024, clamped.
TDayRange MonthsRange(int m, int y, int count) {
  int lm = m, ly = y;
  AddMonths(lm, ly, count - 1);
  return Clamp(Serial(1, m, y), Serial(DaysInMonth(lm, ly), lm, ly));
}

// Relative code as -15 .. -1, or 0 when it is none.
int NormaliseCode(int code) {
  // Accepts a code either signed or as it is stored in a day number: 65535 becomes -1.
  if (code >= 65521 && code <= 65535) code -= 65536;
  return code >= -15 && code <= -1 ? code : 0;
}

// Code page 1250 keywords, indexed by -code - 1.
const std::string_view kKeywords[15] = {
    "dnes",
    "v\xE8"
    "era",
    "z\xED"
    "tra",
    "tento t\xFD"
    "den",
    "minul\xFD t\xFD"
    "den",
    "p\xF8\xED\x9At\xED t\xFD"
    "den",
    "tento m\xECs\xED"
    "c",
    "minul\xFD m\xECs\xED"
    "c",
    "p\xF8\xED\x9At\xED m\xECs\xED"
    "c",
    "toto \xE8tvrtlet\xED",
    "minul\xE9 \xE8tvrtlet\xED",
    "p\xF8\xED\x9At\xED \xE8tvrtlet\xED",
    "tento rok",
    "minul\xFD rok",
    "p\xF8\xED\x9At\xED rok",
};

// Two (or four) decimal digits at text[pos..], or -1.
int Digits(std::string_view text, std::size_t pos, std::size_t count) {
  // Also fails when the text is too short. Characters after the digits are not looked at.
  if (text.size() < pos + count) return -1;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

uint16_t EncodeDate(int day, int month, int year) {
  // Impossible dates such as 29 February 2023 are refused here. The linear formula would otherwise
  // give them the number of a real day.
  if (year < 1900 || year > 2078 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year))
    return 0;
  // The formula below counts 1900 as a leap year, so 1 January 1900 would come out as 0. For that
  // reason January and February 1900 are numbered directly; 1 February is 32.
  if (year == 1900 && month == 1) return static_cast<uint16_t>(day);
  if (year == 1900 && month == 2) return static_cast<uint16_t>(day + 31);
  const int mm = month >= 3 ? month - 3 : month + 9;
  const int yy = month >= 3 ? year : year - 1;
  // Day count in March-based years. With the offset, 1 March 1900 gives 60, one after 28 February
  // (59). The modulo keeps the value in 16 bits before the range check.
  const int32_t n = (day + (153 * mm + 2) / 5 + (1461 * yy) / 4 + 26980) % 65536;
  return n <= kLastDayNumber ? static_cast<uint16_t>(n) : 0;
}

bool IsDayNumber(uint16_t n) { return n >= 1 && n <= kLastDayNumber; }

bool IsRelativeDate(uint16_t n) { return n >= 65521; }

TDate DecodeDate(uint16_t n, uint16_t today) {
  // A relative code decodes as the first day of its range. If today is not a day number, that
  // range is {0, 0}, and the result is (0, 0, 0).
  if (IsRelativeDate(n)) n = RelativeRange(n, today).first;
  if (!IsDayNumber(n)) return {};
  return CivilFromDays(kDayZero + n);
}

// The clock is read only for relative codes.
TDate DecodeDate(uint16_t n) { return DecodeDate(n, IsRelativeDate(n) ? TodayDate() : 0); }

// Day 1, 1 January 1900, was a Monday: (1 + 6) % 7 = 0.
int WeekDay(uint16_t n) { return (n + 6) % 7; }

TDayRange RelativeRange(int code, uint16_t today) {
  code = NormaliseCode(code);
  if (code == 0 || !IsDayNumber(today)) return {};
  const int64_t t = today;
  const TDate d = CivilFromDays(kDayZero + t);
  const int w = WeekDay(today);
  // First month of today's quarter: May (5) gives (4 / 3) * 3 + 1 = 4.
  const int quarter = (d.month - 1) / 3 * 3 + 1;
  switch (code) {
    case rdToday: return Clamp(t, t);
    case rdYesterday: return Clamp(t - 1, t - 1);
    case rdTomorrow: return Clamp(t + 1, t + 1);
    // t - w is the Monday of today's week, so weeks run Monday to Sunday.
    case rdThisWeek: return Clamp(t - w, t - w + 6);
    case rdLastWeek: return Clamp(t - w - 7, t - w - 1);
    case rdNextWeek: return Clamp(t - w + 7, t - w + 13);
    case rdThisYear: return MonthsRange(1, d.year, 12);
    case rdLastYear: return MonthsRange(1, d.year - 1, 12);
    case rdNextYear: return MonthsRange(1, d.year + 1, 12);
    default: break;
  }
  // Only month codes (-7 .. -9) and quarter codes (-10 .. -12) get this far. Quarters start from
  // the quarter's first month and span 3 months.
  int m = code <= rdThisQuarter ? quarter : d.month;
  int y = d.year;
  const int span = code <= rdThisQuarter ? 3 : 1;
  switch (code) {
    case rdLastMonth:
    case rdLastQuarter: AddMonths(m, y, -span); break;
    case rdNextMonth:
    case rdNextQuarter: AddMonths(m, y, span); break;
    default: break;
  }
  return MonthsRange(m, y, span);
}

TDayRange RelativeRange(int code) {
  // The code is checked first, so an invalid code does not read the clock.
  return NormaliseCode(code) ? RelativeRange(code, TodayDate()) : TDayRange{};
}

std::string_view RelativeKeyword(int code) {
  code = NormaliseCode(code);
  // -1 selects the first keyword and -15 the last.
  return code ? kKeywords[-code - 1] : std::string_view{};
}

std::string DateText(uint16_t n, char sep) {
  if (IsRelativeDate(n)) return std::string(RelativeKeyword(n));
  if (!IsDayNumber(n)) return {};
  const TDate d = CivilFromDays(kDayZero + n);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d", d.day, sep, d.month, sep, d.year);
  return buf;
}

uint16_t ParseDate(std::string_view text) {
  for (int code = -1; code >= -15; --code) {
    // A keyword gives back its code as a day number: the first keyword gives 65535.
    if (text == kKeywords[-code - 1]) return static_cast<uint16_t>(65536 + code);
  }
  // The separator positions are skipped, so any character is accepted there. EncodeDate then
  // validates the date itself.
  const int d = Digits(text, 0, 2), m = Digits(text, 3, 2), y = Digits(text, 6, 4);
  if (d < 0 || m < 0 || y < 0) return 0;
  return EncodeDate(d, m, y);
}

std::string TimeText(uint32_t value, bool withSeconds, char sep) {
  char buf[16];
  if (withSeconds) {
    // Seconds mode refuses 86400 and above. Minute mode refuses 1440 and above.
    if (value >= 86400) return {};
    std::snprintf(buf, sizeof buf, "%02u%c%02u%c%02u", value / 3600, sep, value / 60 % 60, sep, value % 60);
  } else {
    if (value >= 1440) return {};
    std::snprintf(buf, sizeof buf, "%02u%c%02u", value / 60, sep, value % 60);
  }
  return buf;
}

uint32_t ParseTime(std::string_view text, bool withSeconds) {
  const int h = Digits(text, 0, 2), m = Digits(text, 3, 2);
  const int s = withSeconds ? Digits(text, 6, 2) : 0;
  if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 59)
    return withSeconds ? kInvalidTimeSec : kInvalidTime;
  return withSeconds ? static_cast<uint32_t>(h * 3600 + m * 60 + s) : static_cast<uint32_t>(h * 60 + m);
}

uint16_t TodayDate() {
  const plat::LocalDateTime now = ReadClock();
  return EncodeDate(now.day, now.month, now.year);
}

uint32_t NowTime(bool withSeconds) {
  const plat::LocalDateTime now = ReadClock();
  const uint32_t minutes = static_cast<uint32_t>(now.hour * 60 + now.minute);
  return withSeconds ? minutes * 60 + static_cast<uint32_t>(now.second) : minutes;
}

void SetDateClock(TDateClock clock) { gClock.store(clock); }
