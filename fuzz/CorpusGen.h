// Seed inputs for the fuzz targets, generated from real tables the table
// layer creates (so they follow the current file formats), plus INI files
// and key definitions. One subdirectory per target under outDir: ini, keys,
// filer, dialog, table. Returns the number of seeds written.
#pragma once

#include <string>

namespace fuzz {
int GenerateCorpus(const std::string& outDir);

// The definition procedure of the standard seed table (a number, a text, an
// amount, a date and a code; three keys). fuzz_table declares it to open a
// table whose files may define something else.
void DefineStdTable();
}  // namespace fuzz
