// What the numeric field does with its number and its text, without any
// window: rounding, formatting with separators, parsing, the range and
// change checks, and every edit a keystroke, the clipboard or the spin button
// makes. TEdNum (Edit.h) only translates keys and mouse into these calls and
// draws the text; tests drive this class directly.
//
// Values are long double, the 80-bit extended type the field was designed
// around: 18 significant digits fit, so every whole number of the decimal
// mode's range (up to 10^18 - 1) is exact.
//
// Rounding and formatting work on the value's 18 significant decimal digits,
// not on its binary expansion: 2.12 is stored as 2.1199999... or
// 2.1200000...4 in binary, and rounding that up to two decimals must still
// give 2.12, not 2.13.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "EditCaret.h"

enum TEditMode { enLongint, enExtended };
enum TRoundType { RoundDefault, RoundUp, RoundDown };

constexpr long double kLongintMin = -2147483648.0L;
constexpr long double kLongintMax = 2147483647.0L;
constexpr long double kExtendedMin = -999999999999999999.0L;
constexpr long double kExtendedMax = 999999999999999999.0L;
constexpr int kNumTextMax = 43;  // characters of the formatted number
constexpr int kMaxDecimals = 18;

// ---- Separators --------------------------------------------------------------

// The program-wide decimal and thousands separators, initialised from the
// platform's locale values. Fields may replace them (see NumSeparators).
struct TProgramSeparators {
  char decimal;
  char thousands;
};
TProgramSeparators& ProgramNumberSeparators();

struct TNumSeparators {
  char minus = '-';
  char decimal = ',';
  char thousands = ' ';
};
// The separators a field uses, taken when it measures its font. A thousands
// separator that could be mistaken for part of a number (a digit, the minus
// sign, the decimal separator or one of the caret marks "M", "N", "S") is
// replaced by a space; then a decimal separator that is a digit, the minus
// sign, a mark or the thousands separator is replaced by ",". Replacements
// are written back to the program-wide separators, so every field agrees.
TNumSeparators TakeNumSeparators();

// ---- Numbers and texts ---------------------------------------------------------

// x rounded to n decimals (0..18) by the rounding type; a step away from zero
// follows the sign of x also when the rounded digits are 0 (-0.004 rounded
// up to 2 decimals is -0.01). NaN and infinities come back unchanged.
long double RoundValue(long double x, int decimals, TRoundType how);

// Fixed-point text of y with 18 significant digits and the given decimals,
// "NAN", "INF" or "-INF"; at most kNumTextMax characters.
std::string FormatFixed(long double y, int decimals, char decimalSep);

// "." as decimal separator, up to 18 decimals, trailing zeros and a trailing
// "." removed (1.5, 2).
std::string DotText(long double v);

// A number with "." as decimal separator (an optional sign, digits, at most
// one "."); false for anything else, the empty text included.
bool ParseDotText(std::string_view text, long double* out);

// ---- The field ---------------------------------------------------------------

// Result codes of SetValue, SetMax and SetMin.
enum : int {
  nrOk = 0,
  nrRefused = 1,  // OnEdNumChange said no
  nrNaN = -1,
  nrInf = -2,
  nrNegInf = -3,
  nrAboveBound = -5,  // SetMax: above the mode's bound
  nrBelowBound = -6,  // SetMin: below the mode's bound
  nrCrossed = -7,     // SetMax below MinRange, SetMin above MaxRange
  nrAboveMax = -8,    // a value above MaxRange; SetMax below the value
  nrBelowMin = -9,    // a value below MinRange; SetMin above the value
};

// Keys the field handles itself (the widget maps its key events onto them).
enum class TNumKey { Left, Right, Home, End, Up, Down, Backspace, Delete, Copy, Cut, Paste };

class TNumEditCore {
 public:
  // Consulted before any change of Value: (old, new) -> accept.
  std::function<bool(long double oldValue, long double newValue)> onEdNumChange;
  // After every stored change.
  std::function<void()> onChange;

  TNumEditCore();

  // ---- Properties
  long double Value() const { return value_; }
  const std::string& Text() const { return text_; }
  const TEditCaret& Caret() const { return caret_; }
  TEditCaret& Caret() { return caret_; }
  long double MaxRange() const { return max_; }
  long double MinRange() const { return min_; }
  TEditMode EditMode() const { return mode_; }
  int SizeDecimal() const { return decimals_; }
  bool PerzistentDecimal() const { return persistent_; }
  TRoundType RoundType() const { return round_; }
  bool ReadOnly() const { return readOnly_; }
  bool SkipZero() const { return skipZero_; }
  const TNumSeparators& Separators() const { return seps_; }

  int SetValue(long double x);
  int SetMax(long double x);
  int SetMin(long double x);
  void SetEditMode(TEditMode mode);
  void SetSizeDecimal(int n);
  void SetPerzistentDecimal(bool on);
  void SetRoundType(TRoundType how) { round_ = how; }
  void SetReadOnly(bool on);
  void SetSkipZero(bool on) { skipZero_ = on; }
  // Takes new separators and rewrites the text with them.
  void SetSeparators(const TNumSeparators& seps);

  // Text forms with "." as decimal separator.
  std::string ValuStr() const { return DotText(value_); }
  std::string MaxRangeStr() const { return DotText(max_); }
  std::string MinRangeStr() const { return DotText(min_); }
  void SetValuStr(std::string_view text);
  void SetMaxRangeStr(std::string_view text);
  void SetMinRangeStr(std::string_view text);

  // Selects everything and deletes it as a user edit; returns the caret.
  int Clear();

  // ---- User input. Each returns true when it changed text, value, caret or
  // selection (the widget repaints).
  bool TypeChar(char c);
  // shift: extend the selection with caret moves, and the Shift+Delete copy.
  // clipboard: text to paste (Paste); receives the copied text (Copy, Cut,
  // Shift+Delete) and is left alone otherwise.
  bool Key(TNumKey key, bool shift, std::string* clipboard = nullptr);
  // Pastes clipboard text: only its digits and program-wide decimal
  // separators count, the result replaces the whole value.
  void Paste(std::string_view clipboardText);
  // Spin up or down, wrapping at the range's ends.
  void Spin(bool up);
  // The selected characters.
  std::string SelectedText() const;

  // The mode's own bounds.
  long double ModeMin() const { return mode_ == enLongint ? kLongintMin : kExtendedMin; }
  long double ModeMax() const { return mode_ == enLongint ? kLongintMax : kExtendedMax; }

 private:
  int Check(long double y) const;
  // Replaces the selection (or inserts at the caret) with s as a user edit;
  // false when refused.
  bool Edit(const std::string& s);
  // Stores a text, raw or marked with kMark where the caret goes, and value.
  void Store(std::string marked, long double v, bool notify);
  std::string Normalised(std::string marked) const;  // decimals, as text rules say
  std::string WithThousands(const std::string& marked) const;
  std::string WithoutThousands() const;
  bool ParseText(const std::string& marked, long double* out) const;
  int DecimalPos() const;  // 1-based index of the decimal separator, 0 when none

  std::string text_ = "1";
  long double value_ = 1;
  long double max_ = kLongintMax;
  long double min_ = kLongintMin;
  TEditMode mode_ = enLongint;
  int decimals_ = 0;
  bool persistent_ = true;
  TRoundType round_ = RoundDefault;
  bool readOnly_ = false;
  bool skipZero_ = false;
  TNumSeparators seps_;
  TEditCaret caret_;
};
