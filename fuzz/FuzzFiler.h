// What the engine fuzz targets do with a fileblock once it is open: read
// every record, walk every key both ways, verify the trees, and, when the
// trees were sound to begin with, run inserts and deletes from the input
// against a model and check the trees, the model and a reopen agree.
#pragma once

#include <string>

#include "Filer.h"
#include "FuzzCommon.h"

namespace fuzz {

// The key builder the verifier uses: the table layer's keys of a stored
// (scrambled) record.
TFilerKeyBuilder TableKeyBuilder();

struct ExerciseOptions {
  bool mutate = true;    // run the operations of the input
  bool network = false;  // reopen with the same modes
  bool saveMode = false;
  bool lockFree = false;
  bool readOnly = false;
};

// fb is open; name is what it was opened with. Closes it (fb becomes
// nullptr). Aborts through FUZZ_CHECK when an invariant breaks.
void Exercise(TFileBlock*& fb, const std::string& name, Reader& ops, const ExerciseOptions& opt);

}  // namespace fuzz
