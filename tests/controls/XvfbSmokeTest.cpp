// Windows under a real X server, where a window manager-less X decides
// activation and focus: the message dialog comes up, answers Enter and the
// child process exits by itself; a date field keeps the focus while its
// calendar pop-up is open and gets it back after its error message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>
#include <cstring>

#include "ControlsTest.h"
#include "Edit.h"
#include "GMessDlg.h"
#include "PREVDtTm.h"
#include "WinUi.h"
#include "XvfbChild.h"

namespace {

using xvfbtest::WaitUntil;

int FieldsChild() {
  SetEdDateToday(EncodeDate(10, 12, 2026));
  QWidget window;
  auto* field = new TEdDate(&window);
  auto* other = new QLineEdit(&window);
  field->move(10, 10);
  other->setGeometry(10, 40, 120, 21);
  window.resize(200, 80);
  window.show();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window, 5000)) return 10;
  field->setFocus(Qt::TabFocusReason);
  if (!WaitUntil([&] { return field->hasFocus(); })) return 11;
  // The pop-up opens without taking the focus or the activation.
  QTest::mouseClick(field, Qt::RightButton, {}, QPoint(5, 5));
  TEdDateCalendar* cal = field->Calendar();
  if (!cal || !WaitUntil([&] { return cal->isVisible(); })) return 12;
  QTest::qWait(200);
  if (!field->hasFocus() || QApplication::activeWindow() != &window) return 13;
  QTest::mouseClick(cal, Qt::LeftButton, {}, QPoint(20, 150));  // "Dnes"
  if (field->GetDate() != EncodeDate(10, 12, 2026) || field->Calendar()) return 14;
  // A wrong date: the message comes up modal; Escape closes it and the field
  // has the focus again.
  QTest::keyClick(field, Qt::Key_Home);
  QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, "3.0");
  bool shown = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<TVexMessageDlg*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible() || shown) return;
    shown = true;
    TypeKey(*dlg, Qt::Key_Escape);
  });
  poll.start(20);
  other->setFocus(Qt::TabFocusReason);
  if (!WaitUntil([&] { return shown; })) return 15;
  if (!WaitUntil([&] { return field->hasFocus(); })) return 16;
  return 0;
}

}  // namespace

int XvfbChildMain(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  winui::InstallLook(app);
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    std::fprintf(stderr, "not on X: %s\n", qPrintable(QGuiApplication::platformName()));
    return 4;
  }
  // Give up rather than hang when no dialog shows up.
  QTimer::singleShot(20000, [] { std::_Exit(3); });
  if (argc > 2 && std::strcmp(argv[2], "fields") == 0) return FieldsChild();
  QTimer::singleShot(300, [] {
    auto* dlg = qobject_cast<TVexMessageDlg*>(QApplication::activeModalWidget());
    if (!dlg) std::_Exit(5);
    if (!dlg->isVisible() || dlg->size() != dlg->Layout().clientSize) std::_Exit(6);
    TypeKey(*dlg, Qt::Key_Return);
  });
  const int r = ShowMessageDlg(QString::fromUtf8("Zkouška okna na X serveru."), mkInformation,
                               MsgButtons({BtnOk, BtnCancel}), 0);
  return r == mrOk ? 0 : 7;
}

namespace {

using xvfbtest::HaveXvfb;
using xvfbtest::RunXvfbChild;

TEST(XvfbSmoke, MessageDialogRunsOnARealXServer) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  EXPECT_EQ(RunXvfbChild({}), "");
}

TEST(XvfbSmoke, DateFieldKeepsTheFocusAroundItsPopUpAndMessage) {
  if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  EXPECT_EQ(RunXvfbChild({QStringLiteral("fields")}), "");
}

}  // namespace
