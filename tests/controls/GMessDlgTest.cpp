/*
 * Tests for a message dialog: a pure layout function driven only by a text-height callback, the
 * tables that map message kinds and button ids to titles, captions and results, and the dialog
 * itself built with real fonts. The layout tests fix every pixel from measurements alone. The
 * dialog tests then check that the built widget places its buttons at the layout's rectangles.
 * RunMessage runs the dialog with a callback that acts on it while it is open and returns the
 * chosen result. The tests check keyboard answers, help and cursor handling through that callback.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <cmath>
#include <vector>

#include "ControlsTest.h"
#include "GMessDlg.h"
#include "WinUi.h"

namespace {

// ---- Layout, from measurements alone -------------------------------------------

// A text of textWidth pixels that wraps into as many 13-pixel lines as the
// width demands; records the widths it was asked about.
struct FakeText {
  int textWidth;
  std::vector<int> asked;
  // Ceiling division: 353 pixels asked at width 234 gives (353 + 233) / 234 = 2 lines, so 26
  // pixels. The max(…, 1) guards against a zero width.
  int operator()(int width) {
    asked.push_back(width);
    const int lines = std::max(1, (textWidth + width - 1) / std::max(width, 1));
    return lines * 13;
  }
};

// Expected outputs for one call of LayoutMessage. The text rectangle's height is the measured
// height plus 25, and the button row sits 10 below the text. For example, one line gives 15 + 13 +
// 25 = 53, the buttons start at 63, and the client is 63 + 26 + 9 = 98 high.
struct LayoutCase {
  const char* what;
  int textWidth, buttons, screen;
  int textRight, textBottom;  // the text rectangle starts at (45, 15)
  int clientW, clientH;
  int buttonsLeft, buttonsTop;
};

TEST(MessageLayout, FollowsTheMeasurements) {
  // In "short, one button" the row of one button is 81 wide, centred in 260: (260 - 81) / 2 =
  // 89.5, truncated to 89. In "w 51" the row plus 30 margins is 111, which is not less than 51 +
  // 60, so the text widens to 111 - 60 = 51 and the row starts at 15. With 52 the client is 112,
  // and the row is centred at 15.
  const LayoutCase cases[] = {
      // Short text, one button: the row is centred, the client is 45 + w + 15 wide.
      {"short, one button", 200, 1, 1024, 245, 53, 260, 98, 89, 63},
      {"two buttons centred", 300, 2, 1024, 345, 53, 360, 98, 95, 63},
      // Up to 350 pixels the text keeps its width.
      {"exactly 350", 350, 1, 1024, 395, 53, 410, 98, 164, 63},
      // Wider: two thirds, the division first (353 / 3 * 2 = 234, not 235).
      {"353 -> 234", 353, 1, 1024, 279, 66, 294, 111, 106, 76},
      {"600 -> 400, two lines", 600, 1, 1024, 445, 66, 460, 111, 189, 76},
      // Never wider than the screen less 100.
      {"screen limit", 1200, 1, 800, 745, 66, 760, 111, 339, 76},
      // Row not narrower than the text: starts at 15, text widened to the row.
      {"five buttons, short text", 100, 5, 1024, 452, 53, 467, 98, 15, 63},
      {"one button, w 51: widened", 51, 1, 1024, 96, 53, 111, 98, 15, 63},
      {"one button, w 52: centred", 52, 1, 1024, 97, 53, 112, 98, 15, 63},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeText text{c.textWidth, {}};
    // The lambda forwards to the FakeText captured by reference, so its record of asked widths
    // stays visible after the call.
    const TMessageLayout l = LayoutMessage(c.textWidth, c.buttons, c.screen, [&](int w) { return text(w); });
    EXPECT_EQ(l.textRect.left(), 45);
    EXPECT_EQ(l.textRect.top(), 15);
    EXPECT_EQ(l.textRect.left() + l.textRect.width(), c.textRight);
    EXPECT_EQ(l.textRect.top() + l.textRect.height(), c.textBottom);
    EXPECT_EQ(l.clientSize, QSize(c.clientW, c.clientH));
    EXPECT_EQ(l.buttonsLeft, c.buttonsLeft);
    EXPECT_EQ(l.buttonsTop, c.buttonsTop);
    // The height is measured at the text rectangle's final width.
    ASSERT_FALSE(text.asked.empty());
    // Only the last request is checked, because the layout may measure at earlier widths before it
    // settles.
    EXPECT_EQ(text.asked.back(), c.textRight - 45);
    // Buttons 81 x 26, 8 apart.
    ASSERT_EQ(l.buttonCount, c.buttons);
    for (int i = 0; i < c.buttons; ++i) {
      // Buttons step by 81 + 8 = 89 pixels.
      EXPECT_EQ(l.ButtonRect(i), QRect(c.buttonsLeft + i * 89, c.buttonsTop, 81, 26));
    }
  }
}

TEST(MessageLayout, CentredRowSitsInTheMiddleOfTheClientArea) {
  for (int w : {60, 173, 290, 350}) {
    for (int n : {1, 2, 3}) {
      // A constant one-line height keeps the client height fixed, so only the horizontal placement
      // varies.
      const TMessageLayout l = LayoutMessage(w, n, 1024, [](int) { return 13; });
      const int row = n * 89 - 8;
      // Skips the combinations where the row is not narrower than the text. Those start at 15
      // instead of being centred.
      if (row + 30 >= w + 60) continue;
      SCOPED_TRACE(testing::Message() << "w " << w << " n " << n);
      // Truncating an odd remainder can leave the row up to half a pixel off centre, which this
      // check expresses as at most 1 after doubling.
      EXPECT_LE(std::abs(2 * l.buttonsLeft + row - l.clientSize.width()), 1);
    }
  }
}

// ---- Kinds and buttons ----------------------------------------------------------

TEST(MessageDlg, TitlesByKind) {
  EXPECT_EQ(MessageTitle(mkWarning), QString::fromUtf8("Varování"));
  EXPECT_EQ(MessageTitle(mkError), QString::fromUtf8("Chyba"));
  EXPECT_EQ(MessageTitle(mkInformation), QString::fromUtf8("Informace"));
  EXPECT_EQ(MessageTitle(mkConfirmation), QString::fromUtf8("Potvrďte"));
  // Kinds outside the four known ones fall back to the warning title.
  EXPECT_EQ(MessageTitle(7), QString::fromUtf8("Varování"));
  EXPECT_EQ(MessageTitle(-1), QString::fromUtf8("Varování"));
}

TEST(MessageDlg, ButtonCaptionsAndResults) {
  const struct {
    TMsgButton b;
    const char* caption;
    int result;
  } table[] = {
      {BtnYes, "&Ano", 6},
      {BtnNo, "&Ne", 7},
      {BtnOk, " OK", 1},
      {BtnCancel, "Zpět", 2},
      {BtnAbort, "&Přerušit", 3},
      {BtnRetry, "&Obnovit", 4},
      {BtnIgnore, "&Ignorovat", 5},
      {BtnAll, "&Vše", 8},
      {BtnClose, "&Zavřít", 9},
      {BtnHelp, "&Nápověda", 0},
      {BBContinue, "Po&kračovat", 11},
  };
  // Help has result 0. No other entry in the table has that result.
  for (const auto& row : table) {
    EXPECT_EQ(MessageButtonCaption(row.b), QString::fromUtf8(row.caption));
    EXPECT_EQ(MessageButtonResult(row.b), row.result) << row.caption;
  }
}

TEST(MessageDlg, ButtonsShownInRowOrder) {
  using V = std::vector<TMsgButton>;
  // Sets every known button bit. The row order puts Continue first and Help last, whatever the bit
  // order.
  EXPECT_EQ(MessageButtonsShown((1u << kMsgButtonCount) - 1),
            (V{BBContinue, BtnYes, BtnNo, BtnOk, BtnCancel, BtnAbort, BtnRetry, BtnIgnore, BtnAll, BtnClose,
               BtnHelp}));
  EXPECT_EQ(MessageButtonsShown(MsgButtons({BtnHelp, BtnCancel, BtnYes})), (V{BtnYes, BtnCancel, BtnHelp}));
  // Unknown bits are ignored; a set without a closing button gets " OK".
  EXPECT_EQ(MessageButtonsShown(MsgButtons({BtnNo}) | (1u << 12)), (V{BtnNo}));
  // An empty set, or a set with only unknown bits, shows OK. A set with only Help gets OK placed
  // before it.
  EXPECT_EQ(MessageButtonsShown(0), (V{BtnOk}));
  EXPECT_EQ(MessageButtonsShown(1u << 20), (V{BtnOk}));
  EXPECT_EQ(MessageButtonsShown(MsgButtons({BtnHelp})), (V{BtnOk, BtnHelp}));
}

// ---- The dialog with real fonts ---------------------------------------------------

TEST(MessageDlg, ShortTextOneButtonIsLaidOutAroundTheText) {
  const QString text = QString::fromUtf8("Rok je mimo rozsah.");
  TVexMessageDlg dlg(text, mkError, MsgButtons({BtnCancel}), 0);
  const QFont font = winui::MsSansSerif8(true);
  const int w = winui::TextWidth(font, text);
  // These bounds keep the case in the one-line, unwidened, centred branch, where the width stays
  // exactly w.
  ASSERT_GT(w, 51);
  ASSERT_LE(w, 350);
  EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Chyba"));
  EXPECT_EQ(dlg.size(), QSize(45 + w + 15, dlg.Layout().clientSize.height()));
  // A single line measures exactly the font's line height before the 25 extra pixels.
  EXPECT_EQ(dlg.Layout().textRect.height(), QFontMetrics(font).height() + 25);
  // One line, the button centred under it.
  EXPECT_EQ(winui::WrapText(font, text, w).lines.size(), 1);
  QPushButton* zpet = dlg.Button(BtnCancel);
  EXPECT_TRUE(zpet->isVisibleTo(&dlg));
  EXPECT_EQ(zpet->geometry(), dlg.Layout().ButtonRect(0));
  // Doubling the centre x avoids fractions. The tolerance covers the truncated centring and the
  // rectangle's inclusive right edge.
  EXPECT_LE(std::abs(zpet->geometry().center().x() * 2 + 1 - dlg.width()), 2);
  for (int b = 0; b < kMsgButtonCount; ++b) {
    if (b != BtnCancel) {
      EXPECT_FALSE(dlg.Button(TMsgButton(b))->isVisibleTo(&dlg)) << b;
    }
  }
  // The dialog stays above other windows and offers no title-bar close button.
  EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(dlg.font().bold());
}

TEST(MessageDlg, LongTextWrapsToTwoThirdsOfItsWidth) {
  const QString text = QString::fromUtf8(
      "Kritická chyba na 12B4: 00A2. Systém je v nestabilním stavu. Ukončete program a "
      "restartujte počítač.");
  TVexMessageDlg dlg(text, mkWarning, MsgButtons({BtnOk}), 0);
  const QFont font = winui::MsSansSerif8(true);
  const int w = winui::TextWidth(font, text);
  ASSERT_GT(w, 350);
  // This keeps the two-thirds width below 700, the limit an 800-pixel screen would set, so on such
  // screens the two-thirds rule sets the width.
  ASSERT_LT(w / 3 * 2, 700);
  EXPECT_EQ(dlg.Layout().textRect.width(), w / 3 * 2);
  const auto wrapped = winui::WrapText(font, text, w / 3 * 2);
  EXPECT_EQ(wrapped.lines.size(), 2);
  // The expected height comes from wrapping at the final width, not at the full text width.
  EXPECT_EQ(dlg.Layout().textRect.height(), wrapped.height() + 25);
  EXPECT_EQ(dlg.size(), dlg.Layout().clientSize);
}

TEST(MessageDlg, ButtonsPlacedInOrderAndFiveStartAtFifteen) {
  TVexMessageDlg dlg(QStringLiteral("x"), mkWarning,
                     MsgButtons({BtnClose, BtnAbort, BtnAll, BtnRetry, BtnIgnore}), 0);
  // The buttons are passed out of order, but their placement follows the row order.
  const TMsgButton order[] = {BtnAbort, BtnRetry, BtnIgnore, BtnAll, BtnClose};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dlg.Button(order[i])->geometry(), QRect(15 + i * 89, dlg.Layout().buttonsTop, 81, 26));
  }
  // Five buttons make a 437-pixel row, and 15-pixel margins on each side give a width of 467. The
  // one-character text widens to 407.
  EXPECT_EQ(dlg.width(), 5 * 89 - 8 + 30);
  EXPECT_EQ(dlg.Layout().textRect.width(), 5 * 89 - 38);
}

// ---- Answers --------------------------------------------------------------------------

struct KeyCase {
  const char* what;
  unsigned buttons;
  int key;
  int expected;
};

TEST(MessageDlg, EnterAndEscapeAnswer) {
  const KeyCase cases[] = {
      {"Enter, OK", MsgButtons({BtnOk}), Qt::Key_Return, mrOk},
      {"Enter, yes/no", MsgButtons({BtnYes, BtnNo}), Qt::Key_Return, mrYes},
      {"keypad Enter, yes/no", MsgButtons({BtnYes, BtnNo}), Qt::Key_Enter, mrYes},
      {"Enter, yes/no/Zpět", MsgButtons({BtnYes, BtnNo, BtnCancel}), Qt::Key_Return, mrYes},
      {"Enter, OK/Zpět", MsgButtons({BtnOk, BtnCancel}), Qt::Key_Return, mrOk},
      {"Enter, Zpět alone", MsgButtons({BtnCancel}), Qt::Key_Return, mrCancel},
      {"Enter, continue/yes", MsgButtons({BBContinue, BtnYes}), Qt::Key_Return, mrYes},
      {"Enter, abort/retry", MsgButtons({BtnAbort, BtnRetry}), Qt::Key_Return, mrAbort},
      {"Escape, yes/no", MsgButtons({BtnYes, BtnNo}), Qt::Key_Escape, mrNo},
      {"Escape, Zpět alone", MsgButtons({BtnCancel}), Qt::Key_Escape, mrCancel},
      {"Escape, Ne and Zpět", MsgButtons({BtnNo, BtnCancel}), Qt::Key_Escape, mrCancel},
      {"Escape, yes/Ne/Zpět", MsgButtons({BtnYes, BtnNo, BtnCancel}), Qt::Key_Escape, mrCancel},
      {"Escape, OK/Zpět", MsgButtons({BtnOk, BtnCancel}), Qt::Key_Escape, mrCancel},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each key case runs a fresh dialog. The callback types the key while the dialog is open.
    const int r = RunMessage("Otázka?", mkConfirmation, c.buttons, 0, [&](TVexMessageDlg& dlg) {
      // The key goes where the user's keyboard would.
      QWidget* focus = QApplication::focusWidget();
      // Focus must rest on a button, a direct child of the dialog, so the key reaches the same
      // widget a user's key press would.
      EXPECT_TRUE(focus && focus->parentWidget() == &dlg);
      TypeKey(dlg, c.key);
    });
    EXPECT_EQ(r, c.expected);
  }
}

TEST(MessageDlg, EscapeWithoutCancelButtonKeepsTheDialogOpen) {
  bool stillOpen = false;
  // With only OK shown, Escape neither closes the dialog nor picks a result. The click afterwards
  // is what ends the dialog.
  const int r = RunMessage("Informace", mkInformation, MsgButtons({BtnOk}), 0, [&](TVexMessageDlg& dlg) {
    TypeKey(dlg, Qt::Key_Escape);
    stillOpen = dlg.isVisible();
    QTest::mouseClick(dlg.Button(BtnOk), Qt::LeftButton);
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(r, mrOk);
}

TEST(MessageDlg, FocusStartsOnTheDefaultButton) {
  RunMessage("?", mkConfirmation, MsgButtons({BBContinue, BtnYes, BtnNo}), 0, [](TVexMessageDlg& dlg) {
    // Yes takes focus and the default role even though Continue comes first in the row.
    EXPECT_EQ(dlg.focusWidget(), dlg.Button(BtnYes));
    EXPECT_TRUE(dlg.Button(BtnYes)->isDefault());
    dlg.Button(BtnNo)->click();
  });
}

TEST(MessageDlg, ClickOnEachButtonReturnsItsResult) {
  const unsigned all = (1u << kMsgButtonCount) - 1;
  for (int b = 0; b < kMsgButtonCount; ++b) {
    // Help is skipped because clicking it does not close the dialog.
    if (b == BtnHelp) continue;
    SCOPED_TRACE(MessageButtonCaption(TMsgButton(b)).toStdString());
    const int r = RunMessage("Vyberte", mkConfirmation, all, 0, [&](TVexMessageDlg& dlg) {
      QTest::mouseClick(dlg.Button(TMsgButton(b)), Qt::LeftButton);
    });
    EXPECT_EQ(r, MessageButtonResult(TMsgButton(b)));
  }
}

TEST(MessageDlg, AccessKeysWithAndWithoutAlt) {
  const unsigned set = MsgButtons({BBContinue, BtnYes, BtnNo, BtnCancel, BtnHelp});
  // A plain "n" with no modifier picks the button whose caption marks that letter, here No. "k"
  // picks Continue in the same way.
  EXPECT_EQ(
      RunMessage("?", mkConfirmation, set, 0, [](TVexMessageDlg& dlg) { TypeKey(dlg, Qt::Key_N, 0, "n"); }),
      mrNo);
  EXPECT_EQ(
      RunMessage("?", mkConfirmation, set, 0, [](TVexMessageDlg& dlg) { TypeKey(dlg, Qt::Key_K, 0, "k"); }),
      mrContinue);
  // Alt with the marked letter of Yes also answers the dialog.
  EXPECT_EQ(RunMessage("?", mkConfirmation, set, 0,
                       [](TVexMessageDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_A, Qt::AltModifier); }),
            mrYes);
  // A letter no button has changes nothing.
  EXPECT_EQ(RunMessage("?", mkConfirmation, set, 0,
                       [](TVexMessageDlg& dlg) {
                         // x is marked in no caption, so the dialog stays open, and Escape then
                         // closes it with Cancel.
                         TypeKey(dlg, Qt::Key_X, 0, "x");
                         EXPECT_TRUE(dlg.isVisible());
                         TypeKey(dlg, Qt::Key_Escape);
                       }),
            mrCancel);
}

TEST(MessageDlg, HelpShowsTheTopicAndStaysOpen) {
  std::vector<int> topics;
  // The handler collects every topic the dialog asks to show.
  winui::SetHelpHandler([&](int topic) { topics.push_back(topic); });
  bool stillOpen = false;
  const int r =
      RunMessage("Nápověda?", mkInformation, MsgButtons({BtnOk, BtnHelp}), 4711, [&](TVexMessageDlg& dlg) {
        QTest::mouseClick(dlg.Button(BtnHelp), Qt::LeftButton);
        stillOpen = dlg.isVisible();
        QTest::mouseClick(dlg.Button(BtnOk), Qt::LeftButton);
      });
  // Clearing the handler stops later tests from writing into this test's local vector.
  winui::SetHelpHandler(nullptr);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(topics, std::vector<int>{4711});
  EXPECT_EQ(r, mrOk);
}

TEST(MessageDlg, ClosingTheWindowGivesCancel) {
  // Closing the window gives Cancel even though no Cancel button is shown.
  EXPECT_EQ(RunMessage("?", mkConfirmation, MsgButtons({BtnYes, BtnNo}), 0,
                       [](TVexMessageDlg& dlg) { dlg.close(); }),
            mrCancel);
}

TEST(MessageDlg, ShowsTheArrowAndRestoresTheHourglass) {
  // The hourglass override is active before the dialog opens.
  winui::CursorOverride hourglass(Qt::WaitCursor);
  Qt::CursorShape inside = Qt::BlankCursor;
  RunMessage("Čekejte", mkInformation, MsgButtons({BtnOk}), 0, [&](TVexMessageDlg& dlg) {
    // While the dialog runs the override is the arrow. After it returns the hourglass is back.
    inside = winui::CurrentCursorOverride();
    dlg.Button(BtnOk)->click();
  });
  EXPECT_EQ(inside, Qt::ArrowCursor);
  EXPECT_EQ(winui::CurrentCursorOverride(), Qt::WaitCursor);
}

TEST(MessageDlg, HostileTextDoesNotBreakTheLayout) {
  const QString texts[] = {
      QString(), QString(5000, QLatin1Char('W')),                  // one word wider than the screen
      QString::fromUtf8("řádek\r\n\r\n\n&&& %s %d \t\x01 konec"),  // breaks, prefixes, controls
  };
  for (const QString& t : texts) {
    // Kind 99, every bit set and help id -1 are all out of range.
    TVexMessageDlg dlg(t, 99, 0xFFFFFFFFu, -1);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_GE(dlg.Layout().textRect.width(), 1);
    // A text can be widened to the full eleven-button row, 11 × 89 − 38 = 941 pixels, even when
    // that exceeds the screen limit.
    EXPECT_LE(dlg.Layout().textRect.width(), std::max(screen.width() - 100, 11 * 89 - 38));
    // Even an empty text gets a positive measured height on top of the 25.
    EXPECT_GT(dlg.Layout().textRect.height(), 25);
    dlg.show();
    QTest::qWait(1);
    const QImage shot = dlg.grab().toImage();
    // The rendered window matches the computed client size exactly.
    EXPECT_EQ(shot.size(), dlg.Layout().clientSize);
    dlg.hide();
  }
}

}  // namespace
