// Grid state goes to the settings table, column layout and placement to the
// configuration's INI file. Both stores forgive what they cannot use: a key
// that is missing or a text that does not parse leaves the grid or window as
// it is, so a damaged file never stops a window from opening. The one
// exception is the settings store's own rule that an integer setting holding
// non-numeric text raises ESettingConvert ("ActRecNo" here); the callers run
// inside handlers that show it, and the next save overwrites the bad value.
#include "LumoraViewState.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "Browmain.h"
#include "LumoraSettings.h"
#include "Platform.h"

namespace {
// Folder of the INI files, joined to the configuration name by plain concatenation, so it must
// already end with a separator; it stays empty until ConfigureViewStores runs, and ViewIniFile
// then yields just "Default.INI".
std::string g_browsDir;
// Serves both as the settings key and as the INI file's base name, so the two stores always follow
// the same configuration.
std::string g_konfig = "Default";

constexpr char kLastIndex[] = "Last Index";
constexpr char kActRecNo[] = "ActRecNo";
// Also the text GridIndexFromText turns back into the no-index number: characters 1 to 3 of "#255
// Nesetrideno" are "255".
constexpr char kUnsorted[] = "#255 Nesetrideno";
constexpr char kCalculated[] = "Kalkulovane pole";
constexpr char kKeySep[] = " $ ";
// RestoreColumnLayout skips exactly three characters past this separator to reach the width, so
// its length is fixed at three.
constexpr char kValueSep[] = " # ";
constexpr char kMaximized[] = "Maximalizovano";
constexpr char kYes[] = "Ano";
constexpr char kNo[] = "Ne";

// A decimal integer with an optional sign, surrounding blanks allowed;
// nothing else.
std::optional<int> ParseInt(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // std::from_chars accepts a leading '-' but not a '+', so the plus is dropped by hand; blanks
  // are trimmed before this, so "+ 5" still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Empty text, an out-of-range number and trailing characters all give nullopt: " 12 " gives 12,
  // while "12px" and "99999999999" give nothing.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Section names are cut to 20 characters, so two grid or window names that share their first 20
// characters share one INI section.
std::string Section(std::string_view name) { return std::string(name.substr(0, 20)); }

// Text that does not parse, including an empty value, gives nullopt and so leaves the caller's
// value alone.
std::optional<int> IniInt(const std::string& file, const std::string& section, const char* key) {
  return ParseInt(plat::IniRead(file, section, key));
}

}  // namespace

void ConfigureViewStores(TBFTable settingsSlot, std::string_view konfigName, const std::string& browsDir) {
  // The name is cut to kSettingsKeyLen characters before it is stored, so the settings key and the
  // INI file name use the same shortened text.
  g_konfig = std::string(konfigName.substr(0, kSettingsKeyLen));
  g_browsDir = browsDir;
  SettingsStore().Configure(settingsSlot, g_konfig);
}
std::string ViewIniFile() { return g_browsDir + g_konfig + ".INI"; }

std::string GridIndexText(TBFTable t) {
  const uint8_t idx = BFGetIdx(t);
  if (idx == kBFNoIndex) return kUnsorted;
  // Blanks pad the number to three characters plus one blank, so the digits always sit in
  // characters 1 to 3: index 3 on fields A and B gives "#3   A + B", and index 12 gives "#12
  // ...".
  std::string text = "#" + std::to_string(idx) + " ";
  if (idx < 100) text += ' ';
  if (idx < 10) text += ' ';
  bool first = true;
  // BFIndexFields holds one field number per character, which is cast back to a field number to
  // look up its name.
  for (const char f : BFIndexFields(t, idx)) {
    if (!first) text += " + ";
    first = false;
    text += BFFieldName(t, static_cast<uint8_t>(f));
  }
  return text;
}

// Reads characters 1 to 3 without their blanks: "#3   A + B" gives 3, "#" or an empty text gives
// nullopt, and any field names after them are never looked at.
std::optional<int> GridIndexFromText(std::string_view text) {
  std::string digits;
  for (char c : text.substr(std::min<size_t>(1, text.size()), 3))
    if (c != ' ') digits += c;
  return ParseInt(digits);
}

std::string ColumnKey(const TColAtrib& c) {
  std::string table;
  // Calculated columns (FieldType 'X') are keyed under the fixed kCalculated label instead of a
  // table name.
  if (c.FieldType == 'X') {
    table = kCalculated;
  } else {
    table = BFTableName(c.Table);
    // Drive and folder are cut off, so "C:\data\STOCK.DAT" becomes "STOCK.DAT" and the key stays
    // the same when the data moves to another folder.
    const size_t slash = table.find_last_of("\\/:");
    if (slash != std::string::npos) table.erase(0, slash + 1);
  }
  return table + kKeySep + c.FieldName;
}

bool SaveGridState(std::string_view gridName, BFBrowser& grid) {
  TSettingsStore& store = SettingsStore();
  // The section object stays alive across both writes, which go under gridName.
  TSettingsSection section(store, gridName);
  // A row outside the grid, as in an empty grid, stores 0, and RestoreGridState ignores 0.
  const int32_t rec = grid.Row() >= 0 && grid.Row() < grid.RowCount() ? grid.RowRecNo(grid.Row()) : 0;
  // Both writes are made before they are combined, so a failed first write does not skip the
  // second one.
  const bool index = store.WriteSetting(kLastIndex, 'C', GridIndexText(grid.Table));
  const bool recNo = store.WriteSetting(kActRecNo, 'L', rec);
  return index && recNo;
}

void RestoreGridState(std::string_view gridName, BFBrowser& grid) {
  TSettingsStore& store = SettingsStore();
  TSettingsSection section(store, gridName);
  // Starts as the string alternative, which std::get reads below.
  TSettingValue text = std::string();
  if (store.ReadSetting(kLastIndex, 'C', text)) {
    const std::optional<int> idx = GridIndexFromText(std::get<std::string>(text));
    // A stored index is used only when it parsed, fits a byte, is offered by the grid's combo, and
    // is either the no-index value or below the table's index count; "#7" with five indexes is
    // ignored.
    if (idx && *idx >= 0 && *idx <= 255 && grid.IndexCombo().Find(static_cast<uint8_t>(*idx)) >= 0 &&
        (*idx == kBFNoIndex || *idx < BFIndexCount(grid.Table)))
      BFSetIdx(grid.Table, static_cast<uint8_t>(*idx));
  }
  TSettingValue rec = int32_t{0};
  if (store.ReadSetting(kActRecNo, 'L', rec) && std::get<int32_t>(rec) > 0)
    BFGo(grid.Table, std::get<int32_t>(rec));
}

void SaveColumnLayout(std::string_view gridName, BFBrowser& grid) {
  const std::string file = ViewIniFile(), section = Section(gridName);
  for (int i = 0; i < grid.ColumnCount(); ++i) {
    const TColAtrib& c = *grid.Columns()[static_cast<size_t>(i)];
    // The value is position, then width: the third column at width 80 is stored as "2 # 80".
    plat::IniWrite(file, section, ColumnKey(c), std::to_string(i) + kValueSep + std::to_string(c.Width));
  }
  // Layout is written first and grid state last; RestoreColumnLayout reverses this order.
  SaveGridState(gridName, grid);
}

void RestoreColumnLayout(std::string_view gridName, BFBrowser& grid) {
  // Grid state comes first, because RestoreGridState must run before the grid is opened.
  RestoreGridState(gridName, grid);
  const std::string file = ViewIniFile(), section = Section(gridName);
  std::vector<const TColAtrib*> cols;
  // The column pointers are copied first, because ExchangeColumns reorders grid.Columns() during
  // the loop; going through the copy visits each column exactly once.
  for (const auto& c : grid.Columns()) cols.push_back(c.get());
  const int count = static_cast<int>(cols.size());
  for (const TColAtrib* c : cols) {
    const std::string value = plat::IniRead(file, section, ColumnKey(*c));
    const size_t sep = value.find(kValueSep);
    if (sep == std::string::npos) continue;
    int live = 0;
    while (live < count && grid.Columns()[static_cast<size_t>(live)].get() != c) ++live;
    if (live == count) continue;
    // Width and position are read independently: "x # 80" still sets the width, while "2 # wide"
    // only moves the column.
    if (const std::optional<int> width = ParseInt(std::string_view(value).substr(sep + 3)))
      grid.SetColumnWidth(live, *width);
    // A missing or out-of-range position becomes -1 and moves nothing. "2 # 80" for the column now
    // at 0 swaps columns 0 and 2, and a later column in the loop may move the displaced one again.
    const int pos = ParseInt(std::string_view(value).substr(0, sep)).value_or(-1);
    if (pos >= 0 && pos < count) grid.ExchangeColumns(live, pos);
  }
}

void SavePlacement(std::string_view windowName, const TPlacementWindow& window, bool keepSize) {
  const std::string file = ViewIniFile(), section = Section(windowName);
  // Stored as "Ano" or "Ne"; RestorePlacement ignores any other text.
  plat::IniWrite(file, section, kMaximized, window.IsMaximized() ? kYes : kNo);
  plat::IniWrite(file, section, "Left", std::to_string(window.Left()));
  plat::IniWrite(file, section, "Top", std::to_string(window.Top()));
  // Without keepSize only the position is stored, and the window keeps its own size on restore.
  if (keepSize) {
    plat::IniWrite(file, section, "Width", std::to_string(window.Width()));
    plat::IniWrite(file, section, "Height", std::to_string(window.Height()));
  }
}

void RestorePlacement(std::string_view windowName, TPlacementWindow& window, bool keepSize) {
  const std::string file = ViewIniFile(), section = Section(windowName);
  const std::string max = plat::IniRead(file, section, kMaximized);
  // Any other text, including a missing key, leaves the maximized state unchanged.
  if (max == kYes) window.SetMaximized(true);
  else if (max == kNo) window.SetMaximized(false);
  // A maximized window keeps the bounds the system gives it, so the stored position and size are
  // not applied.
  if (window.IsMaximized()) return;
  const std::optional<int> left = IniInt(file, section, "Left"), top = IniInt(file, section, "Top");
  // Without keepSize the current size fills width and height, so only the position can be missing.
  std::optional<int> width = window.Width(), height = window.Height();
  if (keepSize) {
    width = IniInt(file, section, "Width");
    height = IniInt(file, section, "Height");
  }
  const int sw = window.ScreenWidth(), sh = window.ScreenHeight();
  // Only the far edges are checked: a stored left or top past the screen size rejects the whole
  // set, while negative values are accepted.
  if (left && top && width && height && *left < sw && *top < sh) {
    window.SetBounds(*left, *top, *width, *height);
    return;
  }
  // Fallback centres the window at its current size: on a 1920-wide screen an 800-wide window gets
  // left (1920 - 800) / 2 = 560.
  window.SetBounds((sw - window.Width()) / 2, (sh - window.Height()) / 2, window.Width(), window.Height());
}
