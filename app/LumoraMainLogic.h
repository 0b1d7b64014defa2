// The main window's table work, without a window: the warehouse and group
// tree as read from "SkSezSkl" and "SkSezSkp", the card filter the tree
// drives, the card grid's and the levels grid's columns and index entries,
// the levels grid's stored layout, and the totals strip's geometry and texts.
// LumoraMainFrm puts these on screen; the tests drive them headless.
//
// Texts are code page 1250 (see LumoraDefs.h for how literals are written).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Browmain.h"
#include "LumoraLogin.h"
#include "LumoraSettings.h"
#include "LumoraTables.h"

// ---- Texts (code page 1250) ------------------------------------------------------------

inline constexpr char kMainCaption[] =
    "Vexal - Stavy z\341sob na vybran\375ch skladech";  // Vexal - Stavy zásob na vybraných skladech
inline constexpr char kMsgCannotOpenWarehouses[] =
    "Nelze otev\370\355t datab\341zi sklad\371 nebo skladov\375ch skupin!";  // Nelze otevřít databázi skladů nebo skladových skupin!
inline constexpr char kClosedListCaption[] = "[seznam je uzav\370en]";  // [seznam je uzavřen]
inline constexpr char kVersionText[] = "Verze 1.3";
inline constexpr char kStavZasobyTitle[] = "Stav z\341soby";  // Stav zásoby

// Settings and grid names.
inline constexpr char kGridKarty[] = "BrowserKarty";
inline constexpr char kGridStavy[] = "BrowserStavy";
inline constexpr char kMainFormName[] = "LumoraMainForm";
inline constexpr char kPanelStromWidthKey[] = "PanelStrom_Width";
inline constexpr char kPanelDolniHeightKey[] = "PanelDolni_Height";
inline constexpr char kNastavenoKey[] = "Nastaveno";

// ---- Tree ----------------------------------------------------------------------------------

enum : uint8_t { kNodeWarehouse = 1, kNodeGroup = 2 };

// The object attached to every tree node.
struct TTreeSkupinyObject {
  uint8_t Kind = 0;    // kNodeWarehouse or kNodeGroup
  int32_t Number = 0;  // warehouse "Číslo" of "SkSezSkl", or group "Číslo" of "SkSezSkp"
};

struct TTreeGroup {
  int32_t Number = 0;
  std::string Name;  // "Název"
};
struct TTreeWarehouse {
  int32_t Number = 0;
  std::string Name;
  std::vector<TTreeGroup> Groups;  // in the order of "SkSezSkp"'s index on "Sklad"
};

// The warehouses the configuration may see, in the order of the first index
// of "SkSezSkl", each with its groups. Opens and closes "SkSezSkl" and
// "SkSezSkp" (also on an exception); raises EAppError
// kMsgCannotOpenWarehouses when they cannot be opened.
std::vector<TTreeWarehouse> ReadWarehouseTree(std::string_view konfigName,
                                              const TPermittedWarehouses& permitted);

// Tree icons: a group, a closed warehouse, an open warehouse with groups.
enum : int { kIconGroup = 0, kIconWarehouse = 2, kIconWarehouseOpen = 3 };
int TreeNodeIcon(uint8_t kind, bool hasChildren, bool expanded);

// ---- Card filter ---------------------------------------------------------------------------

// The node the card grid follows.
struct TCardFocus {
  bool Focused = false;
  uint8_t Kind = 0;       // of the focused node
  int32_t Warehouse = 0;  // the warehouse node's number, or the group's parent's
  int32_t Group = 0;      // group nodes only
};

// The filter of "SkSezZas" (slot 11) for the focused node: cards without a
// description never; nothing when a limited configuration may see no
// warehouse; otherwise the range of the node's warehouse (and group).
class TCardFilter {
 public:
  TCardFilter(std::string_view konfigName, const TPermittedWarehouses& permitted)
      : konfig_(konfigName), permitted_(permitted) {}
  // The current record of "SkSezZas": 0, 10, 20 or 30.
  int operator()() const;
  // The node changed: remembered, and filter and range seeks installed anew
  // on the open table (a range seek of {W} or {W, G} finds the node's first
  // and last card without walking from the table's start; with no node the
  // plain walk).
  void Install(const TCardFocus& focus);
  const TCardFocus& Focus() const { return focus_; }
  // Remembers the node for the next Install (the table not open yet).
  void SetFocus(const TCardFocus& focus) { focus_ = focus; }

 private:
  std::string konfig_;
  const TPermittedWarehouses& permitted_;
  TCardFocus focus_;
  uint8_t fPopis_ = kBFNoIndex, fSklad_ = kBFNoIndex, fSkupina_ = kBFNoIndex;
};

// ---- Card grid -----------------------------------------------------------------------------

struct TGridColumnDef {
  const char* Field;
  const char* Title;
  int CrossIndex;
  int Width;  // 0: the grid's default
};
// The eight columns over "SkSezZas", in order.
const std::vector<TGridColumnDef>& CardColumns();

struct TCardIndexEntry {
  const char* Title;
  std::vector<std::string> Fields;  // the index key, "Sklad" first
};
// The index entries for a node kind (group: "Sklad"+"Skupina"+..., otherwise
// "Sklad"+...).
std::vector<TCardIndexEntry> CardIndexEntries(uint8_t kind);

// Clears the grid's index entries, adds those of the node kind whose index
// the table has (IndexByFields), and makes entry 0's index current.
// Returns the number of entries added.
int SetCardIndexes(BFBrowser& grid, uint8_t kind);

// Opens "SkSezZas" (EAppError kMsgCannotOpenStock), installs the filter,
// binds the grid, adds the columns and the warehouse entries, restores the
// stored layout and position, and opens the grid.
void SetUpCardGrid(BFBrowser& grid, TCardFilter& filter);
// Stores the layout and position, closes the grid and "SkSezZas".
void SaveCardGrid(BFBrowser& grid);

// ---- Levels grid ---------------------------------------------------------------------------

// Default columns over the work table.
const std::vector<TGridColumnDef>& LevelsColumns();
struct TLevelsIndexEntry {
  const char* Title;
  const char* Field;  // nullptr: no index
};
const std::vector<TLevelsIndexEntry>& LevelsIndexEntries();

// CreateWorkTable in tmpDir, the row filter, the index on "NazevSkl", the
// index entries, the stored layout of section "BrowserStavy" or the default
// columns, the stored position, and Open.
void SetUpLevelsGrid(BFBrowser& grid, TSettingsStore& store, const std::string& tmpDir);
// Stores the layout while the grid is open ("Nastaveno", "Col%d_Item",
// "Col%d_Caption", "Col%d_CrossIndex", "Col%d_Width") and the position; then
// closes the grid and drops the work table.
void SaveLevelsGrid(BFBrowser& grid, TSettingsStore& store);
// "Col%d_" + what.
std::string LevelsColumnKey(int col, std::string_view what);

// ---- Totals strip --------------------------------------------------------------------------

struct TTotalsColumn {
  int Width = 0;
  uint8_t Alignment = 0;  // 0 left, 1 right, 2 centre
  std::string Caption;
};
struct TTotalsPanel {
  int Column = 0;  // the grid column the panel mirrors
  int Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t Alignment = 0;
  bool Red = false;  // text colour; black otherwise
  bool operator==(const TTotalsPanel&) const = default;
};
inline constexpr int kTotalsFirstLeft = 17;
inline constexpr int kTotalsTop = 6;
inline constexpr int kTotalsHeight = 18;

// One panel per column from firstCol on, from x = 17, each one pixel apart.
// red: the panel under a column titled "Stav zásoby" gets red text (the
// relayout pass), else every panel is black (the build).
std::vector<TTotalsPanel> LayoutTotalsStrip(const std::vector<TTotalsColumn>& cols, int firstCol, bool red);

enum class TTotalsAction { Nothing, Relayout, Rebuild };
// What the strip built for builtFirstCol needs now that the grid shows cols
// from firstCol: a rebuild when the first column changed, a relayout when a
// panel's left, width or alignment (or the panel count) no longer matches.
TTotalsAction CompareTotalsStrip(const std::vector<TTotalsPanel>& panels, int builtFirstCol,
                                 const std::vector<TTotalsColumn>& cols, int firstCol);

// The text of a totals panel for a field of type fieldType of the total row:
// " " + text for C, the value as "0.00 " for E, empty otherwise.
std::string TotalsText(char fieldType, const std::string& text, long double value);

// The texts of the total row for the grid's columns from firstCol on (the
// work table re-opened, the index on "Soucty", a seek of 1, closed again).
// Empty texts when there is no total row.
std::vector<std::string> ReadTotalsTexts(const BFBrowser& grid, int firstCol);
