// The grid under a real X server, where activation and focus are the X
// server's: the grid takes the focus from a click, moves with the keys, F9
// puts the focus into the index list and leaving it closes the panel again.
// Run as a child of xvfb-run (this binary started with --xvfb-child).
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BrowView.h"
#include "WinUi.h"
#include "XvfbChild.h"
#include "bfbase.h"

namespace {

using xvfbtest::WaitUntil;

int GridChild() {
  QTemporaryDir dir;
  if (BFInit(0, 255) != 0) return 20;
  if (BFAssign(3, dir.path().toStdString() + "/karty",
               [] {
                 BFDefField("Cislo", 'L');
                 BFDefField("Popis", 'C', 20);
                 BFDefIndex({0}, false);
                 BFDefIndex({1}, true);
               }) != 0 ||
      BFOpen(3) != 0)
    return 21;
  for (int i = 1; i <= 50; ++i) {
    BFClearBuffer(3);
    BFSetInt(3, 0, i);
    BFSetStr(3, 1, "P" + std::to_string(i));
    if (BFAppend(3) != 0) return 22;
  }
  int result = 0;
  {
    TBrowserView view;
    BFBrowser &b = view.Browser();
    b.Table = 3;
    b.AddColumn(3, 0, 0, "Cislo");
    b.AddColumn(3, 1, 1, "Popis");
    b.AddIndex(0, "Cislo");
    b.AddIndex(1, "Popis");
    b.SelectIndex(0);
    BFTop(3);
    view.resize(300, 250);
    view.show();
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view, 5000)) return 10;
    b.Open();
    const int row3 = view.RowTop(3) + 8;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(40, row3));
    if (!WaitUntil([&] { return view.hasFocus(); })) return 11;
    if (b.Row() != 3) return 12;
    QTest::keyClick(&view, Qt::Key_Down);
    if (b.Row() != 4) return 13;
    QTest::keyClick(&view, Qt::Key_F9);
    if (!WaitUntil([&] { return view.IndexList()->hasFocus(); })) return 14;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(40, view.RowTop(1) + 8));
    if (!WaitUntil([&] { return b.PanelMode() == 0 && view.hasFocus(); })) return 15;
    b.Close();
  }
  BFDone();
  return result;
}

}  // namespace

int XvfbChildMain(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  winui::InstallLook(app);
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return 4;
  QTimer::singleShot(20000, [] { std::_Exit(3); });
  return GridChild();
}

namespace {

TEST(XvfbGrid, ClicksKeysAndTheIndexListOnARealXServer) {
  if (!xvfbtest::HaveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  EXPECT_EQ(xvfbtest::RunXvfbChild(), "");
}

}  // namespace
