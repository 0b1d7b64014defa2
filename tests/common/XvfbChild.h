// For the tests that also run on a real X server: the test binary starts
// itself again under xvfb-run (with --xvfb-child) and reports how that ended.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <string>

namespace xvfbtest {

// Waits up to two seconds for a condition, processing events.
template <class F>
bool WaitUntil(F f) {
  for (int i = 0; i < 200 && !f(); ++i) QTest::qWait(10);
  return f();
}

inline bool HaveXvfb() { return !QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty(); }

// Runs this binary's X child under xvfb-run; "" when it ended with 0,
// otherwise what it printed and how it ended. The X libraries' own leaks are
// suppressed for LeakSanitizer.
inline std::string RunXvfbChild(const QStringList& args = {}) {
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
  if (!lsan.isEmpty()) lsan += QLatin1Char(':');
  env.insert(QStringLiteral("LSAN_OPTIONS"),
             lsan + QStringLiteral("suppressions=" LUMORA_SOURCE_DIR "/tests/controls/lsan-x11.supp"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(xvfbRun, QStringList{QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                                   QStringLiteral("--xvfb-child")} +
                           args);
  if (!child.waitForStarted(10000)) return "xvfb-run did not start";
  const bool finished = child.waitForFinished(60000);
  if (!finished) child.kill();
  const std::string out = child.readAll().toStdString();
  if (!finished) return "did not finish: " + out;
  if (child.exitStatus() != QProcess::NormalExit) return "crashed: " + out;
  if (child.exitCode() != 0) return "exit code " + std::to_string(child.exitCode()) + ": " + out;
  return {};
}

}  // namespace xvfbtest
