// Helpers shared by the controls tests.
#pragma once

#include <functional>

class TVexMessageDlg;

// Shows a message modally and, once it is up, hands it to act (which should
// end it). A dialog still open after a few seconds is closed so that a
// failing test cannot hang. Returns ShowMessageDlg's result.
int RunMessage(const char* text, int kind, unsigned buttons, int helpContext,
               const std::function<void(TVexMessageDlg&)>& act);

// Sends a key press and release where the user's keyboard would: to the
// focused widget of the dialog, or to the dialog itself.
void TypeKey(TVexMessageDlg& dlg, int key, int modifiers = 0, const char* text = nullptr);

// The X server smoke child (re-executed under xvfb-run).
int XvfbChildMain(int argc, char** argv);
