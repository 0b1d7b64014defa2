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

#include <string>
#include <string_view>

#include "bfbase.h"

class BFBrowser;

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

bool SaveGridState(std::string_view gridName, BFBrowser& grid);
void RestoreGridState(std::string_view gridName, BFBrowser& grid);
void SaveColumnLayout(std::string_view gridName, BFBrowser& grid);
void RestoreColumnLayout(std::string_view gridName, BFBrowser& grid);

void SavePlacement(std::string_view windowName, const TPlacementWindow& window, bool keepSize);
void RestorePlacement(std::string_view windowName, TPlacementWindow& window, bool keepSize);
