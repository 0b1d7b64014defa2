/*
 * Builds the dialogs' toolbar and its actions. ToolImage paints each icon by hand on a transparent
 * 16 x 16 pixmap. NewDialogToolbar makes a fixed toolbar that shows the text beside those icons.
 * AddToolAction puts the two together and gives each action the Alt+letter shortcut taken from the
 * "&" in its text.
 */
#include "DlgToolbarQt.h"

#include <QAction>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>

#include "WinUi.h"

QIcon ToolImage(TToolImage image) {
  QPixmap pm(16, 16);
  // The transparent fill lets the toolbar's background show wherever the picture leaves pixels
  // unpainted.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor red(192, 0, 0), green(0, 128, 0), blue(0, 0, 160);
  switch (image) {
    case TToolImage::Close:  // a door with an arrow out of it
      p.fillRect(QRect(2, 1, 8, 14), QColor(128, 64, 0));
      p.fillRect(QRect(3, 2, 6, 12), QColor(224, 160, 64));
      p.setPen(QPen(red, 2));
      p.drawLine(8, 8, 14, 8);
      p.drawLine(11, 5, 14, 8);
      p.drawLine(11, 11, 14, 8);
      break;
    case TToolImage::Add:  // a sheet with a green cross
      p.fillRect(QRect(1, 2, 10, 12), Qt::white);
      p.setPen(QColor(64, 64, 64));
      p.drawRect(QRect(1, 2, 10, 12));
      // The green cross is centred near (11, 9) on the sheet's right edge, so it stands out from
      // the sheet.
      p.fillRect(QRect(10, 4, 3, 11), green);
      p.fillRect(QRect(6, 8, 11, 3), green);
      break;
    case TToolImage::Delete:  // a sheet with a red cross
      p.fillRect(QRect(1, 2, 10, 12), Qt::white);
      p.setPen(QColor(64, 64, 64));
      p.drawRect(QRect(1, 2, 10, 12));
      p.setPen(QPen(red, 2.5));
      p.drawLine(7, 7, 14, 14);
      p.drawLine(14, 7, 7, 14);
      break;
    case TToolImage::Ok:  // a tick
      p.setPen(QPen(green, 3));
      p.drawLine(2, 8, 6, 13);
      p.drawLine(6, 13, 14, 3);
      break;
    case TToolImage::Back:  // an arrow to the left
      p.setPen(QPen(blue, 3));
      p.drawLine(3, 8, 14, 8);
      p.drawLine(3, 8, 8, 3);
      p.drawLine(3, 8, 8, 13);
      break;
  }
  return QIcon(pm);
}

QToolBar* NewDialogToolbar(QWidget* parent) {
  auto* bar = new QToolBar(QString::fromUtf8("Standardní funkce I."), parent);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->setFont(winui::MsSansSerif8());
  return bar;
}

QAction* AddToolAction(QToolBar* bar, TToolImage image, const QString& text) {
  // The action is created with the bar as its parent.
  auto* a = new QAction(ToolImage(image), text, bar);
  // The button shows the text without its "&"; the accelerator stays (Alt+letter).
  a->setShortcut(QKeySequence::mnemonic(text));
  // The accelerator works anywhere in the dialog's window, not only while the toolbar has the
  // focus.
  a->setShortcutContext(Qt::WindowShortcut);
  bar->addAction(a);
  return a;
}
