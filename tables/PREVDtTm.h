// Dates as 16-bit day numbers and times as minutes (or seconds) after
// midnight, as table fields, browser cells, date inputs and settings keep
// them; relative-date codes that stand for ranges such as "this month"; and
// their texts. Texts are code page 1250 bytes.
//
// Day numbers: 0 no date; 1 = 1 January 1900 .. 65378 = 30 December 2078;
// 65379 .. 65520 invalid; 65521 .. 65535 (signed -15 .. -1) relative codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform.h"

constexpr uint16_t kNoDate = 0;
constexpr uint16_t kLastDayNumber = 65378;     // 30 December 2078
constexpr uint32_t kInvalidTime = 1440;        // minutes
constexpr uint32_t kInvalidTimeSec = 8640000;  // seconds

// Relative-date codes; as day numbers they are 65536 + code.
enum TRelativeDate : int {
  rdToday = -1,
  rdYesterday = -2,
  rdTomorrow = -3,
  rdThisWeek = -4,
  rdLastWeek = -5,
  rdNextWeek = -6,
  rdThisMonth = -7,
  rdLastMonth = -8,
  rdNextMonth = -9,
  rdThisQuarter = -10,
  rdLastQuarter = -11,
  rdNextQuarter = -12,
  rdThisYear = -13,
  rdLastYear = -14,
  rdNextYear = -15,
};

struct TDate {
  int day = 0, month = 0, year = 0;
  bool operator==(const TDate&) const = default;
};

struct TDayRange {
  uint16_t first = 0, last = 0;  // both 0 when the range has no representable day
  bool operator==(const TDayRange&) const = default;
};

bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int month, int year);

// 0 unless the date is a real date between 1 January 1900 and 30 December
// 2078. 31 December 2078 would be 65379, which is not a day number, so it
// counts as outside the range and gives 0 like any other unrepresentable date.
uint16_t EncodeDate(int day, int month, int year);
// (0, 0, 0) for 0 and invalid numbers; a relative code gives the first day of
// its range, computed from today (the clock, or the given day number).
TDate DecodeDate(uint16_t n);
TDate DecodeDate(uint16_t n, uint16_t today);

bool IsDayNumber(uint16_t n);     // 1 .. 65378
bool IsRelativeDate(uint16_t n);  // 65521 .. 65535

// 0 = Monday .. 6 = Sunday, for day numbers 1 .. 65378.
int WeekDay(uint16_t n);

// The days a relative code stands for, cut to the representable days.
// code: -15 .. -1, or the same as a day number (65521 .. 65535); anything
// else, or a today that is not a day number, gives {0, 0}.
TDayRange RelativeRange(int code);
TDayRange RelativeRange(int code, uint16_t today);
// The code's keyword ("dnes", "včera", ...), empty for anything else.
std::string_view RelativeKeyword(int code);

// dd.mm.yyyy with the given separator; the keyword for a relative code; empty
// for 0 and invalid numbers.
std::string DateText(uint16_t n, char sep = plat::LocaleSeparators().date);
// Characters 1-2 day, 4-5 month, 7-10 year (the separators are not looked
// at); a keyword gives its relative code, so every date text reads back.
// Anything else gives 0.
uint16_t ParseDate(std::string_view text);

// hh:mm (or hh:mm:ss for seconds after midnight); empty from 1440 minutes or
// 86400 seconds on.
std::string TimeText(uint32_t value, bool withSeconds = false, char sep = plat::LocaleSeparators().time);
// Characters 1-2 hours, 4-5 minutes (7-8 seconds). kInvalidTime (or
// kInvalidTimeSec) when a part is missing, not digits, or out of range.
uint32_t ParseTime(std::string_view text, bool withSeconds = false);

// The clock, read on every call: today's day number (0 when the system date
// lies outside 1900 .. 30 December 2078) and the time after midnight.
uint16_t TodayDate();
uint32_t NowTime(bool withSeconds = false);

// Replaces the clock these functions read (tests); nullptr restores the
// system clock.
using TDateClock = plat::LocalDateTime (*)();
void SetDateClock(TDateClock clock);
