/*
 * Builds and runs the program's main window: a toolbar, a tree of warehouses and groups, a cards
 * grid, a levels grid with a totals strip beneath it, and a status bar. The window is the host for
 * seq_. The constructor creates it, the first showEvent shows it, and idle moments from the event
 * dispatcher then drive its steps through ScheduleIdle and RunIdle until no step or exit is
 * pending. OpenDataView fills the tree, filter, grids and totals, and CloseDataView saves and
 * tears them down again. Each toolbar action wraps a close, a change and a reopen or login step in
 * RunAction. Moving the tree's current item installs a new card filter and reopens the cards grid;
 * card row changes call RefreshLevels, and drawing the levels grid queues a refill of the totals
 * strip.
 */
#include "LumoraMainFrm.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "BFNetAcc.h"
#include "BrowView.h"
#include "GMessDlg.h"
#include "LumoraLink.h"
#include "LumoraLogin.h"
#include "LumoraViewState.h"
#include "PathesFrm.h"
#include "PlacementQt.h"
#include "Platform.h"
#include "PwdFrm.h"
#include "UserConfigFrm.h"
#include "WinUi.h"

namespace {

using R = winui::SysColorRole;

// Text goes through plat::Cp1250ToUtf8 before it becomes a QString, so every caption literal in
// this file is written as byte escapes in the code page that function expects.
QString Q(const std::string& cp) { return QString::fromStdString(plat::Cp1250ToUtf8(cp)); }
QString Q(const char* cp) { return Q(std::string(cp)); }

constexpr int kTitleHeight = 25;
constexpr int kTreeLineHeight = 17;

// ---- Our own pictures -------------------------------------------------------------------

QPixmap Picture(const std::function<void(QPainter&)>& draw) {
  // 16x16 matches the icon size set on both the toolbar and the tree. Antialiasing is off by
  // default so rectangles stay on the pixel grid; the key and logout pictures switch it back on
  // for their curves.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  draw(p);
  return pm;
}

// Toolbar: a door with an arrow, a folder with a year page, a key, a person leaving.
QIcon CloseIcon() {
  return QIcon(Picture([](QPainter& p) {
    p.fillRect(3, 1, 8, 14, QColor(150, 90, 40));
    p.setPen(QColor(80, 40, 10));
    p.drawRect(3, 1, 8, 14);
    p.fillRect(9, 8, 1, 2, Qt::yellow);
    p.setPen(QPen(QColor(200, 0, 0), 2));
    p.drawLine(10, 8, 15, 8);
    p.drawLine(13, 5, 15, 8);
    p.drawLine(13, 11, 15, 8);
  }));
}

QIcon AgendaIcon() {
  return QIcon(Picture([](QPainter& p) {
    p.setPen(QColor(120, 90, 0));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(1, 4, 13, 10);
    p.drawRect(1, 2, 5, 2);
    p.setBrush(Qt::white);
    p.setPen(Qt::darkGray);
    p.drawRect(6, 6, 8, 9);
    p.setPen(QColor(0, 0, 160));
    p.drawLine(8, 9, 12, 9);
    p.drawLine(8, 11, 12, 11);
    p.drawLine(8, 13, 11, 13);
  }));
}

QIcon KeyIcon() {
  return QIcon(Picture([](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(120, 90, 0), 1));
    p.setBrush(QColor(230, 190, 40));
    p.drawEllipse(QRectF(1, 1, 7, 7));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(3, 3, 2.5, 2.5));
    p.setPen(QPen(QColor(120, 90, 0), 2));
    p.drawLine(7, 7, 14, 14);
    p.drawLine(12, 12, 14, 10);
    p.drawLine(10, 10, 12, 8);
  }));
}

QIcon LogoutIcon() {
  return QIcon(Picture([](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(0, 60, 120));
    p.setBrush(QColor(250, 210, 170));
    p.drawEllipse(QRectF(3, 1, 6, 6));
    p.setBrush(QColor(40, 100, 190));
    p.drawRoundedRect(QRectF(1.5, 8, 9, 7), 2, 2);
    p.setPen(QPen(QColor(0, 140, 0), 2));
    p.drawLine(10, 4, 15, 4);
    p.drawLine(12, 1, 15, 4);
    p.drawLine(12, 7, 15, 4);
  }));
}

// Tree: 0 a group (a stack of boxes), 2 a warehouse, 3 a warehouse opened.
QIcon TreeIcon(int index) {
  return QIcon(Picture([index](QPainter& p) {
    // Only kIconGroup and kIconWarehouseOpen are tested here, so any other index draws the closed
    // warehouse.
    if (index == kIconGroup) {
      p.setPen(QColor(110, 70, 20));
      p.setBrush(QColor(220, 170, 100));
      p.drawRect(2, 8, 6, 6);
      p.drawRect(8, 8, 6, 6);
      p.drawRect(5, 2, 6, 6);
      return;
    }
    // A hall with a roof; opened, its gate stands open.
    p.setPen(QColor(90, 20, 20));
    p.setBrush(QColor(190, 50, 40));
    QPolygon roof;
    roof << QPoint(0, 7) << QPoint(8, 1) << QPoint(15, 7);
    p.drawPolygon(roof);
    p.setBrush(QColor(215, 215, 205));
    p.setPen(QColor(90, 90, 90));
    p.drawRect(2, 7, 11, 8);
    if (index == kIconWarehouseOpen) {
      p.fillRect(5, 10, 5, 6, QColor(40, 40, 40));
      p.fillRect(6, 12, 2, 2, QColor(220, 170, 100));
    } else {
      p.fillRect(5, 10, 5, 6, QColor(120, 120, 130));
      p.setPen(QColor(80, 80, 90));
      p.drawLine(5, 12, 9, 12);
      p.drawLine(5, 14, 9, 14);
    }
  }));
}

// Rows of the tree 17 pixels high.
class TTreeLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Forces every row to 17 pixels whatever the style suggests. Together with setUniformRowHeights,
  // the view can take one row's hint for all rows.
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QSize s = QStyledItemDelegate::sizeHint(o, i);
    s.setHeight(kTreeLineHeight);
    return s;
  }
};

// Section heading: a bold, raised panel with a fixed 25-pixel height, placed above each list
// panel.
QLabel* Title(const char* cpText, QWidget* parent) {
  auto* l = new QLabel(Q(cpText), parent);
  l->setFont(winui::MsSansSerif8(true));
  l->setFixedHeight(kTitleHeight);
  l->setFrameShape(QFrame::Panel);
  l->setFrameShadow(QFrame::Raised);
  l->setIndent(6);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// Copies the message into a std::string so it can be appended to kInitErrorPrefix.
std::string What(const std::exception& e) { return e.what(); }

}  // namespace

// ---- Panels and tree items ---------------------------------------------------------------

TListPanel::TListPanel(const QString& caption, QWidget* parent) : QFrame(parent), caption_(caption) {
  // The zero margins let the single child added later (the tree or a browser) fill the panel. The
  // panel starts in the closed look, so its caption shows until SetOpenLook(true).
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  SetClosedLook(true);
}

// closed_ is read by paintEvent. Closed shows a sunken panel border; open drops the frame so the
// child fills the panel edge to edge. update() makes the caption appear or vanish at once.
void TListPanel::SetClosedLook(bool closed) {
  closed_ = closed;
  setFrameShape(closed ? QFrame::Panel : QFrame::NoFrame);
  setFrameShadow(QFrame::Sunken);
  setLineWidth(1);
  update();
}

// The caption is drawn only in the closed look. At that time SetOpenLook has hidden the child
// widget, so the centred text is not covered.
void TListPanel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (!closed_) return;
  QPainter p(this);
  p.setFont(winui::MsSansSerif8());
  p.setPen(winui::SysColor(R::BtnText));
  p.drawText(rect(), Qt::AlignCenter, caption_);
}

// Column 1 compares as integers, so "9" sorts before "10"; text that is not a number converts to
// 0. Other columns use a Czech-locale collator, built once on first use. An item outside any tree
// compares by column 0.
bool TTreeSkupinyItem::operator<(const QTreeWidgetItem& other) const {
  const int col = treeWidget() ? treeWidget()->sortColumn() : 0;
  if (col == 1) return text(1).toLongLong() < other.text(1).toLongLong();
  static const QCollator czech{QLocale(QLocale::Czech, QLocale::CzechRepublic)};
  return czech.compare(text(col), other.text(col)) < 0;
}

// ---- Window ---------------------------------------------------------------------------------

TLumoraMainForm::TLumoraMainForm(TPathesForm* pathes, TPwdForm* pwd, QWidget* parent)
    : QMainWindow(parent), seq_(*this, LumoraConfig(), ProgramDirs()), pathes_(pathes), pwd_(pwd) {
  // The widgets exist before seq_ is created. The aboutToBlock hook then lets AboutToBlock run
  // each time the event loop is about to wait.
  BuildLayout();
  seq_.Create();
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          &TLumoraMainForm::AboutToBlock);
}

TLumoraMainForm::~TLumoraMainForm() {
  // Disconnecting first stops AboutToBlock from reaching a window that is being destroyed.
  if (auto* d = QAbstractEventDispatcher::instance()) disconnect(d, nullptr, this, nullptr);
  // Destroyed without closing: the closing order still runs.
  if (seq_.State() == TStartupSequence::TState::Shown) {
    closing_ = true;
    seq_.Close();
  }
  // Grids release their tables before the table layer goes.
  BrowserKarty->Browser().Close();
  BrowserStavy->Browser().Close();
  // The card filter is also released before seq_.Destroy, after both grids are closed.
  filter_.reset();
  seq_.Destroy();
}

// When no form was passed to the constructor, one is created on first use and kept by ownPathes_.
// pathes_ always points at the form in use, and a passed-in form is not owned.
TPathesForm& TLumoraMainForm::PathesForm() {
  if (!pathes_) {
    ownPathes_ = std::make_unique<TPathesForm>(this);
    pathes_ = ownPathes_.get();
  }
  return *pathes_;
}

// Same lazy pattern as PathesForm: ownPwd_ owns a created form, and pwd_ is the one used.
TPwdForm& TLumoraMainForm::PwdForm() {
  if (!pwd_) {
    ownPwd_ = std::make_unique<TPwdForm>(this);
    pwd_ = ownPwd_.get();
  }
  return *pwd_;
}

void TLumoraMainForm::BuildLayout() {
  setWindowTitle(Q(kMainCaption));
  setFont(winui::MsSansSerif8());
  // These are only starting sizes. RestoreSizes in OpenDataView can replace them with the saved
  // placement.
  setMinimumSize(640, 480);
  resize(643, 528);

  TBToolbar = new QToolBar(Q("Ovl\341dac\355 tla\350\355tka"), this);  // Ovládací tlačítka
  TBToolbar->setObjectName("TBToolbar");
  TBToolbar->setFloatable(false);
  TBToolbar->setMovable(false);
  TBToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TBToolbar->setIconSize(QSize(16, 16));
  TBToolbar->setFocusPolicy(Qt::StrongFocus);
  addToolBar(Qt::TopToolBarArea, TBToolbar);
  AcZavrit = TBToolbar->addAction(CloseIcon(), Q("&Zav\370\355t"));  // &Zavřít
  TBToolbar->addSeparator();
  AcNastavitPropojeni = TBToolbar->addAction(AgendaIcon(), Q("&Vybrat agendu"));
  AcNastavitPristup =
      TBToolbar->addAction(KeyIcon(), Q("&P\370\355stupov\341 pr\341va"));  // &Přístupová práva
  TBToolbar->addSeparator();
  AcOdhlasitUzivatele = TBToolbar->addAction(LogoutIcon(), Q("&Odhl\341\232en\355"));  // &Odhlášení
  // Goes through QWidget::close so that closeEvent runs the closing order.
  connect(AcZavrit, &QAction::triggered, this, &QWidget::close);
  connect(AcNastavitPropojeni, &QAction::triggered, this, [this] { ChangeAgenda(); });
  connect(AcNastavitPristup, &QAction::triggered, this, [this] { EditAccessRights(); });
  connect(AcOdhlasitUzivatele, &QAction::triggered, this, [this] { Relogin(); });

  auto* central = new QWidget(this);
  auto* cl = new QVBoxLayout(central);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(0);
  setCentralWidget(central);
  PanelMezera = new QFrame(central);
  PanelMezera->setFixedHeight(1);
  cl->addWidget(PanelMezera);

  // Qt::Vertical stacks PanelHorni above PanelDolni, with a 3-pixel handle between them. Neither
  // pane can be collapsed.
  SplitterHorizontalni = new QSplitter(Qt::Vertical, central);
  SplitterHorizontalni->setHandleWidth(3);
  SplitterHorizontalni->setChildrenCollapsible(false);
  cl->addWidget(SplitterHorizontalni, 1);

  PanelHorni = new QSplitter(Qt::Horizontal, SplitterHorizontalni);
  PanelHorni->setHandleWidth(3);  // SplitterLevyPravy
  PanelHorni->setChildrenCollapsible(false);

  // Tree.
  auto* stromBox = new QWidget(PanelHorni);
  auto* sl = new QVBoxLayout(stromBox);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(0);
  PanelTitleSkupiny = Title("Sklady a skupiny", stromBox);
  sl->addWidget(PanelTitleSkupiny);
  PanelStrom = new TListPanel(Q(kClosedListCaption), stromBox);
  sl->addWidget(PanelStrom, 1);
  TreeSkupiny = new QTreeWidget(PanelStrom);
  PanelStrom->layout()->addWidget(TreeSkupiny);
  TreeSkupiny->setMinimumWidth(150);
  TreeSkupiny->setColumnCount(2);
  TreeSkupiny->setHeaderLabels({Q("N\341zev"), Q("\310\355slo")});  // Název, Číslo
  TreeSkupiny->setColumnWidth(0, 180);
  TreeSkupiny->setColumnWidth(1, 50);
  TreeSkupiny->setItemDelegate(new TTreeLineDelegate(TreeSkupiny));
  TreeSkupiny->setUniformRowHeights(true);
  TreeSkupiny->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeSkupiny->setSelectionMode(QAbstractItemView::SingleSelection);
  TreeSkupiny->setIconSize(QSize(16, 16));
  TreeSkupiny->header()->setSectionsClickable(true);
  TreeSkupiny->header()->setSortIndicatorShown(false);
  TreeSkupiny->header()->setStretchLastSection(false);
  // A header click sorts ascending by that column through TTreeSkupinyItem::operator<. The
  // indicator is hidden because the order is never descending.
  connect(TreeSkupiny->header(), &QHeaderView::sectionClicked, this,
          [this](int col) { TreeSkupiny->sortItems(col, Qt::AscendingOrder); });
  TreeSkupiny->setContextMenuPolicy(Qt::ActionsContextMenu);
  AcRozbalitStrom = new QAction(Q("Zobrazit skupiny"), TreeSkupiny);
  AcSbalitStrom = new QAction(Q("Skr\375t skupiny"), TreeSkupiny);  // Skrýt skupiny
  TreeSkupiny->addAction(AcRozbalitStrom);
  TreeSkupiny->addAction(AcSbalitStrom);
  connect(AcRozbalitStrom, &QAction::triggered, TreeSkupiny, &QTreeWidget::expandAll);
  connect(AcSbalitStrom, &QAction::triggered, TreeSkupiny, &QTreeWidget::collapseAll);
  // The static_cast relies on the tree holding only TTreeSkupinyItem, which is all FillTree
  // creates. The icon is recomputed from the node's kind, whether it has children, and the new
  // expanded state.
  auto iconOnToggle = [](QTreeWidgetItem* it, bool expanded) {
    auto* node = static_cast<TTreeSkupinyItem*>(it);
    node->setIcon(0, TreeIcon(TreeNodeIcon(node->Object.Kind, it->childCount() > 0, expanded)));
  };
  connect(TreeSkupiny, &QTreeWidget::itemExpanded, this,
          [=](QTreeWidgetItem* it) { iconOnToggle(it, true); });
  connect(TreeSkupiny, &QTreeWidget::itemCollapsed, this,
          [=](QTreeWidgetItem* it) { iconOnToggle(it, false); });
  // TreeFocusChanged ignores these signals while fillingTree_ is set, so clearing and filling the
  // tree do not reload the cards.
  connect(TreeSkupiny, &QTreeWidget::currentItemChanged, this, [this] { TreeFocusChanged(); });
  // The event filter watches focus in and out on the tree so the selection colours can switch
  // between active and inactive.
  TreeSkupiny->installEventFilter(this);
  UpdateTreeColours();

  // Cards.
  auto* kartyBox = new QWidget(PanelHorni);
  auto* kl = new QVBoxLayout(kartyBox);
  kl->setContentsMargins(0, 0, 0, 0);
  kl->setSpacing(0);
  PanelTitleKarty = Title("Seznam karet z\341sob", kartyBox);  // Seznam karet zásob
  kl->addWidget(PanelTitleKarty);
  PanelKarty = new TListPanel(Q(kClosedListCaption), kartyBox);
  kl->addWidget(PanelKarty, 1);
  BrowserKarty = new TBrowserView(PanelKarty);
  PanelKarty->layout()->addWidget(BrowserKarty);
  PanelHorni->addWidget(stromBox);
  PanelHorni->addWidget(kartyBox);
  PanelHorni->setStretchFactor(0, 0);
  PanelHorni->setStretchFactor(1, 1);
  // Stretch factors 0 and 1 give any extra width to the cards side. The starting split is 230
  // pixels for the tree and 410 for the cards.
  PanelHorni->setSizes({230, 410});

  // Levels, totals and status bar.
  PanelDolni = new QWidget(SplitterHorizontalni);
  PanelDolni->setMinimumHeight(150);
  auto* dl = new QVBoxLayout(PanelDolni);
  dl->setContentsMargins(0, 0, 0, 0);
  dl->setSpacing(0);
  PanelTitleStavy = Title("Stavy z\341sob", PanelDolni);  // Stavy zásob
  dl->addWidget(PanelTitleStavy);
  PanelStavy = new TListPanel(Q(kClosedListCaption), PanelDolni);
  dl->addWidget(PanelStavy, 1);
  BrowserStavy = new TBrowserView(PanelStavy);
  PanelStavy->layout()->addWidget(BrowserStavy);
  // The totals strip is a fixed 28-pixel frame. Its scroll area has both bars turned off and holds
  // a 4000-pixel-wide widget, in which each total label is placed by absolute geometry.
  PanelGridCelkem = new QFrame(PanelDolni);
  PanelGridCelkem->setFixedHeight(28);
  auto* gl = new QHBoxLayout(PanelGridCelkem);
  gl->setContentsMargins(0, 0, 0, 0);
  ScrollBoxCelkem = new QScrollArea(PanelGridCelkem);
  ScrollBoxCelkem->setFrameShape(QFrame::NoFrame);
  ScrollBoxCelkem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBoxCelkem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ScrollBoxCelkem->setWidget(new QWidget);
  ScrollBoxCelkem->widget()->resize(4000, 28);
  gl->addWidget(ScrollBoxCelkem);
  dl->addWidget(PanelGridCelkem);
  SplitterHorizontalni->addWidget(PanelHorni);
  SplitterHorizontalni->addWidget(PanelDolni);
  SplitterHorizontalni->setStretchFactor(0, 1);
  SplitterHorizontalni->setStretchFactor(1, 0);
  SplitterHorizontalni->setSizes({300, 180});

  for (BFBrowser* b : {&BrowserKarty->Browser(), &BrowserStavy->Browser()}) {
    b->SetOptions(goColSizing | goColMoving | goFixedRow | goFixedCol);
    // Both grids get the same options: sizable and movable columns, and fixed header row and
    // column.
    b->EnabledMarked = false;
  }
  // The current row in the caption colours: active while the grid has the focus.
  for (TBrowserView* v : {BrowserKarty, BrowserStavy}) {
    // Only the current row is recoloured, and only while its own view has focus. With focus it
    // takes the active caption colours, without focus the inactive ones, matching
    // UpdateTreeColours.
    v->Browser().OnCellColor = [v](BFBrowser* b, int, int row) {
      if (row != b->Row()) return;
      const bool focus = v->hasFocus();
      v->CellBackground = winui::SysColor(focus ? R::ActiveCaption : R::InactiveCaption);
      v->CellText = winui::SysColor(focus ? R::CaptionText : R::InactiveCaptionText);
    };
  }
  BrowserKarty->Browser().OnChangeRow = [this](BFBrowser*) { CardRowChanged(); };
  // Every drawn cell calls this. refillQueued_ folds a whole repaint into one zero-delay timer, so
  // a paint of 200 cells triggers AlignTotals(true) once, after painting ends.
  BrowserStavy->Browser().OnDrawCellEvent = [this](BFBrowser*, int, int, const TBrowRect&) {
    if (refillQueued_) return;
    refillQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      refillQueued_ = false;
      AlignTotals(true);
    });
  };

  auto* sb = new QStatusBar(this);
  setStatusBar(sb);
  sb->setSizeGripEnabled(true);
  // Four status labels. Index 0 holds the company, 1 the year label, 2 the version text and 3 the
  // user name; FillStatusBar and CloseDataView rely on these indexes.
  for (int w : {250, 50, 60, 50}) {
    auto* l = new QLabel(sb);
    l->setFixedWidth(w);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    sb->addWidget(l);
    StatusPanels.push_back(l);
  }
  StatusPanels[2]->setText(Q(kVersionText));

  // Centres the window on the primary screen's free area; this step is skipped when there is no
  // screen.
  if (const QScreen* s = QApplication::primaryScreen())
    move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  // Starts in the closed look: captions show, and the tree and both grids stay hidden until
  // OpenDataView.
  SetOpenLook(false);
}

void TLumoraMainForm::UpdateTreeColours() {
  QPalette pal = TreeSkupiny->palette();
  const bool focus = TreeSkupiny->hasFocus();
  // Both the Active and Inactive groups get the same colours, so the highlight depends only on
  // whether the tree has focus, not on whether the window is active.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(g, QPalette::Highlight, winui::SysColor(focus ? R::ActiveCaption : R::InactiveCaption));
    pal.setColor(g, QPalette::HighlightedText,
                 winui::SysColor(focus ? R::CaptionText : R::InactiveCaptionText));
  }
  TreeSkupiny->setPalette(pal);
}

bool TLumoraMainForm::eventFilter(QObject* o, QEvent* e) {
  if (o == TreeSkupiny && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    UpdateTreeColours();
  // Returns the base result, so focus events still reach the tree.
  return QMainWindow::eventFilter(o, e);
}

void TLumoraMainForm::SetOpenLook(bool open) {
  for (TListPanel* p : {PanelStrom, PanelKarty, PanelStavy}) p->SetClosedLook(!open);
  TreeSkupiny->setVisible(open);
  // The cards grid shows only when the tree has a current item; without one there is no filter
  // focus to show.
  BrowserKarty->setVisible(open && TreeSkupiny->currentItem() != nullptr);
  BrowserStavy->setVisible(open);
}

// ---- Idle ------------------------------------------------------------------------------------

bool TLumoraMainForm::IdleWorkPending() const {
  // Idle work is pending while an exit is requested or the startup sequence still has a step other
  // than StepNone.
  return seq_.ExitPending() || seq_.StartupStep() != TStartupSequence::StepNone;
}

void TLumoraMainForm::ScheduleIdle() {
  // idleQueued_ keeps at most one timer outstanding, and closing_ stops any new ones once closing
  // has begun.
  if (idleQueued_ || closing_) return;
  idleQueued_ = true;
  QTimer::singleShot(0, this, [this] { RunIdle(); });
}

// While startup work is pending, this only queues RunIdle. Otherwise it realigns the totals strip
// without refilling texts, and any exception is dropped.
void TLumoraMainForm::AboutToBlock() {
  if (!isVisible() || closing_) return;
  if (IdleWorkPending()) {
    ScheduleIdle();
    return;
  }
  try {
    AlignTotals(false);
  } catch (...) {
    // Re-aligning is retried at the next idle moment.
  }
}

void TLumoraMainForm::RunIdle() {
  // The flag is cleared first so that ScheduleIdle can queue again from inside this run.
  idleQueued_ = false;
  if (!isVisible() || closing_) return;
  seq_.Idle();
  // Visibility is checked again after seq_.Idle, so no timer is queued for a window that stopped
  // being visible during it. While a step or exit is still pending, the next idle moment runs
  // again.
  if (isVisible() && IdleWorkPending()) ScheduleIdle();
}

void TLumoraMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Only the first show, from the Created state, starts the sequence; later shows do not restart
  // it.
  if (seq_.State() == TStartupSequence::TState::Created) {
    seq_.Show();
    ScheduleIdle();
  }
}

void TLumoraMainForm::closeEvent(QCloseEvent* e) {
  // A close that arrives after closing began (from the destructor or a second request) is simply
  // accepted. Setting closing_ before seq_.Close stops AboutToBlock and RunIdle from acting during
  // the close.
  if (closing_) {
    e->accept();
    return;
  }
  closing_ = true;
  seq_.Close();
  e->accept();
}

// ---- TStartupHost ----------------------------------------------------------------------------

void TLumoraMainForm::InitTableLayer() { BFInit(2, kTableSlots); }
void TLumoraMainForm::DoneTableLayer() { BFDone(); }

bool TLumoraMainForm::RegisterStation(int& position, std::string& message) {
  // A result of zero means the station was registered. Any other code is turned into a message,
  // converted back to the code page Q expects.
  const int r = NetRegisterStation(LumoraConfig().DataPath(), &position);
  if (r == 0) return true;
  message = plat::Utf8ToCp1250(NetRegisterMessage(r));
  return false;
}

void TLumoraMainForm::ReleaseStation(int position) { NetReleaseStation(&position); }
void TLumoraMainForm::WriteNetUser(int position) {
  NetWriteUserEntry(LumoraConfig().DataPath(), position, LumoraConfig().UserName());
}
void TLumoraMainForm::ClearNetUser(int position) { NetClearUserEntry(LumoraConfig().DataPath(), position); }
void TLumoraMainForm::AssignTables() { ::AssignTables(); }

void TLumoraMainForm::LinkToData() {
  // Only NotLinked matters here: it requests an exit with kMsgLinkNotSet.
  if (::LinkToData(LumoraConfig(), PathesForm()) == TLinkOutcome::NotLinked) seq_.SetExit(kMsgLinkNotSet);
}

void TLumoraMainForm::LoginUser() {
  TDialogLoginUi ui(PwdForm());
  // The result's optional fields change an action's enablement only when present. A non-empty
  // ExitReason requests the program's exit.
  const TLoginResult r = ::LoginUser(LumoraConfig(), ui);
  if (r.AccessRightsAction) AcNastavitPristup->setEnabled(*r.AccessRightsAction);
  if (r.ChangeAgendaAction) AcNastavitPropojeni->setEnabled(*r.ChangeAgendaAction);
  if (!r.ExitReason.empty()) seq_.SetExit(r.ExitReason);
}

void TLumoraMainForm::ShowBox(const std::string& text, const std::string& caption, int kind) {
  // The box has a single OK button. It is parented to the window only while the window is visible.
  TVexMessageDlg box(Q(text), kind, MsgButtons({::BtnOk}), 0, isVisible() ? this : nullptr);
  box.setWindowTitle(Q(caption));
  box.exec();
}

void TLumoraMainForm::ShowInfo(const std::string& text, const std::string& caption) {
  ShowBox(text, caption, mkInformation);
}

void TLumoraMainForm::ShowError(const std::string& text, const std::string& caption) {
  ShowBox(text, caption, mkError);
}

// ---- Data view -------------------------------------------------------------------------------

void TLumoraMainForm::OpenDataView() {
  try {
    // Pending events other than user input are processed first, so paints happen before the long
    // opening work without letting the user act.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    BFOpen(kTabSetpVars);
    TLumoraConfig& cfg = LumoraConfig();
    ConfigureViewStores(kTabSetpVars, cfg.KonfigName(), BrowsDir());
    RestoreSizes();
    BuildPermittedWarehouses(cfg, permitted_);
    FillStatusBar();
    FillTree();
    filter_ = std::make_unique<TCardFilter>(cfg.KonfigName(), permitted_);
    // Because FillTree runs with TreeFocusChanged suppressed, the filter receives the tree's first
    // current item here instead.
    filter_->SetFocus(FocusedNode());  // known before the grid reads a row
    SetUpCardGrid(BrowserKarty->Browser(), *filter_);
    SetUpLevelsGrid(BrowserStavy->Browser(), SettingsStore(), TmpDir());
    BuildTotalsStrip();
    viewOpen_ = true;
    // viewOpen_ is set and the panels are shown before RefreshLevels. This way the levels grid is
    // no longer hidden and LevelsGridShown can report true.
    SetOpenLook(true);
    RefreshLevels(*this, cfg.KonfigName(), permitted_);
    TreeSkupiny->setFocus(Qt::OtherFocusReason);
  } catch (const std::exception& e) {
    // Any std::exception during opening becomes a requested exit, with kInitErrorPrefix in front
    // of its message.
    seq_.SetExit(kInitErrorPrefix + What(e));
  }
}

void TLumoraMainForm::CloseDataView() {
  // Focus moves to the toolbar before the tree and grids are hidden, so no hidden widget keeps
  // focus.
  TBToolbar->setFocus(Qt::OtherFocusReason);
  viewOpen_ = false;
  SetOpenLook(false);
  std::string firstError;
  // Each save step runs on its own. Only the first error message is kept, and the remaining
  // teardown still runs.
  auto step = [&](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      if (firstError.empty()) firstError = e.what();
    }
  };
  step([&] { SaveCardGrid(BrowserKarty->Browser()); });
  step([&] {
    BFBrowser& levels = BrowserStavy->Browser();
    // An active levels grid saves its layout. An inactive one is closed and its work table
    // dropped.
    if (levels.Active()) {
      SaveLevelsGrid(levels, SettingsStore());
    } else {
      levels.Close();
      DropWorkTable();
    }
  });
  filter_.reset();
  ClearTree();
  for (QLabel* l : TotalPanels) delete l;
  TotalPanels.clear();
  totals_.clear();
  StatusPanels[3]->clear();
  BFClose(kTabSetpVars);
  // The first error is thrown only after BFClose, so the table is closed whether or not a save
  // failed.
  if (!firstError.empty()) throw EAppError(firstError);
}

void TLumoraMainForm::FillStatusBar() {
  const TLumoraConfig& cfg = LumoraConfig();
  StatusPanels[0]->setText(Q(cfg.CompanyName()));
  StatusPanels[1]->setText(Q(cfg.YearLabel()));
  StatusPanels[3]->setText(Q(cfg.UserName()));
}

void TLumoraMainForm::FillTree() {
  // fillingTree_ suppresses TreeFocusChanged throughout. The catch resets it before rethrowing, so
  // a failed read does not leave the tree muted.
  fillingTree_ = true;
  ClearTree();
  std::vector<TTreeWarehouse> tree;
  try {
    tree = ReadWarehouseTree(LumoraConfig().KonfigName(), permitted_);
  } catch (...) {
    fillingTree_ = false;
    throw;
  }
  for (const TTreeWarehouse& w : tree) {
    // Each warehouse becomes a top-level node and each of its groups a child. Object records the
    // kind and number that FocusedNode and sorting read.
    auto* node = new TTreeSkupinyItem(TreeSkupiny, QStringList{Q(w.Name), QString::number(w.Number)});
    node->Object = {kNodeWarehouse, w.Number};
    for (const TTreeGroup& g : w.Groups) {
      auto* child = new TTreeSkupinyItem(node, QStringList{Q(g.Name), QString::number(g.Number)});
      child->Object = {kNodeGroup, g.Number};
      child->setIcon(0, TreeIcon(kIconGroup));
    }
    node->setIcon(0, TreeIcon(TreeNodeIcon(kNodeWarehouse, !w.Groups.empty(), false)));
  }
  if (TreeSkupiny->topLevelItemCount() > 0) {
    // sortColumn() is -1 when the tree was never sorted, in which case column 0 is used. The first
    // top-level item then becomes current.
    const int col = TreeSkupiny->sortColumn() < 0 ? 0 : TreeSkupiny->sortColumn();
    TreeSkupiny->sortItems(col, Qt::AscendingOrder);
    TreeSkupiny->setCurrentItem(TreeSkupiny->topLevelItem(0));
  }
  fillingTree_ = false;
}

void TLumoraMainForm::ClearTree() {
  // The old flag value is saved and restored, so clearing works inside FillTree (already set) and
  // alone from CloseDataView (reset afterwards).
  const bool was = fillingTree_;
  fillingTree_ = true;
  TreeSkupiny->clear();
  fillingTree_ = was;
}

TCardFocus TLumoraMainForm::FocusedNode() const {
  TCardFocus f;
  auto* item = static_cast<TTreeSkupinyItem*>(TreeSkupiny->currentItem());
  // With no current item, the default TCardFocus is returned with Focused left false.
  if (!item) return f;
  f.Focused = true;
  f.Kind = item->Object.Kind;
  // A group carries its own number and its parent's warehouse number; a warehouse sets only
  // Warehouse. Example: group 12 under warehouse 3 gives Warehouse 3 and Group 12.
  if (f.Kind == kNodeGroup) {
    f.Group = item->Object.Number;
    if (auto* parent = static_cast<TTreeSkupinyItem*>(item->parent())) f.Warehouse = parent->Object.Number;
  } else {
    f.Warehouse = item->Object.Number;
  }
  return f;
}

void TLumoraMainForm::TreeFocusChanged() {
  // Ignored while the tree is being filled, before OpenDataView made the filter, or while the
  // cards grid is inactive.
  if (fillingTree_ || !filter_) return;
  BFBrowser& cards = BrowserKarty->Browser();
  if (!cards.Active()) return;
  const TCardFocus f = FocusedNode();
  if (!f.Focused) {
    BrowserKarty->setVisible(false);
    return;
  }
  RunAction([&] {
    filter_->Install(f);
    SetCardIndexes(cards, f.Kind);
    BrowserKarty->setVisible(viewOpen_);
    // cardRowChanges_ shows whether Open fired OnChangeRow. If the count is unchanged (before 5,
    // still 5 after Open), CardRowChanged is called here so the levels refresh exactly once.
    const int before = cardRowChanges_;
    cards.Open();  // commits the new first entry and reads through the filter
    if (cardRowChanges_ == before) CardRowChanged();
  });
}

void TLumoraMainForm::CardRowChanged() {
  // The counter rises even while the view is closed, so the comparison in TreeFocusChanged stays
  // correct.
  ++cardRowChanges_;
  if (!viewOpen_) return;
  RunAction([&] { RefreshLevels(*this, LumoraConfig().KonfigName(), permitted_); });
}

// ---- TLevelsView -----------------------------------------------------------------------------

bool TLumoraMainForm::LevelsGridShown() {
  // Counts as shown only when the grid is active and not explicitly hidden.
  return BrowserStavy->Browser().Active() && !BrowserStavy->isHidden();
}
bool TLumoraMainForm::CardGridHasRows() {
  return BrowserKarty->Browser().Active() && BrowserKarty->Browser().RowCount() > 0;
}
void TLumoraMainForm::RefreshLevelsGrid() { BrowserStavy->Browser().Refresh(); }
int TLumoraMainForm::LevelsGridRowCount() { return BrowserStavy->Browser().RowCount(); }
// Hides the strip's inner widget, not its 28-pixel frame, so the layout height does not change.
void TLumoraMainForm::ShowTotalsStrip(bool show) { ScrollBoxCelkem->widget()->setVisible(show); }

// ---- Totals strip ----------------------------------------------------------------------------

std::vector<TTotalsColumn> TLumoraMainForm::LevelsColumnsNow() {
  // One entry per levels column, holding its width, alignment and caption, in grid order.
  const BFBrowser& b = BrowserStavy->Browser();
  std::vector<TTotalsColumn> cols;
  for (int c = 0; c < b.ColumnCount(); ++c)
    cols.push_back({b.ColumnWidth(c), b.ColumnAlignment(c), b.ColumnCaption(c)});
  return cols;
}

void TLumoraMainForm::BuildTotalsStrip() {
  for (QLabel* l : TotalPanels) delete l;
  TotalPanels.clear();
  const BFBrowser& b = BrowserStavy->Browser();
  // The first scrolled column is remembered so AlignTotals can tell whether the grid scrolled
  // since this layout.
  totalsFirstCol_ = b.FirstCol();
  totals_ = LayoutTotalsStrip(LevelsColumnsNow(), totalsFirstCol_, false);
  QWidget* strip = ScrollBoxCelkem->widget();
  for (size_t i = 0; i < totals_.size(); ++i) {
    auto* l = new QLabel(strip);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setFont(winui::MsSansSerif8(true));
    l->show();
    TotalPanels.push_back(l);
  }
  // Alignment code 1 means right and 2 means centred; any other value means left. Red panels get a
  // red text style.
  for (size_t i = 0; i < totals_.size(); ++i) {
    const TTotalsPanel& p = totals_[i];
    QLabel* l = TotalPanels[i];
    l->setGeometry(p.Left, p.Top, p.Width, p.Height);
    l->setAlignment(Qt::AlignVCenter | (p.Alignment == 1   ? Qt::AlignRight
                                        : p.Alignment == 2 ? Qt::AlignHCenter
                                                           : Qt::AlignLeft));
    l->setStyleSheet(p.Red ? "color: red" : "color: black");
  }
}

void TLumoraMainForm::AlignTotals(bool refill) {
  const BFBrowser& b = BrowserStavy->Browser();
  if (!b.Active()) return;
  const std::vector<TTotalsColumn> cols = LevelsColumnsNow();
  // The strip is compared with the current columns. Rebuild recreates the labels; Relayout moves
  // the existing ones.
  switch (CompareTotalsStrip(totals_, totalsFirstCol_, cols, b.FirstCol())) {
    case TTotalsAction::Rebuild: BuildTotalsStrip(); break;
    case TTotalsAction::Relayout: {
      const auto panels = LayoutTotalsStrip(cols, totalsFirstCol_, true);
      // If a relayout yields a different number of panels, the existing labels cannot be reused,
      // so the strip is rebuilt.
      if (panels.size() != TotalPanels.size()) {
        BuildTotalsStrip();
        break;
      }
      totals_ = panels;
      for (size_t i = 0; i < panels.size(); ++i) {
        const TTotalsPanel& p = panels[i];
        TotalPanels[i]->setGeometry(p.Left, p.Top, p.Width, p.Height);
        TotalPanels[i]->setAlignment(Qt::AlignVCenter | (p.Alignment == 1   ? Qt::AlignRight
                                                         : p.Alignment == 2 ? Qt::AlignHCenter
                                                                            : Qt::AlignLeft));
        TotalPanels[i]->setStyleSheet(p.Red ? "color: red" : "color: black");
      }
      break;
    }
    case TTotalsAction::Nothing: break;
  }
  if (!refill) return;
  const std::vector<std::string> texts = ReadTotalsTexts(b, totalsFirstCol_);
  // Only as many labels as there are both panels and texts are filled; extra labels keep their old
  // text.
  for (size_t i = 0; i < TotalPanels.size() && i < texts.size(); ++i) TotalPanels[i]->setText(Q(texts[i]));
}

// ---- Sizes -----------------------------------------------------------------------------------

void TLumoraMainForm::RestoreSizes() {
  TWidgetPlacement placement(*this);
  RestorePlacement(kMainFormName, placement, true);
  TSettingsStore& store = SettingsStore();
  TSettingsSection section(store, kMainFormName);
  // Saved splitter sizes are read with the current sizes as defaults.
  const int strom = store.GetInt(kPanelStromWidthKey, PanelHorni->sizes().value(0));
  const int dolni = store.GetInt(kPanelDolniHeightKey, PanelDolni->height());
  const int horni = PanelHorni->width();
  // The other pane gets what remains after the handle, never less than 1 pixel. Example: width
  // 643, tree 230, handle 3 gives 410.
  PanelHorni->setSizes({strom, std::max(horni - strom - PanelHorni->handleWidth(), 1)});
  const int total = SplitterHorizontalni->height();
  SplitterHorizontalni->setSizes({std::max(total - dolni - SplitterHorizontalni->handleWidth(), 1), dolni});
}

void TLumoraMainForm::SaveSizes() {
  TWidgetPlacement placement(*this);
  SavePlacement(kMainFormName, placement, true);
  TSettingsStore& store = SettingsStore();
  TSettingsSection section(store, kMainFormName);
  // Stores the tree width and the lower pane height, the same keys RestoreSizes reads.
  store.SetInt(kPanelStromWidthKey, PanelHorni->sizes().value(0));
  store.SetInt(kPanelDolniHeightKey, SplitterHorizontalni->sizes().value(1));
}

// ---- Actions ---------------------------------------------------------------------------------

template <class F>
void TLumoraMainForm::RunAction(F&& f) {
  // Any std::exception from the action is shown in an error box instead of reaching the event
  // loop.
  try {
    f();
  } catch (const std::exception& e) {
    ShowError(e.what(), kCaptionException);
  }
  // A step or an exit the action left pending runs at the next idle moment.
  if (isVisible() && IdleWorkPending()) ScheduleIdle();
}

void TLumoraMainForm::ChangeAgenda() {
  RunAction([&] {
    // The view is closed first, so a throw from CloseDataView skips the relink.
    CloseDataView();
    PathesForm().SetDataPathEditable(false);
    // Linked reassigns tables before reopening, and Kept reopens as it was. NotLinked requests an
    // exit and leaves the view closed; RunAction then schedules idle to carry it out.
    switch (::LinkToData(LumoraConfig(), PathesForm())) {
      case TLinkOutcome::Linked: ::AssignTables(); break;
      case TLinkOutcome::Kept: break;
      case TLinkOutcome::NotLinked: seq_.SetExit(kMsgLinkNotSet); return;
    }
    OpenDataView();
  });
}

void TLumoraMainForm::EditAccessRights() {
  RunAction([&] {
    CloseDataView();
    // The view stays closed while the user's warehouses are edited, and it is reopened so
    // permitted_ is rebuilt.
    EditUserWarehouses(this);
    OpenDataView();
  });
}

void TLumoraMainForm::Relogin() {
  RunAction([&] {
    CloseDataView();
    PwdForm().SetRelogin();
    // The view is not reopened here. Setting the login step makes IdleWorkPending true, so
    // RunAction's trailing check queues the idle run.
    seq_.SetStartupStep(TStartupSequence::StepLogin);
  });
}
