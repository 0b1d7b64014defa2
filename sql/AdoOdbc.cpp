/*
 * Gives an ADO-like data access layer over ODBC: TAdoConnection opens a driver connection from a
 * connection string, runs SQL and index-schema queries, and turns ODBC diagnostics into TAdoError
 * records and thrown EAdoError exceptions. Every execution reads all results and rows into memory
 * at once through ReadResults. TAdoRecordset then serves them as a client-side cursor, filtering
 * and sorting an index view over the stored rows without touching the rows themselves. TAdoCommand
 * binds its parameters to buffers that outlive the execution and copies output values back once
 * the results are read. Text crosses the driver as UTF-16 and is held as cp1250 everywhere else.
 */
#include "AdoOdbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

#include "Platform.h"

namespace lumora::sql {

// ---- Text conversions
// -------------------------------------------------------------------

namespace {

// Decodes by the lead byte without checking the continuation bytes; a stray or truncated lead byte
// becomes U+FFFD and consumes one byte. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      n = 4;
    }
    i += n;
    // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Only a high surrogate followed by a low one is joined; a lone surrogate is written as its
    // own three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The trailing zero lets the result be passed with SQL_NTS.
std::vector<SQLWCHAR> Wide(std::string_view cp1250) {
  std::u16string u = Cp1250ToUtf16(cp1250);
  std::vector<SQLWCHAR> w(u.begin(), u.end());
  w.push_back(0);
  return w;
}

// Takes an explicit length, so the buffer needs no terminator.
std::string Narrow(const SQLWCHAR* w, size_t n) {
  std::u16string u(reinterpret_cast<const char16_t*>(w), n);
  return Utf16ToCp1250(u);
}

// Warnings (SQL_SUCCESS_WITH_INFO) count as success; callers collect their diagnostics separately
// where they matter.
bool Ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// Lowers byte by byte in cp1250; every case-insensitive name and text comparison here goes through
// it.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(plat::Cp1250Lower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Both directions pass through UTF-8 using the platform's cp1250 converters.
std::u16string Cp1250ToUtf16(std::string_view s) { return Utf8ToUtf16(plat::Cp1250ToUtf8(s)); }
std::string Utf16ToCp1250(std::u16string_view s) { return plat::Utf8ToCp1250(Utf16ToUtf8(s)); }

// ---- Values
// ------------------------------------------------------------------------------

TAdoValue TAdoValue::Int(int64_t v) {
  TAdoValue r;
  r.kind_ = Kind::Int;
  // Both numeric forms are kept filled, so AsDouble on an Int needs no conversion; a Float stores
  // its integer form truncated toward zero, e.g. 2.9 gives 2.
  r.int_ = v;
  r.float_ = static_cast<double>(v);
  return r;
}
TAdoValue TAdoValue::Float(double v) {
  TAdoValue r;
  r.kind_ = Kind::Float;
  r.float_ = v;
  r.int_ = static_cast<int64_t>(v);
  return r;
}
TAdoValue TAdoValue::Bool(bool v) {
  // Shares the Int representation, so AsInt and AsText give 1 or 0.
  TAdoValue r = Int(v ? 1 : 0);
  r.kind_ = Kind::Bool;
  return r;
}
TAdoValue TAdoValue::Text(std::string cp1250) {
  TAdoValue r;
  r.kind_ = Kind::Text;
  r.text_ = std::move(cp1250);
  return r;
}
TAdoValue TAdoValue::Date(TAdoDateTime v) {
  TAdoValue r;
  r.kind_ = Kind::Date;
  r.date_ = v;
  return r;
}
TAdoValue TAdoValue::Bytes(std::string raw) {
  TAdoValue r;
  r.kind_ = Kind::Bytes;
  // Raw bytes reuse the text storage, so AsText returns them unchanged.
  r.text_ = std::move(raw);
  return r;
}

int64_t TAdoValue::AsInt() const {
  if (kind_ == Kind::Text) {
    try {
      // Anything stoll rejects, or a number out of range, reads as 0; a leading number is taken,
      // so "12abc" gives 12.
      return std::stoll(text_);
    } catch (...) {
      return 0;
    }
  }
  return int_;
}

double TAdoValue::AsDouble() const {
  if (kind_ == Kind::Text) {
    try {
      return std::stod(text_);
    } catch (...) {
      return 0;
    }
  }
  return float_;
}

// A Float is tested on its double, so 0.5 is true where AsInt would give 0.
bool TAdoValue::AsBool() const { return kind_ == Kind::Float ? float_ != 0 : AsInt() != 0; }

std::string TAdoValue::AsText() const {
  switch (kind_) {
    case Kind::Null: return "";
    case Kind::Int:
    case Kind::Bool: return std::to_string(int_);
    case Kind::Float: {
      char buf[64];
      // 15 significant digits, so 0.1 prints as "0.1" rather than its full binary expansion.
      snprintf(buf, sizeof buf, "%.15g", float_);
      return buf;
    }
    case Kind::Date: {
      char buf[64];
      // Month first, then day and year, with no zero padding; the milliseconds are left out.
      snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d", date_.month, date_.day, date_.year, date_.hour,
               date_.minute, date_.second);
      return buf;
    }
    default: return text_;
  }
}

// ---- Connection
// --------------------------------------------------------------------------

struct TAdoConnection::THandles {
  // Allocated on demand by Open; Close frees both and resets them to the null handles.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Set only after a successful SQLDriverConnectW; State and Close rely on it rather than on dbc
  // being allocated.
  bool connected = false;
};

TAdoConnection::TAdoConnection() : h_(std::make_unique<THandles>()) {}

// Close tolerates handles that were never allocated, so a connection that never opened is
// destroyed without error.
TAdoConnection::~TAdoConnection() { Close(); }

void TAdoConnection::CollectErrors(int16_t handleType, void* handle) {
  // Diagnostic records are numbered from 1; the loop ends at the first number the driver has no
  // record for, or on any other failure.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[2048];
    SQLSMALLINT len = 0;
    SQLRETURN r = SQLGetDiagRecW(handleType, handle, i, state, &native, text, 2048, &len);
    if (!Ok(r)) break;
    TAdoError e;
    // state holds five characters plus its terminator.
    e.SQLState = Narrow(state, 5);
    e.DriverNative = native;
    // len is the full message length even when the text was cut, so it is capped at the 2047
    // characters that fit before the terminator.
    std::string d = Narrow(text, std::min<size_t>(len, 2047));
    // "[unixODBC][FreeTDS][SQL Server]text": the text after the prefixes is
    // what the provider reported as the description.
    while (!d.empty() && d[0] == '[') {
      // Strips each leading bracketed tag: "[unixODBC][FreeTDS][SQL Server]Login failed" leaves
      // "Login failed". An unclosed bracket stops the stripping.
      size_t close = d.find(']');
      if (close == std::string::npos) break;
      d.erase(0, close + 1);
    }
    e.Description = d;
    // Server messages carry the server's number. Failures of the client side
    // (the driver's own numbers, 0 or FreeTDS's 20000-20999) get the number
    // the OLE DB provider gave for them: 17 when the server cannot be
    // reached, 11 when the link broke, 0 otherwise (a time-out among them).
    bool client = native == 0 || (native >= 20000 && native < 21000);
    if (client) {
      e.FromServer = false;
      // Examples of the client mapping: native 20009, or state 08001, gives 17; native 20006, or
      // native 0 with state 08S01, gives 11; native 0 with state HYT00 gives 0.
      if (e.SQLState == "08001" || native == 20009 || native == 20002 || native == 20012) e.NativeError = 17;
      else if (e.SQLState.rfind("08", 0) == 0 || native == 20004 || native == 20006 || native == 20017 ||
               native == 20020)
        e.NativeError = 11;
      else e.NativeError = 0;
    } else {
      e.FromServer = true;
      e.NativeError = native;
    }
    // FreeTDS ends a refused login with its own "Unable to connect" after the
    // server's reason; the provider reported the server's reason alone.
    if (!e.FromServer && e.SQLState == "08001" && native == 0 && !errors_.empty() &&
        errors_.back().FromServer)
      continue;
    // errors_ grows across calls until ClearErrors; Open, Execute and OpenSchema clear it first.
    errors_.push_back(std::move(e));
  }
}

void TAdoConnection::Fail(std::string_view what) {
  // Always throws; the message is what, unless a collected error supplies a description.
  std::string msg(what);
  // A failure that left the link dead is the provider's "general network
  // error" whatever text the driver found for it.
  if (h_->connected && State() == adStateClosed) {
    for (auto& e : errors_)
      if (!e.FromServer && e.NativeError == 0) e.NativeError = 11;
  }
  if (!errors_.empty()) {
    for (const auto& e : errors_)
      if (e.SQLState.rfind("01", 0) != 0) {  // the first real error, not a warning
        msg = e.Description;
        break;
      }
  }
  throw EAdoError(msg);
}

void TAdoConnection::Open(std::string_view connectionString) {
  ClearErrors();
  // Fail finds no collected errors after ClearErrors, so this text is the message.
  if (h_->connected) Fail("The connection is already open.");
  if (h_->env == SQL_NULL_HENV) {
    // The ODBC version is set right after allocating the environment, before any connection handle
    // is allocated from it.
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env))) Fail("ODBC is not installed.");
    SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  if (h_->dbc == SQL_NULL_HDBC && !Ok(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
    // The diagnostics of a failed allocation are read from the environment handle, since no
    // connection handle exists.
    CollectErrors(SQL_HANDLE_ENV, h_->env);
    Fail("Cannot allocate an ODBC connection.");
  }
  // A negative time-out is clamped to 0, which ODBC takes as no login time-out.
  SQLSetConnectAttrW(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(std::max(0, ConnectionTimeout))), 0);
  std::vector<SQLWCHAR> w = Wide(connectionString);
  SQLWCHAR outBuf[1024];
  SQLSMALLINT outLen = 0;
  // SQL_DRIVER_NOPROMPT keeps the driver from showing any dialog, so missing connection details
  // make the call fail; the completed string written to outBuf is not used.
  SQLRETURN r =
      SQLDriverConnectW(h_->dbc, nullptr, w.data(), SQL_NTS, outBuf, 1024, &outLen, SQL_DRIVER_NOPROMPT);
  // The texts held the password: leave nothing of them behind.
  explicit_bzero(w.data(), w.size() * sizeof(SQLWCHAR));
  explicit_bzero(outBuf, sizeof outBuf);
  if (!Ok(r)) {
    CollectErrors(SQL_HANDLE_DBC, h_->dbc);
    // The handle is freed before throwing, so the object stays closed and Open can be retried; the
    // environment is kept.
    SQLFreeHandle(SQL_HANDLE_DBC, h_->dbc);
    h_->dbc = SQL_NULL_HDBC;
    Fail("Cannot connect.");
  }
  // Informational messages of a successful connect stay in errors_ for the caller without a throw.
  if (r == SQL_SUCCESS_WITH_INFO) CollectErrors(SQL_HANDLE_DBC, h_->dbc);
  h_->connected = true;
}

void TAdoConnection::Close() {
  if (h_->dbc != SQL_NULL_HDBC) {
    // SQLDisconnect is only valid on a connected handle; the handle is freed either way.
    if (h_->connected) SQLDisconnect(h_->dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, h_->dbc);
    h_->dbc = SQL_NULL_HDBC;
  }
  h_->connected = false;
  // The environment goes last, after the connection handle allocated from it.
  if (h_->env != SQL_NULL_HENV) {
    SQLFreeHandle(SQL_HANDLE_ENV, h_->env);
    h_->env = SQL_NULL_HENV;
  }
}

TAdoState TAdoConnection::State() const {
  if (!h_->connected) return adStateClosed;
  SQLUINTEGER dead = SQL_CD_FALSE;
  // When the driver cannot answer for the dead-connection attribute, the connection is taken as
  // open.
  if (Ok(SQLGetConnectAttrW(h_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
    return adStateClosed;
  return adStateOpen;
}

namespace {

// The ADO type chosen here decides how ReadValue fetches the column: all date and time types
// become adDBTimeStamp, and any unlisted type falls back to adVarWChar and is read as text.
TAdoDataType AdoType(SQLSMALLINT t) {
  switch (t) {
    case SQL_SMALLINT: return adSmallInt;
    case SQL_INTEGER: return adInteger;
    case SQL_TINYINT: return adUnsignedTinyInt;
    case SQL_BIGINT: return adBigInt;
    case SQL_BIT: return adBoolean;
    case SQL_REAL: return adSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE: return adDouble;
    case SQL_NUMERIC:
    case SQL_DECIMAL: return adNumeric;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: return adDBTimeStamp;
    case SQL_CHAR: return adChar;
    case SQL_VARCHAR: return adVarChar;
    case SQL_LONGVARCHAR: return adLongVarChar;
    case SQL_WCHAR: return adWChar;
    case SQL_WVARCHAR: return adVarWChar;
    case SQL_WLONGVARCHAR: return adLongVarWChar;
    case SQL_GUID: return adGUID;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return adVarBinary;
    default: return adVarWChar;
  }
}

// Reads one column of the current row by its ADO type.
bool ReadValue(SQLHSTMT st, SQLUSMALLINT col, TAdoDataType type, TAdoValue& v) {
  SQLLEN ind = 0;
  switch (type) {
    case adSmallInt:
    case adInteger:
    case adUnsignedTinyInt:
    case adTinyInt:
    case adBigInt: {
      SQLBIGINT x = 0;
      // Every integer width is fetched as a 64-bit signed value.
      if (!Ok(SQLGetData(st, col, SQL_C_SBIGINT, &x, sizeof x, &ind))) return false;
      v = ind == SQL_NULL_DATA ? TAdoValue() : TAdoValue::Int(x);
      return true;
    }
    case adBoolean: {
      unsigned char x = 0;
      if (!Ok(SQLGetData(st, col, SQL_C_BIT, &x, sizeof x, &ind))) return false;
      v = ind == SQL_NULL_DATA ? TAdoValue() : TAdoValue::Bool(x != 0);
      return true;
    }
    case adSingle:
    case adDouble:
    case adNumeric: {
      double x = 0;
      // Decimal and numeric columns are fetched as double, so they carry at most double precision.
      if (!Ok(SQLGetData(st, col, SQL_C_DOUBLE, &x, sizeof x, &ind))) return false;
      v = ind == SQL_NULL_DATA ? TAdoValue() : TAdoValue::Float(x);
      return true;
    }
    case adDBTimeStamp: {
      SQL_TIMESTAMP_STRUCT x{};
      if (!Ok(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &x, sizeof x, &ind))) return false;
      if (ind == SQL_NULL_DATA) {
        v = TAdoValue();
      } else {
        // ODBC gives the fraction in nanoseconds; dividing by 1000000 keeps milliseconds, e.g.
        // 123456789 becomes 123.
        v = TAdoValue::Date(
            {x.year, x.month, x.day, x.hour, x.minute, x.second, static_cast<int>(x.fraction / 1000000)});
      }
      return true;
    }
    case adVarBinary: {
      std::string raw;
      char buf[4096];
      for (;;) {
        // Long data arrives in pieces: each call returns the next part with SQL_SUCCESS_WITH_INFO
        // while more remains and SQL_SUCCESS on the last; ind holds the length still available (or
        // SQL_NO_TOTAL).
        SQLRETURN r = SQLGetData(st, col, SQL_C_BINARY, buf, sizeof buf, &ind);
        if (r == SQL_NO_DATA) break;
        if (!Ok(r)) return false;
        if (ind == SQL_NULL_DATA) {
          v = TAdoValue();
          return true;
        }
        // A piece that did not fit filled the whole buffer; otherwise ind is exactly this last
        // piece's size. Example: 10000 bytes come as 4096, 4096, then 1808.
        size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf)) ? sizeof buf : ind;
        raw.append(buf, got);
        if (r == SQL_SUCCESS) break;
      }
      v = TAdoValue::Bytes(std::move(raw));
      return true;
    }
    default: {
      std::u16string text;
      SQLWCHAR buf[2048];
      for (;;) {
        // sizeof buf is in bytes, as SQLGetData expects for the buffer length.
        SQLRETURN r = SQLGetData(st, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (r == SQL_NO_DATA) break;
        if (!Ok(r)) return false;
        if (ind == SQL_NULL_DATA) {
          v = TAdoValue();
          return true;
        }
        // A cut piece holds 2047 characters plus the terminator the driver adds, hence the -1; ind
        // is in bytes, so a last piece of 10 bytes holds 5 characters.
        size_t chars = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))
                           ? sizeof buf / sizeof(SQLWCHAR) - 1
                           : ind / sizeof(SQLWCHAR);
        text.append(reinterpret_cast<const char16_t*>(buf), chars);
        if (r == SQL_SUCCESS) break;
      }
      // The pieces are joined in UTF-16 first, so a surrogate pair split across two pieces is
      // converted whole.
      v = TAdoValue::Text(Utf16ToCp1250(text));
      return true;
    }
  }
}

// Reads every result of an executed statement: the client-side cursor.
// Errors met on the way are collected; the outcome is false when any call
// failed.
bool ReadResults(TAdoConnection& c, SQLHSTMT st, SQLRETURN first, std::vector<TAdoRecordset::TResult>& out) {
  bool ok = true;
  // r starts as the return of the executing call; later rounds take SQLMoreResults' return.
  SQLRETURN r = first;
  int failures = 0;
  for (bool firstCall = true;; firstCall = false) {
    // These returns mean the statement cannot be read, so reading stops at once.
    if (r == SQL_INVALID_HANDLE || r == SQL_STILL_EXECUTING || r == SQL_NEED_DATA) {
      ok = false;
      break;
    }
    if (r == SQL_SUCCESS_WITH_INFO || r == SQL_ERROR) c.CollectErrors(SQL_HANDLE_STMT, st);
    if (r == SQL_ERROR) {
      ok = false;
      // A failed statement of a batch may be followed by further results;
      // a driver that keeps failing has nothing more to give.
      if (++failures > 1) break;
    } else {
      // A good result resets the count, so only two failures in a row end the loop.
      failures = 0;
    }
    // Only the execution call reaches here with SQL_NO_DATA, since SQLMoreResults' SQL_NO_DATA
    // ends the loop below; it is recorded as one result with 0 affected rows.
    if (r == SQL_NO_DATA) {
      if (!firstCall) break;
      // A statement that touched no rows still is a result.
      TAdoRecordset::TResult res;
      res.affected = 0;
      out.push_back(std::move(res));
    }
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
      TAdoRecordset::TResult res;
      SQLSMALLINT ncols = 0;
      SQLNumResultCols(st, &ncols);
      // -1 stays when the call fails or the driver has no count.
      SQLLEN affected = -1;
      SQLRowCount(st, &affected);
      res.affected = affected;
      res.hasColumns = ncols > 0;
      // Column numbers start at 1; a negative count is treated as 0.
      for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(std::max<SQLSMALLINT>(ncols, 0)); ++i) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColW(st, i, name, 256, &nameLen, &type, &size, &digits, &nullable);
        TAdoField f;
        // nameLen can exceed the buffer when the name was cut, so at most 255 characters are
        // taken.
        f.Name = Narrow(name, std::min<SQLSMALLINT>(nameLen, 255));
        f.Type = AdoType(type);
        f.DefinedSize = static_cast<int64_t>(size);
        res.columns.push_back(std::move(f));
      }
      if (ncols > 0) {
        for (;;) {
          // The whole result is fetched now, before SQLMoreResults moves on and discards unread
          // rows.
          SQLRETURN fr = SQLFetch(st);
          if (fr == SQL_NO_DATA) break;
          if (fr == SQL_SUCCESS_WITH_INFO) c.CollectErrors(SQL_HANDLE_STMT, st);
          if (!Ok(fr)) {
            c.CollectErrors(SQL_HANDLE_STMT, st);
            ok = false;
            break;
          }
          std::vector<TAdoValue> row(ncols);
          for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(ncols); ++i) {
            // A column that fails to read keeps its default value and marks the outcome failed,
            // but the remaining columns are read and the row is still kept.
            if (!ReadValue(st, i + 1, res.columns[i].Type, row[i])) {
              c.CollectErrors(SQL_HANDLE_STMT, st);
              ok = false;
            }
          }
          res.rows.push_back(std::move(row));
        }
      }
      out.push_back(std::move(res));
    }
    // Advancing also follows a failed statement, as a batch may have further results after it.
    r = SQLMoreResults(st);
    if (r == SQL_NO_DATA) break;
  }
  return ok;
}

// Owns one statement handle for the length of a call and frees it on scope exit, also when a later
// step throws; copying is deleted so the handle is freed once.
class TStatement {
 public:
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  TStatement(TAdoConnection& c, int32_t timeout) {
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, c.Handles().dbc, &st_))) {
      c.CollectErrors(SQL_HANDLE_DBC, c.Handles().dbc);
      st_ = SQL_NULL_HSTMT;
      // Fail throws, so the constructor never completes and the destructor does not run.
      c.Fail("Cannot allocate an ODBC statement.");
    }
    // A negative time-out becomes 0, meaning no query time-out.
    SQLSetStmtAttrW(st_, SQL_ATTR_QUERY_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(std::max(0, timeout))), 0);
  }
  ~TStatement() {
    if (st_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st_);
  }
  SQLHSTMT get() const { return st_; }

 private:
  SQLHSTMT st_ = SQL_NULL_HSTMT;
};

// Adds a synthetic 08003 record, so that Fail, which takes the first non-warning description,
// reports it and callers reading the errors see it.
void RequireOpen(TAdoConnection& c) {
  if (c.State() != adStateOpen) {
    c.ClearErrors();
    TAdoError e;
    e.Description = "Operation is not allowed when the object is closed.";
    e.SQLState = "08003";
    e.NativeError = 0;
    c.AddError(e);
    c.Fail(e.Description);
  }
}

}  // namespace

// Runs the SQL directly, reads every result into memory and throws through Fail when any step
// failed; the statement handle is freed on return. recordsAffected gets the first result's count,
// -1 when there was none. With adExecuteNoRecords the results are dropped and an unassigned
// recordset is returned.
std::unique_ptr<TAdoRecordset> TAdoConnection::Execute(std::string_view sql, int64_t* recordsAffected,
                                                       int32_t options) {
  RequireOpen(*this);
  ClearErrors();
  TStatement st(*this, CommandTimeout);
  std::vector<SQLWCHAR> w = Wide(sql);
  SQLRETURN r = SQLExecDirectW(st.get(), w.data(), SQL_NTS);
  std::vector<TAdoRecordset::TResult> results;
  bool ok = ReadResults(*this, st.get(), r, results);
  if (!ok) Fail("The statement failed.");
  if (recordsAffected) *recordsAffected = results.empty() ? -1 : results.front().affected;
  auto rs = std::make_unique<TAdoRecordset>();
  if (!(options & adExecuteNoRecords)) rs->Assign(std::move(results));
  return rs;
}

// Rebuilds ADO's index schema from SQLStatistics and SQLPrimaryKeys. Restrictions follow ADO's
// order: 0 catalog, 1 schema, 2 index name, 4 table name; position 3 is not used, and the table is
// required.
std::unique_ptr<TAdoRecordset> TAdoConnection::OpenSchema(
    TAdoSchema schema, const std::vector<std::optional<std::string>>& restrictions) {
  RequireOpen(*this);
  ClearErrors();
  if (schema != adSchemaIndexes) Fail("Only the index schema is supported.");
  auto part = [&](size_t i) -> std::optional<std::string> {
    // Positions past the end of the list count as unrestricted.
    return i < restrictions.size() ? restrictions[i] : std::nullopt;
  };
  std::optional<std::string> cat = part(0), sch = part(1), idx = part(2), table = part(4);
  if (!table) Fail("The index schema needs a table name.");
  std::vector<TAdoRecordset::TResult> stats;
  {
    TStatement st(*this, CommandTimeout);
    std::vector<SQLWCHAR> wc = Wide(cat.value_or("")), ws = Wide(sch.value_or("")), wt = Wide(*table);
    // A null catalog or schema pointer with length 0 means no restriction on it; SQL_INDEX_ALL
    // includes non-unique indexes, and SQL_QUICK lets the driver skip exact statistics.
    SQLRETURN r =
        SQLStatisticsW(st.get(), cat ? wc.data() : nullptr, cat ? SQL_NTS : 0, sch ? ws.data() : nullptr,
                       sch ? SQL_NTS : 0, wt.data(), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    if (!ReadResults(*this, st.get(), r, stats)) Fail("Reading the indexes failed.");
  }
  // The primary key's name, to mark its rows as ADO does.
  std::string pkName;
  {
    TStatement st(*this, CommandTimeout);
    std::vector<SQLWCHAR> wc = Wide(cat.value_or("")), ws = Wide(sch.value_or("")), wt = Wide(*table);
    SQLRETURN r = SQLPrimaryKeysW(st.get(), cat ? wc.data() : nullptr, cat ? SQL_NTS : 0,
                                  sch ? ws.data() : nullptr, sch ? SQL_NTS : 0, wt.data(), SQL_NTS);
    std::vector<TAdoRecordset::TResult> pk;
    size_t before = errors_.size();
    // PK_NAME is the sixth column of SQLPrimaryKeys' result; the first row is read, as all rows of
    // one table's key carry the same name.
    if (ReadResults(*this, st.get(), r, pk) && !pk.empty() && !pk.front().rows.empty() &&
        pk.front().rows.front().size() >= 6)
      pkName = pk.front().rows.front()[5].AsText();
    errors_.resize(before);  // a driver without primary keys is no failure here
  }
  TAdoRecordset::TResult res;
  res.hasColumns = true;
  auto col = [&](const char* name, TAdoDataType t) {
    TAdoField f;
    f.Name = name;
    f.Type = t;
    res.columns.push_back(f);
  };
  col("TABLE_CATALOG", adVarWChar);
  col("TABLE_SCHEMA", adVarWChar);
  col("TABLE_NAME", adVarWChar);
  col("INDEX_NAME", adVarWChar);
  col("PRIMARY_KEY", adBoolean);
  col("UNIQUE", adBoolean);
  col("CLUSTERED", adBoolean);
  col("TYPE", adSmallInt);
  col("ORDINAL_POSITION", adInteger);
  col("COLUMN_NAME", adVarWChar);
  if (!stats.empty()) {
    for (const auto& row : stats.front().rows) {
      // Columns used from SQLStatistics: 3 NON_UNIQUE, 5 INDEX_NAME, 6 TYPE, 7 ORDINAL_POSITION, 8
      // COLUMN_NAME; shorter rows are skipped.
      if (row.size() < 9) continue;
      // ODBC's TYPE: 0 = the table's statistics row, no index.
      if (row[6].AsInt() == SQL_TABLE_STAT || row[5].IsNull()) continue;
      std::string indexName = row[5].AsText();
      // The index-name restriction is compared case-insensitively.
      if (idx && Lower(*idx) != Lower(indexName)) continue;
      bool clustered = row[6].AsInt() == SQL_INDEX_CLUSTERED;
      // One row per index column: NON_UNIQUE 0 means unique, TYPE is 1 for clustered indexes and 3
      // for the rest, and an empty primary key name marks no row.
      res.rows.push_back({row[0], row[1], row[2], TAdoValue::Text(indexName),
                          TAdoValue::Bool(!pkName.empty() && Lower(pkName) == Lower(indexName)),
                          TAdoValue::Bool(row[3].AsInt() == 0), TAdoValue::Bool(clustered),
                          TAdoValue::Int(clustered ? 1 : 3), TAdoValue::Int(row[7].AsInt()), row[8]});
    }
  }
  // The affected count is the number of rows built.
  res.affected = static_cast<int64_t>(res.rows.size());
  std::vector<TAdoRecordset::TResult> all;
  all.push_back(std::move(res));
  auto rs = std::make_unique<TAdoRecordset>();
  rs->Assign(std::move(all));
  return rs;
}

// ---- Recordset
// ---------------------------------------------------------------------------

void TAdoRecordset::Open(std::string_view sql, TAdoConnection& connection) {
  // Execute throws on failure, leaving this recordset as it was; on success its whole state is
  // replaced by the new one.
  auto rs = connection.Execute(sql);
  *this = std::move(*rs);
}

void TAdoRecordset::Close() {
  results_.clear();
  result_ = 0;
  row_ = 0;
  view_.clear();
  sort_.clear();
  open_ = false;
}

void TAdoRecordset::Assign(std::vector<TResult> results) {
  results_ = std::move(results);
  result_ = 0;
  // Only a first result with columns opens the recordset; a batch beginning with an UPDATE reads
  // closed until NextRecordset reaches a result with columns.
  open_ = !results_.empty() && results_.front().hasColumns;
  sort_.clear();
  ResetView();
}

// view_ lists row indices into the current result's rows, starting as 0..n-1; Filter and Sort drop
// or reorder these indices and never touch the rows.
void TAdoRecordset::ResetView() {
  row_ = 0;
  view_.clear();
  if (result_ < results_.size())
    for (size_t i = 0; i < results_[result_].rows.size(); ++i) view_.push_back(i);
}

const TAdoRecordset::TResult* TAdoRecordset::Current() const {
  return open_ && result_ < results_.size() ? &results_[result_] : nullptr;
}

const TAdoRecordset::TResult& TAdoRecordset::Require() const {
  auto* c = Current();
  if (!c) throw EAdoError("Operation is not allowed when the object is closed.");
  return *c;
}

// row_ runs from -1 (after MovePrevious on the first row) up to view_.size() (past the last).
bool TAdoRecordset::Eof() const { return !Current() || row_ >= static_cast<int64_t>(view_.size()); }
bool TAdoRecordset::Bof() const { return !Current() || row_ < 0 || view_.empty(); }
void TAdoRecordset::MoveFirst() {
  Require();
  row_ = 0;
}
void TAdoRecordset::MoveNext() {
  Require();
  // Moving stops at one past the last row, and MovePrevious at -1, so repeated calls at either end
  // go no further.
  if (row_ < static_cast<int64_t>(view_.size())) ++row_;
}
void TAdoRecordset::MovePrevious() {
  Require();
  if (row_ >= 0) --row_;
}
void TAdoRecordset::MoveLast() {
  Require();
  // On an empty view this gives 0, which equals the size, so Eof is true.
  row_ = view_.empty() ? 0 : static_cast<int64_t>(view_.size()) - 1;
}
// Counts the rows left after Filter; -1 when closed.
int64_t TAdoRecordset::RecordCount() const { return Current() ? static_cast<int64_t>(view_.size()) : -1; }
int64_t TAdoRecordset::RecordsAffected() const {
  // Readable even for results without columns, which leave the recordset closed.
  return result_ < results_.size() ? results_[result_].affected : -1;
}
size_t TAdoRecordset::FieldCount() const {
  auto* c = Current();
  return c ? c->columns.size() : 0;
}

std::optional<size_t> TAdoRecordset::FieldIndex(std::string_view name) const {
  auto* c = Current();
  if (!c) return std::nullopt;
  std::string want = Lower(name);
  for (size_t i = 0; i < c->columns.size(); ++i)
    if (Lower(c->columns[i].Name) == want) return i;
  return std::nullopt;
}

TAdoField TAdoRecordset::Fields(size_t position) const {
  const TResult& c = Require();
  if (position >= c.columns.size())
    throw EAdoError("Item cannot be found in the collection: field " + std::to_string(position) + ".");
  if (row_ < 0 || row_ >= static_cast<int64_t>(view_.size()))
    throw EAdoError("Either BOF or EOF is True, or the current record has been deleted.");
  TAdoField f = c.columns[position];
  // view_ turns the cursor position into the stored row, so the filtered and sorted order applies.
  f.Value = c.rows[view_[row_]][position];
  return f;
}

const TAdoField& TAdoRecordset::FieldInfo(size_t position) const {
  const TResult& c = Require();
  if (position >= c.columns.size())
    throw EAdoError("Item cannot be found in the collection: field " + std::to_string(position) + ".");
  return c.columns[position];
}

TAdoField TAdoRecordset::Fields(std::string_view name) const {
  auto i = FieldIndex(name);
  if (!i) throw EAdoError("Item cannot be found in the collection: field \"" + std::string(name) + "\".");
  return Fields(*i);
}

bool TAdoRecordset::NextRecordset() {
  // Past the last result the recordset closes and its results are dropped.
  if (results_.empty() || result_ + 1 >= results_.size()) {
    Close();
    return false;
  }
  ++result_;
  // A result without columns reads as a closed recordset, as in ADO.
  open_ = results_[result_].hasColumns;
  sort_.clear();
  ResetView();
  return true;
}

namespace {

// Compares a value with a criteria literal: texts ignoring case (as ADO's
// filter does), numbers and booleans as numbers.
int CompareValue(const TAdoValue& v, const TAdoValue& lit) {
  // Null equals only null and orders below every other value.
  if (v.IsNull() || lit.IsNull()) return v.IsNull() == lit.IsNull() ? 0 : (v.IsNull() ? -1 : 1);
  bool text = v.kind() == TAdoValue::Kind::Text || lit.kind() == TAdoValue::Kind::Text;
  // Text is compared as text unless the value is text and the literal is not: "Age > 5" against a
  // text column parses the column as a number (unparseable text reads as 0), while a number column
  // against a quoted literal is compared by its text form.
  if (text && !(lit.kind() != TAdoValue::Kind::Text && v.kind() == TAdoValue::Kind::Text)) {
    std::string a = Lower(v.AsText()), b = Lower(lit.AsText());
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // Int, Bool and Float all carry a double, so mixed numeric kinds compare directly.
  double a = v.AsDouble(), b = lit.AsDouble();
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Only spaces are trimmed, not tabs.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

}  // namespace

// Keeps the current result's rows that match every term. Parsing finishes before the view changes,
// so a malformed filter throws and leaves the previous view in place; each call starts again from
// all rows, so filters do not combine.
void TAdoRecordset::Filter(std::string_view criteria) {
  const TResult& c = Require();
  struct TTerm {
    size_t column;
    std::string op;
    TAdoValue value;
  };
  std::vector<TTerm> terms;
  auto bad = [&](const std::string& why) {
    return EAdoError("The filter \"" + std::string(criteria) + "\" cannot be read: " + why + ".");
  };
  // Terms joined by "and", outside quotes.
  std::string lower = Lower(criteria);
  size_t start = 0;
  bool quoted = false;
  std::vector<std::string> pieces;
  for (size_t i = 0; i <= criteria.size(); ++i) {
    // Each apostrophe flips the state; a doubled '' inside a literal flips it twice, so the text
    // stays quoted.
    if (i < criteria.size() && criteria[i] == '\'') quoted = !quoted;
    // Matched through the lowered copy, which has criteria's length, so case is ignored: "Name =
    // 'Tom and Jerry' AND Age > 3" splits only at " AND ".
    bool split = !quoted && i + 5 <= criteria.size() && lower.compare(i, 5, " and ") == 0;
    if (i == criteria.size() || split) {
      pieces.push_back(Trim(criteria.substr(start, i - start)));
      // i moves to the space ending " and ", the loop's ++i steps past it, and the next term
      // starts there.
      if (split) i += 4, start = i + 1;
    }
  }
  for (const std::string& piece : pieces) {
    if (piece.empty()) {
      if (pieces.size() == 1) break;  // an empty filter shows every row
      throw bad("an empty term");
    }
    // The field name is everything before the first <, > or =, and the operator is the run of such
    // characters, so "Age>=3" gives "Age", ">=" and "3".
    size_t op = piece.find_first_of("<>=");
    if (op == std::string::npos || op == 0) throw bad("no comparison in \"" + piece + "\"");
    size_t opEnd = op;
    while (opEnd < piece.size() && std::string("<>=").find(piece[opEnd]) != std::string::npos) ++opEnd;
    TTerm t;
    std::string name = Trim(std::string_view(piece).substr(0, op));
    auto column = FieldIndex(name);
    if (!column) throw bad("no field \"" + name + "\"");
    t.column = *column;
    t.op = piece.substr(op, opEnd - op);
    // Runs such as "=<" or "==" are refused.
    if (t.op != "=" && t.op != "<>" && t.op != "<" && t.op != ">" && t.op != "<=" && t.op != ">=")
      throw bad("the operator \"" + t.op + "\"");
    std::string lit = Trim(std::string_view(piece).substr(opEnd));
    if (lit.size() >= 2 && lit.front() == '\'' && lit.back() == '\'') {
      std::string text;
      // Drops the outer quotes and turns each '' into one quote: 'O''Brien' gives O'Brien.
      for (size_t i = 1; i + 1 < lit.size(); ++i) {
        text += lit[i];
        if (lit[i] == '\'' && lit[i + 1] == '\'') ++i;
      }
      t.value = TAdoValue::Text(text);
    } else if (Lower(lit) == "null") {
      t.value = TAdoValue();
    } else {
      char* end = nullptr;
      // The whole literal must parse as a number, so "3x" or an unquoted word is refused.
      double d = std::strtod(lit.c_str(), &end);
      if (lit.empty() || *end != '\0') throw bad("the value \"" + lit + "\"");
      t.value = TAdoValue::Float(d);
    }
    terms.push_back(std::move(t));
  }
  ResetView();
  std::vector<size_t> kept;
  for (size_t r : view_) {
    bool ok = true;
    for (const TTerm& t : terms) {
      int cmp = CompareValue(c.rows[r][t.column], t.value);
      // Terms combine with AND; evaluation stops at the first term that fails.
      ok = t.op == "="    ? cmp == 0
           : t.op == "<>" ? cmp != 0
           : t.op == "<"  ? cmp < 0
           : t.op == ">"  ? cmp > 0
           : t.op == "<=" ? cmp <= 0
                          : cmp >= 0;
      if (!ok) break;
    }
    if (ok) kept.push_back(r);
  }
  view_ = std::move(kept);
  // The sort stays in force under a new filter, as in ADO.
  if (!sort_.empty()) Sort(sort_);
  row_ = 0;
}

// Sorts the current view by comma-separated field names, each optionally followed by ASC or DESC
// in any case: "Name, Age desc" orders by name, then by age downwards. The view is sorted as it
// stands, so an active filter stays; an unknown field throws before sort_ or the order changes.
void TAdoRecordset::Sort(std::string_view order) {
  const TResult& c = Require();
  struct TKey {
    size_t column;
    bool descending;
  };
  std::vector<TKey> keys;
  size_t start = 0;
  for (size_t i = 0; i <= order.size(); ++i) {
    if (i < order.size() && order[i] != ',') continue;
    std::string item = Trim(order.substr(start, i - start));
    start = i + 1;
    if (item.empty()) continue;
    bool descending = false;
    std::string lower = Lower(item);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, " asc") == 0) {
      item = Trim(std::string_view(item).substr(0, item.size() - 4));
    } else if (lower.size() > 5 && lower.compare(lower.size() - 5, 5, " desc") == 0) {
      item = Trim(std::string_view(item).substr(0, item.size() - 5));
      descending = true;
    }
    auto column = FieldIndex(item);
    if (!column) throw EAdoError("The sort \"" + std::string(order) + "\" names no field \"" + item + "\".");
    keys.push_back({*column, descending});
  }
  sort_ = std::string(order);
  // stable_sort keeps the existing order among rows equal on every key.
  std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
    for (const TKey& k : keys) {
      int cmp = CompareValue(c.rows[a][k.column], c.rows[b][k.column]);
      if (cmp != 0) return k.descending ? cmp > 0 : cmp < 0;
    }
    return false;
  });
  row_ = 0;
}

// ---- Command
// -----------------------------------------------------------------------------

TAdoParameter TAdoCommand::CreateParameter(std::string name, TAdoDataType type, TAdoDirection direction,
                                           int32_t size, TAdoValue value) {
  TAdoParameter p;
  p.Name = std::move(name);
  p.Type = type;
  p.Direction = direction;
  p.Size = size;
  p.Value = std::move(value);
  return p;
}

TAdoParameter& TAdoCommand::Parameter(std::string_view name) {
  // Names compare case-insensitively; the reference points into Parameters, so it stays valid only
  // while Parameters is not resized.
  std::string want = Lower(name);
  for (auto& p : Parameters)
    if (Lower(p.Name) == want) return p;
  throw EAdoError("Item cannot be found in the collection: parameter \"" + std::string(name) + "\".");
}

namespace {

// One parameter's binding: the driver keeps the addresses of buf and ind from SQLBindParameter
// until execution and the output read-back are done, so they must not move in between.
struct TBound {
  SQLSMALLINT cType = SQL_C_SBIGINT;
  SQLSMALLINT sqlType = SQL_INTEGER;
  SQLULEN columnSize = 0;
  std::vector<char> buf;
  SQLLEN ind = 0;
};

// Narrow text types are bound as SQL_VARCHAR though their data goes to the driver as UTF-16; any
// unlisted type, wide text among them, becomes SQL_WVARCHAR.
SQLSMALLINT SqlTypeOf(TAdoDataType t) {
  switch (t) {
    case adSmallInt: return SQL_SMALLINT;
    case adInteger: return SQL_INTEGER;
    case adTinyInt:
    case adUnsignedTinyInt: return SQL_TINYINT;
    case adBigInt: return SQL_BIGINT;
    case adBoolean: return SQL_BIT;
    case adSingle: return SQL_REAL;
    case adDouble:
    case adNumeric: return SQL_DOUBLE;
    case adDBTimeStamp: return SQL_TYPE_TIMESTAMP;
    case adChar:
    case adVarChar:
    case adLongVarChar: return SQL_VARCHAR;
    case adVarBinary: return SQL_VARBINARY;
    default: return SQL_WVARCHAR;
  }
}

}  // namespace

std::unique_ptr<TAdoRecordset> TAdoCommand::Execute(int32_t options) {
  if (!ActiveConnection) throw EAdoError("The command has no connection.");
  TAdoConnection& c = *ActiveConnection;
  RequireOpen(c);
  c.ClearErrors();
  std::string text;
  size_t first = 0;
  // A return value is recognised only as the first parameter.
  bool hasReturn = !Parameters.empty() && Parameters.front().Direction == adParamReturnValue;
  // The option counts only when all of adCmdStoredProc's bits are set in options.
  if (CommandType == adCmdStoredProc || (options & adCmdStoredProc) == adCmdStoredProc) {
    // ODBC's call escape: the driver sends a remote procedure call and maps
    // the procedure's return status to the first marker.
    text = hasReturn ? "{? = call " : "{call ";
    text += CommandText;
    size_t n = Parameters.size() - (hasReturn ? 1 : 0);
    if (n) {
      text += "(";
      for (size_t i = 0; i < n; ++i) text += i ? ",?" : "?";
      text += ")";
    }
    text += "}";
  } else {
    text = CommandText;
    first = 0;
  }
  // The command's own time-out, when set, overrides the connection's.
  TStatement st(c, CommandTimeout.value_or(c.CommandTimeout));
  // Sized once before binding and never grown, so the addresses handed to SQLBindParameter stay
  // valid through execution and the output read-back.
  std::vector<TBound> bound(Parameters.size());
  // Marker i+1 takes parameter i, so a return value is bound to the first marker of the call
  // escape.
  for (size_t i = first; i < Parameters.size(); ++i) {
    TAdoParameter& p = Parameters[i];
    TBound& b = bound[i];
    b.sqlType = SqlTypeOf(p.Type);
    // Any direction other than input or input-output, the return value included, binds as output.
    SQLSMALLINT io = p.Direction == adParamInput         ? SQL_PARAM_INPUT
                     : p.Direction == adParamInputOutput ? SQL_PARAM_INPUT_OUTPUT
                                                         : SQL_PARAM_OUTPUT;
    bool isText = b.sqlType == SQL_VARCHAR || b.sqlType == SQL_WVARCHAR;
    if (isText) {
      std::u16string v = Cp1250ToUtf16(p.Value.AsText());
      // Capacity in characters is the largest of Size, 1 and the value's length: Size 10 with
      // "abc" gives 10, a 22-byte buffer with room for the terminator, and ind 6.
      size_t cap = std::max<size_t>({static_cast<size_t>(std::max(p.Size, 1)), v.size(), 1});
      b.cType = SQL_C_WCHAR;
      b.columnSize = cap;
      b.buf.assign((cap + 1) * sizeof(SQLWCHAR), 0);
      memcpy(b.buf.data(), v.data(), v.size() * sizeof(SQLWCHAR));
      // Output-only text keeps its length even when the value is null, so it is not bound as null.
      b.ind = p.Value.IsNull() && io != SQL_PARAM_OUTPUT ? SQL_NULL_DATA
                                                         : static_cast<SQLLEN>(v.size() * sizeof(SQLWCHAR));
    } else if (b.sqlType == SQL_VARBINARY) {
      std::string raw = p.Value.AsText();
      // Binary buffers have no terminator, so the capacity is exactly the largest of Size, 1 and
      // the data length.
      size_t cap = std::max<size_t>({static_cast<size_t>(std::max(p.Size, 1)), raw.size()});
      b.cType = SQL_C_BINARY;
      b.columnSize = cap;
      b.buf.assign(cap, 0);
      memcpy(b.buf.data(), raw.data(), raw.size());
      b.ind = p.Value.IsNull() ? SQL_NULL_DATA : static_cast<SQLLEN>(raw.size());
    } else if (b.sqlType == SQL_DOUBLE || b.sqlType == SQL_REAL) {
      double v = p.Value.AsDouble();
      b.cType = SQL_C_DOUBLE;
      b.buf.assign(sizeof v, 0);
      memcpy(b.buf.data(), &v, sizeof v);
      b.ind = p.Value.IsNull() ? SQL_NULL_DATA : 0;
    } else if (b.sqlType == SQL_TYPE_TIMESTAMP) {
      SQL_TIMESTAMP_STRUCT ts{};
      const TAdoDateTime& d = p.Value.AsDate();
      ts.year = static_cast<SQLSMALLINT>(d.year);
      ts.month = static_cast<SQLUSMALLINT>(d.month);
      ts.day = static_cast<SQLUSMALLINT>(d.day);
      ts.hour = static_cast<SQLUSMALLINT>(d.hour);
      ts.minute = static_cast<SQLUSMALLINT>(d.minute);
      ts.second = static_cast<SQLUSMALLINT>(d.second);
      // Milliseconds to nanoseconds: 123 becomes 123000000.
      ts.fraction = static_cast<SQLUINTEGER>(d.msec) * 1000000u;
      b.cType = SQL_C_TYPE_TIMESTAMP;
      // 23 is the length of the "yyyy-mm-dd hh:mm:ss.fff" form, i.e. millisecond precision.
      b.columnSize = 23;
      b.buf.assign(sizeof ts, 0);
      memcpy(b.buf.data(), &ts, sizeof ts);
      b.ind = p.Value.IsNull() ? SQL_NULL_DATA : 0;
    } else {
      SQLBIGINT v = p.Value.AsInt();
      b.cType = SQL_C_SBIGINT;
      b.buf.assign(sizeof v, 0);
      memcpy(b.buf.data(), &v, sizeof v);
      // Only input integers can be sent as null; output and input-output ones are bound with ind
      // 0.
      b.ind = p.Value.IsNull() && io == SQL_PARAM_INPUT ? SQL_NULL_DATA : 0;
    }
    SQLRETURN r = SQLBindParameter(st.get(), static_cast<SQLUSMALLINT>(i + 1), io, b.cType, b.sqlType,
                                   b.columnSize, 0, b.buf.data(), static_cast<SQLLEN>(b.buf.size()), &b.ind);
    if (!Ok(r)) {
      c.CollectErrors(SQL_HANDLE_STMT, st.get());
      // Fail throws, and TStatement frees the handle while unwinding.
      c.Fail("Binding parameter " + p.Name + " failed.");
    }
  }
  std::vector<SQLWCHAR> w = Wide(text);
  SQLRETURN r = SQLExecDirectW(st.get(), w.data(), SQL_NTS);
  std::vector<TAdoRecordset::TResult> results;
  bool ok = ReadResults(c, st.get(), r, results);
  if (!ok) c.Fail("The command failed.");
  // Every result was read, so the driver has stored the output values.
  for (size_t i = 0; i < Parameters.size(); ++i) {
    TAdoParameter& p = Parameters[i];
    if (p.Direction == adParamInput) continue;
    TBound& b = bound[i];
    if (b.ind == SQL_NULL_DATA) {
      p.Value = TAdoValue();
    } else if (b.cType == SQL_C_WCHAR) {
      // ind is the byte length the driver reported, which may exceed the buffer, so the count is
      // capped at the capacity less the terminator: ind 40 in a 22-byte buffer gives min(20, 10) =
      // 10 characters.
      size_t chars = std::min<size_t>(b.ind / sizeof(SQLWCHAR), b.buf.size() / sizeof(SQLWCHAR) - 1);
      p.Value = TAdoValue::Text(Narrow(reinterpret_cast<const SQLWCHAR*>(b.buf.data()), chars));
    } else if (b.cType == SQL_C_DOUBLE) {
      double v;
      memcpy(&v, b.buf.data(), sizeof v);
      p.Value = TAdoValue::Float(v);
    } else if (b.cType == SQL_C_SBIGINT) {
      SQLBIGINT v;
      memcpy(&v, b.buf.data(), sizeof v);
      p.Value = TAdoValue::Int(v);
    } else if (b.cType == SQL_C_BINARY) {
      // Capped at the buffer size as well, for a driver that reports more bytes than it stored.
      p.Value = TAdoValue::Bytes(std::string(b.buf.data(), std::min<size_t>(b.ind, b.buf.size())));
    }
  }
  auto rs = std::make_unique<TAdoRecordset>();
  // With adExecuteNoRecords the results are dropped and the returned recordset stays closed.
  if (!(options & adExecuteNoRecords)) rs->Assign(std::move(results));
  return rs;
}

}  // namespace lumora::sql
