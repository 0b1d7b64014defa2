// The data browser grid on screen: an owner-drawn Qt widget over BFBrowser.
// It paints the model's row cache and turns keys, mouse gestures, the wheel
// and the scroll bars into the model's operations; the model decides what
// they do. It is the model's TBrowserHost (timers, repaints, scroll bars,
// hourglass, messages, text widths, focus).
//
// Toolkit mapping:
// - The window with a border and two scroll bars is a QAbstractScrollArea;
//   its viewport is the client area all layout values are measured in.
// - Scroll-bar requests (line, page, top/bottom, thumb release) come from
//   QAbstractSlider::actionTriggered; tracking is off, so thumb moves do
//   nothing until the release.
// - Exclusive-or feedback (the sizing line) is painted as an overlay at the
//   end of paintEvent; erasing it is an update of the old strip.
// - Window timers are QTimers; the drag timer acts only while a left press
//   that started on the grid is held (Qt's implicit grab).
// - Texts arrive in code page 1250 and are converted here, at the edge.
#pragma once

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <map>
#include <memory>
#include <vector>

#include "Browmain.h"

class QPainter;
class QTimer;
namespace winui {
class CursorOverride;
}
class TBrowserView;

// The index panel's drop-down list: browsing with the arrow keys applies
// nothing; a mouse choice applies at once; releasing Tab applies the browsed
// entry; leaving restores the committed one.
class TIndexComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TIndexComboBox(TBrowserView *view);
  void Load(const TIndexCombo &model);
  int CommittedEntry() const { return committed_; }
  bool Armed() const { return armed_; }
  // The Tab release that belongs to the press that moved the focus here is
  // not an apply.
  void IgnoreNextTabRelease() { skipTabRelease_ = true; }

 protected:
  bool event(QEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
  void focusOutEvent(QFocusEvent *e) override;

 private:
  void Apply(int entry);
  TBrowserView *view_;
  int committed_ = -1;
  bool armed_ = false;
  bool skipTabRelease_ = false;
  bool loading_ = false;
};

class TBrowserView : public QAbstractScrollArea, public TBrowserHost {
  Q_OBJECT
 public:
  explicit TBrowserView(QWidget *parent = nullptr);
  ~TBrowserView() override;

  BFBrowser &Browser() { return *browser_; }

 signals:
  // The toolkit's notifications: a release that ended no sizing or moving,
  // a double click in the data area (before OnDoubleClick).
  void clicked();
  void doubleClicked();

 public:
  // ---- Layout (client coordinates) ----
  int PanelHeight() const;
  int DataLeft() const;
  int DataTop() const;
  int ClientWidth() const;
  int ClientHeight() const;
  int ColumnLeft(int col) const;  // -1 when scrolled out to the left
  int LastWholeColumn() const;    // firstCol - 1 when none is whole
  int LastPaintedColumn() const;
  int DataRight() const;
  int RowTop(int row) const { return DataTop() + row * (kRowHeight + kGridLineWidth); }
  int LastWholeRow() const;
  int DataBottom() const;
  QRect RowRect(int row) const;  // data left .. data right, 16 high

  // ---- Panels ----
  void SetPanel(int mode);
  void OpenIndexPanelByKey();  // F9
  TIndexComboBox *IndexList() const { return indexList_; }
  bool IndexPanelByF9() const { return byF9_; }
  QWidget *SeekField(int col) const;  // nullptr when the column has none

  // ---- Copying (Ctrl+C, Ctrl+Shift+C) ----
  QString CopyText(bool cellOnly);

  // Sizing feedback state (for the picture of a sizing in progress).
  int SizingLineX() const { return sizingX_; }
  int MoveTarget() const { return moveTarget_; }
  void BeginSizingAt(int col, int x);  // as a press at x on the column's zone
  int HourglassDepth() const { return hourglass_ ? 1 : 0; }

  // The painter while the model's drawing events run (OnDrawRow,
  // OnDrawCellEvent, OnCellColor); nullptr otherwise.
  QPainter *Canvas() const { return canvas_; }
  // The cell colours OnCellColor may change (background, text), valid while
  // it runs.
  QColor CellBackground, CellText;

  // ---- TBrowserHost ----
  void SetTimer(TBrowTimer id, int ms, bool repeat) override;
  void KillTimer(TBrowTimer id) override;
  void Repaint() override;
  void RepaintRow(int row) override;
  void RepaintMarkCounter() override;
  void UpdateScrollBars() override;
  void SetHourglass(bool on) override;
  int ShowMessage(const std::string &text, int kind, int buttons) override;
  int TextWidth(const std::string &text, TBrowFont font) override;
  void TakeFocus() override;
  void SeekPanelChanged() override;

 protected:
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
  void focusOutEvent(QFocusEvent *e) override;
  bool eventFilter(QObject *o, QEvent *e) override;

 private:
  void PaintPanel(QPainter &p);
  void PaintCorner(QPainter &p);
  void PaintHeader(QPainter &p);
  void PaintMarkerCell(QPainter &p, int row);
  void PaintCellText(QPainter &p, const QString &text, const TColAtrib &a, int left, int top, int right,
                     const QColor &fg);
  void PaintRow(QPainter &p, int row);
  QColor OddEven() const;
  int SizingZoneColumn(int x, int y) const;  // -1 none
  int RowAtY(int y, bool wholeOnly) const;   // -1 none
  bool TakeFocusForInput();
  void VerticalAction(int action);
  void HorizontalAction(int action);
  void DragTick();
  void BuildSeekFields();
  void FreeSeekFields();
  void PlaceSeekFields();
  void ReadSeekField(int col);
  void WriteSeekField(int col);
  void SeekKey(int col, QKeyEvent *e);
  void SetOverlay(int x);
  int ColumnAtX(int x) const;
  int KeyBlockFirst() const;
  int KeyBlockCount() const;
  QRect MoveMarker(int target) const;
  void SetMoveTarget(int target);

  std::unique_ptr<BFBrowser> browser_;
  QPainter *canvas_ = nullptr;
  std::map<TBrowTimer, QTimer *> timers_;
  std::unique_ptr<winui::CursorOverride> hourglass_;
  TIndexComboBox *indexList_ = nullptr;
  std::vector<QPointer<QWidget>> seekFields_;  // per column
  bool byF9_ = false;
  bool pressed_ = false;  // a left press on the grid is held
  QPoint lastMouse_;
  int sizingCol_ = -1, sizingOffset_ = 0, sizingX_ = -1;
  int moveSource_ = -1, moveTarget_ = -1;
  bool syncingBars_ = false;
  bool leavingSeek_ = false;
  QFont gridFont_, headerFont_, panelFont_, captionFont_;
  // Cell texts seen before, with their width once a column's alignment asked
  // for it and, from the second time they are drawn, their layout in the grid
  // font: a repaint of a page seen before (scrolling by a row, a row change,
  // going back to a tree node, an exposed window) draws the glyphs without
  // shaping them again, while a page of new texts pays no layout it may never
  // use again.
  struct TCellLayout {
    QStaticText text;
    bool prepared = false;
    int width = -1;
  };
  QHash<QString, TCellLayout> cellLayouts_;
  QPixmap openBmp_, closeBmp_;
};
