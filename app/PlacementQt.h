// TPlacementWindow over a top-level QWidget: frame position, window size,
// and the size of the screen the window is on (the primary one before it
// has been shown).
#pragma once

#include "LumoraViewState.h"

class QWidget;

class TWidgetPlacement : public TPlacementWindow {
 public:
  explicit TWidgetPlacement(QWidget& w) : w_(w) {}
  bool IsMaximized() const override;
  void SetMaximized(bool maximized) override;
  int Left() const override;
  int Top() const override;
  int Width() const override;
  int Height() const override;
  void SetBounds(int left, int top, int width, int height) override;
  int ScreenWidth() const override;
  int ScreenHeight() const override;

 private:
  QWidget& w_;
};
