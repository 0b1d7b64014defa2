// View persistence: what the program remembers per user configuration about
// its grids and windows between runs.
//
//   grid state      settings table, section = grid name: "Last Index" (C),
//                   "ActRecNo" (L)
//   column layout   INI file BrowsDir + konfig + ".INI", section = grid name,
//                   one key per column: "<table file> $ <field>" =
//                   "<position> # <width>"
//   placement       the same INI file, section = window name: "Maximalizovano",
//                   "Left", "Top", "Width", "Height"
//
// No Qt here: grids are BFBrowser models, windows are reached through
// TPlacementWindow, which each window kind implements in its view library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bfbase.h"

class BFBrowser;
class TColAtrib;

// A window as placement sees it (frame position, client-independent size).
class TPlacementWindow {
 public:
  virtual ~TPlacementWindow() = default;
  virtual bool IsMaximized() const = 0;
  virtual void SetMaximized(bool maximized) = 0;
  virtual int Left() const = 0;
  virtual int Top() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetBounds(int left, int top, int width, int height) = 0;
  virtual int ScreenWidth() const = 0;
  virtual int ScreenHeight() const = 0;
};

// Points the settings store and the INI store at a user configuration: the
// settings slot, the first 8 characters of konfigName as settings key and
// INI file name, and the folder of the INI files (with its separator).
// Until the first call both use "Default".
void ConfigureViewStores(TBFTable settingsSlot, std::string_view konfigName, const std::string& browsDir);
// BrowsDir + konfig + ".INI" as configured.
std::string ViewIniFile();

// "Last Index" and "ActRecNo" (0 without rows); true when both were stored.
bool SaveGridState(std::string_view gridName, BFBrowser& grid);
// Makes the stored index current when the grid offers it and the table has
// it (255 always), then moves the table to a stored record number above 0.
// Call before the grid is opened. An "ActRecNo" holding non-numeric text
// raises ESettingConvert (the next save replaces it).
void RestoreGridState(std::string_view gridName, BFBrowser& grid);
// Column layout, then grid state; restoring starts with the grid state and
// moves each column known to the file to its position by ExchangeColumns.
void SaveColumnLayout(std::string_view gridName, BFBrowser& grid);
void RestoreColumnLayout(std::string_view gridName, BFBrowser& grid);

// The texts the stores hold (exposed for tests and tools): "Last Index" of
// the table's current index ("#255 Nesetrideno" without one), the index
// number read back from such a text (nullopt when it does not parse), and a
// column's key in the INI file ("<table file> $ <field>", or
// "Kalkulovane pole $ <field>" for a calculated column).
std::string GridIndexText(TBFTable t);
std::optional<int> GridIndexFromText(std::string_view text);
std::string ColumnKey(const TColAtrib& column);

void SavePlacement(std::string_view windowName, const TPlacementWindow& window, bool keepSize);
void RestorePlacement(std::string_view windowName, TPlacementWindow& window, bool keepSize);
