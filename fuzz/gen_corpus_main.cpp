// lumora-fuzz-corpus OUTDIR: writes the seed inputs of every fuzz target.
#include <cstdio>

#include "CorpusGen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const int n = fuzz::GenerateCorpus(argv[1]);
  std::printf("%d seeds written to %s\n", n, argv[1]);
  return n > 0 ? 0 : 1;
}
