/*
 * Installs a cell colour callback that colours only the grid's current row, using active caption
 * colours while the view has focus and inactive ones otherwise.
 */
#include "GridColoursQt.h"

#include "BrowView.h"
#include "WinUi.h"

void CaptionColoursForCurrentRow(TBrowserView& view) {
  TBrowserView* v = &view;
  view.Browser().OnCellColor = [v](BFBrowser* sender, int, int row) {
    if (row != sender->Row()) return;
    using R = winui::SysColorRole;
    const bool focused = v->hasFocus();
    v->CellBackground = winui::SysColor(focused ? R::ActiveCaption : R::InactiveCaption);
    v->CellText = winui::SysColor(focused ? R::CaptionText : R::InactiveCaptionText);
  };
}
