/*
 * Builds the user warehouse configuration dialog and drives its data. Execute opens the tables
 * through OpenData, runs the dialog modally and closes them through CloseData on every exit,
 * exception included. Moving in the users grid refreshes the warehouses grid, whose filter is
 * built from the agenda and from whether the users grid has rows. Toolbar actions run inside
 * Guarded, so an exception becomes an error box instead of leaving a Qt slot. showEvent and done
 * restore and save the placement and the users panel width under the form's settings section.
 */
#include "UserConfigFrm.h"

#include <QAction>
#include <QLabel>
#include <QShowEvent>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "BrowView.h"
#include "DlgToolbarQt.h"
#include "GMessDlg.h"
#include "GridColoursQt.h"
#include "LumoraSettings.h"
#include "LumoraUserSkl.h"
#include "LumoraViewState.h"
#include "PlacementQt.h"
#include "Platform.h"
#include "SelectSkladyFrm.h"
#include "WinUi.h"

namespace {

constexpr int kPanelUsersWidth0 = 255;

// The title and the grid are handed back through the reference parameters so the constructor can
// fill its members; the grid gets stretch 1 and takes all spare height.
QWidget* TitledPanel(QWidget* parent, const char* titleUtf8, QLabel*& title, TBrowserView*& grid) {
  auto* panel = new QWidget(parent);
  auto* l = new QVBoxLayout(panel);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  title = new QLabel(QString::fromUtf8(titleUtf8), panel);
  title->setFont(winui::MsSansSerif8(true));
  title->setContentsMargins(4, 3, 4, 1);
  l->addWidget(title);
  grid = new TBrowserView(panel);
  l->addWidget(grid, 1);
  return panel;
}

// Exception texts and message constants are code page 1250 bytes and must become UTF-8 before a
// QString is made.
QString FromCp(const std::string& s) { return QString::fromStdString(plat::Cp1250ToUtf8(s)); }

}  // namespace

TUserConfigForm::TUserConfigForm(QWidget* parent) : QDialog(parent) {
  setObjectName(kUserConfigFormName);
  setWindowTitle(QString::fromUtf8("Nastavení skladů uživatelů"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  setFont(winui::MsSansSerif8());
  resize(598, 461);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TBToolbar1 = NewDialogToolbar(this);
  AcZavrit = AddToolAction(TBToolbar1, TToolImage::Close, QString::fromUtf8("&Zavřít"));
  TBToolbar1->addSeparator();
  AcPridatSklady = AddToolAction(TBToolbar1, TToolImage::Add, QString::fromUtf8("&Přidat sklady"));
  AcSmazatSklady = AddToolAction(TBToolbar1, TToolImage::Delete, QString::fromUtf8("&Smazat sklady"));
  layout->addWidget(TBToolbar1);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setChildrenCollapsible(false);
  PanelUsers = TitledPanel(Splitter1, "Uživatelé", LabelUsers, BrowserUsers);
  PanelSklady = TitledPanel(Splitter1, "Sklady uživatele", LabelSklady, BrowserSklady);
  Splitter1->addWidget(PanelUsers);
  Splitter1->addWidget(PanelSklady);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // Starting split of the 598-pixel width: 255 for users, 343 for warehouses; stretch factors 0
  // and 1 make only the warehouses panel grow on resize. showEvent replaces this with the stored
  // width.
  Splitter1->setSizes({kPanelUsersWidth0, 598 - kPanelUsersWidth0});
  layout->addWidget(Splitter1, 1);

  CaptionColoursForCurrentRow(*BrowserUsers);
  CaptionColoursForCurrentRow(*BrowserSklady);

  connect(AcZavrit, &QAction::triggered, this, &QDialog::reject);
  connect(AcPridatSklady, &QAction::triggered, this, [this] { Guarded([this] { PridatSklady(); }); });
  connect(AcSmazatSklady, &QAction::triggered, this, [this] { Guarded([this] { SmazatSklady(); }); });
}

TUserConfigForm::~TUserConfigForm() { CloseData(); }

template <class F>
void TUserConfigForm::Guarded(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    ShowMessageDlg(FromCp(e.what()), mkError, MsgButtons({BtnOk}));
  }
}

void TUserConfigForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows come from the window system, such as re-showing a minimized dialog; skipping
  // them keeps the user's current layout from being reset to the stored one.
  if (event->spontaneous()) return;
  TWidgetPlacement placement(*this);
  RestorePlacement(kUserConfigFormName, placement, true);
  int width = PanelUsers->width();
  {
    TSettingsSection section(SettingsStore(), kUserConfigFormName);
    try {
      width = SettingsStore().GetInt(kPanelUsersWidth, width);
    } catch (const ESettingConvert&) {
      // A damaged value keeps the current width; closing stores a good one.
    }
  }
  QList<int> sizes = Splitter1->sizes();
  // The stored width goes left and the remainder right, clamped at 0: total 598 and width 300 give
  // {300, 298}; width 700 gives {700, 0}.
  const int total = sizes.value(0) + sizes.value(1);
  Splitter1->setSizes({width, std::max(total - width, 0)});
}

// Every close passes here, both Zavřít through reject and the window's close button, so the layout
// is saved before the base class ends exec.
void TUserConfigForm::done(int result) {
  TWidgetPlacement placement(*this);
  SavePlacement(kUserConfigFormName, placement, true);
  {
    TSettingsSection section(SettingsStore(), kUserConfigFormName);
    SettingsStore().SetInt(kPanelUsersWidth, PanelUsers->width());
  }
  QDialog::done(result);
}

void TUserConfigForm::OpenData(const std::string& agendaCode) {
  agenda_ = agendaCode;
  OpenUserConfigTables();
  // Set before the try so that the CloseData in the catch actually saves and closes whatever was
  // opened, instead of returning at once.
  open_ = true;
  try {
    BFBrowser& users = BrowserUsers->Browser();
    BFBrowser& sklady = BrowserSklady->Browser();
    BFSetFilter(kTabUserSkl, nullptr, SelectedUserFilter(agenda_, [&users] { return users.RowCount() > 0; }));
    SetIndexByFields(kTabUserSkl, {fld::kNazevSkl});
    // The Active check skips the refresh while the warehouses grid is not yet open, as when the
    // users grid opens first and moves its row.
    users.OnChangeRow = [&sklady](BFBrowser*) {
      if (sklady.Active()) sklady.Refresh();
    };
    SetupUsersGrid(users);
    RestoreAndOpenGrid(kGridUsers, users);
    SetupUserWarehousesGrid(sklady);
    RestoreAndOpenGrid(kGridSklady, sklady);
  } catch (...) {
    CloseData();
    throw;
  }
}

void TUserConfigForm::CloseData() noexcept {
  // Makes CloseData idempotent: Execute's guard and the destructor both call it, and the second
  // call returns at once.
  if (!open_) return;
  open_ = false;
  BFBrowser& users = BrowserUsers->Browser();
  // Cleared first so that no row change while closing reaches the warehouses grid. That grid,
  // whose filter reads the users grid, is closed before it.
  users.OnChangeRow = nullptr;
  // The grids are saved while their tables are still open.
  SaveAndCloseGrid(kGridSklady, BrowserSklady->Browser());
  SaveAndCloseGrid(kGridUsers, users);
  BFClose(BFTables({kTabPristup, kTabUserSkl}));
}

void TUserConfigForm::Execute(const std::string& agendaCode) {
  OpenData(agendaCode);
  // The guard's destructor runs when exec returns or throws, so the tables never stay open past
  // Execute.
  struct TClose {
    TUserConfigForm& f;
    ~TClose() { f.CloseData(); }
  } close{*this};
  BrowserUsers->setFocus();
  exec();
}

void TUserConfigForm::PridatSklady() {
  BFBrowser& users = BrowserUsers->Browser();
  BFBrowser& sklady = BrowserSklady->Browser();
  if (users.RowCount() == 0) return;
  // The warehouses grid is re-read on every exit, also after a cancelled picker or an exception
  // from AddUserWarehouses.
  struct TRefresh {
    BFBrowser& g;
    ~TRefresh() {
      if (g.Active()) g.Refresh();
    }
  } refresh{sklady};
  // Kept alive until the method returns, so it lasts across the picker's run.
  TWarehouseListOpen list;
  // The configuration of the user on the current row (the grid keeps the
  // table on it).
  const std::string konfig = FieldByName(kTabPristup, fld::kKonfigName).AsString();
  std::vector<int32_t> picked;
  if (PickWarehouses(this, kTabSkSezSkl, picked)) AddUserWarehouses(agenda_, konfig, picked);
}

void TUserConfigForm::SmazatSklady() {
  BFBrowser& sklady = BrowserSklady->Browser();
  if (sklady.RowCount() == 0) return;
  // Anything but Yes, including closing the box, leaves the rows untouched.
  if (ShowMessageDlg(FromCp(kMsgConfirmDeleteWarehouses), mkConfirmation, MsgButtons({BtnYes, BtnNo})) !=
      mrYes)
    return;
  DeleteWarehouseRows(sklady);
}

void EditUserWarehouses(QWidget* parent) {
  // A local form; Execute has already closed everything, so CloseData in its destructor returns at
  // once.
  TUserConfigForm form(parent);
  form.Execute(LumoraConfig().AgendaCode());
}
