// The toolbar of the program's dialogs ("Standardní funkce I."): buttons with
// an image and their text beside it, on the dialog's top edge. The images are
// drawn here, in the classic 16 x 16 style of the program's other pictures.
#pragma once

#include <QIcon>
#include <QString>

class QAction;
class QToolBar;
class QWidget;

enum class TToolImage { Close, Add, Delete, Ok, Back };

QIcon ToolImage(TToolImage image);
// A toolbar that cannot be moved or floated, captioned "Standardní funkce I.".
QToolBar* NewDialogToolbar(QWidget* parent);
// An action with image and text (an "&" marks its accelerator) on the toolbar.
QAction* AddToolAction(QToolBar* bar, TToolImage image, const QString& text);
