// A window under a real X server: the message dialog comes up, answers Enter
// and the child process exits by itself.
#include "ControlsTest.h"
#include "GMessDlg.h"
#include "WinUi.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdio>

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

TEST(XvfbSmoke, MessageDialogRunsOnARealXServer) {
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfbRun.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
  if (!lsan.isEmpty()) lsan += QLatin1Char(':');
  env.insert(QStringLiteral("LSAN_OPTIONS"),
             lsan + QStringLiteral("suppressions=" LUMORA_SOURCE_DIR "/tests/controls/lsan-x11.supp"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(xvfbRun, {QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                        QStringLiteral("--xvfb-child")});
  ASSERT_TRUE(child.waitForStarted(10000));
  const bool finished = child.waitForFinished(60000);
  if (!finished) child.kill();
  const QByteArray out = child.readAll();
  ASSERT_TRUE(finished) << out.constData();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
}

}  // namespace
