/*
 * Implements the BF facade. Most operations reset the filer error and then forward to the back end
 * chosen by Impl: the registered SQL back end while BFMode is 1, otherwise the native one. Typed
 * seek values are converted to 256-byte raw values in the field types of the current index. They
 * are pushed onto gSeekStack, and the back end's SeekPushed or SeekRange takes them from there.
 * Back ends call BFLockRetry after engine steps. Between calls, gWaitTable and gNonLockRetries
 * carry one wait until it ends, is aborted or gives up. Definition calls append to BFPendingDefs.
 * The shape accessors read the main fileblock and do not reset FilerError.
 */
#include "bfbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "NumKey32.h"
#include "Platform.h"

// ---- Globals ---------------------------------------------------------------------

std::function<void(const std::string&)> BFMessageHook;
std::function<bool(int, TBFTable, uint8_t)> BFEventHook;
std::function<void()> BFWaitEndHook;
std::function<bool()> BFAbortHook;
std::function<bool()> BFRebuildAllowHook;
std::function<void()> BFRebuildEndHook;
std::function<bool(int, TBFTable, uint8_t)> BFFilesChangeAllowHook;
TBFProgressHook BFProgressHook;
std::function<int(TBFTable)> BFGlobalFilterHook;

// Read by Impl on every call. The value 1 selects the SQL back end only after BFRegisterSQL has
// supplied one.
int32_t BFMode = 0;
int32_t BFPageBuffers = kBFDefaultPageBuffers;
std::string BFSQLServer;
int32_t BFSQLAuthentication = 0;
std::string BFSQLUser;
std::string BFSQLPassword;

namespace {

// Set by BFRegisterSQL and not owned here.
TBFBackend* gSql = nullptr;
// Raw values pushed by BFPushSeek and taken off by the back ends; it holds at most
// kBFSeekStackSize entries.
std::vector<std::array<uint8_t, kBFSeekValueSize>> gSeekStack;

// The table a busy wait is in progress for (-1 none) and how many times in a
// row a busy condition that no lock explains was retried.
int gWaitTable = -1;
int gNonLockRetries = 0;

// Retry pause: the engine's lock primitives wait by themselves, but a sharing
// conflict at open fails at once and must not spin.
constexpr uint32_t kRetryPauseMs = 64;
// A busy-class condition without a lock or sharing conflict behind it (a path
// that is gone, a read-only file) is retried this many times, about 2 s, and
// then reported as the failure it is instead of hanging the caller forever.
constexpr int kMaxNonLockRetries = 30;

// With BFMode 1 and no SQL back end registered, calls fall through to the native back end; BFInit
// refuses that case.
TBFBackend& Impl() {
  if (BFMode == 1 && gSql != nullptr) return *gSql;
  return BFNativeBackend();
}

// Clears the waited table and the retry count, so the next busy condition opens a new wait with
// its own event.
void EndWait() {
  gWaitTable = -1;
  gNonLockRetries = 0;
  if (BFWaitEndHook) BFWaitEndHook();
}

// Fileblock 0 of the table; by the back-end contract this is nullptr for a bad or closed table.
const TBFShape* MainFb(TBFTable t) { return Impl().Shape(t, 0); }
TBFShape* MainFbW(TBFTable t) { return Impl().Shape(t, 0); }

}  // namespace

// The stronger result wins: 10 over 20, 20 over 30, 30 over 0. For example, (20, 10) gives 10 and
// (0, 5) gives 30.
int BFCombineFilter(int a, int b) {
  if (a == kBFAfterEnd || b == kBFAfterEnd) return kBFAfterEnd;
  if (a == kBFBeforeStart || b == kBFBeforeStart) return kBFBeforeStart;
  if (a != 0 || b != 0) return kBFReject;
  return kBFAccept;
}

void BFRegisterSQL(TBFBackend* sql) { gSql = sql; }

int32_t BFGetMode() { return BFMode; }

int BFNetMode() { return Impl().Initialized() ? Impl().NetMode() : 0; }

// With SQL authentication, the user and password are written into the string; 0 uses integrated
// security instead.
std::string BFConnectionString() {
  std::string s = "provider=sqloledb;data source=" + BFSQLServer + ";";
  if (BFSQLAuthentication != 0) {
    s += "user id=" + BFSQLUser + ";password=" + BFSQLPassword + ";";
  } else {
    s += "integrated security=sspi;";
  }
  s += "initial catalog=";
  s += kBFSQLDatabase;
  return s;
}

// ---- Reports, errors, retries --------------------------------------------------------

void BFSetError(int32_t code) {
  FilerOk = false;
  FilerError = code;
}

void BFReport(TBFTable t, uint8_t fileblock, std::string_view step) {
  if (!BFMessageHook) return;
  // Restored after the hook, so looking up the name and reporting do not replace the error being
  // reported.
  TFilerSavedError saved;
  std::string name = Impl().TableName(t);
  // Keeps the bare file name: the text before the first ';', after the last '\', '/' or ':'. For
  // example, "C:\data\Stock;x" gives "Stock".
  name = name.substr(0, name.find(';'));
  size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string text = "Base:" + name + "-" + std::to_string(fileblock) + " " + std::string(step);
  if (text.size() > 255) text.resize(255);
  BFMessageHook(text);
  saved.Restore();
}

bool BFLockRetry(TBFTable t, uint8_t fileblock, std::string_view step) {
  // Nothing failed and no wait is open, so there is nothing to retry or to end.
  if (FilerOk && gWaitTable < 0) return false;  // the usual case: nothing to do
  // Single-user mode never waits; a busy condition fails at once.
  if (Impl().NetMode() == 0) return false;
  TFilerSavedError saved;
  bool retry = false;
  // Class 2 is the busy class. Success, or any other failure, ends a wait open for this table.
  if (FilerError != 0 && FilerErrorClass() == 2) {
    // OS error 0 or a sharing or lock violation counts as another station holding the table; any
    // other cause gets only the bounded retries below.
    const bool lockConflict = FilerOsError == 0 || FilerOsError == plat::kErrSharingViolation ||
                              FilerOsError == plat::kErrLockViolation;
    BFReport(t, fileblock, "BFLockError 01 Fce:" + std::string(step));
    // The first busy condition makes this table the waited one and calls BFEventHook once with
    // kBFEvWait; later busy conditions only retry.
    if (gWaitTable < 0) {
      gWaitTable = t;
      gNonLockRetries = 0;
      if (BFEventHook) BFEventHook(kBFEvWait, t, fileblock);
      retry = true;
    } else if (gWaitTable == t && BFAbortHook && BFAbortHook()) {
      EndWait();
      retry = false;
    } else {
      retry = true;
    }
    // Counts busy conditions with no lock behind them. The 31st in a row ends the wait, so there
    // are 30 pauses of 64 ms before the failure stands.
    if (retry && !lockConflict && ++gNonLockRetries > kMaxNonLockRetries) {
      EndWait();
      retry = false;
    }
    if (retry) plat::Sleep(kRetryPauseMs);
  } else if (gWaitTable == t) {
    EndWait();
  }
  saved.Restore();
  return retry;
}

// ---- Seek values ------------------------------------------------------------------------

namespace {

// Type letters for which PutExt rounds a real to a whole number.
bool IsIntegralType(char t) {
  switch (t) {
    case 'B':
    case 'V':
    case 'I':
    case 'W':
    case 'D':
    case 'T':
    case 'Y':
    case 'Z':
    case 'L':
    case 'M': return true;
    default: return false;
  }
}

// E fields get a 10-byte extended and R fields an 8-byte double. Every other type gets the low 32
// bits, least significant byte first: -1 gives FF FF FF FF.
void PutInt(uint8_t* raw, int64_t v, char fieldType) {
  if (fieldType == 'E') {
    ExtToBytes(static_cast<long double>(v), raw);
  } else if (fieldType == 'R') {
    double d = static_cast<double>(v);
    std::memcpy(raw, &d, 8);
  } else {
    auto u = static_cast<uint32_t>(static_cast<int32_t>(v));
    for (int i = 0; i < 4; ++i) raw[i] = static_cast<uint8_t>(u >> (8 * i));
  }
}

void PutExt(uint8_t* raw, long double v, char fieldType) {
  if (IsIntegralType(fieldType)) {
    // A non-finite value or one beyond ±2e9 becomes 0 and is not wrapped by the 32-bit store.
    // llround rounds halves away from zero, so 2.5 becomes 3.
    if (!std::isfinite(v) || std::fabs(v) > 2.0e9L) v = 0;
    PutInt(raw, std::llround(v), fieldType);
  } else if (fieldType == 'R') {
    double d = static_cast<double>(v);
    std::memcpy(raw, &d, 8);
  } else {
    // Any other type letter, including 0 for unknown, gets the 10-byte extended.
    ExtToBytes(v, raw);
  }
}

void PutStr(uint8_t* raw, std::string_view s) {
  // A length byte plus at most 255 characters fills the 256 bytes exactly; longer text is cut.
  size_t n = std::min<size_t>(s.size(), 255);
  raw[0] = static_cast<uint8_t>(n);
  std::memcpy(raw + 1, s.data(), n);
}

void PutBool(uint8_t* raw, bool b, char fieldType) {
  // Real fields get the boolean as the number 1 or 0 in their own form; other fields get one byte.
  if (fieldType == 'E' || fieldType == 'R') {
    PutExt(raw, b ? 1 : 0, fieldType);
  } else {
    raw[0] = b ? 1 : 0;
  }
}

void SeekReport(const char* variant, int number) {
  if (!BFMessageHook) return;
  TFilerSavedError saved;
  std::string text = "SetBFSeekPtr: \x8Apatn\xFD parametr SEEKu";
  // The variant tag and the kind number follow the fixed text.
  text += variant;
  text += ": " + std::to_string(number);
  BFMessageHook(text);
  saved.Restore();
}

}  // namespace

bool SetBFSeekPtr(const TBFSeekValue& v, uint8_t* raw, char fieldType) {
  // Zeroing first pads short values and leaves an unsupported kind all zero.
  std::memset(raw, 0, kBFSeekValueSize);
  switch (v.kind) {
    case TBFValueKind::Integer: PutInt(raw, static_cast<int32_t>(v.i), fieldType); return true;
    case TBFValueKind::Boolean: PutBool(raw, v.i != 0, fieldType); return true;
    // Char uses the first byte of s; an empty s gives length 0.
    case TBFValueKind::Char: PutStr(raw, std::string_view(v.s).substr(0, 1)); return true;
    case TBFValueKind::Extended: PutExt(raw, v.e, fieldType); return true;
    case TBFValueKind::ShortString:
    case TBFValueKind::AnsiString: PutStr(raw, v.s); return true;
    case TBFValueKind::Int64:
      // Keeps the low 32 bits, read as signed: 0x100000005 gives 5, and 0xFFFFFFFF gives -1.
      PutInt(raw, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.i))), fieldType);
      return true;
    case TBFValueKind::Variant:
      switch (v.variant) {
        case TBFVariantKind::Smallint:
        case TBFVariantKind::Integer:
        case TBFVariantKind::Byte: PutInt(raw, static_cast<int32_t>(v.i), fieldType); return true;
        case TBFVariantKind::Single:
        case TBFVariantKind::Double:
        case TBFVariantKind::Currency: PutExt(raw, v.e, fieldType); return true;
        case TBFVariantKind::OleStr:
        case TBFVariantKind::String: PutStr(raw, v.s); return true;
        // A boolean variant is one byte whatever the field type, unlike the Boolean kind.
        case TBFVariantKind::Boolean: raw[0] = v.i != 0 ? 1 : 0; return true;
        default: SeekReport("(variant)", static_cast<int>(v.variant)); return false;
      }
    default: SeekReport("", static_cast<int>(v.kind)); return false;
  }
}

std::vector<std::array<uint8_t, kBFSeekValueSize>>& BFSeekStack() { return gSeekStack; }

int BFPushSeek(const void* raw256) {
  // Full at kBFSeekStackSize values; the caller gets 0 and FilerError 30366.
  if (gSeekStack.size() >= static_cast<size_t>(kBFSeekStackSize)) {
    BFSetError(kBFErrSeekStackFull);
    return 0;
  }
  gSeekStack.emplace_back();
  std::memcpy(gSeekStack.back().data(), raw256, kBFSeekValueSize);
  return 1;
}

namespace {

// Field type of the n-th field of the current index, 0 when unknown.
char SeekFieldType(TBFTable t, int n) {
  const TBFShape* fb = MainFb(t);
  // Returns 0 when no index is current (curKey outside indexDefs, e.g. record order) or when n is
  // past the index's fields; SetBFSeekPtr then writes its default forms.
  if (fb == nullptr || fb->curKey >= fb->indexDefs.size()) return 0;
  const TIndexDef& x = fb->indexDefs[fb->curKey];
  // fields[0] holds the count, and the field numbers follow from fields[1].
  if (n >= x.fields[0] || n >= kBFMaxIndexFields) return 0;
  uint8_t f = x.fields[n + 1];
  if (f >= fb->fieldDefs.size()) return 0;
  return static_cast<char>(fb->fieldDefs[f].type);
}

int PushTyped(TBFTable t, const TBFSeekValue* values, int count) {
  // A negative count or no values pushes nothing.
  if (count < 0 || values == nullptr) count = 0;
  int pushed = 0;
  for (int i = 0; i < count; ++i) {
    std::array<uint8_t, kBFSeekValueSize> raw{};
    SetBFSeekPtr(values[i], raw.data(), SeekFieldType(t, i));
    // Stops at the first push that fails and returns how many went on, so the caller can take off
    // exactly those.
    if (BFPushSeek(raw.data()) == 0) break;
    ++pushed;
  }
  return pushed;
}

}  // namespace

int BFSeekPushed(TBFTable t, int count, int required, int32_t* recNo) {
  FilerReset();
  return Impl().SeekPushed(t, count, required, recNo);
}

int BFSeek(TBFTable t, const TBFSeekValue* values, int count, int required, int32_t* recNo) {
  FilerReset();
  // Value i takes the type of the current index's i-th key field, so values pair with key fields
  // in order.
  int pushed = PushTyped(t, values, count);
  if (pushed < count) {
    // Stack full: drop what this call pushed and report it.
    gSeekStack.resize(gSeekStack.size() - static_cast<size_t>(pushed));
    BFSetError(kBFErrSeekStackFull);
    return -1;
  }
  return Impl().SeekPushed(t, count, required, recNo);
}

int BFSeek(TBFTable t, std::initializer_list<TBFSeekValue> values, int required, int32_t* recNo) {
  return BFSeek(t, values.begin(), static_cast<int>(values.size()), required, recNo);
}

int BFSeekFirst(TBFTable t, const TBFSeekValue* values, int count) {
  return BFSeek(t, values, count, 1, nullptr);
}

int BFSeekFirst(TBFTable t, std::initializer_list<TBFSeekValue> values) {
  return BFSeek(t, values.begin(), static_cast<int>(values.size()), 1, nullptr);
}

int BFSeekKey(TBFTable t, const void* raw256) {
  FilerReset();
  // The raw value is pushed as given, with no type conversion.
  if (BFPushSeek(raw256) == 0) return -1;
  return Impl().SeekPushed(t, 1, 1, nullptr);
}

int BFSeekKey(TBFTable t, const TBFSeekValue& value) { return BFSeek(t, &value, 1, 1, nullptr); }

int BFSetCustomBot(TBFTable t, TBFTopProc customBot) {
  FilerReset();
  return Impl().SetCustomBot(t, std::move(customBot));
}

int BFSeekRange(TBFTable t, const TBFSeekValue* values, int count, bool bottom) {
  FilerReset();
  int pushed = PushTyped(t, values, count);
  // Same undo as in BFSeek: the stack is left as it was before the call.
  if (pushed < count) {
    gSeekStack.resize(gSeekStack.size() - static_cast<size_t>(pushed));
    BFSetError(kBFErrSeekStackFull);
    return -1;
  }
  return Impl().SeekRange(t, count, bottom);
}

int BFSeekRangeTop(TBFTable t, std::initializer_list<TBFSeekValue> values) {
  return BFSeekRange(t, values.begin(), static_cast<int>(values.size()), false);
}

int BFSeekRangeBot(TBFTable t, std::initializer_list<TBFSeekValue> values) {
  return BFSeekRange(t, values.begin(), static_cast<int>(values.size()), true);
}

// ---- Definitions ---------------------------------------------------------------------------

void BFDefField(std::string_view name, char type, int size) {
  // With no pending definitions, as in a call made outside a definition procedure, the field is
  // refused with 30050.
  if (BFPendingDefs == nullptr) {
    BFSetError(kBFErrDefsPending);
    return;
  }
  if (BFPendingDefs->fields.size() >= static_cast<size_t>(kBFMaxFields)) {
    BFSetError(kBFErrTooManyFields);
    return;
  }
  if (size < 0 || size > 255) size = 0;  // refused with 20020 when the files are made
  // Names longer than kBFMaxFieldName are cut.
  BFPendingDefs->fields.push_back(
      FilerFieldDef(name.substr(0, kBFMaxFieldName), type, static_cast<uint8_t>(size)));
}

void BFDefIndex(std::string_view fieldList, bool dup) {
  if (BFPendingDefs == nullptr) {
    BFSetError(kBFErrDefsPending);
    return;
  }
  if (BFPendingDefs->indexes.size() >= static_cast<size_t>(kBFMaxIndexes)) {
    BFSetError(kBFErrTooManyIndexes);
    return;
  }
  TIndexDef x{};
  // Lists longer than kBFMaxIndexFields are cut. The count goes to fields[0], and the field
  // numbers follow it.
  size_t n = std::min<size_t>(fieldList.size(), kBFMaxIndexFields);
  x.fields[0] = static_cast<uint8_t>(n);
  std::memcpy(x.fields + 1, fieldList.data(), n);
  x.dup = dup ? 1 : 0;
  BFPendingDefs->indexes.push_back(x);
}

void BFDefIndex(std::initializer_list<uint8_t> fields, bool dup) {
  std::string s(fields.begin(), fields.end());
  BFDefIndex(s, dup);
}

// ---- Dispatched operations ---------------------------------------------------------------

int BFInit(int netMode, int slots) {
  FilerReset();
  // Impl would quietly fall back to the native back end here, so mode 1 with no registered SQL
  // back end is refused instead.
  if (BFMode == 1 && gSql == nullptr) {
    BFSetError(kBFErrInitNoMemory);  // no SQL back end in this build
    return -1;
  }
  return Impl().Init(netMode, slots);
}

int BFDone() {
  FilerReset();
  int r = Impl().Done();
  // The seek stack and the wait state are cleared whatever Done returned, so a later BFInit begins
  // with an empty stack and no wait.
  gSeekStack.clear();
  gWaitTable = -1;
  gNonLockRetries = 0;
  return r;
}

int BFAssign(TBFTable t, std::string_view name, TBFDefProc def) {
  FilerReset();
  return Impl().Assign(t, name, std::move(def));
}

uint8_t BFFieldNo(TBFTable t, std::string_view name) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr) return 255;
  std::string lookup;
  // A back end may first translate the name into the form it stores.
  if (Impl().LookupFieldName(name, lookup)) name = lookup;
  // 255 also means "not found", so the search stops before position 255.
  for (size_t i = 0; i < fb->fieldDefs.size() && i < 255; ++i) {
    const uint8_t* n = fb->fieldDefs[i].name;  // length byte + characters, no copy made
    // A stored length over kBFMaxFieldName is capped. The match is exact, case included.
    const size_t len = std::min<size_t>(n[0], kBFMaxFieldName);
    // Length and first character before the call: most names differ there.
    if (len == name.size() &&
        (len == 0 || (n[1] == static_cast<uint8_t>(name[0]) && std::memcmp(n + 1, name.data(), len) == 0)))
      return static_cast<uint8_t>(i);
  }
  return 255;
}

uint8_t BFIndexNo(TBFTable t, std::string_view fieldList) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr) return 255;
  for (size_t i = 0; i < fb->indexDefs.size() && i < 255; ++i) {
    // The index's list must equal the given one exactly, in order and length; a prefix does not
    // match.
    if (BFIndexFieldList(fb->indexDefs[i]) == fieldList) return static_cast<uint8_t>(i);
  }
  return 255;
}

uint8_t BFIndexNo(TBFTable t, std::initializer_list<uint8_t> fields) {
  std::string s(fields.begin(), fields.end());
  return BFIndexNo(t, s);
}

std::string BFTables(std::initializer_list<TBFTable> tables) {
  // Each table number becomes one byte of the list: {3, 5} gives the bytes 3 and 5.
  return std::string(tables.begin(), tables.end());
}

int BFOpen(std::string_view tables) {
  FilerReset();
  return Impl().Open(tables);
}
int BFOpen(TBFTable t) {
  char c = static_cast<char>(t);
  return BFOpen(std::string_view(&c, 1));
}
int BFClose(std::string_view tables) {
  FilerReset();
  return Impl().Close(tables);
}
int BFClose(TBFTable t) {
  char c = static_cast<char>(t);
  return BFClose(std::string_view(&c, 1));
}

// Each dispatched call first resets the error state, so FilerError afterwards belongs to that call
// alone.
#define BF_DISPATCH(call) \
  FilerReset();           \
  return Impl().call

int32_t BFRecCount(TBFTable t) { BF_DISPATCH(RecCount(t)); }
bool BFBof(TBFTable t) { BF_DISPATCH(Bof(t)); }
bool BFEof(TBFTable t) { BF_DISPATCH(Eof(t)); }
int BFTop(TBFTable t) { BF_DISPATCH(Top(t)); }
int BFBot(TBFTable t) { BF_DISPATCH(Bot(t)); }
int BFNext(TBFTable t) { BF_DISPATCH(Next(t)); }
int BFPrev(TBFTable t) { BF_DISPATCH(Prev(t)); }
int32_t BFRecNo(TBFTable t) { BF_DISPATCH(RecNo(t)); }
int BFGo(TBFTable t, int32_t recNo) { BF_DISPATCH(Go(t, recNo)); }
int BFEmptyPos(TBFTable t) { BF_DISPATCH(EmptyPos(t)); }
int BFAppend(TBFTable t) { BF_DISPATCH(Append(t)); }
int BFPut(TBFTable t) { BF_DISPATCH(Put(t)); }
int BFPutRecord(TBFTable t, const void* data) { BF_DISPATCH(PutRecord(t, data)); }
int BFGetRecord(TBFTable t, void* buffer) { BF_DISPATCH(GetRecord(t, buffer)); }
int BFDelete(TBFTable t) { BF_DISPATCH(Delete(t)); }
int BFDeleteAll(TBFTable t) { BF_DISPATCH(DeleteAll(t)); }
int BFClearTable(TBFTable t) { BF_DISPATCH(ClearTable(t)); }
uint8_t* BFFieldPtr(TBFTable t, uint8_t field) { BF_DISPATCH(FieldPtr(t, field)); }
int BFGetField(TBFTable t, uint8_t field, void* dest) { BF_DISPATCH(GetField(t, field, dest)); }
uint8_t BFSetIdx(TBFTable t, uint8_t index) { BF_DISPATCH(SetIdx(t, index)); }
uint8_t BFGetIdx(TBFTable t) { BF_DISPATCH(GetIdx(t)); }
int BFSetFilter(TBFTable t, TBFTopProc customTop, TBFFilterProc filter, bool filterTextMode,
                std::function<std::string()> filterText) {
  BF_DISPATCH(SetFilter(t, std::move(customTop), std::move(filter), filterTextMode, std::move(filterText)));
}
int BFSetRecHook(TBFTable t, TBFRecHookProc hook) { BF_DISPATCH(SetRecHook(t, std::move(hook))); }
bool BFChanged(TBFTable t, int key) { BF_DISPATCH(Changed(t, key)); }
int BFLock(TBFTable t) { BF_DISPATCH(Lock(t)); }
int BFUnlock(TBFTable t) { BF_DISPATCH(Unlock(t)); }
int BFReadLock(TBFTable t) { BF_DISPATCH(ReadLock(t)); }

#undef BF_DISPATCH

// Filter methods run inside a move; they must not disturb its error state.
void BFFilterRange(TBFTable t, uint8_t field, const void* low, bool active, int& result, const void* high) {
  // An inactive range leaves result as it is.
  if (!active) return;
  Impl().FilterRange(t, field, low, active, result, high);
}

void BFFilterRange(TBFTable t, uint8_t field, const TBFSeekValue& low, bool active, int& result,
                   const TBFSeekValue& high) {
  if (!active) return;
  const TBFShape* fb = MainFb(t);
  char type = 0;
  // Both bounds take the field's type, so they compare in its record form; an unknown field gives
  // type 0 and the default forms.
  if (fb != nullptr && field < fb->fieldDefs.size()) type = static_cast<char>(fb->fieldDefs[field].type);
  std::array<uint8_t, kBFSeekValueSize> lo{}, hi{};
  SetBFSeekPtr(low, lo.data(), type);
  SetBFSeekPtr(high, hi.data(), type);
  Impl().FilterRange(t, field, lo.data(), active, result, hi.data());
}

// ---- Definitions of an open table ----------------------------------------------------------

const TFileBlock* BFTableFb(TBFTable t, uint8_t fileblock) { return Impl().FileBlock(t, fileblock); }

int BFFieldCount(TBFTable t) {
  const TBFShape* fb = MainFb(t);
  return fb == nullptr ? 0 : static_cast<int>(fb->fieldDefs.size());
}

int BFIndexCount(TBFTable t) {
  const TBFShape* fb = MainFb(t);
  return fb == nullptr ? 0 : static_cast<int>(fb->indexDefs.size());
}

std::string BFFieldName(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || field >= fb->fieldDefs.size()) return {};
  return BFDefName(fb->fieldDefs[field]);
}

char BFFieldType(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || field >= fb->fieldDefs.size()) return 0;
  return BFReadType(static_cast<char>(fb->fieldDefs[field].type));
}

char BFFieldStoredType(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || field >= fb->fieldDefs.size()) return 0;
  // Stored type letters, when the shape has them, take precedence over the definition's letter.
  if (field < fb->typeLetters.size()) return static_cast<char>(fb->typeLetters[field]);
  return static_cast<char>(fb->fieldDefs[field].type);
}

int BFFieldSize(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || field >= fb->fieldDefs.size()) return 0;
  return fb->fieldDefs[field].size;
}

std::string BFIndexFields(TBFTable t, uint8_t index) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || index >= fb->indexDefs.size()) return {};
  return BFIndexFieldList(fb->indexDefs[index]);
}

bool BFIndexDup(TBFTable t, uint8_t index) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || index >= fb->indexDefs.size()) return false;
  // Only bit 0 of dup marks an index that allows duplicates.
  return (fb->indexDefs[index].dup & 1) != 0;
}

int32_t BFRecLen(TBFTable t) {
  const TBFShape* fb = MainFb(t);
  return fb == nullptr ? 0 : fb->RecLen();
}

std::string BFTableName(TBFTable t) { return Impl().TableName(t); }

// ---- Typed field access ------------------------------------------------------------------------

std::string BFGetStr(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  // Reads the edit buffer, not the stored record. A closed table or an empty buffer gives an empty
  // string.
  if (fb == nullptr || fb->edit.empty()) return {};
  return BFRecStr(fb, fb->edit.data(), field);
}

void BFSetStr(TBFTable t, uint8_t field, std::string_view s) {
  TBFShape* fb = MainFbW(t);
  // Does nothing for a closed table or a shape without an edit buffer.
  if (fb == nullptr || fb->edit.empty()) return;
  BFRecSetStr(fb, fb->edit.data(), field, s);
}

int64_t BFGetInt(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || fb->edit.empty()) return 0;
  return BFRecInt(fb, fb->edit.data(), field);
}

void BFSetInt(TBFTable t, uint8_t field, int64_t v) {
  TBFShape* fb = MainFbW(t);
  if (fb == nullptr || fb->edit.empty()) return;
  BFRecSetInt(fb, fb->edit.data(), field, v);
}

long double BFGetExt(TBFTable t, uint8_t field) {
  const TBFShape* fb = MainFb(t);
  if (fb == nullptr || fb->edit.empty()) return 0;
  return BFRecExt(fb, fb->edit.data(), field);
}

void BFSetExt(TBFTable t, uint8_t field, long double v) {
  TBFShape* fb = MainFbW(t);
  if (fb == nullptr || fb->edit.empty()) return;
  BFRecSetExt(fb, fb->edit.data(), field, v);
}

void BFClearBuffer(TBFTable t) {
  TBFShape* fb = MainFbW(t);
  if (fb == nullptr) return;
  // Every byte is set to 0; a closed table is left alone.
  std::fill(fb->edit.begin(), fb->edit.end(), 0);
}
