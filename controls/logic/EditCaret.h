// Caret and selection of a single-line field, as the owner-drawn edits keep
// them: 1-based caret indexes (index i stands before character i, length + 1
// after the last one) and a selection that runs between its two ends,
// whichever is the smaller.
#pragma once

#include <algorithm>

struct TEditCaret {
  int caret = 1;
  bool selActive = false;
  int selStart = 1;
  int selEnd = 1;

  bool HasSelection() const { return selActive && selStart != selEnd; }
  int SelLo() const { return std::min(selStart, selEnd); }
  int SelHi() const { return std::max(selStart, selEnd); }  // first index after it
  bool Selected(int i) const { return HasSelection() && i >= SelLo() && i < SelHi(); }
  void Drop() {
    selActive = false;
    selStart = selEnd = caret;
  }
  void SelectAll(int length) {
    selActive = true;
    selStart = 1;
    selEnd = length + 1;
    caret = length + 1;
  }
  // Moves the caret to i; with extend the selection follows it from where it
  // started (the old caret when none was active), otherwise it is dropped.
  void MoveTo(int i, bool extend) {
    if (extend) {
      if (!selActive) {
        selActive = true;
        selStart = caret;
      }
      caret = i;
      selEnd = i;
    } else {
      caret = i;
      Drop();
    }
  }
};
