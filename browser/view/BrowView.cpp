/*
 * Paints a record grid and turns keyboard, mouse, wheel and scroll-bar input into calls on a
 * BFBrowser that the view owns; the view is also that browser's host for timers, repaints, focus,
 * messages and text widths. Layout is worked out on demand from the browser's first visible
 * column, its column widths and its row count. An optional top panel shows either an index combo
 * box (mode 1) or one seek editor per key column (mode 2). Column sizing and moving use the
 * browser's state together with the view's overlay fields. Text that crosses between the browser's
 * std::string values and Qt goes through plat's Cp1250/UTF-8 conversions.
 */
#include "BrowView.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "Edit.h"
#include "EditLine.h"
#include "GMessDlg.h"
#include "Platform.h"
#include "WinUi.h"

using winui::FillRectLTRB;
using winui::LineTo;
using winui::SysColor;
using R = winui::SysColorRole;

namespace {

// Strings held by the browser model pass through these two helpers whenever they reach Qt or come
// back from it.
QString FromCp(const std::string &s) { return QString::fromStdString(plat::Cp1250ToUtf8(s)); }
std::string ToCp(const QString &s) { return plat::Utf8ToCp1250(s.toStdString()); }

// "Setřídit podle:" and "Označeno záznamů:"
const char kTextSortBy[] = "Set\xc5\x99\xc3\xad\x64it podle:";
const char kTextMarked[] = "Ozna\xc4\x8d\x65no z\xc3\xa1znam\xc5\xaf:";

// The corner cell's two bitmaps, 14 x 16, white transparent: a small panel
// with a down-pointing (open) or up-pointing (close) arrow.
QImage PanelBitmap(bool close) {
  // The image starts all white; the constructor turns it into a pixmap with white transparent, so
  // only the frame and arrow pixels show.
  QImage img(14, 16, QImage::Format_RGB32);
  img.fill(Qt::white);
  const QRgb ink = qRgb(0, 0, 0), frame = qRgb(128, 128, 128);
  // Two grey frame lines, at rows 2 and 4, spanning x 2..11.
  for (int x = 2; x <= 11; ++x) {
    img.setPixel(x, 2, frame);
    img.setPixel(x, 4, frame);
  }
  // Row i of the arrow spans x 3+i..10-i, giving widths 8, 6, 4 and 2. Open draws them at y 7..10,
  // so the arrow narrows downward. Close draws them at y 12..9, so it narrows upward.
  for (int i = 0; i < 4; ++i)
    for (int x = 3 + i; x <= 10 - i; ++x) img.setPixel(x, close ? 12 - i : 7 + i, ink);
  return img;
}

int KeyMods(QKeyEvent *e) { return static_cast<int>(e->modifiers()); }

}  // namespace

// ---- Index list
// -----------------------------------------------------------------------------

TIndexComboBox::TIndexComboBox(TBrowserView *view) : QComboBox(view->viewport()), view_(view) {
  setFocusPolicy(Qt::StrongFocus);
  // A changed index is applied only when the list is not being loaded and is armed. Key presses
  // disarm it, so stepping through entries with the arrow keys does not commit each one; mouse
  // presses arm it, so a pick from the drop-down applies at once.
  connect(this, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!loading_ && armed_ && i >= 0) Apply(i);
  });
}

// loading_ keeps clear(), addItem() and setCurrentIndex() from reaching Apply. The committed entry
// is the model's Committed() when it is non-negative, and its ItemIndex() otherwise.
void TIndexComboBox::Load(const TIndexCombo &model) {
  loading_ = true;
  clear();
  for (const TIndexEntry &e : model.Items()) addItem(FromCp(e.Caption));
  committed_ = model.Committed() >= 0 ? model.Committed() : model.ItemIndex();
  setCurrentIndex(committed_);
  loading_ = false;
}

// committed_ is set before IndexSelected and read back from the model afterwards, so it ends up
// holding whatever entry the browser kept.
void TIndexComboBox::Apply(int entry) {
  committed_ = entry;
  view_->Browser().IndexSelected(entry);
  committed_ = view_->Browser().IndexCombo().Committed();
}

// Tab and Backtab are intercepted here, before the focus chain sees them, and both press and
// release are swallowed. The press disarms. A non-repeated release re-arms and applies the current
// entry, unless it is the release of the Tab that brought focus in.
bool TIndexComboBox::event(QEvent *e) {
  // Tab belongs to the list: it does not move the focus on.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    auto *k = static_cast<QKeyEvent *>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      if (e->type() == QEvent::KeyPress) {
        armed_ = false;
      } else if (!k->isAutoRepeat()) {
        armed_ = true;
        if (skipTabRelease_) skipTabRelease_ = false;
        else if (currentIndex() >= 0) Apply(currentIndex());
      }
      return true;
    }
  }
  return QComboBox::event(e);
}

void TIndexComboBox::keyPressEvent(QKeyEvent *e) {
  // Any other key press also clears a pending skip, so the next Tab release does apply the entry.
  armed_ = false;
  skipTabRelease_ = false;
  QComboBox::keyPressEvent(e);
}

void TIndexComboBox::keyReleaseEvent(QKeyEvent *e) {
  armed_ = true;
  QComboBox::keyReleaseEvent(e);
}

void TIndexComboBox::mousePressEvent(QMouseEvent *e) {
  armed_ = true;
  QComboBox::mousePressEvent(e);
}

void TIndexComboBox::focusInEvent(QFocusEvent *e) {
  // The entry shown on entry counts as committed. When focus came by Tab, that Tab's release
  // arrives here afterwards and must not apply anything.
  committed_ = currentIndex();
  if (e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason) skipTabRelease_ = true;
  QComboBox::focusInEvent(e);
}

void TIndexComboBox::focusOutEvent(QFocusEvent *e) {
  QComboBox::focusOutEvent(e);
  // Opening its own drop-down moves focus to the popup; that counts as staying inside the list.
  if (e->reason() == Qt::PopupFocusReason) return;  // its own drop-down opened
  const bool was = armed_;
  // The list reverts to the committed entry while disarmed, so the revert does not call Apply; an
  // entry browsed by keyboard but never applied is thrown away.
  armed_ = false;
  if (currentIndex() != committed_) setCurrentIndex(committed_);
  armed_ = was;
  // A panel opened by F9 closes once focus has really gone elsewhere. This is checked after the
  // event loop turns, and the QPointer guards against the view being gone by then.
  if (view_->IndexPanelByF9())
    QTimer::singleShot(0, view_, [v = QPointer<TBrowserView>(view_)] {
      if (v && !v->IndexList()->hasFocus() && v->Browser().PanelMode() == 1) v->SetPanel(0);
    });
}

// ---- View
// -----------------------------------------------------------------------------------------

TBrowserView::TBrowserView(QWidget *parent) : QAbstractScrollArea(parent) {
  // The browser gets the view as its host, so it must be created before anything that calls into
  // it.
  browser_ = std::make_unique<BFBrowser>(*this);
  const QColor sb = SysColor(R::ScrollBar);
  // The colour is packed as 0x00BBGGRR, which OddEven() unpacks. For example, RGB (200,100,50)
  // packs to 0x3264C8.
  browser_->OddEvenColor = sb.red() | (sb.green() << 8) | (sb.blue() << 16);  // as a COLORREF
  gridFont_ = winui::MsSansSerif8();
  headerFont_ = winui::WinFont("MS SANS SERIF", 8, true);
  panelFont_ = winui::MsSansSerif8(true);
  captionFont_ = winui::System10();
  openBmp_ = winui::WhiteTransparent(PanelBitmap(false));
  closeBmp_ = winui::WhiteTransparent(PanelBitmap(true));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // With tracking off, dragging a thumb does not step the browser. The bars start with empty
  // ranges and never take keyboard focus.
  for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()}) {
    bar->setTracking(false);
    bar->setRange(0, 0);
    bar->setFocusPolicy(Qt::NoFocus);
  }
  // Only actionTriggered is used: neither bar stands for a continuous position, so the handlers
  // translate each action into browser navigation.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &TBrowserView::VerticalAction);
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, &TBrowserView::HorizontalAction);
  // The index list is a child of the viewport, placed in the panel strip, and stays hidden until
  // panel mode 1 shows it.
  indexList_ = new TIndexComboBox(this);
  indexList_->setGeometry(100, 5, 200, 20);
  indexList_->setFont(gridFont_);
  indexList_->hide();
  resize(100, 100);
}

TBrowserView::~TBrowserView() {
  // Timers stop first, because their timeout lambdas call into browser_. The mark-count callback
  // is cleared before the browser is released.
  for (auto &[id, t] : timers_) t->stop();
  browser_->OnChangeMarkRecCount = nullptr;
  browser_.reset();
}

// ---- Layout

int TBrowserView::PanelHeight() const { return browser_->PanelMode() != 0 ? kPanelHeight : 0; }
// The first data column starts after the fixed marker column and its grid line when goFixedCol is
// set, and at 0 otherwise.
int TBrowserView::DataLeft() const {
  return (browser_->Options() & goFixedCol) ? kFixedColWidth + kFixedGridLineWidth : 0;
}
// The data rows start below the panel (when one is open) and below the header row with its grid
// line (when goFixedRow is set).
int TBrowserView::DataTop() const {
  return PanelHeight() + ((browser_->Options() & goFixedRow) ? kHeaderHeight + kFixedGridLineWidth : 0);
}
int TBrowserView::ClientWidth() const { return viewport()->width(); }
int TBrowserView::ClientHeight() const { return viewport()->height(); }

// Columns left of FirstCol are scrolled off and give -1. Otherwise each earlier visible column
// adds its width plus one grid line; with FirstCol 2, column 4 starts at DataLeft() + w2 + w3 + 2
// * kGridLineWidth.
int TBrowserView::ColumnLeft(int col) const {
  if (col < browser_->FirstCol()) return -1;
  int x = DataLeft();
  for (int c = browser_->FirstCol(); c < col; ++c) x += browser_->ColumnWidth(c) + kGridLineWidth;
  return x;
}

// Counts columns whose right grid line still ends within ClientWidth()+1. If even the first
// visible column does not fit, the result is FirstCol()-1.
int TBrowserView::LastWholeColumn() const {
  int x = DataLeft(), last = browser_->FirstCol() - 1;
  for (int c = browser_->FirstCol(); c < browser_->ColumnCount(); ++c) {
    x += browser_->ColumnWidth(c) + kGridLineWidth;
    if (x > ClientWidth() + 1) break;
    last = c;
  }
  return last;
}

int TBrowserView::LastPaintedColumn() const {
  const int last = LastWholeColumn();
  // One partly cut column past the last whole one is also painted, but never past the final
  // column.
  return std::min(last + 1, browser_->ColumnCount() - 1);
}

// Data reaches the viewport's right edge when more columns follow. With no whole column it
// collapses to DataLeft(). Otherwise it ends after the last column's grid line, and paintEvent
// fills the rest with the window colour.
int TBrowserView::DataRight() const {
  const int last = LastWholeColumn();
  if (last + 1 < browser_->ColumnCount()) return ClientWidth();
  if (last < browser_->FirstCol()) return DataLeft();
  return ColumnLeft(last) + browser_->ColumnWidth(last) + kGridLineWidth;
}

int TBrowserView::LastWholeRow() const {
  int last = -1;
  // Every row is checked, and the highest one whose bottom grid line fits in the viewport wins; -1
  // means no row fits completely.
  for (int r = 0; r < browser_->RowCount(); ++r)
    if (RowTop(r) + kRowHeight + kGridLineWidth <= ClientHeight()) last = r;
  return last;
}

int TBrowserView::DataBottom() const {
  const int last = LastWholeRow();
  // As with columns, a row cut off at the bottom makes the data area run to the viewport's bottom
  // edge.
  if (last + 1 < browser_->RowCount()) return ClientHeight();
  return last >= 0 ? RowTop(last) + kRowHeight + kGridLineWidth : DataTop();
}

QRect TBrowserView::RowRect(int row) const {
  return winui::RectLTRB(DataLeft(), RowTop(row), DataRight(), RowTop(row) + kRowHeight);
}

QColor TBrowserView::OddEven() const {
  const int c = browser_->OddEvenColor;
  // The inverse of the packing in the constructor: the low byte is red, then green, then blue.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// ---- Painting

void TBrowserView::paintEvent(QPaintEvent *e) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing, false);
  // canvas_ points at this painter only while this call runs, and is null otherwise.
  canvas_ = &p;
  const int w = ClientWidth(), h = ClientHeight(), panel = PanelHeight();
  // Order matters: panel, corner, header, marker column and grid lines, then rows, then the
  // leftover fills. The focus rectangle and XOR overlays come last, so they invert what is already
  // painted.
  if (panel) PaintPanel(p);
  PaintCorner(p);
  if (browser_->Options() & goFixedRow) PaintHeader(p);
  const int dataBottom = DataBottom(), dataRight = DataRight();
  const int first = browser_->FirstCol(), lastPainted = LastPaintedColumn();
  if (browser_->Options() & goFixedCol) {
    for (int r = 0; r < browser_->RowCount(); ++r) {
      PaintMarkerCell(p, r);
      LineTo(p, 0, RowTop(r) + kRowHeight, kFixedColWidth, RowTop(r) + kRowHeight, SysColor(R::BtnText));
    }
    LineTo(p, kFixedColWidth, panel, kFixedColWidth, dataBottom, SysColor(R::BtnText));
    LineTo(p, DataLeft() - 1, panel, DataLeft() - 1, dataBottom, QColor(255, 0, 0));
  }
  // One vertical grid line at the right edge of each painted column, including the partly cut one.
  for (int c = first; c <= lastPainted; ++c) {
    const int x = ColumnLeft(c) + browser_->ColumnWidth(c);
    LineTo(p, x, DataTop(), x, dataBottom, SysColor(R::BtnFace));
  }
  for (int r = 0; r < browser_->RowCount(); ++r)
    LineTo(p, kFixedColWidth, RowTop(r) + kRowHeight, dataRight, RowTop(r) + kRowHeight,
           SysColor(R::BtnFace));
  p.setFont(gridFont_);
  // Rows outside the region asked for would be clipped away; their cells are
  // not laid out at all (a row change repaints two rows, not the page).
  const QRegion &dirty = e->region();
  // A row is laid out only if the dirty region touches its band, which includes the grid line
  // below it.
  for (int r = 0; r < browser_->RowCount(); ++r)
    if (dirty.intersects(QRect(0, RowTop(r), w, kRowHeight + kGridLineWidth))) PaintRow(p, r);
  // Space right of the last column and below the last row is cleared to the window colour.
  if (dataRight < w) FillRectLTRB(p, dataRight, panel, w, dataBottom, SysColor(R::Window));
  FillRectLTRB(p, 0, dataBottom, w, h, SysColor(R::Window));
  const int row = browser_->Row();
  // The current row's focus rectangle shows only while the view has focus and the browser is not
  // in the Filling state.
  if (hasFocus() && row >= 0 && row < browser_->RowCount() && browser_->State() != TBrowState::Filling)
    winui::DrawFocusRect(p, RowRect(row));
  // Moving feedback: a dotted band 5 pixels wide, inverting what lies under it.
  if (browser_->State() == TBrowState::ColMoving && moveTarget_ >= 0) {
    const QRect m = MoveMarker(moveTarget_);
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // Every second pixel on each line is inverted, and odd lines start one pixel further right,
    // giving a checkerboard band.
    for (int y = m.top(); y <= m.bottom(); ++y)
      for (int x = m.left() + (y & 1); x <= m.right(); x += 2) p.fillRect(x, y, 1, 1, SysColor(R::Window));
    p.restore();
  }
  // Sizing feedback: a dotted line, inverting what lies under it.
  if (browser_->State() == TBrowState::ColSizing && sizingX_ >= 0) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // Every second pixel down the overlay column is inverted, from the panel's bottom to the data
    // bottom.
    for (int y = panel; y < dataBottom; y += 2) p.fillRect(sizingX_, y, 1, 1, Qt::white);
  }
  canvas_ = nullptr;
}

void TBrowserView::PaintPanel(QPainter &p) {
  const int w = ClientWidth();
  FillRectLTRB(p, 0, 0, w, kPanelHeight, SysColor(R::BtnFace));
  // The sort label and the mark counter appear only in index mode. The counter sits 10 pixels
  // right of the combo box, followed by a 30-pixel box holding the number of marked records.
  if (browser_->PanelMode() == 1) {
    p.setFont(panelFont_);
    p.setPen(SysColor(R::WindowText));
    const QString t = QStringLiteral("  ") + QString::fromUtf8(kTextSortBy) + QStringLiteral(" ");
    p.drawText(QRect(0, 0, 100, kPanelHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, t);
    if (browser_->EnabledMarked) {
      const int x = indexList_->geometry().right() + 1 + 10;
      const QString m = QString::fromUtf8(kTextMarked) + QStringLiteral(" ");
      const int mw = winui::TextWidth(panelFont_, m);
      p.setPen(QColor(128, 0, 0));
      p.drawText(QRect(x, 0, mw, kPanelHeight), Qt::AlignLeft | Qt::AlignVCenter, m);
      p.drawText(QRect(x + mw, 0, 30, kPanelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::number(browser_->MarkedRecords().size()));
    }
  }
  // A raised bevel: highlight along the left and top edges, black along the bottom.
  LineTo(p, 0, kPanelHeight, 0, 0, SysColor(R::BtnHighlight));
  LineTo(p, 0, 0, w, 0, SysColor(R::BtnHighlight));
  LineTo(p, 0, kPanelHeight - 1, w, kPanelHeight - 1, QColor(0, 0, 0));
}

void TBrowserView::PaintCorner(QPainter &p) {
  const int panel = PanelHeight();
  // A 16-pixel raised cell at the left end of the header row. Clicking it toggles the panel (see
  // mousePressEvent).
  LineTo(p, 0, panel + 16, 0, panel, SysColor(R::BtnHighlight));
  LineTo(p, 0, panel, 15, panel, SysColor(R::BtnHighlight));
  FillRectLTRB(p, 1, panel + 1, 15, panel + 17, SysColor(R::BtnFace));
  // The close arrow shows while the index panel is open; the open arrow shows only when indexes
  // are enabled. Otherwise the cell stays blank.
  if (browser_->PanelMode() == 1) p.drawPixmap(1, panel + 1, closeBmp_);
  else if (browser_->EnabledIndex) p.drawPixmap(1, panel + 1, openBmp_);
}

void TBrowserView::PaintHeader(QPainter &p) {
  const int panel = PanelHeight(), w = ClientWidth();
  const auto &cols = browser_->Columns();
  p.setFont(headerFont_);
  for (int c = browser_->FirstCol(); c <= LastPaintedColumn(); ++c) {
    const TColAtrib &a = *cols[static_cast<size_t>(c)];
    const int x = ColumnLeft(c), r = x + a.Width;
    // Normal columns get a raised header with a highlight on the top and left. Key columns look
    // pressed: their cell is shifted up-left by a pixel and filled with the shadow colour.
    if (!a.KeyColumn) {
      LineTo(p, x, panel + kHeaderHeight, x, panel, SysColor(R::BtnHighlight));
      LineTo(p, x, panel, r, panel, SysColor(R::BtnHighlight));
    } else {
      LineTo(p, r - 1, panel, r - 1, panel + 19, SysColor(R::BtnFace));
      LineTo(p, r - 1, panel + 19, x, panel + 19, SysColor(R::BtnFace));
    }
    QRect cell = winui::RectLTRB(x + 1, panel + 1, std::min(r, w), panel + 20);
    if (a.KeyColumn) cell.translate(-1, -1);
    FillRectLTRB(p, cell.left(), cell.top(), cell.right() + 1, cell.bottom() + 1,
                 SysColor(a.KeyColumn ? R::BtnShadow : R::BtnFace));
    const QString caption = FromCp(a.Caption);
    const int tw = winui::TextWidth(headerFont_, caption);
    // The caption is centred but kept at least 2 pixels in. A cell 80 wide with text 50 wide gives
    // an offset of 15; text 90 wide gives -5, which becomes 2.
    const int off = std::max((cell.width() - tw) / 2, 2);
    p.save();
    p.setClipRect(cell);
    p.setPen(SysColor(a.KeyColumn ? R::BtnText : R::BtnShadow));
    p.drawText(QRect(cell.left() + off, cell.top() + 3, std::max(tw, 1) + 4, 16),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, caption);
    p.restore();
    // A non-key column with CrossIndex >= 0 gets a folded-corner mark at its top-left.
    if (!a.KeyColumn && a.CrossIndex >= 0) {
      const int top = cell.top(), cx = x;
      LineTo(p, cx, top + 5, cx + 5, top + 5, SysColor(R::BtnHighlight));
      LineTo(p, cx + 5, top + 5, cx + 5, top, SysColor(R::BtnHighlight));
      const QPolygon tri({QPoint(cx - 1, top - 1), QPoint(cx + 5, top - 1), QPoint(cx - 1, top + 5)});
      p.setPen(SysColor(R::BtnShadow));
      p.setBrush(SysColor(R::BtnShadow));
      p.drawPolygon(tri);
      p.setBrush(Qt::NoBrush);
    }
  }
  // The dark right-edge separators are drawn in a second pass, after every header cell is filled,
  // so that no fill covers them.
  for (int c = browser_->FirstCol(); c <= LastPaintedColumn(); ++c) {
    const int r = ColumnLeft(c) + cols[static_cast<size_t>(c)]->Width;
    LineTo(p, r, panel, r, panel + kHeaderHeight, SysColor(R::BtnText));
  }
  LineTo(p, 0, panel + kHeaderHeight, DataRight(), panel + kHeaderHeight, SysColor(R::BtnText));
}

void TBrowserView::PaintMarkerCell(QPainter &p, int row) {
  const int y = RowTop(row);
  // Marked rows get a sunken marker cell: shadow fill with face-coloured right and bottom edges.
  // Unmarked rows get a raised one.
  const bool marked = browser_->RowAt(row).Marked;
  QRect filled;
  if (marked) {
    FillRectLTRB(p, 0, y, 14, y + 15, SysColor(R::BtnShadow));
    LineTo(p, 14, y, 14, y + 16, SysColor(R::BtnFace));
    LineTo(p, 0, y + 15, 15, y + 15, SysColor(R::BtnFace));
    filled = winui::RectLTRB(0, y, 14, y + 15);
  } else {
    FillRectLTRB(p, 1, y + 1, 15, y + 16, SysColor(R::BtnFace));
    LineTo(p, 0, y, 0, y + 16, SysColor(R::BtnHighlight));
    LineTo(p, 0, y, 15, y, SysColor(R::BtnHighlight));
    filled = winui::RectLTRB(1, y + 1, 15, y + 16);
  }
  // The current row's marker shows a right-pointing triangle with a highlight along its upper
  // edge, in a colour that contrasts with the cell fill.
  if (row == browser_->Row()) {
    const int left = filled.left(), top = filled.top(), right = filled.right() + 1,
              bottom = filled.bottom() + 1, mid = (top + bottom) / 2;
    const QColor c = SysColor(marked ? R::BtnFace : R::BtnShadow);
    p.setPen(c);
    p.setBrush(c);
    p.drawPolygon(
        QPolygon({QPoint(left + 3, top + 3), QPoint(right - 5, mid), QPoint(left + 3, bottom - 3)}));
    p.setBrush(Qt::NoBrush);
    LineTo(p, left + 3, top + 3, right - 5, mid, SysColor(R::BtnHighlight));
  }
}

void TBrowserView::PaintRow(QPainter &p, int row) {
  const TBrowRow &r = browser_->RowAt(row);
  const int top = RowTop(row);
  const bool current = row == browser_->Row();
  // When OnDrawRow is set, a row whose Label starts with '&' is drawn whole by that callback. The
  // view first fills the row background and sets the pen to the matching text colour.
  if (browser_->OnDrawRow && !r.Label.empty() && r.Label[0] == '&') {
    FillRectLTRB(p, DataLeft(), top, DataRight() - 1, top + kRowHeight,
                 SysColor(current ? R::Highlight : R::Window));
    p.setPen(SysColor(current ? R::HighlightText : R::WindowText));
    browser_->OnDrawRow(browser_.get(), row, {DataLeft(), top, DataRight() - 1, top + kRowHeight});
    return;
  }
  const auto &cols = browser_->Columns();
  for (int c = browser_->FirstCol(); c <= LastPaintedColumn(); ++c) {
    const TColAtrib &a = *cols[static_cast<size_t>(c)];
    const int left = ColumnLeft(c), right = std::min(left + a.Width, ClientWidth());
    QColor bg, fg;
    // Colour precedence: the current row is highlighted, a marked row is shown inverted, and other
    // rows alternate with the odd/even colour when OddEvenRows is on.
    if (current) {
      bg = SysColor(R::Highlight);
      fg = SysColor(R::HighlightText);
    } else if (r.Marked) {
      bg = SysColor(R::WindowText);
      fg = SysColor(R::Window);
    } else {
      bg = (browser_->OddEvenRows && (row & 1)) ? OddEven() : SysColor(R::Window);
      fg = SysColor(R::WindowText);
    }
    // OnCellColor sees the default colours through CellBackground and CellText, and whatever it
    // leaves there is used for this cell.
    if (browser_->OnCellColor) {
      CellBackground = bg;
      CellText = fg;
      browser_->OnCellColor(browser_.get(), c, row);
      bg = CellBackground;
      fg = CellText;
    }
    const std::string empty;
    const TBrowCell *cell =
        static_cast<size_t>(c) < r.Cells.size() ? &r.Cells[static_cast<size_t>(c)] : nullptr;
    // A column from a table other than the browser's shows a dotted midline instead of text,
    // unless its cell has Relace set.
    if (a.Table != browser_->Table && cell && !cell->Relace) {
      FillRectLTRB(p, left, top, right, top + kRowHeight, bg);
      const int mid = top + kRowHeight / 2;
      for (int x = left + 2; x < right - 2; x += 2) p.fillRect(x, mid, 1, 1, fg);
      continue;
    }
    FillRectLTRB(p, left, top, right, top + kRowHeight, bg);
    if (cell && !cell->Text.empty()) PaintCellText(p, FromCp(cell->Text), a, left, top, right, fg);
    // OnDrawCellEvent draws after the view's own background and text, so it can paint on top of
    // them.
    if (browser_->OnDrawCellEvent)
      browser_->OnDrawCellEvent(browser_.get(), c, row, {left, top, right, top + kRowHeight});
  }
}

// A cell's text: inset 2 from the left, or right-aligned 2 short of the
// column's right edge, or centred, never starting left of the inset; cut at
// the cell's edges. Nearly every cell holds one line: it is drawn at its
// baseline (or from its kept layout, see cellLayouts_), which gives the pixels
// of Qt's rectangle layout for less work, and measured only when its place
// depends on its width. A text with line breaks or tabs keeps the rectangle
// layout, which is what expands them.
void TBrowserView::PaintCellText(QPainter &p, const QString &text, const TColAtrib &a, int left, int top,
                                 int right, const QColor &fg) {
  // A text with any character below 0x20, such as a tab or line break, goes to the rectangle
  // layout and is never cached.
  const bool oneLine = std::none_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x20; });
  TCellLayout *layout = nullptr;
  bool seen = false;
  if (oneLine) {
    auto it = cellLayouts_.find(text);
    seen = it != cellLayouts_.end();
    if (!seen) {
      // When the cache reaches 4096 texts it is dropped whole, not trimmed one entry at a time.
      if (cellLayouts_.size() >= 4096) cellLayouts_.clear();  // a few pages' worth
      it = cellLayouts_.insert(text, TCellLayout());
    }
    // The pointer is used only within this call, and no other insert into cellLayouts_ happens
    // before it is last used.
    layout = &*it;
  }
  int tw = 0;
  // Left-aligned cached texts skip measuring. A cached width below zero means the text has not
  // been measured yet.
  if (a.Alignment != 0 || !layout) {
    if (layout && layout->width < 0) layout->width = winui::TextWidth(gridFont_, text);
    tw = layout ? layout->width : winui::TextWidth(gridFont_, text);
  }
  int off = kTextInsetLeft;
  // Right alignment in a 100-wide column with 40-wide text gives an offset of 58; centring gives
  // 30. Text wider than the column falls back to 2.
  if (a.Alignment == 1) off = a.Width - tw - 2;
  else if (a.Alignment == 2) off = (a.Width - tw) / 2;
  off = std::max(off, 2);
  p.save();
  p.setClipRect(winui::RectLTRB(left, top, right, top + kRowHeight));
  p.setPen(fg);
  // A text is drawn directly on first sight. Only on a later sight is its QStaticText prepared,
  // once, and then reused, so a text seen a single time costs no static layout.
  if (layout && seen) {
    if (!layout->prepared) {
      layout->text.setText(text);
      layout->text.setTextFormat(Qt::PlainText);
      layout->text.prepare(QTransform(), gridFont_);
      layout->prepared = true;
    }
    p.drawStaticText(QPointF(left + off, top + kTextInsetTop), layout->text);
  } else if (layout) {
    // The baseline is the top inset plus the font ascent, which puts the text at the same place as
    // the static-text and rectangle paths.
    p.drawText(QPointF(left + off, top + kTextInsetTop + QFontMetricsF(gridFont_).ascent()), text);
  } else {
    // TextDontClip lets the rectangle grow with the text; the clip rect set above still cuts it at
    // the cell's edges.
    p.drawText(QRect(left + off, top + kTextInsetTop, std::max(tw, 1) + 4, kRowHeight),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
  }
  p.restore();
}

// ---- TBrowserHost

void TBrowserView::SetTimer(TBrowTimer id, int ms, bool repeat) {
  // Each id has one QTimer, made on first use and then reused. Intervals under 100 ms get a
  // precise timer.
  QTimer *&t = timers_[id];
  if (!t) {
    t = new QTimer(this);
    t->setTimerType(ms < 100 ? Qt::PreciseTimer : Qt::CoarseTimer);
    connect(t, &QTimer::timeout, this, [this, id] {
      // The Drag id drives the view's own auto-scroll; every other id goes back to the browser.
      if (id == TBrowTimer::Drag) DragTick();
      else browser_->TimerTick(id);
    });
  }
  // Restarting an id's timer replaces both its interval and its single-shot setting.
  t->setSingleShot(!repeat);
  t->start(ms);
}

void TBrowserView::KillTimer(TBrowTimer id) {
  auto it = timers_.find(id);
  // The timer is only stopped, not deleted, so the next SetTimer for this id reuses it.
  if (it != timers_.end() && it->second) it->second->stop();
}

void TBrowserView::Repaint() {
  // A full repaint also resynchronises both scroll bars with the browser.
  viewport()->update();
  UpdateScrollBars();
}

void TBrowserView::RepaintRow(int row) {
  // Rows out of range are ignored. The invalidated band includes the row's lower grid line.
  if (row < 0 || row >= browser_->RowCount()) return;
  viewport()->update(0, RowTop(row), ClientWidth(), kRowHeight + kGridLineWidth);
}

void TBrowserView::RepaintMarkCounter() {
  // The counter is drawn only in index mode, so other modes have nothing to refresh.
  if (browser_->PanelMode() == 1) viewport()->update(0, 0, ClientWidth(), kPanelHeight);
}

void TBrowserView::UpdateScrollBars() {
  // syncingBars_ keeps the setRange and setValue calls below from triggering VerticalAction or
  // HorizontalAction.
  syncingBars_ = true;
  QScrollBar *v = verticalScrollBar();
  const BFBrowser &b = *browser_;
  // The vertical bar is a three-position indicator, not a real position. Its range is empty when
  // every row fits and the data starts at the beginning. Otherwise 0 means the first row at the
  // beginning, 2 the last row at the end, and 1 anything in between.
  if (b.RowCount() < b.Capacity() && b.AtBeginning()) {
    v->setRange(0, 0);
  } else {
    v->setRange(0, 2);
    int pos = 1;
    if (b.AtBeginning() && b.Row() == 0) pos = 0;
    else if (b.AtEnd() && b.Row() == b.RowCount() - 1) pos = 2;
    v->setValue(pos);
  }
  QScrollBar *h = horizontalScrollBar();
  // Column widths plus one grid pixel each, plus the fixed column. The bar then runs over column
  // indexes, with one column per page and the value at FirstCol. It also stays active while
  // scrolled, even when everything would fit.
  int sum = kFixedColWidth + 1;
  for (int c = 0; c < b.ColumnCount(); ++c) sum += b.ColumnWidth(c) + 1;
  if (sum > ClientWidth() || b.FirstCol() != 0) {
    h->setRange(0, std::max(b.ColumnCount() - 1, 0));
    h->setPageStep(1);
    h->setValue(b.FirstCol());
  } else {
    h->setRange(0, 0);
  }
  syncingBars_ = false;
}

void TBrowserView::SetHourglass(bool on) {
  // A second "on" while the hourglass is already shown does not stack another cursor override.
  if (on && !hourglass_) hourglass_ = std::make_unique<winui::CursorOverride>(Qt::WaitCursor);
  else if (!on) hourglass_.reset();
}

int TBrowserView::ShowMessage(const std::string &text, int kind, int buttons) {
  return ShowMessageDlg(FromCp(text), kind, static_cast<TMsgButtons>(buttons));
}

int TBrowserView::TextWidth(const std::string &text, TBrowFont font) {
  // Caption requests use the caption font; every other request uses the grid font.
  return winui::TextWidth(font == TBrowFont::Caption ? captionFont_ : gridFont_, FromCp(text));
}

void TBrowserView::TakeFocus() {
  if (isVisible() && isEnabled()) setFocus(Qt::OtherFocusReason);
}

void TBrowserView::SeekPanelChanged() {
  // Seek editors are rebuilt only while the seek panel is open.
  if (browser_->PanelMode() != 2) return;
  FreeSeekFields();
  BuildSeekFields();
}

// ---- Panels

void TBrowserView::SetPanel(int mode) {
  if (mode == browser_->PanelMode()) return;
  // Any running mark gesture ends even when the requested mode is then refused.
  browser_->MarkGestureEnd();
  if (mode == 1 && !browser_->EnabledIndex) return;
  if (mode == 2 && !browser_->CanSeek()) return;
  // Whether focus was inside the panel is read before the fields are freed, so that closing can
  // hand focus back to the grid.
  const bool hadFocusInside = browser_->PanelMode() == 2 || indexList_->hasFocus();
  FreeSeekFields();
  if (mode != 1) {
    indexList_->hide();
    byF9_ = false;
  }
  if (mode == 0) {
    if (browser_->PanelMode() == 2) browser_->CloseSeekPanel();
    else browser_->SetPanelMode(0);
    if (hadFocusInside) setFocus(Qt::OtherFocusReason);
  } else if (mode == 1) {
    if (browser_->PanelMode() == 2) browser_->CloseSeekPanel();
    browser_->SetPanelMode(1);
    indexList_->Load(browser_->IndexCombo());
    indexList_->show();
  } else {
    // The view scrolls so that the first key column is the first visible one, because seek fields
    // sit over their columns and would otherwise be hidden. Focus then goes to the first field
    // that exists.
    browser_->SetFirstCol(0);
    for (int c = 0; c < browser_->ColumnCount(); ++c)
      if (browser_->Columns()[static_cast<size_t>(c)]->KeyColumn) {
        browser_->SetFirstCol(c);
        break;
      }
    browser_->OpenSeekPanel();
    BuildSeekFields();
    for (auto &f : seekFields_)
      if (f) {
        f->setFocus(Qt::OtherFocusReason);
        break;
      }
  }
  // The panel height changes with the mode, so the whole view is repainted.
  Repaint();
}

void TBrowserView::OpenIndexPanelByKey() {
  if (!browser_->EnabledIndex) return;
  SetPanel(1);
  // The flag is set after SetPanel, because SetPanel clears it for modes other than 1. The combo
  // box's focus-out then closes the panel once focus leaves it.
  byF9_ = true;
  indexList_->setFocus(Qt::ShortcutFocusReason);
}

QWidget *TBrowserView::SeekField(int col) const {
  // Null for an index out of range and for a field already destroyed.
  return col >= 0 && static_cast<size_t>(col) < seekFields_.size()
             ? seekFields_[static_cast<size_t>(col)].data()
             : nullptr;
}

void TBrowserView::FreeSeekFields() {
  // While leavingSeek_ is set, the fields' change signals and focus events are ignored as they
  // lose focus and hide. Focus moves to the view before a focused field is hidden. deleteLater is
  // used because this can run inside one of the fields' own events.
  leavingSeek_ = true;
  for (auto &f : seekFields_)
    if (f) {
      f->removeEventFilter(this);
      if (f->hasFocus()) setFocus(Qt::OtherFocusReason);
      f->hide();
      f->deleteLater();
    }
  seekFields_.clear();
  leavingSeek_ = false;
}

void TBrowserView::BuildSeekFields() {
  const auto &cols = browser_->Columns();
  // The vector has one slot per column; slots of non-key columns stay null, so a column index also
  // serves as a field index.
  seekFields_.assign(cols.size(), nullptr);
  for (size_t i = 0; i < cols.size(); ++i) {
    const TColAtrib &a = *cols[i];
    if (!a.KeyColumn) continue;
    const int col = static_cast<int>(i);
    QWidget *w = nullptr;
    // A column with a value list gets a combo box with nothing selected. Type 'C' gets a line
    // edit, 'D' a date editor and 'T' a time editor; every other type gets a numeric editor whose
    // bounds depend on its type letter.
    if (a.HasValueList) {
      auto *cb = new QComboBox(viewport());
      for (const TValueItem &v : a.ValueList) cb->addItem(FromCp(v.Text));
      cb->setCurrentIndex(-1);
      cb->setFrame(false);
      connect(cb, &QComboBox::currentIndexChanged, this, [this, col] { ReadSeekField(col); });
      w = cb;
    } else if (a.FieldType == 'C') {
      auto *e = new QLineEdit(viewport());
      e->setFrame(false);
      connect(e, &QLineEdit::textChanged, this, [this, col] { ReadSeekField(col); });
      w = e;
    } else if (a.FieldType == 'D') {
      auto *d = new TEdDate(viewport());
      d->OnChange = [this, col] { ReadSeekField(col); };
      w = d;
    } else if (a.FieldType == 'T') {
      auto *t = new TEditDateTime(viewport());
      t->setDTType(dtTime);
      t->setFrame(false);
      connect(t, &QLineEdit::textChanged, this, [this, col] { ReadSeekField(col); });
      w = t;
    } else {
      auto *n = new TEdNum(viewport());
      switch (a.FieldType) {
        case 'E':
          n->setXEditMode(enExtended);
          n->setXSizeDecimal(a.Decimals);
          n->setXPerzistentDecimal(false);
          break;
        case 'I':
          n->SetMin(-32768);
          n->SetMax(32767);
          break;
        case 'V':
          n->SetMin(0);
          n->SetMax(255);
          break;
        case 'W':
          n->SetMin(0);
          n->SetMax(65535);
          break;
        default: break;
      }
      n->SetValue(0);
      n->OnChange = [this, col] { ReadSeekField(col); };
      w = n;
    }
    w->setFont(gridFont_);
    // Every field reports its changes through ReadSeekField(col) and is filtered by this view for
    // focus and navigation keys.
    w->installEventFilter(this);
    seekFields_[i] = w;
  }
  PlaceSeekFields();
}

void TBrowserView::PlaceSeekFields() {
  for (size_t i = 0; i < seekFields_.size(); ++i) {
    QWidget *w = seekFields_[i];
    if (!w) continue;
    const int col = static_cast<int>(i);
    const int left = ColumnLeft(col);
    // A field is hidden when its column is scrolled off, or when it starts within 2 pixels of the
    // right edge.
    if (left < 0 || left >= ClientWidth() - 2) {
      w->hide();
      continue;
    }
    // The width is cut to fit the viewport: a 120-wide column at x 500 in a 560-wide viewport gets
    // min(120, 58) = 58. The field is 21 high and centred in the panel.
    const int width = std::min(browser_->ColumnWidth(col), ClientWidth() - 2 - left);
    const int h = 21;
    w->setGeometry(left, (kPanelHeight - h) / 2, std::max(width, 1), h);
    w->show();
  }
}

void TBrowserView::ReadSeekField(int col) {
  QWidget *w = SeekField(col);
  // Edits made while fields are being freed or written back are not reported to the browser.
  if (!w || leavingSeek_) return;
  const TColAtrib &a = *browser_->Columns()[static_cast<size_t>(col)];
  TSeekField f;
  // Empty means different things by type: no list entry selected, empty text, a date of 0, or
  // blank editor text for time and numbers.
  if (a.HasValueList) {
    f.ListIndex = static_cast<QComboBox *>(w)->currentIndex();
    f.Empty = f.ListIndex < 0;
  } else if (a.FieldType == 'C') {
    f.Text = ToCp(static_cast<QLineEdit *>(w)->text());
    f.Empty = f.Text.empty();
  } else if (a.FieldType == 'D') {
    f.Number = static_cast<TEdDate *>(w)->GetDate();
    f.Empty = f.Number == 0;
  } else if (a.FieldType == 'T') {
    auto *t = static_cast<TEditDateTime *>(w);
    f.Empty = t->text().trimmed().isEmpty();
    f.Number = f.Empty ? 0 : t->TimeValue();
  } else {
    auto *n = static_cast<TEdNum *>(w);
    f.Number = n->Value();
    f.Empty = n->Text().trimmed().isEmpty();
  }
  browser_->SeekFieldChanged(col, f);
}

void TBrowserView::WriteSeekField(int col) {
  QWidget *w = SeekField(col);
  if (!w) return;
  const TColAtrib &a = *browser_->Columns()[static_cast<size_t>(col)];
  // The value comes from the model, and leavingSeek_ keeps the editor's change signals from
  // reporting it straight back.
  const TSeekField &f = browser_->SeekFieldOf(col);
  const bool was = leavingSeek_;
  leavingSeek_ = true;  // the model already holds the value
  // List and date fields keep what they show; only text, time and number fields are rewritten.
  if (a.HasValueList || a.FieldType == 'D') {
    // keep their content
  } else if (a.FieldType == 'C') {
    static_cast<QLineEdit *>(w)->setText(FromCp(f.Text));
  } else if (a.FieldType == 'T') {
    // The time is held as minutes: 545 is written as "09:05", and an empty field is cleared.
    const int m = static_cast<int>(f.Number);
    static_cast<TEditDateTime *>(w)->setText(f.Empty ? QString()
                                                     : QString::asprintf("%02d:%02d", m / 60, m % 60));
  } else {
    static_cast<TEdNum *>(w)->SetValue(f.Number);
  }
  leavingSeek_ = was;
}

bool TBrowserView::eventFilter(QObject *o, QEvent *e) {
  int col = -1;
  // The sender is found by comparing pointers with the seek fields; events of any other object go
  // straight to the base class.
  for (size_t i = 0; i < seekFields_.size(); ++i)
    if (seekFields_[i] == o) col = static_cast<int>(i);
  if (col < 0 || leavingSeek_) return QAbstractScrollArea::eventFilter(o, e);
  if (e->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(e);
    switch (k->key()) {
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Up:
      // Vertical navigation leaves the seek panel. The view closes it, takes focus, and replays
      // the key with only Shift kept, so the grid moves as if the key had been pressed there.
      case Qt::Key_Down: {
        const int key = k->key();
        const Qt::KeyboardModifiers mods = k->modifiers() & Qt::ShiftModifier;
        SetPanel(0);
        setFocus(Qt::OtherFocusReason);
        QKeyEvent again(QEvent::KeyPress, key, mods);
        keyPressEvent(&again);
        return true;
      }
      default: break;
    }
  } else if (e->type() == QEvent::FocusIn) {
    // On entry the browser learns the active field, and every earlier field is rewritten from the
    // model's values.
    browser_->SeekFieldEntered(col);
    for (int c = 0; c < col; ++c) WriteSeekField(c);
  } else if (e->type() == QEvent::FocusOut) {
    auto *fe = static_cast<QFocusEvent *>(e);
    // Focus going to a popup, or the window going inactive, does not count as leaving the field.
    if (fe->reason() == Qt::PopupFocusReason || fe->reason() == Qt::ActiveWindowFocusReason)
      return QAbstractScrollArea::eventFilter(o, e);
    QWidget *next = QApplication::focusWidget();
    const bool toSeek = std::any_of(seekFields_.begin(), seekFields_.end(),
                                    [&](const QPointer<QWidget> &f) { return f && f == next; });
    // Moving to another seek field only reports leaving this one. Moving anywhere else calls
    // OnExitSeek and closes the panel.
    if (toSeek) {
      browser_->SeekFieldLeft();
    } else {
      if (browser_->OnExitSeek) browser_->OnExitSeek(browser_.get());
      // Closing frees the field whose event this is: after the event.
      QTimer::singleShot(0, this, [this] {
        if (browser_->PanelMode() == 2) {
          SetPanel(0);
          setFocus(Qt::OtherFocusReason);
        }
      });
    }
  }
  return QAbstractScrollArea::eventFilter(o, e);
}

// ---- Keyboard

void TBrowserView::keyPressEvent(QKeyEvent *e) {
  BFBrowser &b = *browser_;
  // With Ctrl held, every key is consumed. PageUp/Home go to the first record and PageDown/End to
  // the last; C copies the current row or marked records, or with Shift only the current cell.
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  if (ctrl) {
    switch (e->key()) {
      case Qt::Key_PageUp:
      case Qt::Key_Home: b.GoFirst(); break;
      case Qt::Key_PageDown:
      case Qt::Key_End: b.GoLast(); break;
      case Qt::Key_C: QGuiApplication::clipboard()->setText(CopyText(shift)); break;
      default: break;
    }
    e->accept();
    return;
  }
  const int last = std::max(b.ColumnCount() - 1, 0);
  switch (e->key()) {
    case Qt::Key_Up: shift ? b.MarkShiftUp() : b.RowUp(); break;
    case Qt::Key_Down: shift ? b.MarkShiftDown() : b.RowDown(); break;
    case Qt::Key_PageUp: shift ? b.MarkShiftPageUp() : b.PageUp(); break;
    case Qt::Key_PageDown: shift ? b.MarkShiftPageDown() : b.PageDown(); break;
    // Left and Right scroll by one column; Home and End jump to the first and last column.
    case Qt::Key_Left:
      if (b.FirstCol() > 0) b.SetFirstCol(b.FirstCol() - 1);
      break;
    case Qt::Key_Right:
      if (b.FirstCol() < last) b.SetFirstCol(b.FirstCol() + 1);
      break;
    case Qt::Key_Home: b.SetFirstCol(0); break;
    case Qt::Key_End:
      if (b.FirstCol() != last) b.SetFirstCol(last);
      break;
    case Qt::Key_Shift:
      // Pressing Shift starts a mark gesture, and the matching release in keyReleaseEvent ends it.
      if (!e->isAutoRepeat() && !b.MarkGestureActive()) b.MarkGestureStart();
      break;
    case Qt::Key_Insert:
      if (b.EnabledMarked && !b.MarkGestureActive()) b.MarkInsert();
      break;
    case Qt::Key_F9:
      // Alt+F9 moves to the next index and refreshes an open combo box; plain F9 opens the index
      // panel with focus on it.
      if (e->modifiers() & Qt::AltModifier) {
        b.NextIndex();
        if (b.PanelMode() == 1) indexList_->Load(b.IndexCombo());
      } else {
        OpenIndexPanelByKey();
      }
      break;
    default: {
      // Only the keypad's + and - mark to the end or unmark; the main keyboard's + and - are
      // excluded from seeking below.
      if ((e->modifiers() & Qt::KeypadModifier) && (e->key() == Qt::Key_Plus || e->key() == Qt::Key_Minus)) {
        if (e->key() == Qt::Key_Plus) b.MarkToEnd();
        else b.UnmarkKey();
        break;
      }
      const QString t = e->text();
      // A single printable character opens the seek panel and is replayed into its first field, so
      // typing starts a search. When seeking is not possible, the character is simply eaten.
      if (t.size() == 1 && t[0].isPrint() && t != "+" && t != "-" && !(e->modifiers() & Qt::AltModifier)) {
        if (!b.CanSeek()) break;
        SetPanel(2);
        for (auto &f : seekFields_)
          if (f) {
            QKeyEvent again(QEvent::KeyPress, e->key(), e->modifiers(), t);
            QCoreApplication::sendEvent(f, &again);
            break;
          }
        break;
      }
      QAbstractScrollArea::keyPressEvent(e);
      return;
    }
  }
  (void)KeyMods;
  e->accept();
}

void TBrowserView::keyReleaseEvent(QKeyEvent *e) {
  // Only a real Shift release ends the gesture; auto-repeat releases are ignored.
  if (e->key() == Qt::Key_Shift && !e->isAutoRepeat()) browser_->MarkGestureEnd();
  QAbstractScrollArea::keyReleaseEvent(e);
}

// ---- Mouse

bool TBrowserView::TakeFocusForInput() {
  // Mouse handlers ignore input when the view could not get focus.
  if (!hasFocus() && focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  return hasFocus();
}

int TBrowserView::SizingZoneColumn(int x, int y) const {
  const int panel = PanelHeight();
  // Sizing works only in the header row, and only with both goColSizing and goFixedRow set.
  if (!(browser_->Options() & goColSizing) || !(browser_->Options() & goFixedRow)) return -1;
  if (y < panel || y >= panel + kHeaderHeight) return -1;
  const int lastWhole = LastWholeColumn(), lastPainted = LastPaintedColumn();
  for (int c = browser_->FirstCol(); c <= lastPainted; ++c) {
    const int r = ColumnLeft(c) + browser_->ColumnWidth(c);
    // The grab zone runs from 3 pixels left to 4 pixels right of a column's right edge: an edge at
    // 200 gives 197..204.
    if (x >= r - 3 && x <= r + 4) return c;
  }
  // A partly cut last column has no visible right edge, so it is grabbed within 3 pixels of the
  // viewport's right side.
  if (lastPainted > lastWhole && x >= ClientWidth() - 3) return lastPainted;
  return -1;
}

int TBrowserView::RowAtY(int y, bool wholeOnly) const {
  if (y < DataTop()) return -1;
  // Rows have a fixed pitch of kRowHeight plus one grid line, so y = DataTop() + 2 * pitch + 3
  // lands in row 2. With wholeOnly set, a row cut off at the bottom gives -1.
  const int r = (y - DataTop()) / (kRowHeight + kGridLineWidth);
  if (r >= browser_->RowCount()) return -1;
  if (wholeOnly && r > LastWholeRow()) return -1;
  return r;
}

void TBrowserView::SetOverlay(int x) {
  const int old = sizingX_;
  sizingX_ = x;
  // Both the old and the new one-pixel overlay columns are invalidated; an x of -1 removes the
  // overlay.
  if (old >= 0) viewport()->update(old, 0, 1, ClientHeight());
  if (x >= 0) viewport()->update(x, 0, 1, ClientHeight());
}

int TBrowserView::ColumnAtX(int x) const {
  // Points left of the data area count as the first visible column. The ranges include the right
  // edge, so a boundary pixel belongs to the column on its left.
  if (x < DataLeft()) return browser_->ColumnCount() > 0 ? browser_->FirstCol() : -1;
  for (int c = browser_->FirstCol(); c <= LastPaintedColumn(); ++c) {
    const int left = ColumnLeft(c);
    if (x >= left && x <= left + browser_->ColumnWidth(c)) return c;
  }
  return -1;
}

// Mouse handling treats the key columns as one block: KeyBlockCount() columns starting at
// KeyBlockFirst().
int TBrowserView::KeyBlockFirst() const {
  const auto &cols = browser_->Columns();
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i]->KeyColumn) return static_cast<int>(i);
  return -1;
}

int TBrowserView::KeyBlockCount() const {
  const auto &cols = browser_->Columns();
  return static_cast<int>(
      std::count_if(cols.begin(), cols.end(), [](const auto &c) { return c->KeyColumn; }));
}

QRect TBrowserView::MoveMarker(int target) const {
  const int left = ColumnLeft(target);
  if (left < 0) return QRect();
  // The marker sits at the target's right edge when moving right and at its left edge when moving
  // left, as a band 5 pixels wide. A target scrolled off gives an empty rect.
  const int x = target > moveSource_ ? left + browser_->ColumnWidth(target) : left;
  return winui::RectLTRB(x - 2, PanelHeight(), x + 3, ClientHeight());
}

void TBrowserView::SetMoveTarget(int target) {
  if (moveTarget_ >= 0) viewport()->update(MoveMarker(moveTarget_));
  moveTarget_ = target;
  if (target >= 0) viewport()->update(MoveMarker(target));
}

void TBrowserView::BeginSizingAt(int col, int x) {
  sizingCol_ = col;
  // The offset keeps the overlay on the column's true edge, even though the grab point can be a
  // few pixels off: an edge at 200 pressed at 198 gives offset 2.
  sizingOffset_ = ColumnLeft(col) + browser_->ColumnWidth(col) - x;
  browser_->SetState(TBrowState::ColSizing);
  SetOverlay(x + sizingOffset_);
}

void TBrowserView::mousePressEvent(QMouseEvent *e) {
  if (!TakeFocusForInput()) return;
  if (e->button() != Qt::LeftButton) return;
  BFBrowser &b = *browser_;
  const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
  const int panel = PanelHeight();
  lastMouse_ = e->position().toPoint();
  // A click on the corner cell toggles the panel: any open panel closes, otherwise the index panel
  // opens.
  if (x < kFixedColWidth && y > panel && y < panel + kHeaderHeight) {
    if (b.PanelMode() != 0) SetPanel(0);
    else SetPanel(1);
    return;
  }
  // Sizing is checked before moving, so a press near a column edge starts sizing rather than
  // moving.
  const int sizing = SizingZoneColumn(x, y);
  if (sizing >= 0) {
    BeginSizingAt(sizing, x);
    return;
  }
  if ((b.Options() & goColMoving) && (b.Options() & goFixedRow) && y >= panel && y < panel + kHeaderHeight &&
      x >= DataLeft()) {
    const int c = ColumnAtX(x);
    if (c < 0) return;
    const bool key = b.Columns()[static_cast<size_t>(c)]->KeyColumn;
    // Pressing any key column picks up the whole key block, starting from its first column.
    moveSource_ = key ? KeyBlockFirst() : c;
    b.SetState(TBrowState::ColMoving);
    SetMoveTarget(moveSource_);
    return;
  }
  if (y >= DataTop() && y < DataBottom() && x < DataRight()) {
    const int r = RowAtY(y, false);
    if (r < 0) return;
    pressed_ = true;
    b.SetState(TBrowState::RowDrag);
    // Pressing the cut-off bottom row scrolls down one row instead of selecting that row.
    if (r > LastWholeRow()) {
      b.RowDown();
    } else {
      b.MoveTo(r);
      // A press in the marker column, or with Ctrl held, starts a mark gesture at the new current
      // row.
      if (x < DataLeft() || (e->modifiers() & Qt::ControlModifier)) {
        b.MarkGestureStart();
        b.MarkDragTo(b.Row());
      }
    }
    // The repeating 6 ms drag timer scrolls while the mouse is held above or below the rows; see
    // DragTick.
    SetTimer(TBrowTimer::Drag, 6, true);
  }
}

void TBrowserView::mouseMoveEvent(QMouseEvent *e) {
  const QPoint pos = e->position().toPoint();
  lastMouse_ = pos;
  BFBrowser &b = *browser_;
  switch (b.State()) {
    case TBrowState::ColSizing:
      SetOverlay(pos.x() + sizingOffset_);
      viewport()->setCursor(Qt::SplitHCursor);
      break;
    case TBrowState::ColMoving: {
      // The mouse x is kept inside the data area, so dragging past the last column still targets
      // it.
      const int c = ColumnAtX(std::min(pos.x(), DataRight() - 1));
      if (c < 0 || c == moveTarget_ || c == moveSource_) break;
      const int kf = KeyBlockFirst(), kn = KeyBlockCount();
      const bool inBlock = kn > 0 && c >= kf && c < kf + kn;
      // A target inside the key block is accepted only at the block's edge on the side the column
      // travels toward, so nothing can be dropped into the middle of the block.
      const bool accepted = !inBlock || (c == kf && c < moveSource_) || (c == kf + kn - 1 && c > moveSource_);
      if (accepted) SetMoveTarget(c);
      break;
    }
    case TBrowState::RowDrag: {
      if (!pressed_) break;
      const int r = RowAtY(pos.y(), true);
      if (r >= 0 && r != b.Row()) b.MoveTo(r);
      // While dragging, the current row follows the mouse over whole rows, and an active mark
      // gesture extends to it.
      if (r >= 0 && b.MarkGestureActive()) b.MarkDragTo(r);
      break;
    }
    default:
      // With no gesture running, the cursor only shows whether the mouse is over a sizing zone.
      viewport()->setCursor(SizingZoneColumn(pos.x(), pos.y()) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
      break;
  }
}

void TBrowserView::mouseReleaseEvent(QMouseEvent *e) {
  BFBrowser &b = *browser_;
  const QPoint pos = e->position().toPoint();
  const bool gesture = b.State() == TBrowState::ColSizing || b.State() == TBrowState::ColMoving;
  if (b.State() == TBrowState::ColSizing) {
    const int x = sizingX_;
    SetOverlay(-1);
    // The new width runs from the column's left edge to the overlay: left 100 and overlay 180 give
    // 80. Widths of 0 or 1 are discarded.
    const int width = x - ColumnLeft(sizingCol_);
    b.SetState(TBrowState::Idle);
    if (width > 1) {
      b.SizeColumn(sizingCol_, width);
      if (b.PanelMode() == 2) PlaceSeekFields();
      Repaint();
    }
    sizingCol_ = -1;
  } else if (b.State() == TBrowState::ColMoving) {
    const int source = moveSource_, target = moveTarget_;
    SetMoveTarget(-1);
    b.SetState(TBrowState::Idle);
    if (source >= 0 && target >= 0 && target != source) {
      const bool key = b.Columns()[static_cast<size_t>(source)]->KeyColumn;
      // A key column moves the whole key block; the seek fields are rebuilt because column order
      // has changed.
      b.MoveColumnBlock(source, key ? KeyBlockCount() : 1, target);
      if (b.PanelMode() == 2) {
        FreeSeekFields();
        BuildSeekFields();
      }
      Repaint();
    }
    moveSource_ = -1;
  } else if (b.State() == TBrowState::RowDrag) {
    if (pressed_) {
      const int r = RowAtY(pos.y(), true);
      if (r >= 0 && r != b.Row()) b.MoveTo(r);
      if (r >= 0 && b.MarkGestureActive()) b.MarkDragTo(r);
    }
    KillTimer(TBrowTimer::Drag);
    b.MarkGestureEnd();
  }
  pressed_ = false;
  b.SetState(TBrowState::Idle);
  // clicked is emitted only for left-button releases that did not end a sizing or moving gesture.
  if (!gesture && e->button() == Qt::LeftButton) emit clicked();
}

void TBrowserView::mouseDoubleClickEvent(QMouseEvent *e) {
  if (!TakeFocusForInput() || e->button() != Qt::LeftButton) return;
  BFBrowser &b = *browser_;
  const int x = e->position().toPoint().x(), y = e->position().toPoint().y();
  const int panel = PanelHeight();
  // A double click in the data area emits doubleClicked and then calls OnDoubleClick.
  if (y >= DataTop() && y < DataBottom() && x < DataRight()) {
    emit doubleClicked();
    if (b.OnDoubleClick) b.OnDoubleClick(&b);
    return;
  }
  // A header double-click outside any sizing zone selects the column's ColumnCrossIndex, if it has
  // one, and refreshes an open index list.
  if (y > panel && y < panel + kHeaderHeight && x >= DataLeft() && SizingZoneColumn(x, y) < 0) {
    for (int c = b.FirstCol(); c <= LastPaintedColumn(); ++c) {
      const int left = ColumnLeft(c);
      if (x >= left && x <= left + b.ColumnWidth(c)) {
        const int cross = b.ColumnCrossIndex(c);
        if (cross >= 0) {
          b.IndexSelected(cross);
          if (b.PanelMode() == 1) indexList_->Load(b.IndexCombo());
        }
        return;
      }
    }
  }
}

void TBrowserView::wheelEvent(QWheelEvent *e) {
  // Each whole 120-unit notch moves one row, and every event counts on its own: 240 moves up two
  // rows, -120 down one, and 60 does nothing.
  const int notches = e->angleDelta().y() / 120;
  for (int i = 0; i < std::abs(notches); ++i) notches > 0 ? browser_->RowUp() : browser_->RowDown();
  e->accept();
}

void TBrowserView::DragTick() {
  if (!pressed_ || browser_->State() != TBrowState::RowDrag) return;
  // The view scrolls only while the last mouse position lies above DataTop() or below
  // DataBottom(); inside the rows the tick does nothing.
  if (lastMouse_.y() < DataTop()) browser_->RowUp();
  else if (lastMouse_.y() > DataBottom()) browser_->RowDown();
  else return;
  if (browser_->MarkGestureActive()) browser_->MarkDragTo(browser_->Row());
}

void TBrowserView::focusInEvent(QFocusEvent *e) {
  QAbstractScrollArea::focusInEvent(e);
  // The focus rectangle is drawn only while focused, so the current row is repainted on both focus
  // in and focus out.
  if (browser_->Row() >= 0) RepaintRow(browser_->Row());
}

void TBrowserView::focusOutEvent(QFocusEvent *e) {
  QAbstractScrollArea::focusOutEvent(e);
  if (browser_->Row() >= 0) RepaintRow(browser_->Row());
  // Losing focus ends a mark gesture, since the Shift release may then go to another widget.
  browser_->MarkGestureEnd();
}

void TBrowserView::resizeEvent(QResizeEvent *e) {
  QAbstractScrollArea::resizeEvent(e);
  const int before = browser_->Capacity();
  browser_->Resize(ClientHeight());
  // Opened before the window had its size (a page of the cut-off row only,
  // which is never kept): now that rows fit, read the page.
  if (browser_->Active() && browser_->RowCount() == 0 && browser_->Capacity() > before) browser_->Refresh();
  if (browser_->PanelMode() == 2) PlaceSeekFields();
  UpdateScrollBars();
}

// ---- Scroll bars

void TBrowserView::VerticalAction(int action) {
  // Changes made by UpdateScrollBars are ignored here.
  if (syncingBars_) return;
  QScrollBar *v = verticalScrollBar();
  TakeFocusForInput();
  BFBrowser &b = *browser_;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: b.RowUp(); break;
    case QAbstractSlider::SliderSingleStepAdd: b.RowDown(); break;
    case QAbstractSlider::SliderPageStepSub: b.PageUp(); break;
    case QAbstractSlider::SliderPageStepAdd: b.PageDown(); break;
    case QAbstractSlider::SliderToMinimum: b.GoFirst(); break;
    case QAbstractSlider::SliderToMaximum: b.GoLast(); break;
    case QAbstractSlider::SliderMove:
      // Dragging the thumb does nothing until it is released. A release at 0 goes to the first
      // record and at 2 to the last; the middle changes nothing.
      if (v->isSliderDown()) return;  // tracking does nothing
      if (v->sliderPosition() == 0) b.GoFirst();
      else if (v->sliderPosition() == 2) b.GoLast();
      break;
    default: break;
  }
  UpdateScrollBars();
  // The thumb is put back at the value UpdateScrollBars just set, so it always shows the
  // three-state position.
  v->setSliderPosition(v->value());
}

void TBrowserView::HorizontalAction(int action) {
  if (syncingBars_) return;
  QScrollBar *h = horizontalScrollBar();
  TakeFocusForInput();
  BFBrowser &b = *browser_;
  const int first = b.FirstCol(), last = std::max(b.ColumnCount() - 1, 0);
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: b.SetFirstCol(std::max(first - 1, 0)); break;
    case QAbstractSlider::SliderSingleStepAdd: b.SetFirstCol(std::min(first + 1, last)); break;
    case QAbstractSlider::SliderPageStepSub: {
      // Left until the previously first column is the first one past the
      // last whole column.
      int c = first;
      // Page left moves FirstCol back one column at a time until the old first column is exactly
      // the first one past the last whole column. If a step pushes it further right, that step is
      // undone.
      while (c > 0) {
        b.SetFirstCol(c - 1);
        if (LastWholeColumn() + 1 < first) {
          b.SetFirstCol(c);
          break;
        }
        --c;
        if (LastWholeColumn() + 1 == first) break;
      }
      break;
    }
    case QAbstractSlider::SliderPageStepAdd: {
      // Page right makes the column after the last whole one the first; when no such column
      // exists, nothing changes.
      const int next = LastWholeColumn() + 1;
      if (next <= last) b.SetFirstCol(next);
      break;
    }
    case QAbstractSlider::SliderMove:
      if (h->isSliderDown()) return;
      b.SetFirstCol(h->sliderPosition());
      break;
    case QAbstractSlider::SliderToMinimum: b.SetFirstCol(0); break;
    case QAbstractSlider::SliderToMaximum: b.SetFirstCol(last); break;
    default: break;
  }
  // Seek fields follow their columns whenever the view scrolls sideways.
  if (b.PanelMode() == 2) PlaceSeekFields();
  UpdateScrollBars();
  h->setSliderPosition(h->value());
}

// ---- Copying

QString TBrowserView::CopyText(bool cellOnly) {
  BFBrowser &b = *browser_;
  const int row = b.Row();
  if (cellOnly) {
    // Cell mode copies the current row's cell in the first visible column. It gives an empty
    // string when there is no such cell, or when the cell belongs to another table and has no
    // Relace set.
    if (row < 0 || row >= b.RowCount() || b.ColumnCount() == 0) return QString();
    const auto &cells = b.RowAt(row).Cells;
    const size_t c = static_cast<size_t>(b.FirstCol());
    if (c >= cells.size() || (b.ColumnTable(b.FirstCol()) != b.Table && !cells[c].Relace)) return QString();
    return FromCp(cells[c].Text);
  }
  QStringList lines, head;
  // The first line holds every column's caption, joined by tabs.
  for (int c = 0; c < b.ColumnCount(); ++c) head << FromCp(b.ColumnCaption(c));
  lines << head.join('\t');
  auto line = [&](const std::vector<std::string> &texts) {
    QStringList l;
    for (const std::string &t : texts) l << FromCp(t);
    lines << l.join('\t');
  };
  // Marked records are copied in preference to the current row, one line each; a record for which
  // RecordTexts returns false is skipped. recs is a copy of the marked list.
  if (!b.MarkedRecords().empty()) {
    std::vector<int32_t> recs = b.MarkedRecords();
    std::vector<std::string> texts;
    for (int32_t rec : recs)
      if (b.RecordTexts(rec, texts)) line(texts);
  } else if (row >= 0 && row < b.RowCount()) {
    std::vector<std::string> texts;
    const auto &cells = b.RowAt(row).Cells;
    // Cells from another table without Relace are copied as empty text, the same rule the painter
    // uses for its dotted cells.
    for (size_t c = 0; c < cells.size() && c < static_cast<size_t>(b.ColumnCount()); ++c)
      texts.push_back(b.ColumnTable(static_cast<int>(c)) != b.Table && !cells[c].Relace ? std::string()
                                                                                        : cells[c].Text);
    line(texts);
  }
  // Lines end with CRLF, and there is also one after the last line.
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}
