// The rules of the masked date or time line (TEditDateTime, EditLine.h)
// without any window: the masks, typing over them, completing a text when
// the line is left, and checking it with the error codes the line reports.
// Texts are single bytes (digits, spaces and separators only).
#pragma once

#include <cstdint>
#include <string>

enum TDTType { dtDate, dtTime };
enum TDTInit { ivSpace, ivCurrent };

// Situations in which the line checks its text; sets are bit masks.
enum TEDTAktion { adGetDate, adGetAlignDate, adLastKeyPress, adDoExit, adKeyPress };
using TSetEDTAktion = unsigned;
constexpr TSetEDTAktion EdtSet(TEDTAktion a) { return 1u << a; }
constexpr bool EdtHas(TSetEDTAktion set, TEDTAktion a) { return (set & EdtSet(a)) != 0; }

// Error codes (OnError's ErrorCode).
enum : int {
  dtOk = 0,
  dtErrYear = -1,
  dtErrMonth = -2,
  dtErrDay = -3,
  dtErrHour = -4,
  dtErrMinute = -5,
  dtErrSecond = -6,
  dtErrEmpty = -7,
  dtErrBadChar = -8,
};

struct TDTFormat {
  TDTType type = dtDate;
  bool seconds = false;  // time with seconds
  char sep = '.';        // the date or the time separator, by type

  int Length() const { return type == dtDate ? 10 : seconds ? 8 : 5; }
  bool IsSeparatorPos(int i) const {  // 0-based
    return i == 2 || (i == 5 && Length() > 5);
  }
};

// Spaces in every digit place, joined by the separator.
std::string EmptyDTMask(const TDTFormat& f);
// The current date (dd.mm.yyyy) or time (hh:mm or hh:mm:ss) from the clock.
std::string CurrentDTText(const TDTFormat& f);

// The first failing rule's code, dtOk when the text is a valid date or time.
int CheckDTText(const std::string& text, const TDTFormat& f);
// Where the wrong part lies: 0-based start and length of the characters to
// select (length 0: the caret at the start).
void DTErrorSelection(int code, int* start, int* length);
// What leaving the line makes of a text: single digits of the first two
// parts get a leading 0, a year below 100 becomes 1900 + year above 78 and
// 2000 + year otherwise, missing trailing parts come from `current` (the
// current date or time text).
std::string CompleteDTText(const std::string& text, const TDTFormat& f, const std::string& current);

// The message of an error code ("Rok je mimo rozsah." ...), UTF-8.
const char* DTErrorMessage(int code);

// ---- Typing ------------------------------------------------------------------

// The line's text with a 0-based caret and selection [selStart, selEnd).
struct TDTLine {
  std::string text;
  int caret = 0;
  int selStart = 0, selEnd = 0;
  bool HasSelection() const { return selEnd > selStart; }
  void Drop() { selStart = selEnd = caret; }
};

// Whether a character is one the line takes (digits, ",", ".", "/", ":",
// the line's separator; Backspace is a key).
bool DTAcceptsChar(char c, const TDTFormat& f);
// A typed character (one DTAcceptsChar takes): overtypes or jumps. Returns
// true when the last place of the mask was typed.
bool DTTypeChar(TDTLine& line, char c, const TDTFormat& f);
void DTBackspace(TDTLine& line, const TDTFormat& f);
void DTDelete(TDTLine& line, const TDTFormat& f);
// Caret moves (shift extends the selection from where it was).
void DTLeft(TDTLine& line, const TDTFormat& f, bool shift);
void DTRight(TDTLine& line, const TDTFormat& f, bool shift);
void DTHome(TDTLine& line, bool shift);
void DTEnd(TDTLine& line, bool shift);
