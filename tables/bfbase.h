// The table access layer ("BF"): one procedural interface through which the
// application, the browser grid and the tools define, open, navigate, read,
// write and lock tables. Every operation is dispatched on the process-wide
// BFMode: the native implementation over the storage engine
// (BFBase_Native.h), or the SQL back end once one is registered
// (BFRegisterSQL; mode 1).
//
// Conventions:
//  - tables are addressed by number (0 .. slots-1); a table list is a string
//    whose bytes are table numbers (BFTables({3, 5}));
//  - fields and indexes by their 0-based position in the definition; index
//    255 is record-number order; a key field list is a string of field
//    numbers, most significant first;
//  - results: 0 success, 1 no record, -1 failure, -2 duplicate key, -3
//    changed by another station, -10 bad or closed table; the code stays in
//    FilerError (engine codes and the layer's 30010-30575);
//  - failure reports "Base:" + file + "-" + fileblock + " " + step go to
//    BFMessageHook; a busy table is waited for inside the call (BFLockRetry).
//  - field values are bytes in the record layout (code page 1250 text).
//
// Single-threaded: call only from one thread.
//
// In short:
//   BFInit(2, 255);                                  // shared mode, 255 slots
//   BFAssign(1, dir + "UserSkl", [] {                // definition procedure
//     BFDefField("KonfigName", 'C', 8);
//     BFDefField("Sklad", 'L');
//     BFDefIndex({0, 1}, true);                      // KonfigName+Sklad, dups
//   });
//   if (BFOpen(1) == 0) {                            // creates/rebuilds as needed
//     uint8_t sklad = BFFieldNo(1, "Sklad");
//     BFSetIdx(1, BFIndexNo(1, {BFFieldNo(1, "KonfigName"), sklad}));
//     if (BFSeekFirst(1, {TBFSeekValue::Str("Default")}) == 7) { ... }
//     for (int r = BFTop(1); r == 0; r = BFNext(1)) use(BFGetInt(1, sklad));
//     BFClearBuffer(1); BFSetStr(1, 0, "Default"); BFSetInt(1, sklad, 5);
//     BFAppend(1);                                   // or change fields + BFPut
//     BFClose(1);
//   }
//   BFDone();
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "BFFields.h"
#include "Filer.h"

using TBFTable = uint8_t;

constexpr int32_t kBFCurrentRec = static_cast<int32_t>(0x80000001u);  // BFGo: reload current
constexpr uint8_t kBFNoIndex = 255;
constexpr int kBFSeekValueSize = 256;
constexpr int kBFSeekStackSize = 31;
constexpr uint8_t kBFScrambleKey = 0xC7;  // records of tables this layer creates

// Results.
enum : int {
  kBFOk = 0,
  kBFNoRecord = 1,
  kBFDeleted = 2,
  kBFFail = -1,
  kBFDuplicate = -2,
  kBFChangedByOther = -3,
  kBFBadTable = -10,
};

// Seek match levels: the key equals the sought values; it begins with them
// (a text key longer than the sought text); the table stands on the next key.
enum : int { kBFMatchExact = 7, kBFMatchPrefix = 3, kBFMatchNext = 1 };

// The layer's codes in FilerError. Most operations come in pairs: the table
// number is not below the slot count (X), the table is not open (X + 5).
// Another back end must raise exactly these.
enum : int32_t {
  kBFErrInitTwice = 30010,
  kBFErrInitNoSlots = 30015,
  kBFErrInitNoMemory = 30020,
  kBFErrDoneNotInit = 30030,
  kBFErrAssignBadTable = 30040,
  kBFErrAssignTableOpen = 30045,
  kBFErrDefsPending = 30050,
  kBFErrDefsNoMemory = 30055,
  kBFErrTooManyFields = 30060,
  kBFErrTooManyIndexes = 30065,
  kBFErrDefsNone = 30070,
  kBFErrCreateBadTable = 30080,
  kBFErrCreateNoName = 30085,
  kBFErrCreateTableOpen = 30087,
  kBFErrCreateMemoSize0 = 30088,
  kBFErrCreateNoFields = 30089,
  kBFErrOpenBadTable = 30090,
  kBFErrOpenNoName = 30095,
  kBFErrOpenTooDeep = 30100,
  kBFErrOpenNoMemory = 30105,
  kBFErrCloseBadTable = 30110,
  kBFErrNext = 30160,
  kBFErrTop = 30170,
  kBFErrPrev = 30180,
  kBFErrBot = 30190,
  kBFErrLock = 30200,
  kBFErrUnlock = 30210,
  kBFErrReadLock = 30240,
  kBFErrRecCount = 30250,
  kBFErrSetIdx = 30270,
  kBFErrGo = 30280,
  kBFErrAppend = 30290,
  kBFErrRecord = 30300,  // BFPutRecord, BFGetRecord
  kBFErrPut = 30310,
  kBFErrDelete = 30330,
  kBFErrField = 30340,
  kBFErrFieldNo = 30347,
  kBFErrSeek = 30350,
  kBFErrSeekNoIndex = 30360,
  kBFErrSeekTooMany = 30365,
  kBFErrSeekStackFull = 30366,
  kBFErrSeekNoMemory = 30370,
  kBFErrBofEof = 30380,
  kBFErrCompareDefs = 30400,
  kBFErrCompareNoDefs = 30410,
  kBFErrRebuildBadTable = 30440,
  kBFErrRebuildNoName = 30445,
  kBFErrRebuildTableOpen = 30447,
  kBFErrRebuildMemoSize0 = 30448,
  kBFErrRebuildNoMemory = 30450,
  kBFErrRebuildChecksum = 30455,
  kBFErrRebuildAborted = 30460,
  kBFErrRebuildRefused = 30465,
  kBFErrRecNo = 30470,
  kBFErrMemoDelete = 30500,
  kBFErrMemoDeleteAll = 30520,
  kBFErrFilterRange = 30530,
  kBFErrFilterField = 30540,
  kBFErrGetIdx = 30550,
  kBFErrSetFilter = 30560,
  kBFErrRestoreHook = 30570,
};
// The second code of a pair: the table is not open.
constexpr int32_t BFNotOpen(int32_t code) { return code + 5; }

// Filter results: accept; beyond the end of the wanted range (stop moving
// forward); before its start (stop moving backward); reject this record only.
enum : int { kBFAccept = 0, kBFAfterEnd = 10, kBFBeforeStart = 20, kBFReject = 30 };
// 10 if either is 10, else 20 if either is 20, else 30 if either is non-zero.
int BFCombineFilter(int a, int b);

// ---- Procedures a caller installs -------------------------------------------------

using TBFDefProc = std::function<void()>;     // calls BFDefField / BFDefIndex
using TBFFilterProc = std::function<int()>;   // candidate is the current record
using TBFTopProc = std::function<int()>;      // replaces the move to the first record
using TBFRecHookProc = std::function<int()>;  // kept across nested opens

// ---- Hooks (empty by default, then never called) ------------------------------------

enum : int {
  kBFEvCreate = 0,       // a table's files are being created
  kBFEvRebuild = 1,      // a table is being rebuilt
  kBFEvWait = 2,         // a busy table is waited for
  kBFEvPutConflict = 4,  // a put met another station's change; true overwrites it
};

extern std::function<void(const std::string& report)> BFMessageHook;
extern std::function<bool(int kind, TBFTable table, uint8_t fileblock)> BFEventHook;
extern std::function<void()> BFWaitEndHook;
extern std::function<bool()> BFAbortHook;         // true gives up a wait or a rebuild
extern std::function<bool()> BFRebuildAllowHook;  // false refuses a rebuild (30465)
extern std::function<void()> BFRebuildEndHook;
// Asked before a table's files are created (kind kBFEvCreate) or rebuilt
// (kBFEvRebuild, also a restructure); false refuses with 30465. For callers
// that only read some tables and must leave their files as they are.
extern std::function<bool(int kind, TBFTable table, uint8_t fileblock)> BFFilesChangeAllowHook;
// Progress of a rebuild: overall(number of phases), then per phase
// overall(number of steps) and phase(phase number, 1-based), then
// phase(step number) for each step (1-based).
struct TBFProgressHook {
  std::function<void(int)> overall;
  std::function<void(int)> phase;
};
extern TBFProgressHook BFProgressHook;
// Combined with every table's own filter; the candidate is the current record
// of the table given.
extern std::function<int(TBFTable table)> BFGlobalFilterHook;

// ---- Mode and SQL connection settings ---------------------------------------------

extern int32_t BFMode;  // 1 = SQL back end, anything else native; set before BFInit
// Page buffers of the native back end's engine, each holding one index page
// (up to 6,764 bytes, 8 KB apart); set before BFInit. The program takes it from "Lumora.ini"
// (key "PageBuffers" of section "Engine"); the engine needs at least 8, and
// the upper bound keeps a mistyped value from claiming gigabytes.
inline constexpr int32_t kBFMinPageBuffers = 8;
inline constexpr int32_t kBFMaxPageBuffers = 16384;
inline constexpr int32_t kBFDefaultPageBuffers = 1024;
extern int32_t BFPageBuffers;
extern std::string BFSQLServer;
extern int32_t BFSQLAuthentication;  // 0 = integrated security
extern std::string BFSQLUser;
extern std::string BFSQLPassword;
constexpr const char* kBFSQLDatabase = "Vexal";

int32_t BFGetMode();
// The network mode given to BFInit (0 single-user, 2 multi-user); 0 when not initialised.
int BFNetMode();
// "provider=sqloledb;data source=<server>;" + credentials + "initial catalog=Vexal"
std::string BFConnectionString();

// ---- Typed seek values -------------------------------------------------------------

// The kinds of a typed value (numbers as the original's open-array kinds, so
// the report of an unsupported kind names the same number).
enum class TBFValueKind : uint8_t {
  Integer = 0,
  Boolean = 1,
  Char = 2,
  Extended = 3,
  ShortString = 4,
  Pointer = 5,
  PChar = 6,
  Object = 7,
  Class = 8,
  WideChar = 9,
  PWideChar = 10,
  AnsiString = 11,
  Currency = 12,
  Variant = 13,
  Interface = 14,
  WideString = 15,
  Int64 = 16,
};
// Kinds a variant value may hold.
enum class TBFVariantKind : uint16_t {
  Empty = 0,
  Null = 1,
  Smallint = 2,
  Integer = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  OleStr = 8,
  Dispatch = 9,
  Error = 10,
  Boolean = 11,
  Unknown = 13,
  ShortInt = 16,
  Byte = 17,
  Word = 18,
  LongWord = 19,
  Int64 = 20,
  String = 0x100,
};

struct TBFSeekValue {
  TBFValueKind kind = TBFValueKind::Integer;
  TBFVariantKind variant = TBFVariantKind::Empty;  // for kind Variant
  int64_t i = 0;                                   // Integer, Boolean, Int64, integer variants
  long double e = 0;                               // Extended, real variants
  std::string s;                                   // strings (cp1250 bytes); Char: one character

  static TBFSeekValue Int(int32_t v) {
    TBFSeekValue x;
    x.kind = TBFValueKind::Integer;
    x.i = v;
    return x;
  }
  static TBFSeekValue Bool(bool v) {
    TBFSeekValue x;
    x.kind = TBFValueKind::Boolean;
    x.i = v;
    return x;
  }
  static TBFSeekValue Chr(char c) {
    TBFSeekValue x;
    x.kind = TBFValueKind::Char;
    x.s.assign(1, c);
    return x;
  }
  static TBFSeekValue Ext(long double v) {
    TBFSeekValue x;
    x.kind = TBFValueKind::Extended;
    x.e = v;
    return x;
  }
  static TBFSeekValue Str(std::string_view v) {
    TBFSeekValue x;
    x.kind = TBFValueKind::AnsiString;
    x.s = v;
    return x;
  }
  static TBFSeekValue I64(int64_t v) {
    TBFSeekValue x;
    x.kind = TBFValueKind::Int64;
    x.i = v;
    return x;
  }
  static TBFSeekValue Var(TBFVariantKind k, int64_t iv = 0, long double ev = 0, std::string_view sv = {}) {
    TBFSeekValue x;
    x.kind = TBFValueKind::Variant;
    x.variant = k;
    x.i = iv;
    x.e = ev;
    x.s = sv;
    return x;
  }
  static TBFSeekValue Other(TBFValueKind k) {
    TBFSeekValue x;
    x.kind = k;
    return x;
  }
};

// Converts a typed value into a 256-byte raw value: integer 4 bytes, boolean
// 1 byte, character and strings as a length byte plus up to 255 characters,
// extended 10 bytes, 64-bit integer its low 32 bits; variants by what they
// hold. With a target field type the numeric value is written in that
// field's own form (an integer for an E field becomes an extended, a real for
// an integer field is rounded), so any numeric kind seeks any numeric field.
// Unsupported kinds are reported ("SetBFSeekPtr: Špatný parametr SEEKu: " +
// kind number, or "...(variant): " + variant kind) and leave the value zero;
// the result is false then.
bool SetBFSeekPtr(const TBFSeekValue& v, uint8_t* raw256, char fieldType = 0);

// ---- Operations ----------------------------------------------------------------------

int BFInit(int netMode, int slots);
int BFDone();
int BFAssign(TBFTable t, std::string_view name, TBFDefProc def);
// Inside a definition procedure only.
void BFDefField(std::string_view name, char type, int size = 0);
void BFDefIndex(std::string_view fieldList, bool dup);
void BFDefIndex(std::initializer_list<uint8_t> fields, bool dup);

uint8_t BFFieldNo(TBFTable t, std::string_view name);  // exact; 255 if none
uint8_t BFIndexNo(TBFTable t, std::string_view fieldList);
uint8_t BFIndexNo(TBFTable t, std::initializer_list<uint8_t> fields);

std::string BFTables(std::initializer_list<TBFTable> tables);
int BFOpen(std::string_view tables);
int BFOpen(TBFTable t);
int BFClose(std::string_view tables);
int BFClose(TBFTable t);

int32_t BFRecCount(TBFTable t);
bool BFBof(TBFTable t);
bool BFEof(TBFTable t);
int BFTop(TBFTable t);
int BFBot(TBFTable t);
int BFNext(TBFTable t);
int BFPrev(TBFTable t);
int32_t BFRecNo(TBFTable t);
int BFGo(TBFTable t, int32_t recNo);
// Positions on no record, both ends reached (the state of an empty table).
int BFEmptyPos(TBFTable t);

int BFAppend(TBFTable t);
int BFPut(TBFTable t);
int BFPutRecord(TBFTable t, const void* data);  // record length - 4 bytes
int BFGetRecord(TBFTable t, void* buffer);
int BFDelete(TBFTable t);
int BFDeleteAll(TBFTable t);
// What BFDeleteAll does to a table without a filter, at once instead of
// record by record: for the program's own tables, which no one else reads.
// Leaves no current record. With a filter or memo texts, or on a back end
// that cannot, it is BFDeleteAll.
int BFClearTable(TBFTable t);

uint8_t* BFFieldPtr(TBFTable t, uint8_t field);
int BFGetField(TBFTable t, uint8_t field, void* dest);  // bytes copied, -1 / -10

uint8_t BFSetIdx(TBFTable t, uint8_t index);  // 0; 2 moved on; 255 failed; 246 bad table
uint8_t BFGetIdx(TBFTable t);

int BFPushSeek(const void* raw256);  // 1, 0 when the stack is full (30366)
// The seek-value stack shared by the back ends; SeekPushed takes its last
// `count` values off it.
std::vector<std::array<uint8_t, kBFSeekValueSize>>& BFSeekStack();
int BFSeek(TBFTable t, const TBFSeekValue* values, int count, int required, int32_t* recNo);
int BFSeek(TBFTable t, std::initializer_list<TBFSeekValue> values, int required, int32_t* recNo = nullptr);
int BFSeekPushed(TBFTable t, int count, int required, int32_t* recNo);
int BFSeekFirst(TBFTable t, const TBFSeekValue* values, int count);
int BFSeekFirst(TBFTable t, std::initializer_list<TBFSeekValue> values);
int BFSeekKey(TBFTable t, const void* raw256);
int BFSeekKey(TBFTable t, const TBFSeekValue& value);

// For filter methods: compares the field of the candidate with low..high
// (values in the field's record form; an empty C high or an all-zero high
// means high = low) and combines 20 below / 10 above / 0 inside into result;
// 30 instead of 10/20 unless the current index starts with the field.
void BFFilterRange(TBFTable t, uint8_t field, const void* low, bool active, int& result, const void* high);
void BFFilterRange(TBFTable t, uint8_t field, const TBFSeekValue& low, bool active, int& result,
                   const TBFSeekValue& high);
// The three trailing values are used by the SQL back end only.
int BFSetFilter(TBFTable t, TBFTopProc customTop, TBFFilterProc filter, bool filterTextMode = false,
                std::function<std::string()> filterText = nullptr);
int BFSetRecHook(TBFTable t, TBFRecHookProc hook);

// A filtered range at either end in one seek. A custom-bottom method replaces
// the move to the last record (BFBot) as the custom-top method of
// BFSetFilter replaces the move to the first. BFSetFilter removes it, so it
// is installed after the filter; nested opens save and restore it with the
// filter.
int BFSetCustomBot(TBFTable t, TBFTopProc customBot);
// For custom-top and custom-bottom methods of a filter that accepts only
// records whose leading key fields in the current index equal the values
// given: positions on the first (last) entry of that run of the index that
// the filter accepts, stepping on (back) over refused entries as BFNext
// (BFPrev) does, so the rows are those of the plain walk. 0 positioned; 1
// none (no current record); -1 failure (30360 no index, 30365 more values
// than key fields).
int BFSeekRangeTop(TBFTable t, std::initializer_list<TBFSeekValue> values);
int BFSeekRangeBot(TBFTable t, std::initializer_list<TBFSeekValue> values);
int BFSeekRange(TBFTable t, const TBFSeekValue* values, int count, bool bottom);
bool BFChanged(TBFTable t, int key);

// Explicit table locks (the write bracket of BFAppend/BFPut/BFDelete nests
// inside them): write lock, release, read lock.
int BFLock(TBFTable t);
int BFUnlock(TBFTable t);
int BFReadLock(TBFTable t);

// ---- Definitions of an open table ---------------------------------------------------

// The fileblock of an open table (0 main, 1 memo): its field definitions
// (types Y, Z shown as T, D), index definitions and stored type letters.
// Callers only read it. nullptr for a bad or closed table.
const TFileBlock* BFTableFb(TBFTable t, uint8_t fileblock = 0);
int BFFieldCount(TBFTable t);
int BFIndexCount(TBFTable t);
std::string BFFieldName(TBFTable t, uint8_t field);
char BFFieldType(TBFTable t, uint8_t field);        // Y, Z read as T, D
char BFFieldStoredType(TBFTable t, uint8_t field);  // as stored
int BFFieldSize(TBFTable t, uint8_t field);         // defined size (C, M: given)
std::string BFIndexFields(TBFTable t, uint8_t index);
bool BFIndexDup(TBFTable t, uint8_t index);
int32_t BFRecLen(TBFTable t);
std::string BFTableName(TBFTable t);  // as assigned

// Typed access to the edit buffer (current record as the caller sees it).
std::string BFGetStr(TBFTable t, uint8_t field);
void BFSetStr(TBFTable t, uint8_t field, std::string_view s);  // cut to the size
int64_t BFGetInt(TBFTable t, uint8_t field);
void BFSetInt(TBFTable t, uint8_t field, int64_t v);
long double BFGetExt(TBFTable t, uint8_t field);
void BFSetExt(TBFTable t, uint8_t field, long double v);
// Clears the edit buffer (all fields 0 / empty), as for a new record.
void BFClearBuffer(TBFTable t);

// ---- Retry protocol and reports (used by the implementations) -------------------------

// After an engine step that may meet a busy table: true = repeat the step.
bool BFLockRetry(TBFTable t, uint8_t fileblock, std::string_view step);
// Hands "Base:" + file + "-" + fileblock + " " + step to BFMessageHook.
void BFReport(TBFTable t, uint8_t fileblock, std::string_view step);
// Sets FilerOk false and FilerError = code (replacing any engine code).
void BFSetError(int32_t code);

// ---- Back-end seam --------------------------------------------------------------------

// What a back end provides; the native one is BFNativeBackend(). The SQL back
// end registers itself with BFRegisterSQL and is used while BFMode is 1.
class TBFBackend {
 public:
  virtual ~TBFBackend() = default;
  virtual int Init(int netMode, int slots) = 0;
  virtual int Done() = 0;
  virtual bool Initialized() = 0;
  virtual int NetMode() = 0;
  virtual int Assign(TBFTable t, std::string_view name, TBFDefProc def) = 0;
  virtual std::string TableName(TBFTable t) = 0;
  virtual TFileBlock* FileBlock(TBFTable t, uint8_t fileblock) = 0;
  // What the facade reads of an open table (0 main, 1 memo); nullptr for a
  // bad or closed one. The facade reads nothing else of a table's storage.
  // A back end without engine fileblocks fills a shape of its own.
  virtual TBFShape* Shape(TBFTable t, uint8_t fileblock) { return FileBlock(t, fileblock); }
  virtual int Open(std::string_view tables) = 0;
  virtual int Close(std::string_view tables) = 0;
  virtual int32_t RecCount(TBFTable t) = 0;
  virtual bool Bof(TBFTable t) = 0;
  virtual bool Eof(TBFTable t) = 0;
  virtual int Top(TBFTable t) = 0;
  virtual int Bot(TBFTable t) = 0;
  virtual int Next(TBFTable t) = 0;
  virtual int Prev(TBFTable t) = 0;
  virtual int32_t RecNo(TBFTable t) = 0;
  virtual int Go(TBFTable t, int32_t recNo) = 0;
  virtual int EmptyPos(TBFTable t) = 0;
  virtual int Append(TBFTable t) = 0;
  virtual int Put(TBFTable t) = 0;
  virtual int PutRecord(TBFTable t, const void* data) = 0;
  virtual int GetRecord(TBFTable t, void* buffer) = 0;
  virtual int Delete(TBFTable t) = 0;
  virtual int DeleteAll(TBFTable t) = 0;
  virtual int ClearTable(TBFTable t) { return DeleteAll(t); }
  virtual uint8_t* FieldPtr(TBFTable t, uint8_t field) = 0;
  virtual int GetField(TBFTable t, uint8_t field, void* dest) = 0;
  virtual uint8_t SetIdx(TBFTable t, uint8_t index) = 0;
  virtual uint8_t GetIdx(TBFTable t) = 0;
  virtual int SeekPushed(TBFTable t, int count, int required, int32_t* recNo) = 0;
  virtual void FilterRange(TBFTable t, uint8_t field, const void* low, bool active, int& result,
                           const void* high) = 0;
  virtual int SetFilter(TBFTable t, TBFTopProc customTop, TBFFilterProc filter, bool filterTextMode,
                        std::function<std::string()> filterText) = 0;
  virtual int SetRecHook(TBFTable t, TBFRecHookProc hook) = 0;
  virtual bool Changed(TBFTable t, int key) = 0;
  virtual int Lock(TBFTable t) = 0;
  virtual int Unlock(TBFTable t) = 0;
  virtual int ReadLock(TBFTable t) = 0;
  // Additions a back end may do without: then a custom bottom is ignored and
  // a range seek fails (the values are taken off the stack all the same).
  virtual int SetCustomBot(TBFTable, TBFTopProc) { return 0; }
  // A back end whose field names are stored in another form gives the form
  // BFFieldNo looks a name up by (true); false: as given.
  virtual bool LookupFieldName(std::string_view, std::string&) { return false; }
  virtual int SeekRange(TBFTable, int count, bool) {
    auto& stack = BFSeekStack();
    stack.resize(stack.size() - std::min(stack.size(), static_cast<size_t>(std::max(count, 0))));
    BFSetError(30360);
    return -1;
  }
};

TBFBackend& BFNativeBackend();
void BFRegisterSQL(TBFBackend* sql);  // nullptr removes it
