// The current row of the dialogs' grids in the caption colours: an active
// window caption's while the grid has the input focus, an inactive one's
// otherwise, so the user sees which list the keys go to.
#pragma once

class TBrowserView;

// Installs the grid's cell colour event.
void CaptionColoursForCurrentRow(TBrowserView& view);
