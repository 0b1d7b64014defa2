/*
 * A resizable dialog in which the user picks warehouses from a grid. Execute opens the grid and
 * restores its state, runs the dialog, and on acceptance collects the picked warehouses and saves
 * the placement. The grid is saved and closed on every exit path: a guard runs CloseGrid when
 * Execute ends, the destructor runs it too, and open_ makes sure only the first call does
 * anything. Ok is enabled only while the grid is active and has rows.
 */
#include "SelectSkladyFrm.h"

#include <QAction>
#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include "BrowView.h"
#include "DlgToolbarQt.h"
#include "LumoraUserSkl.h"
#include "LumoraViewState.h"
#include "PlacementQt.h"
#include "WinUi.h"

TSelectSkladyForm::TSelectSkladyForm(QWidget* parent) : QDialog(parent) {
  setObjectName(kSelectSkladyFormName);
  setWindowTitle(QString::fromUtf8("Vyberte sklady uživatele"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(winui::MsSansSerif8());
  resize(367, 314);
  setMinimumSize(350, 250);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  TBToolbar = NewDialogToolbar(this);
  AcOk = AddToolAction(TBToolbar, TToolImage::Ok, QString::fromUtf8("&Ok"));
  AcZpet = AddToolAction(TBToolbar, TToolImage::Back, QString::fromUtf8("&Zpět"));
  layout->addWidget(TBToolbar);
  BrowserSklady = new TBrowserView(this);
  layout->addWidget(BrowserSklady, 1);
  connect(AcOk, &QAction::triggered, this, [this] {
    // Accepts only while Ok is enabled, so a trigger through its shortcut cannot accept an empty
    // or closed grid.
    if (AcOk->isEnabled()) accept();
  });
  connect(AcZpet, &QAction::triggered, this, &QDialog::reject);
}

TSelectSkladyForm::~TSelectSkladyForm() { CloseGrid(); }

void TSelectSkladyForm::UpdateOk() {
  const BFBrowser& g = BrowserSklady->Browser();
  AcOk->setEnabled(g.Active() && g.RowCount() > 0);
}

void TSelectSkladyForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events coming from the window system are skipped, so the placement is restored only when
  // the program shows the dialog.
  if (event->spontaneous()) return;
  TWidgetPlacement placement(*this);
  RestorePlacement(kSelectSkladyFormName, placement, true);
}

void TSelectSkladyForm::OpenGrid(TBFTable slot) {
  BFBrowser& grid = BrowserSklady->Browser();
  // Set before setup, so that CloseGrid still saves and closes the grid if setup or opening
  // throws.
  open_ = true;
  SetupPickerGrid(grid, slot);
  // Ok follows the grid's rows through refreshes and row changes.
  grid.OnRefresh = [this](BFBrowser*) { UpdateOk(); };
  grid.OnChangeRow = [this](BFBrowser*) { UpdateOk(); };
  RestoreAndOpenGrid(kGridPicker, grid);
  UpdateOk();
}

void TSelectSkladyForm::CloseGrid() noexcept {
  // Makes repeated calls from the guard and the destructor harmless.
  if (!open_) return;
  open_ = false;
  BFBrowser& grid = BrowserSklady->Browser();
  // The handlers are removed before the grid is saved and closed.
  grid.OnRefresh = nullptr;
  grid.OnChangeRow = nullptr;
  SaveAndCloseGrid(kGridPicker, grid);
  UpdateOk();
}

bool TSelectSkladyForm::Execute(TBFTable slot, std::vector<int32_t>& result) {
  // The grid is saved and closed in every case, also after an exception.
  struct TClose {
    TSelectSkladyForm& f;
    ~TClose() { f.CloseGrid(); }
  } close{*this};
  OpenGrid(slot);
  BrowserSklady->setFocus();
  const bool ok = exec() == QDialog::Accepted;
  if (ok) {
    // The picked warehouses are written only on acceptance; otherwise the result is left
    // unchanged.
    result = PickedWarehouses(BrowserSklady->Browser());
    TWidgetPlacement placement(*this);
    // Placement is saved only on acceptance, while RestorePlacement runs on every show.
    SavePlacement(kSelectSkladyFormName, placement, true);
  }
  return ok;
}

bool PickWarehouses(QWidget* parent, TBFTable slot, std::vector<int32_t>& result) {
  // The form lives only for this call; its destructor closes the grid if it is still open.
  TSelectSkladyForm form(parent);
  return form.Execute(slot, result);
}
