/*
 * Checks the winui helpers that give Qt widgets a classic Windows look: face and size mapping of
 * fonts, word wrapping, GDI drawing conventions, the focus rectangle, white-keyed bitmaps, the
 * system colour table, nested cursor overrides, the idle notifier and the caret. Pixel tests paint
 * on an 8×8 white canvas and compare a text picture of it. The default-font and palette checks
 * read application-wide state, so they hold only once the look is installed for the whole
 * application. The idle tests run real nested event loops and bound call counts, so they depend on
 * timing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include "ControlsTest.h"
#include "GMessDlg.h"
#include "WinUi.h"

namespace {

// ---- Fonts -----------------------------------------------------------------

TEST(WinFont, MapsWindowsFacesToInstalledFontsAt96Dpi) {
  // Each case is a requested face and point size against the family, pixel size and boldness Qt
  // actually resolves. At 96 dpi a point is 96/72 pixels: 8 pt is 10.67 and rounds to 11, 10 pt to
  // 13, 12 pt to 16 and 9 pt to 12. The upper-case face shows matching ignores case, and the
  // unknown Czech face shows the fallback family.
  const struct {
    const char* face;
    int points;
    const char* family;
    int pixels;
    bool bold;
  } cases[] = {
      {"MS Sans Serif", 8, "Liberation Sans", 11, false},
      {"MS SANS SERIF", 8, "Liberation Sans", 11, false},
      {"System", 10, "Liberation Sans", 13, true},
      {"Courier New", 10, "Liberation Mono", 13, false},
      {"Times New Roman", 12, "Liberation Serif", 16, false},
      {"Nějaké písmo", 9, "DejaVu Sans", 12, false},
  };
  for (const auto& c : cases) {
    // Labels any failure inside the loop with the face being checked.
    SCOPED_TRACE(c.face);
    const QFont f = winui::WinFont(QString::fromUtf8(c.face), c.points);
    const QFontInfo info(f);
    EXPECT_EQ(info.family(), QString::fromUtf8(c.family));
    EXPECT_EQ(info.pixelSize(), c.pixels);
    EXPECT_EQ(info.bold(), c.bold);
  }
  // The application default after InstallLook, and a face named directly.
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Liberation Sans"));
  // A QFont built from the face name alone also lands on Liberation Sans, so the mapping reaches
  // fonts that never pass through WinFont.
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("MS Sans Serif"))).family(), QStringLiteral("Liberation Sans"));
}

TEST(WrapText, BreaksLikeDrawTextWordBreak) {
  const QFont font = winui::MsSansSerif8(true);
  // Every expected height below is a whole number of lines of this height.
  const int lh = QFontMetrics(font).height();
  // A text at its own measured width is one line.
  for (const char* s : {"Row out of range!!", "RowCount = MaxLinesCount", "Potvrďte",
                        "Pokus o vložení neplatného znaku do data/času.", "Ěščřžýáíé ĚŠČŘŽÝÁÍÉ"}) {
    const QString t = QString::fromUtf8(s);
    // Wrapping at exactly the width TextWidth measured must not split, so the two functions
    // measure the same way, also for accented Czech text.
    EXPECT_EQ(winui::WrapText(font, t, winui::TextWidth(font, t)).lines, QStringList{t}) << s;
  }
  // Breaks between words; trailing spaces go.
  const QString two = QStringLiteral("alpha beta");
  // "alpha" plus 2 px fits the first word but not "alpha beta", so the break falls at the space
  // and the space is dropped from the first line.
  const auto w = winui::WrapText(font, two, winui::TextWidth(font, QStringLiteral("alpha")) + 2);
  EXPECT_EQ(w.lines, (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
  EXPECT_EQ(w.height(), 2 * lh);
  // "\r\n" and "\n" break; empty lines keep their height.
  const auto nl = winui::WrapText(font, QStringLiteral("a\r\n\nb"), 500);
  EXPECT_EQ(nl.lines, (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
  // For text with line breaks TextWidth gives the widest line, not the sum of the lines.
  EXPECT_EQ(winui::TextWidth(font, QStringLiteral("a\nbbbbbb")),
            winui::TextWidth(font, QStringLiteral("bbbbbb")));
  // A word wider than the width is broken rather than cut off.
  const QString word(40, QLatin1Char('M'));
  // Forty M's cannot fit in 100 px. Rejoining the pieces must give the word back unchanged, so no
  // character is lost or duplicated at a break.
  const auto broken = winui::WrapText(font, word, 100);
  EXPECT_GT(broken.lines.size(), 1);
  EXPECT_EQ(broken.lines.join(QString()), word);
  for (const QString& line : broken.lines) EXPECT_LE(winui::TextWidth(font, line), 100);
  // Nothing at all is one empty line.
  EXPECT_EQ(winui::WrapText(font, QString(), 100).height(), lh);
}

// ---- GDI drawing rules ---------------------------------------------------------

QImage Canvas() {
  // RGB32 has no alpha, so a white fill makes every pixel exactly qRgb(255, 255, 255).
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(Qt::white);
  return img;
}

// Any pixel that is not pure white counts as ink, so antialiased or coloured pixels also show as
// '#'.
QString Pixels(const QImage& img) {
  QString s;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) s += img.pixel(x, y) == qRgb(255, 255, 255) ? u'.' : u'#';
    s += u'\n';
  }
  return s;
}

TEST(GdiRules, LinesLeaveOutTheEndPointAndRectsTheirRightAndBottom) {
  QImage img = Canvas();
  {
    QPainter p(&img);
    winui::LineTo(p, 1, 0, 5, 0, Qt::black);        // 1..4
    winui::LineTo(p, 6, 5, 6, 1, Qt::black);        // 5..2 upwards
    winui::LineTo(p, 0, 2, 3, 5, Qt::black);        // diagonal, (3,5) left out
    winui::FillRectLTRB(p, 4, 6, 7, 8, Qt::black);  // x 4..6, y 6..7
    winui::FillRectLTRB(p, 2, 2, 2, 5, Qt::black);  // empty
    winui::LineTo(p, 7, 7, 7, 7, Qt::black);        // nothing
  }
  // Row 0 holds the first line (x 1–4) and column 6 rows 2–5 the upward one. The diagonal covers
  // (0,2), (1,3) and (2,4), and rows 6–7 hold the 3×2 block. The empty rectangle and the
  // zero-length line add nothing.
  EXPECT_EQ(Pixels(img), QStringLiteral(".####...\n"
                                        "........\n"
                                        "#.....#.\n"
                                        ".#....#.\n"
                                        "..#...#.\n"
                                        "......#.\n"
                                        "....###.\n"
                                        "....###.\n"));
}

TEST(GdiRules, FocusRectIsDottedAndSecondDrawErasesIt) {
  QImage img = Canvas();
  {
    QPainter p(&img);
    winui::DrawFocusRect(p, QRect(1, 1, 5, 4));
  }
  // The outline of the 5×4 rectangle (x 1–5, y 1–4) is dotted, so only some border pixels are
  // inked.
  EXPECT_EQ(Pixels(img), QStringLiteral("........\n"
                                        ".#.#.#..\n"
                                        "........\n"
                                        ".#...#..\n"
                                        ".#.#.#..\n"
                                        "........\n"
                                        "........\n"
                                        "........\n"));
  {
    QPainter p(&img);
    winui::DrawFocusRect(p, QRect(1, 1, 5, 4));
  }
  // A second identical draw restores the white canvas exactly, so the focus rectangle inverts the
  // pixels it touches instead of painting a fixed colour.
  EXPECT_EQ(img, Canvas());
}

TEST(Bitmaps, WhiteBecomesTransparent) {
  QImage img(2, 1, QImage::Format_RGB32);
  img.setPixel(0, 0, qRgb(255, 255, 255));
  img.setPixel(1, 0, qRgb(254, 255, 255));
  // Only the exact colour 255,255,255 becomes transparent. The 254 pixel next to it keeps full
  // alpha, so there is no tolerance. The result is turned back into an image to read its alpha.
  const QImage out = winui::WhiteTransparent(img).toImage();
  EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
  EXPECT_EQ(out.pixel(1, 0), qRgba(254, 255, 255, 255));
}

TEST(SystemColours, RolesComeFromTheClassicScheme) {
  using winui::SysColor;
  using R = winui::SysColorRole;
  EXPECT_EQ(SysColor(R::Window), QColor(Qt::white));
  EXPECT_EQ(SysColor(R::WindowText), QColor(Qt::black));
  EXPECT_EQ(SysColor(R::BtnFace), QColor(212, 208, 200));
  EXPECT_EQ(SysColor(R::BtnShadow), QColor(128, 128, 128));
  EXPECT_EQ(SysColor(R::BtnHighlight), QColor(Qt::white));
  EXPECT_EQ(SysColor(R::Highlight), QColor(10, 36, 106));
  EXPECT_EQ(SysColor(R::HighlightText), QColor(Qt::white));
  EXPECT_EQ(SysColor(R::GrayText), QColor(128, 128, 128));
  // The grids' focused and unfocused current row must differ.
  EXPECT_NE(SysColor(R::ActiveCaption), SysColor(R::InactiveCaption));
  // Widgets see the same colours.
  QWidget w;
  // A freshly built widget already has BtnFace as its button colour, so the scheme is in the
  // application palette and not only returned by SysColor.
  EXPECT_EQ(w.palette().color(QPalette::Button), SysColor(R::BtnFace));
}

// ---- Cursor ---------------------------------------------------------------------

TEST(Cursor, OverridesNestAndRestore) {
  // CursorOverride acts as a scope guard: each destructor restores what was current before it, and
  // after the last one no override is left.
  EXPECT_FALSE(winui::HasCursorOverride());
  {
    winui::CursorOverride wait(Qt::WaitCursor);
    EXPECT_EQ(winui::CurrentCursorOverride(), Qt::WaitCursor);
    {
      winui::CursorOverride arrow(Qt::ArrowCursor);
      EXPECT_EQ(winui::CurrentCursorOverride(), Qt::ArrowCursor);
    }
    EXPECT_EQ(winui::CurrentCursorOverride(), Qt::WaitCursor);
  }
  EXPECT_FALSE(winui::HasCursorOverride());
}

// ---- Idle notification -----------------------------------------------------------

void SpinEventLoop(int ms) {
  // Runs a nested loop for ms milliseconds so timers and idle notifications get processed. The
  // single-shot timer is parented to the loop, so it cannot fire after the loop is gone.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(IdleNotifier, DoneWaitsForTheNextEvent) {
  int calls = 0;
  // Returning true means done, so the notifier should wait for new events instead of calling
  // again.
  winui::IdleNotifier idle([&] {
    ++calls;
    return true;
  });
  SpinEventLoop(150);
  // The first idle comes at once; without further events the loop sleeps.
  EXPECT_GE(calls, 1);
  // At most four calls in 150 ms show the notifier does not keep spinning once the step reports it
  // is done.
  EXPECT_LE(calls, 4);
  const int before = calls;
  // An event brings one more notification.
  QTimer::singleShot(10, [] {});
  SpinEventLoop(100);
  EXPECT_GT(calls, before);
  EXPECT_LE(calls, before + 4);
}

TEST(IdleNotifier, NotDoneIsCalledAgainUntilDone) {
  int calls = 0;
  // The callback reports done only from the 25th call on. Until then it must be called repeatedly
  // without other events; the upper bound of 30 shows the calls stop soon after.
  winui::IdleNotifier idle([&] { return ++calls >= 25; });
  SpinEventLoop(200);
  EXPECT_GE(calls, 25);
  EXPECT_LE(calls, 30);
}

// The first step runs a modal message loop. Idle moments inside that loop must not start the step
// again, which maxDepth staying 1 proves.
TEST(IdleNotifier, StepMayShowAModalDialogAndIsNotReentered) {
  int depth = 0, maxDepth = 0, steps = 0, answer = 0;
  winui::IdleNotifier idle([&] {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (++steps == 1) {
      // Return is typed into the dialog after 50 ms, so the dialog closes with the OK result, and
      // the loop idles several times before that.
      answer = RunMessage("Přihlášení", mkInformation, MsgButtons({BtnOk}), 0, [](TVexMessageDlg& dlg) {
        // Let the loop go idle a few times inside the dialog.
        QTimer::singleShot(50, &dlg, [&dlg] { TypeKey(dlg, Qt::Key_Return); });
      });
    }
    --depth;
    // Done from the third step on, so at least two more steps follow after the dialog closes.
    return steps >= 3;
  });
  SpinEventLoop(300);
  EXPECT_EQ(answer, mrOk);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_GE(steps, 3);
}

// ---- Caret ---------------------------------------------------------------------------

TEST(Caret, PaintsAnInvertedBarOnlyWhileShown) {
  QWidget owner;
  owner.resize(20, 20);
  winui::Caret caret(&owner);
  // Width 1 and height 5 at position (3,2) give a bar in column 3 over rows 2 to 6, as the loop
  // below expects.
  caret.Create(1, 5);
  caret.SetPos(3, 2);
  auto paint = [&] {
    QImage img = Canvas();
    QPainter p(&img);
    caret.Paint(p);
    p.end();
    return img;
  };
  EXPECT_EQ(paint(), Canvas());  // created, not shown
  caret.Show();
  EXPECT_TRUE(caret.IsShown());
  const QImage shown = paint();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool bar = x == 3 && y >= 2 && y < 7;
      // Each pixel is black exactly on the bar and white elsewhere, so painting the caret turned
      // white into black.
      EXPECT_EQ(shown.pixel(x, y) == qRgb(0, 0, 0), bar) << x << "," << y;
    }
  }
  caret.Hide();
  EXPECT_EQ(paint(), Canvas());
  caret.Show();
  // Destroy also hides a shown caret, so a later Paint draws nothing.
  caret.Destroy();
  EXPECT_FALSE(caret.IsShown());
  EXPECT_EQ(paint(), Canvas());
}

}  // namespace
