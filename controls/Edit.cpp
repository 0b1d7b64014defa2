/*
 * Single-line edit fields that paint their own text one character box at a time and run a system
 * caret over them. TTarnEdit turns mouse, key and focus events into caret moves; after every
 * change Refresh runs the field's LayoutText, which fills boxes_ and the caret positions caretXs_,
 * then places the caret and repaints. TEdNum keeps its text right-aligned, scrolled so the caret
 * stays visible, with an optional spin button. TEdDate centres a fixed ten-position date mask and
 * can pop up TEdDateCalendar, which reports a picked date back through PickDate. Text crosses in
 * and out as single code page 1250 bytes and is converted here.
 */
#include "Edit.h"

#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "GMessDlg.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "WinUi.h"

using winui::SysColor;
using winui::SysColorRole;

namespace {

// A field's single-byte character as text.
QString Glyph(char c) {
  // ASCII bytes map straight to a character; bytes from 0x80 up go one at a time through the code
  // page conversion.
  if (static_cast<unsigned char>(c) < 0x80) return QString(QChar(c));
  return QString::fromStdString(plat::Cp1250ToUtf8(std::string(1, c)));
}

// Clipboard text as the fields' single bytes.
std::string ClipboardBytes() {
  // The clipboard's UTF-8 text is converted to code page 1250 bytes before the core sees it;
  // SetClipboardBytes below converts the other way.
  return plat::Utf8ToCp1250(QGuiApplication::clipboard()->text().toStdString());
}

void SetClipboardBytes(const std::string& s) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(plat::Cp1250ToUtf8(s)));
}

// A typed character as a single byte; 0 for anything the fields never take.
char TypedByte(QChar ch) { return ch.unicode() < 0x80 ? static_cast<char>(ch.unicode()) : 0; }

// Window activation and pop-up focus changes are not counted as entering or leaving: focusInEvent
// then neither selects nor calls OnEnter, and focusOutEvent neither calls Left nor OnExit.
bool ExitReason(Qt::FocusReason r) { return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason; }

// A small filled triangle pointing left (dir -1) or right (+1) with its tip
// at (x, y): the marks of text scrolled out of view and the calendar arrows.
void Arrow(QPainter& p, int x, int y, int dir, int half, const QColor& c) {
  // Column i away from the tip is 2i+1 pixels tall and centred on y; col = x - dir*i puts the
  // wider columns on the side away from the tip. With half 2 the arrow is 3 columns wide and 5
  // pixels tall at its base.
  for (int i = 0; i <= half; ++i) {
    const int col = x - dir * i;
    p.fillRect(QRect(col, y - i, 1, 2 * i + 1), c);
  }
}

}  // namespace

// ---- TTarnEdit --------------------------------------------------------------

TTarnEdit::TTarnEdit(QWidget* parent)
    : QWidget(parent), sysCaret_(new winui::Caret(this)), color_(SysColor(SysColorRole::Window)) {
  // StrongFocus lets the field take focus both by Tab and by click.
  setFocusPolicy(Qt::StrongFocus);
  // With input methods off, typed characters arrive as key presses carrying text, which is what
  // keyPressEvent reads.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setCursor(Qt::IBeamCursor);
}

TTarnEdit::~TTarnEdit() = default;

void TTarnEdit::setXChangeDisabledColor(bool on) {
  changeDisabledColor_ = on;
  update();
}

void TTarnEdit::setCtl3D(bool on) {
  ctl3d_ = on;
  Measure();
}

void TTarnEdit::setColor(const QColor& c) {
  color_ = c;
  update();
}

QRect TTarnEdit::ClientRect() const {
  // The 3D style paints a two-pixel sunken edge and the plain style a one-pixel black frame, so
  // the client area is inset by that width.
  const int b = ctl3d_ ? 2 : 1;
  return rect().adjusted(b, b, -b, -b);
}

int TTarnEdit::CaretX(int i) const {
  // Caret positions are 1-based: caret i sits before character i. Index 0, or any index past the
  // last layout, falls back to the left text margin.
  if (i >= 1 && i < static_cast<int>(caretXs_.size())) return caretXs_[static_cast<std::size_t>(i)];
  return ClientRect().left() + kMargin;
}

int TTarnEdit::NearestCaret(int x) const {
  // Positions that ValidCaret would move are skipped, and ties keep the lower index. Example:
  // caretXs_ 10, 17, 24 at indexes 1 to 3 and x 20 give caret 2 (distance 3, against 4). With no
  // valid position the result stays 1.
  int best = 1, bestDist = INT32_MAX;
  for (int i = 1; i < static_cast<int>(caretXs_.size()); ++i) {
    if (ValidCaret(i) != i) continue;
    const int d = std::abs(caretXs_[static_cast<std::size_t>(i)] - x);
    if (d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

void TTarnEdit::Measure() {
  const QFontMetrics fm(font());
  caretHeight_ = fm.height();
  const QRect c = ClientRect();
  // The text line is centred vertically: a client area with top 2 and height 17 and a 13-pixel
  // font give textTop_ 4.
  textTop_ = c.top() + (c.height() - caretHeight_) / 2;
  // The caret exists only while the field has focus, so it is rebuilt here only when shown, to
  // take a new font's height; otherwise focusInEvent creates it.
  if (sysCaret_->IsShown()) {
    sysCaret_->Destroy();
    sysCaret_->Create(1, caretHeight_);
    sysCaret_->Show();
  }
  Refresh();
}

void TTarnEdit::Refresh() {
  // Layout comes first so that caretXs_ is current before PlaceCaret reads it.
  LayoutText();
  PlaceCaret();
  update();
}

void TTarnEdit::PlaceCaret() {
  // Without focus there is no system caret to move.
  if (!hasFocus()) return;
  sysCaret_->SetPos(CaretX(EditCaret().caret), textTop_);
}

void TTarnEdit::Beep() { winui::Beep(); }

void TTarnEdit::EnteredByKeyboard() {
  TEditCaret& c = EditCaret();
  const int len = static_cast<int>(boxes_.size());
  // A selectable field enters with everything selected and the caret at a valid selection end; any
  // other field puts the caret after the last character and drops the selection.
  if (CanSelect()) {
    c.SelectAll(len);
    c.caret = c.selEnd = ValidCaret(c.caret);
  } else {
    c.caret = ValidCaret(len + 1);
    c.Drop();
  }
}

void TTarnEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int r = width(), b = height();
  // The outer shadow and highlight lines and the inner dark grey and face lines together give the
  // sunken look.
  if (ctl3d_) {
    // The sunken edge of a three-dimensional single border.
    winui::LineTo(p, 0, b - 1, 0, 0, SysColor(SysColorRole::BtnShadow));
    winui::LineTo(p, 0, 0, r, 0, SysColor(SysColorRole::BtnShadow));
    winui::LineTo(p, 0, b - 1, r, b - 1, SysColor(SysColorRole::BtnHighlight));
    winui::LineTo(p, r - 1, 0, r - 1, b - 1, SysColor(SysColorRole::BtnHighlight));
    winui::LineTo(p, 1, b - 2, 1, 1, QColor(64, 64, 64));
    winui::LineTo(p, 1, 1, r - 1, 1, QColor(64, 64, 64));
    winui::LineTo(p, 1, b - 2, r - 1, b - 2, SysColor(SysColorRole::BtnFace));
    winui::LineTo(p, r - 2, 1, r - 2, b - 2, SysColor(SysColorRole::BtnFace));
  } else {
    p.fillRect(QRect(0, 0, r, 1), Qt::black);
    p.fillRect(QRect(0, b - 1, r, 1), Qt::black);
    p.fillRect(QRect(0, 0, 1, b), Qt::black);
    p.fillRect(QRect(r - 1, 0, 1, b), Qt::black);
  }
  const QRect c = ClientRect();
  p.fillRect(c, color_);
  // Clipping to the client area keeps glyphs at the edges from painting over the border.
  p.setClipRect(c);
  p.setFont(font());
  // Disabled text turns grey only when changeDisabledColor_ is set; otherwise it keeps the active
  // text colour.
  const QColor text = isEnabled() || !changeDisabledColor_ ? palette().color(QPalette::Active, QPalette::Text)
                                                           : SysColor(SysColorRole::GrayText);
  const TEditCaret& caret = EditCaret();
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const TCharBox& box = boxes_[i];
    // Boxes the layout hid (x -1) or marked as not drawn are skipped. A highlight is painted only
    // where box.highlight allows it, and Selected takes the 1-based index i+1.
    if (!box.drawn || box.x < 0) continue;
    const QRect cell(box.x, textTop_, box.width, caretHeight_);
    if (box.highlight && caret.Selected(static_cast<int>(i) + 1)) {
      p.fillRect(cell, SysColor(SysColorRole::Highlight));
      p.setPen(SysColor(SysColorRole::HighlightText));
    } else {
      p.setPen(text);
    }
    p.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, box.glyph);
  }
  // The subclass's extras come first and the caret is drawn last, so it lies on top of the glyphs.
  PaintExtras(p);
  sysCaret_->Paint(p);
}

void TTarnEdit::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers();
  // OnKeyDown may set key to 0 to swallow the key before the field handles it.
  if (OnKeyDown) {
    OnKeyDown(key, mods);
    if (key == 0) return;
  }
  if (HandleKey(key, mods)) {
    Refresh();
    return;
  }
  const QString t = event->text();
  // Printable text with Ctrl, Alt or Meta held is not typed, so shortcuts never end up in the
  // field.
  if (!t.isEmpty() && t.at(0).isPrint() &&
      !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    QChar ch = t.at(0);
    if (OnKeyPress) OnKeyPress(ch);
    // OnKeyPress may null the character to cancel it.
    if (ch.isNull()) return;
    HandleChar(ch);
    Refresh();
    return;
  }
  // Keys the field does not use are ignored so they reach the parent widget.
  event->ignore();
}

void TTarnEdit::keyReleaseEvent(QKeyEvent* event) {
  int key = event->key();
  if (OnKeyUp) OnKeyUp(key, event->modifiers());
  // Releases are always passed on to the parent after OnKeyUp.
  event->ignore();
}

void TTarnEdit::mousePressEvent(QMouseEvent* event) {
  if (!hasFocus()) {
    // The flag tells focusInEvent not to treat this focus change as a keyboard entry, so the
    // click's caret position is not overwritten by select-all.
    focusedByMouse_ = true;
    setFocus(Qt::MouseFocusReason);
    focusedByMouse_ = false;
    // A press that does not bring the focus does nothing more.
    if (!hasFocus()) return;
  }
  // Buttons other than the left one only bring the focus.
  if (event->button() != Qt::LeftButton) return;
  const int i = ValidCaret(NearestCaret(event->position().toPoint().x()));
  EditCaret().MoveTo(i, false);
  // Dragging extends the selection only in fields that can select.
  dragging_ = CanSelect();
  Refresh();
}

void TTarnEdit::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  const int i = ValidCaret(NearestCaret(event->position().toPoint().x()));
  // Only a change of caret position causes a relayout and repaint.
  if (i == EditCaret().caret) return;
  EditCaret().MoveTo(i, true);
  Refresh();
}

void TTarnEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  // A left double click on a focused, selectable field selects everything, the same as a keyboard
  // entry.
  if (event->button() != Qt::LeftButton || !CanSelect() || !hasFocus()) return;
  EditCaret().SelectAll(static_cast<int>(boxes_.size()));
  EditCaret().caret = EditCaret().selEnd = ValidCaret(EditCaret().caret);
  Refresh();
}

void TTarnEdit::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const bool entered = ExitReason(event->reason());
  // A mouse entry keeps the caret where the press put it; only other real entries select as the
  // keyboard does.
  if (entered && event->reason() != Qt::MouseFocusReason && !focusedByMouse_) EnteredByKeyboard();
  sysCaret_->Create(1, caretHeight_);
  sysCaret_->Show();
  Refresh();
  if (entered && OnEnter) OnEnter();
}

void TTarnEdit::focusOutEvent(QFocusEvent* event) {
  // The caret is destroyed and the selection dropped on every focus loss; the field's Left check
  // and OnExit run only when the field is really left.
  QWidget::focusOutEvent(event);
  dragging_ = false;
  sysCaret_->Destroy();
  EditCaret().Drop();
  if (ExitReason(event->reason())) {
    Left();
    if (OnExit) OnExit();
  }
  Refresh();
}

void TTarnEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Measure();
}

void TTarnEdit::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Font and style changes alter the metrics and need a new Measure; an enable change only
  // repaints, for the grey text colour.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Measure();
  else if (event->type() == QEvent::EnabledChange) update();
}

// ---- TEdNum -----------------------------------------------------------------

TEdNum::TEdNum(QWidget* parent) : TTarnEdit(parent) {
  // The field is relaid out before the user's OnChange runs, so the handler sees it up to date.
  core_.onChange = [this] {
    Refresh();
    if (OnChange) OnChange();
  };
  // OnEdNumChange may veto a value change by clearing accept; with no handler set, every change is
  // accepted.
  core_.onEdNumChange = [this](long double oldValue, long double newValue) {
    bool accept = true;
    if (OnEdNumChange) OnEdNumChange(this, oldValue, newValue, accept);
    return accept;
  };
  resize(83, 21);
  Measure();
}

TEdNum::~TEdNum() = default;

int64_t TEdNum::ValueInt64() const {
  // The value is truncated toward zero and clamped to the int64_t range: 12.9 gives 12, -12.9
  // gives -12, and 1e30 gives INT64_MAX.
  const long double t = std::trunc(core_.Value());
  if (t >= 9223372036854775807.0L) return INT64_MAX;
  if (t <= -9223372036854775807.0L) return INT64_MIN;
  return static_cast<int64_t>(t);
}

int TEdNum::Done(int code) {
  // The code passes through unchanged; only the repaint is added.
  Refresh();
  return code;
}

void TEdNum::setXEditMode(TEditMode m) {
  core_.SetEditMode(m);
  Refresh();
}

void TEdNum::setXSizeDecimal(int n) {
  core_.SetSizeDecimal(n);
  Refresh();
}

void TEdNum::setXPerzistentDecimal(bool on) {
  core_.SetPerzistentDecimal(on);
  Refresh();
}

void TEdNum::setXReadOnly(bool on) {
  core_.SetReadOnly(on);
  Refresh();
}

void TEdNum::setXCharOffset(int px) {
  charOffset_ = px;
  Measure();
}

void TEdNum::setXSpeedButVisible(bool on) {
  // Nothing happens when the button is already in the wanted state; Measure then places a new
  // button or gives its space back to the text.
  if (on == (spin_ != nullptr)) return;
  if (on) {
    spin_ = new TEdNumSpin(this);
    spin_->show();
  } else {
    delete spin_;
    spin_ = nullptr;
  }
  Measure();
}

void TEdNum::setXValuStr(const QString& s) {
  core_.SetValuStr(s.toStdString());
  Refresh();
}

void TEdNum::setXMaxRangeStr(const QString& s) { core_.SetMaxRangeStr(s.toStdString()); }

void TEdNum::setXMinRangeStr(const QString& s) { core_.SetMinRangeStr(s.toStdString()); }

int TEdNum::Clear() {
  // The caret position reported by the core is passed on to the caller.
  const int caret = core_.Clear();
  Refresh();
  return caret;
}

QString TEdNum::Text() const { return QString::fromStdString(plat::Cp1250ToUtf8(core_.Text())); }

void TEdNum::Spin(bool up) {
  core_.Spin(up);
  Refresh();
}

void TEdNum::Measure() {
  // The separators are taken whenever the font is measured.
  core_.SetSeparators(TakeNumSeparators());
  // The spin button is 15 pixels wide at the right edge of the client area and at most 17 pixels
  // high.
  if (spin_) {
    const QRect c = ClientRect();
    spin_->setGeometry(c.right() + 1 - 15, c.top(), 15, std::min(17, c.height()));
  }
  TTarnEdit::Measure();
}

void TEdNum::resizeEvent(QResizeEvent* event) { TTarnEdit::resizeEvent(event); }

int TEdNum::RightLimit() const {
  // Width - 2 x margin in the client's coordinates, less the spin button.
  const QRect c = ClientRect();
  return c.left() + width() - 2 * kMargin - (spin_ ? 15 + 1 : 0);
}

// Every digit gets the width of '0', so digits stay in columns and the text width does not change
// as they change; charOffset_ widens digits and the decimal separator.
void TEdNum::LayoutText() {
  const QFontMetrics fm(font());
  const std::string& text = core_.Text();
  const TNumSeparators& seps = core_.Separators();
  const int n = static_cast<int>(text.size());
  std::vector<int> widths(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char ch = text[static_cast<std::size_t>(i)];
    int w = fm.horizontalAdvance(Glyph(ch));
    if (ch >= '0' && ch <= '9') w = fm.horizontalAdvance(QLatin1Char('0')) + charOffset_;
    else if (ch == seps.decimal) w += charOffset_;
    widths[static_cast<std::size_t>(i)] = w;
  }
  const int right = RightLimit();
  const int left = ClientRect().left() + kMargin;
  // Right-aligned from the right limit, moved right by scroll_ pixels.
  std::vector<int> xs(static_cast<std::size_t>(n) + 2);
  const auto place = [&](int scroll) {
    // A positive scroll shifts the text right, which hides its right end and brings its left end
    // into view.
    int x = right + scroll;
    xs[static_cast<std::size_t>(n) + 1] = x;
    for (int i = n; i >= 1; --i) {
      x -= widths[static_cast<std::size_t>(i - 1)];
      xs[static_cast<std::size_t>(i)] = x;
    }
  };
  place(scroll_);
  // Example: right limit 70, left edge 4, 12 digits 7 pixels wide and caret 1 give xs[1] = 70 - 84
  // = -14, so scroll_ grows by 18 and xs[1] becomes 4.
  const int caret = std::clamp(core_.Caret().caret, 1, n + 1);
  // The caret keeps the visible part.
  if (xs[static_cast<std::size_t>(caret)] < left) scroll_ += left - xs[static_cast<std::size_t>(caret)];
  else if (xs[static_cast<std::size_t>(caret)] > right)
    scroll_ -= xs[static_cast<std::size_t>(caret)] - right;
  place(scroll_);
  // When the text has shrunk, scroll_ is reduced by the gap at the left edge, never below 0, so
  // unused space is not left on the left.
  if (scroll_ > 0 && n > 0 && xs[1] > left) {
    scroll_ = std::max(0, scroll_ - (xs[1] - left));
    place(scroll_);
  }
  // A negative scroll would leave a gap at the right edge, so it is reset to 0 and the text goes
  // back to right alignment.
  if (scroll_ < 0) {
    scroll_ = 0;
    place(0);
  }
  boxes_.assign(static_cast<std::size_t>(n), {});
  hiddenLeft_ = hiddenRight_ = false;
  for (int i = 1; i <= n; ++i) {
    TCharBox& b = boxes_[static_cast<std::size_t>(i - 1)];
    b.glyph = Glyph(text[static_cast<std::size_t>(i - 1)]);
    b.width = widths[static_cast<std::size_t>(i - 1)];
    b.x = xs[static_cast<std::size_t>(i)];
    // A character that crosses either limit is hidden whole (x -1) and sets the flag for that
    // side's arrow.
    if (b.x < left) {
      hiddenLeft_ = true;
      b.x = -1;
    } else if (b.x + b.width > right) {
      hiddenRight_ = true;
      b.x = -1;
    }
  }
  // Hidden characters keep their caret positions, so the caret can still be placed beside them.
  caretXs_.assign(xs.begin(), xs.end());
}

void TEdNum::PaintExtras(QPainter& p) {
  const QRect c = ClientRect();
  const int y = c.bottom() - 3;
  // Red arrows mark text scrolled out of view; the right one sits just past the right limit but
  // inside the client area.
  if (hiddenLeft_) Arrow(p, c.left() + 1, y, -1, 2, Qt::red);
  if (hiddenRight_) Arrow(p, std::min(RightLimit() + 1, c.right()), y, +1, 2, Qt::red);
}

void TEdNum::EnteredByKeyboard() {
  // A read-only field never selects on entry; its caret goes after the last character.
  if (core_.ReadOnly()) {
    core_.Caret().caret = static_cast<int>(core_.Text().size()) + 1;
    core_.Caret().Drop();
    return;
  }
  TTarnEdit::EnteredByKeyboard();
}

// A key maps to one TNumKey; returning false leaves it to keyPressEvent's typed-character path or
// to the parent. Ctrl is tested before Shift, so Ctrl+Shift+Insert copies.
bool TEdNum::HandleKey(int key, Qt::KeyboardModifiers mods) {
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  TNumKey k;
  switch (key) {
    case Qt::Key_Left: k = TNumKey::Left; break;
    case Qt::Key_Right: k = TNumKey::Right; break;
    case Qt::Key_Home: k = TNumKey::Home; break;
    case Qt::Key_End: k = TNumKey::End; break;
    case Qt::Key_Up: k = TNumKey::Up; break;
    case Qt::Key_Down: k = TNumKey::Down; break;
    case Qt::Key_Backspace: k = TNumKey::Backspace; break;
    case Qt::Key_Delete: k = TNumKey::Delete; break;
    case Qt::Key_X:
      if (!ctrl) return false;
      k = TNumKey::Cut;
      break;
    case Qt::Key_C:
      if (!ctrl) return false;
      k = TNumKey::Copy;
      break;
    case Qt::Key_V:
      if (!ctrl) return false;
      k = TNumKey::Paste;
      break;
    case Qt::Key_Insert:
      if (ctrl) k = TNumKey::Copy;
      else if (shift) k = TNumKey::Paste;
      else return false;
      break;
    default: return false;
  }
  std::string clip;
  // The clipboard is read only for a paste; for copy, cut and Shift+Delete the core fills clip
  // with the bytes to copy.
  if (k == TNumKey::Paste) clip = ClipboardBytes();
  const bool copies = k == TNumKey::Copy || k == TNumKey::Cut || (k == TNumKey::Delete && shift);
  // Shift+Insert is a paste, not a caret move: the selection is not
  // extended by it.
  core_.Key(k, shift && k != TNumKey::Paste, &clip);
  // The clipboard is written only when the core put something there, so copying with nothing
  // selected leaves it unchanged.
  if (copies && !clip.empty()) SetClipboardBytes(clip);
  return true;
}

void TEdNum::HandleChar(QChar ch) {
  if (!isEnabled()) return;
  // A character with no single byte is dropped.
  if (const char c = TypedByte(ch)) core_.TypeChar(c);
}

// ---- TEdNumSpin ---------------------------------------------------------------

TEdNumSpin::TEdNumSpin(TEdNum* owner) : QWidget(owner), owner_(owner), repeat_(new QTimer(this)) {
  // No focus, so a click on the button leaves the keyboard focus in the field.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  connect(repeat_, &QTimer::timeout, this, [this] {
    // The first repeat comes 400 ms after the press (see mousePressEvent); from then on every 100
    // ms. pressed_ is +1 for the upper half, -1 for the lower, 0 for none.
    repeat_->setInterval(100);
    if (pressed_) owner_->Spin(pressed_ > 0);
  });
}

void TEdNumSpin::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height(), half = h / 2;
  p.fillRect(rect(), SysColor(SysColorRole::BtnFace));
  // A pressed half swaps its light and dark edges, so it looks sunken.
  const auto button = [&](int top, int bottom, bool down) {
    const QColor light = SysColor(down ? SysColorRole::BtnShadow : SysColorRole::BtnHighlight);
    const QColor dark = down ? SysColor(SysColorRole::BtnHighlight) : QColor(64, 64, 64);
    winui::LineTo(p, 0, bottom - 1, 0, top, light);
    winui::LineTo(p, 0, top, w - 1, top, light);
    winui::LineTo(p, w - 1, top, w - 1, bottom, dark);
    winui::LineTo(p, 0, bottom - 1, w - 1, bottom - 1, dark);
  };
  button(0, half, pressed_ > 0);
  button(half, h, pressed_ < 0);
  const QColor glyph = owner_->isEnabled() ? QColor(Qt::black) : SysColor(SysColorRole::GrayText);
  const int cx = w / 2;
  // Rows 1, 3 and 5 pixels wide stack into small triangles, the up one with its apex at the top
  // and the down one with its apex at the bottom.
  for (int i = 0; i < 3; ++i) {
    p.fillRect(QRect(cx - i, half / 2 - 1 + i, 2 * i + 1, 1), glyph);               // up
    p.fillRect(QRect(cx - i, half + (h - half) / 2 + 1 - i, 2 * i + 1, 1), glyph);  // down
  }
}

void TEdNumSpin::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !owner_->isEnabled()) return;
  // The upper half spins up; one step is taken at once on the press.
  pressed_ = event->position().y() < height() / 2 ? 1 : -1;
  update();
  owner_->Spin(pressed_ > 0);
  repeat_->start(400);
}

void TEdNumSpin::mouseReleaseEvent(QMouseEvent*) {
  // Any release stops the repeat, whichever button it was.
  pressed_ = 0;
  repeat_->stop();
  update();
}

// ---- TEdDate ----------------------------------------------------------------

TEdDate::TEdDate(QWidget* parent) : TTarnEdit(parent), core_(plat::LocaleSeparators().date) {
  core_.onChange = [this] { Changed(); };
  resize(71, 21);
  Measure();
}

TEdDate::~TEdDate() = default;

QString TEdDate::Mask() const { return QString::fromLatin1(core_.Mask().c_str()); }

void TEdDate::Changed() {
  Refresh();
  if (OnChange) OnChange();
  // Any date change puts the companion combo box back on its first entry.
  if (combo_ && combo_->count() > 0) combo_->setCurrentIndex(0);
}

void TEdDate::SetDate(uint16_t n) {
  core_.SetDate(n);
  Refresh();
}

void TEdDate::setSizeType(bool on) {
  core_.SetSizeType(on);
  Refresh();
}

void TEdDate::setCombo(QComboBox* combo) {
  combo_ = combo;
  // The combo box starts with the field's enabled state.
  if (combo_) combo_->setEnabled(isEnabled());
}

void TEdDate::LayoutText() {
  const QFontMetrics fm(font());
  const std::string& mask = core_.Mask();
  const int digit = fm.horizontalAdvance(QLatin1Char('0'));
  const int sep = fm.horizontalAdvance(Glyph(core_.Separator()));
  // The long form shows 10 positions and the short form 6; positions 3 and 6 are separators. The
  // long form measures 8 digits and 2 separators; the short form measures 4 digits and 2
  // separators.
  const int shown = core_.SizeType() ? 10 : 6;
  int total = 0;
  for (int p = 1; p <= shown; ++p) total += p == 3 || p == 6 ? sep : digit;
  const QRect c = ClientRect();
  // The shown positions are centred horizontally in the client area.
  int x = c.left() + (c.width() - total) / 2;
  // There are always 10 boxes and 12 caret slots; positions beyond the shown ones get x -1 and
  // caret positions at the end of the shown text.
  boxes_.assign(10, {});
  caretXs_.assign(12, x);
  for (int p = 1; p <= 10; ++p) {
    TCharBox& b = boxes_[static_cast<std::size_t>(p - 1)];
    const char ch = mask[static_cast<std::size_t>(p - 1)];
    b.glyph = Glyph(ch);
    b.width = p == 3 || p == 6 ? sep : digit;
    b.x = x;
    // Mask positions holding the empty-digit mark are not drawn, and separators are never painted
    // as selected.
    b.drawn = p <= shown && ch != kEmptyDigit;
    b.highlight = p != 3 && p != 6;  // selected digits only
    caretXs_[static_cast<std::size_t>(p)] = x;
    if (p <= shown) x += b.width;
    else b.x = -1;
  }
  caretXs_[11] = x;
  if (!core_.SizeType()) caretXs_[7] = x;
}

int TEdDate::NearestCaret(int x) const {
  int best = 1, bestDist = INT32_MAX;
  // Separator positions 3 and 6 are never caret targets; the search stops at the core's last caret
  // and its validation has the final word.
  for (int i = 1; i <= core_.LastCaret(); ++i) {
    if (i == 3 || i == 6) continue;
    const int d = std::abs(caretXs_[static_cast<std::size_t>(i)] - x);
    if (d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return core_.ValidCaret(best);
}

bool TEdDate::HandleKey(int key, Qt::KeyboardModifiers mods) {
  // Any key closes the pop-up, including keys the field then does not handle.
  CloseCalendar();  // any key first closes the pop-up
  if (mods & Qt::ControlModifier) return false;
  const bool shift = mods & Qt::ShiftModifier;
  TDateKey k;
  switch (key) {
    case Qt::Key_Asterisk:
      // Only the keypad's asterisk sets today's date.
      if (!(mods & Qt::KeypadModifier)) return false;
      k = TDateKey::Today;
      break;
    case Qt::Key_Left: k = TDateKey::Left; break;
    case Qt::Key_Right: k = TDateKey::Right; break;
    case Qt::Key_Home: k = TDateKey::Home; break;
    case Qt::Key_End: k = TDateKey::End; break;
    case Qt::Key_Up: k = TDateKey::Up; break;
    case Qt::Key_Down: k = TDateKey::Down; break;
    case Qt::Key_PageUp: k = TDateKey::PageUp; break;
    case Qt::Key_PageDown: k = TDateKey::PageDown; break;
    case Qt::Key_Backspace: k = TDateKey::Backspace; break;
    case Qt::Key_Delete: k = TDateKey::Delete; break;
    default: return false;
  }
  core_.Key(k, shift);
  return true;
}

void TEdDate::HandleChar(QChar ch) {
  if (!isEnabled()) return;
  const char c = TypedByte(ch);
  // A typed byte the core refuses beeps.
  if (c && !core_.TypeChar(c)) Beep();
}

void TEdDate::Left() {
  CloseCalendar();
  // When the core accepts the date on leaving, nothing more happens; otherwise the error is
  // reported from the event loop so Qt can finish the focus change first.
  if (core_.Leave()) return;
  Refresh();
  // Reported once Qt has finished moving the focus; then the field takes it
  // back as a click at its top left corner would.
  QMetaObject::invokeMethod(
      this,
      [this] {
        ShowMessageDlg(QStringLiteral("Chybné datum!"), mkError, MsgButtons({BtnCancel}));
        // The form comes back to the front with the field focused.
        window()->activateWindow();
        setFocus(Qt::MouseFocusReason);
        // The caret goes to the valid position nearest the client area's left edge.
        core_.Caret().MoveTo(core_.ValidCaret(NearestCaret(ClientRect().left())), false);
        Refresh();
      },
      Qt::QueuedConnection);
}

void TEdDate::mousePressEvent(QMouseEvent* event) {
  // A right press opens the calendar only if none was open, so a second right press just closes
  // it; other presses close it and go on to the normal caret handling.
  const bool wasOpen = calendar_ != nullptr;
  CloseCalendar();
  if (event->button() == Qt::RightButton) {
    if (!wasOpen && isEnabled()) {
      if (!hasFocus()) setFocus(Qt::MouseFocusReason);
      if (hasFocus()) OpenCalendar();
    }
    return;
  }
  TTarnEdit::mousePressEvent(event);
}

void TEdDate::changeEvent(QEvent* event) {
  TTarnEdit::changeEvent(event);
  // The combo box follows the enabled state only when OnEdDateEnableChange accepts; with no
  // handler it stays as it is.
  if (event->type() == QEvent::EnabledChange && combo_) {
    bool accept = false;
    if (OnEdDateEnableChange) OnEdDateEnableChange(this, accept);
    if (accept) combo_->setEnabled(isEnabled());
  }
}

bool TEdDate::OpenCalendar() {
  // Only one calendar exists at a time; it opens on the field's date, or on today when the date is
  // 0.
  if (calendar_ || !isEnabled() || !isVisible()) return false;
  const uint16_t shown = core_.GetDate() ? core_.GetDate() : EdDateToday();
  calendar_ = new TEdDateCalendar(this, shown);
  QPoint at = mapToGlobal(QPoint(0, height()));
  if (const QScreen* s = screen()) {
    const QRect g = s->geometry();
    // When the pop-up would run past the screen's bottom it opens above the field, and x is
    // clamped so that it fits across the screen.
    if (at.y() + TEdDateCalendar::kHeight > g.bottom() + 1)
      at.setY(mapToGlobal(QPoint(0, 0)).y() - TEdDateCalendar::kHeight);
    at.setX(std::clamp(at.x(), g.left(), std::max(g.left(), g.right() + 1 - TEdDateCalendar::kWidth)));
  }
  calendar_->move(at);
  calendar_->show();
  return true;
}

void TEdDate::CloseCalendar() {
  if (!calendar_) return;
  // It may be closing from inside its own mouse handler.
  calendar_->hide();
  calendar_->deleteLater();
  calendar_ = nullptr;
}

void TEdDate::PickDate(uint16_t n) {
  CloseCalendar();
  core_.SetDate(n);
  Refresh();
}

// ---- TEdDateCalendar ----------------------------------------------------------

namespace {

// Presses at or above this line go to the month and year arrows.
constexpr int kHeaderBottom = 18;
// Releases below this line pick today.
constexpr int kFooterLine = 142;

// The "Zaskrtavatko" check mark, 6 x 6, drawn at (x, y).
void CheckMark(QPainter& p, int x, int y, const QColor& c) {
  // Height offsets per column: the short left stroke falls to the bottom, then rises to the right.
  static const int ys[6] = {2, 3, 4, 3, 2, 1};
  for (int i = 0; i < 6; ++i) p.fillRect(QRect(x + i, y + ys[i], 1, 2), c);
}

}  // namespace

TEdDateCalendar::TEdDateCalendar(TEdDate* field, uint16_t shown)
    : QWidget(field, Qt::ToolTip | Qt::FramelessWindowHint), field_(field), repeat_(new QTimer(this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setFixedSize(kWidth, kHeight);
  setFont(winui::MsSansSerif8());
  const TDate d = DecodeDate(shown, EdDateToday());
  // A decoded month or year of 0 falls back to January or 1900.
  month_ = d.month ? d.month : 1;
  year_ = d.year ? d.year : 1900;
  // selected_ marks the field's date; candidate_ starts there and follows the hover.
  selected_ = field->GetDate();
  candidate_ = selected_;
  repeat_->setInterval(200);
  connect(repeat_, &QTimer::timeout, this, [this] {
    if (repeatStep_) Step(repeatStep_);
  });
}

TEdDateCalendar::~TEdDateCalendar() = default;

// Seven 20-pixel columns from x 5 and six 17-pixel rows from y 40: cell 9 is column 2, row 1, at
// (45, 57).
QRect TEdDateCalendar::CellRect(int cell) { return QRect(5 + cell % 7 * 20, 40 + cell / 7 * 17, 20, 17); }

int TEdDateCalendar::CellAt(QPoint p) {
  // Points outside the grid give -1; x 145 or more gives column 7 and is refused too.
  if (p.x() < 5 || p.y() < 40) return -1;
  const int col = (p.x() - 5) / 20, row = (p.y() - 40) / 17;
  if (col > 6 || row > 5) return -1;
  return row * 7 + col;
}

void TEdDateCalendar::Step(int k) {
  int m = month_, y = year_;
  // Steps of 1 move one month and wrap the year; other steps move k/12 years. Results outside 1900
  // to 2078 are ignored: a step back from January 1900 changes nothing.
  if (k == 1 || k == -1) {
    m += k;
    if (m > 12) {
      m = 1;
      ++y;
    }
    if (m < 1) {
      m = 12;
      --y;
    }
  } else {
    y += k / 12;
  }
  if (y < 1900 || y > 2078) return;
  month_ = m;
  year_ = y;
  hover_ = -1;
  update();
}

void TEdDateCalendar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor window = SysColor(SysColorRole::Window);
  const QColor text = SysColor(SysColorRole::WindowText);
  const QColor shadow = SysColor(SysColorRole::BtnShadow);
  p.fillRect(rect(), window);
  // A thin frame so the borderless pop-up stands apart from the white field.
  p.setPen(shadow);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.setFont(font());
  const QFontMetrics fm(font());
  const int lh = fm.height();
  // Header: arrows around the month's name and around the year.
  Arrow(p, 5, 3 + 6, -1, 4, text);
  Arrow(p, 75 + 4, 3 + 6, +1, 4, text);
  Arrow(p, 95, 3 + 6, -1, 4, text);
  Arrow(p, 135 + 4, 3 + 6, +1, 4, text);
  p.setPen(text);
  p.drawText(QRect(10, 3, 75 - 10, lh), Qt::AlignHCenter | Qt::AlignTop,
             QString::fromUtf8(kCzechMonthNames[month_ - 1]));
  p.drawText(QRect(100, 3, 135 - 100, lh), Qt::AlignHCenter | Qt::AlignTop, QString::number(year_));
  winui::LineTo(p, 2, kHeaderBottom, kWidth - 2, kHeaderBottom, shadow);
  // Weekdays, each over its column.
  static const char* const kDays[7] = {"Po", "Út", "St", "Čt", "Pá", "So", "Ne"};
  for (int i = 0; i < 7; ++i)
    p.drawText(QRect(5 + i * 20, 23, 20, lh), Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(kDays[i]));
  // Days.
  const uint16_t today = EdDateToday();
  // The 42 cells are six weeks under the weekday headers; days outside the month are drawn in the
  // shadow colour.
  const auto cells = CalendarMonth(month_, year_);
  for (int i = 0; i < 42; ++i) {
    const TCalendarCell& c = cells[static_cast<std::size_t>(i)];
    const QRect r = CellRect(i);
    QColor pen = c.inMonth ? text : shadow;
    if (c.date != 0 && c.date == selected_) {
      // The "Ctverecek" square behind the field's date.
      p.fillRect(r.adjusted(2, 0, -1, 0), shadow);
      pen = SysColor(SysColorRole::HighlightText);
    }
    // The hover colour wins over the selected square's text colour.
    if (i == hover_) pen = Qt::red;
    p.setPen(pen);
    p.drawText(r.adjusted(0, 1, -2, 0), Qt::AlignRight | Qt::AlignTop, QString::number(c.day));
    // Today's cell gets a red check mark in its bottom right corner, matching the footer.
    if (c.date != 0 && c.date == today) CheckMark(p, r.right() - 6, r.bottom() - 6, Qt::red);
  }
  // Footer: today.
  winui::LineTo(p, 2, kFooterLine, kWidth - 2, kFooterLine, shadow);
  p.setPen(text);
  p.drawText(QRect(5, 147, 35, lh), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Dnes"));
  CheckMark(p, 40, 149, Qt::red);
  p.drawText(QRect(60, 147, kWidth - 60, lh), Qt::AlignLeft | Qt::AlignTop,
             QString::fromStdString(plat::Cp1250ToUtf8(DateText(today))));
}

void TEdDateCalendar::HeaderPress(QPoint p) {
  const int x = p.x();
  // Header zones: x below 40 goes back a month, below 85 forward a month, below 115 back a year,
  // otherwise forward a year. One step runs at once, then one every 200 ms.
  repeatStep_ = x < 40 ? -1 : x < 85 ? 1 : x < 115 ? -12 : 12;
  Step(repeatStep_);
  repeat_->start();
}

void TEdDateCalendar::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Only header presses act; days are picked on release.
  if (p.y() <= kHeaderBottom) HeaderPress(p);
}

void TEdDateCalendar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Leaving the header stops the repeat, but repeatStep_ stays set until the release, so that
  // release picks nothing.
  if (repeatStep_ && (p.y() > kHeaderBottom || !rect().contains(p))) {
    // The repeat runs only while the button is held in the header.
    repeat_->stop();
  }
  const int cell = CellAt(p);
  const int hover =
      cell >= 0 && CalendarMonth(month_, year_)[static_cast<std::size_t>(cell)].date ? cell : -1;
  if (hover >= 0) candidate_ = CalendarMonth(month_, year_)[static_cast<std::size_t>(cell)].date;
  if (hover != hover_) {
    hover_ = hover;
    update();
  }
}

void TEdDateCalendar::mouseReleaseEvent(QMouseEvent* event) {
  repeat_->stop();
  const QPoint p = event->position().toPoint();
  if (repeatStep_) {
    repeatStep_ = 0;
    return;
  }
  // A release in the header that ended no repeat does nothing; below it, any button other than the
  // left closes the calendar.
  if (p.y() <= kHeaderBottom) return;
  if (event->button() != Qt::LeftButton) {
    field_->CloseCalendar();
    return;
  }
  // Released outside a day cell, the last hovered date is picked; below the footer line today is
  // picked; a zero pick closes without a change.
  uint16_t pick = candidate_;
  if (p.y() > kFooterLine) {
    pick = EdDateToday();
  } else if (const int cell = CellAt(p); cell >= 0) {
    if (const uint16_t d = CalendarMonth(month_, year_)[static_cast<std::size_t>(cell)].date) pick = d;
  }
  if (pick) field_->PickDate(pick);
  else field_->CloseCalendar();
}
