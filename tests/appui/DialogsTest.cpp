// The password dialog, the link dialog and the directory chooser, driven
// with real key presses and clicks over real directories.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "AppTestUtil.h"
#include "AppUiTest.h"
#include "DirDlg.h"
#include "GMessDlg.h"
#include "PathesFrm.h"
#include "PwdFrm.h"

using namespace apptest;
using appui::WhenModal;

namespace {

// Converts UTF-8 literals, so Czech texts compare equal to what the widgets show.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Types text as key presses carrying it, so letters outside ASCII arrive as a
// keyboard would deliver them.
void TypeText(QWidget* w, const QString& text) {
  // Key code 0 with the character as text delivers the character itself, as a keyboard layout
  // would, rather than a key code; each press is paired with a release.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

// ---- Password ------------------------------------------------------------------

TEST(PwdForm, EnterConfirmsWithTheTypedTextInCp1250) {
  TPwdForm form;
  EXPECT_EQ(form.windowTitle(), U("Ověření přístupových práv"));
  EXPECT_EQ(form.LabelDuvod->text(), U("Přihlášení do programu"));
  EXPECT_EQ(form.EditHeslo->echoMode(), QLineEdit::Password);
  // Leftover text checks that Execute empties the field before the dialog is shown.
  form.EditHeslo->setText("left over");
  bool wasEmptyAndFocused = false;
  WhenModal([&](QWidget*) {
    // Focus arrives with the window's activation, which a loaded machine
    // may deliver a little later.
    const bool focused = QTest::qWaitFor([&] { return QApplication::focusWidget() == form.EditHeslo; }, 2000);
    wasEmptyAndFocused = form.EditHeslo->text().isEmpty() && focused;
    TypeText(form.EditHeslo, U("tajné"));
    QTest::keyClick(form.EditHeslo, Qt::Key_Return);
  });
  std::string password;
  // Execute answers true on Enter and hands back "tajné" in CP1250, where "é" is the single byte
  // 0xE9.
  EXPECT_TRUE(form.Execute(password));
  EXPECT_TRUE(wasEmptyAndFocused);
  EXPECT_EQ(password, "tajn\xE9");
  // Nothing of it stays in the field.
  EXPECT_TRUE(form.EditHeslo->text().isEmpty());
}

TEST(PwdForm, ZpetCancelsAndReloginChangesTheHeading) {
  TPwdForm form;
  // SetRelogin changes only the heading; the test then checks that Zpět answers false and leaves
  // the caller's string alone.
  form.SetRelogin();
  EXPECT_EQ(form.LabelDuvod->text(), U("Přehlášení uživatele"));
  WhenModal([&](QWidget*) {
    QTest::keyClicks(form.EditHeslo, "abc");
    QTest::mouseClick(form.BtnZpet, Qt::LeftButton);
  });
  std::string password = "unchanged";
  EXPECT_FALSE(form.Execute(password));
  EXPECT_EQ(password, "unchanged");
}

// ---- Link dialog -------------------------------------------------------------------

class PathesForm : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string data() const { return tmp.win(); }
  // Writes agenda.ini holding the company name in CP1250 with CRLF line ends, and one rok.ini per
  // year folder whose year is "20" plus the folder name's last two characters: "Rok.023" gives
  // 2023.
  void Agenda(const std::string& dir, const char* company, std::vector<std::string> years) {
    fs::create_directories(tmp.path() / dir);
    WriteBytes(tmp.path() / dir / "agenda.ini",
               Cp(std::string("[Údaje o firmě]\r\nNázev-obchodní=") + company + "\r\n"));
    for (const std::string& y : years) {
      fs::create_directories(tmp.path() / dir / y);
      WriteBytes(tmp.path() / dir / y / "rok.ini",
                 Cp("[Global]\r\nÚčetní rok=20" + y.substr(y.size() - 2) + "\r\n"));
    }
  }
  static QStringList Items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
};

TEST_F(PathesForm, PresetsFromTheYearPathAndConfirms) {
  // The agendas are listed by company name, so Alfa (Agenda.002) comes before Beta (Agenda.001).
  Agenda("Agenda.001", "Beta s.r.o.", {"Rok.023"});
  Agenda("Agenda.002", "Alfa a.s.", {"Rok.023", "Rok.024"});
  TPathesForm form;
  EXPECT_EQ(form.size(), QSize(412, 358));
  bool okEnabled = false;
  QString status;
  WhenModal([&](QWidget*) {
    EXPECT_EQ(Items(form.ListBoxAgendy), (QStringList{"Alfa a.s.", "Beta s.r.o."}));
    EXPECT_EQ(Items(form.ListBoxRoky), (QStringList{"2023", "2024"}));
    EXPECT_EQ(form.ListBoxRoky->currentRow(), 1);
    okEnabled = form.BtnOk->isEnabled();
    status = form.StatusBar->currentMessage();
    QTest::mouseClick(form.BtnOk, Qt::LeftButton);
  });
  // The preset path matches the folders regardless of case, selecting Alfa and row 1 (2024). The
  // answers use the folders' own spelling, and the status line shows the path without its trailing
  // backslash.
  EXPECT_TRUE(form.ExecuteLink(data() + "agenda.002\\ROK.024\\"));
  EXPECT_TRUE(okEnabled);
  EXPECT_EQ(status, QString::fromStdString("Adresář: " + plat::Cp1250ToUtf8(data()) + "Agenda.002\\Rok.024"));
  EXPECT_EQ(form.DataPathText(), data());
  EXPECT_EQ(form.SelectedAgendaDir(), "Agenda.002");
  EXPECT_EQ(form.SelectedYearDir(), "Rok.024");
}

TEST_F(PathesForm, AnotherAgendaBringsItsYearsAndAnEmptyListRefusesOk) {
  Agenda("Agenda.001", "Beta s.r.o.", {});
  // Row 0 is Alfa with one year, so Ok starts enabled; selecting Beta, which has no years, empties
  // the year list and disables Ok.
  Agenda("Agenda.002", "Alfa a.s.", {"Rok.023"});
  TPathesForm form;
  WhenModal([&](QWidget*) {
    EXPECT_TRUE(form.BtnOk->isEnabled());
    form.ListBoxAgendy->setCurrentRow(1);  // Beta: no years
    EXPECT_TRUE(Items(form.ListBoxRoky).isEmpty());
    EXPECT_FALSE(form.BtnOk->isEnabled());
    QTest::keyClick(form.ListBoxAgendy, Qt::Key_Return);  // Enter cannot confirm either
    EXPECT_TRUE(form.isVisible());
    QTest::keyClick(form.ListBoxAgendy, Qt::Key_Escape);
  });
  TLinkChoice choice;
  // After Escape, ExecuteLink answers false and the choice stays empty.
  EXPECT_FALSE(form.ExecuteLink(data(), choice));
  EXPECT_EQ(choice.SelectedAgendaDir(), "");
}

TEST_F(PathesForm, ChoosingADirectoryWithoutAgendasWarns) {
  Agenda("Agenda.001", "Alfa a.s.", {"Rok.023"});
  fs::create_directories(tmp.path() / "prazdny");
  TPathesForm form;
  QString warning, chooserTitle;
  // The watchers nest: this one acts on the link form, the next waits for a modal window other
  // than the form (the chooser), and the innermost waits for one other than the chooser (the
  // warning). Each watcher is registered before the click that opens its window.
  WhenModal([&](QWidget*) {
    WhenModal(
        [&](QWidget* chooser) {
          chooserTitle = chooser->windowTitle();
          auto* dlg = static_cast<TFormDirDialog*>(chooser);
          dlg->SetDirectory(QString::fromStdString((tmp.path() / "prazdny").string()));
          WhenModal(
              [&](QWidget* msg) {
                warning = static_cast<TVexMessageDlg*>(msg)->Text();
                QTest::keyClick(msg, Qt::Key_Return);
                // The form is rejected from the event loop once the warning's own key press has
                // been handled.
                QTimer::singleShot(0, &form, [&] { form.reject(); });
              },
              chooser);
          QTest::mouseClick(dlg->BtnOk, Qt::LeftButton);
        },
        &form);
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
  });
  EXPECT_FALSE(form.ExecuteLink(data() + "Agenda.001\\Rok.023\\"));
  EXPECT_EQ(chooserTitle, U("Vyberte adresář s daty Vexal"));
  EXPECT_EQ(warning, U("Vybraný adresář neobsahuje žádné agendy Vexal!"));
  // The data path keeps the chosen empty folder, in Windows form and CP1250, even though it holds
  // no agendas.
  EXPECT_EQ(form.DataPathText(),
            plat::Utf8ToCp1250(QtPathToWin(QString::fromStdString((tmp.path() / "prazdny").string()))));
  EXPECT_TRUE(Items(form.ListBoxAgendy).isEmpty());
}

TEST_F(PathesForm, DataPathLockedLeavesOnlyAgendaAndYear) {
  Agenda("Agenda.001", "Alfa a.s.", {"Rok.023"});
  TPathesForm form;
  // Locking the path disables its edit and button and hides both hints, while the agenda list
  // stays usable; the hint text is kept.
  form.SetDataPathEditable(false);
  EXPECT_FALSE(form.EditDataPath->isEnabled());
  EXPECT_FALSE(form.SpeedButton1->isEnabled());
  EXPECT_TRUE(form.PanelHint1->isHidden());
  EXPECT_TRUE(form.PanelHint2->isHidden());
  EXPECT_TRUE(form.ListBoxAgendy->isEnabled());
  EXPECT_EQ(form.PanelHint1->Text(), U("             Klepnutím na tlačítko '...' vyberte adresář DATA, ve "
                                       "kterém se nacházejí agendy Vexal."));
}

// ---- Directory chooser ---------------------------------------------------------------

TEST(DirDialog, LayoutFollowsTheFileListAndHelp) {
  TFormDirDialog form;
  EXPECT_EQ(form.LabelDir->text(), U("Adesář"));
  EXPECT_EQ(form.width(), 261);
  EXPECT_EQ(form.BtnOk->x(), 165);
  EXPECT_TRUE(form.BtnHelp->isHidden());
  // After both calls the dialog is 418 wide with Ok at 320 and Help shown; before them it was 261
  // with Ok at 165.
  form.SetFileListVisible(true);
  form.SetHelpContext(12);
  EXPECT_EQ(form.width(), 418);
  EXPECT_EQ(form.BtnOk->x(), 320);
  EXPECT_FALSE(form.BtnHelp->isHidden());
}

TEST(DirDialog, DirectoryGoesInAndComesOutInTheProgramsForm) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "Data");
  TDirectoryDialog d;
  d.TitleDialog = "Vyberte";
  // The dialog gets the directory as a native path without the trailing backslash, and Execute
  // hands it back in Windows form, also without one.
  d.Directory = tmp.win() + "Data\\";
  QString shown;
  WhenModal([&](QWidget* w) {
    shown = static_cast<TFormDirDialog*>(w)->Directory();
    QTest::mouseClick(static_cast<TFormDirDialog*>(w)->BtnOk, Qt::LeftButton);
  });
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(shown, QString::fromStdString((tmp.path() / "Data").string()));
  EXPECT_EQ(d.Directory, tmp.win() + "Data");

  // An invalid directory is ignored; cancelling answers false.
  d.Directory = tmp.win() + "Nothing\\";
  WhenModal([&](QWidget* w) { QTest::mouseClick(static_cast<TFormDirDialog*>(w)->BtnZpet, Qt::LeftButton); });
  EXPECT_FALSE(d.Execute());
}

}  // namespace
