// A data file and its index file from arbitrary bytes, opened single-user:
// the open either fails cleanly (an error code, no descriptor left open, no
// file changed) or the fileblock can be read record by record, every key
// walked both ways and verified; when its trees are sound, inserts, deletes
// and finds from the input are checked against a model, across flushes and
// reopens.
#include "FuzzFiler.h"

LUMORA_FUZZ_TARGET(Filer) {
  fuzz::Reader in(data, size);
  const uint8_t flags = in.U8();
  const bool readOnly = flags & 1;
  const bool withIndex = !(flags & 2);
  const std::string dat = in.Blob();
  const std::string dix = in.Blob();

  fuzz::ClearScratch();
  const std::string base = fuzz::ScratchDir() + "T";
  FUZZ_CHECK(fuzz::WriteFile(base + ".DAT", dat), "cannot write the data file");
  if (withIndex) FUZZ_CHECK(fuzz::WriteFile(base + ".DIX", dix), "cannot write the index file");

  const int fds = fuzz::OpenFdCount();
  const TFilerExtScope ext(kFilerExtMain);
  FUZZ_CHECK(FilerInit(0, 10) >= 8, "the engine did not start");
  TFileBlock* fb = FbOpen(base, readOnly, false, false, false);
  if (fb == nullptr) {
    FUZZ_CHECK(!FilerOk && FilerError != 0, "a failed open reported no error");
    FUZZ_CHECK(fuzz::OpenFdCount() == fds, "a failed open left a file open");
    FUZZ_CHECK(fuzz::ReadFile(base + ".DAT") == dat, "a failed open changed the data file");
    if (withIndex) FUZZ_CHECK(fuzz::ReadFile(base + ".DIX") == dix, "a failed open changed the index file");
    FilerReset();
    FilerDone();
    return 0;
  }
  FUZZ_CHECK(FilerOk, "an open that returned a fileblock reported an error");
  fuzz::ExerciseOptions opt;
  opt.readOnly = readOnly;
  fuzz::Exercise(fb, base, in, opt);
  FUZZ_CHECK(fuzz::OpenFdCount() == fds, "a closed fileblock left a file open");
  if (readOnly) {
    FUZZ_CHECK(fuzz::ReadFile(base + ".DAT") == dat, "a read-only fileblock changed its data file");
    if (withIndex)
      FUZZ_CHECK(fuzz::ReadFile(base + ".DIX") == dix, "a read-only fileblock changed its index file");
  }
  FilerDone();
  FUZZ_CHECK(FilerOk, "the engine did not stop (" + std::to_string(FilerError) + ")");
  return 0;
}
