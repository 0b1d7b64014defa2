/*
 * Keeps a QLineEdit holding a fixed-length date or time mask. Each edit key copies the line into a
 * TDTLine (text, caret, selection), lets the DT* routines change it, and writes it back with
 * Apply. Failed checks go to OnError and, where the options allow, an error message, and can pull
 * the focus back with the faulty part selected. Entering fills in the mask or the current value;
 * leaving clears a bare mask, or completes the text and checks it from a queued call.
 */
#include "EditLine.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "GMessDlg.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "WinUi.h"

namespace {

// Deactivating the window or opening a pop-up neither enters nor leaves the field.
bool ExitReason(Qt::FocusReason r) { return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason; }

// The line's characters are digits, spaces and ASCII separators.
std::string Bytes(const QString& s) { return s.toLatin1().toStdString(); }
// One byte per character keeps caret indexes in QString and std::string the same.
QString Text(const std::string& s) { return QString::fromLatin1(s.c_str(), static_cast<int>(s.size())); }

}  // namespace

TEditDateTime::TEditDateTime(QWidget* parent) : QLineEdit(parent) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setDragEnabled(false);
  setAcceptDrops(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  fmt_.sep = plat::LocaleSeparators().date;
  Rebuild();
}

void TEditDateTime::setDTType(TDTType t) {
  fmt_.type = t;
  // The separator follows the type: date separator for dtDate, time separator otherwise.
  fmt_.sep = t == dtDate ? plat::LocaleSeparators().date : plat::LocaleSeparators().time;
  Rebuild();
}

void TEditDateTime::setInitVal(TDTInit v) {
  initVal_ = v;
  Rebuild();
}

void TEditDateTime::setInitValVisible(bool on) {
  initValVisible_ = on;
  Rebuild();
}

void TEditDateTime::setSecEnabled(bool on) {
  fmt_.seconds = on;
  Rebuild();
}

void TEditDateTime::Rebuild() {
  setMaxLength(fmt_.Length());
  // With the initial value hidden the field starts empty; focusInEvent fills it in when the field
  // is entered.
  if (!initValVisible_) setText(QString());
  else setText(Text(initVal_ == ivCurrent ? CurrentDTText(fmt_) : EmptyDTMask(fmt_)));
}

TDTLine TEditDateTime::Line() const {
  TDTLine line;
  line.text = Bytes(text());
  line.caret = cursorPosition();
  if (hasSelectedText()) {
    line.selStart = selectionStart();
    line.selEnd = selectionEnd();
  } else {
    // Without a selection, Drop clears the line's selection fields, so the routines see only the
    // caret.
    line.Drop();
  }
  return line;
}

void TEditDateTime::Apply(const TDTLine& line) {
  const QString t = Text(line.text);
  if (t != text()) setText(t);
  if (line.HasSelection()) {
    // The caret stays at the end it was moved to.
    const int anchor = line.caret == line.selStart ? line.selEnd : line.selStart;
    setCursorPosition(anchor);
    if (line.caret > anchor) cursorForward(true, line.caret - anchor);
    else cursorBackward(true, anchor - line.caret);
  } else {
    deselect();
    setCursorPosition(line.caret);
  }
}

uint16_t TEditDateTime::DateValue() {
  const std::string t = Bytes(text());
  if (const int code = CheckDTText(t, fmt_)) {
    // A bad text is reported without taking the focus, and 0 stands for no date.
    Report(code, adGetDate, false);
    return 0;
  }
  return ParseDate(t);
}

uint32_t TEditDateTime::TimeValue() const { return ParseTime(Bytes(text()), fmt_.seconds); }

int TEditDateTime::Check(TEDTAktion aktion, bool focusOnError) {
  const int code = CheckDTText(Bytes(text()), fmt_);
  if (code) Report(code, aktion, focusOnError);
  return code;
}

void TEditDateTime::Report(int code, TEDTAktion aktion, bool focusOnError) {
  // The message option is only the default: the OnError handler may turn acceptMessage on or off.
  bool acceptMessage = EdtHas(optShow_, aktion);
  if (OnError && EdtHas(optCall_, aktion)) OnError(this, code, aktion, text(), acceptMessage);
  if (acceptMessage) {
    winui::Beep();
    ShowMessageDlg(QString::fromUtf8(DTErrorMessage(code)), mkError, MsgButtons({BtnCancel}));
  }
  if (!focusOnError) return;
  window()->activateWindow();
  setFocus(Qt::OtherFocusReason);
  int start = 0, length = 0;
  DTErrorSelection(code, &start, &length);
  // When the error has no span to mark, the caret goes to the start instead.
  if (length > 0) setSelection(start, length);
  else {
    deselect();
    setCursorPosition(0);
  }
}

void TEditDateTime::Refuse() {
  winui::Beep();
  bool acceptMessage = EdtHas(optShow_, adKeyPress);
  if (OnError && EdtHas(optCall_, adKeyPress)) OnError(this, dtErrBadChar, adKeyPress, text(), acceptMessage);
  if (acceptMessage)
    ShowMessageDlg(QString::fromUtf8(DTErrorMessage(dtErrBadChar)), mkError, MsgButtons({BtnCancel}));
}

void TEditDateTime::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  TDTLine line = Line();
  switch (event->key()) {
    case Qt::Key_Backspace:
      DTBackspace(line, fmt_);
      Apply(line);
      return;
    case Qt::Key_Delete:
      // Shift+Delete goes on to the text check below, which ignores a non-printable key, so
      // nothing is cut.
      if (shift) break;  // no cutting
      DTDelete(line, fmt_);
      Apply(line);
      return;
    case Qt::Key_Escape:
      line.text = EmptyDTMask(fmt_);
      line.caret = 0;
      line.Drop();
      Apply(line);
      return;
    case Qt::Key_Home:
      DTHome(line, shift);
      Apply(line);
      return;
    case Qt::Key_End:
      DTEnd(line, shift);
      Apply(line);
      return;
    case Qt::Key_Left:
      DTLeft(line, fmt_, shift);
      Apply(line);
      return;
    case Qt::Key_Right:
      DTRight(line, fmt_, shift);
      Apply(line);
      return;
    case Qt::Key_Return:
    // Return and Enter go to QLineEdit so its own handling of them still runs.
    case Qt::Key_Enter: QLineEdit::keyPressEvent(event); return;
    default: break;
  }
  if (ctrl) {
    // Copying is harmless; cutting, pasting and undo would bypass the mask.
    if (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert) copy();
    else if (event->key() == Qt::Key_A) selectAll();
    else event->ignore();
    return;
  }
  const QString t = event->text();
  if (t.isEmpty() || !t.at(0).isPrint() || (mods & (Qt::AltModifier | Qt::MetaModifier))) {
    event->ignore();
    return;
  }
  const char16_t u = t.at(0).unicode();
  // Characters outside ASCII become 0 and are refused.
  const char c = u < 0x80 ? static_cast<char>(u) : 0;
  if (!c || !DTAcceptsChar(c, fmt_)) {
    Refuse();
    return;
  }
  const bool last = DTTypeChar(line, c, fmt_);
  Apply(line);
  // Filling the last place checks at once only when testLastExit_ is off; otherwise the check
  // waits for the exit.
  if (last && !testLastExit_) Check(adLastKeyPress, true);
}

void TEditDateTime::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (!ExitReason(event->reason())) return;
  const QString mask = Text(EmptyDTMask(fmt_));
  // The field is refilled when empty, or when it shows the bare mask and the initial value is the
  // current one.
  if (text().isEmpty() || (text() == mask && initVal_ == ivCurrent)) {
    setText(initVal_ == ivCurrent ? Text(CurrentDTText(fmt_)) : mask);
    setCursorPosition(0);
  }
}

void TEditDateTime::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (!ExitReason(event->reason())) return;
  if (text() == Text(EmptyDTMask(fmt_))) {
    setText(QString());
    return;
  }
  if (!testLastExit_ || text().isEmpty()) return;
  setText(Text(CompleteDTText(Bytes(text()), fmt_, CurrentDTText(fmt_))));
  // Queued so the check runs after Qt has finished moving the focus; Check then brings the focus
  // back.
  QMetaObject::invokeMethod(
      this, [this] { Check(adDoExit, true); }, Qt::QueuedConnection);
}

void TEditDateTime::mousePressEvent(QMouseEvent* event) {
  QLineEdit::mousePressEvent(event);
  // A click on the bare mask always puts the caret on the first place.
  if (text() == Text(EmptyDTMask(fmt_))) {
    deselect();
    setCursorPosition(0);
  }
}

void TEditDateTime::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Fills in the current date or time, replacing whatever was typed.
  setText(Text(CurrentDTText(fmt_)));
  selectAll();
}
