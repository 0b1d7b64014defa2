// The input fields as a user drives them: real widgets in a real window on
// the offscreen platform, keys and mouse through QTest, the clipboard, the
// message dialog and the painted pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>

#include "Edit.h"
#include "EditLine.h"
#include "GMessDlg.h"
#include "PREVDtTm.h"
#include "WinUi.h"

namespace {

const uint16_t kToday = EncodeDate(10, 12, 2026);

// Closes every message dialog that comes up and remembers its texts.
class MessageCatcher {
 public:
  MessageCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* dlg = qobject_cast<TVexMessageDlg*>(QApplication::activeModalWidget())) {
        texts_ << dlg->Text();
        titles_ << dlg->windowTitle();
        dlg->reject();
      }
    });
    timer_.start(10);
  }
  // Waits up to a second for the n-th message.
  bool WaitFor(int n) {
    for (int i = 0; i < 100 && texts_.size() < n; ++i) QTest::qWait(10);
    return texts_.size() >= n;
  }
  const QStringList& Texts() const { return texts_; }
  const QStringList& Titles() const { return titles_; }
  // Waits up to a second for the field to have the focus again.
  static bool FocusBack(QWidget& w) {
    for (int i = 0; i < 100 && !w.hasFocus(); ++i) QTest::qWait(10);
    return w.hasFocus();
  }

 private:
  QTimer timer_;
  QStringList texts_, titles_;
};

// A window with the field under test and a line edit to move the focus to.
template <class Field>
struct Window {
  QWidget window;
  Field* field;
  QLineEdit* other;
  Window() {
    field = new Field(&window);
    other = new QLineEdit(&window);
    field->move(10, 10);
    other->setGeometry(10, 40, 120, 21);
    window.resize(220, 90);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // The window gave the focus to its first control; start outside the field.
    other->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
  }
  void Enter() {
    field->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
  }
  void Leave() {
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
  }
};

QString Dated(const char* mask, char sep) {
  QString s = QString::fromLatin1(mask);
  s.replace(QLatin1Char('.'), QLatin1Char(sep));
  return s;
}

// A text with "|" standing for the separator.
QString Sep(const char* text, QChar sep) {
  QString s = QString::fromLatin1(text);
  s.replace(QLatin1Char('|'), sep);
  return s;
}

// ---- TEdNum -----------------------------------------------------------------

struct EdNumTest : ::testing::Test {
  void SetUp() override { ProgramNumberSeparators() = {',', ' '}; }
};

TEST_F(EdNumTest, TypingBuildsTheNumberAndRefusesWholeKeystrokes) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  EXPECT_EQ(f.size(), QSize(83, 21));
  EXPECT_EQ(f.Text(), QStringLiteral("1"));
  f.setXEditMode(enExtended);
  f.setXSizeDecimal(2);
  int changes = 0;
  f.OnChange = [&] { ++changes; };
  w.Enter();  // by keyboard: everything selected
  EXPECT_TRUE(f.Core().Caret().HasSelection());
  QTest::keyClicks(&f, "1234,5");
  EXPECT_EQ(f.Text(), QStringLiteral("1 234,50"));
  EXPECT_EQ(f.Value(), 1234.5L);
  EXPECT_EQ(changes, 5);       // the "," only moved the caret over the separator
  QTest::keyClicks(&f, "67");  // one more decimal than there are places
  EXPECT_EQ(f.Text(), QStringLiteral("1 234,56"));

  // Every keystroke must leave the value in range: with 100 as the lowest
  // value, a lone "1" is refused as a whole.
  ASSERT_EQ(f.SetValue(150), nrOk);
  ASSERT_EQ(f.SetMin(100), nrOk);
  QTest::keyClick(&f, Qt::Key_Home, Qt::ShiftModifier);
  ASSERT_TRUE(f.Core().Caret().HasSelection());
  QTest::keyClicks(&f, "1");
  EXPECT_EQ(f.Text(), QStringLiteral("150,00"));
  EXPECT_EQ(f.Value(), 150);
  QTest::keyClick(&f, Qt::Key_Minus);
  EXPECT_EQ(f.Text(), QStringLiteral("150,00"));

  // OnEdNumChange says no to everything.
  f.OnEdNumChange = [](TEdNum*, long double, long double, bool& accept) { accept = false; };
  QTest::keyClick(&f, Qt::Key_End);
  QTest::keyClicks(&f, "9");
  QTest::keyClick(&f, Qt::Key_Up);
  QTest::keyClick(&f, Qt::Key_Backspace);
  EXPECT_EQ(f.Value(), 150);
}

TEST_F(EdNumTest, SetValueRoundsAndFormatsWithTheSeparators) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  f.setXEditMode(enExtended);
  f.setXSizeDecimal(2);
  f.setXRoundType(RoundDown);
  EXPECT_EQ(f.SetValue(2.125L), nrOk);
  EXPECT_EQ(f.Text(), QStringLiteral("2,12"));
  f.setXRoundType(RoundUp);
  EXPECT_EQ(f.SetValue(-2.121L), nrOk);
  EXPECT_EQ(f.Text(), QStringLiteral("-2,13"));
  f.setXSizeDecimal(1);
  f.setXRoundType(RoundDefault);
  EXPECT_EQ(f.SetValue(1234567.5L), nrOk);
  EXPECT_EQ(f.Text(), QStringLiteral("1 234 567,5"));
  EXPECT_EQ(f.xValuStr(), QStringLiteral("1234567.5"));
  EXPECT_EQ(f.ValueInt64(), 1234567);

  // Other program-wide separators take effect when the field measures its
  // font; a thousands separator that is a digit becomes a space.
  ProgramNumberSeparators() = {'.', '7'};
  f.setFont(winui::WinFont(QStringLiteral("MS Sans Serif"), 8));
  f.setXCharOffset(0);
  EXPECT_EQ(f.Text(), QStringLiteral("1 234 567.5"));
  EXPECT_EQ(ProgramNumberSeparators().thousands, ' ');
}

TEST_F(EdNumTest, ClipboardKeys) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  f.setXEditMode(enExtended);
  f.setXSizeDecimal(2);
  w.Enter();
  QGuiApplication::clipboard()->setText(QStringLiteral("-1 999,25 Kč"));
  QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.Value(), 1999.25L);  // digits and the decimal separator only
  EXPECT_EQ(f.Text(), QStringLiteral("1 999,25"));
  QTest::keyClick(&f, Qt::Key_Home, Qt::ShiftModifier);
  QTest::keyClick(&f, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("1 999,25"));
  QTest::keyClick(&f, Qt::Key_End);
  QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(&f, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("25"));
  EXPECT_EQ(f.Text(), QStringLiteral("1 999,00"));
  QGuiApplication::clipboard()->setText(QStringLiteral("42"));
  QTest::keyClick(&f, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(f.Text(), QStringLiteral("42,00"));
  // A read-only field neither pastes nor copies.
  f.setXReadOnly(true);
  QGuiApplication::clipboard()->setText(QStringLiteral("7"));
  QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.Value(), 42);
}

TEST_F(EdNumTest, SpinKeysAndButtonWrapAtTheEnds) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  ASSERT_EQ(f.SetValue(3), nrOk);
  ASSERT_EQ(f.SetMax(3), nrOk);
  ASSERT_EQ(f.SetMin(-3), nrOk);
  w.Enter();
  QTest::keyClick(&f, Qt::Key_Up);
  EXPECT_EQ(f.Value(), -3);
  QTest::keyClick(&f, Qt::Key_Down);
  EXPECT_EQ(f.Value(), 3);
  f.setSkipZero(true);
  f.SetValue(-1);
  QTest::keyClick(&f, Qt::Key_Up);
  EXPECT_EQ(f.Value(), 1);
  f.setXSpeedButVisible(true);
  ASSERT_NE(f.SpinButton(), nullptr);
  EXPECT_EQ(f.SpinButton()->size(), QSize(15, 17));
  EXPECT_EQ(f.SpinButton()->geometry().right(), f.ClientRect().right());
  QTest::mouseClick(f.SpinButton(), Qt::LeftButton, {}, QPoint(7, 3));
  EXPECT_EQ(f.Value(), 2);
  QTest::mouseClick(f.SpinButton(), Qt::LeftButton, {}, QPoint(7, 14));
  EXPECT_EQ(f.Value(), 1);
  // The text ends left of the button.
  const auto& boxes = f.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_LE(boxes.back().x + boxes.back().width, f.SpinButton()->x() - 1);
}

TEST_F(EdNumTest, FocusRulesAndMouse) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  f.SetValue(123456);  // "123 456"
  // A press puts the caret at the nearest boundary without selecting.
  const int x = f.CaretX(3) + 1;
  QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(x, 10));
  ASSERT_TRUE(f.hasFocus());
  EXPECT_EQ(f.Core().Caret().caret, 3);
  EXPECT_FALSE(f.Core().Caret().HasSelection());
  EXPECT_TRUE(f.SystemCaret().IsShown());
  EXPECT_EQ(f.SystemCaret().Rect().height(), QFontMetrics(f.font()).height());
  // Dragging selects.
  QTest::mousePress(&f, Qt::LeftButton, {}, QPoint(f.CaretX(1), 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(f.CaretX(5), 10), f.mapToGlobal(QPointF(f.CaretX(5), 10)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&f, &move);
  QTest::mouseRelease(&f, Qt::LeftButton, {}, QPoint(f.CaretX(5), 10));
  EXPECT_EQ(f.Core().Caret().SelLo(), 1);
  EXPECT_EQ(f.Core().Caret().SelHi(), 5);
  QTest::mouseDClick(&f, Qt::LeftButton, {}, QPoint(x, 10));
  EXPECT_EQ(f.Core().Caret().SelHi(), 8);
  // Leaving drops the selection; coming back by Tab selects everything.
  w.Leave();
  EXPECT_FALSE(f.Core().Caret().HasSelection());
  EXPECT_FALSE(f.SystemCaret().IsShown());
  w.Enter();
  EXPECT_EQ(f.Core().Caret().SelLo(), 1);
  EXPECT_EQ(f.Core().Caret().caret, 8);
}

TEST_F(EdNumTest, LongNumbersScrollAndShowMarks) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  f.setXEditMode(enExtended);
  w.Enter();
  f.SetValue(123456789012345678.0L);
  EXPECT_EQ(f.Text(), QStringLiteral("123 456 789 012 345 678"));
  EXPECT_TRUE(f.HiddenLeft());
  EXPECT_FALSE(f.HiddenRight());
  QTest::keyClick(&f, Qt::Key_Home);
  EXPECT_FALSE(f.HiddenLeft());
  EXPECT_TRUE(f.HiddenRight());
  EXPECT_GE(f.CaretX(1), f.ClientRect().left() + TTarnEdit::kMargin);
  // The red mark at the bottom right.
  const QImage img = f.grab().toImage();
  bool red = false;
  for (int x = f.width() / 2; x < f.width(); ++x)
    for (int y = f.height() / 2; y < f.height(); ++y) red = red || img.pixelColor(x, y) == QColor(Qt::red);
  EXPECT_TRUE(red);
}

TEST_F(EdNumTest, PaintsSelectionAndDisabledText) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  f.SetValue(88);
  w.Enter();  // all selected
  const TTarnEdit::TCharBox box = f.Boxes().front();
  QImage img = f.grab().toImage();
  EXPECT_EQ(img.pixelColor(box.x, f.TextTop()), winui::SysColor(winui::SysColorRole::Highlight));
  // Right-aligned at width - 2 x 3 in the client's coordinates.
  EXPECT_EQ(f.Boxes().back().x + f.Boxes().back().width, f.ClientRect().left() + f.width() - 6);
  w.Leave();
  f.setEnabled(false);
  img = f.grab().toImage();
  // Grey glyphs: nothing darker than the grey, some pixels as dark as it.
  int grey = 0, dark = 0;
  const int greyLevel = winui::SysColor(winui::SysColorRole::GrayText).lightness();
  for (int x = box.x; x < box.x + 2 * box.width; ++x)
    for (int y = f.TextTop(); y < f.TextTop() + f.CaretHeight(); ++y) {
      const int l = img.pixelColor(x, y).lightness();
      grey += l <= greyLevel + 40;
      dark += l < greyLevel - 10;
    }
  EXPECT_GT(grey, 0);
  EXPECT_EQ(dark, 0);
}

TEST_F(EdNumTest, KeyHandlersCanTakeKeysAwayAndBordersFollowCtl3D) {
  Window<TEdNum> w;
  TEdNum& f = *w.field;
  f.SetValue(5);
  w.Enter();
  f.OnKeyDown = [](int& key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Up) key = 0;  // the form handles Up itself
  };
  f.OnKeyPress = [](QChar& ch) {
    if (ch == QLatin1Char('7')) ch = QChar();
  };
  QTest::keyClick(&f, Qt::Key_Up);
  EXPECT_EQ(f.Value(), 5);
  QTest::keyClicks(&f, "7");
  EXPECT_EQ(f.Value(), 5);
  QTest::keyClicks(&f, "8");
  EXPECT_EQ(f.Value(), 8);
  // A sunken two-pixel edge, or a one-pixel black frame without Ctl3D.
  QImage img = f.grab().toImage();
  EXPECT_EQ(img.pixelColor(0, 0), winui::SysColor(winui::SysColorRole::BtnShadow));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(64, 64, 64));
  EXPECT_EQ(img.pixelColor(f.width() - 1, f.height() - 1),
            winui::SysColor(winui::SysColorRole::BtnHighlight));
  EXPECT_EQ(f.ClientRect(), QRect(2, 2, 79, 17));
  f.setCtl3D(false);
  img = f.grab().toImage();
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(1, 1), f.Color());
  EXPECT_EQ(f.ClientRect(), QRect(1, 1, 81, 19));
}

// ---- TEdDate ----------------------------------------------------------------

struct EdDateTest : ::testing::Test {
  void SetUp() override { SetEdDateToday(kToday); }
};

TEST_F(EdDateTest, TypingRefusesDigitsThatCannotMakeADate) {
  Window<TEdDate> w;
  TEdDate& f = *w.field;
  const char sep = f.Core().Separator();
  EXPECT_EQ(f.size(), QSize(71, 21));
  EXPECT_EQ(f.Mask(), Dated("$$.$$.$$$$", sep));
  w.Enter();
  const int beeps = winui::BeepCount();
  QTest::keyClicks(&f, "3102");
  EXPECT_EQ(f.Mask(), Dated("31.0$.$$$$", sep));
  EXPECT_EQ(winui::BeepCount(), beeps + 1);
  f.SetDate(0);
  QTest::keyClick(&f, Qt::Key_Home);
  QTest::keyClick(&f, Qt::Key_Delete);
  QTest::keyClick(&f, Qt::Key_Delete);
  QTest::keyClick(&f, Qt::Key_Home);
  ASSERT_EQ(f.Mask(), Dated("$$.0$.$$$$", sep));
  f.SetDate(EncodeDate(1, 1, 2000));
  f.SetDate(0);  // no date: the mask empties
  QTest::keyClick(&f, Qt::Key_Home);
  int changes = 0;
  f.OnChange = [&] { ++changes; };
  QTest::keyClicks(&f, "2902200");
  EXPECT_EQ(changes, 0);
  QTest::keyClicks(&f, "1");  // 2001 has no 29 February
  EXPECT_EQ(f.Mask(), Dated("29.02.200$", sep));
  EXPECT_EQ(winui::BeepCount(), beeps + 2);
  QTest::keyClicks(&f, "4");
  EXPECT_EQ(f.GetDate(), EncodeDate(29, 2, 2004));
  EXPECT_EQ(changes, 1);
  // Empty places are not drawn.
  f.SetDate(0);
  for (const auto& b : f.Boxes()) EXPECT_EQ(b.drawn, b.glyph == QString(QChar(sep))) << b.glyph.toStdString();
}

TEST_F(EdDateTest, SteppingAndTodayKeys) {
  Window<TEdDate> w;
  TEdDate& f = *w.field;
  const char sep = f.Core().Separator();
  w.Enter();
  QTest::keyClick(&f, Qt::Key_Down);  // empty: today
  EXPECT_EQ(f.GetDate(), kToday);
  f.SetDate(EncodeDate(31, 1, 2026));
  QTest::keyClick(&f, Qt::Key_PageUp);  // 31 February: empty
  EXPECT_EQ(f.Mask(), Dated("$$.$$.$$$$", sep));
  EXPECT_EQ(f.StoredDate(), 0);
  QTest::keyClick(&f, Qt::Key_PageDown);
  EXPECT_EQ(f.Mask(), Dated("30.12.2078", sep));
  QTest::keyClick(&f, Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(f.GetDate(), kToday);
  f.SetDate(0);
  QTest::keyClick(&f, Qt::Key_Space);
  EXPECT_EQ(f.GetDate(), kToday);
  QTest::keyClick(&f, Qt::Key_Up);
  EXPECT_EQ(f.GetDate(), kToday + 1);
}

TEST_F(EdDateTest, LeavingCompletesOrReportsAWrongDate) {
  Window<TEdDate> w;
  TEdDate& f = *w.field;
  const char sep = f.Core().Separator();
  w.Enter();
  QTest::keyClicks(&f, "5");
  w.Leave();
  EXPECT_EQ(f.Mask(), Dated("05.12.2026", sep));
  EXPECT_EQ(f.StoredDate(), EncodeDate(5, 12, 2026));
  w.Enter();
  QTest::keyClick(&f, Qt::Key_Delete);  // all selected: emptied
  QTest::keyClicks(&f, "0503");
  QTest::keyClicks(&f, "85");
  w.Leave();
  EXPECT_EQ(f.GetDate(), EncodeDate(5, 3, 1985));

  // A lone 0 as month cannot be completed: the message, and the focus back.
  MessageCatcher catcher;
  int changes = 0;
  f.OnChange = [&] { ++changes; };
  w.Enter();
  QTest::keyClick(&f, Qt::Key_Delete);
  QTest::keyClicks(&f, "3.0");
  w.Leave();
  ASSERT_TRUE(catcher.WaitFor(1));
  EXPECT_EQ(catcher.Texts().front(), QStringLiteral("Chybné datum!"));
  EXPECT_EQ(catcher.Titles().front(), QStringLiteral("Chyba"));
  EXPECT_TRUE(MessageCatcher::FocusBack(f));
  EXPECT_EQ(f.Mask(), Dated("03.00.2026", sep));  // kept for correction
  EXPECT_EQ(f.StoredDate(), 0);
  EXPECT_EQ(f.Core().Caret().caret, 1);
  EXPECT_FALSE(f.Core().Caret().HasSelection());
  EXPECT_GE(changes, 1);
}

TEST_F(EdDateTest, MouseAndLayout) {
  Window<TEdDate> w;
  TEdDate& f = *w.field;
  f.SetDate(EncodeDate(8, 12, 2026));
  // The mask is centred; a press lands before the nearest digit place.
  const auto& b = f.Boxes();
  const int left = b.front().x, right = b.back().x + b.back().width;
  EXPECT_LE(std::abs((left - f.ClientRect().left()) - (f.ClientRect().right() + 1 - right)), 1);
  QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(b[3].x + 1, 10));
  ASSERT_TRUE(f.hasFocus());
  EXPECT_EQ(f.Core().Caret().caret, 4);
  QTest::mouseClick(&f, Qt::LeftButton, {}, QPoint(b[2].x + b[2].width / 2 + 1, 10));
  EXPECT_NE(f.Core().Caret().caret, 3);  // never before a separator
  // Without the year only day and month are drawn and the caret stops at 7.
  f.setSizeType(false);
  for (std::size_t i = 6; i < 10; ++i) EXPECT_FALSE(f.Boxes()[i].drawn);
  QTest::keyClick(&f, Qt::Key_End);
  EXPECT_EQ(f.Core().Caret().caret, 7);
  QTest::keyClick(&f, Qt::Key_Right);
  EXPECT_EQ(f.Core().Caret().caret, 7);
}

TEST_F(EdDateTest, LinkedComboFollowsOnlyWhenAccepted) {
  Window<TEdDate> w;
  TEdDate& f = *w.field;
  QComboBox combo(&w.window);
  combo.addItems({QStringLiteral("přesně"), QStringLiteral("od")});
  combo.setCurrentIndex(1);
  f.setCombo(&combo);
  f.SetDate(EncodeDate(1, 2, 2026));
  EXPECT_EQ(combo.currentIndex(), 0);  // the change selects the first entry
  f.setEnabled(false);
  EXPECT_TRUE(combo.isEnabled());  // no handler: Accept stays false
  f.OnEdDateEnableChange = [](TEdDate*, bool& accept) { accept = true; };
  f.setEnabled(true);
  f.setEnabled(false);
  EXPECT_FALSE(combo.isEnabled());
}

TEST_F(EdDateTest, CalendarPopUp) {
  Window<TEdDate> w;
  TEdDate& f = *w.field;
  f.SetDate(EncodeDate(15, 12, 2026));
  QTest::mouseClick(&f, Qt::RightButton, {}, QPoint(5, 5));
  TEdDateCalendar* cal = f.Calendar();
  ASSERT_NE(cal, nullptr);
  EXPECT_TRUE(cal->isVisible());
  EXPECT_TRUE(f.hasFocus());  // the pop-up does not take it
  EXPECT_EQ(cal->size(), QSize(145, 165));
  EXPECT_EQ(cal->pos(), f.mapToGlobal(QPoint(0, f.height())));
  EXPECT_EQ(cal->Month(), 12);
  EXPECT_EQ(cal->Year(), 2026);
  // The field's date has the square in button shadow.
  const QImage img = cal->grab().toImage();
  const QRect sel = TEdDateCalendar::CellRect(1 + 14);  // December 2026 starts on Tuesday
  EXPECT_EQ(img.pixelColor(sel.left() + 3, sel.top() + 1), winui::SysColor(winui::SysColorRole::BtnShadow));
  // Header: month forward, then year back.
  QTest::mousePress(cal, Qt::LeftButton, {}, QPoint(60, 8));
  QTest::mouseRelease(cal, Qt::LeftButton, {}, QPoint(60, 8));
  EXPECT_EQ(cal->Month(), 1);
  EXPECT_EQ(cal->Year(), 2027);
  QTest::mousePress(cal, Qt::LeftButton, {}, QPoint(100, 8));
  QTest::mouseRelease(cal, Qt::LeftButton, {}, QPoint(100, 8));
  EXPECT_EQ(cal->Year(), 2026);
  // Held in the header, the arrow repeats every 200 ms.
  QTest::mousePress(cal, Qt::LeftButton, {}, QPoint(10, 8));
  QTest::qWait(450);
  QTest::mouseRelease(cal, Qt::LeftButton, {}, QPoint(10, 8));
  EXPECT_LE(cal->Month(), 11);
  EXPECT_GE(cal->Month(), 9);
  while (cal->Month() != 1) {
    QTest::mousePress(cal, Qt::LeftButton, {}, QPoint(60, 8));
    QTest::mouseRelease(cal, Qt::LeftButton, {}, QPoint(60, 8));
  }
  ASSERT_EQ(cal->Year(), 2026);
  // January 2026 starts on Thursday: cell 0 is 29 December 2025.
  const QRect first = TEdDateCalendar::CellRect(0);
  QTest::mouseMove(cal, first.center());
  QTest::mouseClick(cal, Qt::LeftButton, {}, first.center());
  QApplication::processEvents();
  EXPECT_EQ(f.GetDate(), EncodeDate(29, 12, 2025));
  EXPECT_EQ(f.Calendar(), nullptr);
  // Below the footer line: today. A key in the field closes it unused.
  ASSERT_TRUE(f.OpenCalendar());
  QTest::mouseClick(f.Calendar(), Qt::LeftButton, {}, QPoint(20, 150));
  EXPECT_EQ(f.GetDate(), kToday);
  ASSERT_TRUE(f.OpenCalendar());
  EXPECT_FALSE(f.OpenCalendar());  // one at a time
  QTest::keyClick(&f, Qt::Key_Escape);
  EXPECT_EQ(f.Calendar(), nullptr);
  EXPECT_EQ(f.GetDate(), kToday);
  // Another button below the header closes it without a choice.
  ASSERT_TRUE(f.OpenCalendar());
  QTest::mouseClick(f.Calendar(), Qt::RightButton, {}, TEdDateCalendar::CellRect(20).center());
  EXPECT_EQ(f.Calendar(), nullptr);
  EXPECT_EQ(f.GetDate(), kToday);
}

// ---- TEditDateTime -----------------------------------------------------------

TEST(EditDateTimeTest, ErrorsAreReportedOnlyWhereConfigured) {
  Window<TEditDateTime> w;
  TEditDateTime& f = *w.field;
  f.setDTType(dtTime);
  const QChar sep = QChar(f.Format().sep);
  struct Call {
    int code;
    TEDTAktion aktion;
  };
  std::vector<Call> calls;
  f.OnError = [&](TEditDateTime*, int code, TEDTAktion a, const QString&, bool& accept) {
    calls.push_back({code, a});
    accept = false;
  };
  // Defaults: TestLastExit false, errors only on exit: a wrong time typed to
  // its last place is not reported.
  w.Enter();
  EXPECT_EQ(f.text(), Sep("  |  ", sep));
  QTest::keyClicks(&f, "2500");
  EXPECT_EQ(f.text(), Sep("25|00", sep));
  EXPECT_TRUE(calls.empty());
  // With adLastKeyPress among the event options it is.
  f.setOptCallEventE(EdtSet(adDoExit) | EdtSet(adLastKeyPress));
  QTest::keyClick(&f, Qt::Key_End);
  QTest::keyClick(&f, Qt::Key_Left);
  QTest::keyClicks(&f, "0");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, dtErrHour);
  EXPECT_EQ(calls[0].aktion, adLastKeyPress);
  EXPECT_EQ(f.selectionStart(), 0);  // the wrong part selected
  EXPECT_EQ(f.selectedText().size(), 2);
  // A character the line does not take: beep, and OnError only with
  // adKeyPress configured.
  const int beeps = winui::BeepCount();
  QTest::keyClicks(&f, "a");
  EXPECT_EQ(winui::BeepCount(), beeps + 1);
  EXPECT_EQ(calls.size(), 1u);
  f.setOptCallEventE(EdtSet(adKeyPress));
  QTest::keyClicks(&f, "x");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].code, dtErrBadChar);
  EXPECT_EQ(f.text(), Sep("25|00", sep));
  // Escape restores the empty mask; leaving an empty mask empties the line.
  QTest::keyClick(&f, Qt::Key_Escape);
  EXPECT_EQ(f.text(), Sep("  |  ", sep));
  EXPECT_EQ(f.cursorPosition(), 0);
  w.Leave();
  EXPECT_EQ(f.text(), QString());
}

TEST(EditDateTimeTest, TestLastExitCompletesAndReportsOnLeaving) {
  Window<TEditDateTime> w;
  TEditDateTime& f = *w.field;
  f.setDTType(dtDate);
  f.setTestLastExit(true);
  const QChar sep = QChar(f.Format().sep);
  w.Enter();
  QTest::keyClicks(&f, "5");
  QTest::keyClick(&f, Qt::Key_Period);
  QTest::keyClicks(&f, "3/7");
  EXPECT_EQ(f.text(), Sep("05|03|7   ", sep));
  w.Leave();
  EXPECT_EQ(f.text(), Sep("05|03|2007", sep));
  EXPECT_EQ(f.DateValue(), EncodeDate(5, 3, 2007));

  // A wrong day: the message (default options), the focus back on the day.
  MessageCatcher catcher;
  w.Enter();
  f.setText(Sep("31|02|2026", sep));
  f.setCursorPosition(10);
  w.Leave();
  ASSERT_TRUE(catcher.WaitFor(1));
  EXPECT_EQ(catcher.Texts().front(), QStringLiteral("Den je mimo rozsah."));
  EXPECT_TRUE(MessageCatcher::FocusBack(f));
  EXPECT_EQ(f.selectionStart(), 0);
  EXPECT_EQ(f.selectedText(), QStringLiteral("31"));
  EXPECT_EQ(f.DateValue(), 0);
  EXPECT_EQ(catcher.Texts().size(), 1);  // reading the value reports nothing

  // Pasting cannot bypass the mask.
  QGuiApplication::clipboard()->setText(QStringLiteral("abcdefghij"));
  QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.text(), Sep("31|02|2026", sep));
}

TEST(EditDateTimeTest, InitialValuesAndDoubleClick) {
  Window<TEditDateTime> w;
  TEditDateTime& f = *w.field;
  f.setDTType(dtTime);
  f.setSecEnabled(true);
  EXPECT_EQ(f.text(), QString());
  f.setInitValVisible(true);
  EXPECT_EQ(f.text().size(), 8);
  EXPECT_EQ(f.text(), QStringLiteral("  %1  %1  ").arg(QChar(f.Format().sep)));
  f.setInitVal(ivCurrent);
  EXPECT_NE(f.TimeValue(), kInvalidTimeSec);
  f.setInitVal(ivSpace);
  QTest::mouseDClick(&f, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(f.selectedText(), f.text());
  EXPECT_NE(f.TimeValue(), kInvalidTimeSec);
}

}  // namespace
