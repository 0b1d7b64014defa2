// Driving modal windows from a test: the action runs once the modal window
// is up; one still open after a few seconds is closed so that a failing test
// cannot hang.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace appui {

// Calls act(w) on the next modal window w other than `except` to come up.
inline void WhenModal(std::function<void(QWidget*)> act, QWidget* except = nullptr, int timeoutMs = 5000) {
  auto* timer = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* w = QApplication::activeModalWidget();
    *waited += 10;
    if (w && w != except && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (*waited > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      if (w) w->close();
    }
  });
  timer->start(10);
}

}  // namespace appui
