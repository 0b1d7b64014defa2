/*
 * Reads the permitted warehouse tree from the warehouse and group tables, drives the stock-card
 * table through a filter and range seeks chosen by the focused node, builds the card and levels
 * grids with their columns, index entries and stored layout, and lays out and fills the totals
 * strip. Each SetUp function opens its table and pairs with a Save function that stores the layout
 * and closes it; SaveLevelsGrid also drops the work table that SetUpLevelsGrid created. The totals
 * functions compare a built strip with the grid's current columns and read the total row from the
 * work table.
 */
#include "LumoraMainLogic.h"

#include <algorithm>
#include <cstdio>

#include "LumoraLevels.h"
#include "LumoraViewState.h"
#include "Platform.h"

// ---- Tree ----------------------------------------------------------------------------------

std::vector<TTreeWarehouse> ReadWarehouseTree(std::string_view konfigName,
                                              const TPermittedWarehouses& permitted) {
  // Both tables are opened in one call, and the TBFCloser closes them on return or when an
  // exception leaves the walk.
  const std::string tables = BFTables({kTabSkSezSkl, kTabSkSezSkp});
  if (BFOpen(tables) != 0) throw EAppError(kMsgCannotOpenWarehouses);
  TBFCloser close(tables);
  std::vector<TTreeWarehouse> tree;
  const TBFField wCislo = FieldByName(kTabSkSezSkl, fld::kCisloVx);
  const TBFField wNazev = FieldByName(kTabSkSezSkl, fld::kNazev);
  const TBFField gSklad = FieldByName(kTabSkSezSkp, fld::kSklad);
  const TBFField gCislo = FieldByName(kTabSkSezSkp, fld::kCisloVx);
  const TBFField gNazev = FieldByName(kTabSkSezSkp, fld::kNazev);
  // Without an index on "Sklad" no group could be found by its warehouse.
  const bool groupsIndexed = SetIndexByFields(kTabSkSezSkp, {fld::kSklad}) != kBFNoIndex;
  // Warehouses are walked in the table's first index when it has one, otherwise with kBFNoIndex.
  BFSetIdx(kTabSkSezSkl, BFIndexCount(kTabSkSezSkl) > 0 ? 0 : kBFNoIndex);

  // BFTop and BFNext return 0 while a record is current; any other value ends the walk.
  for (int r = BFTop(kTabSkSezSkl); r == 0; r = BFNext(kTabSkSezSkl)) {
    const auto w = static_cast<int32_t>(wCislo.AsInt());
    // A warehouse the configuration may not see is skipped with all its groups, so it never enters
    // the tree.
    if (!WarehousePermitted(konfigName, permitted, w)) continue;
    TTreeWarehouse node{w, wNazev.AsString(), {}};
    // The seek puts SkSezSkp on the first group of warehouse w, and the inner loop takes groups
    // while the cursor stays valid and Sklad still equals w. For example, the groups of warehouse
    // 3 stop at the first record of warehouse 4. Without an exact match the warehouse gets no
    // groups.
    if (groupsIndexed && BFSeekKey(kTabSkSezSkp, TBFSeekValue::Int(w)) == kBFMatchExact) {
      for (int g = 0; g == 0 && gSklad.AsInt() == w; g = BFNext(kTabSkSezSkp))
        node.Groups.push_back({static_cast<int32_t>(gCislo.AsInt()), gNazev.AsString()});
    }
    tree.push_back(std::move(node));
  }
  return tree;
}

// A group always gets kIconGroup. A warehouse shows the open icon only when it both has children
// and is expanded, so an expanded warehouse with no groups keeps the closed icon.
int TreeNodeIcon(uint8_t kind, bool hasChildren, bool expanded) {
  if (kind == kNodeGroup) return kIconGroup;
  return hasChildren && expanded ? kIconWarehouseOpen : kIconWarehouse;
}

// ---- Card filter ---------------------------------------------------------------------------

int TCardFilter::operator()() const {
  // A card whose description starts with a zero byte is rejected; this test comes first, so it
  // holds under any focus.
  if (TBFField(kTabSkSezZas, fPopis_).FirstByte() == 0) return kBFReject;
  // A limited configuration with no permitted warehouse ends the walk at once, so the grid shows
  // no cards.
  if (!IsDefaultKonfig(konfig_) && permitted_.empty()) return kBFAfterEnd;
  if (!focus_.Focused) return kBFAccept;
  // The table is walked in an index led by Sklad (then Skupina). A lower warehouse therefore means
  // the range is not reached yet, and a higher one means it is passed. With focus on warehouse 5,
  // a record of 4 is before start and a record of 6 is after end.
  const int64_t s = BFGetInt(kTabSkSezZas, fSklad_);
  if (s < focus_.Warehouse) return kBFBeforeStart;
  if (s > focus_.Warehouse) return kBFAfterEnd;
  // A warehouse node accepts every card of its warehouse; a group node also bounds Skupina the
  // same way.
  if (focus_.Kind != kNodeGroup) return kBFAccept;
  const int64_t g = BFGetInt(kTabSkSezZas, fSkupina_);
  if (g < focus_.Group) return kBFBeforeStart;
  if (g > focus_.Group) return kBFAfterEnd;
  return kBFAccept;
}

// Field numbers are read here because the table is open now. The range lambdas capture the
// warehouse, group and kind by value, so a later SetFocus does not move an installed range.
void TCardFilter::Install(const TCardFocus& focus) {
  focus_ = focus;
  fPopis_ = FieldByName(kTabSkSezZas, fld::kPopis).No();
  fSklad_ = FieldByName(kTabSkSezZas, fld::kSklad).No();
  fSkupina_ = FieldByName(kTabSkSezZas, fld::kSkupina).No();
  // With no focused node there is no top seek, only the record test.
  if (!focus_.Focused) {
    BFSetFilter(kTabSkSezZas, nullptr, [this] { return (*this)(); });
    return;
  }
  const TBFSeekValue w = TBFSeekValue::Int(focus_.Warehouse);
  const TBFSeekValue g = TBFSeekValue::Int(focus_.Group);
  const bool group = focus_.Kind == kNodeGroup;
  // The top seek jumps to the first card of {W} or {W, G} and the custom bottom seek to the last,
  // so the grid reaches the range without walking from the table's ends.
  BFSetFilter(
      kTabSkSezZas,
      [=] {
        return group ? BFSeekRangeTop(kTabSkSezZas, {w, g}) : BFSeekRangeTop(kTabSkSezZas, {w});
      },
      [this] { return (*this)(); });
  BFSetCustomBot(kTabSkSezZas, [=] {
    return group ? BFSeekRangeBot(kTabSkSezZas, {w, g}) : BFSeekRangeBot(kTabSkSezZas, {w});
  });
}

// ---- Card grid -----------------------------------------------------------------------------

const std::vector<TGridColumnDef>& CardColumns() {
  // Each column's CrossIndex equals its position, and Width 0 keeps the grid's default width.
  static const std::vector<TGridColumnDef> cols = {
      {fld::kCislo, "\310\355slo", 0, 0},                  // Číslo
      {fld::kPopis, "Popis z\341soby", 1, 0},              // Popis zásoby
      {fld::kZkrat, "Zkratka", 2, 0},                      //
      {fld::kUzivCode, "PLU", 3, 0},                       //
      {fld::kKatalog, "Katalogov\351 \350\355slo", 4, 0},  // Katalogové číslo
      {fld::kBarCode, "\310\341rov\375 k\363d", 5, 0},     // Čárový kód
      {fld::kZasobaVx, "Z\341soba", 6, 0},                 // Zásoba
      {fld::kCena01, "Prodejn\355 cena", 7, 0},            // Prodejní cena
  };
  return cols;
}

// Each key starts with Sklad (plus Skupina for a group) so the filter's range stays contiguous.
// For example, a group's kCena01 entry has the key Sklad, Skupina, Cena01.
std::vector<TCardIndexEntry> CardIndexEntries(uint8_t kind) {
  std::vector<TCardIndexEntry> list;
  for (const TGridColumnDef& c : CardColumns()) {
    TCardIndexEntry e{c.Title, {fld::kSklad}};
    if (kind == kNodeGroup) e.Fields.push_back(fld::kSkupina);
    e.Fields.push_back(c.Field);
    list.push_back(std::move(e));
  }
  return list;
}

// Entries keep the CardColumns order, and the first one the table has becomes current; if the
// first two are missing, the third entry's index is set. When none exist, the current index is
// left as it was and 0 is returned.
int SetCardIndexes(BFBrowser& grid, uint8_t kind) {
  grid.ClearIndexes();
  int added = 0;
  uint8_t first = kBFNoIndex;
  for (const TCardIndexEntry& e : CardIndexEntries(kind)) {
    // An index the installation's table lacks is not offered: record order
    // would break the contiguous range the filter relies on.
    const uint8_t no = IndexByFields(kTabSkSezZas, e.Fields);
    if (no == kBFNoIndex) continue;
    if (added++ == 0) first = no;
    grid.AddIndex(no, e.Title);
  }
  if (first != kBFNoIndex) BFSetIdx(kTabSkSezZas, first);
  return added;
}

void SetUpCardGrid(BFBrowser& grid, TCardFilter& filter) {
  // The table is opened before the try, so the catch closes only what this call opened.
  if (BFOpen(kTabSkSezZas) != 0) throw EAppError(kMsgCannotOpenStock);
  try {
    // The filter is installed with the focus SetFocus remembered, now that the open table lets it
    // read its field numbers.
    filter.Install(filter.Focus());
    // The Sklad, Skupina, Cislo index is set first and stays in use when SetCardIndexes finds none
    // of its entries.
    SetIndexByFields(kTabSkSezZas, {fld::kSklad, fld::kSkupina, fld::kCislo});
    grid.Table = kTabSkSezZas;
    for (const TGridColumnDef& c : CardColumns())
      grid.AddColumn(kTabSkSezZas, FieldByName(kTabSkSezZas, c.Field).No(), c.CrossIndex, c.Title);
    // Without a focused node the warehouse entries are offered.
    SetCardIndexes(grid, filter.Focus().Focused ? filter.Focus().Kind : uint8_t{kNodeWarehouse});
    // The stored layout and position are restored only once columns and entries exist, and the
    // grid opens last.
    RestoreColumnLayout(kGridKarty, grid);
    RestoreGridState(kGridKarty, grid);
    grid.Open();
  } catch (...) {
    grid.Close();
    BFClose(kTabSkSezZas);
    throw;
  }
}

void SaveCardGrid(BFBrowser& grid) {
  // Layout and position are stored only from an active grid, so a grid that never opened leaves
  // the stored settings alone; the close steps run either way.
  if (grid.Active()) {
    SaveColumnLayout(kGridKarty, grid);
    SaveGridState(kGridKarty, grid);
  }
  grid.Close();
  BFClose(kTabSkSezZas);
}

// ---- Levels grid ---------------------------------------------------------------------------

const std::vector<TGridColumnDef>& LevelsColumns() {
  static const std::vector<TGridColumnDef> cols = {
      {fld::kNazevSkl, "N\341zev skladu", 2, 180},  // Název skladu
      {fld::kZasoba, kStavZasobyTitle, 3, 75},      // Stav zásoby
      {fld::kRezervace, "Rezervace", 4, 75},        //
      {fld::kObjednano, "Objedn\341no", 5, 75},     // Objednáno
      {fld::kKProdeji, "K prodeji", 6, 75},         //
      {fld::kPredpok, "P\370edp.stav", 7, 75},      // Předp.stav
      {fld::kNazevMJ, "MJ", -1, 50},                //
      {fld::kSklad, "\310.skladu", 1, 0},           // Č.skladu
  };
  return cols;
}

// Entry 0 names no field, so the grid offers it with kBFNoIndex.
const std::vector<TLevelsIndexEntry>& LevelsIndexEntries() {
  static const std::vector<TLevelsIndexEntry> list = {
      {"bez \370azen\355", nullptr},        // bez řazení
      {"\310.skladu", fld::kSklad},         // Č.skladu
      {"N\341zev skladu", fld::kNazevSkl},  // Název skladu
      {"Z\341soba", fld::kZasoba},          // Zásoba
      {"Rezervace", fld::kRezervace},       //
      {"Objedn\341no", fld::kObjednano},    // Objednáno
      {"K prodeji", fld::kKProdeji},        //
      {"P\370edp.stav", fld::kPredpok},     // Předp.stav
  };
  return list;
}

// Column 2 and "Width" give "Col2_Width".
std::string LevelsColumnKey(int col, std::string_view what) {
  return "Col" + std::to_string(col) + "_" + std::string(what);
}

namespace {
// A stored layout is always read back as exactly eight columns, whatever count SaveLevelsGrid
// wrote.
constexpr int kStoredLevelsColumns = 8;
}

void SetUpLevelsGrid(BFBrowser& grid, TSettingsStore& store, const std::string& tmpDir) {
  // The work table is created, filtered and indexed before the grid binds to it; SaveLevelsGrid
  // drops it again.
  CreateWorkTable(tmpDir);
  InstallLevelsRowFilter();
  SetIndexByFields(kTabWork, {fld::kNazevSkl});
  grid.Table = kTabWork;
  for (const TLevelsIndexEntry& e : LevelsIndexEntries())
    grid.AddIndex(e.Field ? IndexByFields(kTabWork, {e.Field}) : kBFNoIndex, e.Title);

  bool stored = false;
  {
    // The section is released at the end of this block, before RestoreGridState runs.
    TSettingsSection section(store, kGridStavy);
    // Nastaveno marks that a layout was stored; without it, the default columns are added below.
    if (store.GetBool(kNastavenoKey, false)) {
      stored = true;
      const int fields = BFFieldCount(kTabWork);
      for (int d = 0; d < kStoredLevelsColumns; ++d) {
        uint8_t item = store.GetByte(LevelsColumnKey(d, "Item"), 0);
        // A number past the work table's fields would read beyond its record.
        if (item >= fields) item = 0;
        // Missing keys give field 0, cross index -1 and an empty caption. A missing width keeps
        // the width the grid just gave the column.
        grid.AddColumn(kTabWork, item, store.GetInt(LevelsColumnKey(d, "CrossIndex"), -1),
                       store.GetString(LevelsColumnKey(d, "Caption"), ""));
        const int col = grid.ColumnCount() - 1;
        grid.SetColumnWidth(col, store.GetInt(LevelsColumnKey(d, "Width"), grid.ColumnWidth(col)));
      }
    }
  }
  RestoreGridState(kGridStavy, grid);
  if (!stored) {
    for (const TGridColumnDef& c : LevelsColumns()) {
      grid.AddColumn(kTabWork, FieldByName(kTabWork, c.Field).No(), c.CrossIndex, c.Title);
      if (c.Width > 0) grid.SetColumnWidth(grid.ColumnCount() - 1, c.Width);
    }
  }
  grid.Open();
}

// Nastaveno and the column keys are written only while the grid is active, so a closed grid keeps
// the earlier stored layout. A grid of 8 columns writes the keys Col0_ to Col7_.
void SaveLevelsGrid(BFBrowser& grid, TSettingsStore& store) {
  {
    TSettingsSection section(store, kGridStavy);
    if (grid.Active()) {
      store.SetBool(kNastavenoKey, true);
      for (int c = 0; c < grid.ColumnCount(); ++c) {
        store.SetByte(LevelsColumnKey(c, "Item"), grid.ColumnItem(c));
        store.SetString(LevelsColumnKey(c, "Caption"), grid.ColumnCaption(c));
        store.SetInt(LevelsColumnKey(c, "CrossIndex"), grid.ColumnCrossIndex(c));
        store.SetInt(LevelsColumnKey(c, "Width"), grid.ColumnWidth(c));
      }
      SaveGridState(kGridStavy, grid);
    }
  }
  // The close and the drop run even when nothing was stored.
  grid.Close();
  DropWorkTable();
}

// ---- Totals strip --------------------------------------------------------------------------

std::vector<TTotalsPanel> LayoutTotalsStrip(const std::vector<TTotalsColumn>& cols, int firstCol, bool red) {
  // Each panel starts one pixel after the one before. From kTotalsFirstLeft 17, widths of 180 and
  // 75 put panels at 17 and 198.
  std::vector<TTotalsPanel> panels;
  int x = kTotalsFirstLeft;
  // A negative firstCol counts as 0.
  for (int c = std::max(firstCol, 0); c < static_cast<int>(cols.size()); ++c) {
    const TTotalsColumn& col = cols[static_cast<size_t>(c)];
    panels.push_back(
        {c, x, kTotalsTop, col.Width, kTotalsHeight, col.Alignment, red && col.Caption == kStavZasobyTitle});
    x += col.Width + 1;
  }
  return panels;
}

TTotalsAction CompareTotalsStrip(const std::vector<TTotalsPanel>& panels, int builtFirstCol,
                                 const std::vector<TTotalsColumn>& cols, int firstCol) {
  // A changed first column means different panels, so the strip is rebuilt rather than moved.
  if (firstCol != builtFirstCol) return TTotalsAction::Rebuild;
  // The wanted layout is built without red, because neither colour nor Top and Height are
  // compared.
  const std::vector<TTotalsPanel> want = LayoutTotalsStrip(cols, firstCol, false);
  // A change in count, such as a column added to the grid, needs a relayout.
  if (want.size() != panels.size()) return TTotalsAction::Relayout;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i].Left != panels[i].Left || want[i].Width != panels[i].Width ||
        want[i].Alignment != panels[i].Alignment)
      return TTotalsAction::Relayout;
  }
  return TTotalsAction::Nothing;
}

std::string TotalsText(char fieldType, const std::string& text, long double value) {
  // A character field gets a leading space and a real field a trailing one; any other type shows
  // empty.
  if (fieldType == 'C') return " " + text;
  if (fieldType != 'E') return {};
  char buf[64];
  // Zero of either sign prints as 0.00. A small negative such as -0.001 prints as -0.00 and is
  // turned into 0.00 below.
  std::snprintf(buf, sizeof buf, "%.2Lf", value == 0 ? 0.0L : value);
  std::string s = buf;
  if (s == "-0.00") s = "0.00";
  // The point becomes the locale's decimal separator, so 12.50 shows as 12,50 where that separator
  // is a comma.
  for (char& ch : s)
    if (ch == '.') ch = plat::LocaleSeparators().decimal;
  return s + " ";
}

std::vector<std::string> ReadTotalsTexts(const BFBrowser& grid, int firstCol) {
  std::vector<std::string> texts;
  const int n = grid.ColumnCount();
  // The result always holds one text per column from firstCol on, so every early return below
  // still gives the caller empty texts matching the panels.
  for (int c = std::max(firstCol, 0); c < n; ++c) texts.emplace_back();
  if (BFOpen(kTabWork) != 0) return texts;
  TBFCloser close(BFTables({kTabWork}));
  // The total row is the record whose Soucty is true; without that index or that record the texts
  // stay empty.
  if (SetIndexByFields(kTabWork, {fld::kSoucty}) == kBFNoIndex) return texts;
  if (BFSeekKey(kTabWork, TBFSeekValue::Bool(true)) != kBFMatchExact) return texts;
  for (int c = std::max(firstCol, 0), i = 0; c < n; ++c, ++i) {
    const uint8_t item = grid.ColumnItem(c);
    const char type = BFFieldType(kTabWork, item);
    // The column's field type decides whether its string or its real value is read; i counts
    // panels from 0 while c counts grid columns.
    texts[static_cast<size_t>(i)] = TotalsText(type, type == 'C' ? BFGetStr(kTabWork, item) : std::string(),
                                               type == 'E' ? BFGetExt(kTabWork, item) : 0.0L);
  }
  return texts;
}
