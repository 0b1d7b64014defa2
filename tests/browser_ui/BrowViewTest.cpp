// The grid's Qt view driven like a user would, offscreen, over a real table
// of the table layer: keys, mouse gestures, the wheel, the scroll bars, the
// index and seek panels, the painted colours read back from the rendered
// image and the clipboard.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <set>
#include <string>

#include "BrowView.h"
#include "Edit.h"
#include "EditLine.h"
#include "Platform.h"
#include "TestFiles.h"
#include "WinUi.h"
#include "bfbase.h"

using R = winui::SysColorRole;

namespace {

enum : uint8_t { fCislo, fSklad, fPopis, fDatum, fCas, fCena };
enum : uint8_t { ixCislo, ixSkladCislo, ixPopis, ixDatumCas, ixCena };

class BrowViewTest : public ::testing::Test {
 protected:
  static constexpr TBFTable kT = 3;

  void SetUp() override {
    BFMode = 0;
    ASSERT_EQ(BFInit(0, 255), 0);
    ASSERT_EQ(BFAssign(kT, dir_.str() + "/karty",
                       [] {
                         BFDefField("Cislo", 'L');
                         BFDefField("Sklad", 'L');
                         BFDefField("Popis", 'C', 20);
                         BFDefField("Datum", 'D');
                         BFDefField("Cas", 'T');
                         BFDefField("Cena", 'E');
                         BFDefIndex({fCislo}, false);
                         BFDefIndex({fSklad, fCislo}, false);
                         BFDefIndex({fPopis}, true);
                         BFDefIndex({fDatum, fCas}, true);
                         BFDefIndex({fCena}, true);
                       }),
              0);
    ASSERT_EQ(BFOpen(kT), 0);
  }
  void TearDown() override {
    view_.reset();
    BFDone();
  }
  // Records Cislo 1..n in warehouse 1, Popis "Pn"; the view shown with a
  // client area of about `rows` whole rows, opened on the first record.
  void Open(int n, int rows = 10, int width = 400, bool moreColumns = false) {
    for (int i = 1; i <= n; ++i) {
      BFClearBuffer(kT);
      BFSetInt(kT, fCislo, i);
      BFSetInt(kT, fSklad, 1);
      BFSetStr(kT, fPopis, "P" + std::to_string(i));
      ASSERT_EQ(BFAppend(kT), 0);
    }
    view_ = std::make_unique<TBrowserView>();
    BFBrowser &b = view_->Browser();
    b.Table = kT;
    b.AddColumn(kT, fCislo, 0, "\310\355slo");  // Číslo
    b.AddColumn(kT, fSklad, 1, "Sklad");
    b.AddColumn(kT, fPopis, -1, "Popis");
    if (moreColumns) {
      b.AddColumn(kT, fDatum, 3, "Datum");
      b.AddColumn(kT, fCas, 3, "\310as");  // Čas
      b.AddColumn(kT, fCena, 4, "Cena");
    }
    b.AddIndex(ixCislo, "\310\355slo");
    b.AddIndex(ixSkladCislo, "Sklad+\310\355slo");
    b.AddIndex(ixPopis, "Popis");
    if (moreColumns) {
      b.AddIndex(ixDatumCas, "Datum+\310as");
      b.AddIndex(ixCena, "Cena");
    }
    b.SelectIndex(ixCislo);
    BFTop(kT);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    SetClient(width, 21 + 17 * rows + 5);
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    b.Open();
    view_->setFocus();
    QApplication::processEvents();
  }
  // Resizes the view so that its client area (the viewport) gets w x h.
  void SetClient(int w, int h) {
    for (int i = 0; i < 3; ++i) {
      const QSize vp = view_->viewport()->size();
      view_->resize(view_->size() + QSize(w - vp.width(), h - vp.height()));
      QApplication::processEvents();
    }
  }
  BFBrowser &B() { return view_->Browser(); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget *to = nullptr) {
    QTest::keyClick(to ? to : view_.get(), static_cast<Qt::Key>(key), mods);
  }
  // One key event alone (QTest wraps keys in presses of their modifiers).
  void Raw(QEvent::Type type, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(type, key, mods);
    QApplication::sendEvent(view_.get(), &e);
  }
  void Click(QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, mods, at);
  }
  QPoint CellPoint(int row, int col = 0) { return {view_->ColumnLeft(col) + 5, view_->RowTop(row) + 8}; }
  QImage Shot() { return view_->viewport()->grab().toImage(); }
  // A pixel of the cell's fill that no text reaches (left inset is 2).
  QColor CellFill(const QImage &img, int row, int col = 2) {
    return img.pixelColor(view_->ColumnLeft(col) + 1, view_->RowTop(row) + 1);
  }
  // Cislo of a row (its column moves when key columns change).
  int32_t Cislo(int row) {
    for (int c = 0; c < B().ColumnCount(); ++c)
      if (B().ColumnFieldName(c) == "Cislo")
        return std::stoi(B().RowAt(row).Cells[static_cast<size_t>(c)].Text);
    return -1;
  }

  testfiles::TempDir dir_{"lumbrowui-"};
  std::unique_ptr<TBrowserView> view_;
};

// ---- Painting

TEST_F(BrowViewTest, PaintsCurrentMarkedOddAndEvenRowsInTheirColours) {
  Open(20);
  Key(Qt::Key_Down);
  Key(Qt::Key_Insert);  // row 1 marked
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  Key(Qt::Key_Insert);  // row 3 marked and current
  ASSERT_EQ(B().Row(), 3);
  const QImage img = Shot();
  const QColor window = winui::SysColor(R::Window), sb = winui::SysColor(R::ScrollBar);
  EXPECT_EQ(CellFill(img, 0), window);                          // even
  EXPECT_EQ(CellFill(img, 1), winui::SysColor(R::WindowText));  // marked: inverted
  EXPECT_EQ(CellFill(img, 2), window);                          // even
  EXPECT_EQ(CellFill(img, 3), winui::SysColor(R::Highlight));   // current, marked too
  EXPECT_EQ(CellFill(img, 5), sb);                              // odd row
  // Marker column: marked rows pressed (button shadow), others raised.
  EXPECT_EQ(img.pixelColor(2, view_->RowTop(1) + 1), winui::SysColor(R::BtnShadow));
  EXPECT_EQ(img.pixelColor(2, view_->RowTop(2) + 1), winui::SysColor(R::BtnFace));
  // The red line between marker column and data; the header's bottom line.
  EXPECT_EQ(img.pixelColor(view_->DataLeft() - 1, view_->RowTop(4) + 4), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(30, 20), winui::SysColor(R::BtnText));
  // The key column's header cell is sunken (button shadow), the others face.
  EXPECT_EQ(img.pixelColor(view_->ColumnLeft(0) + 3, 10), winui::SysColor(R::BtnShadow));
  EXPECT_EQ(img.pixelColor(view_->ColumnLeft(2) + 3, 10), winui::SysColor(R::BtnFace));
}

// A row change repaints the two rows it touches: only their cells are drawn
// (and raise the drawing event), the rest of the page is left as it was.
TEST_F(BrowViewTest, ARowChangeDrawsOnlyTheRowsItTouches) {
  Open(20);
  std::set<int> drawn;
  B().OnDrawCellEvent = [&](BFBrowser *, int, int row, const TBrowRect &) { drawn.insert(row); };
  view_->viewport()->repaint();
  EXPECT_EQ(drawn.size(), static_cast<size_t>(B().RowCount()));  // a full repaint draws every row
  drawn.clear();
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  QApplication::processEvents();
  ASSERT_EQ(B().Row(), 2);
  EXPECT_EQ(drawn, (std::set<int>{0, 1, 2}));
  // What a full paint shows afterwards is the same page.
  const QImage img = Shot();
  EXPECT_EQ(CellFill(img, 2), winui::SysColor(R::Highlight));
  EXPECT_EQ(CellFill(img, 1), winui::SysColor(R::ScrollBar));  // odd row again
}

// Cell texts land where Qt's rectangle layout puts them: numbers and other
// right-aligned texts end 2 pixels short of the column's edge, centred texts
// are centred, a text wider than its cell starts at the inset and is cut at
// the cell's edge (the grid line stays), a text with a tab or a line break
// is laid out as before. The whole page is compared with a reference drawn
// cell by cell the reference way.
TEST_F(BrowViewTest, CellTextsAlignedAndCutAsTheRectangleLayoutDrawsThem) {
  for (int i = 1; i <= 6; ++i) {
    BFClearBuffer(kT);
    BFSetInt(kT, fCislo, i * 1111);
    BFSetStr(kT, fPopis, "P" + std::to_string(i));
    BFSetInt(kT, fDatum, 45000 + i);
    ASSERT_EQ(BFAppend(kT), 0);
  }
  view_ = std::make_unique<TBrowserView>();
  BFBrowser &b = B();
  b.Table = kT;
  b.AddColumn(kT, fCislo, -1, "C");      // right
  b.AddColumn(kT, fPopis, -1, "Popis");  // left
  b.AddColumn(kT, fDatum, -1, "Datum");  // centred
  b.AddColumn(kT, fCena, -1, "Cena");    // right
  // Texts per record: long ones overflow their cells (Czech letters among
  // them), one is empty, two need the layout of tabs and line breaks.
  b.OnReadCell = [](BFBrowser *, const TColAtrib &c, std::string &text) {
    const int n = BFGetInt(kT, fCislo) / 1111;
    if (c.Item == fPopis && n == 2)
      text = "\216lu\235ou\350k\375 k\371\362 \372p\354l \357\341belsk\351 \363dy";
    if (c.Item == fPopis && n == 3) text = "";
    if (c.Item == fPopis && n == 4) text = "tab\there";
    if (c.Item == fPopis && n == 5) text = "two\nlines";
    if (c.Item == fCena) text = n == 1 ? "123456789012345678901234567890" : std::to_string(n * 7) + ",50";
  };
  b.AddIndex(ixCislo, "C");
  b.SelectIndex(ixCislo);
  BFTop(kT);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  SetClient(400, 200);
  b.Open();
  QApplication::processEvents();
  const QImage img = Shot();
  QImage ref = img.copy();
  {
    const QFont font = winui::MsSansSerif8();
    QPainter p(&ref);
    p.setFont(font);
    for (int r = 0; r < b.RowCount(); ++r) {
      const int top = view_->RowTop(r);
      for (int c = 0; c < b.ColumnCount(); ++c) {
        const int left = view_->ColumnLeft(c), w = b.ColumnWidth(c),
                  right = std::min(left + w, view_->ClientWidth());
        const QColor bg = img.pixelColor(left + 1, top + 1);
        p.fillRect(QRect(left, top, right - left, kRowHeight), bg);
        const QString text =
            QString::fromStdString(plat::Cp1250ToUtf8(b.RowAt(r).Cells[static_cast<size_t>(c)].Text));
        const int tw = winui::TextWidth(font, text);
        int off = 2;
        if (b.ColumnAlignment(c) == 1) off = w - tw - 2;
        else if (b.ColumnAlignment(c) == 2) off = (w - tw) / 2;
        off = std::max(off, 2);
        p.save();
        p.setClipRect(QRect(left, top, right - left, kRowHeight));
        p.setPen(winui::SysColor(r == b.Row() ? R::HighlightText : R::WindowText));
        p.drawText(QRect(left + off, top + 2, std::max(tw, 1) + 4, kRowHeight),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
        p.restore();
      }
    }
  }
  // The focus frame is drawn over row 0 either way; compare all but it.
  for (int y = view_->RowTop(0); y < view_->RowTop(b.RowCount()); ++y)
    for (int x = view_->DataLeft(); x < view_->ClientWidth(); ++x)
      if (y > view_->RowTop(1) - 1) ASSERT_EQ(img.pixel(x, y), ref.pixel(x, y)) << x << "," << y;
  for (int x = view_->DataLeft() + 1; x < view_->ClientWidth() - 1; ++x)
    for (int y = view_->RowTop(0) + 1; y < view_->RowTop(0) + kRowHeight - 1; ++y)
      ASSERT_EQ(img.pixel(x, y), ref.pixel(x, y)) << x << "," << y;
  // Drawn again from the kept layouts, and after the widths changed and came
  // back: the same page.
  view_->viewport()->repaint();
  EXPECT_EQ(Shot(), img);
  const int popisWidth = b.ColumnWidth(1);
  b.SetColumnWidth(1, popisWidth / 2);
  view_->viewport()->repaint();
  EXPECT_NE(Shot(), img);
  b.SetColumnWidth(1, popisWidth);
  view_->viewport()->repaint();
  EXPECT_EQ(Shot(), img);
  // Where the ink is: the rightmost inked column of a right-aligned number
  // lies in the 4 pixels before the edge; the cut text inks up to the edge;
  // the grid lines after both are untouched.
  auto inkRight = [&](int row, int col) {
    const int left = view_->ColumnLeft(col), right = left + b.ColumnWidth(col);
    const QRgb bg = img.pixel(left + 1, view_->RowTop(row) + 1);
    int last = -1;
    for (int x = left; x < right; ++x)
      for (int y = view_->RowTop(row) + 1; y < view_->RowTop(row) + kRowHeight - 1; ++y)
        if (img.pixel(x, y) != bg) last = x;
    return last - right;  // relative to the grid line
  };
  EXPECT_GE(inkRight(2, 0), -5);
  EXPECT_LE(inkRight(2, 0), -2);
  EXPECT_EQ(inkRight(1, 1), -1);          // the long Czech text, cut
  EXPECT_EQ(inkRight(2, 1) < -20, true);  // an empty cell has no ink
  for (int c : {0, 1, 3})
    for (int r : {1, 2}) {
      const int gx = view_->ColumnLeft(c) + b.ColumnWidth(c);
      if (gx < view_->ClientWidth())
        EXPECT_EQ(img.pixelColor(gx, view_->RowTop(r) + 8), winui::SysColor(R::BtnFace)) << c << "," << r;
    }
}

TEST_F(BrowViewTest, RelationalCellWithoutItsRecordShowsADottedLine) {
  // A second table stands for the related one; even Cislo has no related
  // record.
  ASSERT_EQ(BFAssign(4, dir_.str() + "/sklady", [] { BFDefField("Nazev", 'C', 20); }), 0);
  ASSERT_EQ(BFOpen(4), 0);
  view_ = nullptr;
  for (int i = 1; i <= 6; ++i) {
    BFClearBuffer(kT);
    BFSetInt(kT, fCislo, i);
    BFSetStr(kT, fPopis, "P" + std::to_string(i));
    ASSERT_EQ(BFAppend(kT), 0);
  }
  view_ = std::make_unique<TBrowserView>();
  BFBrowser &b = B();
  b.Table = kT;
  b.AddColumn(kT, fCislo, -1, "C");
  b.AddColumn(4, 0, -1, "Sklad");
  b.OnReadCell = [](BFBrowser *, const TColAtrib &c, std::string &text) {
    if (c.Table == 4) text = "XXXXXXXX";
  };
  b.OnReadRelacCell = [](BFBrowser *, int, bool &relace) { relace = BFGetInt(kT, fCislo) % 2 == 1; };
  // OnCellColor changes the colours of Cislo 3's cells.
  b.OnCellColor = [&](BFBrowser *, int, int row) {
    if (row == 2) view_->CellBackground = QColor(0, 128, 0);
  };
  b.AddIndex(ixCislo, "C");
  b.SelectIndex(ixCislo);
  BFTop(kT);
  view_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  SetClient(300, 200);
  b.Open();
  const QImage img = Shot();
  const int left = view_->ColumnLeft(1), right = left + b.ColumnWidth(1);
  const QColor text = winui::SysColor(R::WindowText), window = winui::SysColor(R::Window);
  // Cislo 4 (row 3, an odd row): a dotted line across the middle, no text.
  const int top = view_->RowTop(3), mid = top + 8;
  const QColor bg = img.pixelColor(left + 1, top + 1);
  EXPECT_EQ(bg, winui::SysColor(R::ScrollBar));
  int dots = 0, other = 0;
  for (int x = left + 2; x < right - 2; ++x) {
    const QColor c = img.pixelColor(x, mid);
    if (c == text) ++dots;
    else if (c == bg) ++other;
  }
  EXPECT_GT(dots, (right - left) / 3);
  EXPECT_GT(other, (right - left) / 3);
  for (int y = top; y < top + 16; ++y) {
    if (y != mid) {
      EXPECT_EQ(img.pixelColor(left + 6, y), bg) << y;  // nothing else drawn
    }
  }
  // Cislo 3 has its record: text drawn; its background is OnCellColor's.
  EXPECT_EQ(img.pixelColor(left + 1, view_->RowTop(2) + 1), QColor(0, 128, 0));
  bool inked = false;
  for (int x = left + 2; x < right; ++x)
    for (int y = view_->RowTop(4) + 2; y < view_->RowTop(4) + 14; ++y)
      if (img.pixelColor(x, y) != window) inked = true;
  EXPECT_TRUE(inked);
  // Copied as shown: no text for the missing record, on the page or off it.
  Click(CellPoint(3));
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "C\tSklad\r\n4\t\r\n");
  Key(Qt::Key_Insert);
  Key(Qt::Key_Down);
  Key(Qt::Key_Insert);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "C\tSklad\r\n4\t\r\n5\tXXXXXXXX\r\n");
}

TEST_F(BrowViewTest, FocusFrameOnlyWhileFocused) {
  Open(5);
  const QPoint frame(view_->DataLeft() + 1, view_->RowTop(0));  // top edge of the dotted frame
  const QColor plain = winui::SysColor(R::Highlight);
  auto frameDrawn = [&] {
    const QImage img = Shot();
    for (int x = frame.x(); x < frame.x() + 4; ++x)
      if (img.pixelColor(x, frame.y()) != plain) return true;
    return false;
  };
  EXPECT_TRUE(frameDrawn());
  view_->clearFocus();
  QApplication::processEvents();
  EXPECT_FALSE(frameDrawn());
}

TEST_F(BrowViewTest, IndexPanelMovesTheDataThirtyPixelsDownAndShrinksThePage) {
  Open(40);
  const int capacity = B().Capacity(), top = view_->DataTop();
  Key(Qt::Key_F9);
  EXPECT_EQ(B().PanelMode(), 1);
  EXPECT_EQ(view_->DataTop(), top + 30);
  EXPECT_LT(B().Capacity(), capacity);
  EXPECT_TRUE(view_->IndexList()->isVisible());
  EXPECT_TRUE(view_->IndexList()->hasFocus());
  const QImage img = Shot();
  EXPECT_EQ(img.pixelColor(view_->width() - 30, 10), winui::SysColor(R::BtnFace));
  // Closing by the corner cell gives the rows back.
  Click(QPoint(5, 40));
  EXPECT_EQ(B().PanelMode(), 0);
  EXPECT_EQ(B().Capacity(), capacity);
  EXPECT_EQ(B().RowCount(), capacity);
}

// ---- Keyboard

TEST_F(BrowViewTest, KeyboardTableDrivesTheModel) {
  Open(40);
  const int page = B().RowCount();
  Key(Qt::Key_Down);
  EXPECT_EQ(Cislo(B().Row()), 2);
  Key(Qt::Key_Up);
  EXPECT_EQ(Cislo(B().Row()), 1);
  Key(Qt::Key_PageDown);
  EXPECT_GT(Cislo(B().Row()), page - 2);
  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(B().AtEnd());
  EXPECT_EQ(Cislo(B().Row()), 40);
  Key(Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(Cislo(B().Row()), 1);
  Key(Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(Cislo(B().Row()), 40);
  Key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Cislo(B().Row()), 1);
  // Columns.
  Key(Qt::Key_Right);
  EXPECT_EQ(B().FirstCol(), 1);
  Key(Qt::Key_End);
  EXPECT_EQ(B().FirstCol(), 2);
  Key(Qt::Key_Right);
  EXPECT_EQ(B().FirstCol(), 2);
  Key(Qt::Key_Left);
  EXPECT_EQ(B().FirstCol(), 1);
  Key(Qt::Key_Home);
  EXPECT_EQ(B().FirstCol(), 0);
  Key(Qt::Key_Left);
  EXPECT_EQ(B().FirstCol(), 0);
  // With Ctrl nothing else reacts.
  Key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Cislo(B().Row()), 1);
}

TEST_F(BrowViewTest, MarkingKeys) {
  Open(30);
  Key(Qt::Key_Insert);
  EXPECT_EQ(B().MarkedRecords().size(), 1u);
  Key(Qt::Key_Insert);
  EXPECT_TRUE(B().MarkedRecords().empty());
  // Shift held over Down, Down marks three rows.
  Raw(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  Raw(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
  Raw(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_TRUE(B().MarkGestureActive());
  Raw(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(B().MarkedRecords().size(), 3u);
  EXPECT_FALSE(B().MarkGestureActive());
  // Keypad minus unmarks all, keypad plus marks to the end.
  Key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_TRUE(B().MarkedRecords().empty());
  Key(Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(B().MarkedRecords().size(), 28u);  // from Cislo 3 to 30
  // Plus and minus of the main keyboard do not open the seek.
  Key(Qt::Key_Minus);
  EXPECT_EQ(B().PanelMode(), 0);
  B().EnabledMarked = false;
  Key(Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_EQ(B().MarkedRecords().size(), 28u);
}

TEST_F(BrowViewTest, F9AndAltF9) {
  Open(10);
  B().EnabledIndex = false;
  Key(Qt::Key_F9);
  EXPECT_EQ(B().PanelMode(), 0);
  EXPECT_FALSE(view_->IndexList()->isVisible());
  EXPECT_TRUE(view_->hasFocus());
  Key(Qt::Key_F9, Qt::AltModifier);
  EXPECT_EQ(BFGetIdx(kT), ixCislo);
  B().EnabledIndex = true;
  Key(Qt::Key_F9, Qt::AltModifier);
  EXPECT_EQ(BFGetIdx(kT), ixSkladCislo);
  Key(Qt::Key_F9, Qt::AltModifier);
  Key(Qt::Key_F9, Qt::AltModifier);
  EXPECT_EQ(BFGetIdx(kT), ixCislo);  // after the last, the first
  // With the index panel open its list follows.
  Click(QPoint(5, 10));
  ASSERT_EQ(B().PanelMode(), 1);
  Key(Qt::Key_F9, Qt::AltModifier);
  EXPECT_EQ(view_->IndexList()->currentIndex(), 1);
  EXPECT_EQ(view_->IndexList()->CommittedEntry(), 1);
}

// ---- Index list

TEST_F(BrowViewTest, IndexListBrowsingAppliesNothingTabApplies) {
  Open(10);
  Key(Qt::Key_F9);
  TIndexComboBox *list = view_->IndexList();
  ASSERT_TRUE(list->hasFocus());
  Key(Qt::Key_Down, Qt::NoModifier, list);
  Key(Qt::Key_Down, Qt::NoModifier, list);
  EXPECT_EQ(list->currentIndex(), 2);
  EXPECT_EQ(BFGetIdx(kT), ixCislo);  // browsing applies nothing
  Key(Qt::Key_Tab, Qt::NoModifier, list);
  EXPECT_EQ(BFGetIdx(kT), ixPopis);
  EXPECT_EQ(B().IndexCombo().Committed(), 2);
}

TEST_F(BrowViewTest, IndexListLeftWithTheMouseRestoresTheCommittedEntry) {
  Open(10);
  Click(QPoint(5, 5 + 0 + 1));  // corner cell: y between 0 and 20
  ASSERT_EQ(B().PanelMode(), 1);
  TIndexComboBox *list = view_->IndexList();
  list->setFocus();
  QApplication::processEvents();
  Key(Qt::Key_Down, Qt::NoModifier, list);
  EXPECT_EQ(list->currentIndex(), 1);
  Click(CellPoint(3, 0) + QPoint(0, 0));  // the grid takes the focus
  EXPECT_TRUE(view_->hasFocus());
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(BFGetIdx(kT), ixCislo);
  EXPECT_EQ(B().PanelMode(), 1);  // not opened by F9: stays open
}

TEST_F(BrowViewTest, IndexListMouseChoiceAppliesAtOnce) {
  Open(10);
  Click(QPoint(5, 10));  // corner cell
  ASSERT_EQ(B().PanelMode(), 1);
  TIndexComboBox *list = view_->IndexList();
  QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));  // opens the drop-down
  QElapsedTimer opened;
  opened.start();
  QAbstractItemView *popup = list->view();
  ASSERT_TRUE(popup->isVisible());
  // The drop-down ignores releases until a timer of one double-click interval,
  // started by the opening press, has been delivered (a coarse timer: up to
  // 5 % late). A plain wait of that length can end, on a loaded machine,
  // before the event loop has run once after the timer was due; so wait until
  // it is due, then let the loop deliver it.
  const int interval = QApplication::doubleClickInterval();
  while (!opened.hasExpired(interval + interval / 10 + 20)) QTest::qWait(10);
  QApplication::processEvents();
  const QRect r = popup->visualRect(list->model()->index(2, 0));
  QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  QApplication::processEvents();
  EXPECT_EQ(BFGetIdx(kT), ixPopis);
  EXPECT_EQ(list->CommittedEntry(), 2);
}

TEST_F(BrowViewTest, IndexListOpenedByF9ClosesWhenLeft) {
  Open(10);
  Key(Qt::Key_F9);
  ASSERT_TRUE(view_->IndexPanelByF9());
  Click(CellPoint(2));
  QApplication::processEvents();
  EXPECT_EQ(B().PanelMode(), 0);
}

// ---- Mouse

TEST_F(BrowViewTest, RowClickMarkerClickAndCtrlDrag) {
  Open(20);
  Click(CellPoint(4));
  EXPECT_EQ(B().Row(), 4);
  EXPECT_TRUE(B().MarkedRecords().empty());
  // A press in the marker column marks that row.
  Click(QPoint(7, view_->RowTop(2) + 8));
  EXPECT_EQ(B().Row(), 2);
  EXPECT_TRUE(B().RowMarked(2));
  // Ctrl and a drag from row 5 to row 7 marks 5..7.
  QWidget *vp = view_->viewport();
  QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, CellPoint(5));
  QTest::mouseMove(vp, CellPoint(6));
  QTest::mouseMove(vp, CellPoint(7));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, CellPoint(7));
  EXPECT_EQ(B().Row(), 7);
  for (int r : {5, 6, 7}) EXPECT_TRUE(B().RowMarked(r)) << r;
  EXPECT_FALSE(B().RowMarked(4));
  EXPECT_FALSE(B().RowMarked(8));
  EXPECT_EQ(B().State(), TBrowState::Idle);
}

TEST_F(BrowViewTest, DragBelowTheRowsScrollsByTheTimer) {
  Open(60);
  QWidget *vp = view_->viewport();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, CellPoint(2));
  const QPoint below(CellPoint(2).x(), view_->ClientHeight() + 10);
  QTest::mouseMove(vp, below);
  // The timer's ticks scroll on while the button is held (no timing asserted:
  // wait until it has gone past the first page).
  for (int i = 0; i < 300 && Cislo(B().Row()) <= B().RowCount() + 2; ++i) QTest::qWait(10);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, below);
  EXPECT_GT(Cislo(B().Row()), B().RowCount());  // scrolled past the first page
  const int32_t after = Cislo(B().Row());
  QTest::qWait(50);
  EXPECT_EQ(Cislo(B().Row()), after);  // the timer stopped at the release
}

TEST_F(BrowViewTest, ColumnSizingToOneRefusedToTwoAccepted) {
  Open(5);
  const int w0 = B().ColumnWidth(1);
  const int line = view_->ColumnLeft(1) + w0;  // right grid line of column 1
  QWidget *vp = view_->viewport();
  struct Case {
    int newWidth, expect;
  } cases[] = {{1, w0}, {0, w0}, {2, 2}, {50, 50}};
  for (const Case &c : cases) {
    const int cur = B().ColumnWidth(1);
    const int grab = view_->ColumnLeft(1) + cur + 2;  // inside the zone, 2 right of the line
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(grab, 10));
    EXPECT_EQ(B().State(), TBrowState::ColSizing);
    QTest::mouseMove(vp, QPoint(view_->ColumnLeft(1) + c.newWidth + 2, 10));
    EXPECT_EQ(view_->SizingLineX(), view_->ColumnLeft(1) + c.newWidth);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier,
                        QPoint(view_->ColumnLeft(1) + c.newWidth + 2, 10));
    EXPECT_EQ(B().ColumnWidth(1), c.expect) << c.newWidth;
    EXPECT_EQ(B().State(), TBrowState::Idle);
  }
  (void)line;
}

TEST_F(BrowViewTest, RightEdgeSizingZoneOnlyWhileAColumnIsCutOff) {
  Open(5, 10, 400);
  const int x = view_->ClientWidth() - 2;
  QWidget *vp = view_->viewport();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
  EXPECT_NE(B().State(), TBrowState::ColSizing);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
  B().SetColumnWidth(2, 500);  // now cut off at the right
  view_->UpdateScrollBars();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(x, 10));
  EXPECT_EQ(B().State(), TBrowState::ColSizing);
  QTest::mouseMove(vp, QPoint(x - 100, 10));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(x - 100, 10));
  EXPECT_EQ(B().ColumnWidth(2), 400);
}

TEST_F(BrowViewTest, KeyColumnsMoveAsOneBlockInTheirOrder) {
  Open(5);
  B().SelectIndex(ixSkladCislo);  // key columns Sklad, Cislo at the front
  ASSERT_EQ(B().ColumnFieldName(0), "Sklad");
  ASSERT_EQ(B().ColumnFieldName(1), "Cislo");
  QWidget *vp = view_->viewport();
  const QPoint from(view_->ColumnLeft(1) + 20, 10), to(view_->ColumnLeft(2) + 20, 10);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
  EXPECT_EQ(B().State(), TBrowState::ColMoving);
  QTest::mouseMove(vp, to);
  EXPECT_EQ(view_->MoveTarget(), 2);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
  EXPECT_EQ(B().State(), TBrowState::Idle);
  EXPECT_EQ(B().ColumnFieldName(0), "Popis");
  EXPECT_EQ(B().ColumnFieldName(1), "Sklad");
  EXPECT_EQ(B().ColumnFieldName(2), "Cislo");
  EXPECT_EQ(B().RowAt(0).Cells[0].Text, "P1");  // the cached cells moved along
  EXPECT_EQ(B().RowAt(0).Cells[2].Text, "1");
}

TEST_F(BrowViewTest, ColumnMovedLeftOfTheKeyBlockAndAPlainClickMovesNothing) {
  Open(5);  // key column Cislo
  QWidget *vp = view_->viewport();
  const QPoint popis(view_->ColumnLeft(2) + 20, 10), sklad(view_->ColumnLeft(1) + 20, 10);
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, popis);
  EXPECT_EQ(B().ColumnFieldName(2), "Popis");
  // Over Sklad, then over the key block's first column: accepted (leftwards).
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, popis);
  QTest::mouseMove(vp, sklad);
  EXPECT_EQ(view_->MoveTarget(), 1);
  QTest::mouseMove(vp, QPoint(view_->ColumnLeft(0) + 10, 10));
  EXPECT_EQ(view_->MoveTarget(), 0);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(view_->ColumnLeft(0) + 10, 10));
  EXPECT_EQ(B().ColumnFieldName(0), "Popis");
  EXPECT_EQ(B().ColumnFieldName(1), "Cislo");
  EXPECT_EQ(B().ColumnFieldName(2), "Sklad");
}

TEST_F(BrowViewTest, HeaderDoubleClickSelectsTheCrossIndex) {
  Open(10);
  QWidget *vp = view_->viewport();
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(view_->ColumnLeft(1) + 20, 10));
  EXPECT_EQ(BFGetIdx(kT), ixSkladCislo);
  // Popis has CrossIndex -1: no change, and no dog-ear painted.
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(view_->ColumnLeft(2) + 20, 10));
  EXPECT_EQ(BFGetIdx(kT), ixSkladCislo);
  const QImage img = Shot();
  EXPECT_EQ(img.pixelColor(view_->ColumnLeft(0) + 1, 1), winui::SysColor(R::BtnShadow));  // key column
  EXPECT_EQ(img.pixelColor(view_->ColumnLeft(2) + 1, 2), winui::SysColor(R::BtnFace));
}

TEST_F(BrowViewTest, WheelMovesOneRowPerNotch) {
  Open(20);
  QWheelEvent down(QPointF(50, 50), view_->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                   QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_->viewport(), &down);
  EXPECT_EQ(Cislo(B().Row()), 3);
  QWheelEvent up(QPointF(50, 50), view_->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_->viewport(), &up);
  EXPECT_EQ(Cislo(B().Row()), 2);
}

// ---- Scroll bars

TEST_F(BrowViewTest, VerticalBarHiddenWhenTheTableFits) {
  Open(3);
  EXPECT_EQ(view_->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(view_->verticalScrollBar()->isVisible());
}

TEST_F(BrowViewTest, VerticalBarPositionsZeroOneTwoAndRequests) {
  Open(40);
  QScrollBar *v = view_->verticalScrollBar();
  EXPECT_EQ(v->maximum(), 2);
  Key(Qt::Key_Home, Qt::ControlModifier);  // the beginning known
  EXPECT_EQ(v->value(), 0);
  v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Cislo(B().Row()), 2);
  EXPECT_EQ(v->value(), 1);
  v->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(Cislo(B().Row()), 40);
  EXPECT_EQ(v->value(), 2);
  v->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(v->value(), 1);
  // The thumb released at 0: first record; tracking alone does nothing.
  v->setSliderDown(true);
  v->setSliderPosition(0);
  EXPECT_NE(Cislo(B().Row()), 1);
  v->setSliderDown(false);
  EXPECT_EQ(Cislo(B().Row()), 1);
  EXPECT_TRUE(B().AtBeginning());
  EXPECT_EQ(B().Row(), 0);
  EXPECT_EQ(v->value(), 0);
}

TEST_F(BrowViewTest, HorizontalBarFollowsTheFirstColumn) {
  Open(5, 10, 200);
  QScrollBar *h = view_->horizontalScrollBar();
  ASSERT_EQ(h->maximum(), 2);
  EXPECT_EQ(h->value(), 0);
  h->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(B().FirstCol(), view_->LastWholeColumn() == 0 ? 1 : B().FirstCol());
  EXPECT_GT(B().FirstCol(), 0);
  EXPECT_EQ(h->value(), B().FirstCol());
  h->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(h->value(), B().FirstCol());
  h->setSliderDown(true);
  h->setSliderPosition(2);
  h->setSliderDown(false);
  EXPECT_EQ(B().FirstCol(), 2);
  // Page left: back until the previously first column is the first one past
  // the last whole column, or column 0.
  h->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_LT(B().FirstCol(), 2);
  EXPECT_TRUE(B().FirstCol() == 0 || view_->LastWholeColumn() + 1 == 2) << B().FirstCol();
  EXPECT_EQ(h->value(), B().FirstCol());
  h->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(B().FirstCol(), 2);
  Key(Qt::Key_Home);
  EXPECT_EQ(h->value(), 0);
}

// ---- Seek panel

TEST_F(BrowViewTest, TypingOpensTheSeekPanelAndUpInAFieldReturnsToTheGrid) {
  Open(40);
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  QTest::keyClicks(view_.get(), "2");
  ASSERT_EQ(B().PanelMode(), 2);
  auto *field = qobject_cast<TEdNum *>(view_->SeekField(0));
  ASSERT_NE(field, nullptr);  // Cislo is L: a numeric field
  EXPECT_EQ(view_->SeekField(2), nullptr);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(static_cast<int>(field->Value()), 2);
  QTest::keyClicks(field, "5");
  QTest::qWait(400);  // the seek delay
  EXPECT_EQ(Cislo(B().Row()), 25);
  Key(Qt::Key_Up, Qt::NoModifier, field);
  QApplication::processEvents();
  EXPECT_EQ(B().PanelMode(), 0);
  EXPECT_EQ(Cislo(B().Row()), 24);
  EXPECT_TRUE(view_->hasFocus());
}

TEST_F(BrowViewTest, SeekFieldsByColumnType) {
  Open(5);
  B().SelectIndex(ixPopis);
  Key(Qt::Key_P);
  ASSERT_EQ(B().PanelMode(), 2);
  // The key column moved to the front: Popis (C) gets a text field.
  ASSERT_EQ(B().ColumnFieldName(0), "Popis");
  auto *text = qobject_cast<QLineEdit *>(view_->SeekField(0));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "p");
  EXPECT_EQ(view_->SeekField(0)->x(), view_->ColumnLeft(0));
  EXPECT_EQ(view_->SeekField(0)->width(), B().ColumnWidth(0));
  EXPECT_EQ(view_->SeekField(1), nullptr);
}

TEST_F(BrowViewTest, SeekFieldFocusRules) {
  Open(10);
  B().SelectIndex(ixSkladCislo);  // key columns Sklad, Cislo
  int exits = 0;
  B().OnExitSeek = [&](BFBrowser *) { ++exits; };
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  Key(Qt::Key_Down);
  ASSERT_EQ(Cislo(B().Row()), 4);
  QTest::keyClicks(view_.get(), "1");
  ASSERT_EQ(B().PanelMode(), 2);
  auto *sklad = qobject_cast<TEdNum *>(view_->SeekField(0));
  auto *cislo = qobject_cast<TEdNum *>(view_->SeekField(1));
  ASSERT_TRUE(sklad && cislo);
  EXPECT_TRUE(sklad->hasFocus());
  // Into the next field: the seek runs at once (Sklad 1: the first record);
  // the field to the left is filled from the current row.
  QTest::mouseClick(cislo, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(cislo->hasFocus());
  EXPECT_EQ(Cislo(B().Row()), 1);
  EXPECT_EQ(static_cast<int>(sklad->Value()), 1);
  EXPECT_EQ(B().PanelMode(), 2);
  EXPECT_EQ(exits, 0);
  // Out of the panel: OnExitSeek, the panel closes, the grid has the focus.
  Click(CellPoint(2));
  QApplication::processEvents();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(B().PanelMode(), 0);
  EXPECT_EQ(view_->SeekField(0), nullptr);
  EXPECT_TRUE(view_->hasFocus());
}

TEST_F(BrowViewTest, SeekFieldKindsForDateTimeAndExtendedKeys) {
  Open(5, 10, 600, true);
  B().SelectIndex(ixDatumCas);
  Key(Qt::Key_1);
  ASSERT_EQ(B().PanelMode(), 2);
  ASSERT_EQ(B().ColumnFieldName(0), "Datum");
  ASSERT_EQ(B().ColumnFieldName(1), "Cas");
  EXPECT_NE(qobject_cast<TEdDate *>(view_->SeekField(0)), nullptr);
  auto *time = qobject_cast<TEditDateTime *>(view_->SeekField(1));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->DTType(), dtTime);
  for (int c = 2; c < B().ColumnCount(); ++c) EXPECT_EQ(view_->SeekField(c), nullptr) << c;
  Click(CellPoint(1));
  QApplication::processEvents();
  B().SelectIndex(ixCena);
  Key(Qt::Key_1);
  auto *cena = qobject_cast<TEdNum *>(view_->SeekField(0));
  ASSERT_NE(cena, nullptr);
  EXPECT_EQ(cena->xEditMode(), enExtended);
  EXPECT_EQ(cena->xSizeDecimal(), B().Columns()[0]->Decimals);
  EXPECT_FALSE(cena->xPerzistentDecimal());
}

// A key column with a value list is sought by choosing from the list, which
// shows the list's texts in their order.
TEST_F(BrowViewTest, AValueListKeyColumnGetsAListSeekField) {
  Open(5);
  TColAtrib &sklad = *B().Columns()[1];
  ASSERT_EQ(sklad.FieldName, "Sklad");
  sklad.HasValueList = true;
  sklad.ValueList = {{"Hlavn\355 sklad", "", 1}, {"Prodejna", "", 2}};  // Hlavní sklad
  B().SelectIndex(ixSkladCislo);
  Key(Qt::Key_1);
  ASSERT_EQ(B().PanelMode(), 2);
  ASSERT_EQ(B().ColumnFieldName(0), "Sklad");
  auto *list = qobject_cast<QComboBox *>(view_->SeekField(0));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->itemText(0), QString::fromUtf8("Hlavní sklad"));
  EXPECT_EQ(list->itemText(1), QString::fromUtf8("Prodejna"));
  EXPECT_EQ(view_->SeekField(0)->x(), view_->ColumnLeft(0));
  EXPECT_NE(qobject_cast<TEdNum *>(view_->SeekField(1)), nullptr);  // Cislo, a number
}

TEST_F(BrowViewTest, NoSeekPanelWithoutEnabledSeek) {
  Open(5);
  B().EnabledSeek = false;
  Key(Qt::Key_1);
  EXPECT_EQ(B().PanelMode(), 0);
  EXPECT_EQ(view_->SeekField(0), nullptr);
}

// ---- Clipboard

TEST_F(BrowViewTest, CtrlCCopiesTheCurrentRowOrTheMarkedRowsCtrlShiftCTheCell) {
  Open(20);
  QClipboard *cb = QGuiApplication::clipboard();
  Key(Qt::Key_Down);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(cb->text(), QString::fromUtf8("Číslo\tSklad\tPopis\r\n2\t1\tP2\r\n"));
  Key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(cb->text(), "2");
  // Marked rows, also those scrolled off the page, in the order marked.
  Key(Qt::Key_Insert);
  Key(Qt::Key_End, Qt::ControlModifier);
  Key(Qt::Key_Insert);
  const int32_t cur = Cislo(B().Row());
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(cb->text(), QString::fromUtf8("Číslo\tSklad\tPopis\r\n2\t1\tP2\r\n20\t1\tP20\r\n"));
  EXPECT_EQ(BFRecNo(kT), B().RowAt(B().Row()).RecNo);  // cursor back on the current row
  EXPECT_EQ(Cislo(B().Row()), cur);
}

}  // namespace
