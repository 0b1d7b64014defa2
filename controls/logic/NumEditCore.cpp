/*
 * Implements the numeric field's core: converting a long double to and from an 18-digit decimal
 * string, rounding on those digits, formatting and parsing texts, and every change TNumEditCore
 * makes. A user edit runs through Edit, which rebuilds the text with the kMark letter where the
 * caret goes; Normalised trims or pads the decimals, ParseText turns the result into a value,
 * Check tests the range and onEdNumChange, and Store saves text, value and caret and calls
 * onChange. The setters reach Store the same way from a formatted text. The stored text carries
 * thousands separators, which are stripped before any parse or rebuild.
 */
#include "NumEditCore.h"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Platform.h"

namespace {

// Marks where the caret goes while a text is rebuilt: separators never take
// this letter (TakeNumSeparators), so it cannot be mistaken for one.
constexpr char kMark = 'M';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C locale for number conversions: the widgets' process runs under the
// user's locale, whose decimal point may be ",".
locale_t CLocale() {
  // Created once, on the first call, and kept for the life of the process; strtold_l with it
  // always reads "." as the radix, whatever the user's locale.
  static const locale_t loc = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return loc;
}

// |x| as decimal digits: value = digits[0..point) "." digits[point..].
struct TDigits {
  bool neg = false;
  std::string digits;
  int point = 0;
};

// "%.17Le" prints one digit before the radix and 17 after, so 18 significant digits. For 0.004:
// "4.000...e-03" gives exp -3, digits "00" + "4000...", point 0, which reads as .004.
TDigits ToDigits(long double x) {
  TDigits d;
  // signbit keeps the sign of -0 too, so a rounding step away from zero still gets the minus.
  d.neg = std::signbit(x);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(x));
  // "d.ddddde+XX" (the radix character may be the locale's).
  std::string mant;
  const char* p = buf;
  // Takes only the digits, so the radix character the locale printed is skipped.
  for (; *p && *p != 'e'; ++p) {
    if (IsDigit(*p)) mant += *p;
  }
  const int exp = *p == 'e' ? std::atoi(p + 1) : 0;
  if (exp >= 0) {
    d.digits = mant;
    d.point = exp + 1;
  } else {
    d.digits = std::string(static_cast<std::size_t>(-exp - 1), '0') + mant;
    d.point = 0;
  }
  return d;
}

// Keeps `decimals` decimals of d, deciding about the cut digits by how
// (on the magnitude: the sign stays as it is).
void RoundDigits(TDigits& d, int decimals, TRoundType how) {
  // keep counts the integer digits plus the wanted decimals. For -0.004 with 2 decimals and
  // RoundUp: keep 2 gives "00", cut "4000..." is not all zeros, so "01" with the sign kept, -0.01.
  const std::size_t keep = static_cast<std::size_t>(d.point + decimals);
  // Pads with zeros when the digit string is shorter than the wanted length.
  if (d.digits.size() < keep) d.digits.append(keep - d.digits.size(), '0');
  const std::string cut = d.digits.substr(keep);
  d.digits.resize(keep);
  bool up = false;
  switch (how) {
    case RoundDefault: up = !cut.empty() && cut[0] >= '5'; break;
    case RoundUp: up = cut.find_first_not_of('0') != std::string::npos; break;
    case RoundDown: break;
  }
  if (!up) return;
  std::size_t i = d.digits.size();
  // Carries from the last kept digit: "19" becomes "20"; "99" becomes "00", and the loop's end
  // then prepends a 1 and moves the point, giving 9.9 at 0 decimals as 10. When keep is 0 the loop
  // never runs and the 1 is prepended directly.
  while (i > 0) {
    --i;
    if (d.digits[i] != '9') {
      ++d.digits[i];
      return;
    }
    d.digits[i] = '0';
  }
  d.digits.insert(d.digits.begin(), '1');
  ++d.point;
}

bool AllZero(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

// Leading zeros go; an empty or all-zero integer part gives "0".
std::string IntPart(const TDigits& d) {
  std::string s = d.digits.substr(0, static_cast<std::size_t>(d.point));
  const std::size_t nz = s.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : s.substr(nz);
}

// Builds "[-]int.frac" and parses it in the C locale; an empty fraction leaves "1.", which
// strtold_l reads as 1.
long double FromDigits(const TDigits& d) {
  std::string s = d.neg ? "-" : "";
  s += IntPart(d);
  s += '.';
  s += d.digits.substr(static_cast<std::size_t>(d.point));
  return ::strtold_l(s.c_str(), nullptr, CLocale());
}

std::string Without(const std::string& s, char c) {
  std::string out;
  for (char ch : s) {
    if (ch != c) out += ch;
  }
  return out;
}

}  // namespace

// ---- Separators --------------------------------------------------------------

TProgramSeparators& ProgramNumberSeparators() {
  // Read once from the platform; TakeNumSeparators may overwrite its fields later.
  static TProgramSeparators seps{plat::LocaleSeparators().decimal, plat::LocaleSeparators().thousands};
  return seps;
}

TNumSeparators TakeNumSeparators() {
  TProgramSeparators& p = ProgramNumberSeparators();
  // The thousands separator is fixed first, against the current decimal, then the decimal against
  // the possibly new thousands: both ' ' keeps thousands ' ' and turns decimal into ','.
  const auto confusing = [](char c, char other) {
    return IsDigit(c) || c == '-' || c == 'M' || c == 'N' || c == 'S' || c == other;
  };
  if (confusing(p.thousands, p.decimal)) p.thousands = ' ';
  if (confusing(p.decimal, p.thousands)) p.decimal = ',';
  return TNumSeparators{'-', p.decimal, p.thousands};
}

// ---- Numbers and texts ---------------------------------------------------------

long double RoundValue(long double x, int decimals, TRoundType how) {
  // NaN and infinities would have no digits to round.
  if (!std::isfinite(x)) return x;
  TDigits d = ToDigits(x);
  RoundDigits(d, std::clamp(decimals, 0, kMaxDecimals), how);
  return FromDigits(d);
}

std::string FormatFixed(long double y, int decimals, char decimalSep) {
  if (std::isnan(y)) return "NAN";
  if (std::isinf(y)) return y < 0 ? "-INF" : "INF";
  TDigits d = ToDigits(y);
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  RoundDigits(d, decimals, RoundDefault);
  // The sign is printed only when some kept digit is nonzero: -0.001 at 2 decimals prints "0,00",
  // not "-0,00".
  std::string s = d.neg && !AllZero(d.digits) ? "-" : "";
  s += IntPart(d);
  if (decimals > 0) {
    s += decimalSep;
    s += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  // Cuts the text to kNumTextMax characters.
  if (s.size() > kNumTextMax) s.resize(kNumTextMax);
  return s;
}

std::string DotText(long double v) {
  // Texts without "." here are the NaN and infinity words, which are returned as they are;
  // trimming then turns "1.500..." into "1.5" and "2.000..." into "2".
  std::string s = FormatFixed(v, kMaxDecimals, '.');
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// An optional sign, then only digits and at most one "."; "+", "." and "1e5" fail, "-1.5" passes.
bool ParseDotText(std::string_view text, long double* out) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int digits = 0, points = 0;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (IsDigit(text[j])) ++digits;
    else if (text[j] == '.') ++points;
    else return false;
  }
  if (digits == 0 || points > 1) return false;
  *out = ::strtold_l(std::string(text).c_str(), nullptr, CLocale());
  return true;
}

// ---- The field ---------------------------------------------------------------

TNumEditCore::TNumEditCore() : seps_(TakeNumSeparators()) { caret_.caret = 2; }

int TNumEditCore::DecimalPos() const {
  const std::size_t p = text_.rfind(seps_.decimal);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// The range is tested first; onEdNumChange is asked only when the value would actually change.
int TNumEditCore::Check(long double y) const {
  if (y < min_) return nrBelowMin;
  if (y > max_) return nrAboveMax;
  if (onEdNumChange && y != value_ && !onEdNumChange(value_, y)) return nrRefused;
  return nrOk;
}

// With 0 decimals everything from the last decimal separator on is dropped, the mark kept at the
// end if it was there. Otherwise at most decimals_ digits follow the separator and the mark passes
// without counting: 2 decimals turn "12,3M45" into "12,3M4".
std::string TNumEditCore::Normalised(std::string s) const {
  const std::size_t p = s.rfind(seps_.decimal);
  if (decimals_ == 0) {
    if (p == std::string::npos) return s;
    const bool mark = s.find(kMark, p) != std::string::npos;
    s.resize(p);
    if (mark) s += kMark;
    return s;
  }
  if (p == std::string::npos) {
    // Without persistent decimals a text with no separator stays a whole number; with them a
    // separator and zeros are added.
    if (!persistent_) return s;
    s += seps_.decimal;
  }
  const std::size_t sep = s.rfind(seps_.decimal);
  std::string out = s.substr(0, sep + 1);
  int count = 0;
  for (std::size_t i = sep + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == kMark) out += c;
    else if (count < decimals_) {
      out += c;
      ++count;
    }
  }
  if (persistent_) out.append(static_cast<std::size_t>(decimals_ - count), '0');
  return out;
}

// Walks the integer part from the right, counting digits only, so a minus sign or the mark never
// shifts the groups: "1234567,5" becomes "1 234 567,5".
std::string TNumEditCore::WithThousands(const std::string& s) const {
  std::size_t end = s.rfind(seps_.decimal);
  if (end == std::string::npos) end = s.size();
  std::string rev;
  int count = 0;
  for (std::size_t i = end; i-- > 0;) {
    const char c = s[i];
    if (IsDigit(c)) {
      // A separator goes before every fourth, seventh... digit from the right; "1M234" becomes "1M
      // 234", keeping the caret after the 1.
      if (count > 0 && count % 3 == 0) {
        // The caret stays before the separator, next to the digit it follows.
        if (!rev.empty() && rev.back() == kMark) rev.insert(rev.size() - 1, 1, seps_.thousands);
        else rev += seps_.thousands;
      }
      ++count;
    }
    rev += c;
  }
  return std::string(rev.rbegin(), rev.rend()) + s.substr(end);
}

std::string TNumEditCore::WithoutThousands() const { return Without(text_, seps_.thousands); }

// Maps the field's own characters to "." and "-": "-1 234,5" becomes "-1234.5" before
// ParseDotText.
bool TNumEditCore::ParseText(const std::string& marked, long double* out) const {
  std::string s = Without(Without(marked, kMark), seps_.thousands);
  bool digits = false;
  for (char& c : s) {
    if (c == seps_.decimal) c = '.';
    else if (c == seps_.minus) c = '-';
    digits = digits || IsDigit(c);
  }
  // An empty text, a lone sign or a lone separator stand for 0.
  if (!digits) {
    for (char c : s) {
      // A text with no digits other than signs and separators is refused.
      if (c != '-' && c != '.') return false;
    }
    *out = 0;
    return true;
  }
  return ParseDotText(s, out);
}

// The caret goes to the 1-based index of the mark, or after the last character when there is none;
// the selection is dropped.
void TNumEditCore::Store(std::string marked, long double v, bool notify) {
  const std::size_t m = marked.find(kMark);
  if (m != std::string::npos) marked.erase(m, 1);
  text_ = Without(marked, kMark);
  value_ = v;
  caret_.caret = m == std::string::npos ? static_cast<int>(text_.size()) + 1 : static_cast<int>(m) + 1;
  caret_.Drop();
  if (notify && onChange) onChange();
}

bool TNumEditCore::Edit(const std::string& s) {
  const int len = static_cast<int>(text_.size());
  // lo and hi bound the replaced characters as 1-based indexes; a plain caret gives the empty
  // range lo == hi.
  const int lo = caret_.HasSelection() ? caret_.SelLo() : caret_.caret;
  const int hi = caret_.HasSelection() ? caret_.SelHi() : caret_.caret;
  std::string raw;
  // Rebuilds the text from scratch without thousands separators, putting s and the mark before
  // index lo.
  for (int i = 1; i <= len; ++i) {
    if (i == lo) raw += s + kMark;
    const char c = text_[static_cast<std::size_t>(i - 1)];
    if (c == seps_.thousands) continue;
    // Selected characters are dropped, except a persistent decimal separator, which survives any
    // deletion.
    if (i >= lo && i < hi && !(persistent_ && c == seps_.decimal)) continue;
    raw += c;
  }
  // A caret after the last character (len + 1) is never met in the loop.
  if (lo > len) raw += s + kMark;
  // Every minus is removed and one put in front: typing "-" at the end of "12" gives "-12M", and a
  // second minus at the front of "-12" collapses into one.
  if (raw.find(seps_.minus) != std::string::npos) raw = seps_.minus + Without(raw, seps_.minus);
  raw = Normalised(raw);
  // The mark takes one character, so it is not counted against kNumTextMax.
  if (raw.size() - 1 > kNumTextMax) return false;
  long double v = 0;
  if (!ParseText(raw, &v)) return false;
  if (Check(v) != nrOk) return false;
  // Thousands separators are put back only on success; a refused edit leaves text, value and caret
  // as they were.
  Store(WithThousands(raw), v, true);
  return true;
}

int TNumEditCore::SetValue(long double x) {
  const long double y = RoundValue(x, decimals_, round_);
  const std::string s = FormatFixed(y, decimals_, seps_.decimal);
  // Non-finite values are recognised by their formatted text.
  if (s == "NAN") return nrNaN;
  if (s == "INF") return nrInf;
  if (s == "-INF") return nrNegInf;
  // Compares the unrounded x with the current value: only an exact match returns without checking
  // or storing.
  if (x == value_) return nrOk;
  if (const int r = Check(y)) return r;
  Store(WithThousands(Normalised(s)), y, true);
  return nrOk;
}

// The order of the tests decides the code: with value 50 and MinRange 0, SetMax(40) gives
// nrAboveMax but SetMax(-5) gives nrCrossed.
int TNumEditCore::SetMax(long double x) {
  if (x == max_) return nrOk;
  if (x > ModeMax()) return nrAboveBound;
  if (x < min_) return nrCrossed;
  if (x < value_) return nrAboveMax;
  max_ = x;
  return nrOk;
}

int TNumEditCore::SetMin(long double x) {
  if (x == min_) return nrOk;
  if (x < ModeMin()) return nrBelowBound;
  if (x > max_) return nrCrossed;
  if (x > value_) return nrBelowMin;
  min_ = x;
  return nrOk;
}

void TNumEditCore::SetEditMode(TEditMode mode) {
  if (mode == mode_) return;
  // The extended mode only widens the bounds; text and decimals stay.
  if (mode == enExtended) {
    mode_ = enExtended;
    min_ = kExtendedMin;
    max_ = kExtendedMax;
    return;
  }
  // Switching to the integer mode is silently skipped when the value does not fit 32 bits;
  // otherwise the range is reset to the full integer bounds.
  if (value_ < kLongintMin || value_ > kLongintMax) return;
  mode_ = enLongint;
  min_ = kLongintMin;
  max_ = kLongintMax;
  decimals_ = 0;
  // The decimals cut from the text leave the value the text now shows.
  const std::string s = WithThousands(Normalised(WithoutThousands()));
  long double v = 0;
  // Falls back to the truncated value when the cut text does not parse.
  if (!ParseText(s, &v)) v = std::trunc(value_);
  const bool changed = v != value_;
  Store(s, v, changed);
}

void TNumEditCore::SetSizeDecimal(int n) {
  // Ignored in the integer mode, for counts outside 0..18 and for the current count.
  if (mode_ == enLongint || n < 0 || n > kMaxDecimals || n == decimals_) return;
  decimals_ = n;
  // 2.125 going to 2 decimals with RoundDefault rounds to 2.13, differs from the value and so is
  // stored and reported.
  const long double v = RoundValue(value_, n, round_);
  if (v != value_) {
    // Cutting the text would show a different number than the rounded value.
    Store(WithThousands(Normalised(FormatFixed(v, n, seps_.decimal))), v, true);
  } else {
    // The value is unchanged, so only the text is redone, padded or cut to the new count, without
    // onChange.
    Store(WithThousands(Normalised(WithoutThousands())), v, false);
  }
}

void TNumEditCore::SetPerzistentDecimal(bool on) {
  if (on == persistent_) return;
  persistent_ = on;
  // Turning it on adds a separator and zeros; turning it off keeps the current text, since
  // Normalised then only cuts extra digits.
  Store(WithThousands(Normalised(WithoutThousands())), value_, false);
}

void TNumEditCore::SetReadOnly(bool on) {
  readOnly_ = on;
  if (on) caret_.Drop();
}

void TNumEditCore::SetSeparators(const TNumSeparators& seps) {
  // Each character is mapped once, so swapping "." and "," works; "1 234,5" with thousands "." and
  // decimal "," becomes "1.234,5". The value is unchanged.
  for (char& c : text_) {
    if (c == seps_.thousands) c = seps.thousands;
    else if (c == seps_.decimal) c = seps.decimal;
  }
  seps_ = seps;
}

// An empty text sets 0; a text ParseDotText refuses is ignored, and SetValue's result code is
// dropped.
void TNumEditCore::SetValuStr(std::string_view text) {
  if (text.empty()) {
    SetValue(0);
    return;
  }
  long double v = 0;
  if (ParseDotText(text, &v)) SetValue(v);
}

void TNumEditCore::SetMaxRangeStr(std::string_view text) {
  long double v = 0;
  // An empty text resets the limit to the mode's own bound.
  if (text.empty()) SetMax(ModeMax());
  else if (ParseDotText(text, &v)) SetMax(v);
}

void TNumEditCore::SetMinRangeStr(std::string_view text) {
  long double v = 0;
  if (text.empty()) SetMin(ModeMin());
  else if (ParseDotText(text, &v)) SetMin(v);
}

int TNumEditCore::Clear() {
  caret_.SelectAll(static_cast<int>(text_.size()));
  // An empty text parses as 0, so the edit fails when 0 is out of range or refused; the selection
  // is then dropped with the caret at the end.
  if (!Edit("")) caret_.Drop();
  return caret_.caret;
}

std::string TNumEditCore::SelectedText() const {
  if (!caret_.HasSelection()) return {};
  return text_.substr(static_cast<std::size_t>(caret_.SelLo() - 1),
                      static_cast<std::size_t>(caret_.SelHi() - caret_.SelLo()));
}

bool TNumEditCore::TypeChar(char c) {
  if (readOnly_) return false;
  if (c == ',' || c == '.' || c == seps_.decimal) {
    if (decimals_ == 0) return false;
    // With a separator already present the caret only jumps behind it: in "12,50" DecimalPos is 3
    // and the caret goes to 4.
    if (const int dp = DecimalPos()) {
      caret_.MoveTo(dp + 1, false);
      return true;
    }
    return Edit(std::string(1, seps_.decimal));
  }
  if (c == seps_.minus) {
    if (text_.empty()) return false;
    if (Edit(std::string(1, seps_.minus))) return true;
    // The edit may fail for the selection it replaces; the sign alone may not.
    if (text_[0] == seps_.minus || Check(-value_) != nrOk) return false;
    // The caret moves one place right to stay next to the same digit after the sign is inserted.
    const int caret = caret_.caret + 1;
    text_.insert(text_.begin(), seps_.minus);
    value_ = -value_;
    caret_.caret = caret;
    caret_.Drop();
    if (onChange) onChange();
    return true;
  }
  if (c == '+') {
    if (text_.empty()) return false;
    if (caret_.HasSelection()) Edit("");
    // A leading minus is removed only when the negated value passes Check; the caret goes to 1
    // either way.
    if (!text_.empty() && text_[0] == seps_.minus && Check(-value_) == nrOk) {
      text_.erase(0, 1);
      value_ = -value_;
      if (onChange) onChange();
    }
    caret_.caret = 1;
    caret_.Drop();
    return true;
  }
  if (IsDigit(c)) {
    if (!caret_.HasSelection() && caret_.caret == 1 && !text_.empty() && text_[0] == seps_.minus)
      caret_.caret = 2;
    return Edit(std::string(1, c));
  }
  return false;
}

bool TNumEditCore::Key(TNumKey key, bool shift, std::string* clipboard) {
  // The snapshot is compared at the end to report any change, and restored when a single-character
  // delete is refused.
  const TEditCaret before = caret_;
  const std::string textBefore = text_;
  const int len = static_cast<int>(text_.size());
  // A read-only field moves its caret but never builds a selection.
  const bool extend = shift && !readOnly_;
  // Deletes the one character at index i as a user edit.
  const auto deleteAt = [&](int i) {
    caret_.selActive = true;
    caret_.selStart = i;
    caret_.selEnd = i + 1;
    if (!Edit("")) caret_ = before;
  };
  switch (key) {
    case TNumKey::Left:
      if (caret_.caret > 1) caret_.MoveTo(caret_.caret - 1, extend);
      break;
    case TNumKey::Right:
      if (caret_.caret <= len) caret_.MoveTo(caret_.caret + 1, extend);
      break;
    case TNumKey::Home: caret_.MoveTo(1, extend); break;
    case TNumKey::End: caret_.MoveTo(len + 1, extend); break;
    case TNumKey::Up:
    case TNumKey::Down: Spin(key == TNumKey::Up); break;
    case TNumKey::Backspace: {
      if (readOnly_) break;
      if (caret_.HasSelection()) {
        Edit("");
        break;
      }
      if (caret_.caret <= 1) break;
      const char c = text_[static_cast<std::size_t>(caret_.caret - 2)];
      // Over a thousands or persistent decimal separator Backspace only moves the caret: in "1
      // 234" with the caret at 3 it goes to 2.
      if (c == seps_.thousands || (persistent_ && c == seps_.decimal)) --caret_.caret;
      else deleteAt(caret_.caret - 1);
      break;
    }
    case TNumKey::Delete: {
      if (readOnly_) break;
      if (caret_.HasSelection()) {
        if (shift && clipboard) *clipboard = SelectedText();
        Edit("");
        break;
      }
      if (caret_.caret > len) break;
      const char c = text_[static_cast<std::size_t>(caret_.caret - 1)];
      if (c == seps_.thousands || (persistent_ && c == seps_.decimal)) ++caret_.caret;
      else deleteAt(caret_.caret);
      break;
    }
    case TNumKey::Cut:
      if (readOnly_ || !caret_.HasSelection()) break;
      if (clipboard) *clipboard = SelectedText();
      Edit("");
      break;
    case TNumKey::Copy:
      if (!readOnly_ && caret_.HasSelection() && clipboard) *clipboard = SelectedText();
      break;
    case TNumKey::Paste:
      if (!readOnly_ && clipboard) Paste(*clipboard);
      break;
  }
  // Without Shift any selection left by the key is dropped.
  if (!shift) caret_.Drop();
  return text_ != textBefore || caret_.caret != before.caret ||
         caret_.HasSelection() != before.HasSelection() || caret_.selStart != before.selStart ||
         caret_.selEnd != before.selEnd;
}

void TNumEditCore::Paste(std::string_view clipboardText) {
  if (readOnly_) return;
  // Only digits and the program-wide decimal separator are kept: "-1 234,5" with decimal ","
  // becomes "1234.5", so the minus is lost, and a text with no digits becomes 0.
  const char programDecimal = ProgramNumberSeparators().decimal;
  std::string s;
  for (char c : clipboardText) {
    if (IsDigit(c)) s += c;
    else if (c == programDecimal) s += '.';
  }
  SetValuStr(s);
}

void TNumEditCore::Spin(bool up) {
  if (readOnly_) return;
  // Steps by 1 and wraps only from exactly max_ to min_ or from exactly min_ to max_.
  const auto step = [&](long double v) {
    if (up) return v == max_ ? min_ : v + 1;
    return v == min_ ? max_ : v - 1;
  };
  long double n = step(value_);
  // With the range -1..1, spinning up from -1 skips 0 and lands on 1.
  if (skipZero_ && n == 0) n = step(n);
  SetValue(n);
}
