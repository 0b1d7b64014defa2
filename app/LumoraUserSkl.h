// The user warehouse configuration's work on "UserSkl": which warehouses a
// user configuration sees in an agenda, adding picked warehouses (or
// refreshing their stored names) and deleting them. The dialog and the
// picker (UserConfigFrm, SelectSkladyFrm) are views over these.
//
// Strings are code page 1250 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LumoraLevels.h"
#include "LumoraTables.h"

inline constexpr char kMsgCannotOpenWarehouseList[] =
    "Nelze otev\370\355t seznam sklad\371!";  // Nelze otevřít seznam skladů!
inline constexpr char kMsgCannotAddWarehouse[] =
    "Nelze p\370idat sklad u\236ivateli!";  // Nelze přidat sklad uživateli!
inline constexpr char kMsgConfirmDeleteWarehouses[] =
    "Opravdu si p\370ejete vymazat ozna\350en\351 sklady?";  // Opravdu si přejete vymazat označené sklady?

class BFBrowser;

// Names under which the dialog and the picker keep their state.
inline constexpr char kUserConfigFormName[] = "UserConfigForm";
inline constexpr char kSelectSkladyFormName[] = "SelectSkladyForm";
inline constexpr char kPanelUsersWidth[] = "PanelUsers_Width";
inline constexpr char kGridUsers[] = "BrowserUsers";
inline constexpr char kGridSklady[] = "BrowserSklady";
inline constexpr char kGridPicker[] = "BrowserSklady2";

// Opens "Pristup" and "UserSkl" together; raises EAppError
// kMsgCannotOpenAccess when that fails.
void OpenUserConfigTables();

// The dialog's grids and the picker's, columns and index entries as the
// windows show them. The tables must be open. The users grid neither marks
// rows nor offers its index chooser; the warehouse grid marks rows.
void SetupUsersGrid(BFBrowser& grid);
void SetupUserWarehousesGrid(BFBrowser& grid);
// The picker's grid over the warehouse list in slot.
void SetupPickerGrid(BFBrowser& grid, TBFTable slot);

// Restores a grid's column layout and state under its name and opens it.
void RestoreAndOpenGrid(std::string_view name, BFBrowser& grid);
// Saves a grid's column layout and state under its name and closes it.
// Never raises (it runs while an exception may be on its way out).
void SaveAndCloseGrid(std::string_view name, BFBrowser& grid) noexcept;

// The picker's result: the "Číslo" of every marked record that can still be
// read (and the marks are cleared), or of the current record when none is
// marked; empty without rows. The grid's table is the warehouse list.
std::vector<int32_t> PickedWarehouses(BFBrowser& grid);

// The confirmed deletion in the dialog's warehouse grid: the marked records
// (then unmarked) or the current one; the grid is refreshed. Returns how many
// were deleted; nothing happens without rows.
int DeleteWarehouseRows(BFBrowser& grid);

// The filter of "UserSkl" in the dialog: while hasUsers() is false every
// record; otherwise the records of the configuration of the current
// "Pristup" record (its first 8 characters) in the agenda. Both tables must
// be open.
TBFFilterProc SelectedUserFilter(std::string agendaCode, std::function<bool()> hasUsers);

// "SkSezSkl" open for the span of an addition; raises EAppError
// kMsgCannotOpenWarehouseList when it cannot be opened.
class TWarehouseListOpen {
 public:
  TWarehouseListOpen();
  ~TWarehouseListOpen();
  TWarehouseListOpen(const TWarehouseListOpen&) = delete;
  TWarehouseListOpen& operator=(const TWarehouseListOpen&) = delete;
};

// Adds the warehouse to the configuration in the agenda, or refreshes the
// stored name when it is there already (no duplicates arise). The name comes
// from "SkSezSkl" ("[sklad nenalezen]" when the number is not there).
// "UserSkl" must be open with its index on Agenda+KonfigName+Sklad current
// and "SkSezSkl" open. Raises kMsgCannotAddWarehouse when the record cannot
// be written.
void AddUserWarehouse(std::string_view agendaCode, std::string_view konfig, int32_t number);

// Re-opens "UserSkl" and adds the numbers in order; a failure raises and the
// numbers after it are not added. "SkSezSkl" must be open.
void AddUserWarehouses(std::string_view agendaCode, std::string_view konfig,
                       const std::vector<int32_t>& numbers);

// Deletes the marked records of "UserSkl" (those that can still be reached),
// or the current record when none is marked. Returns how many were deleted.
int DeleteUserWarehouses(const std::vector<int32_t>& marked);
