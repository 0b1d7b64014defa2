// lumora-screenshot OUTDIR [NAME...]
// Renders windows of the program offscreen into OUTDIR/NAME.png, with a
// drawn frame and caption, so that anyone can see what a user sees without a
// display. Without names every scene is rendered; --list prints the names.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "BrowView.h"
#include "DirDlg.h"
#include "Edit.h"
#include "EditLine.h"
#include "GMessDlg.h"
#include "LumoraDefs.h"
#include "LumoraMainFrm.h"
#include "LumoraTables.h"
#include "LumoraViewState.h"
#include "PREVDtTm.h"
#include "PathesFrm.h"
#include "Platform.h"
#include "PwdFrm.h"
#include "SelectSkladyFrm.h"
#include "UserConfigFrm.h"
#include "WinUi.h"
#include "bfbase.h"

namespace {

struct Scene {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
  // Windows of their own that belong in the picture (pop-ups), painted over
  // the framed image; clientAt is where the client area lies in it.
  std::function<void(QWidget& w, QPainter& p, QPoint clientAt)> overlay = nullptr;
  // What needs the window on the screen first (the focus, gestures).
  std::function<void(QWidget& w)> shown = nullptr;
};

// Builds one message dialog from UTF-8 text, a kind (mkWarning, mkError, …) and a button set, so
// each msg- scene below needs only one call.
std::unique_ptr<QWidget> Msg(const char* text, int kind, TMsgButtons buttons) {
  return std::make_unique<TVexMessageDlg>(QString::fromUtf8(text), kind, buttons, 0);
}

// ---- Input fields ------------------------------------------------------------

// A form with captions on the left and fields on the right, one per row.
class FieldForm : public QWidget {
 public:
  explicit FieldForm(const char* title) {
    setWindowTitle(QString::fromUtf8(title));
    setAutoFillBackground(true);
  }
  // Adds one row and returns the field with its own type so that the caller can go on configuring
  // it. The caption sits at x 8 and the field at x 180, and each row is 27 px below the last. The
  // field keeps its own size unless a non-zero width is given, in which case it becomes width×21.
  // The form is resized after every row: the width stays 330 and the height is y_ + 6, so seven
  // rows give y_ = 8 + 7·27 = 197 and a height of 203.
  template <class F>
  F* Row(const char* caption, F* field, int width = 0) {
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setGeometry(8, y_ + 3, 170, 15);
    field->setParent(this);
    field->move(180, y_);
    if (width) field->resize(width, 21);
    y_ += 27;
    setFixedSize(180 + 150, y_ + 6);
    return field;
  }

 private:
  // Top of the next row; it starts at the top margin and only grows.
  int y_ = 8;
};

// A number field holding value; with decimals non-zero it is switched to enExtended with that many
// decimals before the value is set, and with zero it keeps the field's default mode.
TEdNum* Num(long double value, int decimals = 0) {
  auto* f = new TEdNum;
  if (decimals) {
    f->setXEditMode(enExtended);
    f->setXSizeDecimal(decimals);
  }
  f->SetValue(value);
  return f;
}

TEdDate* Date(uint16_t day) {
  auto* f = new TEdDate;
  f->SetDate(day);
  return f;
}

// Shows the form active, so that its focused field draws caret and selection.
void Activate(QWidget& w) {
  // processEvents lets the show and activation be handled before the caller sets the focus, which
  // every caller does after this returns.
  w.show();
  w.activateWindow();
  QApplication::processEvents();
}

std::unique_ptr<QWidget> NumberFields() {
  auto form = std::make_unique<FieldForm>("Číselná pole (TEdNum)");
  form->Row("Nový (Value 1)", new TEdNum);
  form->Row("2 desetinná místa", Num(1234567.5L, 2), 120);
  form->Row("Záporné, bez oddělovačů", Num(-123456));
  TEdNum* spin = form->Row("S tlačítkem (xSpeedButVisible)", Num(42));
  spin->setXSpeedButVisible(true);
  TEdNum* longer = form->Row("Dlouhé číslo: odsunuto vlevo", new TEdNum);
  longer->setXEditMode(enExtended);
  longer->SetValue(123456789012345678.0L);
  form->Row("Zakázané", Num(987.65L, 2))->setEnabled(false);
  TEdNum* focused = form->Row("Zaměřené, vybraný text", Num(31415.93L, 2), 120);
  Activate(*form);
  // The tab reason is used because this row's caption asks for selected text; the events processed
  // next let the focused state be drawn before the grab.
  focused->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  return form;
}

std::unique_ptr<QWidget> DateFields() {
  // Pins the day the date fields take as today to a fixed value, so the picture does not change
  // with the day of the run.
  SetEdDateToday(EncodeDate(10, 12, 2026));
  auto form = std::make_unique<FieldForm>("Datumová pole (TEdDate, TEditDateTime)");
  form->Row("Prázdné", new TEdDate);
  form->Row("Datum 08.12.2026", Date(EncodeDate(8, 12, 2026)));
  TEdDate* noYear = form->Row("Bez roku (SizeType false)", Date(EncodeDate(24, 12, 2026)));
  // setSizeType(false) is set after the date, on the field Row already placed.
  noYear->setSizeType(false);
  form->Row("Zakázané", Date(EncodeDate(1, 1, 2000)))->setEnabled(false);
  auto* line = form->Row("TEditDateTime, datum", new TEditDateTime, 80);
  line->setText(QString::fromStdString(DateText(EncodeDate(5, 3, 2007))));
  auto* time = form->Row("TEditDateTime, čas", new TEditDateTime, 50);
  time->setDTType(dtTime);
  time->setInitValVisible(true);
  TEdDate* typing = form->Row("Rozepsané: 31.0", new TEdDate);
  Activate(*form);
  typing->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  // Only key presses are sent, with no releases. Qt::Key_0 + digit yields the key code of that
  // digit because Qt's digit keys are consecutive, so '3' becomes Qt::Key_3. The field is left in
  // the middle of typing, as its caption says.
  for (char c : {'3', '1', '0'}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c - '0'), Qt::NoModifier, QString(QChar(c)));
    QApplication::sendEvent(typing, &press);
  }
  return form;
}

std::unique_ptr<QWidget> DateSelection() {
  auto form = std::make_unique<FieldForm>("Datum: výběr Shift+šipkou");
  TEdDate* f = form->Row("Vybraný den a měsíc", Date(EncodeDate(8, 12, 2026)));
  Activate(*form);
  f->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  // Home is sent without a modifier to put the caret at the start, then four Shift+Right presses
  // extend the selection from there.
  for (int key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}) {
    QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Home ? Qt::NoModifier : Qt::ShiftModifier);
    QApplication::sendEvent(f, &press);
  }
  return form;
}

std::unique_ptr<QWidget> CalendarOpen() {
  SetEdDateToday(EncodeDate(10, 12, 2026));
  auto form = std::make_unique<FieldForm>("Kalendář (TEdDate)");
  TEdDate* f = form->Row("Datum, pravé tlačítko myši", Date(EncodeDate(18, 12, 2026)));
  // Overrides the size Row set for its single row, leaving room below the field for the calendar.
  form->setFixedSize(330, 210);
  Activate(*form);
  f->setFocus(Qt::MouseFocusReason);
  // OpenCalendar is called after the focus is set. The calendar is a window of its own, so
  // w.grab() does not include it and CalendarOverlay paints it in.
  f->OpenCalendar();
  // The mouse rests on the 23rd.
  if (TEdDateCalendar* cal = f->Calendar()) {
    const QPoint at = TEdDateCalendar::CellRect(1 + 22).center();
    // A move event with no buttons held, sent straight to the calendar, stands in for a hovering
    // mouse.
    QMouseEvent move(QEvent::MouseMove, at, cal->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(cal, &move);
  }
  QApplication::processEvents();
  return form;
}

void CalendarOverlay(QWidget& w, QPainter& p, QPoint clientAt) {
  // Each date field with an open calendar has it drawn into the framed image. The calendar's
  // top-left corner is mapped from global coordinates into w's, then shifted by clientAt, the
  // place where Framed put w's client area.
  for (TEdDate* f : w.findChildren<TEdDate*>()) {
    if (TEdDateCalendar* cal = f->Calendar()) {
      const QPoint at = w.mapFromGlobal(cal->mapToGlobal(QPoint(0, 0)));
      p.drawPixmap(clientAt + at, cal->grab());
    }
  }
}

// ---- Program dialogs -----------------------------------------------------------

// A small Vexal data directory of two agendas for the link dialog, kept for
// the run.
QString SampleDataDir() {
  // The folder and the made flag are static: the files are written on the first call only, and
  // every later call, such as from the link dialog and the directory chooser, gets the same path
  // until the program ends.
  static QTemporaryDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    // Texts are converted from UTF-8 to CP1250 and written up to their first zero byte. A file
    // that cannot be opened is skipped without any report.
    auto write = [](const QString& file, const char* utf8) {
      QFile f(file);
      if (f.open(QIODevice::WriteOnly)) f.write(plat::Utf8ToCp1250(utf8).c_str());
    };
    const struct {
      const char* agenda;
      const char* company;
      std::vector<std::pair<const char*, const char*>> years;
    } agendas[] = {
        {"Agenda.001",
         "Žluťoučký kůň s.r.o.",
         {{"Rok.001", "2024"}, {"Rok.002", "2025"}, {"Rok.003", "2026"}}},
        {"Agenda.002", "Chata pod Sněžkou a.s.", {{"Rok.001", "2026"}}},
        {"Agenda.003", "Hrad Karlštejn, v.o.s.", {{"Rok.001", "2025"}, {"Rok.002", "2026"}}},
    };
    for (const auto& a : agendas) {
      const QString ad = dir.path() + "/" + a.agenda;
      QDir().mkpath(ad);
      write(ad + "/agenda.ini",
            (std::string("[Údaje o firmě]\r\nNázev-obchodní=") + a.company + "\r\n").c_str());
      for (const auto& [y, label] : a.years) {
        QDir().mkpath(ad + "/" + y);
        write(ad + "/" + y + "/rok.ini", (std::string("[Global]\r\nÚčetní rok=") + label + "\r\n").c_str());
      }
    }
    // Writing an empty text still creates pristup.dat, as an empty file.
    write(dir.path() + "/pristup.dat", "");
  }
  return dir.path();
}

std::unique_ptr<QWidget> LinkDialog(bool editable) {
  auto form = std::make_unique<TPathesForm>();
  form->SetDataPathEditable(editable);
  // The preset is Windows-style with a trailing backslash and points at Agenda.001's third year
  // folder, the one labelled 2026.
  form->Preset(QtPathToWin(SampleDataDir()) + "\\Agenda.001\\Rok.003\\");
  return form;
}

// ---- The data grid -------------------------------------------------------------

// A card table (slot 3) and a warehouse table (slot 4) in a folder that
// lives as long as the program; opened once for every grid scene.
constexpr TBFTable kCards = 3;
// BFInit runs only on the first call; both GridTables and UserConfigData call this before they
// touch any table.
void TableLayer() {
  static bool done = false;
  if (!done) BFInit(0, 255);
  done = true;
}
// Runs once per program: the static folder and the done flag keep the table open and filled for
// every later grid scene.
void GridTables() {
  static QTemporaryDir dir;
  static bool done = false;
  if (done) return;
  done = true;
  TableLayer();
  const std::string base = dir.path().toStdString();
  // Six fields, numbered 0 to 5 in this order. The four indexes are number, warehouse plus number,
  // description, and date plus time, matching the AddIndex captions in Grid.
  BFAssign(kCards, base + "/karty", [] {
    BFDefField("Cislo", 'L');
    BFDefField("Sklad", 'L');
    BFDefField("Popis", 'C', 24);
    BFDefField("Cena", 'E');
    BFDefField("Datum", 'D');
    BFDefField("Cas", 'T');
    BFDefIndex({0}, false);
    BFDefIndex({1, 0}, false);
    BFDefIndex({2}, true);
    BFDefIndex({4, 5}, true);
  });
  BFOpen(kCards);
  const char* names[] = {"Šroub M6", "Matice M6", "Podložka 6", "Hřebík 80", "Vrut 4x40",
                         "Kolík 8",  "Hmoždinka", "Lepidlo",    "Tmel bílý", "Páska"};
  // Sixty cards, numbered 1001 to 1060. Warehouse 1 + i % 4 runs from 1 to 4, so every fourth card
  // (i = 3, 7, …) lands on warehouse 4, which has no name. The description is names[i % 10] plus
  // i, so i = 1 gives "Matice M6 1". The price is 12.5·i.
  for (int i = 1; i <= 60; ++i) {
    BFClearBuffer(kCards);
    BFSetInt(kCards, 0, 1000 + i);
    BFSetInt(kCards, 1, 1 + i % 4);
    BFSetStr(kCards, 2, plat::Utf8ToCp1250(std::string(names[i % 10]) + " " + std::to_string(i)));
    BFSetExt(kCards, 3, 12.5L * i);
    // Day 1..28 and month 1..12 of 2026, so no day is invalid for any month.
    BFSetInt(kCards, 4, EncodeDate(1 + i % 28, 1 + i % 12, 2026));
    // An hour of 7..16 times 60 plus a minute of 0..59; i = 1 gives 8·60 + 7 = 487.
    BFSetInt(kCards, 5, (7 + i % 10) * 60 + (i * 7) % 60);
    BFAppend(kCards);
  }
}

// Warehouse names for the relational column; warehouse 4 has no record.
const char* WarehouseName(int64_t sklad) {
  // The names are CP1250 byte strings, like the other grid texts. Warehouse 4, and any other
  // number, returns nullptr, which the grid callbacks below treat as no record.
  switch (sklad) {
    case 1: return "Hlavn\355 sklad";  // Hlavní sklad
    case 2: return "Prodejna";
    case 3: return "D\355lna";  // Dílna
    default: return nullptr;
  }
}

std::unique_ptr<QWidget> Grid() {
  GridTables();
  auto v = std::make_unique<TBrowserView>();
  v->setWindowTitle(QString::fromUtf8("Skladové karty"));
  BFBrowser& b = v->Browser();
  b.Table = kCards;
  // Columns are numbered in the order they are added, so the warehouse name column added below is
  // column 4.
  b.AddColumn(kCards, 0, 0, "\310\355slo");  // Číslo
  b.AddColumn(kCards, 1, 1, "Sklad");
  b.AddColumn(kCards, 2, 2, "Popis");
  b.AddColumn(kCards, 3, -1, "Cena");
  // A column of another table: the warehouse's name, a dotted line when the
  // warehouse has no record.
  b.AddColumn(4, 0, -1, "N\341zev skladu");  // Název skladu
  b.AddColumn(kCards, 4, 3, "Datum");
  b.AddColumn(kCards, 5, 3, "\310as");  // Čas
  // Cells of the table-4 column are filled from the current card record's warehouse number, field
  // 1; a warehouse without a name gives an empty text.
  b.OnReadCell = [](BFBrowser*, const TColAtrib& c, std::string& text) {
    if (c.Table == 4) {
      const char* n = WarehouseName(BFGetInt(kCards, 1));
      text = n ? n : "";
    }
  };
  // The relation holds only for warehouses that have a name, so warehouse 4 rows draw the dotted
  // line.
  b.OnReadRelacCell = [](BFBrowser*, int, bool& relace) {
    relace = WarehouseName(BFGetInt(kCards, 1)) != nullptr;
  };
  b.AddIndex(0, "\310\355slo");
  b.AddIndex(1, "Sklad+\310\355slo");
  b.AddIndex(2, "Popis");
  b.AddIndex(3, "Datum+\310as");  // Datum+Čas
  // The index and the top record are chosen, and the view is sized, before Open is called.
  b.SelectIndex(0);
  BFTop(kCards);
  v->resize(560, 300);
  b.Open();
  // Column 4 is the warehouse name column.
  b.SetColumnWidth(4, 110);
  return v;
}

void GridFocus(QWidget& w) {
  w.activateWindow();
  w.setFocus();
  QApplication::processEvents();
}

// Unlike the date field typing above, this sends both the press and the release, then processes
// events so that the key's effects are painted.
void SendKey(QWidget* to, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &release);
  QApplication::processEvents();
}

// Focused, with rows marked by Down and Insert as a user would.
void GridMarked(QWidget& w) {
  // Insert follows the 1st, 3rd, 5th and 7th Down, which marks four rows one apart and leaves the
  // cursor seven rows below where it started.
  GridFocus(w);
  for (int i = 0; i < 7; ++i) {
    SendKey(&w, Qt::Key_Down);
    if (i % 2 == 0) SendKey(&w, Qt::Key_Insert);
  }
}

// ---- The user warehouse configuration ------------------------------------------

// Vexal's users and warehouses of one agenda, the program's "UserSkl" and
// "SetpVars" and a "Brows" folder, in a folder kept for the run; the program's
// slots are assigned to them.
const TLumoraConfig& UserConfigData() {
  // Built once: later calls return the same static config, whose files live in the static folder
  // until the program ends.
  static QTemporaryDir dir;
  static TLumoraConfig link;
  static bool made = false;
  if (made) return link;
  made = true;
  TableLayer();
  QDir().mkpath(dir.path() + "/Data/Agenda.001");
  QDir().mkpath(dir.path() + "/Prog/Brows");
  // root is a Windows-style directory path; every path below is built by plain concatenation onto
  // it or onto prog, with backslash separators.
  const std::string root = ToWindowsDir(dir.path().toStdString());
  const std::string prog = root + "Prog\\";
  link.SetDataPath(root + "Data\\");
  link.SetAgendaDir("Agenda.001");
  link.SetRokDir("Rok.001");
  constexpr TBFTable build = 200;
  // Each file is built through the scratch slot 200: assign, open, fill, close, then unassign with
  // an empty name so the slot is free for the next table. The program's own slots are attached
  // only afterwards, by AssignTables.
  auto table = [&](const std::string& file, TBFDefProc def, const std::function<void()>& fill) {
    BFAssign(build, file, std::move(def));
    BFOpen(build);
    fill();
    BFClose(build);
    BFAssign(build, "", nullptr);
  };
  auto str = [](uint8_t f, const char* utf8) { BFSetStr(build, f, plat::Utf8ToCp1250(utf8)); };
  table(
      link.DataPath() + "Pristup",
      [] {
        BFDefField("Jmeno", 'C', 30);
        BFDefField("Password", 'C', 20);
        BFDefField("KonfigName", 'C', 8);
        BFDefIndex({0}, true);
        BFDefIndex({2}, true);
      },
      [&] {
        // Only the name and the configuration name are set; the password field is left as
        // BFClearBuffer leaves it.
        const char* users[][2] = {{"Nováková", "Default"},
                                  {"Dvořák", "Prodejna"},
                                  {"Malý", "Prodejna"},
                                  {"Chalupa", "Sklad"},
                                  {"Svobodová", "Default"}};
        for (const auto& u : users) {
          BFClearBuffer(build);
          str(0, u[0]);
          str(2, u[1]);
          BFAppend(build);
        }
      });
  const char* warehouses[] = {"Hlavní sklad",     "Prodejna Náměstí",  "Dílna",
                              "Sklad Brno",       "Expedice",          "Velkoobchod",
                              "Zahradní centrum", "Internetový obchod"};
  table(
      link.AgendaPath() + "SkSezSkl",
      [] {
        BFDefField("\310\355slo", 'L');   // Číslo
        BFDefField("N\341zev", 'C', 60);  // Název
        BFDefIndex({0}, true);
      },
      [&] {
        // The warehouses are numbered 1 to 8 in the order of the warehouses array.
        for (int i = 0; i < 8; ++i) {
          BFClearBuffer(build);
          BFSetInt(build, 0, i + 1);
          str(1, warehouses[i]);
          BFAppend(build);
        }
      });
  table(prog + "UserSkl", DefineUserSkl, [&] {
    // Prodejna gets four warehouses and Sklad two; Default gets none.
    const std::pair<const char*, int> recs[] = {{"Prodejna", 1}, {"Prodejna", 2}, {"Prodejna", 5},
                                                {"Prodejna", 7}, {"Sklad", 4},    {"Sklad", 6}};
    for (const auto& [konfig, sklad] : recs) {
      BFClearBuffer(build);
      str(0, konfig);
      BFSetInt(build, 1, sklad);
      // The name is looked up as warehouses[sklad - 1], so it matches the SkSezSkl record of the
      // same number; sklad 5 gives "Expedice".
      str(2, warehouses[sklad - 1]);
      str(4, "001");
      BFAppend(build);
    }
  });
  // Attached only now that all three files exist on disk.
  AssignTables(link, prog);
  ConfigureViewStores(kTabSetpVars, "Default", prog + "Brows\\");
  return link;
}

// Moves a grid to the row whose cell in column col reads utf8.
void GoToRow(TBrowserView& v, int col, const char* utf8) {
  // Cells hold CP1250, so the UTF-8 text is converted before comparing. If several rows match, the
  // last one wins; if none match, the grid does not move.
  BFBrowser& b = v.Browser();
  for (int r = 0; r < b.RowCount(); ++r)
    if (b.RowAt(r).Cells[static_cast<size_t>(col)].Text == plat::Utf8ToCp1250(utf8)) b.MoveTo(r);
}

std::unique_ptr<QWidget> UserConfig() {
  auto f = std::make_unique<TUserConfigForm>();
  f->OpenData(UserConfigData().AgendaCode());
  int jmeno = 0;
  // The column is found by its field name; if no column has the name Jmeno, column 0 is used.
  for (int c = 0; c < f->BrowserUsers->Browser().ColumnCount(); ++c)
    if (f->BrowserUsers->Browser().ColumnFieldName(c) == "Jmeno") jmeno = c;
  GoToRow(*f->BrowserUsers, jmeno, "Dvořák");
  return f;
}

// The users grid has the focus.
void UserConfigUsersFocus(QWidget& w) {
  // The cast holds only because this hook is paired with the UserConfig factory in Scenes.
  auto& f = static_cast<TUserConfigForm&>(w);
  w.activateWindow();
  f.BrowserUsers->setFocus();
  QApplication::processEvents();
}

// The warehouse grid has the focus, with two rows marked.
void UserConfigSkladyMarked(QWidget& w) {
  auto& f = static_cast<TUserConfigForm&>(w);
  w.activateWindow();
  f.BrowserSklady->setFocus();
  QApplication::processEvents();
  // Marks the current row, moves two rows down and marks that one, then steps back up one, so the
  // cursor rests between the two marks.
  SendKey(f.BrowserSklady, Qt::Key_Insert);
  SendKey(f.BrowserSklady, Qt::Key_Down);
  SendKey(f.BrowserSklady, Qt::Key_Down);
  SendKey(f.BrowserSklady, Qt::Key_Insert);
  SendKey(f.BrowserSklady, Qt::Key_Up);
}

std::unique_ptr<QWidget> SelectSklady() {
  // Called for its side effects: it builds the files and assigns the program's slots before the
  // dialog opens kTabSkSezSkl.
  UserConfigData();
  BFOpen(kTabSkSezSkl);  // as the dialog holds it open while the picker runs
  auto f = std::make_unique<TSelectSkladyForm>();
  f->OpenGrid(kTabSkSezSkl);
  return f;
}

// Rows 2, 4 and 5 marked by Down and Insert, the cursor on row 7.
void SelectSkladyMarked(QWidget& w) {
  auto& f = static_cast<TSelectSkladyForm&>(w);
  w.activateWindow();
  f.BrowserSklady->setFocus();
  QApplication::processEvents();
  for (int i = 1; i <= 6; ++i) {
    SendKey(f.BrowserSklady, Qt::Key_Down);
    if (i == 1 || i == 3 || i == 4) SendKey(f.BrowserSklady, Qt::Key_Insert);
  }
}

// ---- The main window -------------------------------------------------------------
// Rendered by a child process of its own (--main-window NAME FILE) over a demo
// installation that lumora-tool writes: the window holds the table layer from
// its creation to its end, which the grid scenes above keep for themselves.

const char* const kMainWindowScenes[] = {"main-closed", "main-open", "main-group"};

int MainWindowChild(const QString& name, const QString& file) {
  // dir is declared before everything else, so it is removed only after the form and the pixmap
  // are gone.
  QTemporaryDir dir;
  const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-tool");
  QProcess demo;
  // Waits up to 120 s for the demo. A tool that fails to start, times out or exits non-zero ends
  // the child with 1, and no file is written.
  demo.start(tool, {QStringLiteral("demo"), dir.path() + QStringLiteral("/data"),
                    QStringLiteral("--program-dir"), dir.path() + QStringLiteral("/prog")});
  if (!demo.waitForFinished(120000) || demo.exitCode() != 0) {
    std::fprintf(stderr, "lumora-screenshot: %s demo failed\n", qPrintable(tool));
    return 1;
  }
  // Program directory of the demo installation, with a trailing slash, handed over as CP1250.
  SetProgramDir(plat::Utf8ToCp1250((dir.path() + QStringLiteral("/prog/")).toStdString()));
  QPixmap shot;
  {
    TLumoraMainForm form;
    if (name == QLatin1String("main-closed")) {
      // Taken behind the password dialog of the first step; cancelling it
      // ends the program with its message.
      QTimer answer;
      // Polls the modal widget every 20 ms. The main form is grabbed the first time the password
      // dialog is seen; the shot.isNull check keeps that first image. The dialog is then cancelled
      // through BtnZpet, and any message dialog that follows is accepted.
      QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* pwd = qobject_cast<TPwdForm*>(modal)) {
          if (shot.isNull()) shot = form.grab();
          pwd->BtnZpet->click();
        } else if (auto* msg = qobject_cast<TVexMessageDlg*>(modal)) {
          msg->accept();
        }
      });
      answer.start(20);
      form.show();
      // Waits at most 500 × 20 ms = 10 s for the program to hide its window.
      for (int i = 0; i < 500 && form.isVisible(); ++i) QTest::qWait(20);
    } else {
      QTimer answer;
      // Answers every password dialog with the demo's password and OK until the data view is open.
      QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* pwd = qobject_cast<TPwdForm*>(QApplication::activeModalWidget())) {
          pwd->EditHeslo->setText(QString::fromUtf8("správce"));
          pwd->BtnOk->click();
        }
      });
      answer.start(20);
      form.show();
      // Waits at most 10 s. The timer is stopped at once, so no later password dialog gets
      // answered; if the view never opens, the child ends with 1 and no file.
      for (int i = 0; i < 500 && !form.DataViewOpen(); ++i) QTest::qWait(20);
      answer.stop();
      if (!form.DataViewOpen()) return 1;
      if (name == QLatin1String("main-group")) {
        QTreeWidget* tree = form.TreeSkupiny;
        // Expands the first top-level group that has at least two children and selects its second
        // child; if no group has two, nothing is selected.
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
          QTreeWidgetItem* w = tree->topLevelItem(i);
          if (w->childCount() < 2) continue;
          w->setExpanded(true);
          tree->setCurrentItem(w->child(1));
          break;
        }
      }
      // A short wait lets pending repaints land before the grab.
      QTest::qWait(100);
      shot = form.grab();
    }
    form.close();
  }
  // A null shot fails to save, so the child ends with 1 then too.
  return shot.save(file) ? 0 : 1;
}

std::unique_ptr<QWidget> MainWindowScene(const char* name) {
  // The caption is converted from CP1250 to be drawn by Framed.
  auto label = std::make_unique<QLabel>();
  label->setWindowTitle(QString::fromStdString(plat::Cp1250ToUtf8(kMainCaption)));
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/shot.png");
  // Runs this same program as a child in --main-window mode and blocks until it ends. The PNG is
  // loaded before the temporary folder is removed on return.
  QProcess::execute(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--main-window"), QString::fromUtf8(name), file});
  QPixmap pm(file);
  // A failed child still yields a scene: an empty 643×480 label, with a message on stderr.
  if (pm.isNull()) std::fprintf(stderr, "lumora-screenshot: the main window scene %s failed\n", name);
  label->setPixmap(pm);
  label->setContentsMargins(0, 0, 0, 0);
  label->setFixedSize(pm.isNull() ? QSize(643, 480) : pm.size());
  return label;
}

std::vector<Scene> Scenes() {
  // The order of this list is the order in which scenes are rendered and listed. The three main
  // window entries take their names from kMainWindowScenes, so the child gets exactly the names
  // MainWindowChild compares against.
  return {
      {"pwd-login", [] { return std::make_unique<TPwdForm>(); }},
      {"user-config", UserConfig, nullptr, UserConfigUsersFocus},
      {"user-config-marked", UserConfig, nullptr, UserConfigSkladyMarked},
      {"select-sklady", SelectSklady, nullptr, SelectSkladyMarked},
      {"pwd-relogin",
       [] {
         auto f = std::make_unique<TPwdForm>();
         f->SetRelogin();
         f->EditHeslo->setText("heslo");
         return f;
       }},
      {"link-dialog", [] { return LinkDialog(true); }},
      {"link-dialog-locked", [] { return LinkDialog(false); }},
      {"dir-chooser",
       [] {
         auto f = std::make_unique<TFormDirDialog>();
         f->setWindowTitle(QString::fromUtf8("Vyberte adresář s daty Vexal"));
         f->SetDirectory(SampleDataDir());
         return f;
       }},
      {"grid-plain", [] { return Grid(); }},
      {"grid-focused", [] { return Grid(); }, nullptr, GridFocus},
      {"grid-marked", [] { return Grid(); }, nullptr, GridMarked},
      {"grid-index-panel", [] { return Grid(); }, nullptr,
       [](QWidget& w) {
         GridMarked(w);
         // Run after the rows are marked, with events processed so the panel is painted.
         static_cast<TBrowserView&>(w).SetPanel(1);
         QApplication::processEvents();
       }},
      {"grid-index-panel-f9", [] { return Grid(); }, nullptr,
       [](QWidget& w) {
         GridFocus(w);
         SendKey(&w, Qt::Key_F9);
       }},
      {"grid-seek-panel", [] { return Grid(); }, nullptr,
       [](QWidget& w) {
         GridFocus(w);
         // The first digit goes to the grid. The second goes to whichever widget holds the focus
         // after it, so it follows the first wherever the grid moved the focus.
         SendKey(&w, Qt::Key_1, QStringLiteral("1"));
         SendKey(QApplication::focusWidget(), Qt::Key_0, QStringLiteral("0"));
       }},
      {"grid-seek-panel-text",
       [] {
         auto w = Grid();
         // Switches the open grid to index 2, the description, so the text typed next seeks in it.
         static_cast<TBrowserView&>(*w).Browser().SelectIndex(2);
         return w;
       },
       nullptr,
       [](QWidget& w) {
         GridFocus(w);
         SendKey(&w, Qt::Key_H, QStringLiteral("H"));
       }},
      {"grid-seek-panel-list",
       [] {
         auto w = Grid();
         BFBrowser& b = static_cast<TBrowserView&>(*w).Browser();
         // Column 1 is the warehouse number column. The value list pairs each of warehouses 1 to 3
         // with its CP1250 name, and index 1, warehouse plus number, is selected.
         TColAtrib& sklad = *b.Columns()[1];
         sklad.HasValueList = true;
         sklad.ValueList = {{"Hlavn\355 sklad", "", 1}, {"Prodejna", "", 2}, {"D\355lna", "", 3}};
         b.SelectIndex(1);
         return w;
       },
       nullptr,
       [](QWidget& w) {
         GridFocus(w);
         SendKey(&w, Qt::Key_1, QStringLiteral("1"));
         // If the digit leaves a combo box focused, its second entry is chosen; otherwise nothing
         // more happens.
         if (auto* list = qobject_cast<QComboBox*>(QApplication::focusWidget())) list->setCurrentIndex(1);
       }},
      {"grid-seek-panel-date-time",
       [] {
         auto w = Grid();
         // Index 3 is date plus time.
         static_cast<TBrowserView&>(*w).Browser().SelectIndex(3);
         return w;
       },
       nullptr,
       [](QWidget& w) {
         GridFocus(w);
         SendKey(&w, Qt::Key_1, QStringLiteral("1"));
         SendKey(QApplication::focusWidget(), Qt::Key_5, QStringLiteral("5"));
       }},
      {"grid-scrolled-right", [] { return Grid(); }, nullptr,
       [](QWidget& w) {
         GridFocus(w);
         SendKey(&w, Qt::Key_Right);
         SendKey(&w, Qt::Key_Right);
       }},
      {"grid-moving", [] { return Grid(); }, nullptr,
       [](QWidget& w) {
         GridFocus(w);
         auto& v = static_cast<TBrowserView&>(w);
         // Presses 30 px into column 2 and moves to 20 px into column 3 with the button still
         // held. No release is sent, so the drag is still in progress when the grab is taken.
         const QPointF at(v.ColumnLeft(2) + 30, 10), to(v.ColumnLeft(3) + 20, 10);
         QMouseEvent press(QEvent::MouseButtonPress, at, v.viewport()->mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(v.viewport(), &press);
         QMouseEvent move(QEvent::MouseMove, to, v.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
         QApplication::sendEvent(v.viewport(), &move);
         QApplication::processEvents();
       }},
      {"grid-sizing", [] { return Grid(); }, nullptr,
       [](QWidget& w) {
         GridFocus(w);
         auto& v = static_cast<TBrowserView&>(w);
         // The line is the right edge of column 2. The press lands on it and the move goes 60 px
         // to the right with no release, so the column is caught mid-resize.
         const int line = v.ColumnLeft(2) + v.Browser().ColumnWidth(2);
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(line, 10),
                           v.viewport()->mapToGlobal(QPointF(line, 10)), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
         QApplication::sendEvent(v.viewport(), &press);
         QMouseEvent move(QEvent::MouseMove, QPointF(line + 60, 10),
                          v.viewport()->mapToGlobal(QPointF(line + 60, 10)), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
         QApplication::sendEvent(v.viewport(), &move);
         QApplication::processEvents();
       }},
      {"edit-numbers", NumberFields},
      {"edit-dates", DateFields},
      {"edit-date-selection", DateSelection},
      {"edit-calendar", CalendarOpen, CalendarOverlay},
      {"msg-warning-ok",
       [] {
         return Msg(
             "Kritická chyba na 12B4: 00A2. Systém je v nestabilním stavu. Ukončete "
             "program a restartujte počítač.",
             mkWarning, MsgButtons({BtnOk}));
       }},
      {"msg-error-ok", [] { return Msg("Row out of range!!", mkError, MsgButtons({BtnOk})); }},
      {"msg-error-zpet", [] { return Msg("Rok je mimo rozsah.", mkError, MsgButtons({BtnCancel})); }},
      {"msg-info-ok",
       [] {
         return Msg(
             "Je označen maximální možný počet záznamů, tj. 16000 . Další záznamy není "
             "možno označit.",
             mkInformation, MsgButtons({BtnOk}));
       }},
      {"msg-confirm-yes-no",
       [] {
         return Msg("Opravdu si přejete vymazat označené sklady?", mkConfirmation,
                    MsgButtons({BtnYes, BtnNo}));
       }},
      {"msg-confirm-yes-no-cancel-help",
       [] {
         return Msg("Uložit změny v nastavení skladů?", mkConfirmation,
                    MsgButtons({BtnYes, BtnNo, BtnCancel, BtnHelp}));
       }},
      {"msg-five-buttons",
       [] {
         return Msg("Soubor je uzamčen.", mkWarning,
                    MsgButtons({BtnAbort, BtnRetry, BtnIgnore, BtnAll, BtnClose}));
       }},
      {"msg-continue-close",
       [] {
         return Msg("Data nejsou úplná.\nPokračovat v práci?", mkInformation,
                    MsgButtons({BBContinue, BtnClose}));
       }},
      {"msg-all-buttons",
       [] { return Msg("Všechna tlačítka dialogu.", mkConfirmation, (1u << kMsgButtonCount) - 1); }},
      {kMainWindowScenes[0], [] { return MainWindowScene(kMainWindowScenes[0]); }},
      {kMainWindowScenes[1], [] { return MainWindowScene(kMainWindowScenes[1]); }},
      {kMainWindowScenes[2], [] { return MainWindowScene(kMainWindowScenes[2]); }},
  };
}

// The client area inside a classic dialog frame with a caption bar.
QImage Framed(QWidget& w) {
  // The image is the client plus a 3 px border on each side, an 18 px caption bar and a 1 px gap
  // under it; a 330×203 client gives 336×228. The client is drawn at (3, 22), the same offset main
  // passes to the overlays, so the two must change together.
  const QPixmap client = w.grab();
  const int border = 3, caption = 18;
  const QSize size(client.width() + 2 * border, client.height() + 2 * border + caption + 1);
  QImage img(size, QImage::Format_RGB32);
  using winui::SysColor;
  using winui::SysColorRole;
  img.fill(SysColor(SysColorRole::BtnFace));
  QPainter p(&img);
  const int r = size.width(), b = size.height();
  // Raised window edge.
  winui::LineTo(p, 0, b - 1, 0, 0, SysColor(SysColorRole::BtnFace));
  winui::LineTo(p, 0, 0, r - 1, 0, SysColor(SysColorRole::BtnFace));
  winui::LineTo(p, r - 1, 0, r - 1, b, QColor(64, 64, 64));
  winui::LineTo(p, 0, b - 1, r - 1, b - 1, QColor(64, 64, 64));
  winui::LineTo(p, 1, b - 2, 1, 1, SysColor(SysColorRole::BtnHighlight));
  winui::LineTo(p, 1, 1, r - 2, 1, SysColor(SysColorRole::BtnHighlight));
  winui::LineTo(p, r - 2, 1, r - 2, b - 1, SysColor(SysColorRole::BtnShadow));
  winui::LineTo(p, 1, b - 2, r - 2, b - 2, SysColor(SysColorRole::BtnShadow));
  // Caption bar.
  const QRect bar(border, border, client.width(), caption);
  // The bar runs from the active caption colour on the left to light blue on the right, across the
  // client's width. The title is inset 4 px and is vertically centred.
  QLinearGradient grad(bar.topLeft(), bar.topRight());
  grad.setColorAt(0, SysColor(SysColorRole::ActiveCaption));
  grad.setColorAt(1, QColor(166, 202, 240));
  p.fillRect(bar, grad);
  p.setFont(winui::MsSansSerif8(true));
  p.setPen(SysColor(SysColorRole::CaptionText));
  p.drawText(bar.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, w.windowTitle());
  p.drawPixmap(border, border + caption + 1, client);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // Falls back to the offscreen platform only when none is set. It has to be set before
  // QApplication is constructed, because that is when the platform is chosen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  winui::InstallLook(app);

  const QStringList args = app.arguments().mid(1);
  // Child mode is recognised only with exactly three arguments, and it is checked before the scene
  // list is built.
  if (args.size() == 3 && args[0] == QLatin1String("--main-window")) return MainWindowChild(args[1], args[2]);
  const std::vector<Scene> scenes = Scenes();
  // --list is honoured anywhere among the arguments and writes nothing.
  if (args.contains(QStringLiteral("--list"))) {
    for (const Scene& s : scenes) std::printf("%s\n", s.name);
    return 0;
  }
  // A first argument starting with '-' cannot be an output folder, so only the usage line is
  // printed.
  if (args.isEmpty() || args.first().startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: lumora-screenshot OUTDIR [NAME...] | --list\n");
    return 2;
  }
  const QString outDir = args.first();
  const QStringList wanted = args.mid(1);
  if (!QDir().mkpath(outDir)) {
    std::fprintf(stderr, "lumora-screenshot: cannot create %s\n", qPrintable(outDir));
    return 1;
  }
  int written = 0;
  for (const Scene& s : scenes) {
    const QString name = QString::fromUtf8(s.name);
    // With no names every scene runs; otherwise only the scenes named are rendered, in the list's
    // order rather than the order given.
    if (!wanted.isEmpty() && !wanted.contains(name)) continue;
    std::unique_ptr<QWidget> w = s.make();
    // The window is shown and its events are processed before the shown hook runs, because the
    // hooks need it on the screen.
    w->show();
    QApplication::processEvents();
    if (s.shown) s.shown(*w);
    const QString file = QDir(outDir).filePath(name + QStringLiteral(".png"));
    QImage img = Framed(*w);
    if (s.overlay) {
      QPainter p(&img);
      s.overlay(*w, p, QPoint(3, 3 + 18 + 1));
    }
    // A file that cannot be written stops the whole run with 1, leaving the later scenes
    // unrendered.
    if (!img.save(file)) {
      std::fprintf(stderr, "lumora-screenshot: cannot write %s\n", qPrintable(file));
      return 1;
    }
    // Hidden after its shot; the unique_ptr destroys the widget at the end of the iteration,
    // before the next scene is made.
    w->hide();
    std::printf("%s\n", qPrintable(file));
    ++written;
  }
  // Any requested name without a matching scene leaves written below the number asked for, and the
  // run ends with 2 after the other files have been written. A name given twice counts twice, and
  // so also ends with 2.
  if (written < wanted.size()) {
    std::fprintf(stderr, "lumora-screenshot: unknown scene name (see --list)\n");
    return 2;
  }
  return 0;
}
