/*
 * A modal dialog that shows the link choice: TLinkChoice (choice_) holds the data directory, the
 * agenda and year lists and the current picks, and this form only shows them and passes the user's
 * clicks on to it. Picking a directory goes ChooseDirectory, RefreshAgendas, then
 * choice_.SetDataPath, then ShowAgendas, which refills the agenda list and then ShowYears, which
 * refills the years and ends in UpdateState. List clicks come back through the currentRowChanged
 * handlers, which update choice_ before anything is shown again. ExecuteLink presets from a year
 * path, centres the form, runs it, and copies choice_ out only when it is accepted. THintPanel
 * draws the numbered hint strips.
 */
#include "PathesFrm.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>

#include "DirDlg.h"
#include "GMessDlg.h"
#include "Platform.h"
#include "WinUi.h"

namespace {

// The model's texts are in code page 1250; Qt needs them converted to UTF-8 first.
QString Qt8(const std::string& cp1250) { return QString::fromStdString(plat::Cp1250ToUtf8(cp1250)); }

// Fixed client size, used for setFixedSize, for the full-width hint strips and for placing the
// status bar on the bottom edge.
constexpr int kClientWidth = 412, kClientHeight = 358;

}  // namespace

const char TPathesForm::kChooserTitle[] =
    "Vyberte adres\341\370 s daty Vexal";  // Vyberte adresář s daty Vexal

THintPanel::THintPanel(const QString& badge, const QString& text, QWidget* parent)
    : QWidget(parent), badge_(badge), text_(text) {}

void THintPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), winui::SysColor(winui::SysColorRole::BtnFace));
  // A 4-pixel border of button-face colour stays around the info rectangle.
  const QRect info = rect().adjusted(4, 4, -4, -4);
  p.fillRect(info, QColor(255, 255, 225));  // the classic info (tooltip) colour
  p.setPen(winui::SysColor(winui::SysColorRole::BtnShadow));
  // Shrunk by one pixel because a one-pixel outline drawn by drawRect reaches one pixel past the
  // rectangle's right and bottom edges.
  p.drawRect(info.adjusted(0, 0, -1, -1));
  // The 22-pixel badge is centred vertically: a 41-high strip gives a 33-high info area, so the
  // badge starts (33 - 22) / 2 = 5 pixels below its top edge.
  const QRect badge(info.left() + 6, info.top() + (info.height() - 22) / 2, 22, 22);
  p.fillRect(badge, Qt::black);
  p.setPen(Qt::white);
  p.setFont(winui::WinFont("MS Sans Serif", 10, true));
  p.drawText(badge, Qt::AlignCenter, badge_);
  p.setPen(Qt::black);
  p.setFont(winui::MsSansSerif8());
  // The leading blanks keep the text clear of the badge on the first line
  // only; a second line would run under it, so the text starts beside it.
  p.drawText(QRect(badge.right() + 8, info.top() + 2, info.right() - badge.right() - 14, info.height() - 4),
             Qt::AlignVCenter | Qt::TextWordWrap, text_.trimmed());
}

TPathesForm::TPathesForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("Výběr agendy a účetního roku"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  setFont(winui::MsSansSerif8());

  PanelHint1 = new THintPanel(
      "1",
      QString::fromUtf8(
          "             Klepnutím na tlačítko '...' vyberte adresář DATA, ve kterém se nacházejí "
          "agendy Vexal."),
      this);
  PanelHint1->setGeometry(0, 0, kClientWidth, 41);
  Label3 = new QLabel(QString::fromUtf8("Adresář s datovými soubory Vexal:"), this);
  Label3->setGeometry(8, 48, 300, 15);
  EditDataPath = new QLineEdit(this);
  EditDataPath->setReadOnly(true);
  EditDataPath->setGeometry(8, 64, 370, 21);
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setText("...");
  SpeedButton1->setGeometry(382, 64, 22, 21);
  Label1 = new QLabel(QString::fromUtf8("Agendy:"), this);
  Label1->setGeometry(8, 92, 100, 15);
  ListBoxAgendy = new QListWidget(this);
  ListBoxAgendy->setGeometry(8, 108, 248, 138);
  Label2 = new QLabel(QString::fromUtf8("Roky:"), this);
  Label2->setGeometry(264, 92, 100, 15);
  ListBoxRoky = new QListWidget(this);
  ListBoxRoky->setGeometry(264, 108, 140, 138);
  PanelHint2 = new THintPanel(
      "2",
      QString::fromUtf8("             Vyberte požadovanou agendu a účetní rok a klepněte na tlačítko Ok."),
      this);
  PanelHint2->setGeometry(0, 252, kClientWidth, 41);
  BtnZrusit = new QPushButton(QString::fromUtf8("&Zpět"), this);
  BtnZrusit->setGeometry(236, 304, 80, 25);
  BtnOk = new QPushButton(QString::fromUtf8("&Ok"), this);
  BtnOk->setGeometry(324, 304, 80, 25);
  BtnOk->setDefault(true);
  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  // The dialog has no layout, so the status bar is placed by hand along the bottom 20 pixels.
  StatusBar->setGeometry(0, kClientHeight - 20, kClientWidth, 20);

  // Accepts only when the model has a complete choice, so exec never returns Accepted without one.
  connect(BtnOk, &QPushButton::clicked, this, [this] {
    if (choice_.CanConfirm()) accept();
  });
  connect(BtnZrusit, &QPushButton::clicked, this, &QDialog::reject);
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { ChooseDirectory(); });
  connect(ListBoxAgendy, &QListWidget::currentRowChanged, this, [this](int row) {
    // A negative row or the row already selected is ignored, so reselecting the same agenda does
    // not rebuild the year list.
    if (row < 0 || row == choice_.AgendaIndex()) return;
    choice_.SelectAgenda(row);
    // Years belong to the chosen agenda, so their list is rebuilt after every agenda change.
    ShowYears();
  });
  connect(ListBoxRoky, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0 || row == choice_.YearIndex()) return;
    choice_.SelectYear(row);
    UpdateState();
  });
  // Sets the status text and Ok state from the empty choice before anything is preset.
  UpdateState();
}

void TPathesForm::SetDataPathEditable(bool editable) {
  EditDataPath->setEnabled(editable);
  SpeedButton1->setEnabled(editable);
  PanelHint1->setVisible(editable);
  PanelHint2->setVisible(editable);
}

void TPathesForm::Preset(const std::string& yearPath) {
  if (yearPath.empty()) return;
  choice_.Preset(yearPath);
  ShowAgendas();
}

bool TPathesForm::ExecuteLink(const std::string& yearPath) {
  Preset(yearPath);
  // Centred on the available area of the form's screen; without a screen it stays where it is.
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  return exec() == QDialog::Accepted;
}

bool TPathesForm::ExecuteLink(const std::string& yearPath, TLinkChoice& choice) {
  if (!ExecuteLink(yearPath)) return false;
  // The caller's choice is written only on acceptance and is left unchanged on cancel.
  choice = choice_;
  return true;
}

bool TPathesForm::ChooseDirectory() {
  TDirectoryDialog chooser;
  chooser.TitleDialog = kChooserTitle;
  // The field shows UTF-8, while the chooser works in code page 1250, so its text is converted
  // back to start the chooser there.
  chooser.Directory = plat::Utf8ToCp1250(EditDataPath->text().toStdString());
  if (!chooser.Execute(this)) return false;
  RefreshAgendas(chooser.Directory);
  return true;
}

void TPathesForm::RefreshAgendas(const std::string& dataPath) {
  choice_.SetDataPath(dataPath);
  ShowAgendas();
  // The warning appears only while the dialog is shown; a hidden form just shows the empty lists.
  if (choice_.Agendas().empty() && isVisible()) {
    ShowMessageDlg(Qt8(kMsgNoAgendas), mkWarning, MsgButtons({::BtnOk}));
    EditDataPath->setFocus();
  }
}

namespace {
// A list shows the model's entries by label, without telling it again.
void FillList(QListWidget* list, const std::vector<TAgendaRok>& entries, int current) {
  // Blocking signals keeps clear and setCurrentRow from firing the row handlers; a current index
  // of -1 leaves nothing selected.
  const QSignalBlocker block(list);
  list->clear();
  for (const TAgendaRok& e : entries) list->addItem(Qt8(e.Label));
  list->setCurrentRow(current);
}
}  // namespace

void TPathesForm::ShowAgendas() {
  EditDataPath->setText(Qt8(choice_.DataPathText()));
  FillList(ListBoxAgendy, choice_.Agendas(), choice_.AgendaIndex());
  // The year list depends on the agenda just selected, so it is refilled after the agendas.
  ShowYears();
}

void TPathesForm::ShowYears() {
  FillList(ListBoxRoky, choice_.Years(), choice_.YearIndex());
  UpdateState();
}

void TPathesForm::UpdateState() {
  // Shows the full path of the selected year, which is what acceptance commits to.
  StatusBar->showMessage(QString::fromUtf8("Adresář: ") + Qt8(choice_.SelectedYearPath()));
  BtnOk->setEnabled(choice_.CanConfirm());
}
