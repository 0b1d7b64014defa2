#include "BFBase_Sql.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CZCnvStr.h"
#include "DBMSsql.h"
#include "NumKey32.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "SqlConnect.h"
#include "bfbase_sql.h"

namespace lumora::sql {

namespace {

constexpr int kWindowRows = 5;
constexpr int kCacheRows = 100;
constexpr uint32_t kWindowLifeMs = 3600000;
constexpr uint32_t kRowLifeMs = 10000000;
constexpr int32_t kErrLockWait = 10397;
constexpr int32_t kErrUnlockTable = 3128;
constexpr int32_t kErrRestructure = 30654;

struct TCacheEntry {
  int32_t rowId = 0;
  uint32_t tick = 0;
  std::vector<uint8_t> rec;
};

struct TSavedLevel {
  int32_t rec = 0;
  uint8_t index = 255;
  TBFFilterProc filter;
  TBFTopProc customTop, customBot;
  TBFRecHookProc recHook;
  int recHookResult = 0;
  std::function<std::string()> filterTextProc;
  bool filterActive = false;
};

// One table slot: its name, definitions, in-memory fileblock and keyset
// cursor.
struct TBFSQLItem {
  // Assignment.
  std::string name;
  TBFDefProc def;
  std::string table, catalogue = "Vexal_Root";
  bool metaLoaded = false;
  TSqlMetadata meta;

  // Open state.
  std::unique_ptr<TFileBlock> fb;
  int openCount = 0;
  std::vector<TSavedLevel> saved;
  TBFFilterProc filter;
  TBFTopProc customTop, customBot;
  TBFRecHookProc recHook;
  int recHookResult = 0;
  std::function<std::string()> filterTextProc;
  bool filterActive = false;
  std::string filterText;

  // The keyset cursor (TDBSQL): the statement texts and the moving state.
  TDBSQL text;
  bool open = false;
  int32_t cur = 0;      // the row the cursor stands on (the table's current
                        // record once a load accepted it)
  int32_t deleted = 0;  // the current row after it was deleted, left out of the window
  int32_t count = -1;
  bool atFirst = false;
  std::vector<int32_t> window;
  uint32_t windowTime = 0;
  bool windowValid = false;
  int32_t prefetch[kWindowRows] = {};
  std::vector<TCacheEntry> cache;
  std::vector<uint8_t> rowBuf;  // the record of `cur` (or of `deleted`)

  TSqlTableName Name() const { return {catalogue, table}; }
  TSqlTableName name2;  // Name() kept for callers that hold a pointer
  bool IsOpen() const { return openCount > 0 && fb != nullptr; }
};

// The process's connection and slots.
struct TBFSQL {
  TAdoConnection connection;
  int32_t state = 0;
  std::vector<TBFSQLItem> items;
  int netMode = 0;
  int32_t acid = 0;
  bool registered = false;
};

std::unique_ptr<TBFSQL> gSql;

TAdoConnection& Conn() { return gSql->connection; }

TBFSQLItem* Item(TBFTable t) {
  if (!gSql || t >= gSql->items.size()) return nullptr;
  return &gSql->items[t];
}

// The open slot of a table, or nullptr with code (bad number) or code + 5
// (not open) in the error state.
TBFSQLItem* Check(TBFTable t, int32_t code) {
  TBFSQLItem* s = Item(t);
  if (s == nullptr) {
    BFSetError(code);
    return nullptr;
  }
  if (!s->IsOpen()) {
    BFSetError(BFNotOpen(code));
    return nullptr;
  }
  return s;
}

TSqlProcedures Procedures() { return TSqlProcedures(Conn(), gSql->acid); }

// Runs a query whose rows the cursor reads. Server errors go through
// RaiseSqlError (which raises for a broken connection); nullptr then.
std::unique_ptr<TAdoRecordset> Query(const std::string& sql) {
  try {
    return Conn().Execute(sql);
  } catch (const EAdoError&) {
    RaiseSqlError(Conn());
    return nullptr;
  }
}

bool Empty(const std::unique_ptr<TAdoRecordset>& rs) { return !rs || rs->RecordCount() <= 0; }

int32_t RowIdOf(const TAdoRecordset& rs) { return static_cast<int32_t>(rs.Fields("rowid").Value.AsInt()); }

// ---- Value mapping -----------------------------------------------------------------------------

template <typename T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The current row of a recordset into a record buffer, field by field from
// each field's column.
void RowToRecord(const TBFSQLItem& s, const TAdoRecordset& rs, uint8_t* rec) {
  std::memset(rec, 0, 4);
  for (const TDataDef& f : s.meta.Fields) {
    if (!f.Present) continue;
    uint8_t* p = rec + f.Offset;
    const TAdoValue v = rs.Fields(static_cast<size_t>(f.Column)).Value;
    const bool null = v.IsNull();
    // Change stamps (Y, Z) are a time and a date.
    switch (f.Type == 'Y' ? 'T' : f.Type == 'Z' ? 'D' : f.Type) {
      case 'B': p[0] = !null && v.AsBool() ? 1 : 0; break;
      case 'C': {
        std::string text = null ? std::string() : v.AsText();
        if (text.size() > f.Size) text.resize(f.Size);
        p[0] = static_cast<uint8_t>(text.size());
        std::memcpy(p + 1, text.data(), text.size());
        break;
      }
      case 'D': {
        uint16_t d = 0;
        if (!null && v.kind() == TAdoValue::Kind::Date) {
          const TAdoDateTime& x = v.AsDate();
          if (!(x.year == 1900 && x.month == 1 && x.day == 1)) d = EncodeDate(x.day, x.month, x.year);
        }
        Put<uint16_t>(p, d);
        break;
      }
      case 'E': {
        // The column holds four decimals (numeric(20,4)); the value comes
        // as a double, so it is rounded back to them in extended precision
        // and reads as the same number a native table holds.
        const long double x = null ? 0.0L : std::nearbyint(static_cast<long double>(v.AsDouble()) * 10000.0L);
        ExtToBytes(x / 10000.0L, p);
        break;
      }
      case 'I': Put<int16_t>(p, static_cast<int16_t>(null ? 0 : v.AsInt())); break;
      case 'W': Put<uint16_t>(p, static_cast<uint16_t>(null ? 0 : v.AsInt())); break;
      case 'L': Put<int32_t>(p, static_cast<int32_t>(null ? 0 : v.AsInt())); break;
      case 'V': p[0] = static_cast<uint8_t>(null ? 0 : v.AsInt()); break;
      case 'T': {
        uint16_t m = 0;
        if (!null && v.kind() == TAdoValue::Kind::Date) {
          const TAdoDateTime& x = v.AsDate();
          int minutes = x.hour * 60 + x.minute;
          // Times of 1440 minutes and more were written on the days after
          // 1 January 1900.
          const int day = x.year == 1900 ? EncodeDate(x.day, x.month, 1900) : 0;
          if (day > 1 && day <= 1 + 65535 / 1440) minutes += (day - 1) * 1440;
          m = static_cast<uint16_t>(std::min(minutes, 65535));
        }
        Put<uint16_t>(p, m);
        break;
      }
      case 'M': Put<int32_t>(p, !null && !v.AsText().empty() ? 1 : 0); break;
      case 'R': Put<double>(p, null ? 0.0 : v.AsDouble()); break;
      default: break;
    }
  }
}

// The in-memory fileblock of a slot, filled as a native open fills one.
void BuildSqlDescriptor(TBFSQLItem& s) {
  auto fb = std::make_unique<TFileBlock>();
  fb->version = 13105;
  for (const TDataDef& d : s.meta.Fields) {
    if (!d.Present) continue;
    TFieldDef f{};
    const size_t n = std::min<size_t>(d.Name.size(), kBFMaxFieldName);
    f.name[0] = static_cast<uint8_t>(n);
    std::memcpy(f.name + 1, d.Name.data(), n);
    f.type = static_cast<uint8_t>(BFReadType(d.Type));  // Y, Z read as T, D; kept in typeLetters
    f.size = d.Size;
    f.offset = static_cast<uint16_t>(d.Offset);
    fb->fieldDefs.push_back(f);
    fb->typeLetters.push_back(static_cast<uint8_t>(d.Type));
  }
  for (const TIdxDef& d : s.meta.Indexes) {
    if (!d.Present) continue;
    TIndexDef x{};
    const size_t n = std::min<size_t>(d.KeyFields.size(), kBFMaxIndexFields);
    x.fields[0] = static_cast<uint8_t>(n);
    std::memcpy(x.fields + 1, d.KeyFields.data(), n);
    x.dup = d.Flags == 2 ? 0 : 1;
    x.keyLen = static_cast<uint8_t>(d.KeyLength);
    fb->indexDefs.push_back(x);
  }
  fb->numFields = static_cast<uint8_t>(fb->fieldDefs.size());
  fb->numKeys = static_cast<uint8_t>(fb->indexDefs.size());
  fb->headerSize = static_cast<uint16_t>(fb->numFields * 26 + fb->numKeys * 13 + 40);
  fb->curKey = 255;
  fb->memoSize = 255;
  const auto len = static_cast<size_t>(s.meta.RecordSize);
  fb->readCopy.assign(len, 0);
  fb->edit.assign(len, 0);
  fb->xfer.assign(len, 0);
  fb->descr.resize(1);
  fb->descr[0].slotSize = s.meta.RecordSize;
  s.fb = std::move(fb);
}

// ---- The keyset cursor ----------------------------------------------------------------------------

void SetBof(TBFSQLItem& s, bool v) {
  if (s.fb) s.fb->startFlag = v ? 1 : 0;
}
void SetEof(TBFSQLItem& s, bool v) {
  if (s.fb) s.fb->endFlag = v ? 1 : 0;
}
bool Bof(const TBFSQLItem& s) { return s.fb && s.fb->startFlag != 0; }
bool Eof(const TBFSQLItem& s) { return s.fb && s.fb->endFlag != 0; }

int WindowPos(const TBFSQLItem& s, int32_t row) {
  if (row <= 0) return -1;
  if (plat::TickCount() - s.windowTime >= kWindowLifeMs) return -1;
  const auto it = std::find(s.window.begin(), s.window.end(), row);
  return it == s.window.end() ? -1 : static_cast<int>(it - s.window.begin());
}

TCacheEntry* Cached(TBFSQLItem& s, int32_t row) {
  for (TCacheEntry& e : s.cache) {
    if (e.rowId != row) continue;
    return plat::TickCount() - e.tick < kRowLifeMs ? &e : nullptr;
  }
  return nullptr;
}

TCacheEntry& CacheSlotFor(TBFSQLItem& s, int32_t row) {
  TCacheEntry* free = nullptr;
  TCacheEntry* oldest = &s.cache[0];
  for (TCacheEntry& e : s.cache) {
    if (e.rowId == row) return e;
    if (e.rowId == 0 && free == nullptr) free = &e;
    if (e.tick < oldest->tick) oldest = &e;
  }
  return free != nullptr ? *free : *oldest;
}

// The rows of a recordset into the cache; the wanted row (or the first
// row) also into the row buffer as the cursor's row.
void LoadRows(TBFSQLItem& s, TAdoRecordset* rs, int32_t wanted, bool makeFirstCurrent) {
  if (rs == nullptr || rs->RecordCount() <= 0) {
    SetBof(s, true);
    SetEof(s, true);
    s.cur = 0;
    return;
  }
  if (wanted > 0 || makeFirstCurrent) s.cur = 0;
  rs->MoveFirst();
  if (makeFirstCurrent) {
    RowToRecord(s, *rs, s.rowBuf.data());
    s.cur = RowIdOf(*rs);
  }
  for (int n = 0; n < kCacheRows && !rs->Eof(); ++n, rs->MoveNext()) {
    const int32_t r = RowIdOf(*rs);
    TCacheEntry& e = CacheSlotFor(s, r);
    e.rec.assign(s.rowBuf.size(), 0);
    RowToRecord(s, *rs, e.rec.data());
    e.rowId = r;
    e.tick = plat::TickCount();
    if (r == wanted) {
      s.rowBuf = e.rec;
      s.cur = r;
    }
  }
}

void SetIndexColumns(TBFSQLItem& s, const std::string& names) {
  s.text.IndexColumns.clear();
  if (names.empty()) return;
  size_t i = 0;
  for (;;) {
    const size_t j = names.find(';', i);
    s.text.IndexColumns.push_back(names.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
}

std::string SelectText(const TBFSQLItem& s) {
  std::string sql = "select * from " + SqlTableRef(s.catalogue, s.table);
  // The filter text is the application's own condition and goes in as it is.
  if (!s.filterText.empty()) sql += " where " + s.filterText;
  return sql;
}

// The row ids of a recordset, in its order, as the cursor's window.
void TakeWindow(TBFSQLItem& s, TAdoRecordset& rs, bool valid) {
  s.window.clear();
  for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) s.window.push_back(RowIdOf(rs));
  s.windowTime = plat::TickCount();
  s.windowValid = valid;
}

void CloseCursor(TBFSQLItem& s) {
  s.text.KeyValues.clear();
  s.cache.clear();
  s.rowBuf.clear();
  s.window.clear();
  s.windowValid = false;
  s.open = false;
}

bool OpenCursor(TBFSQLItem& s) {
  s.text.SetSelectText(SelectText(s));
  s.text.FilterText = s.filterText;
  s.text.InRowCache = [&s](int32_t r) { return Cached(s, r) != nullptr; };
  if (plat::Cp1250UpperStr(s.text.SelectText).find("SELECT ") == std::string::npos) return false;
  s.deleted = 0;
  s.count = -1;
  s.atFirst = false;
  s.rowBuf.assign(static_cast<size_t>(s.meta.RecordSize), 0);
  s.cache.assign(kCacheRows, TCacheEntry{});
  std::fill(std::begin(s.prefetch), std::end(s.prefetch), 0);
  // The first rows in index order, row id after the key so that equal keys
  // come in one order only.
  std::unique_ptr<TAdoRecordset> rs =
      Query(TDBSQL::TopStatement(s.text.WithOrderBy(s.text.SelectText, false, true), kWindowRows));
  if (!rs) return false;
  TakeWindow(s, *rs, true);
  LoadRows(s, rs.get(), 0, true);
  s.open = true;
  return true;
}

// The key of the row the cursor continues from: the current row, or the
// deleted one that stands in for it.
void KeyValuesFrom(TBFSQLItem& s, int32_t row) {
  s.text.KeyValues.clear();
  s.text.RowID = row;
  if (row <= 0 || s.fb->curKey == 255 || s.fb->curKey >= s.meta.Indexes.size()) return;
  const TCacheEntry* e = Cached(s, row);
  const uint8_t* rec = e != nullptr ? e->rec.data() : s.rowBuf.data();
  for (char k : s.meta.Indexes[s.fb->curKey].KeyFields) {
    const auto f = static_cast<uint8_t>(k);
    if (f >= s.meta.Fields.size()) break;
    s.text.KeyValues.push_back(ValueLiteral(rec + s.meta.Fields[f].Offset, s.meta.Fields[f].Type));
  }
}

// The next (previous) five row ids from the cursor's row on.
std::unique_ptr<TAdoRecordset> NextWindow(TBFSQLItem& s, bool previous) {
  int32_t from = s.cur;
  if (s.cur > 0) s.deleted = 0;
  else from = s.deleted;
  KeyValuesFrom(s, from);
  // Record order needs no index: its window continues by row id alone.
  return Query(s.text.WindowStatement(previous, from > 0, true));
}

int32_t CursorNext(TBFSQLItem& s) {
  if (!s.open) return -1;
  int p = WindowPos(s, s.cur);
  if (p == -1 || (p == static_cast<int>(s.window.size()) - 1 && !s.atFirst)) {
    std::unique_ptr<TAdoRecordset> rs = NextWindow(s, false);
    if (Empty(rs)) {
      SetEof(s, true);
      return -1;
    }
    TakeWindow(s, *rs, false);
    s.atFirst = false;
    p = 0;
  } else if (s.atFirst) {
    s.atFirst = false;
  } else {
    ++p;
  }
  for (int k = 0; k < kWindowRows; ++k) {
    const size_t at = static_cast<size_t>(p + 1 + k);
    s.prefetch[k] = at < s.window.size() ? s.window[at] : 0;
  }
  s.cur = s.window[static_cast<size_t>(p)];
  return s.cur;
}

int32_t CursorPrev(TBFSQLItem& s) {
  if (!s.open) return -1;
  int p = WindowPos(s, s.cur);
  if (p <= 0) {
    std::unique_ptr<TAdoRecordset> rs = NextWindow(s, true);
    if (Empty(rs)) {
      SetBof(s, true);
      return -1;
    }
    s.window.clear();
    s.windowValid = false;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) s.window.insert(s.window.begin(), RowIdOf(*rs));
    s.windowTime = plat::TickCount();
    p = static_cast<int>(s.window.size());
  }
  s.atFirst = false;
  --p;
  for (int k = 0; k < kWindowRows; ++k) s.prefetch[k] = k < p ? s.window[static_cast<size_t>(p - 1 - k)] : 0;
  s.cur = s.window[static_cast<size_t>(p)];
  return s.cur;
}

void CursorTop(TBFSQLItem& s) {
  if (s.windowValid && !s.window.empty() && plat::TickCount() - s.windowTime < kWindowLifeMs) {
    s.atFirst = true;
    s.cur = s.window[0];
  } else {
    SetBof(s, true);
    s.cur = 0;
  }
  s.deleted = 0;
}

void CursorBottom(TBFSQLItem& s) {
  SetEof(s, true);
  s.cur = 0;
  s.deleted = 0;
  s.atFirst = false;
}

bool FetchRow(TBFSQLItem& s, int32_t row) {
  if (row <= 0 || s.text.TableRef.empty()) return false;
  if (const TCacheEntry* e = Cached(s, row)) {
    s.rowBuf = e->rec;
    return true;
  }
  std::vector<int32_t> further(std::begin(s.prefetch), std::end(s.prefetch));
  std::unique_ptr<TAdoRecordset> rs = Query(s.text.PrefetchStatement(row, further));
  std::fill(std::begin(s.prefetch), std::end(s.prefetch), 0);
  LoadRows(s, rs.get(), row, false);
  return s.cur != 0;
}

int GoRow(TBFSQLItem& s, int32_t row) {
  SetBof(s, true);
  SetEof(s, true);
  s.cur = 0;
  if (!FetchRow(s, row)) return -2;
  SetBof(s, false);
  SetEof(s, false);
  s.cur = row;
  return 0;
}

int32_t CountRows(TBFSQLItem& s) {
  if (s.count >= 0) return s.count;
  std::unique_ptr<TAdoRecordset> rs = Query(s.text.CountRowsStatement());
  if (Empty(rs)) return -1;
  rs->MoveFirst();
  s.count = static_cast<int32_t>(rs->Fields(size_t{0}).Value.AsInt());
  return s.count;
}

void ForgetRows(TBFSQLItem& s) {
  for (TCacheEntry& e : s.cache) e.rowId = 0;
  s.window.clear();
  s.windowValid = false;
}

// After the current row was deleted on the server. A row inside the window
// hands the position to the row after it; the window's last row (or a row
// outside the window) leaves the cursor on no row, to continue from the
// deleted row's key: rows after it may follow on the server beyond the
// window.
void RowDeleted(TBFSQLItem& s, int32_t row) {
  const int p = WindowPos(s, row);
  if (p == -1 || p == static_cast<int>(s.window.size()) - 1) {
    if (p != -1) s.window.erase(s.window.begin() + p);
    if (const TCacheEntry* e = Cached(s, row)) s.rowBuf = e->rec;
    s.deleted = row;
    s.cur = 0;
  } else {
    s.window.erase(s.window.begin() + p);
    s.cur = s.window[static_cast<size_t>(p)];
  }
  for (TCacheEntry& e : s.cache)
    if (e.rowId == row) e.rowId = 0;
  if (s.count >= 1) {
    --s.count;
  } else {
    s.count = -1;
    CountRows(s);
  }
}

void RowAppended(TBFSQLItem& s, int32_t row) {
  s.window.assign(1, row);
  s.windowValid = false;
  s.windowTime = plat::TickCount();
  s.rowBuf = s.fb->edit;
  TCacheEntry& e = CacheSlotFor(s, row);
  e.rec = s.fb->edit;
  e.rowId = row;
  e.tick = plat::TickCount();
  s.cur = row;
  s.deleted = 0;
  if (s.count == -1) CountRows(s);
  else ++s.count;
}

// ---- Loading and moving ---------------------------------------------------------------------------------

void EmptyPosition(TBFSQLItem& s) {
  std::fill(s.fb->readCopy.begin(), s.fb->readCopy.end(), 0);
  std::fill(s.fb->edit.begin(), s.fb->edit.end(), 0);
  SetBof(s, true);
  SetEof(s, true);
  s.fb->curRec = 0;
  s.cur = 0;
}

int RunFilters(TBFTable t, TBFSQLItem& s, int32_t n) {
  if (!s.filter && !BFGlobalFilterHook) return 0;
  TFileBlock* fb = s.fb.get();
  struct TSwap {
    TFileBlock* fb;
    int32_t cur;
    TFilerSavedError err;
    ~TSwap() {
      std::swap(fb->edit, fb->xfer);
      fb->curRec = cur;
      err.Restore();
    }
  } swap{fb, fb->curRec, {}};
  std::swap(fb->edit, fb->xfer);
  fb->curRec = n;
  TBFFilterProc filter = s.filter;
  int r = filter ? filter() : 0;
  if (BFGlobalFilterHook) r = BFCombineFilter(r, BFGlobalFilterHook(t));
  return r;
}

// 0 loaded and current; 2 no such row; 10, 20, 30 refused by the filter (the
// current record stays, the cursor stands on the refused row).
int LoadRec(TBFTable t, TBFSQLItem& s, int32_t n) {
  if (GoRow(s, n) != 0) return 2;
  s.fb->xfer = s.rowBuf;
  // With a server-side filter the server chose the rows already.
  if (!s.filterActive) {
    const int r = RunFilters(t, s, n);
    if (r != 0) return r;
  }
  s.fb->edit = s.fb->xfer;
  s.fb->readCopy = s.fb->xfer;
  s.fb->curRec = n;
  return 0;
}

// The cursor back on the table's current record (a refused row or a seek
// that did not move may have left it elsewhere).
void Realign(TBFSQLItem& s) {
  if (s.fb->curRec == 0) {
    if (s.deleted == 0) s.cur = 0;
    return;
  }
  s.cur = s.fb->curRec;
  s.deleted = 0;
  s.rowBuf = s.fb->readCopy;
}

int NextLow(TBFTable t, TBFSQLItem& s, bool realign) {
  SetEof(s, true);
  SetBof(s, false);
  const int32_t n = CountRows(s);
  if (n <= 0) {
    EmptyPosition(s);
    return n == 0 ? 1 : -1;
  }
  if (realign) Realign(s);
  for (;;) {
    const int32_t r = CursorNext(s);
    if (r == -1) break;
    const int l = LoadRec(t, s, r);
    if (l == 0) break;
    if (l == kBFAfterEnd) {
      SetEof(s, true);
      SetBof(s, false);
      Realign(s);
      return 1;
    }
  }
  return Eof(s) ? 1 : 0;
}

int PrevLow(TBFTable t, TBFSQLItem& s, bool realign) {
  SetBof(s, true);
  SetEof(s, false);
  const int32_t n = CountRows(s);
  if (n <= 0) {
    EmptyPosition(s);
    return n == 0 ? 1 : -1;
  }
  if (realign) Realign(s);
  for (;;) {
    const int32_t r = CursorPrev(s);
    if (r == -1) break;
    const int l = LoadRec(t, s, r);
    if (l == 0) break;
    if (l == kBFBeforeStart) {
      SetBof(s, true);
      SetEof(s, false);
      Realign(s);
      return 1;
    }
  }
  if (Bof(s)) {
    SetEof(s, false);
    return 1;
  }
  return 0;
}

int TopLow(TBFTable t, TBFSQLItem& s) {
  if (s.customTop) {
    EmptyPosition(s);
    TBFTopProc top = s.customTop;
    const int r = top();
    if (r == 1) EmptyPosition(s);
    return r;
  }
  CursorTop(s);
  const int r = NextLow(t, s, false);
  if (r == 1) EmptyPosition(s);
  return r;
}

int BotLow(TBFTable t, TBFSQLItem& s) {
  if (s.customBot) {
    EmptyPosition(s);
    TBFTopProc bot = s.customBot;
    const int r = bot();
    if (r == 1) EmptyPosition(s);
    return r;
  }
  CursorBottom(s);
  const int r = PrevLow(t, s, false);
  if (r == 1) EmptyPosition(s);
  return r;
}

// Whether a row id was ever issued for the table: a row id above the last
// identity value is no record at all rather than a deleted one.
bool RowIdIssued(const TBFSQLItem& s, int32_t row) {
  std::unique_ptr<TAdoRecordset> rs =
      Query("SELECT IDENT_CURRENT(" + SqlQuoted(SqlTableRef(s.catalogue, s.table)) + ")");
  if (Empty(rs)) return true;
  rs->MoveFirst();
  const TAdoValue v = rs->Fields(size_t{0}).Value;
  return v.IsNull() || row <= v.AsInt();
}

int GoLow(TBFTable t, TBFSQLItem& s, int32_t n) {
  if (n == kBFCurrentRec) n = s.fb->curRec;
  if (n <= 0) return -1;
  int r = LoadRec(t, s, n);
  if (r != 0) Realign(s);
  if (r == kBFDeleted && !RowIdIssued(s, n)) {
    BFSetError(kBFErrGo);
    r = -1;
  }
  return r;
}

uint8_t SetIdxLow(TBFSQLItem& s, uint8_t index) {
  if (index != 255 && index >= s.meta.Indexes.size()) {
    BFSetError(kBFErrSetIdx);
    return 255;
  }
  const bool wasOpen = s.open;
  CloseCursor(s);
  SetIndexColumns(s, index == 255 ? std::string() : s.meta.Indexes[index].ColumnNames);
  s.fb->curKey = index;
  if (wasOpen) {
    const bool bof = Bof(s), eof = Eof(s);
    if (!OpenCursor(s)) return 246;
    // The key of the next window comes from the current record, not from
    // the first row the new order opened on.
    Realign(s);
    SetBof(s, bof);
    SetEof(s, eof);
  }
  return 0;
}

// Rebuilds the select text with the filter text of the moment and reopens
// the cursor on it, staying on the current record where it passes.
int ApplyFilter(TBFTable t, TBFSQLItem& s) {
  if (!s.filterActive || (!s.filterTextProc && s.filterText.empty())) return 0;
  s.filterText = s.filterTextProc ? s.filterTextProc() : std::string();
  if (!s.open) return 0;
  const int32_t kept = s.fb->curRec;
  CloseCursor(s);
  if (!OpenCursor(s)) return -10;
  if (kept <= 0 || LoadRec(t, s, kept) != 0) {
    if (TopLow(t, s) < 0) return -10;
  }
  return Eof(s) ? 1 : 0;
}

int SetFilterLow(TBFTable t, TBFSQLItem& s, TBFTopProc top, TBFFilterProc filter) {
  if (s.filterActive) {
    s.filterTextProc = nullptr;
    ApplyFilter(t, s);
    s.filterActive = false;
  }
  s.filter = std::move(filter);
  s.customTop = std::move(top);
  s.customBot = nullptr;
  if (s.fb->curRec != 0) {
    const int r = GoLow(t, s, kBFCurrentRec);
    if (r == 0) return 0;
    if (r < 0) return -1;
  }
  const int r = TopLow(t, s);
  return r < 0 ? -1 : r;
}

// ---- Seek -----------------------------------------------------------------------------------------------

using TRawValue = std::array<uint8_t, kBFSeekValueSize>;

std::string CzStripped(const uint8_t* pstr, int size) {
  std::string k =
      CzKey(std::string_view(reinterpret_cast<const char*>(pstr + 1), std::min<int>(pstr[0], 255)),
            static_cast<size_t>(size));
  while (!k.empty() && k.back() == 0) k.pop_back();
  return k;
}

// The table layer's grade of one key field: the same rule on both back ends.
int GradeField(const TFieldDef& d, const uint8_t* value, const uint8_t* field) {
  if (d.type == 'C') {
    const std::string a = CzStripped(value, d.size), b = CzStripped(field, d.size);
    const size_t s = a.size(), r = b.size(), l = std::min<size_t>(s, d.size);
    if (r < l) return kBFMatchNext;
    if (a.compare(0, l, b, 0, l) != 0) return kBFMatchNext;
    return s < r ? kBFMatchPrefix : kBFMatchExact;
  }
  if (d.type == 'B') return ((value[0] != 0) == (field[0] != 0)) ? kBFMatchExact : kBFMatchNext;
  const int n = BFFieldSpace(static_cast<char>(d.type), d.size);
  return std::memcmp(value, field, static_cast<size_t>(n)) == 0 ? kBFMatchExact : kBFMatchNext;
}

int GradeRecord(const TBFSQLItem& s, const std::vector<TRawValue>& values, const uint8_t* rec) {
  const TIndexDef& x = s.fb->indexDefs[s.fb->curKey];
  int level = kBFMatchExact;
  for (size_t i = 0; i < values.size(); ++i) {
    const TFieldDef& d = s.fb->fieldDefs[x.fields[i + 1]];
    level &= GradeField(d, values[i].data(), rec + d.offset);
  }
  return level;
}

bool Satisfies(int level, int mode) { return mode != 0 && level >= mode; }

// The sought values as the cursor's key, typed by the current index's
// fields.
void SeekKeyValues(TBFSQLItem& s, const std::vector<TRawValue>& values) {
  const TIndexDef& x = s.fb->indexDefs[s.fb->curKey];
  s.text.KeyValues.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    const TFieldDef& d = s.fb->fieldDefs[x.fields[i + 1]];
    s.text.KeyValues.push_back(ValueLiteral(values[i].data(), static_cast<char>(d.type)));
  }
}

// The first row at or after the sought key: its grade and row id. When the
// grade satisfies the mode, the rows found become the window.
int SeekRows(TBFSQLItem& s, const std::vector<TRawValue>& values, int mode, int32_t& found) {
  found = 0;
  if (!s.open) return 0;
  SeekKeyValues(s, values);
  std::unique_ptr<TAdoRecordset> rs = Query(s.text.SeekFromStatement());
  if (Empty(rs)) return 0;
  rs->MoveFirst();
  found = RowIdOf(*rs);
  std::vector<uint8_t> rec(s.rowBuf.size(), 0);
  RowToRecord(s, *rs, rec.data());
  const int level = GradeRecord(s, values, rec.data());
  if (Satisfies(level, mode)) {
    TakeWindow(s, *rs, false);
    s.atFirst = false;
    LoadRows(s, rs.get(), 0, true);
  }
  return level;
}

int SeekLow(TBFTable t, TBFSQLItem& s, const std::vector<TRawValue>& values, int mode, int32_t* recNo) {
  int32_t found = 0;
  const int level = SeekRows(s, values, mode, found);
  if (recNo) *recNo = found;
  if (!Satisfies(level, mode)) {
    Realign(s);
    return level;
  }
  if (found == 0) return 0;
  // What to go back to when the record found is refused and nothing fits.
  const int32_t keptRec = s.fb->curRec;
  const std::vector<uint8_t> keptEdit = s.fb->edit, keptRead = s.fb->readCopy;
  const uint8_t keptBof = s.fb->startFlag, keptEof = s.fb->endFlag;
  auto restore = [&] {
    s.fb->curRec = keptRec;
    s.fb->edit = keptEdit;
    s.fb->readCopy = keptRead;
    s.fb->startFlag = keptBof;
    s.fb->endFlag = keptEof;
    Realign(s);
  };
  const int g = LoadRec(t, s, found);
  if (g < 0) return -1;
  if (g == 0) return level;
  if (NextLow(t, s, false) != 0) {
    restore();
    return 0;
  }
  const int combined = GradeRecord(s, values, s.fb->edit.data());
  if (recNo) *recNo = s.fb->curRec;
  if (!Satisfies(combined, mode)) {
    restore();
    return 0;
  }
  return combined;
}

// The first (last) record of the run of rows whose leading key fields equal
// the values that the filter accepts: 0 positioned, 1 none (no current
// record).
int SeekRangeLow(TBFTable t, TBFSQLItem& s, const std::vector<TRawValue>& values, bool bottom) {
  if (!s.open) return -1;
  SeekKeyValues(s, values);
  auto inRun = [&] { return GradeRecord(s, values, s.fb->edit.data()) == kBFMatchExact; };
  auto none = [&] {
    EmptyPosition(s);
    return 1;
  };
  // Top: the first row at or after the values. Bottom: the first row after
  // the run, and from there one back (or the table's last row).
  std::unique_ptr<TAdoRecordset> rs = Query(TDBSQL::TopStatement(
      s.text.WithKeyCondition(bottom ? kSqlKeyAfter : kSqlKeyFrom, false, true), kWindowRows));
  if (!rs) return -1;
  s.deleted = 0;
  s.atFirst = false;
  if (rs->RecordCount() > 0) {
    TakeWindow(s, *rs, false);
    LoadRows(s, rs.get(), 0, true);
  } else if (!bottom) {
    return none();
  } else {
    CursorBottom(s);
  }
  int r;
  if (bottom) {
    r = PrevLow(t, s, false);
  } else {
    const int32_t first = s.cur;
    r = LoadRec(t, s, first);
    if (r != 0 && r != -1) r = NextLow(t, s, false);
  }
  if (r != 0 || !inRun()) return r < 0 ? r : none();
  return 0;
}

// ---- Writes ---------------------------------------------------------------------------------------------

// One lock wait: the error and report of a busy row or table (through
// BFLockRetry, which starts the wait with its event), then 100 ms. The user
// stops a wait through BFAbortHook, as any wait of the table layer: false
// then, with the lock error left in the error state.
// The sought values taken off the seek stack (all a call names, whatever
// follows) and checked against the current index: the slot, or null with
// the call's result in error.
TBFSQLItem* PopSeekValues(TBFTable t, int count, std::vector<TRawValue>& values, int& error) {
  auto& stack = BFSeekStack();
  const size_t n = std::min(stack.size(), static_cast<size_t>(std::max(count, 0)));
  values.assign(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
  const bool enough = n == static_cast<size_t>(std::max(count, 0)) && count > 0;
  stack.resize(stack.size() - n);
  TBFSQLItem* s = Check(t, kBFErrSeek);
  if (!s) {
    error = -10;
    return nullptr;
  }
  if (s->fb->curKey == 255) {
    BFSetError(kBFErrSeekNoIndex);
    error = -1;
    return nullptr;
  }
  if (!enough || values.size() > s->fb->indexDefs[s->fb->curKey].fields[0]) {
    BFSetError(kBFErrSeekTooMany);
    error = -1;
    return nullptr;
  }
  return s;
}

bool LockWait(TBFTable t, const char* step) {
  BFSetError(kErrLockWait);
  const bool retry = BFLockRetry(t, 0, step);
  const bool givenUp = BFNetMode() != 0 ? !retry : BFAbortHook && BFAbortHook();
  if (givenUp) {
    BFSetError(kErrLockWait);
    return false;
  }
  plat::Sleep(100);
  FilerReset();
  return true;
}

// The lock was taken: a wait in progress ends (BFWaitEndHook).
void LockWaitEnd(TBFTable t, const char* step) {
  FilerReset();
  BFLockRetry(t, 0, step);
}

int AppendLow(TBFTable t, TBFSQLItem& s) {
  BFStampRecord(s.fb.get(), s.fb->edit.data());
  for (;;) {
    const int32_t a = Procedures().TableLockState(s.Name());
    if (a == 0 || a == 1) {
      LockWaitEnd(t, "BFMainPut 03");
      break;
    }
    if (!LockWait(t, "BFMainPut 03")) return -1;
  }
  TSqlProcedures p = Procedures();
  const int32_t row = TSqlWriter(Conn(), p, s.Name(), s.meta.Fields).InsertRow(s.fb->edit.data());
  if (row <= 0) return -2;
  RowAppended(s, row);
  return GoLow(t, s, row);
}

int PutLow(TBFTable t, TBFSQLItem& s) {
  const int32_t row = s.fb->curRec;
  if (row == 0) {
    BFReport(t, 0, " BFPutLow02");
    EmptyPosition(s);
    return -1;
  }
  BFStampRecord(s.fb.get(), s.fb->edit.data());
  TSqlProcedures p = Procedures();
  const TSqlTableName name = s.Name();
  if (p.RowLockState(name, row) < 0 && s.fb->edit == s.fb->readCopy) return 0;
  int failures = 0;
  for (;;) {
    int32_t a = p.LockRow(name, row);
    if (a == -10) return -10;
    bool unlockAfter = true, check = true;
    // Locked already by this station (the table, or the row): no lock of
    // its own for this write. A row another station holds (-2 with its
    // state 1) is waited for.
    if ((a == -1 && p.TableLockState(name) == 1) || (a == -2 && p.RowLockState(name, row) == 0)) {
      a = 0;
      unlockAfter = check = false;
    }
    if (a == -3) return -1;
    if (a != 0) {
      if (!LockWait(t, "BFMainPut 03")) return -1;
      continue;
    }
    LockWaitEnd(t, "BFMainPut 03");
    const int32_t u =
        TSqlWriter(Conn(), p, name, s.meta.Fields)
            .UpdateRow(row, s.fb->readCopy.data(), s.fb->edit.data(), unlockAfter, check, check);
    if (u == 0) {
      ForgetRows(s);
      break;
    }
    if ((u == 2 || u == 5) && unlockAfter && !p.UnlockRow(name, row)) BFReport(t, 0, " BFPutUnlock01");
    if (u == 2) return -2;
    if (u == 3) {
      // The row no longer holds what this station read: another station
      // changed or deleted it. Nothing was stored.
      ForgetRows(s);
      BFReport(t, 0, "BFPutLow 06");
      return kBFChangedByOther;
    }
    if (++failures >= kSqlPutRetries) return -1;
  }
  return GoLow(t, s, row);
}

int DeleteLow(TBFTable t, TBFSQLItem& s) {
  const int32_t row = s.fb->curRec;
  if (row == 0) {
    BFSetError(kBFErrDelete);
    return -1;
  }
  TSqlProcedures p = Procedures();
  const TSqlTableName name = s.Name();
  for (;;) {
    int32_t a = p.LockRow(name, row);
    if (a == -10) return -10;
    if (a == -2 && p.RowLockState(name, row) == 0) a = 0;  // this station's own lock
    if (a == -3) break;                                    // gone already
    if (a != 0) {
      if (!LockWait(t, "BFDelete 03")) return -1;
      continue;
    }
    LockWaitEnd(t, "BFDelete 03");
    if (TSqlWriter(Conn(), p, name, s.meta.Fields).DeleteRow(row) == 0) break;
    if (!p.UnlockRow(name, row)) BFReport(t, 0, "BFDelete Unlock01");
    return -1;
  }
  RowDeleted(s, row);
  // The deleted row is no record any more; the cursor stands on the row
  // after it (or on none, to continue from the deleted row's key).
  const int32_t next = s.cur;
  s.fb->curRec = 0;
  int r = next > 0 ? GoLow(t, s, next) : -1;
  if (r != 0) {
    // The row after it is refused or gone: move on from it, not from the
    // first row.
    s.cur = next;
    r = NextLow(t, s, false);
    if (r != 0) {
      // Nothing follows: stand on the new last record, as on native tables.
      const int b = BotLow(t, s);
      r = b == 0 ? 1 : b;
    }
  }
  return r;
}

// ---- Opening and closing ----------------------------------------------------------------------------------

bool RunStatements(const std::vector<std::string>& statements) {
  try {
    for (const std::string& sql : statements) Conn().Execute(sql, nullptr, adCmdText | adExecuteNoRecords);
    return true;
  } catch (const EAdoError&) {
    RaiseSqlError(Conn());
    return false;
  }
}

// Creates the table from its declared definitions, dropping a table of that
// name first, with its metadata rows.
bool CreateSqlTable(TBFSQLItem& s, const TDataDefs& fields, const TIdxDefs& indexes) {
  std::vector<std::string> statements;
  try {
    std::unique_ptr<TAdoRecordset> rs =
        Conn().Execute("SELECT name FROM " + SqlBracketName(s.catalogue) +
                       "..[sysobjects] WHERE  [name] = N" + SqlQuoted(s.table) + " AND [type] = 'U'");
    if (rs && rs->RecordCount() == 1) statements.push_back("drop table " + SqlTableRef(s.catalogue, s.table));
  } catch (const EAdoError&) {
    RaiseSqlError(Conn());
    return false;
  }
  for (std::string& sql : CreateTableStatements(s.catalogue, s.table, fields, indexes))
    statements.push_back(std::move(sql));
  return RunStatements(statements);
}

// The declared definitions in the server's terms.
void DeclaredDefs(TBFDefs& defs, TDataDefs& fields, TIdxDefs& indexes) {
  for (const TFieldDef& f : defs.fields) {
    TDataDef d;
    d.Name = NormalizeColumnName(BFDefName(f));
    d.Type = static_cast<char>(f.type);
    d.Size = f.size;
    d.Present = true;
    fields.push_back(d);
  }
  LayoutDataDefs(fields);
  for (const TIndexDef& x : defs.indexes) {
    TIdxDef d;
    d.KeyFields = BFIndexFieldList(x);
    d.Flags = (x.dup & 1) ? 0 : 2;
    d.KeyLength = x.keyLen;
    d.Present = true;
    indexes.push_back(d);
  }
}

bool StructureDiffers(const TBFSQLItem& s, const TDataDefs& fields, const TIdxDefs& indexes) {
  if (fields.size() != s.meta.Fields.size() || indexes.size() != s.meta.Indexes.size()) return true;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TDataDef &a = fields[i], &b = s.meta.Fields[i];
    if (a.Name.substr(0, kBFMaxFieldName) != b.Name.substr(0, kBFMaxFieldName) || a.Type != b.Type ||
        a.Size != b.Size)
      return true;
  }
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i].KeyFields != s.meta.Indexes[i].KeyFields || indexes[i].Flags != s.meta.Indexes[i].Flags)
      return true;
  }
  return false;
}

std::string Upper(std::string_view text) { return plat::Cp1250UpperStr(text); }

// Brings an existing table to the declared definitions: columns added,
// changed and dropped in one batch (indexes on changed columns dropped
// first), the metadata rows written anew, and each declared index kept when
// the server has one with exactly its columns and uniqueness, else created.
// Indexes no declared one matches and that hold no changed column stay.
bool RestructureSqlTable(TBFSQLItem& s, const TDataDefs& fields, const TIdxDefs& indexes) {
  TAdoConnection& c = Conn();
  const std::string t = Upper(s.table), ref = SqlTableRef(s.catalogue, t);
  const std::string fieldsRef = SqlTableRef(s.catalogue, "RDB$FIELDS");
  const std::string indicesRef = SqlTableRef(s.catalogue, "RDB$INDICES");
  auto run = [&](const std::string& sql) { c.Execute(sql, nullptr, adCmdText | adExecuteNoRecords); };
  try {
    run("delete from " + fieldsRef + " where RDB$TABLE_NAME=" + SqlQuoted(t));
    std::string batch;
    std::set<std::string> changed;  // upper-cased column names
    std::vector<bool> kept(s.meta.Fields.size(), false);
    for (size_t i = 0; i < fields.size(); ++i) {
      const TDataDef& f = fields[i];
      const std::string n = NormalizeColumnName(f.Name);
      size_t j = 0;
      while (j < s.meta.Fields.size() && Upper(s.meta.Fields[j].Name) != Upper(n)) ++j;
      if (j == s.meta.Fields.size()) {
        batch += " ALTER TABLE " + ref + " ADD " + ColumnDefinition(f);
      } else {
        kept[j] = true;
        const TDataDef& old = s.meta.Fields[j];
        if (old.Type != f.Type || ((f.Type == 'C' || f.Type == 'M') && old.Size != f.Size)) {
          // SQL Server takes no DEFAULT in ALTER COLUMN: the column keeps
          // the default it was created with.
          std::string def = ColumnDefinition(f);
          def.resize(def.find(" default "));
          batch += " ALTER TABLE " + ref + " ALTER COLUMN " + def;
          changed.insert(Upper(n));
        }
      }
      run("insert into " + fieldsRef +
          " (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, RDB$FIELD_POSITION,RDB$TABLE_NAME) values (" +
          SqlQuoted(n) + "," + SqlQuoted(std::string(1, f.Type)) + "," + std::to_string(f.Size) + "," +
          std::to_string(i) + "," + SqlQuoted(t) + ")");
    }
    for (size_t j = 0; j < s.meta.Fields.size(); ++j) {
      if (kept[j]) continue;
      batch += " ALTER TABLE " + ref + " DROP COLUMN " + SqlBracketName(s.meta.Fields[j].Name);
      changed.insert(Upper(s.meta.Fields[j].Name));
    }

    // The server's indexes (not the primary key): columns in order, unique.
    struct TServerIndex {
      std::string name;
      std::vector<std::pair<int64_t, std::string>> columns;
      bool unique = false;
    };
    std::vector<TServerIndex> server;
    std::unique_ptr<TAdoRecordset> schema =
        c.OpenSchema(adSchemaIndexes, {s.catalogue, std::nullopt, std::nullopt, std::nullopt, t});
    for (schema->MoveFirst(); !schema->Eof(); schema->MoveNext()) {
      if (schema->Fields("PRIMARY_KEY").Value.AsBool()) continue;
      const std::string name = schema->Fields("INDEX_NAME").Value.AsText();
      if (name.empty()) continue;
      auto it =
          std::find_if(server.begin(), server.end(), [&](const TServerIndex& x) { return x.name == name; });
      if (it == server.end()) it = server.insert(server.end(), TServerIndex{name, {}, false});
      it->columns.emplace_back(schema->Fields("ORDINAL_POSITION").Value.AsInt(),
                               Upper(schema->Fields("COLUMN_NAME").Value.AsText()));
      it->unique = schema->Fields("UNIQUE").Value.AsBool();
    }
    std::set<std::string> dropped;
    if (!batch.empty()) {
      for (const TServerIndex& x : server)
        for (const auto& col : x.columns)
          if (changed.count(col.second)) dropped.insert(x.name);
      for (const std::string& name : dropped) run("DROP INDEX " + ref + "." + SqlBracketName(name));
      run(batch);
    }

    run("delete from " + indicesRef + " where RDB$TABLE_NAME=" + SqlQuoted(t));
    for (size_t k = 0; k < indexes.size(); ++k) {
      const TIdxDef& x = indexes[k];
      const bool dup = x.Flags != 2;
      std::vector<std::string> cols;
      for (char f : x.KeyFields) {
        const auto n = static_cast<uint8_t>(f);
        cols.push_back(n < fields.size() ? NormalizeColumnName(fields[n].Name) : std::string());
      }
      std::string name;
      for (TServerIndex& sx : server) {
        if (dropped.count(sx.name) || sx.unique == dup || sx.columns.size() != cols.size()) continue;
        std::sort(sx.columns.begin(), sx.columns.end());
        bool same = true;
        for (size_t i = 0; i < cols.size() && same; ++i) same = sx.columns[i].second == Upper(cols[i]);
        if (same) {
          name = sx.name;
          break;
        }
      }
      if (name.empty()) {
        name = SqlIndexName(t, fields, x);
        std::string list;
        for (const std::string& col : cols) list += (list.empty() ? "" : ",") + SqlBracketName(col);
        run(std::string(dup ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + SqlBracketName(name) + " ON " +
            ref + " (" + list + ")");
      }
      run("insert into " + indicesRef +
          " (RDB$INDEX_NAME, RDB$ITEMS, RDB$DUPLICATE, RDB$INDEX_LEN,RDB$INDEX_POSITION, RDB$TABLE_NAME) "
          "values (" +
          SqlQuoted(name) + "," + SqlQuoted(ItemsHex(x.KeyFields)) + "," + (dup ? "1" : "0") + "," +
          std::to_string(x.KeyLength) + "," + std::to_string(k) + "," + SqlQuoted(t) + ")");
    }
  } catch (const EAdoError&) {
    RaiseSqlError(c);
    return false;
  }
  s.metaLoaded = LoadSqlMetadata(c, s.catalogue, s.table, s.meta) == TSqlLoad::Loaded;
  return s.metaLoaded;
}

// The files-change hooks of the table layer, asked before a table is
// created or restructured: false refuses (30465).
bool ChangeAllowed(TBFTable t, int kind) {
  if (kind == kBFEvRebuild && BFRebuildAllowHook && !BFRebuildAllowHook()) return false;
  return !BFFilesChangeAllowHook || BFFilesChangeAllowHook(kind, t, 0);
}

int OpenFirst(TBFTable t, TBFSQLItem& s) {
  FilerReset();
  std::optional<TBFDefs> defs;
  if (s.def) {
    if (BFPendingDefs != nullptr) {
      BFSetError(kBFErrDefsPending);
      return -1;
    }
    defs.emplace();
    BFPendingDefs = &*defs;
    s.def();
    BFPendingDefs = nullptr;
    if (!FilerOk) return -1;
    if (defs->fields.empty()) defs.reset();
    else BFLayout(*defs);
  }
  TDataDefs fields;
  TIdxDefs indexes;
  if (defs) DeclaredDefs(*defs, fields, indexes);

  TSqlLoad load = TSqlLoad::Loaded;
  if (!s.metaLoaded) {
    load = LoadSqlMetadata(Conn(), s.catalogue, s.table, s.meta);
    s.metaLoaded = load == TSqlLoad::Loaded;
  }
  if (load == TSqlLoad::Failed) return -1;
  if (load == TSqlLoad::Absent) {
    if (!defs) {
      BFSetError(kBFErrOpenNoName);
      return -1;
    }
    if (!ChangeAllowed(t, kBFEvCreate)) {
      BFSetError(kBFErrRebuildRefused);
      return -1;
    }
    if (BFEventHook) BFEventHook(kBFEvCreate, t, 0);
    const bool made = CreateSqlTable(s, fields, indexes);
    if (BFWaitEndHook) BFWaitEndHook();
    if (!made) {
      BFSetError(1);
      return -1;
    }
    if (LoadSqlMetadata(Conn(), s.catalogue, s.table, s.meta) != TSqlLoad::Loaded) return -1;
    s.metaLoaded = true;
  } else if (defs && StructureDiffers(s, fields, indexes)) {
    if (!ChangeAllowed(t, kBFEvRebuild)) {
      BFSetError(kBFErrRebuildRefused);
      return -1;
    }
    if (BFEventHook) BFEventHook(kBFEvRebuild, t, 0);
    const bool done = RestructureSqlTable(s, fields, indexes);
    if (BFWaitEndHook) BFWaitEndHook();
    if (BFRebuildEndHook) BFRebuildEndHook();
    if (!done) {
      BFSetError(kErrRestructure);
      return -1;
    }
  }
  BuildSqlDescriptor(s);
  s.openCount = 1;
  s.fb->curKey = s.meta.Indexes.empty() ? 255 : 0;
  SetIndexColumns(s, s.fb->curKey == 255 ? std::string() : s.meta.Indexes[0].ColumnNames);
  s.filterText.clear();
  if (!OpenCursor(s)) {
    s.fb.reset();
    s.openCount = 0;
    return -1;
  }
  EmptyPosition(s);
  return 0;
}

void CloseLast(TBFTable t, TBFSQLItem& s) {
  TSqlProcedures p = Procedures();
  if (!p.UnlockTable(s.Name())) {
    BFReport(t, 0, "BFLockError 01 Fce:BFUnlockLow 01");
    BFSetError(kErrUnlockTable);
  }
  p.UnlockAllRows(s.Name());
  CloseCursor(s);
  s.fb.reset();
  s.filter = nullptr;
  s.customTop = nullptr;
  s.customBot = nullptr;
  s.recHook = nullptr;
  s.recHookResult = 0;
  s.filterTextProc = nullptr;
  s.filterActive = false;
  s.filterText.clear();
  s.saved.clear();
  s.openCount = 0;
}

int OpenOne(TBFTable t) {
  TBFSQLItem* s = Item(t);
  if (s == nullptr) {
    BFSetError(kBFErrOpenBadTable);
    return -10;
  }
  if (s->name.empty()) {
    BFSetError(kBFErrOpenNoName);
    return -10;
  }
  if (s->openCount == 0) return OpenFirst(t, *s);
  if (s->openCount >= 255) {
    BFSetError(kBFErrOpenTooDeep);
    return -1;
  }
  TSavedLevel st;
  st.rec = s->fb->curRec;
  st.index = s->fb->curKey;
  st.filter = std::move(s->filter);
  st.customTop = std::move(s->customTop);
  st.customBot = std::move(s->customBot);
  st.recHook = std::move(s->recHook);
  st.recHookResult = s->recHookResult;
  st.filterTextProc = std::move(s->filterTextProc);
  st.filterActive = s->filterActive;
  s->saved.push_back(std::move(st));
  s->filter = nullptr;
  s->customTop = nullptr;
  s->customBot = nullptr;
  s->recHook = nullptr;
  s->recHookResult = 0;
  s->filterTextProc = nullptr;
  ApplyFilter(t, *s);  // without its method the filter text goes
  s->filterActive = false;
  ++s->openCount;
  SetIdxLow(*s, s->meta.Indexes.empty() ? 255 : 0);
  if (TopLow(t, *s) < 0 && !FilerOk) {
    FilerReset();
  }
  return 0;
}

int CloseOne(TBFTable t) {
  TBFSQLItem* s = Item(t);
  if (s == nullptr) {
    BFSetError(kBFErrCloseBadTable);
    return -10;
  }
  if (s->openCount == 0) return 0;
  if (s->openCount > 1) {
    TSavedLevel st = std::move(s->saved.back());
    s->saved.pop_back();
    --s->openCount;
    s->filter = nullptr;
    s->customTop = nullptr;
    s->customBot = nullptr;
    // Index, filters (the server-side one reopens the cursor on its rows),
    // then the saved record, or the first one the filters pass.
    SetIdxLow(*s, st.index);
    s->filter = std::move(st.filter);
    s->customTop = std::move(st.customTop);
    if (s->filterActive || st.filterActive) {
      // The outer level's filter text, or none (the inner one goes).
      s->filterTextProc = std::move(st.filterTextProc);
      s->filterActive = true;
      ApplyFilter(t, *s);
      s->filterActive = st.filterActive;
    }
    FilerReset();
    int r = st.rec != 0 ? GoLow(t, *s, st.rec) : 1;
    if (r != 0) r = TopLow(t, *s);
    s->customBot = std::move(st.customBot);
    s->recHook = std::move(st.recHook);
    s->recHookResult = st.recHookResult;
    return r < 0 ? -1 : 0;
  }
  CloseLast(t, *s);
  return 0;
}

// ---- Registration ---------------------------------------------------------------------------------------

TAdoCommand RegistrationCall(const char* procedure, int32_t acid) {
  TAdoCommand cmd;
  cmd.ActiveConnection = &Conn();
  cmd.CommandType = adCmdStoredProc;
  cmd.CommandText = SqlTableRef(kBFSQLDatabase, procedure);
  cmd.Append(TAdoCommand::CreateParameter("@RETURN_VALUE", adInteger, adParamReturnValue, 4));
  cmd.Append(TAdoCommand::CreateParameter("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(acid)));
  return cmd;
}

void Register() {
  try {
    TAdoCommand cmd = RegistrationCall("sp_bfLogin", 0);
    cmd.Append(TAdoCommand::CreateParameter("UserName", adVarChar, adParamInput, 128,
                                            TAdoValue::Text(gSql->netMode != 0 ? "Default" : "NoNet")));
    cmd.Execute(adCmdStoredProc);
    gSql->acid = static_cast<uint16_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt());
    gSql->registered = true;
  } catch (const EAdoError&) {
    RaiseSqlError(Conn());
  }
}

// Releases the station's locks and its registration, once.
void Unregister() {
  if (!gSql->registered) return;
  gSql->registered = false;
  try {
    TAdoCommand release = RegistrationCall("sp_bfReleaseLocks", gSql->acid);
    release.Execute(adCmdStoredProc);
    TAdoCommand logout = RegistrationCall("sp_bfLogout", gSql->acid);
    logout.Execute(adCmdStoredProc);
  } catch (const EAdoError&) {
    RaiseSqlError(Conn());
  }
}

// ---- The back end ---------------------------------------------------------------------------------------

class TBFSqlBackend final : public TBFBackend {
 public:
  int Init(int netMode, int slots) override {
    if (gSql) {
      BFSetError(kBFErrInitTwice);
      return -10;
    }
    if (slots <= 0 || slots > 255) {
      BFSetError(kBFErrInitNoSlots);
      return -10;
    }
    auto sql = std::make_unique<TBFSQL>();
    if (SqlConnect(sql->connection, OdbcConnectionString()) != 0 || sql->connection.State() == adStateClosed)
      return -2;
    sql->items.resize(static_cast<size_t>(slots));
    sql->netMode = netMode;
    gSql = std::move(sql);
    Register();
    return 0;
  }

  int Done() override {
    if (!gSql) {
      BFSetError(kBFErrDoneNotInit);
      return -10;
    }
    for (size_t t = 0; t < gSql->items.size(); ++t) {
      TBFSQLItem& s = gSql->items[t];
      if (s.openCount == 0) continue;
      s.saved.clear();
      FilerReset();
      try {
        CloseLast(static_cast<TBFTable>(t), s);
      } catch (const EVexalSQLException&) {
        // The connection is gone: the slot closes all the same.
      }
    }
    try {
      Unregister();
    } catch (const EVexalSQLException&) {
    }
    gSql.reset();
    FilerReset();
    return 0;
  }

  bool Initialized() override { return gSql != nullptr; }
  int NetMode() override { return gSql ? gSql->netMode : 0; }

  int Assign(TBFTable t, std::string_view name, TBFDefProc def) override {
    TBFSQLItem* s = Item(t);
    if (s == nullptr) {
      BFSetError(kBFErrAssignBadTable);
      return -10;
    }
    if (s->openCount > 0) {
      BFSetError(kBFErrAssignTableOpen);
      return -10;
    }
    s->name = std::string(name.substr(0, 192));
    s->def = std::move(def);
    // "catalogue..table"; a name without ".." is a table of "Vexal_Root".
    const size_t dots = s->name.find("..");
    const std::string table = dots == std::string::npos ? s->name : s->name.substr(dots + 2);
    std::string catalogue = dots == std::string::npos ? std::string() : s->name.substr(0, dots);
    if (catalogue.empty()) catalogue = "Vexal_Root";
    if (table != s->table || catalogue != s->catalogue) s->metaLoaded = false;
    s->table = table;
    s->catalogue = catalogue;
    s->filterText.clear();
    s->filterActive = false;
    return 0;
  }

  std::string TableName(TBFTable t) override {
    TBFSQLItem* s = Item(t);
    return s ? s->name : std::string();
  }

  TFileBlock* FileBlock(TBFTable t, uint8_t f) override {
    TBFSQLItem* s = Item(t);
    return s && f == 0 && s->IsOpen() ? s->fb.get() : nullptr;
  }

  int Open(std::string_view tables) override {
    std::vector<TBFTable> done;
    for (char c : tables) {
      const auto t = static_cast<TBFTable>(c);
      const int r = OpenOne(t);
      if (r != 0) {
        TFilerSavedError err;
        for (auto it = done.rbegin(); it != done.rend(); ++it) CloseOne(*it);
        err.Restore();
        return r;
      }
      done.push_back(t);
    }
    return 0;
  }

  int Close(std::string_view tables) override {
    int result = 0;
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      FilerReset();
      const int r = CloseOne(static_cast<TBFTable>(*it));
      if (r != 0 && result == 0) result = r;
    }
    return result;
  }

  int32_t RecCount(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrRecCount);
    return s ? CountRows(*s) : -1;
  }
  bool Bof(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrBofEof);
    return s == nullptr || s->fb->startFlag != 0;
  }
  bool Eof(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrBofEof);
    return s == nullptr || s->fb->endFlag != 0;
  }
  int Top(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrTop);
    return s ? TopLow(t, *s) : -10;
  }
  int Bot(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrBot);
    return s ? BotLow(t, *s) : -10;
  }
  int Next(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrNext);
    return s ? NextLow(t, *s, true) : -10;
  }
  int Prev(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrPrev);
    return s ? PrevLow(t, *s, true) : -10;
  }
  int32_t RecNo(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrRecNo);
    return s ? s->fb->curRec : 0;
  }
  int Go(TBFTable t, int32_t recNo) override {
    TBFSQLItem* s = Check(t, kBFErrGo);
    return s ? GoLow(t, *s, recNo) : -10;
  }
  int EmptyPos(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrNext);
    if (!s) return -10;
    EmptyPosition(*s);
    return 0;
  }
  int Append(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrAppend);
    if (!s) {
      BFReport(t, 0, " BFAppendLow01");
      return -10;
    }
    return AppendLow(t, *s);
  }
  int Put(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrPut);
    if (!s) {
      BFReport(t, 0, " BFPutLow01");
      return -10;
    }
    return PutLow(t, *s);
  }
  int PutRecord(TBFTable t, const void* data) override {
    TBFSQLItem* s = Check(t, kBFErrRecord);
    if (!s) return -10;
    std::memset(s->fb->edit.data(), 0, 4);
    std::memcpy(s->fb->edit.data() + 4, data, s->fb->edit.size() - 4);
    return PutLow(t, *s);
  }
  int GetRecord(TBFTable t, void* buffer) override {
    TBFSQLItem* s = Check(t, kBFErrRecord);
    if (!s) return -10;
    const int r = GoLow(t, *s, kBFCurrentRec);
    if (r == 0) std::memcpy(buffer, s->fb->edit.data() + 4, s->fb->edit.size() - 4);
    return r;
  }
  int Delete(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrDelete);
    return s ? DeleteLow(t, *s) : -10;
  }
  int DeleteAll(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrDelete);
    if (!s) return -10;
    int r = TopLow(t, *s);
    while (r >= 0 && s->fb->curRec != 0 && !(r == 1)) r = DeleteLow(t, *s);
    return r < 0 ? r : 0;
  }
  uint8_t* FieldPtr(TBFTable t, uint8_t field) override {
    TBFSQLItem* s = Check(t, kBFErrField);
    if (!s) return nullptr;
    if (field >= s->fb->fieldDefs.size()) {
      BFSetError(kBFErrFieldNo);
      return nullptr;
    }
    return s->fb->edit.data() + s->fb->fieldDefs[field].offset;
  }
  int GetField(TBFTable t, uint8_t field, void* dest) override {
    uint8_t* p = FieldPtr(t, field);
    if (p == nullptr) return FilerError == kBFErrFieldNo ? -1 : -10;
    const TFieldDef& d = Item(t)->fb->fieldDefs[field];
    const int n = BFFieldSpace(static_cast<char>(d.type), d.size);
    std::memcpy(dest, p, static_cast<size_t>(n));
    return n;
  }
  uint8_t SetIdx(TBFTable t, uint8_t index) override {
    TBFSQLItem* s = Check(t, kBFErrSetIdx);
    return s ? SetIdxLow(*s, index) : 246;
  }
  uint8_t GetIdx(TBFTable t) override {
    TBFSQLItem* s = Check(t, kBFErrGetIdx);
    return s ? s->fb->curKey : 255;
  }
  int SeekPushed(TBFTable t, int count, int required, int32_t* recNo) override {
    std::vector<TRawValue> values;
    int error = 0;
    TBFSQLItem* s = PopSeekValues(t, count, values, error);
    if (!s) return error;
    return SeekLow(t, *s, values, required, recNo);
  }
  int SeekRange(TBFTable t, int count, bool bottom) override {
    std::vector<TRawValue> values;
    int error = 0;
    TBFSQLItem* s = PopSeekValues(t, count, values, error);
    if (!s) return error;
    return SeekRangeLow(t, *s, values, bottom);
  }
  void FilterRange(TBFTable t, uint8_t field, const void* low, bool active, int& result,
                   const void* high) override {
    if (!active) return;
    TBFSQLItem* s = Check(t, kBFErrFilterRange);
    if (!s) {
      result = BFCombineFilter(result, kBFReject);
      return;
    }
    TFileBlock* fb = s->fb.get();
    if (field >= fb->fieldDefs.size()) {
      BFSetError(kBFErrFilterField);
      result = BFCombineFilter(result, kBFReject);
      return;
    }
    const TFieldDef& d = fb->fieldDefs[field];
    const auto* lo = static_cast<const uint8_t*>(low);
    const auto* hi = static_cast<const uint8_t*>(high);
    const int n = BFFieldSpace(static_cast<char>(d.type), d.size);
    const bool highIsLow =
        hi == nullptr ||
        (d.type == 'C' ? hi[0] == 0 : std::all_of(hi, hi + n, [](uint8_t b) { return b == 0; }));
    auto key = [&](const uint8_t* v) {
      std::string k;
      if (d.type == 'C') return CzKey(std::string_view(reinterpret_cast<const char*>(v + 1), v[0]), d.size);
      if (!AppendKeyPart(k, static_cast<char>(d.type), d.size, v))
        k.assign(reinterpret_cast<const char*>(v), static_cast<size_t>(n));
      return k;
    };
    int r = 0;
    if (d.type == 'R') {
      double vl, vh, vv;
      std::memcpy(&vl, lo, 8);
      std::memcpy(&vh, highIsLow ? lo : hi, 8);
      std::memcpy(&vv, fb->edit.data() + d.offset, 8);
      r = vv < vl ? kBFBeforeStart : vv > vh ? kBFAfterEnd : 0;
    } else {
      const std::string kl = key(lo), kh = highIsLow ? kl : key(hi), kv = key(fb->edit.data() + d.offset);
      r = kv < kl ? kBFBeforeStart : kv > kh ? kBFAfterEnd : 0;
    }
    if (r != 0) {
      const bool leading = fb->curKey != 255 && fb->curKey < fb->indexDefs.size() &&
                           fb->indexDefs[fb->curKey].fields[0] > 0 &&
                           fb->indexDefs[fb->curKey].fields[1] == field;
      if (!leading) r = kBFReject;
    }
    result = BFCombineFilter(result, r);
  }
  int SetFilter(TBFTable t, TBFTopProc customTop, TBFFilterProc filter, bool filterTextMode,
                std::function<std::string()> filterText) override {
    TBFSQLItem* s = Check(t, kBFErrSetFilter);
    if (!s) return -10;
    if (filterTextMode) {
      s->filterTextProc = std::move(filterText);
      s->filterActive = true;
      const int r = ApplyFilter(t, *s);
      return r < 0 ? r : 0;
    }
    return SetFilterLow(t, *s, std::move(customTop), std::move(filter));
  }
  // Field names on the server are normalised column names: a name is
  // looked up as its column name.
  bool LookupFieldName(std::string_view name, std::string& lookup) override {
    lookup = NormalizeColumnName(name);
    return true;
  }
  int SetCustomBot(TBFTable t, TBFTopProc customBot) override {
    TBFSQLItem* s = Check(t, kBFErrSetFilter);
    if (!s) return -10;
    s->customBot = std::move(customBot);
    return 0;
  }
  int SetRecHook(TBFTable t, TBFRecHookProc hook) override {
    TBFSQLItem* s = Check(t, kBFErrRestoreHook);
    if (!s) return -10;
    s->recHook = std::move(hook);
    return 0;
  }
  bool Changed(TBFTable t, int) override {
    TBFSQLItem* s = Check(t, kBFErrLock);
    return s != nullptr && Procedures().TableChanged(s->Name());
  }
  // Table locks of the table layer have no SQL form: the server serialises
  // the statements, and rows are locked through the procedures.
  int Lock(TBFTable t) override { return Check(t, kBFErrLock) ? 0 : -10; }
  int Unlock(TBFTable t) override { return Check(t, kBFErrUnlock) ? 0 : -10; }
  int ReadLock(TBFTable t) override { return Check(t, kBFErrReadLock) ? 0 : -10; }
};

}  // namespace

TBFBackend& BFSqlBackend() {
  static TBFSqlBackend backend;
  return backend;
}

void BFRegisterSqlBackend() { BFRegisterSQL(&BFSqlBackend()); }

int32_t BFSqlAcid() { return gSql ? gSql->acid : 0; }

int BFSqlWriteMemo(TBFTable t, uint8_t field, std::string_view text) {
  TBFSQLItem* s = Check(t, kBFErrField);
  if (!s) return -10;
  if (field >= s->meta.Fields.size() || s->meta.Fields[field].Type != 'M' || s->fb->curRec <= 0) {
    BFSetError(kBFErrFieldNo);
    return -10;
  }
  TSqlProcedures p = Procedures();
  const int32_t r = TSqlWriter(Conn(), p, s->Name(), s->meta.Fields)
                        .WriteMemo(s->fb->curRec, s->meta.Fields[field].Name, text);
  ForgetRows(*s);
  return r;
}

int SqlNetRegister() {
  if (!gSql) return -1;
  if (!gSql->registered) Register();
  return gSql->registered ? 0 : -1;
}

void SqlNetUnregister() {
  if (gSql) Unregister();
}

uint16_t SqlNetStationId() { return gSql && gSql->registered ? static_cast<uint16_t>(gSql->acid) : 0; }

TAdoConnection* BFSqlConnection() { return gSql ? &gSql->connection : nullptr; }

const TSqlMetadata* BFSqlMetadata(TBFTable t) {
  TBFSQLItem* s = Item(t);
  return s && s->IsOpen() ? &s->meta : nullptr;
}

const TSqlTableName* BFSqlTable(TBFTable t) {
  TBFSQLItem* s = Item(t);
  if (!s || !s->IsOpen()) return nullptr;
  s->name2 = s->Name();
  return &s->name2;
}

}  // namespace lumora::sql
