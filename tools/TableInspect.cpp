// lumora-tool info / dump / check.
#include "TableInspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "BFBase_Native.h"
#include "FilerFormat.h"
#include "NumKey32.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "ToolUtil.h"
#include "bfbase.h"

namespace tool {
namespace {

// The error state of a failed engine step, kept while cleanup runs.
struct TFailure {
  // FilerError as it was when the step failed.
  int32_t code = 0;
  // FilerOsError, held wider here and narrowed back to 16 bits when it is put back.
  uint32_t os = 0;
  // Must be called before any FilerReset or close, which change the globals it copies.
  static TFailure Now() { return {FilerError, FilerOsError}; }
};

// The file a table-layer failure concerns: the memo file once the main file
// is open.
std::string FailedFile(const std::string& name, bool memo) {
  // Entry 0 of each extension set is its data file.
  return TableFile(name, memo ? kFilerExtMemo.ext[0] : kFilerExtMain.ext[0]);
}

// Refuses an empty name, any data, index or dialog file of the main or memo set that
// FileKindProblem objects to, and names too long for the engine: the name itself may have at most
// kFilerMaxName - 4 characters and its data file name at most kFilerMaxName, so with the stated
// 192 a 189-character name is refused.
bool CheckName(const std::string& cpName) {
  if (cpName.empty()) {
    ReportError("no table given");
    return false;
  }
  // Files that are no files are named before anything opens them.
  for (const TFilerExtSet* ext : {&kFilerExtMain, &kFilerExtMemo}) {
    // Entries 0, 1 and 2 of a set are the data, index and dialog file; entry 3, a rebuild's save
    // copy, is not looked at.
    for (int which : {0, 1, 2}) {
      const std::string file = TableFile(cpName, ext->ext[which]);
      const std::string kind = FileKindProblem(file);
      if (!kind.empty()) {
        ReportError(plat::NativePath(file) + ": " + kind);
        return false;
      }
    }
  }
  // The engine keeps file names of at most 192 characters; a longer one would
  // be cut and name another file.
  if (TableFile(cpName, "DAT").size() > static_cast<size_t>(kFilerMaxName) ||
      cpName.size() > static_cast<size_t>(kFilerMaxName) - 4) {
    ReportError(ToUtf8(cpName) + ": path too long (a table file name has at most 192 characters)");
    return false;
  }
  return true;
}

// ---- Raw header ---------------------------------------------------------------------------

bool ReadRaw(const std::string& cpName, const TFilerExtSet& ext, TRawTable& t, std::string& errFile) {
  // Decodes the file header, field and index definitions, data header and key headers with plain
  // file reads, so a table the engine refuses to open can still be described. FilerReset at the
  // start keeps an earlier error from stopping the read. On false, errFile names the file and
  // FilerError/FilerOsError hold the cause; a missing or short index file is no failure but shows
  // in indexFilePresent and the keys' present flags.
  std::string dataName, indexName;
  FlSplitNames(cpName, dataName, indexName);
  t.dataFile = FlForceExt(dataName, ext.ext[0]);
  t.indexFile = FlForceExt(indexName, ext.ext[1]);
  // Every failure returned below concerns the data file, so errFile is set once here.
  errFile = t.dataFile;
  FilerReset();
  TFilerFile f;
  FlAssign(f, t.dataFile);
  FlOpen(f, true, true);
  if (!FilerOk) return false;
  // Keeps the engine's own error when a read set one, else uses code; closing resets the error
  // state, so the failure is put back after FlClose.
  auto fail = [&](int32_t code) {
    TFailure e = FilerOk ? TFailure{code, 0} : TFailure::Now();
    FilerReset();
    FlClose(f);
    FilerOk = false;
    FilerError = e.code;
    FilerOsError = static_cast<uint16_t>(e.os);
    return false;
  };
  t.dataSize = FlSize(f);
  uint8_t hdr[kFilerHeaderSize];
  FlReadAt(f, 0, kFilerHeaderSize, hdr);
  if (!FilerOk) return fail(kFlErrShortRead);
  const TFilerFileHeader fh = FilerDecodeFileHeader(hdr);
  if (!fh.magicOk) return fail(kFbErrMagic);
  t.checksum = fh.checksum;
  t.version = fh.version;
  t.headerSize = fh.headerSize;
  const int nf = fh.numFields;
  t.scrambleKey = fh.scrambleKey;
  t.memoSize = fh.memoSize;
  // The bytes after the field definitions must hold whole index definitions, at most kFilerMaxKeys
  // of them; a table without fields is refused too.
  const int defBytes = t.headerSize - static_cast<int>(FilerIndexDefsOffset(nf));
  if (nf == 0 || defBytes < 0 || defBytes % kFilerIndexDefSize != 0 ||
      defBytes / kFilerIndexDefSize > kFilerMaxKeys)
    return fail(kFbErrDefsInconsistent);
  // Field and index definitions follow the fixed header, and the checksum covers them together
  // with it.
  std::vector<uint8_t> defs(static_cast<size_t>(t.headerSize - kFilerHeaderSize));
  FlReadAt(f, kFilerHeaderSize, static_cast<uint32_t>(defs.size()), defs.data());
  if (!FilerOk) return fail(kFlErrShortRead);
  if (FilerHeaderChecksum(hdr, defs.data(), defs.size()) != t.checksum) return fail(kFbErrChecksum);
  const int nk = defBytes / kFilerIndexDefSize;
  t.fields.resize(static_cast<size_t>(nf));
  t.indexes.resize(static_cast<size_t>(nk));
  // The definitions are copied byte for byte into the field and index records.
  std::memcpy(t.fields.data(), defs.data(), static_cast<size_t>(nf) * kFilerFieldDefSize);
  if (nk > 0)
    std::memcpy(t.indexes.data(), defs.data() + static_cast<size_t>(nf) * kFilerFieldDefSize,
                static_cast<size_t>(nk) * kFilerIndexDefSize);
  uint8_t dh[kFilerDataHeaderSize];
  // The data header sits right after the definitions, at headerSize.
  FlReadAt(f, t.headerSize, kFilerDataHeaderSize, dh);
  if (!FilerOk) return fail(kFlErrShortRead);
  const TFilerDataHeader dx = FilerDecodeDataHeader(dh);
  t.firstFree = dx.firstFree;
  t.numFree = dx.numFree;
  t.numUsed = dx.numUsed;
  t.recLen = dx.recLen;
  t.numKeys = dx.numKeys;
  t.dirty = dx.dirty;
  FlClose(f);
  // The key count of the data header must equal the number of index definitions the header size
  // gives.
  if (t.numKeys != nk) {
    FilerOk = false;
    FilerError = kFbErrDefsInconsistent;
    return false;
  }
  FilerReset();
  t.keys.assign(static_cast<size_t>(nk), TRawKey{});
  // A table without indexes needs no index file.
  if (nk == 0) return true;
  // Key headers lie at the sum of the page sizes of the keys before them.
  TFilerFile ix;
  FlAssign(ix, t.indexFile);
  FlOpen(ix, true, true);
  // A missing or unopenable index file is no failure here: indexFilePresent stays false and the
  // callers report it.
  if (!FilerOk) {
    FilerReset();
    return true;  // shown as missing
  }
  t.indexFilePresent = true;
  t.indexSize = FlSize(ix);
  int64_t off = 0;
  // Each key's header lies where the previous key's pages end: with page sizes 512 and 1024 the
  // headers are read at 0, 512 and 1536. The walk stops at a header past the file's end or at a
  // page size that is not positive, leaving later keys not present, which callers read as a
  // truncated index.
  for (int k = 0; k < nk && FilerOk; ++k) {
    uint8_t kh[kFilerKeyHeaderSize];
    // FlReadAt takes a 32-bit offset, so a larger sum also stops the walk.
    if (off + kFilerKeyHeaderSize > t.indexSize || off > INT32_MAX) break;
    FlReadAt(ix, static_cast<int32_t>(off), kFilerKeyHeaderSize, kh);
    if (!FilerOk) break;
    TRawKey& key = t.keys[static_cast<size_t>(k)];
    key.present = true;
    const TFilerKeyHeader kx = FilerDecodeKeyHeader(kh);
    key.firstFree = kx.firstFree;
    key.numFree = kx.numFree;
    key.numUsed = kx.numUsed;
    key.pageSize = kx.pageSize;
    key.root = kx.root;
    key.dup = kx.dup;
    key.entries = kx.entries;
    key.itemsPerPage = kx.items;
    if (key.pageSize <= 0) break;
    off += key.pageSize;
  }
  // Read errors of the key walk are dropped; the present flags carry their result.
  FilerReset();
  FlClose(ix);
  FilerReset();
  return true;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

// ---- Values -------------------------------------------------------------------------------

TValue FieldValue(char stored, int size, const uint8_t* p) {
  // Turns one stored field into text by its stored type letter. text stays empty, written as null,
  // for an empty date, a time at or past kInvalidTime and an unknown letter; quoted marks text to
  // be written as a string rather than a number.
  TValue v;
  switch (stored) {
    case 'B': v.text = p[0] != 0 ? "true" : "false"; break;
    case 'C': {
      // The first byte is the length, clamped to the field size.
      int len = std::min<int>(p[0], size);
      v.text = ToUtf8(std::string_view(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(len)));
      v.quoted = true;
      break;
    }
    case 'D':
    case 'Z': {
      uint16_t n = FilerGetU16(p);
      if (n == 0) break;
      if (IsRelativeDate(n)) {
        // Relative dates are shown as the stored value minus 65536, so a stored 65530 comes out as
        // -6.
        v.text = std::to_string(static_cast<int>(n) - 65536);
      } else if (IsDayNumber(n)) {
        TDate d = DecodeDate(n, 0);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        v.text = buf;
        v.quoted = true;
      } else {
        v.text = std::to_string(n);  // no day: shown as it is stored
      }
      break;
    }
    case 'T':
    case 'Y': {
      uint16_t m = FilerGetU16(p);
      // Below kInvalidTime the value is minutes of the day: 754 gives "12:34".
      if (m >= kInvalidTime) break;
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
      v.text = buf;
      v.quoted = true;
      break;
    }
    case 'E': v.text = ShortestExtended(ExtFromBytes(p)); break;
    case 'R': {
      double d;
      // Copied instead of cast, since the field need not be aligned for a double.
      std::memcpy(&d, p, 8);
      v.text = ShortestDouble(d);
      break;
    }
    // Two bytes read as signed, so a stored 65535 gives -1; W reads the same bytes unsigned.
    case 'I': v.text = std::to_string(static_cast<int16_t>(FilerGetU16(p))); break;
    case 'W': v.text = std::to_string(FilerGetU16(p)); break;
    case 'V': v.text = std::to_string(p[0]); break;
    case 'L':
    case 'M': v.text = std::to_string(FilerGetI32(p)); break;
    default: break;
  }
  return v;
}

namespace {

// The one table slot DumpMain assigns, opens and reads.
constexpr TBFTable kTable = 0;

// ---- check helpers --------------------------------------------------------------------------

bool BuildStoredKey(TFileBlock* fb, const uint8_t* stored, int key, TKeyStr& out) {
  // Key builder handed to FbVerify: the record as stored is scrambled, so a copy is unscrambled
  // with the table's key before the key is built, leaving the verifier's buffer as it was. It
  // always returns true.
  std::vector<uint8_t> rec(stored, stored + fb->recLen());
  BFScramble(rec.data(), fb->recLen(), fb->scrambleKey);
  out = BFBuildKey(fb, rec.data(), key);
  return true;
}

std::string FbFieldName(const TFileBlock* fb, int field) {
  // "?" stands for a field number outside the definitions.
  if (field < 0 || static_cast<size_t>(field) >= fb->fieldDefs.size()) return "?";
  return RawFieldName(fb->fieldDefs[static_cast<size_t>(field)]);
}

std::string FbIndexText(const TFileBlock* fb, int index) {
  return IndexFieldsText(fb->fieldDefs, fb->indexDefs[static_cast<size_t>(index)]);
}

// "key K: ..." of the verifier as "index K-1 (fields): ...", the numbering
// the other commands use.
std::string IndexProblem(const TFileBlock* fb, const std::string& p) {
  // Turns "key 2: bad page" into "index 1 (CODE+NAME): bad page". Text not starting with "key ",
  // or with a number outside 1 to numKeys, comes back unchanged.
  if (p.rfind("key ", 0) != 0) return p;
  size_t end = p.find(':');
  auto k = ParseInt(std::string_view(p).substr(4, end == std::string::npos ? std::string::npos : end - 4), 1,
                    fb->numKeys);
  if (!k) return p;
  return "index " + std::to_string(*k - 1) + " (" + FbIndexText(fb, static_cast<int>(*k - 1)) + ")" +
         (end == std::string::npos ? "" : p.substr(end));
}

struct TCheck {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

// Verifies one fileblock; prints its summary, collects its problems.
void VerifyFb(TFileBlock* fb, const std::string& label, TCheck& c) {
  // Prints the record counts of descriptor 0 and, for each index, its entries and depth, 0 where
  // the report holds fewer values. Problems get the label in front, so "data index ..." and "memo
  // index ..." lines are what CheckMain recognises as index damage. The verifier's leftover engine
  // error is reset so the next step starts clean.
  TFilerVerifyReport rep = FbVerify(fb, BuildStoredKey);
  const TFileDescr& d = fb->descr[0];
  Out("  " + label + ": " + std::to_string(rep.records) + " live records (" + std::to_string(d.numUsed) +
      " used, " + std::to_string(d.numFree) + " free)\n");
  for (int k = 1; k <= fb->numKeys; ++k) {
    size_t i = static_cast<size_t>(k - 1);
    Out("  " + label + " index " + std::to_string(k - 1) + " (" + FbIndexText(fb, k - 1) +
        "): " + std::to_string(i < rep.entries.size() ? rep.entries[i] : 0) + " entries, depth " +
        std::to_string(i < rep.depths.size() ? rep.depths[i] : 0) + "\n");
  }
  if (rep.lockedRecords > 0)
    c.notes.push_back(label + ": " + std::to_string(rep.lockedRecords) +
                      " record(s) locked by another program (being edited), read around the lock");
  for (const std::string& p : rep.problems) c.problems.push_back(label + " " + IndexProblem(fb, p));
  FilerReset();
}

// Every memo number a live record holds, with the first record that holds it.
struct TMemoRef {
  int32_t rec;
  int field;
};

// First pass: each live record of the main file, by record number, gives the memo numbers in its M
// fields, and a number held by two records is a problem. Second pass: the memo file's first index
// is walked, each memo row giving its memo number (field 0) and row number (field 1). Then
// references without rows are problems and rows without references one note. With memo null every
// reference is reported missing.
void CheckMemoLinks(TFileBlock* main, TFileBlock* memo, TCheck& c) {
  std::vector<int> memoFields;
  for (size_t i = 0; i < main->typeLetters.size(); ++i)
    if (main->typeLetters[i] == 'M') memoFields.push_back(static_cast<int>(i));
  std::map<int32_t, TMemoRef> refs;
  const int32_t len = main->recLen();
  std::vector<uint8_t> rec(static_cast<size_t>(len));
  for (int32_t r = 1; r <= main->descr[0].numUsed; ++r) {
    FbGetRec(main, r, rec.data());
    // A record another program has locked is still read; its first four bytes are cleared before
    // the live test below.
    if (!FilerOk && FilerError == kFbErrRecLocked) {
      // Another program edits it: the rest of the record is there.
      FilerReset();
      std::memset(rec.data(), 0, 4);
    }
    if (!FilerOk) {
      c.problems.push_back("data: record " + std::to_string(r) + " cannot be read (engine error " +
                           std::to_string(FilerError) + ")");
      FilerReset();
      return;
    }
    // Records whose link word is not zero are skipped as not live.
    if (FilerGetI32(rec.data() + kRecLink) != 0) continue;
    BFScramble(rec.data(), len, main->scrambleKey);
    for (int f : memoFields) {
      int32_t n = FilerGetI32(rec.data() + main->fieldDefs[static_cast<size_t>(f)].offset);
      // 0 means the field holds no text.
      if (n == 0) continue;
      auto [it, fresh] = refs.emplace(n, TMemoRef{r, f});
      if (!fresh)
        c.problems.push_back("memo: text " + std::to_string(n) + " is shared by record " +
                             std::to_string(it->second.rec) + " and record " + std::to_string(r) +
                             " (deleting one deletes the other's text)");
    }
  }
  // Rows of every memo in index order: RowNum 0, 1, 2, ... without gaps.
  std::map<int32_t, int> rows;  // memo number -> rows seen
  if (memo != nullptr && memo->numKeys >= 1) {
    std::vector<uint8_t> mrec(static_cast<size_t>(memo->recLen()));
    FbClearKey(memo, 1);
    for (;;) {
      int32_t r = 0;
      TKeyStr k;
      FbNextKey(memo, 1, r, k);
      // An error of class 1 ends the walk as finished; any other is reported.
      if (!FilerOk) {
        if (FilerErrorClass() != 1)
          c.problems.push_back("memo: index walk failed (engine error " + std::to_string(FilerError) + ")");
        FilerReset();
        break;
      }
      FbGetRec(memo, r, mrec.data());
      if (!FilerOk) {
        FilerReset();
        continue;  // the verifier reports records it cannot read
      }
      BFScramble(mrec.data(), memo->recLen(), memo->scrambleKey);
      int32_t n = FilerGetI32(mrec.data() + memo->fieldDefs[0].offset);
      int row = mrec[memo->fieldDefs[1].offset];
      int& seen = rows[n];
      // Rows of one text must run 0, 1, 2 in index order: rows 0, 1, 3 give "has row 3 where row 2
      // belongs". seen then becomes row + 1, so one gap is reported once.
      if (row != seen)
        c.problems.push_back("memo: text " + std::to_string(n) + " has row " + std::to_string(row) +
                             " where row " + std::to_string(seen) + " belongs");
      seen = row + 1;
    }
  }
  for (const auto& [n, ref] : refs)
    if (!rows.count(n))
      c.problems.push_back("memo: record " + std::to_string(ref.rec) + " field " +
                           FbFieldName(main, ref.field) + " refers to text " + std::to_string(n) +
                           ", which the memo file lacks");
  size_t orphans = 0;
  // Counts memo numbers that have rows but no referring live record.
  for (const auto& [n, cnt] : rows) orphans += refs.count(n) == 0;
  if (orphans > 0) c.notes.push_back("memo: " + std::to_string(orphans) + " text(s) belong to no record");
}

// Opens a fileblock read-only as a station among others when its dialog file
// is laid out for several stations; otherwise (no dialog file, or one of a
// single-user installation) alone, which keeps other programs out meanwhile.
TFileBlock* OpenReadOnly(const std::string& name, const TFilerExtSet& ext, bool* alone = nullptr) {
  // FbOpen takes its extension set from the global FilerExt, which is set for the call and
  // afterwards put to the main set, not back to its earlier value. Only kFbErrDialogMissing leads
  // to the second, alone open; any other failure returns null with FilerError set.
  FilerExt = ext;
  TFileBlock* fb = FbOpen(name, true, true, false, false);
  if (alone) *alone = false;
  if (fb == nullptr && FilerError == kFbErrDialogMissing) {
    fb = FbOpen(name, true, false, false, false);
    if (alone) *alone = fb != nullptr;
  }
  FilerExt = kFilerExtMain;
  return fb;
}

// What a dialog file a read-only station cannot use as it is says about the
// table; empty when it is ready for stations in shared mode.
std::string DialogNote(const std::string& name, const TFilerExtSet& ext) {
  // The size read from disk picks the text; a dialog file that cannot be sized is reported as
  // missing.
  const std::string dia = TableFile(name, ext.ext[2]);
  const std::string path = plat::NativePath(dia);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec)
    return path + " missing: no station has opened the table in shared mode; checked with it opened alone";
  if (size == 1)
    return path +
           " not ready (1 byte): the next station that opens the table for writing prepares it; "
           "checked with it opened alone";
  return path + " is laid out for a single station (" + std::to_string(size) +
         " bytes: an installation without shared mode, or a damaged one); checked with the table opened "
         "alone";
}

// A pointer to the one command that may change the table.
std::string RepairHint(const std::string& cpName) {
  // Begins with "; " so it follows a message text directly.
  return "; 'lumora-tool repair " + ToUtf8(cpName) + "' repairs it";
}

// Whether an open or walk failure is one a rebuild of the table mends.
bool RepairMends(int32_t code) {
  // Index, key-header, page, tree and search errors and a refused rebuild; any other code gives
  // false and so no repair hint.
  switch (code) {
    case kFbErrIndexOpen:
    case kFbErrKeyHdrPageSize:
    case kFbErrKeyHdrKeyLen:
    case kFbErrKeyHdrItems:
    case kFbErrKeyHdrMismatch:
    case kFbErrFreeChain:
    case kFbErrPageCorrupt:
    case kFbErrPageLink:
    case kFbErrTreeDepth:
    case kFbErrFindExact:
    case kFbErrSearchNone:
    case kBFErrRebuildRefused: return true;
    default: return false;
  }
}

}  // namespace

// ---- Raw table --------------------------------------------------------------------------------

std::string RebuildReason(const std::string& cpName, bool memo) {
  // Saves the engine's error state and restores it at the end, since ReadRaw changes it while the
  // layer's rebuild, which calls this from its event hook, still needs it. Reasons are tried in
  // order: a save copy of an interrupted rebuild, an unreadable header, the dirty flag, a missing
  // index file, otherwise a general text.
  const TFilerExtSet& ext = memo ? kFilerExtMemo : kFilerExtMain;
  TFilerSavedError keep;
  std::string why;
  if (FlExists(TableFile(cpName, ext.ext[3]))) {
    why = "an interrupted rebuild left its save copy " + ToUtf8(TableFile(cpName, ext.ext[3]));
  } else {
    TRawTable t;
    std::string errFile;
    if (!ReadRaw(cpName, ext, t, errFile))
      why = ToUtf8(errFile) + ": " + EngineErrorText(FilerError, FilerOsError);
    else if (t.dirty) why = "it was not closed properly (dirty flag set)";
    else if (!t.indexes.empty() && !t.indexFilePresent)
      why = "its index file " + ToUtf8(t.indexFile) + " is missing";
    else why = "its files cannot be opened as they are, or its definition changed";
  }
  keep.Restore();
  return why + "; rebuilding its indexes from the data file";
}

// ---- The table layer in a command -------------------------------------------------------

// The report's fileblock (0 main, 1 memo) and step: "Base:NAME-F STEP".
static bool SplitReport(const std::string& report, int& fileblock, std::string& step) {
  // Looks for "-0 ", then "-1 ", from the end: "Base:STOCK-1 BFNextLow 02" gives fileblock 1 and
  // step "BFNextLow 02". With neither, false and the outputs untouched.
  for (const char* f : {"-0 ", "-1 "}) {
    size_t at = report.rfind(f);
    if (at != std::string::npos) {
      fileblock = f[1] - '0';
      step = report.substr(at + 3);
      return true;
    }
  }
  return false;
}

// which picks the file of the set: 0 data, 1 index.
static std::string FileOf(TBFTable t, uint8_t f, int which) {
  return TableFile(BFTableName(t), (f == 0 ? kFilerExtMain : kFilerExtMemo).ext[which]);
}

namespace {
// One global state for TWaitLimit and the engine's give-up hook: a new TWaitLimit replaces its
// contents, and destroying any TWaitLimit clears them.
struct TWaitState {
  bool active = false;  // a TWaitLimit exists
  uint32_t limitMs = 0;
  std::string label;
  // waiting: a wait is under way; announced: the message was given for this TWaitLimit.
  bool waiting = false, announced = false;
  // Tick counts of the current wait's start and of its latest retry.
  uint32_t start = 0, last = 0;
};
TWaitState gWait;
// Called by the engine while it retries a lock; true stops the retrying.
bool EngineGivesUp() { return TWaitLimit::Expired(); }
}  // namespace

// Resets all wait state and installs the hook, so the engine's lock retries are timed from here
// on.
TWaitLimit::TWaitLimit(uint32_t waitMs, std::string label) {
  gWait = TWaitState{true, waitMs, std::move(label)};
  FilerLockGiveUpHook = EngineGivesUp;
}

// The hook goes before the state, so the engine never consults a limit whose state is cleared.
TWaitLimit::~TWaitLimit() {
  FilerLockGiveUpHook = nullptr;
  gWait = TWaitState{};
}

// Tick differences are unsigned, so they stay right when the tick count wraps. A retry more than
// 1000 ms after the previous one starts a new wait. With a 10 s limit, retries every 100 ms return
// false until 10000 ms after the first, and with lockSeen the announcement comes once from 500 ms
// on. A limit of 0 expires at the first call; without an active TWaitLimit nothing expires.
bool TWaitLimit::Expired(bool lockSeen) {
  if (!gWait.active) return false;
  const uint32_t now = plat::TickCount();
  // Lock retries follow one another within a few tenths of a second; a
  // longer gap means the last wait ended and this is a new one.
  if (!gWait.waiting || now - gWait.last > 1000) {
    gWait.waiting = true;
    gWait.start = now;
  }
  gWait.last = now;
  // Brief contention is normal between stations; a wait worth a word is
  // one of half a second.
  if (lockSeen && now - gWait.start >= 500) Announce(gWait.label);
  return now - gWait.start >= gWait.limitMs;
}

// The next Expired call starts a new wait.
void TWaitLimit::End() { gWait.waiting = false; }

// Speaks at most once per TWaitLimit and never with a zero limit, where nothing is waited for. The
// limit is rounded up to seconds: 1500 ms shows as 2 s. An empty label falls back to the
// TWaitLimit's own.
void TWaitLimit::Announce(const std::string& label) {
  if (!gWait.active || gWait.announced || gWait.limitMs == 0) return;
  gWait.announced = true;
  ReportError((label.empty() ? gWait.label : label) +
              ": the table is locked by another station; waiting up to " +
              std::to_string((gWait.limitMs + 999) / 1000) + " s (--wait SECONDS)");
}

// Installs the table layer's hooks for the session's lifetime; they capture this, so the session
// must outlive every layer call under it, and the destructor removes them. The message hook keeps
// the last report with its error codes for ReportedTable, ReportedMemo, IndexStepFailed and
// FailedFile.
TLayerSession::TLayerSession(uint32_t waitMs, std::function<bool(TBFTable)> mayChange, std::string label)
    : wait_(waitMs, std::move(label)) {
  BFMessageHook = [this](const std::string& report) {
    lastReport_ = report;
    lastCode_ = FilerError;
    lastOs_ = FilerOsError;
  };
  // A wait advances the timer without announcing and announces only for lock-like OS errors; a
  // rebuild is reported with its reason. The hook returns false for every event, and BFAbortHook
  // below gives up only a wait that is past its limit.
  BFEventHook = [this](int kind, TBFTable t, uint8_t f) {
    if (kind == kBFEvWait) {
      layerWaiting_ = true;
      TWaitLimit::Expired(false);
      // The layer also retries a few OS failures of the multi-user files
      // (access denied): no lock of another station, nothing to announce.
      const bool lock = FilerOsError == 0 || FilerOsError == plat::kErrSharingViolation ||
                        FilerOsError == plat::kErrLockViolation;
      if (lock) TWaitLimit::Announce(plat::NativePath(FileOf(t, f, 0)));
    } else if (kind == kBFEvRebuild) {
      ReportError("repairing " + plat::NativePath(FileOf(t, f, 0)) + ": " +
                  RebuildReason(BFTableName(t), f == 1));
    }
    return false;
  };
  BFWaitEndHook = [this] {
    layerWaiting_ = false;
    TWaitLimit::End();
  };
  // Also asked while a rebuild copies records: only a wait is given up.
  BFAbortHook = [this] { return layerWaiting_ && TWaitLimit::Expired(false); };
  // Without mayChange, as DumpMain passes nullptr, the layer is never allowed to change files.
  BFFilesChangeAllowHook = [mayChange = std::move(mayChange)](int, TBFTable t, uint8_t) {
    return mayChange && mayChange(t);
  };
}

TLayerSession::~TLayerSession() {
  BFMessageHook = nullptr;
  BFEventHook = nullptr;
  BFWaitEndHook = nullptr;
  BFAbortHook = nullptr;
  BFFilesChangeAllowHook = nullptr;
}

// Compares the report's "Base:NAME-0 " or "Base:NAME-1 " start with each slot's table name cut at
// ';' and stripped of its path: "C:\DATA\STOCK;X" matches "Base:STOCK-0 ...". -1 when no slot
// matches or the last report is of another kind.
int TLayerSession::ReportedTable(int slots) const {
  if (lastReport_.rfind("Base:", 0) != 0) return -1;
  for (int t = 0; t < slots; ++t) {
    std::string name = BFTableName(static_cast<TBFTable>(t));
    name = name.substr(0, name.find(';'));
    const size_t slash = name.find_last_of("\\/:");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (!name.empty() && (lastReport_.rfind("Base:" + name + "-0 ", 0) == 0 ||
                          lastReport_.rfind("Base:" + name + "-1 ", 0) == 0))
      return t;
  }
  return -1;
}

bool TLayerSession::ReportedMemo() const {
  int f = 0;
  std::string step;
  return SplitReport(lastReport_, f, step) && f == 1;
}

// The listed steps walk, seek or set up an index, so a report naming one puts the failure in the
// index file, not the data file.
bool TLayerSession::IndexStepFailed() const {
  int f = 0;
  std::string step;
  if (!SplitReport(lastReport_, f, step)) return false;
  for (const char* s : {"BFNextLow 02", "BFNextLow 04", "BFPrevLow 01", "BFPrevLow 04", "BFTestSeekLow",
                        "BFFindKey", "BFClearKey", "BFGoLow 01", "BFTopLow 01", "BFBotLow 02", "BFSetIdxLow"})
    if (step.find(s) != std::string::npos) return true;
  return false;
}

// The main or memo file as the report says, main when it says neither, and its index file when an
// index step failed.
std::string TLayerSession::FailedFile(TBFTable t) const {
  int f = 0;
  std::string step;
  if (!SplitReport(lastReport_, f, step)) f = 0;
  return FileOf(t, static_cast<uint8_t>(f), IndexStepFailed() ? 1 : 0);
}

// Looks for the most precise cause in order: a path that is no file, a file this user may not read
// (or, for the dialog file, write), a lock conflict left with the engine's text, a save copy of an
// interrupted rebuild, an unreadable header, the dirty flag, then a missing, truncated or damaged
// index file. Causes a repair mends get a hint; the engine error state is reset before returning.
TOpenFailure DescribeOpenFailure(const std::string& cpName, bool memo, int32_t code, uint16_t os,
                                 const std::string& command) {
  const TFilerExtSet& ext = memo ? kFilerExtMemo : kFilerExtMain;
  TOpenFailure f{TableFile(cpName, ext.ext[0]), EngineErrorText(code, os), code, os};
  for (int which : {0, 1, 2}) {
    const std::string file = TableFile(cpName, ext.ext[which]);
    const std::string kind = FileKindProblem(file);
    if (!kind.empty()) {
      f.file = file;
      f.text = kind;
      return f;
    }
  }
  if (os == plat::kErrAccessDenied) {
    // Which file this user may not use: the data and index file are read,
    // the dialog file is written (created when missing) by every station.
    for (int which : {0, 1, 2}) {
      const std::string file = TableFile(cpName, ext.ext[which]);
      const std::string why = AccessProblem(file, which == 2);
      if (!why.empty()) {
        f.file = file;
        f.text = why + (which == 2 ? " (every station writes the table's dialog file)" : "");
        return f;
      }
    }
    return f;
  }
  // FilerErrorClass reads the global FilerError, so code is placed there briefly and the previous
  // state restored at once.
  const TFilerSavedError keep;
  FilerError = code;
  const bool busy = FilerErrorClass() == 2;
  keep.Restore();
  if (busy) return f;  // a lock conflict on the data file
  TRawTable raw;
  std::string errFile;
  if (FlExists(TableFile(cpName, ext.ext[3]))) {
    f.text = "an interrupted rebuild left its save copy " + ToUtf8(TableFile(cpName, ext.ext[3]));
    f.hint = RepairHint(cpName);
  } else if (!ReadRaw(cpName, ext, raw, errFile)) {
    f = {errFile, EngineErrorText(FilerError, FilerOsError), FilerError, FilerOsError};
    // A missing memo file gets its own text, naming the command that will not create it.
    if (memo && f.code == kFlErrFileNotFound) {
      f.text = "memo file missing; " + command + " creates nothing";
      f.hint = RepairHint(cpName) + " (with no memo texts)";
    }
  } else if (raw.dirty) {
    f.text = "the table was not closed properly (dirty flag set)";
    f.hint = RepairHint(cpName);
  } else if (!raw.indexes.empty()) {
    bool indexShort = false;
    for (const TRawKey& k : raw.keys) indexShort = indexShort || !k.present;
    if (!raw.indexFilePresent) {
      f.file = raw.indexFile;
      f.text = "index file missing";
      f.hint = RepairHint(cpName);
    } else if (indexShort) {
      f.file = raw.indexFile;
      f.text = "index file is truncated (" + std::to_string(raw.indexSize) + " bytes)";
      f.hint = RepairHint(cpName);
    } else if (RepairMends(code)) {
      f.file = raw.indexFile;
      f.hint = RepairHint(cpName);
    }
  }
  FilerReset();
  return f;
}

bool CheckTableName(const std::string& cpName) { return CheckName(cpName); }

bool ReadRawTable(const std::string& cpName, TRawTable& t, std::string& errFile) {
  return ReadRaw(cpName, kFilerExtMain, t, errFile);
}

bool ReadRawTableOf(const std::string& cpName, bool memo, TRawTable& t, std::string& errFile) {
  return ReadRaw(cpName, memo ? kFilerExtMemo : kFilerExtMain, t, errFile);
}

std::string RawFieldName(const TFieldDef& d) {
  // name[0] is the length; at most 10 characters are used.
  size_t n = std::min<size_t>(d.name[0], 10);
  return ToUtf8(std::string_view(reinterpret_cast<const char*>(d.name + 1), n));
}

// fields[0] counts the key's fields, at most 10 used; each next entry is a field number, shown as
// "#n" past the definitions. With fields CODE, NAME: entries 2, 1, 0 give "NAME+CODE"; 2, 0, 5
// give "CODE+#5".
std::string IndexFieldsText(const std::vector<TFieldDef>& fields, const TIndexDef& ix) {
  std::string s;
  for (int j = 1; j <= std::min<int>(ix.fields[0], 10); ++j) {
    if (j > 1) s += "+";
    size_t f = ix.fields[j];
    s += f < fields.size() ? RawFieldName(fields[f]) : "#" + std::to_string(f);
  }
  return s;
}

// ---- info --------------------------------------------------------------------------------------

int InfoMain(int argc, char** argv) {
  // Everything shown comes from ReadRaw's plain reads; the engine never opens the table, so a
  // dirty or damaged table is described without being touched or rebuilt. The memo file is read
  // only when the header gives a memo size, and a failure there is shown inline instead of failing
  // the command.
  TArgs a = TArgs::Parse(argc, argv, 2);
  if (std::string p = ArgsProblem(a, 1, {}, "TABLE"); !p.empty()) return UsageError("info", p);
  const std::string name = TableName(a.words[0]);
  if (!CheckName(name)) return 1;
  TRawTable t;
  std::string errFile;
  if (!ReadRaw(name, kFilerExtMain, t, errFile)) {
    ReportEngineError(errFile, FilerError, FilerOsError);
    return 1;
  }
  const int64_t live = int64_t{t.numUsed} - t.numFree;
  char scr[16];
  std::snprintf(scr, sizeof scr, "0x%02X", t.scrambleKey);
  Out("Table        " + ToUtf8(t.dataFile) + "\n");
  // The version is two characters ("13"); anything else is shown as a number.
  const char v1 = static_cast<char>(t.version & 0xFF), v2 = static_cast<char>(t.version >> 8);
  char ver[16];
  // Low byte first: a stored 0x3331 holds the characters 1 and 3 and shows as "13"; other values
  // show in hexadecimal.
  if (v1 >= '0' && v1 <= '9' && v2 >= '0' && v2 <= '9') std::snprintf(ver, sizeof ver, "%c%c", v1, v2);
  else std::snprintf(ver, sizeof ver, "0x%04X", t.version);
  Out("Format       BF version " + std::string(ver) + ", header " + std::to_string(t.headerSize) +
      " bytes, checksum OK\n");
  Out("Records      " + std::to_string(live) + " live, " + std::to_string(t.numUsed) + " used, " +
      std::to_string(t.numFree) + " free; record length " + std::to_string(t.recLen) + " bytes\n");
  Out("Scrambled    " + std::string(t.scrambleKey ? std::string("yes (key ") + scr + ")" : "no") + "\n");
  Out("Dirty flag   " +
      std::string(t.dirty ? "1 (not closed properly: the indexes must be rebuilt)" : "0 (closed properly)") +
      "\n");
  if (t.memoSize == 0) {
    Out("Memo         none\n");
  } else {
    TRawTable m;
    std::string mf;
    std::string memoState;
    if (ReadRaw(name, kFilerExtMemo, m, mf)) {
      memoState = ToUtf8(m.dataFile) + ", " + std::to_string(int64_t{m.numUsed} - m.numFree) + " live rows" +
                  (m.dirty ? ", dirty flag 1" : "");
    } else {
      memoState = ToUtf8(mf) + ": " + EngineErrorText(FilerError, FilerOsError);
      FilerReset();
    }
    Out("Memo         text size " + std::to_string(t.memoSize) + "; " + memoState + "\n");
  }
  if (!t.indexes.empty()) {
    Out("Index file   " + ToUtf8(t.indexFile) +
        (t.indexFilePresent ? ", " + std::to_string(t.indexSize) + " bytes" : std::string(": missing")) +
        "\n");
  }
  Out("\nFields (" + std::to_string(t.fields.size()) + ")\n");
  Out("    #  Name        Type  Size  Offset\n");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const TFieldDef& d = t.fields[i];
    Out(Pad(std::to_string(i), 5, true) + "  " + Pad(RawFieldName(d), 10) + "  " +
        std::string(1, static_cast<char>(d.type)) + "   " + Pad(std::to_string(d.size), 5, true) + "  " +
        Pad(std::to_string(d.offset), 6, true) + "\n");
  }
  Out("\nIndexes (" + std::to_string(t.indexes.size()) + ")\n");
  if (!t.indexes.empty()) Out("    #  Dup  KeyLen  Entries  Fields\n");
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    const TIndexDef& x = t.indexes[i];
    const TRawKey& k = t.keys[i];
    // Bit 0 of dup marks an index that allows duplicates; Entries shows "-" for a key whose header
    // was not read.
    Out(Pad(std::to_string(i), 5, true) + "  " + Pad(YesNo(x.dup & 1), 3) + "  " +
        Pad(std::to_string(x.keyLen), 6, true) + "  " +
        Pad(k.present ? std::to_string(k.entries) : std::string("-"), 7, true) + "  " +
        IndexFieldsText(t.fields, x) + "\n");
  }
  return 0;
}

// ---- dump --------------------------------------------------------------------------------------

int DumpOptions(const TArgs& a, TFormat& format, std::optional<int64_t>& index) {
  // Shared with the SQL dump. Defaults are jsonl and no index, i.e. record order; 0 to 254 is
  // accepted here and checked against the table's own index count once it is open. A non-zero
  // return is the usage error's exit code.
  format = TFormat::Jsonl;
  if (auto f = a.Opt("format")) {
    if (*f == "csv") format = TFormat::Csv;
    else if (*f != "jsonl") return UsageError("dump", "--format is jsonl or csv, not '" + *f + "'");
  }
  index.reset();
  if (auto i = a.Opt("index")) {
    index = ParseInt(*i, 0, 254);
    if (!index) return UsageError("dump", "--index is an index number 0 to 254, not '" + *i + "'");
  }
  return 0;
}

// Opens the table through the table layer as one station among others, with lock waits bounded by
// --wait (10 s by default) and file changes refused, so the dump neither rebuilds nor writes. Rows
// are written as they are read; a failed step, or with --index a walk whose count differs from an
// unchanged record count, makes the exit code 1 after the rows already written.
int DumpMain(int argc, char** argv) {
  TArgs a = TArgs::Parse(argc, argv, 2);
  if (std::string p = ArgsProblem(a, 1, {"index", "format", "wait"}, "TABLE"); !p.empty())
    return UsageError("dump", p);
  TFormat format = TFormat::Jsonl;
  std::optional<int64_t> index;
  if (int r = DumpOptions(a, format, index); r != 0) return r;
  int64_t waitSec = 10;
  if (auto w = a.Opt("wait")) {
    auto v = ParseInt(*w, 0, 3600);
    if (!v) return UsageError("dump", "--wait is a number of seconds 0 to 3600, not '" + *w + "'");
    waitSec = *v;
  }
  const std::string name = TableName(a.words[0]);
  if (!CheckName(name)) return 1;

  // Shared operation, as a station among Vexal's own: the table stays usable
  // by others, its dialog file is kept and nothing is written back.
  if (BFInit(2, 1) != 0) {
    ReportEngineError(TableFile(name, "DAT"), FilerError, FilerOsError, "cannot start the table layer");
    return 1;
  }
  // rc lives outside the block so the session, and with it the hooks, end before BFDone below.
  int rc = 0;
  {
    // Reads only: the table layer creates and rebuilds nothing here.
    TLayerSession session(static_cast<uint32_t>(waitSec * 1000), nullptr,
                          plat::NativePath(TableFile(name, "DAT")));
    BFAssign(kTable, name, nullptr);
    int r = BFOpen(kTable);
    if (r != 0) {
      TFailure e = TFailure::Now();
      // The memo file is blamed when the main fileblock had already opened or BFOpen returned -2.
      const bool memo = BFTableFb(kTable, 0) != nullptr || r == -2;
      const TOpenFailure f = DescribeOpenFailure(name, memo, e.code, static_cast<uint16_t>(e.os), "dump");
      ReportEngineError(f.file, f.code, f.os, f.text, f.hint);
      BFDone();
      return 1;
    }
    const int nf = BFFieldCount(kTable);
    if (index && *index >= BFIndexCount(kTable)) {
      ReportError(ToUtf8(FailedFile(name, false)) + ": no index " + std::to_string(*index) +
                  " (the table has " + std::to_string(BFIndexCount(kTable)) + ")");
      BFClose(kTable);
      BFDone();
      return 1;
    }
    BFSetIdx(kTable, index ? static_cast<uint8_t>(*index) : kBFNoIndex);
    std::vector<std::string> names;
    std::vector<char> types;
    std::vector<int> sizes;
    // Names, stored types and sizes are read once instead of for every row.
    for (int f = 0; f < nf; ++f) {
      names.push_back(ToUtf8(BFFieldName(kTable, static_cast<uint8_t>(f))));
      types.push_back(BFFieldStoredType(kTable, static_cast<uint8_t>(f)));
      sizes.push_back(BFFieldSize(kTable, static_cast<uint8_t>(f)));
    }
    std::string line;
    bool written = true;
    if (format == TFormat::Csv) {
      line = "recno";
      for (const std::string& n : names) line += "," + CsvField(n);
      line += "\r\n";
      written = Out(line);
    }
    std::vector<std::string> jsonNames;
    for (const std::string& n : names) jsonNames.push_back(JsonString(n));
    const int32_t liveBefore = BFRecCount(kTable);
    int32_t walked = 0;
    // After a failed CSV header write r starts at 1, so no row is read.
    for (r = written ? BFTop(kTable) : 1; r == 0; r = BFNext(kTable)) {
      ++walked;
      const int32_t recNo = BFRecNo(kTable);
      if (format == TFormat::Jsonl) {
        line = "{\"recno\": " + std::to_string(recNo) + ", \"fields\": {";
        for (int f = 0; f < nf; ++f) {
          TValue v = FieldValue(types[static_cast<size_t>(f)], sizes[static_cast<size_t>(f)],
                                BFFieldPtr(kTable, static_cast<uint8_t>(f)));
          if (f > 0) line += ", ";
          line += jsonNames[static_cast<size_t>(f)] + ": ";
          line += !v.text ? "null" : v.quoted ? JsonString(*v.text) : *v.text;
        }
        line += "}}\n";
      } else {
        line = std::to_string(recNo);
        for (int f = 0; f < nf; ++f) {
          TValue v = FieldValue(types[static_cast<size_t>(f)], sizes[static_cast<size_t>(f)],
                                BFFieldPtr(kTable, static_cast<uint8_t>(f)));
          line += "," + (v.text ? CsvField(*v.text) : std::string());
        }
        line += "\r\n";
      }
      if (!Out(line)) break;  // the output is lost; FinishOutput says so
    }
    if (r < 0) {
      // A read or step that failed ends the dump as a failure: the records
      // after it would be missing without a word.
      TFailure e = TFailure::Now();
      // Rows already written reach stdout before the error goes out.
      std::fflush(stdout);
      if (session.IndexStepFailed() && index) {
        std::string text =
            "index " + std::to_string(*index) + " (" +
            IndexFieldsText(BFTableFb(kTable)->fieldDefs,
                            BFTableFb(kTable)->indexDefs[static_cast<size_t>(*index)]) +
            ") is damaged: " +
            (e.code == 0 ? std::string("its walk lost its place") : EngineErrorText(e.code, e.os));
        ReportEngineError(session.FailedFile(kTable), e.code, e.os, text, RepairHint(name));
      } else {
        ReportEngineError(session.FailedFile(kTable), e.code, e.os);
      }
      rc = 1;
    } else if (index && written && ferror(stdout) == 0 && walked != liveBefore &&
               BFRecCount(kTable) == liveBefore) {
      // The walk ended early or late while the table kept its count: the
      // index does not hold every live record once.
      std::fflush(stdout);
      // Example: a walk of 98 records while the count stays 100 before and after gives this
      // message.
      ReportError(ToUtf8(TableFile(name, "DIX")) + ": index " + std::to_string(*index) + " (" +
                  IndexFieldsText(BFTableFb(kTable)->fieldDefs,
                                  BFTableFb(kTable)->indexDefs[static_cast<size_t>(*index)]) +
                  ") is damaged: its walk gave " + std::to_string(walked) + " records, the table holds " +
                  std::to_string(liveBefore) + RepairHint(name));
      rc = 1;
    }
    BFClose(kTable);
  }
  BFDone();
  if (!FinishOutput()) rc = 1;
  return rc;
}

// ---- check -------------------------------------------------------------------------------------

int CheckMain(int argc, char** argv) {
  // Uses the engine directly instead of the table layer, which would rebuild a table it cannot
  // open, and holds one read lock per file over the whole check. Problems and notes are collected
  // and printed at the end, then OK (exit 0) or FAIL (exit 1); failures that stop the check print
  // FAIL at once.
  TArgs a = TArgs::Parse(argc, argv, 2);
  std::optional<int64_t> waitSec = 10;
  if (std::string p = ArgsProblem(a, 1, {"wait"}, "TABLE"); !p.empty()) return UsageError("check", p);
  // An unparsable value leaves waitSec empty, which is refused below.
  if (auto w = a.Opt("wait")) waitSec = ParseInt(*w, 0, 3600);
  if (!waitSec)
    return UsageError("check", "--wait is a number of seconds 0 to 3600, not '" + *a.Opt("wait") + "'");
  const std::string name = TableName(a.words[0]);
  if (!CheckName(name)) return 1;
  const std::string dataFile = TableFile(name, "DAT");
  TWaitLimit waitLimit(static_cast<uint32_t>(*waitSec * 1000), plat::NativePath(dataFile));
  // An engine step that met a lock another station holds is repeated until
  // the wait is over.
  auto busy = [] {
    // Lock-like failures only: no OS error, a sharing violation or a lock violation, together with
    // the engine's lock class or an OS error.
    const bool lockOs = FilerOsError == 0 || FilerOsError == plat::kErrSharingViolation ||
                        FilerOsError == plat::kErrLockViolation;
    return !FilerOk && lockOs && (FilerErrorClass() == 2 || FilerOsError != 0);
  };
  std::vector<std::string> dialogNotes;
  // Retries the open every 64 ms while the failure looks like another station's lock and the wait
  // is not over.
  auto openWaiting = [&](const TFilerExtSet& ext) {
    for (;;) {
      FilerReset();
      bool alone = false;
      TFileBlock* f = OpenReadOnly(name, ext, &alone);
      // A dialog file a read-only station cannot use: said, not hidden.
      if (alone) dialogNotes.push_back(DialogNote(name, ext));
      if (f != nullptr || !busy() || TWaitLimit::Expired()) return f;
      plat::Sleep(64);
    }
  };
  auto readLockWaiting = [&](TFileBlock* f) {
    for (;;) {
      FilerReset();
      FbReadLock(f);
      if (!busy() || TWaitLimit::Expired()) return;
      plat::Sleep(64);
    }
  };
  Out("Checking " + ToUtf8(dataFile) + "\n");
  auto fail = [&](const std::string& file, TFailure e, const std::string& text,
                  const std::string& hint = {}) {
    std::fflush(stdout);
    ReportEngineError(file, e.code, e.os, text, hint);
    Out("FAIL\n");
    return 1;
  };

  // The engine directly and read-only: the table layer would rebuild a table
  // it cannot open.
  FilerInit(2, 16);
  if (!FilerOk) return fail(dataFile, TFailure::Now(), "cannot start the engine");
  // stop closes every fileblock and stops the engine on each return below.
  struct TStop {
    ~TStop() {
      FbCloseAll();
      FilerDone();
    }
  } stop;
  TCheck c;
  // The header first, so a table the engine refuses is described precisely.
  TRawTable raw;
  std::string errFile;
  if (!ReadRaw(name, kFilerExtMain, raw, errFile)) return fail(errFile, TFailure::Now(), "");
  // A dirty table is not opened at all; the check fails with the index-open code and the repair
  // hint.
  if (raw.dirty)
    return fail(dataFile, {kFbErrIndexOpen, 0},
                "the table was not closed properly (dirty flag set); its indexes must be rebuilt",
                RepairHint(name));
  // A save copy is a problem but the check goes on.
  if (FlExists(TableFile(name, kFilerExtMain.ext[3])))
    c.problems.push_back("an interrupted rebuild left its save copy " +
                         ToUtf8(TableFile(name, kFilerExtMain.ext[3])) +
                         "; the next open rebuilds the table" + RepairHint(name));
  FilerReset();
  TFileBlock* fb = openWaiting(kFilerExtMain);
  if (fb == nullptr) {
    TFailure e = TFailure::Now();
    if (e.os == plat::kErrAccessDenied) {
      const TOpenFailure f = DescribeOpenFailure(name, false, e.code, static_cast<uint16_t>(e.os), "check");
      return fail(f.file, {f.code, f.os}, f.text);
    }
    // The index file is the culprit when it is missing, shorter than its key
    // headers, or the failure is one of the index's own.
    bool indexShort = false;
    for (const TRawKey& k : raw.keys) indexShort = indexShort || !k.present;
    // The index file is blamed when the error is one a rebuild mends or the key headers end early;
    // a table without indexes blames the data file.
    const bool indexFault = RepairMends(e.code) || (raw.indexFilePresent && indexShort);
    const std::string file = indexFault && !raw.indexes.empty() ? raw.indexFile : dataFile;
    std::string text = e.code == kFbErrIndexOpen ? "index file missing or unreadable"
                       : indexShort && raw.indexFilePresent
                           ? "index file is truncated (" + std::to_string(raw.indexSize) + " bytes)"
                           : EngineErrorText(e.code, e.os);
    return fail(file, e, text, indexFault ? RepairHint(name) : std::string());
  }
  // One read lock over the whole check: other stations may read meanwhile,
  // none may write, so the files are judged in one consistent state.
  readLockWaiting(fb);
  if (!FilerOk) {
    TFailure e = TFailure::Now();
    FbClose(fb);
    return fail(dataFile, e, "");
  }
  // Header size plus numUsed + 1 record lengths: header 512, 10 used and length 100 give 1612, and
  // a 1700-byte file gets a note of 88 bytes.
  const int64_t expectEnd = int64_t{fb->headerSize} + (int64_t{fb->descr[0].numUsed} + 1) * fb->recLen();
  if (raw.dataSize > expectEnd)
    c.notes.push_back("data: " + std::to_string(raw.dataSize - expectEnd) + " bytes after the last record");
  VerifyFb(fb, "data", c);

  if (fb->memoSize != 0) {
    const std::string memoFile = TableFile(name, kFilerExtMemo.ext[0]);
    FilerReset();
    TFileBlock* memo = nullptr;
    const bool memoExists = FlExists(memoFile);
    FilerReset();
    if (!memoExists) {
      // Only a note, but CheckMemoLinks still runs and then reports every reference as lacking its
      // text.
      c.notes.push_back("memo: " + ToUtf8(memoFile) + " missing (created empty on the next open)");
    } else {
      memo = openWaiting(kFilerExtMemo);
      if (memo != nullptr) readLockWaiting(memo);
      if (memo == nullptr || !FilerOk) {
        TFailure e = TFailure::Now();
        FilerReset();
        const std::string memoIndex = TableFile(name, kFilerExtMemo.ext[1]);
        // An index-open error with no memo index file on disk is reported as that file missing.
        const bool noIndex = e.code == kFbErrIndexOpen && !FlExists(memoIndex);
        FilerReset();
        c.problems.push_back("memo: " + ToUtf8(noIndex ? memoIndex : memoFile) + ": " +
                             (noIndex ? std::string("missing") : EngineErrorText(e.code, e.os)) +
                             " (engine error " + std::to_string(e.code) + ")" +
                             (RepairMends(e.code) ? RepairHint(name) : std::string()));
        if (memo != nullptr) FbClose(memo);
        memo = nullptr;
      } else {
        VerifyFb(memo, "memo", c);
      }
    }
    // Links are skipped when the memo file exists but could not be opened or locked.
    if (memo != nullptr || !memoExists) CheckMemoLinks(fb, memo, c);
    FilerReset();
    if (memo != nullptr) {
      FbUnlock(memo);
      FbClose(memo);
    }
  }
  FilerReset();
  // The read lock is released before the fileblock is closed.
  FbUnlock(fb);
  FbClose(fb);
  for (const std::string& n : dialogNotes) Out("  note: " + n + "\n");
  for (const std::string& n : c.notes) Out("  note: " + n + "\n");
  bool indexProblem = false;
  for (const std::string& p : c.problems) {
    Out("  PROBLEM: " + p + "\n");
    indexProblem = indexProblem || p.rfind("data index ", 0) == 0 || p.rfind("memo index ", 0) == 0;
  }
  // The hint's leading "; " is cut so it stands as a line of its own, printed once however many
  // index problems there are.
  if (indexProblem) Out("  " + RepairHint(name).substr(2) + " (rebuilds the indexes from the data file)\n");
  Out(c.problems.empty() ? "OK\n" : "FAIL\n");
  return c.problems.empty() ? 0 : 1;
}

}  // namespace tool
