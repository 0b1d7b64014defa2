// Inspection of any Vexal table: "info" (header, fields, indexes, counts,
// dirty flag), "dump" (live records as JSON lines or CSV, in record order or
// along an index) and "check" (the engine's verifier over the data file,
// every index and the memo file). None of them changes the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Filer.h"

namespace tool {

// What the files of a table say about themselves, read byte by byte without
// the engine, so that a table the engine refuses (dirty, damaged index) can
// still be described.
struct TRawKey {
  bool present = false;  // the index file holds this key's header
  int32_t firstFree = -1, numFree = 0, numUsed = 0, pageSize = 0, root = 0, entries = 0;
  uint8_t dup = 0;
  uint16_t itemsPerPage = 0;
};

struct TRawTable {
  std::string dataFile, indexFile;  // code page 1250 names
  uint16_t version = 0, headerSize = 0;
  uint8_t checksum = 0, scrambleKey = 0, memoSize = 0;
  std::vector<TFieldDef> fields;  // as stored (Y and Z kept)
  std::vector<TIndexDef> indexes;
  int32_t firstFree = -1, numFree = 0, numUsed = 0, recLen = 0, numKeys = 0;
  uint8_t dirty = 0;
  int64_t dataSize = 0;
  bool indexFilePresent = false;
  int64_t indexSize = 0;
  std::vector<TRawKey> keys;
};

// Reads the header, the definitions, the data header and the key headers.
// False with FilerError set (9903 missing, 10070 truncated, 20010 not a
// table, 20015 checksum, 20016 inconsistent header) and the file in errFile.
bool ReadRawTable(const std::string& cpName, TRawTable& t, std::string& errFile);

// Field name (UTF-8) and the text of an index's field list ("Sklad+Cislo").
std::string RawFieldName(const TFieldDef& d);
std::string IndexFieldsText(const std::vector<TFieldDef>& fields, const TIndexDef& ix);

// The commands; argv[1] is the command word. Exit codes: 0 success, 1 the
// table could not be read or is not sound, 2 usage.
int InfoMain(int argc, char** argv);
int DumpMain(int argc, char** argv);
int CheckMain(int argc, char** argv);

}  // namespace tool
