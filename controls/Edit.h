// The owner-drawn input fields: TTarnEdit, the base that draws its text
// itself and keeps its own caret and selection; TEdNum, a field for one
// number; TEdDate, a day-month-year field with a pop-up month calendar.
//
// The rules live in controls_logic (NumEditCore.h, DateMaskCore.h); these
// classes translate Qt's keys, mouse and focus into them and paint.
//
// How the Windows pieces map onto Qt:
// - The custom-control window is a QWidget with Qt::StrongFocus; it paints
//   its single border (a sunken 2-pixel edge with Ctl3D, else a 1-pixel
//   frame), the background in Color and the text itself.
// - Caret: winui::Caret, 1 pixel wide and the font's height, shown while
//   focused.
// - Asking for the arrow keys and characters: keyPressEvent sees them all;
//   Tab and Backtab never reach it (QWidget moves the focus first).
// - Focus by a mouse press versus any other way: QFocusEvent::reason().
//   Losing the focus to another window or to a pop-up (the window is
//   deactivated, a message box comes up) is no exit from the field, as it is
//   none for the Windows form: the field's exit rules run only when the focus
//   moves to another control.
// - Clipboard: QGuiApplication::clipboard(), plain text.
// - The date field's error message on exit is shown from a queued call, after
//   Qt has finished moving the focus, and the focus then comes back.
// - The calendar pop-up is a frameless Qt::ToolTip window shown without
//   activation, so the field keeps the focus; its arrow repeat is a 200 ms
//   QTimer.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "DateMaskCore.h"
#include "NumEditCore.h"

class QTimer;

namespace winui {
class Caret;
}

// ---- TTarnEdit --------------------------------------------------------------

class TTarnEdit : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMargin = 3;  // inner margin left and right
  static constexpr int kMaxText = 45;

  explicit TTarnEdit(QWidget* parent = nullptr);
  ~TTarnEdit() override;

  bool xChangeDisabledColor() const { return changeDisabledColor_; }
  void setXChangeDisabledColor(bool on);
  bool Ctl3D() const { return ctl3d_; }
  void setCtl3D(bool on);
  QColor Color() const { return color_; }
  void setColor(const QColor& c);

  // Events. A handler that sets key to 0 (or ch to a null character) keeps
  // the field from handling it.
  std::function<void()> OnChange;
  std::function<void()> OnEnter;
  std::function<void()> OnExit;
  std::function<void(int& key, Qt::KeyboardModifiers mods)> OnKeyDown;
  std::function<void(int& key, Qt::KeyboardModifiers mods)> OnKeyUp;
  std::function<void(QChar& ch)> OnKeyPress;

  // The area inside the border.
  QRect ClientRect() const;
  int TextTop() const { return textTop_; }
  int CaretHeight() const { return caretHeight_; }
  // What the field shows: one glyph per character, at its x position
  // (negative when scrolled out of view) and width.
  struct TCharBox {
    QString glyph;
    int x = 0;
    int width = 0;
    bool drawn = true;      // false for empty places
    bool highlight = true;  // drawn in highlight colours when selected
  };
  const std::vector<TCharBox>& Boxes() const { return boxes_; }
  const winui::Caret& SystemCaret() const { return *sysCaret_; }
  // The caret's x position for caret index i (in widget coordinates).
  virtual int CaretX(int i) const;

 protected:
  // The derived field's caret and selection.
  virtual TEditCaret& EditCaret() = 0;
  const TEditCaret& EditCaret() const { return const_cast<TTarnEdit*>(this)->EditCaret(); }
  // Fills boxes_ for the current text (and scrolls so the caret is seen).
  virtual void LayoutText() = 0;
  // A key (true when handled) and a typed character.
  virtual bool HandleKey(int key, Qt::KeyboardModifiers mods) = 0;
  virtual void HandleChar(QChar ch) = 0;
  // The caret index a mouse press at x goes to.
  virtual int NearestCaret(int x) const;
  // A caret index the field accepts near i.
  virtual int ValidCaret(int i) const { return i; }
  virtual bool CanSelect() const { return true; }
  // Painting after the text (scroll marks, ...).
  virtual void PaintExtras(QPainter&) {}
  // The focus arrived by other means than a mouse press.
  virtual void EnteredByKeyboard();
  // The focus moved to another control.
  virtual void Left() {}
  // Re-measures the font; called on creation, font, size and style changes.
  virtual void Measure();

  // After any change of text, caret or selection.
  void Refresh();
  void Beep();

  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

  std::vector<TCharBox> boxes_;
  std::vector<int> caretXs_;  // x of caret indexes 1..length + 1 (index 0 unused)
  int textTop_ = 0;
  int caretHeight_ = 0;
  bool focusedByMouse_ = false;

 private:
  void PlaceCaret();

  winui::Caret* sysCaret_;
  bool changeDisabledColor_ = true;
  bool ctl3d_ = true;
  QColor color_;
  bool dragging_ = false;
};

// ---- TEdNum -----------------------------------------------------------------

class TEdNumSpin;

class TEdNum : public TTarnEdit {
  Q_OBJECT
 public:
  explicit TEdNum(QWidget* parent = nullptr);
  ~TEdNum() override;

  // Consulted before any change of Value.
  std::function<void(TEdNum* sender, long double oldValue, long double newValue, bool& accept)> OnEdNumChange;

  long double Value() const { return core_.Value(); }
  // The value truncated towards zero, as the grid reads it.
  int64_t ValueInt64() const;
  int SetValue(long double x) { return Done(core_.SetValue(x)); }
  int SetMax(long double x) { return core_.SetMax(x); }
  int SetMin(long double x) { return core_.SetMin(x); }
  long double MaxRange() const { return core_.MaxRange(); }
  long double MinRange() const { return core_.MinRange(); }
  TEditMode xEditMode() const { return core_.EditMode(); }
  void setXEditMode(TEditMode m);
  int xSizeDecimal() const { return core_.SizeDecimal(); }
  void setXSizeDecimal(int n);
  bool xPerzistentDecimal() const { return core_.PerzistentDecimal(); }
  void setXPerzistentDecimal(bool on);
  TRoundType xRoundType() const { return core_.RoundType(); }
  void setXRoundType(TRoundType t) { core_.SetRoundType(t); }
  bool xReadOnly() const { return core_.ReadOnly(); }
  void setXReadOnly(bool on);
  bool SkipZero() const { return core_.SkipZero(); }
  void setSkipZero(bool on) { core_.SetSkipZero(on); }
  int xCharOffset() const { return charOffset_; }
  void setXCharOffset(int px);
  bool xSpeedButVisible() const { return spin_ != nullptr; }
  void setXSpeedButVisible(bool on);
  QString xValuStr() const { return QString::fromStdString(core_.ValuStr()); }
  void setXValuStr(const QString& s);
  QString xMaxRangeStr() const { return QString::fromStdString(core_.MaxRangeStr()); }
  void setXMaxRangeStr(const QString& s);
  QString xMinRangeStr() const { return QString::fromStdString(core_.MinRangeStr()); }
  void setXMinRangeStr(const QString& s);
  int Clear();

  // The text as shown (UTF-8 of its single-byte characters).
  QString Text() const;
  const TNumEditCore& Core() const { return core_; }
  TEdNumSpin* SpinButton() const { return spin_; }
  // Whether characters are scrolled out on the left / hidden on the right.
  bool HiddenLeft() const { return hiddenLeft_; }
  bool HiddenRight() const { return hiddenRight_; }

  void Spin(bool up);

 protected:
  TEditCaret& EditCaret() override { return core_.Caret(); }
  void LayoutText() override;
  bool HandleKey(int key, Qt::KeyboardModifiers mods) override;
  void HandleChar(QChar ch) override;
  bool CanSelect() const override { return !core_.ReadOnly(); }
  void PaintExtras(QPainter& p) override;
  void EnteredByKeyboard() override;
  void Measure() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Done(int code);
  int RightLimit() const;

  TNumEditCore core_;
  int charOffset_ = 0;
  int scroll_ = 0;  // pixels the text is moved right (hidden on the right)
  bool hiddenLeft_ = false, hiddenRight_ = false;
  TEdNumSpin* spin_ = nullptr;
};

// The spin button: 15 x 17 pixels inside the right border, the upper half
// spins up, the lower half down, repeating while held.
class TEdNumSpin : public QWidget {
  Q_OBJECT
 public:
  explicit TEdNumSpin(TEdNum* owner);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TEdNum* owner_;
  QTimer* repeat_;
  int pressed_ = 0;  // +1 upper, -1 lower
};

// ---- TEdDate ----------------------------------------------------------------

class TEdDateCalendar;

class TEdDate : public TTarnEdit {
  Q_OBJECT
 public:
  explicit TEdDate(QWidget* parent = nullptr);
  ~TEdDate() override;

  // Raised when the field's Enabled state changes and a combo is linked; the
  // combo follows only when the handler sets accept.
  std::function<void(TEdDate* sender, bool& accept)> OnEdDateEnableChange;

  uint16_t GetDate() const { return core_.GetDate(); }
  void SetDate(uint16_t n);
  uint16_t StoredDate() const { return core_.StoredDate(); }
  bool SizeType() const { return core_.SizeType(); }
  void setSizeType(bool on);
  QComboBox* Combo() const { return combo_; }
  void setCombo(QComboBox* combo);

  // The mask as shown, "$" in the empty places.
  QString Mask() const;
  const TDateMaskCore& Core() const { return core_; }
  TEdDateCalendar* Calendar() const { return calendar_; }
  // Opens the calendar pop-up (as the right mouse button does); false when
  // the field cannot take the focus or one is open.
  bool OpenCalendar();
  void CloseCalendar();

 protected:
  TEditCaret& EditCaret() override { return core_.Caret(); }
  void LayoutText() override;
  bool HandleKey(int key, Qt::KeyboardModifiers mods) override;
  void HandleChar(QChar ch) override;
  int NearestCaret(int x) const override;
  int ValidCaret(int i) const override { return core_.ValidCaret(i); }
  void Left() override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TEdDateCalendar;
  void Changed();
  void PickDate(uint16_t n);

  TDateMaskCore core_;
  QPointer<QComboBox> combo_;
  TEdDateCalendar* calendar_ = nullptr;
};

// The month calendar under a date field.
class TEdDateCalendar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 145;
  static constexpr int kHeight = 165;

  TEdDateCalendar(TEdDate* field, uint16_t shown);
  ~TEdDateCalendar() override;

  int Month() const { return month_; }
  int Year() const { return year_; }
  uint16_t Candidate() const { return candidate_; }
  // The day cell at a point of the pop-up, -1 outside the grid.
  static int CellAt(QPoint p);
  static QRect CellRect(int cell);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Step(int k);  // -1/+1 month, -12/+12 year
  void HeaderPress(QPoint p);

  TEdDate* field_;
  int month_, year_;
  uint16_t selected_;   // the field's date
  uint16_t candidate_;  // the day under the mouse last
  int hover_ = -1;
  int repeatStep_ = 0;
  QTimer* repeat_;
};
