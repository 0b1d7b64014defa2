/*
 * The login's password dialog, with fixed size and absolute geometry, plus the TLoginUi side that
 * uses it. Execute clears and centres the form, runs it modally and hands back the typed text in
 * code page 1250 only on acceptance. paintEvent draws the key picture to the left of the texts.
 */
#include "PwdFrm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "GMessDlg.h"
#include "Platform.h"
#include "WinUi.h"

namespace {
constexpr int kWidth = 360, kHeight = 172;
}

TPwdForm::TPwdForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("Ověření přístupových práv"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kWidth, kHeight);
  setFont(winui::MsSansSerif8());

  LabelDuvod = new QLabel(QString::fromUtf8("Přihlášení do programu"), this);
  LabelDuvod->setFont(winui::MsSansSerif8(true));
  LabelDuvod->setGeometry(72, 14, 280, 16);
  Label2 =
      new QLabel(QString::fromUtf8("Zadejte prosím heslo, které používáte k přihlášení do Vexal."), this);
  Label2->setWordWrap(true);
  Label2->setGeometry(72, 38, 276, 32);
  EditHeslo = new QLineEdit(this);
  EditHeslo->setEchoMode(QLineEdit::Password);
  // The field accepts at most 255 characters.
  EditHeslo->setMaxLength(255);
  EditHeslo->setGeometry(72, 84, 200, 21);
  // The password is never copied out of the field.
  EditHeslo->setContextMenuPolicy(Qt::NoContextMenu);
  BtnOk = new QPushButton(QString::fromUtf8("Ok"), this);
  BtnOk->setGeometry(184, 132, 80, 25);
  BtnOk->setDefault(true);
  BtnZpet = new QPushButton(QString::fromUtf8("Zpět"), this);
  BtnZpet->setGeometry(270, 132, 80, 25);
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnZpet, &QPushButton::clicked, this, &QDialog::reject);
  // Enter in the field accepts just as Ok does.
  connect(EditHeslo, &QLineEdit::returnPressed, this, &QDialog::accept);
}

void TPwdForm::SetRelogin() { LabelDuvod->setText(QString::fromUtf8("Přehlášení uživatele")); }

bool TPwdForm::Execute(std::string& password) {
  // Cleared before showing, so text from an earlier run never appears.
  EditHeslo->clear();
  if (parentWidget()) {
    const QRect p = parentWidget()->frameGeometry();
    // Centred on the parent's frame; without a parent the dialog keeps its position.
    move(p.center() - QPoint(width() / 2, height() / 2));
  }
  EditHeslo->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  // The password is written only on acceptance; on cancel the caller's string is left unchanged.
  if (ok) password = plat::Utf8ToCp1250(EditHeslo->text().toStdString());
  // Cleared again so the typed text does not stay in the widget after the dialog closes.
  EditHeslo->clear();
  return ok;
}

// The background picture: a key on a blue field at the left, drawn in code.
void TPwdForm::paintEvent(QPaintEvent* event) {
  // The default dialog background is painted first and the picture is drawn over it.
  QDialog::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The blue field lies left of the texts, which start at x = 72.
  const QRect field(10, 14, 50, 92);
  QLinearGradient g(field.topLeft(), field.bottomLeft());
  g.setColorAt(0, QColor(0, 0, 128));
  g.setColorAt(1, QColor(16, 96, 176));
  p.fillRect(field, g);
  p.setPen(QPen(QColor(255, 204, 0), 4));
  p.setBrush(Qt::NoBrush);
  // Ring of the key, then its shaft and two teeth.
  p.drawEllipse(QPointF(35, 38), 10, 10);
  p.drawLine(QPointF(35, 48), QPointF(35, 90));
  p.drawLine(QPointF(35, 76), QPointF(44, 76));
  p.drawLine(QPointF(35, 86), QPointF(42, 86));
}

void TDialogLoginUi::ShowInfo(const std::string& text, const std::string& /*caption: "Informace"*/) {
  // The caption is not used; the text is converted from code page 1250 for Qt.
  ShowMessageDlg(QString::fromStdString(plat::Cp1250ToUtf8(text)), mkInformation, MsgButtons({::BtnOk}));
}
