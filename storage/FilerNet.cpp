// Filer: the multi-user side of fileblocks as far as a single-user engine
// needs it: the lock primitives, the lock operations (nothing to do without
// multi-user state) and the hooks the engine calls at open, close, flush and
// in the public-call check. The multi-user code replaces this file.
#include "Filer.h"

namespace {
uint8_t gLockMode = 0;  // 0: locks always succeed; 2: byte-range locks
}

bool FilerNetStart(uint8_t mode) {
  if (mode != 0 && mode != 2) return false;
  gLockMode = mode;
  return true;
}

bool FilerNetStop() { return true; }

// ---- Lock primitives -----------------------------------------------------------

bool FilerLockRegion(uint32_t offset, uint32_t length, plat::Handle h, uint32_t delayMs,
                     uint32_t timeoutMs) {
  if (!FilerInitialized()) {
    FilerFail(kFbErrNotInit);
    return true;
  }
  if (gLockMode == 0) return true;
  uint32_t spent = 0;
  for (;;) {
    spent += delayMs;
    if (FilerOsError == 0) FilerOpCode = kOpLock;
    if (plat::LockRegion(h, offset, length)) return true;
    uint32_t err = plat::GetLastError();
    if (FilerOsError == 0) FilerOsError = static_cast<uint16_t>(err);
    // Without a delay the time never advances: one attempt only.
    if (delayMs == 0 || spent >= timeoutMs) return false;
    plat::Sleep(delayMs);
  }
}

bool FilerUnlockRegion(uint32_t offset, uint32_t length, plat::Handle h) {
  if (!FilerInitialized()) {
    FilerFail(kFbErrNotInit);
    return true;
  }
  if (gLockMode == 0) return true;
  if (FilerOsError == 0) FilerOpCode = kOpUnlock;
  if (plat::UnlockRegion(h, offset, length)) return true;
  uint32_t err = plat::GetLastError();
  if (FilerOsError == 0) FilerOsError = static_cast<uint16_t>(err);
  FilerFail(kFlErrOs);
  return false;
}

// ---- Lock operations -------------------------------------------------------------

void FbReadLock(TFileBlock* fb) { TFbCall call(fb, kChkFb); }
void FbLock(TFileBlock* fb) { TFbCall call(fb, kChkFb); }
void FbUnlock(TFileBlock* fb) { TFbCall call(fb, kChkFb); }

bool FbIsLocked(TFileBlock* fb) {
  TFbCall call(fb, kChkFb);
  return call.ok() && fb->net && fb->net->writeLocked;
}

bool FbIsReadLocked(TFileBlock* fb) {
  TFbCall call(fb, kChkFb);
  return call.ok() && fb->net && fb->net->readLocked;
}

// This program takes no record locks of its own.
bool FbIsRecLocked(TFileBlock* fb, int32_t) {
  TFbCall call(fb, kChkFb);
  return false;
}

void FbUnlockRec(TFileBlock* fb, int32_t) { TFbCall call(fb, kChkFb); }

bool FbKeyChanged(TFileBlock* fb, int key) {
  TFbCall call(fb, kChkFb | kChkKey, key);
  return false;
}

// ---- Hooks -----------------------------------------------------------------------

void FbNetOpenBegin(TFileBlock* fb, bool, bool lockFree) {
  if (lockFree) fb->readOnly = 1;
  if (fb->readOnly) fb->saveMode = 0;
}

// A dialog file is not needed without multi-user state or save mode; one
// left behind is deleted unless the fileblock is read-only.
void FbNetOpenEnd(TFileBlock* fb) {
  if (fb->net || fb->saveMode || fb->readOnly) return;
  if (!plat::FileExists(fb->dialogFile.name)) return;
  FlDelete(fb->dialogFile.name);
  if (!FilerOk) {
    // A dialog file that cannot go (in use elsewhere) does no harm here.
    FilerReset();
  }
}

void FbNetOpenAbort(TFileBlock*) {}

bool FbNetHandlesWriteBack(TFileBlock* fb) { return fb->net && FilerNetMode() == 2; }
void FbNetCloseLocks(TFileBlock*) {}

void FbNetCloseEnd(TFileBlock* fb) {
  if (fb->dialogFile.handle != plat::kInvalidHandle) FlClose(fb->dialogFile);
}

bool FbNetFlush(TFileBlock*) { return false; }
bool FbNetLockHeld(TFileBlock* fb) { return !fb->net || fb->net->writeLocked; }
bool FbNetTempReadLock(TFileBlock*) { return false; }
void FbNetTempReadUnlock(TFileBlock*) {}
void FbNetBeforePageChange(TFileBlock*, int, int32_t) {}
void FbNetBeforeHeaderChange(TFileBlock*, int) {}
