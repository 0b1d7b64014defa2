// The warehouse picker ("Vyberte sklady uživatele"): the warehouse list in a
// grid whose rows can be marked, "Ok" and "Zpět" on a toolbar. Its result is
// the numbers of the marked warehouses, or of the current one.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "bfbase.h"

class QAction;
class QToolBar;
class TBrowserView;

class TSelectSkladyForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectSkladyForm(QWidget* parent = nullptr);
  ~TSelectSkladyForm() override;

  // Shows the warehouse list open in slot; true when confirmed, with the
  // picked numbers in result. The grid's layout and state are saved in every
  // case, the placement when confirmed.
  bool Execute(TBFTable slot, std::vector<int32_t>& result);
  // The grid's set-up and its saving and closing, the parts of Execute
  // around the modal run (for tools that show the picker without running it).
  void OpenGrid(TBFTable slot);
  void CloseGrid() noexcept;

  QToolBar* TBToolbar;
  QAction* AcOk;
  QAction* AcZpet;
  TBrowserView* BrowserSklady;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateOk();
  bool open_ = false;
};

// Runs the picker over the warehouse list in slot (see Execute).
bool PickWarehouses(QWidget* parent, TBFTable slot, std::vector<int32_t>& result);
