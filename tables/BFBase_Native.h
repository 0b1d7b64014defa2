// The native implementation of the table layer over the storage engine:
// table slots, record loading with scrambling and filters, navigation in
// record order and along an index, the lock bracket around writes, append /
// put / delete with key maintenance and rollback, the graded seek, nested
// opening, and (BFBase_NativeFiles.cpp) the first open of a table with the
// creation, restructuring and rebuild of its files.
//
// Callers use bfbase.h; this header is for the two native units, the tools
// and white-box tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bfbase.h"

struct TBFSavedState {
  int32_t rec = 0;
  uint8_t index = 255;
  TBFFilterProc filter;
  TBFTopProc customTop;
  TBFTopProc customBot;
  TBFRecHookProc recHook;
  int recHookResult = 0;
};

struct TBFSlot {
  std::string name;  // path and base name, at most 192 characters
  TBFDefProc def;
  TFileBlock* fb[2] = {nullptr, nullptr};  // main, memo
  int openCount = 0;
  std::vector<TBFSavedState> saved;
  TBFFilterProc filter;
  TBFTopProc customTop;
  TBFTopProc customBot;  // replaces the move to the last record
  TBFRecHookProc recHook;
  int recHookResult = 0;
  // Set while a delete moves on: the current record has left the index on
  // purpose, which is no sign of damage.
  bool movingOffDeleted = false;
};

// ---- Shared between the native units ---------------------------------------------------

struct TBFNativeState {
  bool initialized = false;
  uint8_t netMode = 0;
  std::vector<TBFSlot> slots;
};
TBFNativeState& BFNative();

// The slot of a table number (nullptr when out of range or not initialised).
TBFSlot* BFNativeSlot(TBFTable t);

// Runs an engine step, repeating it while BFLockRetry asks for it (which it
// also needs to hear about a step that succeeded, to end a wait).
template <class F>
void BFRetry(TBFTable t, uint8_t f, const char* step, F&& op) {
  do {
    op();
  } while (BFLockRetry(t, f, step));
}

// Navigation primitives on fileblock f (0 main, 1 memo) of an open table.
bool BFNEmpty(TBFTable t, uint8_t f);
int BFNTop(TBFTable t, uint8_t f);
int BFNSetIdx(TBFTable t, uint8_t f, uint8_t index);

// First open of a table: opens (creating, restructuring or rebuilding as
// needed) its main and memo fileblocks. 0, -1 main failed, -2 memo failed.
int BFNativeMainOpen(TBFTable t);

// ---- For tools and white-box tests ------------------------------------------------------

// The engine fileblock behind an open table (0 main, 1 memo).
TFileBlock* BFNativeFileBlock(TBFTable t, uint8_t f);

// Stores a memo text (cp1250) under memo number `number`: rows of the memo
// file's text width numbered from 0, each appended as BFAppend appends a
// record (inside the write lock, scrambled, every key). The caller gives the
// number, unused by any other record. 0; -1 (-2 duplicate) or -10 with the
// error set.
int BFNativeWriteMemo(TBFTable t, int32_t number, std::string_view text);

// Rebuilds the files of an assigned, closed table from its data file (or its
// save copy), with the table's declared definitions when it has a definition
// procedure, else with the file's own. Both fileblocks when it has memos.
int BFNativeRebuild(TBFTable t);
