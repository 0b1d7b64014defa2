// The user warehouse configuration dialog ("Nastavení skladů uživatelů"):
// Vexal's users on the left, the warehouses of the selected user's
// configuration in the current agenda on the right, a toolbar to add
// warehouses through the picker and to delete them. Every change is written
// to "UserSkl" at once.
#pragma once

#include <QDialog>
#include <string>

class QAction;
class QLabel;
class QSplitter;
class QToolBar;
class TBrowserView;

class TUserConfigForm : public QDialog {
  Q_OBJECT
 public:
  explicit TUserConfigForm(QWidget* parent = nullptr);
  ~TUserConfigForm() override;

  // Opens "Pristup" and "UserSkl" (raising EAppError kMsgCannotOpenAccess
  // when they cannot be), sets the grids up over the agenda's records, shows
  // the dialog modally and saves and closes everything afterwards, also
  // after an exception.
  void Execute(const std::string& agendaCode);
  // The parts of Execute around the modal run (for tools that show the
  // dialog's content without running it): OpenData raises as Execute and
  // leaves nothing open then; CloseData saves the grids and closes the tables.
  void OpenData(const std::string& agendaCode);
  void CloseData() noexcept;

  // "Přidat sklady": the picker over "SkSezSkl", its warehouses added to the
  // current user's configuration. Raises EAppError as AddUserWarehouses.
  void PridatSklady();
  // "Smazat sklady": after the confirmation, the marked rows or the current one.
  void SmazatSklady();

  QToolBar* TBToolbar1;
  QAction* AcZavrit;
  QAction* AcPridatSklady;
  QAction* AcSmazatSklady;
  QSplitter* Splitter1;
  QWidget* PanelUsers;
  QWidget* PanelSklady;
  QLabel* LabelUsers;
  QLabel* LabelSklady;
  TBrowserView* BrowserUsers;
  TBrowserView* BrowserSklady;

 public slots:
  // Every close saves the placement and the width of the users panel.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Runs an action, showing an exception as the program's default handler does.
  template <class F>
  void Guarded(F f);
  std::string agenda_;
  bool open_ = false;
};

// The action "Přístupová práva" calls this: the dialog over the current
// link's agenda, modal over parent. Raises as TUserConfigForm::Execute.
void EditUserWarehouses(QWidget* parent);
