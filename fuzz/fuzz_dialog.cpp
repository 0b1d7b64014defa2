// A fileblock with a dialog file from arbitrary bytes, opened with network
// use in single-user or multi-user mode (optionally read-only, lock-free or
// in save mode): the open checks the dialog file, recovers it and replays its
// journal. Whatever the bytes, the open fails cleanly or the fileblock can be
// read, locked, walked, verified and written, and after the session the
// dialog file is valid.
#include <cstring>

#include "FuzzFiler.h"

LUMORA_FUZZ_TARGET(Dialog) {
  fuzz::Reader in(data, size);
  const uint8_t flags = in.U8();
  const uint8_t mode = (flags & 1) ? 2 : 0;
  const bool saveMode = flags & 2;
  const bool lockFree = flags & 4;
  const bool readOnly = flags & 8;
  const bool withIndex = !(flags & 16);
  const bool withDialog = !(flags & 32);
  const std::string dat = in.Blob();
  const std::string dix = in.Blob();
  const std::string dia = in.Blob();

  fuzz::ClearScratch();
  const std::string base = fuzz::ScratchDir() + "T";
  FUZZ_CHECK(fuzz::WriteFile(base + ".DAT", dat), "cannot write the data file");
  if (withIndex) FUZZ_CHECK(fuzz::WriteFile(base + ".DIX", dix), "cannot write the index file");
  if (withDialog) FUZZ_CHECK(fuzz::WriteFile(base + ".DIA", dia), "cannot write the dialog file");

  const int fds = fuzz::OpenFdCount();
  const TFilerExtScope ext(kFilerExtMain);
  FUZZ_CHECK(FilerInit(mode, 10) >= 8, "the engine did not start");
  TFileBlock* fb = FbOpen(base, readOnly, true, saveMode, lockFree);
  if (fb == nullptr) {
    fuzz::Trace("dialog: open failed " + std::to_string(FilerError));
    FUZZ_CHECK(!FilerOk && FilerError != 0, "a failed open reported no error");
    FUZZ_CHECK(fuzz::OpenFdCount() == fds, "a failed open left a file open");
    if (!withDialog) FUZZ_CHECK(!plat::FileExists(base + ".DIA"), "a failed open left a dialog file behind");
  } else {
    FUZZ_CHECK(FilerOk, "an open that returned a fileblock reported an error");
    const bool multi = fb->net != nullptr && !fb->net->lockFree;
    // Lock round trips and the change query, as a reading station makes them.
    if (multi) {
      FbReadLock(fb);
      FilerReset();
      for (int k = 1; k <= fb->numKeys; ++k) (void)FbKeyChanged(fb, k);
      FbUnlock(fb);
      FilerReset();
      for (int k = 1; k <= fb->numKeys; ++k) (void)FbKeyChanged(fb, k);
      FilerReset();
    }
    fuzz::ExerciseOptions opt;
    opt.network = true;
    opt.saveMode = saveMode;
    opt.lockFree = lockFree;
    opt.readOnly = readOnly;
    const int numKeys = fb->numKeys;
    fuzz::Exercise(fb, base, in, opt);
    FUZZ_CHECK(fuzz::OpenFdCount() == fds, "a closed fileblock left a file open");
    if (multi && !readOnly) {
      const std::string after = fuzz::ReadFile(base + ".DIA");
      const size_t t = static_cast<size_t>((numKeys + 1) / 8 + 1);
      uint16_t word = 0;
      if (after.size() >= 3) std::memcpy(&word, after.data() + 1, 2);
      FUZZ_CHECK(after.size() >= 3 + t && (after.size() - 3) % t == 0 && word == 2000,
                 "the dialog file is not valid after a session (size " + std::to_string(after.size()) + ")");
    }
  }
  FilerReset();
  FilerDone();
  FUZZ_CHECK(FilerOk, "the engine did not stop (" + std::to_string(FilerError) + ")");
  FUZZ_CHECK(fuzz::OpenFdCount() == fds, "the engine left a file open");
  return 0;
}
