// The main window: the tree of permitted warehouses and their groups, the
// stock cards of the chosen node, the chosen card's levels per warehouse
// with the totals strip under them, and the toolbar's actions. It hosts the
// start-up sequence (TStartupHost) and the levels refresh (TLevelsView);
// the table work is LumoraMainLogic's.
//
// Idle notification: a pending step or exit is run by a zero-time single
// shot, which fires once the loop has handled what is waiting (posted when
// the window is shown, after an action, and again while work is pending), so
// modal dialogs never open inside a notification of the dispatcher. When the
// loop is about to block (aboutToBlock: nothing left to do) the totals strip
// is re-aligned.
#pragma once

#include <QFrame>
#include <QMainWindow>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "LumoraDefs.h"
#include "LumoraLevels.h"
#include "LumoraMainLogic.h"

class QAction;
class QLabel;
class QScrollArea;
class QSplitter;
class QToolBar;
class TBrowserView;
class TPathesForm;
class TPwdForm;

// A list panel: in the closed look lowered, showing its caption and hiding
// what it holds.
class TListPanel : public QFrame {
  Q_OBJECT
 public:
  TListPanel(const QString& caption, QWidget* parent);
  void SetClosedLook(bool closed);
  bool ClosedLook() const { return closed_; }
  const QString& Caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString caption_;
  bool closed_ = true;
};

// The tree with its column header: "Název" in Czech order, "Číslo" by value.
class TTreeSkupinyItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override;
  TTreeSkupinyObject Object;
};

class TLumoraMainForm : public QMainWindow, public TStartupHost, public TLevelsView {
  Q_OBJECT
 public:
  // The dialogs the program entry created; the window makes its own when
  // none are given.
  explicit TLumoraMainForm(TPathesForm* pathes = nullptr, TPwdForm* pwd = nullptr, QWidget* parent = nullptr);
  ~TLumoraMainForm() override;

  TStartupSequence& Sequence() { return seq_; }
  const TPermittedWarehouses& Permitted() const { return permitted_; }
  bool DataViewOpen() const { return viewOpen_; }
  // The program entry hands over the dialogs it created after the window.
  void SetDialogs(TPathesForm* pathes, TPwdForm* pwd) {
    pathes_ = pathes;
    pwd_ = pwd;
  }
  TPathesForm& PathesForm();
  TPwdForm& PwdForm();

  // ---- TStartupHost ----
  void InitTableLayer() override;
  void DoneTableLayer() override;
  bool RegisterStation(int& position, std::string& message) override;
  void ReleaseStation(int position) override;
  void WriteNetUser(int position) override;
  void ClearNetUser(int position) override;
  void AssignTables() override;
  void LinkToData() override;
  void LoginUser() override;
  void OpenDataView() override;
  void CloseDataView() override;
  void SaveSizes() override;
  void AlignTotalsStrip() override { AlignTotals(false); }
  void ShowInfo(const std::string& text, const std::string& caption) override;
  void ShowError(const std::string& text, const std::string& caption) override;
  void CloseMainWindow() override { close(); }

  // ---- TLevelsView ----
  bool LevelsGridShown() override;
  bool CardGridHasRows() override;
  void RefreshLevelsGrid() override;
  int LevelsGridRowCount() override;
  void ShowTotalsStrip(bool show) override;
  void FillTotalsStrip() override { AlignTotals(true); }

  // ---- Actions ----
  void ChangeAgenda();      // "Vybrat agendu"
  void EditAccessRights();  // "Přístupová práva"
  void Relogin();           // "Odhlášení"

  void FillStatusBar();
  void FillTree();
  void ClearTree();
  void BuildTotalsStrip();
  void AlignTotals(bool refill);
  void RestoreSizes();
  // The focused node's kind and numbers (Focused false when none).
  TCardFocus FocusedNode() const;

  // Controls, named as the window's parts.
  QToolBar* TBToolbar;
  QAction *AcZavrit, *AcNastavitPropojeni, *AcNastavitPristup, *AcOdhlasitUzivatele;
  QAction *AcRozbalitStrom, *AcSbalitStrom;
  QFrame* PanelMezera;
  QSplitter* PanelHorni;  // tree | cards, the splitter between them
  TListPanel* PanelStrom;
  QLabel* PanelTitleSkupiny;
  QTreeWidget* TreeSkupiny;
  TListPanel* PanelKarty;
  QLabel* PanelTitleKarty;
  TBrowserView* BrowserKarty;
  QSplitter* SplitterHorizontalni;  // upper part | PanelDolni
  QWidget* PanelDolni;
  QLabel* PanelTitleStavy;
  TListPanel* PanelStavy;
  TBrowserView* BrowserStavy;
  QFrame* PanelGridCelkem;
  QScrollArea* ScrollBoxCelkem;
  std::vector<QLabel*> StatusPanels;  // four
  std::vector<QLabel*> TotalPanels;
  const std::vector<TTotalsPanel>& TotalsLayout() const { return totals_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void BuildLayout();
  void SetOpenLook(bool open);
  void TreeFocusChanged();
  void CardRowChanged();
  void AboutToBlock();
  void RunIdle();
  void ScheduleIdle();
  bool IdleWorkPending() const;
  void UpdateTreeColours();
  // Runs an action; an exception is shown in "Došlo k výjimce".
  template <class F>
  void RunAction(F&& f);
  std::vector<TTotalsColumn> LevelsColumnsNow();
  void ShowBox(const std::string& text, const std::string& caption, int kind);

  TStartupSequence seq_;
  TPathesForm* pathes_;
  TPwdForm* pwd_;
  std::unique_ptr<TPathesForm> ownPathes_;
  std::unique_ptr<TPwdForm> ownPwd_;
  TPermittedWarehouses permitted_;
  std::unique_ptr<TCardFilter> filter_;
  std::vector<TTotalsPanel> totals_;
  int totalsFirstCol_ = 0;
  bool viewOpen_ = false;
  bool idleQueued_ = false;
  bool refillQueued_ = false;
  bool closing_ = false;
  bool fillingTree_ = false;
  int cardRowChanges_ = 0;
};
