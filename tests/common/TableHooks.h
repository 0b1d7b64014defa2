// Puts the table layer's process-wide hooks back as a test found them, so one
// test's callbacks (which capture its fixture) never reach the next test.
#pragma once

#include "bfbase.h"

namespace testtables {

inline void ResetTableLayerHooks() {
  BFMessageHook = nullptr;
  BFEventHook = nullptr;
  BFWaitEndHook = nullptr;
  BFAbortHook = nullptr;
  BFRebuildAllowHook = nullptr;
  BFRebuildEndHook = nullptr;
  BFFilesChangeAllowHook = nullptr;
  BFProgressHook = {};
  BFGlobalFilterHook = nullptr;
  BFSeekStack().clear();
}

}  // namespace testtables
