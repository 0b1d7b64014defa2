/*
 * Implements the date field's editing on its 10-character mask without any window. The helpers in
 * the anonymous namespace read the day, month and year parts, test whether a partly typed mask can
 * still become a date, and close up parts after a deletion. TDateMaskCore applies each character
 * or key to a working copy, commits the copy only when it can still lead to a date, and then calls
 * Follow, which copies the mask's date into stored_ and raises onChange. Today's day is kept
 * process-wide in an atomic. CalendarMonth builds the 6 x 7 grid of the pop-up on its own.
 */
#include "DateMaskCore.h"

#include <atomic>

#include "PREVDtTm.h"

namespace {

// -1 means the clock has not been read yet; EdDateToday replaces it once, and SetEdDateToday
// overrides it at any time.
std::atomic<int> gToday{-1};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Mask index (0-based) of caret position / mask position p (1-based).
std::size_t Ix(int p) { return static_cast<std::size_t>(p - 1); }

// A two-digit part at mask index i: its number, or -1 with an empty place.
int Part2(const std::string& m, std::size_t i) {
  // Any non-digit in either place, not only kEmptyDigit, gives -1: "5$" reads as -1, "05" as 5.
  if (!IsDigit(m[i]) || !IsDigit(m[i + 1])) return -1;
  return (m[i] - '0') * 10 + (m[i + 1] - '0');
}

// Reads indices 6..9 as one number; a single empty place makes the whole year -1, so "20$$" gives
// -1 and "2024" gives 2024.
int Year(const std::string& m) {
  int y = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (!IsDigit(m[i])) return -1;
    y = y * 10 + (m[i] - '0');
  }
  return y;
}

// Whether the mask can still become a date: empty places read as day 1,
// month 1 and, for an incomplete year, 2004 (a leap year, so that 29.02 can
// be typed before the year).
bool CanBecomeDate(const std::string& m) {
  // An EncodeDate result of 0 counts as no date. Example: "29.02.$$$$" tries 29.02.2004 and
  // passes; "30.02.$$$$" fails, so the digit that made it is refused.
  const int d = Part2(m, 0), mo = Part2(m, 3), y = Year(m);
  return EncodeDate(d < 0 ? 1 : d, mo < 0 ? 1 : mo, y < 0 ? 2004 : y) != 0;
}

// A day or month part whose first place is empty takes its second digit.
void CloseUpPart(std::string& m, std::size_t i) {
  if (m[i] == kEmptyDigit && m[i + 1] != kEmptyDigit) {
    m[i] = m[i + 1];
    m[i + 1] = kEmptyDigit;
  }
}

// Keeps the typed year digits in their order, moves them to the front and pads with empty places:
// "2$2$" becomes "22$$".
void CloseUpYear(std::string& m) {
  std::string digits;
  for (std::size_t i = 6; i < 10; ++i) {
    if (m[i] != kEmptyDigit) digits += m[i];
  }
  digits.resize(4, kEmptyDigit);
  m.replace(6, 4, digits);
}

bool PartEmpty(const std::string& m, std::size_t i) { return m[i] == kEmptyDigit && m[i + 1] == kEmptyDigit; }

// Deletes the digit at mask position p: a day or month part closes up to its
// first place, the year's following digits move left.
void DeleteDigit(std::string& m, int p) {
  // Positions 3 and 6 are separators and fall through both branches untouched. Example: deleting
  // position 1 of "15" gives "$5", which closes up to "5$".
  if (p <= 2 || (p >= 4 && p <= 5)) {
    m[Ix(p)] = kEmptyDigit;
    CloseUpPart(m, p <= 2 ? 0 : 3);
  } else if (p >= 7 && p <= 10) {
    // The digits after p shift one place left and the last place empties: deleting position 8 of
    // "2024" gives "224$".
    for (int i = p; i < 10; ++i) m[Ix(i)] = m[Ix(i + 1)];
    m[9] = kEmptyDigit;
  }
}

}  // namespace

// The compare-exchange stores the clock's day only while the value is still -1, so a day set by
// SetEdDateToday in the meantime wins; the reload picks up whichever value is stored.
uint16_t EdDateToday() {
  int t = gToday.load();
  if (t < 0) {
    const int now = TodayDate();
    gToday.compare_exchange_strong(t, now);
    t = gToday.load();
  }
  return static_cast<uint16_t>(t);
}

void SetEdDateToday(uint16_t day) { gToday.store(day); }

// With '.' this gives "$$.$$.$$$$"; the separators sit at indices 2 and 5.
std::string EmptyDateMask(char sep) { return std::string("$$") + sep + "$$" + sep + "$$$$"; }

// Anything but a full 10-character mask with every digit typed reads as 0, and so does a complete
// mask for which EncodeDate gives 0.
uint16_t MaskDate(const std::string& mask) {
  if (mask.size() != 10) return 0;
  const int d = Part2(mask, 0), m = Part2(mask, 3), y = Year(mask);
  if (d < 0 || m < 0 || y < 0) return 0;
  return EncodeDate(d, m, y);
}

// A mask without any typed digit is accepted unchanged. Otherwise a day digit is required; a
// single day or month digit gets a leading 0, and an empty month takes today's month. Exactly two
// year digits typed in the first two places get a century: "24" becomes 2024 and "85" becomes
// 1985. Any other empty year places take today's digit at the same place, so "2$$$" with today in
// 2025 becomes "2025".
bool CompleteDateMask(std::string& mask, uint16_t today) {
  if (mask.size() != 10) return false;
  if (PartEmpty(mask, 0) && PartEmpty(mask, 3) && mask.substr(6) == "$$$$") return true;
  const std::string now = DateText(today, mask[2]);
  if (PartEmpty(mask, 0)) return false;
  if (mask[1] == kEmptyDigit) {
    mask[1] = mask[0];
    mask[0] = '0';
  }
  if (PartEmpty(mask, 3)) {
    // The copied parts come from fixed positions of now, so a date text of any other length fails
    // the completion.
    if (now.size() != 10) return false;
    mask.replace(3, 2, now.substr(3, 2));
  } else if (mask[4] == kEmptyDigit) {
    mask[4] = mask[3];
    mask[3] = '0';
  }
  int typed = 0;
  for (std::size_t i = 6; i < 10; ++i) typed += mask[i] != kEmptyDigit;
  if (typed == 2 && mask[6] != kEmptyDigit && mask[7] != kEmptyDigit) {
    const int yy = (mask[6] - '0') * 10 + (mask[7] - '0');
    mask.replace(6, 4, std::to_string(yy < 79 ? 2000 + yy : 1900 + yy));
  } else {
    for (std::size_t i = 6; i < 10; ++i) {
      if (mask[i] != kEmptyDigit) continue;
      if (now.size() != 10) return false;
      mask[i] = now[i];
    }
  }
  return MaskDate(mask) != 0;
}

// ---- The field ---------------------------------------------------------------

TDateMaskCore::TDateMaskCore(char sep) : sep_(sep), mask_(EmptyDateMask(sep)) {}

// LastCaret moves between 11 and 7 here, so the caret is clamped again and the selection dropped.
void TDateMaskCore::SetSizeType(bool on) {
  sizeType_ = on;
  caret_.caret = ValidCaret(caret_.caret);
  caret_.Drop();
}

// Example with the year shown and mask "05.03.20$$": i = 11 is clamped to 11, and the year walk
// stops at the first empty place, 9, which becomes the result; i = 3 becomes 4.
int TDateMaskCore::ValidCaret(int i) const {
  i = std::clamp(i, 1, LastCaret());
  if (i == 3 || i == 6) ++i;
  // Inside the year the caret stands at most on the first empty place.
  if (i > 7) {
    int p = 7;
    while (p < 11 && mask_[Ix(p)] != kEmptyDigit) ++p;
    i = std::min(i, p);
  }
  return i;
}

// Decoding and encoding again normalises a relative code to a real day; stored_ is updated before
// onChange runs. The empty case returns without notifying.
void TDateMaskCore::SetDate(uint16_t n) {
  if (n == stored_) return;
  const TDate d = DecodeDate(n, EdDateToday());
  const uint16_t day = EncodeDate(d.day, d.month, d.year);
  if (day == 0) {
    mask_ = EmptyDateMask(sep_);
    stored_ = 0;
    caret_.caret = 1;
    caret_.Drop();
    return;
  }
  mask_ = DateText(day, sep_);
  stored_ = day;
  caret_.caret = LastCaret();
  caret_.Drop();
  if (onChange) onChange();
}

// Notifies only when the mask's date differs from stored_, so repeated calls after one edit raise
// onChange once.
void TDateMaskCore::Follow() {
  const uint16_t v = GetDate();
  if (v == stored_) return;
  stored_ = v;
  if (onChange) onChange();
}

// Empties positions SelLo..SelHi-1 except the separators, then closes up every part so the
// remaining digits stand at its front.
void TDateMaskCore::EmptySelection(std::string& m) const {
  for (int p = caret_.SelLo(); p < caret_.SelHi() && p <= 10; ++p) {
    if (p != 3 && p != 6) m[Ix(p)] = kEmptyDigit;
  }
  CloseUpPart(m, 0);
  CloseUpPart(m, 3);
  CloseUpYear(m);
}

int TDateMaskCore::RightFrom(int i, std::string& m) const {
  int next = i;
  switch (i) {
    case 1: next = 2; break;
    case 2:
    case 5: {
      // Leaving the second place completes a single digit ("5$" -> "05"); a
      // lone 0 stays as typed, "00" is no day or month.
      const std::size_t at = i == 2 ? 0 : 3;
      // "0$" is left as typed because padding it would give the impossible "00".
      if (m[at] != kEmptyDigit && m[at] != '0' && m[at + 1] == kEmptyDigit) {
        m[at + 1] = m[at];
        m[at] = '0';
      }
      next = i == 2 ? 4 : 7;
      break;
    }
    case 4: next = 5; break;
    default:
      // The caret moves within the year only past a typed digit, so it never passes the first
      // empty year place.
      if (i >= 7 && i <= 10 && m[Ix(i)] != kEmptyDigit) next = i + 1;
      break;
  }
  // Without the year LastCaret is 7, so leaving the month stops at 7.
  return std::min(next, LastCaret());
}

// Jumps over the separators: from 4 to 2 and from 7 to 5.
int TDateMaskCore::LeftFrom(int i) const {
  if (i <= 1) return 1;
  if (i == 4) return 2;
  if (i == 7) return 5;
  return i - 1;
}

// Returns true for every non-digit, so only a refused digit makes the field beep.
bool TDateMaskCore::TypeChar(char c) {
  if (c == ' ') {
    if (stored_ != EdDateToday()) SetDate(EdDateToday());
    return true;
  }
  if (c == ',' || c == '.' || c == ':' || c == ';' || c == sep_) {
    const int i = caret_.caret;
    const bool inDay = (i == 1 || i == 2) && !PartEmpty(mask_, 0);
    const bool inMonth = (i == 4 || i == 5) && !PartEmpty(mask_, 3);
    if (inDay || inMonth) {
      int p = RightFrom(i, mask_);
      // From a first place, RightFrom runs twice so the part is completed and left: at caret 1
      // with day "15" the caret goes to 2 and then to 4.
      if (i == 1 || i == 4) p = RightFrom(p, mask_);
      caret_.MoveTo(p, false);
      Follow();
    }
    return true;
  }
  if (!IsDigit(c)) return true;
  // Edits go to m; mask_ changes only after the checks below pass, so a refused digit leaves the
  // field untouched.
  std::string m = mask_;
  int at = caret_.caret;
  if (caret_.HasSelection()) {
    EmptySelection(m);
    at = caret_.SelLo();
    // Checks the insertion point again against the emptied copy, as ValidCaret does for mask_.
    if (at == 3 || at == 6) ++at;
    if (at > 7) {
      int p = 7;
      while (p < 10 && m[Ix(p)] != kEmptyDigit) ++p;
      at = std::min(at, p);
    }
  }
  // At a part's first place the typed digit goes in front and the old first digit moves to the
  // second place: typing 1 before "5$" gives "15".
  if (at == 1 || at == 4) {
    m[Ix(at) + 1] = m[Ix(at)];
    m[Ix(at)] = c;
  } else if (at == 2 || at == 5 || at == 10) {
    m[Ix(at)] = c;
  } else if (at >= 7 && at <= 9 && sizeType_) {
    for (int i = 10; i > at; --i) m[Ix(i)] = m[Ix(i - 1)];
    m[Ix(at)] = c;
  } else {
    return false;  // after the last place, or the hidden year
  }
  if (at == 10 && !sizeType_) return false;
  // Refuses a digit that cannot lead to a date, such as a 3 in front of a typed "1" when the month
  // is already 02.
  if (!CanBecomeDate(m)) return false;
  mask_ = m;
  caret_.caret = RightFrom(at, mask_);
  caret_.Drop();
  Follow();
  return true;
}

// StepMonth does not notify; Key calls Follow after it. An empty field gets day 1 going forward
// and kLastDayNumber going back.
void TDateMaskCore::StepMonth(int k) {
  const uint16_t v = GetDate();
  if (v == 0) {
    mask_ = DateText(k > 0 ? 1 : kLastDayNumber, sep_);
    return;
  }
  TDate d = DecodeDate(v);
  d.month += k;
  if (d.month > 12) {
    d.month = 1;
    ++d.year;
  } else if (d.month < 1) {
    d.month = 12;
    --d.year;
  }
  // The year wraps around the range 1900..2078. When EncodeDate gives 0 for the stepped day, month
  // and year, the mask is emptied.
  if (d.year > 2078) d.year = 1900;
  if (d.year < 1900) d.year = 2078;
  const uint16_t n = EncodeDate(d.day, d.month, d.year);
  mask_ = n ? DateText(n, sep_) : EmptyDateMask(sep_);
}

void TDateMaskCore::Key(TDateKey key, bool shift) {
  // Right and the deletions work on the copy m; the Right key commits it even when the caret does
  // not move, to keep RightFrom's padding.
  std::string m = mask_;
  int c = caret_.caret;
  switch (key) {
    case TDateKey::Left: caret_.MoveTo(LeftFrom(c), shift); break;
    case TDateKey::Right: {
      const int p = RightFrom(c, m);
      mask_ = m;
      caret_.MoveTo(p, shift);
      break;
    }
    case TDateKey::Home: caret_.MoveTo(1, shift); break;
    case TDateKey::End: {
      int p = 7;
      while (p < 11 && mask_[Ix(p)] != kEmptyDigit) ++p;
      caret_.MoveTo(std::min(p, LastCaret()), shift);
      break;
    }
    case TDateKey::Up:
    case TDateKey::Down: {
      // On an empty field Down gives -1, the code of today.
      const uint16_t v = GetDate();
      const uint16_t n = static_cast<uint16_t>(key == TDateKey::Up ? v + 1 : v - 1);
      const TDate d = DecodeDate(n, EdDateToday());
      const uint16_t day = EncodeDate(d.day, d.month, d.year);
      mask_ = day ? DateText(day, sep_) : EmptyDateMask(sep_);
      caret_.MoveTo(ValidCaret(c), false);
      break;
    }
    case TDateKey::PageUp:
    case TDateKey::PageDown:
      StepMonth(key == TDateKey::PageUp ? 1 : -1);
      caret_.MoveTo(ValidCaret(c), false);
      break;
    case TDateKey::Backspace:
    case TDateKey::Delete: {
      // Writes the edited copy and puts the caret on a position that is valid for the new mask.
      const auto commit = [&](int at) {
        mask_ = m;
        caret_.MoveTo(ValidCaret(at), false);
      };
      if (caret_.HasSelection()) {
        EmptySelection(m);
        commit(caret_.SelLo());
        break;
      }
      if (key == TDateKey::Delete) {
        // Delete after the last place (caret 11) does nothing.
        if (c > 10) break;
      } else if (c <= 1) {
        break;
      } else if (c == 4 || c == 7) {
        // At the start of a part: the last digit of the part before.
        const int at = c == 4 ? 1 : 4;
        // Example: Backspace at 7 with month "03" deletes position 5; with month "3$" it deletes
        // position 4.
        c = m[Ix(at + 1)] != kEmptyDigit ? at + 1 : at;
      } else {
        c = LeftFrom(c);
      }
      DeleteDigit(m, c);
      commit(c);
      break;
    }
    case TDateKey::Today:
      if (stored_ != EdDateToday()) SetDate(EdDateToday());
      break;
  }
  // Without Shift every key ends with no selection, including the ones that only move the caret.
  if (!shift) caret_.Drop();
  Follow();
}

// The mask keeps whatever completion reached, even when ok is false; the stored date then follows
// it, 0 for a wrong date.
bool TDateMaskCore::Leave() {
  const bool ok = CompleteDateMask(mask_, EdDateToday());
  caret_.caret = ValidCaret(caret_.caret);
  caret_.Drop();
  Follow();
  return ok;
}

// ---- Calendar pop-up ------------------------------------------------------

std::array<TCalendarCell, 42> CalendarMonth(int month, int year) {
  std::array<TCalendarCell, 42> cells{};
  const int pm = month == 1 ? 12 : month - 1, py = month == 1 ? year - 1 : year;
  const int nm = month == 12 ? 1 : month + 1, ny = month == 12 ? year + 1 : year;
  const int dim = DaysInMonth(month, year), pdim = DaysInMonth(pm, py);
  // Weekday of the first: Zeller-free, from the civil calendar (also for
  // months outside the day numbers' range).
  static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const int yy = month < 3 ? year - 1 : year;
  const int sunday0 = (yy + yy / 4 - yy / 100 + yy / 400 + t[month - 1] + 1) % 7;
  const int w = (sunday0 + 6) % 7;  // 0 = Monday
  for (int i = 0; i < 42; ++i) {
    TCalendarCell& c = cells[static_cast<std::size_t>(i)];
    if (i < w) {
      c.day = pdim - w + 1 + i;
      c.date = EncodeDate(c.day, pm, py);
    } else if (i - w < dim) {
      c.day = i - w + 1;
      c.inMonth = true;
      c.date = EncodeDate(c.day, month, year);
    } else {
      c.day = i - w - dim + 1;
      c.date = EncodeDate(c.day, nm, ny);
    }
  }
  return cells;
}

// Indexed by month - 1.
const char* const kCzechMonthNames[12] = {
    "Leden",    "Únor",  "Březen", "Duben", "Květen",   "Červen",
    "Červenec", "Srpen", "Září",   "Říjen", "Listopad", "Prosinec",
};
