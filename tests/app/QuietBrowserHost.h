// A browser host that draws nothing and answers every message with "yes",
// keeping the messages: the model's own work without a view, for the
// application tests and benchmarks.
#pragma once

#include <string>
#include <vector>

#include "Browmain.h"

namespace apptest {

class TQuietBrowserHost : public TBrowserHost {
 public:
  std::vector<std::string> messages;
  void SetTimer(TBrowTimer, int, bool) override {}
  void KillTimer(TBrowTimer) override {}
  void Repaint() override {}
  void RepaintRow(int) override {}
  void RepaintMarkCounter() override {}
  void UpdateScrollBars() override {}
  void SetHourglass(bool) override {}
  int ShowMessage(const std::string& text, int, int) override {
    messages.push_back(text);
    return 1;
  }
  int TextWidth(const std::string& text, TBrowFont) override { return 6 * static_cast<int>(text.size()); }
  void TakeFocus() override {}
  void SeekPanelChanged() override {}
};

}  // namespace apptest
