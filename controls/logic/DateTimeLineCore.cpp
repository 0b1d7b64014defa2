/*
 * Implements the date and time line editor over fixed-width text, where an empty place holds a
 * space and each separator position holds f.sep. The parts sit at 0 and 3 with two places each,
 * plus a third at 6 that has four places for a year and two for seconds. The editing functions
 * change a TDTLine (text, caret, selection) in place, and EnsureMask first resets a text whose
 * length does not fit the format. CheckDTText returns an error code; DTErrorSelection turns it
 * into the range to select, and DTErrorMessage into the Czech text. CompleteDTText fills a partly
 * typed line before it is checked.
 */
#include "DateTimeLineCore.h"

#include <algorithm>

#include "PREVDtTm.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct TPart {
  int start, length;
};

// A date always has three parts; a time has three only when it shows seconds.
int PartCount(const TDTFormat& f) { return f.type == dtDate || f.seconds ? 3 : 2; }

TPart PartAt(const TDTFormat& f, int k) {
  if (k == 0) return {0, 2};
  if (k == 1) return {3, 2};
  return {6, f.type == dtDate ? 4 : 2};
}

// The part the 0-based position belongs to; a separator counts to the part
// before it.
int PartOf(const TDTFormat&, int pos) {
  // The positions are 0-based: 0-2 give the first part, 3-5 the second, and anything after that
  // the third.
  if (pos <= 2) return 0;
  if (pos <= 5) return 1;
  return 2;
}

// The part's number, or -1 when it is not one (spaces around it are allowed,
// inside it not).
int PartNumber(const std::string& text, TPart p) {
  // Spaces are trimmed from both ends only: " 5" reads as 5, "5 5" as -1, and an all-blank part as
  // -1.
  std::string s = text.substr(static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.length));
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return -1;
  s = s.substr(a, s.find_last_not_of(' ') - a + 1);
  int v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool PartBlank(const std::string& text, TPart p) {
  for (int i = p.start; i < p.start + p.length; ++i) {
    if (text[static_cast<std::size_t>(i)] != ' ') return false;
  }
  return true;
}

// A two-place part holding one digit gets a leading 0.
void PadPart(std::string& text, TPart p) {
  // A year is never padded by this function.
  if (p.length != 2) return;
  char& a = text[static_cast<std::size_t>(p.start)];
  char& b = text[static_cast<std::size_t>(p.start + 1)];
  // Both "5 " and " 5" become "05".
  if (IsDigit(a) && b == ' ') {
    b = a;
    a = '0';
  } else if (a == ' ' && IsDigit(b)) {
    a = '0';
  }
}

void ClearSelection(TDTLine& line, const TDTFormat& f) {
  // Separators survive the clearing; the caret goes to the start of the cleared range.
  for (int i = line.selStart; i < line.selEnd && i < static_cast<int>(line.text.size()); ++i) {
    if (!f.IsSeparatorPos(i)) line.text[static_cast<std::size_t>(i)] = ' ';
  }
  line.caret = line.selStart;
  line.Drop();
}

// Removes the character at pos; the rest of its part moves left.
void DeleteInPart(TDTLine& line, const TDTFormat& f, int pos) {
  // Only the part that holds pos shifts. Example: deleting position 6 of the year "2024" leaves
  // "024 ".
  const TPart p = PartAt(f, PartOf(f, pos));
  const int end = p.start + p.length;
  for (int i = pos; i < end - 1; ++i)
    line.text[static_cast<std::size_t>(i)] = line.text[static_cast<std::size_t>(i + 1)];
  line.text[static_cast<std::size_t>(end - 1)] = ' ';
}

void EnsureMask(TDTLine& line, const TDTFormat& f) {
  // Any text of the wrong length, including an empty string, is replaced by the empty mask, and
  // the caret is clamped to the new length.
  if (static_cast<int>(line.text.size()) != f.Length()) {
    line.text = EmptyDTMask(f);
    line.caret = std::min(line.caret, f.Length());
    line.Drop();
  }
}

void MoveCaret(TDTLine& line, int to, bool shift) {
  if (shift) {
    // The anchor is the end of the selection opposite the caret, or the caret itself when there is
    // no selection.
    const int anchor = !line.HasSelection()          ? line.caret
                       : line.caret == line.selStart ? line.selEnd
                                                     : line.selStart;
    line.caret = to;
    line.selStart = std::min(anchor, to);
    line.selEnd = std::max(anchor, to);
  } else {
    line.caret = to;
    line.Drop();
  }
}

}  // namespace

// A date format gives "  .  .    " with '.' as its separator.
std::string EmptyDTMask(const TDTFormat& f) {
  std::string s(static_cast<std::size_t>(f.Length()), ' ');
  for (int i = 0; i < f.Length(); ++i) {
    if (f.IsSeparatorPos(i)) s[static_cast<std::size_t>(i)] = f.sep;
  }
  return s;
}

std::string CurrentDTText(const TDTFormat& f) {
  // Reads the clock through TodayDate directly, not through the date field's kept day.
  if (f.type == dtDate) return DateText(TodayDate(), f.sep);
  return TimeText(NowTime(f.seconds), f.seconds, f.sep);
}

int CheckDTText(const std::string& text, const TDTFormat& f) {
  // A partly blank part fails PartNumber below and also reports the line as empty.
  if (static_cast<int>(text.size()) != f.Length() || text == EmptyDTMask(f)) return dtErrEmpty;
  int v[3] = {0, 0, 0};
  for (int k = 0; k < PartCount(f); ++k) {
    v[k] = PartNumber(text, PartAt(f, k));
    if (v[k] < 0) return dtErrEmpty;
  }
  if (f.type == dtTime) {
    if (v[0] > 23) return dtErrHour;
    if (v[1] > 59) return dtErrMinute;
    if (f.seconds && v[2] > 59) return dtErrSecond;
    return dtOk;
  }
  // The year is checked before the month and the day, so "32.13.1800" reports the year, and the
  // year is the part selected.
  if (v[2] < 1900 || v[2] > 2078) return dtErrYear;
  if (v[1] < 1 || v[1] > 12) return dtErrMonth;
  if (v[0] < 1 || v[0] > DaysInMonth(v[1], v[2])) return dtErrDay;
  // 31 December 2078 has no day number: a day out of range, not a valid
  // date that reads as 0.
  if (EncodeDate(v[0], v[1], v[2]) == 0) return dtErrDay;
  return dtOk;
}

// Start and length are 0-based text positions that match PartAt; dtOk and unknown codes select
// nothing.
void DTErrorSelection(int code, int* start, int* length) {
  switch (code) {
    case dtErrDay:
    case dtErrHour:
      *start = 0;
      *length = 2;
      return;
    case dtErrMonth:
    case dtErrMinute:
      *start = 3;
      *length = 2;
      return;
    case dtErrSecond:
      *start = 6;
      *length = 2;
      return;
    case dtErrYear:
      *start = 6;
      *length = 4;
      return;
    default:
      *start = 0;
      *length = 0;
      return;
  }
}

// Text of the wrong length comes back unchanged. A year under 100 gets a century: 85 becomes 1985
// and 24 becomes 2024. Blank trailing parts are then filled from current, from the last part
// backwards, up to the first typed one; the first part is never filled. Example: "05.  .    " with
// current "17.03.2025" becomes "05.03.2025".
std::string CompleteDTText(const std::string& text, const TDTFormat& f, const std::string& current) {
  if (static_cast<int>(text.size()) != f.Length()) return text;
  std::string t = text;
  PadPart(t, PartAt(f, 0));
  PadPart(t, PartAt(f, 1));
  if (f.type == dtDate) {
    const TPart y = PartAt(f, 2);
    const int year = PartNumber(t, y);
    if (year >= 0 && year < 100) t.replace(6, 4, std::to_string(year > 78 ? 1900 + year : 2000 + year));
  }
  if (static_cast<int>(current.size()) == f.Length()) {
    for (int k = PartCount(f) - 1; k > 0; --k) {
      const TPart p = PartAt(f, k);
      if (!PartBlank(t, p)) break;
      t.replace(static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.length),
                current.substr(static_cast<std::size_t>(p.start), static_cast<std::size_t>(p.length)));
    }
  }
  return t;
}

// An empty string is returned for dtOk and any unknown code.
const char* DTErrorMessage(int code) {
  switch (code) {
    case dtErrYear: return "Rok je mimo rozsah.";
    case dtErrMonth: return "Měsíc je mimo rozsah.";
    case dtErrDay: return "Den je mimo rozsah.";
    case dtErrHour: return "Hodina je mimo rozsah.";
    case dtErrMinute: return "Minuta je mimo rozsah.";
    case dtErrSecond: return "Sekundy jsou mimo rozsah.";
    case dtErrEmpty: return "Datum/čas je prázdný.";
    case dtErrBadChar: return "Pokus o vložení neplatného znaku do data/času.";
    default: return "";
  }
}

// ---- Typing ------------------------------------------------------------------

bool DTAcceptsChar(char c, const TDTFormat& f) {
  // Digits, f.sep and the punctuation that DTTypeChar treats as a separator.
  return IsDigit(c) || c == ',' || c == '.' || c == '/' || c == ':' || c == f.sep;
}

// A selection is cleared first, so a typed character replaces it. Any non-digit is handled as a
// separator.
bool DTTypeChar(TDTLine& line, char c, const TDTFormat& f) {
  EnsureMask(line, f);
  const int len = f.Length();
  if (line.HasSelection()) ClearSelection(line, f);
  if (IsDigit(c)) {
    int at = line.caret;
    if (at < len && f.IsSeparatorPos(at)) ++at;
    if (at >= len) return false;
    line.text[static_cast<std::size_t>(at)] = c;
    int next = at + 1;
    if (next < len && f.IsSeparatorPos(next)) ++next;
    line.caret = next;
    line.Drop();
    // True only when the very last place was typed, for example the last year digit.
    return at == len - 1;
  }
  // A separator: completes the day (hour) or month (minute) and jumps on.
  const int k = PartOf(f, line.caret);
  // A separator typed in the third part changes nothing.
  if (k < 2) {
    PadPart(line.text, PartAt(f, k));
    // The caret goes to the first place of the next part: from part 0 to 3, from part 1 to 6.
    line.caret = std::min(PartAt(f, k).start + 3, len);
    line.Drop();
  }
  return false;
}

void DTBackspace(TDTLine& line, const TDTFormat& f) {
  EnsureMask(line, f);
  if (line.HasSelection()) {
    ClearSelection(line, f);
    return;
  }
  // Steps back over a separator, so Backspace at caret 3 deletes position 1.
  int pos = line.caret - 1;
  if (pos >= 0 && f.IsSeparatorPos(pos)) --pos;
  if (pos < 0) return;
  DeleteInPart(line, f, pos);
  line.caret = pos;
  line.Drop();
}

void DTDelete(TDTLine& line, const TDTFormat& f) {
  EnsureMask(line, f);
  if (line.HasSelection()) {
    ClearSelection(line, f);
    return;
  }
  int pos = line.caret;
  // At a separator, Delete removes the first place of the next part; the caret itself does not
  // move.
  if (pos < f.Length() && f.IsSeparatorPos(pos)) ++pos;
  if (pos >= f.Length()) return;
  DeleteInPart(line, f, pos);
}

void DTLeft(TDTLine& line, const TDTFormat& f, bool shift) {
  // Skips a separator going left and stops at 0.
  int to = line.caret - 1;
  if (to >= 0 && f.IsSeparatorPos(to)) --to;
  MoveCaret(line, std::max(to, 0), shift);
}

void DTRight(TDTLine& line, const TDTFormat& f, bool shift) {
  const int len = static_cast<int>(line.text.size());
  int to = line.caret;
  if (to < len && f.IsSeparatorPos(to)) ++to;
  // The caret moves right only over a typed character, so it never passes the first blank place.
  if (to < len && line.text[static_cast<std::size_t>(to)] != ' ') {
    ++to;
    if (to < len && f.IsSeparatorPos(to)) ++to;
  } else {
    to = line.caret;  // only over typed characters
  }
  MoveCaret(line, to, shift);
}

void DTHome(TDTLine& line, bool shift) { MoveCaret(line, 0, shift); }

void DTEnd(TDTLine& line, bool shift) {
  // Goes to the first blank place, or to the end when every place is typed: "05.03.20  " gives 8.
  const std::size_t sp = line.text.find(' ');
  MoveCaret(line, sp == std::string::npos ? static_cast<int>(line.text.size()) : static_cast<int>(sp), shift);
}
