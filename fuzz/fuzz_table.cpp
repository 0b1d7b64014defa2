// A table's files (data, index, memo data, memo index) from arbitrary bytes,
// opened through the table layer with the definitions stored in the file or
// with a declared definition that differs from them. The open creates,
// restructures or rebuilds as it sees fit, or fails cleanly. A table that the
// layer created or rebuilt verifies; a sound table walks to its record count
// in every order, takes appends, puts and deletes with the documented results
// and still verifies after a close and reopen.
#include <algorithm>

#include "BFBase_Native.h"
#include "BFFields.h"
#include "CorpusGen.h"
#include "FuzzFiler.h"
#include "bfbase.h"

namespace {

constexpr int kWalkCap = 100000;

// The fileblocks of the table verify (only those in `which`: bit 0 main,
// bit 1 memo).
bool Verified(TBFTable t, std::string* why, unsigned which = 3) {
  for (uint8_t f = 0; f < 2; ++f) {
    TFileBlock* fb = BFNativeFileBlock(t, f);
    if (fb == nullptr || !(which & (1u << f))) continue;
    TFilerVerifyReport rep = FbVerify(fb, fuzz::TableKeyBuilder());
    FilerReset();
    if (!rep.ok()) {
      *why = "fileblock " + std::to_string(f) + ": error " + std::to_string(rep.error) + " " +
             (rep.problems.empty() ? std::string() : rep.problems.front());
      return false;
    }
  }
  return true;
}

// Records met from one end to the other in the current order, -1 when a move failed.
int Walk(TBFTable t, bool forward) {
  int n = 0;
  int r = forward ? BFTop(t) : BFBot(t);
  while (r == 0 && n < kWalkCap) {
    ++n;
    r = forward ? BFNext(t) : BFPrev(t);
  }
  return r == 1 || r == 0 ? n : -1;
}

void CheckWalks(TBFTable t, bool sound) {
  const int32_t count = BFRecCount(t);
  const int indexes = BFIndexCount(t);
  for (int i = -1; i < indexes; ++i) {
    const uint8_t idx = i < 0 ? kBFNoIndex : static_cast<uint8_t>(i);
    if (BFSetIdx(t, idx) == 255) {
      FUZZ_CHECK(!sound, "choosing an index of a sound table failed");
      continue;
    }
    const int fwd = Walk(t, true);
    const int bwd = Walk(t, false);
    if (sound) {
      FUZZ_CHECK(fwd == count && bwd == count, "index " + std::to_string(i) + " walks " +
                                                   std::to_string(fwd) + "/" + std::to_string(bwd) +
                                                   " records of " + std::to_string(count));
    }
  }
  FilerReset();
}

}  // namespace

LUMORA_FUZZ_TARGET(Table) {
  fuzz::Reader in(data, size);
  const uint8_t flags = in.U8();
  const bool declared = flags & 1;
  const std::string files[4] = {in.Blob(), in.Blob(), in.Blob(), in.Blob()};
  static const char* const kExt[4] = {".DAT", ".DIX", ".MDT", ".MIX"};

  fuzz::ClearScratch();
  const std::string base = fuzz::ScratchDir() + "T";
  for (int i = 0; i < 4; ++i)
    if (!(flags & (2 << i)))
      FUZZ_CHECK(fuzz::WriteFile(base + kExt[i], files[i]), "cannot write a table file");

  const int fds = fuzz::OpenFdCount();
  BFMode = 0;
  FUZZ_CHECK(BFInit(0, 4) == 0, "the table layer did not start");
  unsigned built = 0;  // fileblocks created or rebuilt (bit 0 main, bit 1 memo)
  BFEventHook = [&](int kind, TBFTable, uint8_t f) {
    if (kind == kBFEvCreate || kind == kBFEvRebuild) built |= 1u << (f & 1);
    return false;
  };
  FUZZ_CHECK(BFAssign(0, base, declared ? TBFDefProc(fuzz::DefineStdTable) : TBFDefProc()) == 0,
             "assign failed");
  const int opened = BFOpen(0);
  if (opened == 0) {
    std::string why;
    const bool sound = Verified(0, &why);
    fuzz::Trace(std::string("table: opened") + (built ? " built" : "") +
                (sound ? " sound" : " unsound " + why));
    FUZZ_CHECK(sound || Verified(0, &why, built), "a fileblock the layer built does not verify: " + why);
    CheckWalks(0, sound);
    if (sound) {
      int32_t expect = BFRecCount(0);
      const int32_t dataLen = BFRecLen(0) - 4;
      for (int step = 0; step < 24 && in.Left() > 0; ++step) {
        const uint8_t op = in.U8() % 4;
        if (op == 0 || op == 1) {  // append / put the bytes from the input
          std::string rec = in.Bytes(static_cast<size_t>(dataLen));
          rec.resize(static_cast<size_t>(dataLen), '\0');
          if (op == 0) {
            // A new record from the input's bytes, stored with BFAppend.
            TFileBlock* fb = BFNativeFileBlock(0, 0);
            std::copy(rec.begin(), rec.end(), fb->edit.begin() + 4);
            const int a = BFAppend(0);
            FUZZ_CHECK(a == 0 || a == kBFDuplicate,
                       "append gave " + std::to_string(a) + " error " + std::to_string(FilerError));
            if (a == 0) ++expect;
          } else {
            if (BFRecNo(0) == 0) continue;
            const int r = BFPutRecord(0, rec.data());
            FUZZ_CHECK(r == 0 || r == kBFDuplicate,
                       "put gave " + std::to_string(r) + " error " + std::to_string(FilerError));
          }
        } else if (op == 2) {
          if (BFRecNo(0) == 0) continue;
          const int r = BFDelete(0);
          FUZZ_CHECK(r == 0 || r == 1,
                     "delete gave " + std::to_string(r) + " error " + std::to_string(FilerError));
          --expect;
        } else {
          const int32_t len = BFRecCount(0);
          if (len > 0) (void)BFGo(0, 1 + static_cast<int32_t>(in.U16() % static_cast<uint32_t>(len)));
          FilerReset();
        }
        FUZZ_CHECK(BFRecCount(0) == expect, "the record count is " + std::to_string(BFRecCount(0)) +
                                                ", not " + std::to_string(expect));
      }
      FUZZ_CHECK(Verified(0, &why), "a sound table does not verify after writes: " + why);
      FUZZ_CHECK(BFClose(0) == 0, "closing a sound table failed");
      built = 0;
      FUZZ_CHECK(BFOpen(0) == 0, "reopening a sound table failed, error " + std::to_string(FilerError));
      FUZZ_CHECK(!built, "a cleanly closed table was rebuilt at its reopen");
      FUZZ_CHECK(Verified(0, &why), "a sound table does not verify after a reopen: " + why);
      FUZZ_CHECK(BFRecCount(0) == expect, "the record count changed across a reopen");
      CheckWalks(0, true);
    }
    BFClose(0);
  } else {
    fuzz::Trace("table: open failed " + std::to_string(FilerError));
    FUZZ_CHECK(!FilerOk && FilerError != 0, "a failed table open reported no error");
  }
  BFEventHook = nullptr;
  FUZZ_CHECK(BFDone() == 0, "the table layer did not stop");
  FilerReset();
  FUZZ_CHECK(fuzz::OpenFdCount() == fds, "the table layer left a file open");
  return 0;
}
