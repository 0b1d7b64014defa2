/*
 * Builds and runs the program's message dialog. MessageButtonsShown turns a button set into the
 * row of buttons shown, and LayoutMessage places the text and buttons using only the text's
 * measured width and wrapped height. The TVexMessageDlg constructor creates every button, shows
 * the chosen ones at their layout rectangles and picks the default button and the focus.
 * paintEvent draws the icon and the lines wrapped once in the constructor, and keyPressEvent maps
 * Escape and access keys onto button clicks. ShowMessageDlg runs the dialog modally and turns a
 * result of mrNone into mrCancel.
 */
#include "GMessDlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <optional>

#include "WinUi.h"

namespace {

// Caption and modal result of one button. kButtons is indexed by TMsgButton, so its entries must
// stay in the enum's bit order.
struct ButtonInfo {
  const char* caption;  // UTF-8
  int result;
};

// By bit number.
const ButtonInfo kButtons[kMsgButtonCount] = {
    {"&Ano", mrYes},
    {"&Ne", mrNo},
    {" OK", mrOk},
    {"Zpět", mrCancel},
    {"&Přerušit", mrAbort},
    {"&Obnovit", mrRetry},
    {"&Ignorovat", mrIgnore},
    {"&Vše", mrAll},
    {"&Zavřít", mrClose},
    {"&Nápověda", mrNone},
    {"Po&kračovat", mrContinue},
};

// Left to right in the row.
const TMsgButton kRowOrder[kMsgButtonCount] = {
    BBContinue, BtnYes, BtnNo, BtnOk, BtnCancel, BtnAbort, BtnRetry, BtnIgnore, BtnAll, BtnClose, BtnHelp,
};

// Any kind outside mkWarning..mkConfirmation counts as a warning, so both the title and the icon
// fall back to the exclamation case.
int ValidKind(int kind) { return kind >= mkWarning && kind <= mkConfirmation ? kind : mkWarning; }

winui::SystemIcon KindIcon(int kind) {
  switch (ValidKind(kind)) {
    case mkError: return winui::SystemIcon::Hand;
    case mkInformation: return winui::SystemIcon::Information;
    case mkConfirmation: return winui::SystemIcon::Question;
    default: return winui::SystemIcon::Exclamation;
  }
}

// The letter after "&", lower case; a null character when there is none.
QChar AccessKey(const QString& caption) {
  // Only the first '&' counts, and a caption that ends in '&' has no key. " OK" and "Zpět" have no
  // '&', so they give the null character, which the letter-or-number test in keyPressEvent never
  // matches.
  const qsizetype i = caption.indexOf(QLatin1Char('&'));
  if (i < 0 || i + 1 >= caption.size()) return QChar();
  return caption.at(i + 1).toLower();
}

// Falls back to 1024 pixels when there is no primary screen.
int ScreenWidth() {
  if (const QScreen* s = QGuiApplication::primaryScreen()) return s->geometry().width();
  return 1024;
}

}  // namespace

QString MessageTitle(int kind) {
  switch (ValidKind(kind)) {
    case mkError: return QStringLiteral("Chyba");
    case mkInformation: return QStringLiteral("Informace");
    case mkConfirmation: return QStringLiteral("Potvrďte");
    default: return QStringLiteral("Varování");
  }
}

QString MessageButtonCaption(TMsgButton button) { return QString::fromUtf8(kButtons[button].caption); }

int MessageButtonResult(TMsgButton button) { return kButtons[button].result; }

std::vector<TMsgButton> MessageButtonsShown(TMsgButtons buttons) {
  // Masking to the 11 known bits drops stray higher bits before the check for a closing button.
  buttons &= (1u << kMsgButtonCount) - 1;
  // Without a closing button the dialog, which has no system menu, could
  // never be left.
  if ((buttons & ~MsgButtons({BtnHelp})) == 0) buttons |= MsgButtons({BtnOk});
  std::vector<TMsgButton> shown;
  // Walking kRowOrder instead of bit order puts Po&kračovat first and the help button last.
  for (TMsgButton b : kRowOrder) {
    if (buttons & (1u << b)) shown.push_back(b);
  }
  return shown;
}

TMessageLayout LayoutMessage(int textWidth, int buttonCount, int screenWidth,
                             const std::function<int(int width)>& wrappedHeight) {
  TMessageLayout l;
  // Texts wider than 350 pixels wrap at two thirds of their width, then are capped at 100 pixels
  // less than the screen width. On a 1024-pixel screen, a 600-pixel text gets w = 400.
  int w = std::max(textWidth, 0);
  if (w > 350) w = w / 3 * 2;
  if (w > screenWidth - 100) w = std::max(screenWidth - 100, 1);

  l.buttonCount = buttonCount;
  const int n = buttonCount;
  const int row = n * (l.buttonWidth + 8) - 8;
  int textRight = 45 + w;
  // If the button row plus 30 fits inside the text width plus 60, the row is centred under the
  // text. With w = 400 and two buttons, row = 170 and buttonsLeft = (400 - 170 + 60) / 2 = 145.
  // The client is 460 wide, so the row spans 145..315 around the middle at 230.
  if (row + 30 < w + 60) {
    l.buttonsLeft = (w - row + 60) / 2;
  } else {
    // Otherwise the row sets the width. The text's right edge is moved to the row's right edge at
    // 7 + n × 89, and clientSize adds 15, so both sides of the row get 15 pixels.
    l.buttonsLeft = 15;
    textRight = 45 + n * (l.buttonWidth + 8) - 38;
  }
  // Height is measured at the final text width, after the widening above. The box gets 25 pixels
  // below the text, and the 26-pixel buttons start 10 pixels below the box, leaving 9 pixels under
  // them.
  const int h = wrappedHeight(textRight - 45);
  const int top = 15;
  const int bottom = h + 15 + 25;
  l.textRect = winui::RectLTRB(45, top, textRight, bottom);
  l.clientSize = QSize(textRight + 15, bottom + 45);
  l.buttonsTop = bottom + 10;
  return l;
}

TVexMessageDlg::TVexMessageDlg(const QString& text, int kind, TMsgButtons buttons, int helpContext,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      text_(text),
      kind_(ValidKind(kind)),
      helpContext_(helpContext),
      icon_(winui::SystemIconPixmap(KindIcon(kind))) {
  setWindowTitle(MessageTitle(kind_));
  setModal(true);
  const QFont font = winui::MsSansSerif8(true);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, winui::SysColor(winui::SysColorRole::BtnFace));
  setPalette(pal);
  setAutoFillBackground(true);

  const std::vector<TMsgButton> shown = MessageButtonsShown(buttons);
  // The layout measures the text wrapped at the candidate width through the callback. The lines
  // kept for painting are wrapped again at the final text rectangle's width.
  layout_ = LayoutMessage(winui::TextWidth(font, text_), static_cast<int>(shown.size()), ScreenWidth(),
                          [&](int width) { return winui::WrapText(font, text_, width).height(); });
  const winui::WrappedText wrapped = winui::WrapText(font, text_, layout_.textRect.width());
  lines_ = wrapped.lines;
  lineHeight_ = wrapped.lineHeight;

  // Every button is created and stays hidden unless it is shown, so buttons_ has no null entries
  // and keyPressEvent can test the visibility of any button.
  for (TMsgButton b : kRowOrder) {
    auto* btn = new QPushButton(MessageButtonCaption(b), this);
    btn->setAutoDefault(true);  // Enter presses the focused button
    btn->hide();
    buttons_[b] = btn;
    if (b == BtnHelp) {
      // The help button only opens the help topic and does not end the dialog.
      connect(btn, &QPushButton::clicked, this, [this] { winui::ShowHelpTopic(helpContext_); });
    } else {
      const int result = MessageButtonResult(b);
      connect(btn, &QPushButton::clicked, this, [this, result] { done(result); });
    }
  }

  QPushButton* first = nullptr;
  QPushButton* deflt = nullptr;
  QPushButton* prev = nullptr;
  for (size_t i = 0; i < shown.size(); ++i) {
    QPushButton* btn = buttons_[shown[i]];
    btn->setGeometry(layout_.ButtonRect(static_cast<int>(i)));
    btn->show();
    if (!first) first = btn;
    // The default is the first Yes or OK in row order. Without either, no button is made default
    // and the focus goes to the first shown button.
    if (!deflt && (shown[i] == BtnYes || shown[i] == BtnOk)) deflt = btn;
    if (prev) setTabOrder(prev, btn);
    prev = btn;
  }
  QPushButton* focus = deflt ? deflt : first;
  if (deflt) deflt->setDefault(true);
  if (focus) focus->setFocus(Qt::OtherFocusReason);

  // The size is fixed from the layout, and the dialog is centred on the primary screen, not on a
  // parent.
  setFixedSize(layout_.clientSize);
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
}

TVexMessageDlg::~TVexMessageDlg() = default;

// Closing the window, or any other reject(), gives mrCancel instead of QDialog's Rejected value.
void TVexMessageDlg::reject() { done(mrCancel); }

void TVexMessageDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(6, 6, icon_);
  p.setFont(font());
  p.setPen(Qt::black);
  winui::WrappedText wrapped;
  wrapped.lines = lines_;
  wrapped.lineHeight = lineHeight_;
  winui::DrawWrappedCentred(p, layout_.textRect, wrapped);
}

void TVexMessageDlg::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
    // "Zpět" answers Escape before "&Ne"; without either Escape does nothing.
    for (TMsgButton b : {BtnCancel, BtnNo}) {
      // isVisibleTo(this) tells shown buttons from hidden ones even before the dialog itself is on
      // screen.
      if (buttons_[b]->isVisibleTo(this)) {
        buttons_[b]->click();
        return;
      }
    }
    event->accept();
    return;
  }
  // In a dialog of buttons the access key works without Alt too. Alt with
  // the key normally arrives as the button's shortcut; whatever the shortcut
  // map did not take lands here.
  QChar key;
  // Without modifiers the typed character counts; with Alt alone, the key code of A..Z counts.
  // Shift is outside the mask, so a capital letter is lowered and matches too.
  if (mods == Qt::NoModifier && event->text().size() == 1) key = event->text().at(0).toLower();
  else if (mods == Qt::AltModifier && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
    key = QChar(event->key()).toLower();
  if (key.isLetterOrNumber()) {
    // In row order, the first visible button whose access key matches is focused and clicked.
    for (TMsgButton b : kRowOrder) {
      QPushButton* btn = buttons_[b];
      if (btn->isVisibleTo(this) && AccessKey(MessageButtonCaption(b)) == key) {
        btn->setFocus(Qt::ShortcutFocusReason);
        btn->click();
        return;
      }
    }
  }
  // Any other key goes to QDialog, which presses the default or focused button on Enter.
  QDialog::keyPressEvent(event);
}

int ShowMessageDlg(const QString& text, int kind, TMsgButtons buttons, int helpContext) {
  std::optional<winui::CursorOverride> arrow;
  // An arrow is pushed only when some override cursor is active. The CursorOverride destructor
  // pops it when the function returns, which brings the earlier cursor back.
  if (winui::HasCursorOverride()) arrow.emplace(Qt::ArrowCursor);
  TVexMessageDlg dlg(text, kind, buttons, helpContext);
  const int result = dlg.exec();
  // A loop ended from outside (the application quitting) counts as closing.
  return result == mrNone ? mrCancel : result;
}
