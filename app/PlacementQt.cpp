/*
 * Adapts a QWidget to TPlacementWindow, so the shared placement code can read and set a Qt
 * window's state, position and size. Each method passes straight to the widget, and the screen
 * size comes from the widget's screen, then the primary screen, then a fixed 1024 x 768.
 */
#include "PlacementQt.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
QSize ScreenSize(const QWidget& w) {
  const QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  // Without any screen, 1024 x 768 is used so that placement still has a size to check against and
  // centre in.
  return s ? s->size() : QSize(1024, 768);
}
}  // namespace

bool TWidgetPlacement::IsMaximized() const { return w_.isMaximized(); }
void TWidgetPlacement::SetMaximized(bool maximized) {
  // Only the maximized flag is changed; other state flags such as minimized are kept.
  if (maximized) w_.setWindowState(w_.windowState() | Qt::WindowMaximized);
  else w_.setWindowState(w_.windowState() & ~Qt::WindowMaximized);
}
// Position is the frame's (what the user drags); size is the client area's,
// which is what resize() takes back.
int TWidgetPlacement::Left() const { return w_.x(); }
int TWidgetPlacement::Top() const { return w_.y(); }
int TWidgetPlacement::Width() const { return w_.width(); }
int TWidgetPlacement::Height() const { return w_.height(); }
void TWidgetPlacement::SetBounds(int left, int top, int width, int height) {
  w_.resize(width, height);
  w_.move(left, top);
}
int TWidgetPlacement::ScreenWidth() const { return ScreenSize(w_).width(); }
int TWidgetPlacement::ScreenHeight() const { return ScreenSize(w_).height(); }
