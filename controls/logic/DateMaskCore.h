// What the date field does with its day-month-year mask, without any window:
// typing into the mask (refusing a digit that cannot lead to a real date),
// stepping by day and month, today's date, completing the mask when the
// field is left, and the month grid of the calendar pop-up. TEdDate
// (Edit.h) translates keys and mouse into these calls and draws the mask.
//
// The mask has 10 positions: 1-2 day, 3 separator, 4-5 month, 6 separator,
// 7-10 year. An empty digit position holds "$". The caret stands before a
// digit position (1, 2, 4, 5, 7..10) or after the last (11).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "EditCaret.h"

constexpr char kEmptyDigit = '$';

// The day the date fields count as today: taken from the clock the first
// time it is asked for and kept for the rest of the run (a field left open
// over midnight keeps offering the day the program started). Tests set it.
uint16_t EdDateToday();
void SetEdDateToday(uint16_t day);

// The empty mask with the given separator.
std::string EmptyDateMask(char sep);

// The mask read as a date: 0 when it holds an empty position or no real date.
uint16_t MaskDate(const std::string& mask);

// What leaving the field makes of a mask: completed in place from today's
// date text (today given as a day number). False when the date is wrong (no
// day digit, or no real date after completing); the empty mask is right and
// stays empty.
bool CompleteDateMask(std::string& mask, uint16_t today);

enum class TDateKey { Left, Right, Home, End, Up, Down, PageUp, PageDown, Backspace, Delete, Today };

class TDateMaskCore {
 public:
  // The change notification (raised after the stored date was updated).
  std::function<void()> onChange;

  explicit TDateMaskCore(char sep);

  const std::string& Mask() const { return mask_; }
  char Separator() const { return sep_; }
  const TEditCaret& Caret() const { return caret_; }
  TEditCaret& Caret() { return caret_; }
  uint16_t StoredDate() const { return stored_; }
  bool SizeType() const { return sizeType_; }
  void SetSizeType(bool on);

  // The mask read as a date (0 when empty or not a date).
  uint16_t GetDate() const { return MaskDate(mask_); }
  // Shows day number n (a relative code as the first day of its range); a
  // number that is no date empties the mask and sets the stored date 0
  // without notification. Nothing when n equals the stored date.
  void SetDate(uint16_t n);

  // A typed character. Returns false when a digit was refused (the field
  // beeps); other characters that do nothing return true.
  bool TypeChar(char c);
  void Key(TDateKey key, bool shift);
  // Leaving the field: completes the mask; false when the date is wrong.
  // The stored date follows the mask (0 for a wrong date) with notification.
  bool Leave();

  // Caret positions: the last one it may take (11, or 7 without the year),
  // and a position moved onto the nearest digit position.
  int LastCaret() const { return sizeType_ ? 11 : 7; }
  int ValidCaret(int i) const;

 private:
  // After a key or character: the stored date follows the mask.
  void Follow();
  void EmptySelection(std::string& m) const;
  // Caret one place right from i as the Right key moves it, completing a
  // single digit of the part it leaves in m. Returns the new position.
  int RightFrom(int i, std::string& m) const;
  int LeftFrom(int i) const;
  void StepMonth(int k);

  char sep_;
  std::string mask_;
  uint16_t stored_ = 0;
  bool sizeType_ = true;
  TEditCaret caret_;
};

// ---- Calendar pop-up ------------------------------------------------------

// One month's grid: 6 rows of 7 days, Monday first; the first day of the
// month stands in the column of its weekday, the cells before and after it
// hold days of the neighbouring months (day number 0 where those fall
// outside the representable dates).
struct TCalendarCell {
  uint16_t date = 0;
  int day = 0;
  bool inMonth = false;
};
std::array<TCalendarCell, 42> CalendarMonth(int month, int year);

extern const char* const kCzechMonthNames[12];  // UTF-8: "Leden" .. "Prosinec"
