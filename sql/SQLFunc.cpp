/*
 * Converts the table layer's record bytes into SQL text and back into layout. LayoutDataDefs gives
 * each field its offset, and the literal builders read field bytes by type letter. The insert,
 * update, delete, memo and create-table statements are built from those builders. ValueType maps Y
 * and Z onto T and D in every conversion, so change stamps travel as datetime values. Names always
 * pass through SqlBracketName and text values through SqlQuoted or char().
 */
#include "SQLFunc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "PREVDtTm.h"

namespace {

// Accented letters and what they become, position for position.
constexpr std::string_view kAccented =
    "\xC8\xFC\xE9\xEF\xE4\xCF\x8D\xE8\xEC\xCC\xC5\xCD\xBE\xE5\xC4\xC1\xC9\x9E\x8E\xF4\xF6\xD3\xF9"
    "\xDA\xFD\xD6\xDC\x8A\xBC\xDD\xD8\x9D\xE1\xED\xF3\xFA\xF2\xD2\xD9\xD4\x9A\xF8\xE0\xC0\xA7";
constexpr std::string_view kPlain = "CuedaDTceELIllAAEzZooOuUyOUSLYRtaiounNUOsrrR\xA7";
// NormalizeColumnName maps a letter by its position in kAccented to the same position in kPlain,
// so both tables must keep the same length.
static_assert(kAccented.size() == kPlain.size());

// Y and Z fields (change stamps) hold a time and a date: on the server they
// are those.
char ValueType(char type) { return type == 'Y' ? 'T' : type == 'Z' ? 'D' : type; }

// memcpy reads the value from any byte offset in a record buffer, whatever the offset's alignment.
template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// General format, 15 significant digits, "." and an exponent without "+" or
// leading zeros (1E15, 1E-5), as the server reads numbers.
std::string GeneralNumber(long double v) {
  char buf[64];
  // Example: 1e15 prints as "1E+15" and becomes "1E15"; 1e-5 prints as "1E-05" and becomes "1E-5".
  std::snprintf(buf, sizeof buf, "%.15LG", v);
  std::string s = buf;
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  std::string sign;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') sign = "-";
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return s.substr(0, e + 1) + sign + exp;
}

}  // namespace

std::string NormalizeColumnName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Separator characters become underscores; every other byte is looked up in the accent table
    // and is kept unchanged when it is not there.
    if (c == ' ' || c == '.' || c == '/' || c == ':' || c == '\\') {
      c = '_';
      continue;
    }
    const size_t at = kAccented.find(c);
    if (at != std::string_view::npos) c = kPlain[at];
  }
  return out;
}

// ---- Definitions ----------------------------------------------------------------------

int SqlFieldSpace(const TDataDef& f) {
  switch (f.Type) {
    // A C field has a length byte in front of its text, so it takes Size + 1 bytes.
    case 'C': return f.Size + 1;
    case 'M': return 4;
    default: return f.Size;
  }
}

int32_t LayoutDataDefs(TDataDefs& defs) {
  int32_t offset = 4;
  for (TDataDef& f : defs) {
    switch (f.Type) {
      case 'B':
      case 'V': f.Size = 1; break;
      case 'D':
      case 'I':
      case 'T':
      case 'W':
      case 'Y':
      case 'Z': f.Size = 2; break;
      case 'E': f.Size = 10; break;
      case 'L': f.Size = 4; break;
      default: break;  // C, M, R: the stored length
    }
    f.Offset = offset;
    offset += SqlFieldSpace(f);
  }
  return offset;
}

// Example: key fields 1 and 10 give "010A".
std::string ItemsHex(std::string_view keyFields) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : keyFields) {
    const auto b = static_cast<uint8_t>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Example: "010A" gives the bytes 1 and 10; a pair such as "0G" is skipped.
std::string ParseItems(std::string_view items) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const int hi = digit(items[i]), lo = digit(items[i + 1]);
    if (hi >= 0 && lo >= 0) out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// ---- Statement texts ----------------------------------------------------------------

namespace {
// text between open and close, every close inside doubled, so that the text
// cannot end early.
std::string Enclosed(std::string_view text, char open, char close) {
  // Example: a]b with brackets becomes [a]]b].
  std::string out(1, open);
  for (char c : text) {
    out += c;
    if (c == close) out += close;
  }
  return out + close;
}
}  // namespace

std::string SqlBracketName(std::string_view name) { return Enclosed(name, '[', ']'); }

std::string SqlQuoted(std::string_view text) { return Enclosed(text, '\'', '\''); }

std::string SqlTableRef(std::string_view catalogue, std::string_view table) {
  return SqlBracketName(catalogue) + ".." + SqlBracketName(table);
}

namespace {

// A C field's first byte is its length; the text follows it.
std::string CText(const uint8_t* f) { return std::string(reinterpret_cast<const char*>(f + 1), f[0]); }

// A text value: one character as char(code), so that a lone quote needs no
// escaping; otherwise quoted.
std::string TextValue(const std::string& s) {
  // A text with exactly one character goes out as its code; a single quote becomes char(39).
  if (s.size() == 1) return "char(" + std::to_string(static_cast<uint8_t>(s[0])) + ")";
  return SqlQuoted(s);
}

// A date the server can take: not 0 and a real day (a number that decodes
// to no date would go out as '0-0-0', which the server refuses).
bool SendableDate(uint16_t n) { return n != 0 && DecodeDate(n).day != 0; }

std::string DateValue(uint16_t n) {
  const TDate d = DecodeDate(n);
  return "'" + std::to_string(d.month) + "-" + std::to_string(d.day) + "-" + std::to_string(d.year) + "'";
}

// A time of day on 1 January 1900. The table layer's times reach 65535
// minutes (1440, "never", among them): those beyond a day go on the days
// after it, as month-day-year, since "01.01.1900 24:0:0" is no time the
// server takes.
std::string TimeValue(uint16_t minutes) {
  // Example: 75 minutes give '01.01.1900 1:15:0'; 1500 minutes give 1:0:0 on date number 2, which
  // is 1 + 1500 / 1440.
  const std::string clock = std::to_string(minutes % 1440 / 60) + ":" + std::to_string(minutes % 60) + ":0'";
  if (minutes < 1440) return "'01.01.1900 " + clock;
  const TDate d = DecodeDate(static_cast<uint16_t>(1 + minutes / 1440));
  return "'" + std::to_string(d.month) + "-" + std::to_string(d.day) + "-" + std::to_string(d.year) + " " +
         clock;
}

// An unknown letter gives "", which the callers treat as "nothing to write".
std::string NumberValue(const uint8_t* f, char type) {
  switch (type) {
    case 'B':
    case 'V': return std::to_string(f[0]);
    case 'I': return std::to_string(Get<int16_t>(f));
    case 'L': return std::to_string(Get<int32_t>(f));
    case 'W': return std::to_string(Get<uint16_t>(f));
    case 'E': {
      long double v = 0;
      // An E field reads ten bytes into a long double.
      std::memcpy(&v, f, 10);
      return GeneralNumber(v);
    }
    case 'R': return GeneralNumber(Get<double>(f));
    default: return {};
  }
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// name=value as an update assigns it, or as its condition on the old value.
std::string Assignment(const std::string& name, const uint8_t* f, char type, bool condition) {
  type = ValueType(type);
  switch (type) {
    case 'B':
    case 'V':
    case 'I':
    case 'L':
    case 'W':
    case 'E':
    case 'R': return name + "=" + NumberValue(f, type);
    case 'C': {
      const std::string s = CText(f);
      // An empty text as a condition gets a parenthesised test of its own.
      if (condition && s.empty()) return "(" + name + " = '' OR " + name + "='') ";
      return name + "=" + TextValue(s);
    }
    case 'D': {
      const uint16_t d = Get<uint16_t>(f);
      if (SendableDate(d)) return name + "=" + DateValue(d);
      // An empty or undecodable date is assigned, or tested, as 1 January 1900, which is the
      // column default.
      return name + (condition ? " = '01.01.1900'" : "= '01.01.1900'");
    }
    case 'T': return name + "= " + TimeValue(Get<uint16_t>(f));
    default: return {};
  }
}

// C fields compare only the text up to their length, so stale bytes past it do not count as a
// change; other types compare their whole record space.
bool SameValue(const TDataDef& d, const uint8_t* a, const uint8_t* b) {
  if (d.Type == 'C') return CText(a) == CText(b);
  return std::memcmp(a, b, static_cast<size_t>(SqlFieldSpace(d))) == 0;
}

const char* SqlType(const TDataDef& f, std::string& buf) {
  switch (ValueType(f.Type)) {
    case 'B': return "bit";
    // The varchar text lives in the caller's buf, so the returned pointer stays valid only while
    // buf is alive and unchanged.
    case 'C': return (buf = "varchar(" + std::to_string(f.Size) + ")").c_str();
    case 'D':
    case 'T': return "datetime";
    case 'E': return "numeric (20,4)";
    case 'I': return "smallint";
    case 'M': return "text";
    case 'R': return "real";
    case 'V': return "tinyint";
    default: return "int";  // L, W
  }
}

const char* SqlDefault(char type) {
  switch (ValueType(type)) {
    case 'C':
    case 'M': return "''";
    case 'D':
    case 'T': return "'01.01.1900'";
    default: return "0";
  }
}

}  // namespace

// An empty text, an undecodable date or a zero time gives "", so the insert leaves that column to
// its default.
std::string InsertValueText(const uint8_t* f, char type) {
  type = ValueType(type);
  switch (type) {
    case 'C': {
      const std::string s = CText(f);
      return s.empty() ? std::string() : TextValue(s);
    }
    case 'D': return SendableDate(Get<uint16_t>(f)) ? DateValue(Get<uint16_t>(f)) : std::string();
    case 'T': return Get<uint16_t>(f) == 0 ? std::string() : TimeValue(Get<uint16_t>(f));
    default: return NumberValue(f, type);
  }
}

std::string InsertRowStatement(std::string_view catalogue, std::string_view table, const TDataDefs& defs,
                               const uint8_t* record) {
  std::vector<std::string> cols, vals;
  for (const TDataDef& d : defs) {
    std::string v = InsertValueText(record + d.Offset, d.Type);
    if (v.empty()) continue;
    cols.push_back(SqlBracketName(d.Name));
    vals.push_back(std::move(v));
  }
  // When every value is left to its default, the insert names LockID with NULL so the statement
  // still has a column and the row is still created.
  if (cols.empty()) {
    cols = {"LockID"};
    vals = {"NULL"};
  }
  // The trailing select returns the new identity when one row was inserted and 0 otherwise, so the
  // caller reads the row id from the same statement.
  return " insert into " + SqlTableRef(catalogue, table) + " (" + Join(cols, ",") + ") values (" +
         Join(vals, ",") + ")" + " if @@ROWCOUNT = 1 select @@identity else select 0";
}

std::string UpdateRowStatement(std::string_view catalogue, std::string_view table, const TDataDefs& defs,
                               int32_t rowId, const uint8_t* readCopy, const uint8_t* edit, bool checkOld,
                               bool changedOnly) {
  std::vector<std::string> assigns, conds;
  for (const TDataDef& d : defs) {
    // With changedOnly, unchanged fields are neither assigned nor checked.
    if (changedOnly && SameValue(d, readCopy + d.Offset, edit + d.Offset)) continue;
    std::string a = Assignment(d.Name, edit + d.Offset, d.Type, false);
    if (a.empty()) continue;
    assigns.push_back(std::move(a));
    // With checkOld, each assigned field also has to hold its read-copy value, so the update
    // changes no row when the stored row differs from what was read.
    if (checkOld) conds.push_back(Assignment(d.Name, readCopy + d.Offset, d.Type, true));
  }
  if (assigns.empty()) return {};
  std::string s = "update " + SqlTableRef(catalogue, table) + " set " + Join(assigns, ",") +
                  " where RowID=" + std::to_string(rowId);
  if (!conds.empty()) s += " and " + Join(conds, " and ");
  return s;
}

std::string DeleteRowStatement(std::string_view catalogue, std::string_view table, int32_t rowId) {
  // Runs in a serializable transaction and commits only when exactly one row was deleted;
  // otherwise it rolls back.
  return "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE BEGIN TRANSACTION delete from " +
         SqlTableRef(catalogue, table) + " where RowID=" + std::to_string(rowId) + " IF @@ROWCOUNT = 1" +
         " COMMIT TRANSACTION" + " else ROLLBACK TRAN";
}

std::string WriteMemoStatement(std::string_view catalogue, std::string_view table, std::string_view fieldName,
                               std::string_view text, int32_t rowId) {
  std::string s = "update " + SqlTableRef(catalogue, table) + " set " + SqlBracketName(fieldName) + " = ";
  // An empty text is written as ''.
  s += text.empty() ? std::string("'' ") : SqlQuoted(text);
  return s + " where RowID=" + std::to_string(rowId);
}

std::string ColumnDefinition(const TDataDef& f) {
  std::string buf;
  return SqlBracketName(NormalizeColumnName(f.Name)) + " " + SqlType(f, buf) + " NOT NULL default " +
         SqlDefault(f.Type);
}

std::string SqlIndexName(std::string_view table, const TDataDefs& defs, const TIdxDef& index) {
  std::string name(table);
  for (size_t i = 0; i < index.KeyFields.size(); ++i) {
    const auto f = static_cast<uint8_t>(index.KeyFields[i]);
    // Example: table T with key fields Name and Code gives "T$Name_Code". A field number beyond
    // the definitions adds an empty segment.
    name += (i == 0 ? "$" : "_") + (f < defs.size() ? NormalizeColumnName(defs[f].Name) : std::string());
  }
  return name;
}

std::vector<std::string> CreateTableStatements(std::string_view catalogue, std::string_view table,
                                               const TDataDefs& defs, const TIdxDefs& indexes) {
  const std::string t(table), fieldsRef = SqlTableRef(catalogue, "RDB$FIELDS"),
                              indicesRef = SqlTableRef(catalogue, "RDB$INDICES");
  // The old metadata rows of the table are deleted before the new ones are inserted, so a
  // re-created table leaves no stale definitions.
  std::vector<std::string> out = {
      "delete from " + fieldsRef + " where RDB$TABLE_NAME=" + SqlQuoted(t),
      "delete from " + indicesRef + " where RDB$TABLE_NAME=" + SqlQuoted(t),
  };
  // Every table gets an identity RowID as its clustered primary key; row ids, record order and the
  // cursor all rest on it.
  std::string create = "create table " + SqlBracketName(catalogue) + ".dbo." + SqlBracketName(t) +
                       " ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT " + SqlBracketName("RDB$PK_" + t) +
                       " PRIMARY KEY CLUSTERED ";
  for (size_t i = 0; i < defs.size(); ++i) {
    create += "," + ColumnDefinition(defs[i]);
    out.push_back("insert into " + fieldsRef +
                  " (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, RDB$FIELD_POSITION,RDB$TABLE_NAME) " +
                  "values (" + SqlQuoted(NormalizeColumnName(defs[i].Name)) + "," +
                  SqlQuoted(std::string(1, defs[i].Type)) + "," + std::to_string(defs[i].Size) + "," +
                  std::to_string(i) + "," + SqlQuoted(t) + ")");
  }
  // The create statement grows inside the field loop, so it is added after every field's metadata
  // insert, and LockID closes the column list.
  out.push_back(create + ",LockID int NULL)");
  for (size_t k = 0; k < indexes.size(); ++k) {
    const TIdxDef& x = indexes[k];
    // Only flag 2 makes a unique index; any other value allows duplicates, and RDB$DUPLICATE is
    // written to match.
    const bool dup = x.Flags != 2;
    const std::string name = SqlIndexName(t, defs, x);
    std::string cols;
    for (size_t i = 0; i < x.KeyFields.size(); ++i) {
      const auto f = static_cast<uint8_t>(x.KeyFields[i]);
      cols += (i ? "," : "") +
              SqlBracketName(f < defs.size() ? NormalizeColumnName(defs[f].Name) : std::string());
    }
    out.push_back(std::string(dup ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") + " " + SqlBracketName(name) +
                  " ON " + SqlTableRef(catalogue, t) + " (" + cols + ")");
    out.push_back(
        "insert into " + indicesRef +
        " (RDB$INDEX_NAME, RDB$ITEMS, RDB$DUPLICATE, RDB$INDEX_LEN,RDB$INDEX_POSITION, RDB$TABLE_NAME) " +
        "values (" + SqlQuoted(name) + "," + SqlQuoted(ItemsHex(x.KeyFields)) + "," + (dup ? "1" : "0") +
        "," + std::to_string(x.KeyLength) + "," + std::to_string(k) + "," + SqlQuoted(t) + ")");
  }
  return out;
}

std::string ValueLiteral(const uint8_t* f, char type) {
  type = ValueType(type);
  switch (type) {
    case 'B': return f[0] != 0 ? "1" : "0";
    case 'C': return SqlQuoted(CText(f));
    case 'D': {
      const uint16_t d = Get<uint16_t>(f);
      const TDate date = DecodeDate(d);
      // A date with a zero day or month becomes 1 January 1900, the value that empty dates are
      // stored as.
      return date.day == 0 || date.month == 0 ? "'01.01.1900'" : DateValue(d);
    }
    case 'R': return GeneralNumber(Get<double>(f));
    case 'T': {
      const uint16_t minutes = Get<uint16_t>(f);
      // Time zero gives the full midnight literal rather than TimeValue's short form.
      return minutes == 0 ? "'01.01.1900 00:00:00.000'" : TimeValue(minutes);
    }
    case 'M': return {};
    default: return NumberValue(f, type);  // B V as bytes, I L signed, W unsigned, E; "" for others
  }
}
