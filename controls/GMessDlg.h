// The program's message box: a small dialog with an icon, a title chosen by
// the kind of message, the text bold, wrapped and centred, and a row of
// buttons from a fixed set. The grid and the input controls report errors and
// limits through ShowMessageDlg.
//
// Texts are QString. A caller holding code page 1250 bytes (a message built
// from table data) converts them at its edge:
//   QString::fromStdString(plat::Cp1250ToUtf8(bytes)).
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class QPushButton;

// Kinds of message.
enum TMsgKind : int {
  mkWarning = 0,       // "Varování", exclamation
  mkError = 1,         // "Chyba", hand
  mkInformation = 2,   // "Informace", information
  mkConfirmation = 3,  // "Potvrďte", question
};

// The buttons, as bit numbers of a button set.
enum TMsgButton : int {
  BtnYes = 0,
  BtnNo = 1,
  BtnOk = 2,
  BtnCancel = 3,
  BtnAbort = 4,
  BtnRetry = 5,
  BtnIgnore = 6,
  BtnAll = 7,
  BtnClose = 8,
  BtnHelp = 9,
  BBContinue = 10,
};
constexpr int kMsgButtonCount = 11;

using TMsgButtons = uint32_t;
constexpr TMsgButtons MsgButtons(std::initializer_list<TMsgButton> buttons) {
  TMsgButtons set = 0;
  for (TMsgButton b : buttons) set |= 1u << b;
  return set;
}

// Modal results.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 8,
  mrClose = 9,
  mrContinue = 11,
};

QString MessageTitle(int kind);                   // kinds outside 0..3 count as warnings
QString MessageButtonCaption(TMsgButton button);  // with "&" before the access key
int MessageButtonResult(TMsgButton button);       // mrNone for the help button

// The buttons a set shows, left to right. Bits above 10 are ignored. A set
// that offers no way to close the dialog (empty, or only help) gets " OK".
std::vector<TMsgButton> MessageButtonsShown(TMsgButtons buttons);

// Where everything goes, from the text's measurements alone.
struct TMessageLayout {
  QRect textRect;  // the text is drawn wrapped and centred in it, from its top
  QSize clientSize;
  int buttonsLeft = 0;
  int buttonsTop = 0;
  int buttonCount = 0;
  int buttonWidth = 81;
  int buttonHeight = 26;
  QRect ButtonRect(int i) const {  // the i-th shown button
    return QRect(buttonsLeft + i * (buttonWidth + 8), buttonsTop, buttonWidth, buttonHeight);
  }
};
// textWidth: the text's width in the dialog's font; wrappedHeight(width): the
// height that word-wrapped, centred drawing of the text needs at that width.
TMessageLayout LayoutMessage(int textWidth, int buttonCount, int screenWidth,
                             const std::function<int(int width)>& wrappedHeight);

class TVexMessageDlg : public QDialog {
  Q_OBJECT
 public:
  TVexMessageDlg(const QString& text, int kind, TMsgButtons buttons, int helpContext,
                 QWidget* parent = nullptr);
  ~TVexMessageDlg() override;

  // Every button exists; those not in the set are hidden.
  QPushButton* Button(TMsgButton button) const { return buttons_[button]; }
  const TMessageLayout& Layout() const { return layout_; }
  const QString& Text() const { return text_; }
  int Kind() const { return kind_; }

 public slots:
  void reject() override;  // closing the window otherwise: cancel

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString text_;
  int kind_;
  int helpContext_;
  QPixmap icon_;
  QStringList lines_;
  int lineHeight_ = 0;
  TMessageLayout layout_;
  std::array<QPushButton*, kMsgButtonCount> buttons_{};
};

// Shows the message modally with the normal mouse cursor (a screen cursor
// such as the hourglass comes back afterwards) and returns the modal result
// of the button pressed; closing the dialog otherwise gives mrCancel.
int ShowMessageDlg(const QString& text, int kind, TMsgButtons buttons, int helpContext = 0);
