// Inspection of any Vexal table: "info" (header, fields, indexes, counts,
// dirty flag), "dump" (live records as JSON lines or CSV, in record order or
// along an index) and "check" (the engine's verifier over the data file,
// every index and the memo file). None of them changes the table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Filer.h"
#include "bfbase.h"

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

// A table name the commands can take: not empty, not too long, and none of
// its files a directory or a FIFO; false after saying why on stderr.
bool CheckTableName(const std::string& cpName);

// Reads the header, the definitions, the data header and the key headers.
// False with FilerError set (9903 missing, 10070 truncated, 20010 not a
// table, 20015 checksum, 20016 inconsistent header) and the file in errFile.
bool ReadRawTable(const std::string& cpName, TRawTable& t, std::string& errFile);
// The same of the main (memo false) or the memo files.
bool ReadRawTableOf(const std::string& cpName, bool memo, TRawTable& t, std::string& errFile);

// Why a table's files are about to be rebuilt, from what its files say:
// the save copy of an interrupted rebuild, the dirty flag, a missing index
// file.
std::string RebuildReason(const std::string& cpName, bool memo);

// The file an open of the table through the table layer failed on and what
// is wrong with it, judged from the files themselves (the layer's code alone
// does not say whether the data, index or memo file is at fault); the text
// names `repair` where a rebuild mends the fault. code and os are the open's;
// they may be replaced by the finding's own.
struct TOpenFailure {
  std::string file;  // code page 1250
  std::string text;
  int32_t code = 0;
  uint16_t os = 0;
  std::string hint;  // "; 'lumora-tool repair TABLE' repairs it", or empty
};
TOpenFailure DescribeOpenFailure(const std::string& cpName, bool memo, int32_t code, uint16_t os,
                                 const std::string& command);

// Field name (UTF-8) and the text of an index's field list ("Sklad+Cislo").
std::string RawFieldName(const TFieldDef& d);
std::string IndexFieldsText(const std::vector<TFieldDef>& fields, const TIndexDef& ix);

// ---- Values ------------------------------------------------------------------------------

enum class TFormat { Jsonl, Csv };

struct TArgs;
// The options of both dumps (a table's and a SQL table's): --format, jsonl
// or csv, and --index, 0 to 254 (none: record order). 0, or the exit code
// of the usage error reported.
int DumpOptions(const TArgs& a, TFormat& format, std::optional<int64_t>& index);

// One field value in its output form (UTF-8); nullopt = null.
struct TValue {
  std::optional<std::string> text;
  bool quoted = false;  // a JSON string
};
// A field's bytes in a record, by its stored type letter and defined size.
TValue FieldValue(char stored, int size, const uint8_t* p);

// ---- The table layer in a command -------------------------------------------------------

// The table layer's hooks for one command, removed again at its end:
//  - a busy table is waited for at most waitMs, and the wait is announced
//    once on stderr;
//  - creating or rebuilding files is refused for every table mayChange does
//    not allow (the tables the command only reads; none when it is empty),
//    and announced on stderr for the tables it allows;
//  - the layer's failure reports are kept: the last one names the step that
//    failed, and so the file (data, index or memo) a failure concerns.
// The wait for a table another station keeps locked, shared by the engine's
// lock retries and the table layer's: it starts at the first lock found
// held, is announced once per command on stderr (label: what is waited for,
// UTF-8) and gives up waitMs later.
class TWaitLimit {
 public:
  TWaitLimit(uint32_t waitMs, std::string label);
  ~TWaitLimit();
  TWaitLimit(const TWaitLimit&) = delete;
  TWaitLimit& operator=(const TWaitLimit&) = delete;
  // The time is up (starts the wait when none runs). lockSeen: the caller
  // met a lock another station holds (the wait is then announced after
  // half a second), not just a failure the layer retries.
  static bool Expired(bool lockSeen = true);
  // The wait ended with the lock taken.
  static void End();
  static void Announce(const std::string& label);
};

class TLayerSession {
 public:
  TLayerSession(uint32_t waitMs, std::function<bool(TBFTable)> mayChange = nullptr, std::string label = {});
  ~TLayerSession();
  TLayerSession(const TLayerSession&) = delete;
  TLayerSession& operator=(const TLayerSession&) = delete;

  // The code page 1250 file a failure of table t concerns, from the last
  // report: the index file for a failed key step, else the data file (the
  // memo files for fileblock 1).
  std::string FailedFile(TBFTable t) const;
  // The last report came from a key step of an index walk or seek.
  bool IndexStepFailed() const;
  const std::string& LastReport() const { return lastReport_; }
  // The engine code and OS error when the last report was made.
  int32_t LastCode() const { return lastCode_; }
  uint16_t LastOs() const { return lastOs_; }
  // The table (among 0..slots-1) whose file the last report names; -1 none.
  int ReportedTable(int slots) const;
  // The fileblock (0 main, 1 memo) of the last report.
  bool ReportedMemo() const;

 private:
  int32_t lastCode_ = 0;
  uint16_t lastOs_ = 0;
  TWaitLimit wait_;
  bool layerWaiting_ = false;
  std::string lastReport_;
};

// The commands; argv[1] is the command word. Exit codes: 0 success, 1 the
// table could not be read or is not sound, 2 usage.
int InfoMain(int argc, char** argv);
int DumpMain(int argc, char** argv);
int CheckMain(int argc, char** argv);
// Rebuilds the table as the viewer's first open does, alone; then checks it.
int RepairMain(int argc, char** argv);

}  // namespace tool
