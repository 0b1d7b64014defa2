// Placeholder bodies: the stores are filled in by the view persistence work.
#include "LumoraViewState.h"

#include "LumoraSettings.h"

namespace {
std::string g_browsDir;
std::string g_konfig = "Default";
}  // namespace

void ConfigureViewStores(TBFTable settingsSlot, std::string_view konfigName, const std::string& browsDir) {
  g_konfig = std::string(konfigName.substr(0, kSettingsKeyLen));
  g_browsDir = browsDir;
  SettingsStore().Configure(settingsSlot, g_konfig);
}
std::string ViewIniFile() { return g_browsDir + g_konfig + ".INI"; }

bool SaveGridState(std::string_view, BFBrowser&) { return false; }
void RestoreGridState(std::string_view, BFBrowser&) {}
void SaveColumnLayout(std::string_view, BFBrowser&) {}
void RestoreColumnLayout(std::string_view, BFBrowser&) {}
void SavePlacement(std::string_view, const TPlacementWindow&, bool) {}
void RestorePlacement(std::string_view, TPlacementWindow&, bool) {}
