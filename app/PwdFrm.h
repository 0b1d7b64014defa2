// The password dialog of the login: a heading, a hint, the password field
// and two buttons over a background picture of our own.
#pragma once

#include <QDialog>
#include <string>

#include "LumoraLogin.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TPwdForm : public QDialog {
  Q_OBJECT
 public:
  explicit TPwdForm(QWidget* parent = nullptr);
  // "Přihlášení do programu" at first; the re-login sets "Přehlášení
  // uživatele" for the rest of the run.
  void SetRelogin();
  // Shows the dialog modally with an empty, focused field; true on "Ok" (or
  // Enter) with the typed text in code page 1250, which the caller wipes.
  bool Execute(std::string& password);

  QLabel* LabelDuvod;
  QLabel* Label2;
  QLineEdit* EditHeslo;
  QPushButton* BtnOk;
  QPushButton* BtnZpet;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The login's window side: the password dialog and information boxes.
class TDialogLoginUi : public TLoginUi {
 public:
  explicit TDialogLoginUi(TPwdForm& form) : form_(form) {}
  bool AskPassword(std::string& password) override { return form_.Execute(password); }
  void ShowInfo(const std::string& text, const std::string& caption) override;

 private:
  TPwdForm& form_;
};
