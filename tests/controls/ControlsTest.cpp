/*
 * Drives the modal message dialog from inside its own event loop. RunMessage queues the action on
 * a zero-delay timer, which can only fire once ShowMessageDlg's loop runs, and a five-second guard
 * closes a dialog the action left open. TypeKey delivers keys where a user's keyboard would.
 */
#include "ControlsTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include "GMessDlg.h"

int RunMessage(const char* text, int kind, unsigned buttons, int helpContext,
               const std::function<void(TVexMessageDlg&)>& act) {
  bool acted = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<TVexMessageDlg*>(QApplication::activeModalWidget());
    EXPECT_NE(dlg, nullptr) << "no message dialog is up";
    if (!dlg) return;
    // Keys go to the active window, as the user's keyboard would.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg, 2000));
    // acted stays false only when no modal dialog was found; a window that never became active
    // still gets the action.
    acted = true;
    act(*dlg);
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "the dialog did not close by itself";
      w->close();
    }
  });
  guard.start(5000);
  const int result = ShowMessageDlg(QString::fromUtf8(text), kind, buttons, helpContext);
  guard.stop();
  EXPECT_TRUE(acted);
  return result;
}

void TypeKey(TVexMessageDlg& dlg, int key, int modifiers, const char* text) {
  QWidget* target = QApplication::focusWidget();
  // Focus outside the dialog, or none at all, sends the key to the dialog itself.
  if (!target || target->window() != &dlg) target = &dlg;
  const auto mods = Qt::KeyboardModifiers(modifiers);
  if (text) {
    // Hand-built events carry the given text, which QTest::keyClick would otherwise derive from
    // the key code.
    QKeyEvent press(QEvent::KeyPress, key, mods, QString::fromUtf8(text));
    QKeyEvent release(QEvent::KeyRelease, key, mods, QString::fromUtf8(text));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  } else {
    QTest::keyClick(target, Qt::Key(key), mods);
  }
}
