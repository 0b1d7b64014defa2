/*
 * Builds the keyset cursor's statement texts by splicing key conditions, order lists and TOP,
 * COUNT or rowid select lists into the slot's select text, without talking to the server.
 * SetSelectText must run first: it sets SelectText and TableRef, which every builder reads.
 * WithKeyCondition joins KeyCondition into the WHERE clause and then hands the text to
 * WithOrderBy. The cursor statements at the end wrap that result with RowidStatement and
 * TopStatement. Keyword positions come from an upper-cased copy of the same length, so each
 * insertion lands at the first occurrence in the original text.
 */
#include "DBMSsql.h"

#include "Platform.h"

namespace {

// Keywords are found on an upper-cased copy; a byte-for-byte copy keeps
// every position valid in the original.
std::string Upper(std::string_view s) { return plat::Cp1250UpperStr(s); }

// Zero-based position of the first occurrence of an upper-case keyword.
size_t FindKeyword(std::string_view text, std::string_view keyword) { return Upper(text).find(keyword); }

// The search runs on an upper-cased copy, so "order by" written in lower case is found as well.
bool HasKeyword(std::string_view text, std::string_view keyword) {
  return FindKeyword(text, keyword) != std::string::npos;
}

// Operator for the last column of the first term, which holds the full key; From and UpTo are
// inclusive here so that the row with exactly the key is included.
const char* FirstTermOp(int op) {
  switch (op) {
    case kSqlKeyAfter: return " > ";
    case kSqlKeyBefore: return " < ";
    case kSqlKeyFrom: return " >= ";
    case kSqlKeyUpTo: return " <= ";
    default: return " = ";
  }
}

// Operator for the shorter terms: a row that matches only a key prefix has to lie strictly past
// the next column, so From and UpTo become strict here.
const char* OtherTermOp(int op) {
  switch (op) {
    case kSqlKeyAfter:
    case kSqlKeyFrom: return " > ";
    case kSqlKeyBefore:
    case kSqlKeyUpTo: return " < ";
    default: return " = ";
  }
}

}  // namespace

// Each CR LF pair becomes one space, so keyword searches and insertions see a single-line text; a
// lone CR or LF is kept as it is.
void TDBSQL::SetSelectText(std::string_view text) {
  SelectText.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      SelectText += ' ';
      ++i;
    } else {
      SelectText += text[i];
    }
  }
  TableRef = FromTable(SelectText);
}

// Example: columns Name and Code, descending, with rowid give "[Name] DESC  , [Code] DESC  , rowid
// DESC ". The rowid is the last tie-break, so rows with equal keys still have a fixed order.
std::string TDBSQL::OrderByList(bool descending, bool withRowId) const {
  const char* d = descending ? " DESC " : " ASC ";
  std::string list;
  for (const std::string& c : IndexColumns) {
    if (!list.empty()) list += " , ";
    list += SqlBracketName(c) + d;
  }
  if (withRowId) list += (list.empty() ? "rowid" : " , rowid") + std::string(d);
  return list;
}

std::string TDBSQL::WithOrderBy(std::string text, bool descending, bool withRowId) const {
  text += ' ';
  // When the text already has an ORDER BY, it is returned unchanged, so the application's own
  // order wins over the index order.
  if (HasKeyword(text, "ORDER BY")) return text;
  const std::string list = OrderByList(descending, withRowId);
  if (!list.empty()) text += " ORDER BY " + list;
  return text;
}

// Builds an OR of terms, each shorter by one column, for a lexicographic comparison. Example:
// columns A,B with values 'x',5, rowid 7 and op After give ((A = 'x' and B = 5 and rowid > 7)OR(A
// = 'x' and B > 5)OR(A > 'x')). With op Equal, only the first term is built.
std::string TDBSQL::KeyCondition(int op, bool withRowId) const {
  // Key values may cover only a prefix of the index, so only as many columns as have values are
  // compared.
  size_t n = std::min(KeyValues.size(), IndexColumns.size());
  if (withRowId) ++n;
  const size_t terms = op == kSqlKeyEqual ? std::min<size_t>(n, 1) : n;
  std::string w;
  for (size_t i = 0; i < terms; ++i) {
    if (i > 0) w += "OR";
    w += "(";
    for (size_t j = 0; j + i < n; ++j) {
      const bool last = j == n - 1 - i;
      const std::string o = !last ? " = " : (i == 0 ? FirstTermOp(op) : OtherTermOp(op));
      // The rowid counts as an extra last column, and only the first term uses it; the later terms
      // end on a real key column.
      if (withRowId && i == 0 && last) {
        if (j > 0) w += " and ";
        w += "rowid" + o + std::to_string(RowID);
        continue;
      }
      if (j > 0) w += " and ";
      const std::string col = SqlBracketName(IndexColumns[j]);
      // An empty text literal gets its own parenthesised test.
      if (KeyValues[j] == "''") w += "(" + col + o + "''" + " or " + col + o + "'')";
      else w += col + o + KeyValues[j];
    }
    w += ")";
  }
  // Returns an empty string when there are no terms; WithKeyCondition then leaves the select text
  // unchanged.
  if (!w.empty()) w = "(" + w + ") ";
  return w;
}

std::string TDBSQL::WithKeyCondition(int op, bool rowIdValue, bool rowIdOrder) const {
  std::string s = SelectText;
  const std::string w = KeyCondition(op, rowIdValue);
  if (!w.empty()) {
    const size_t where = FindKeyword(s, "WHERE");
    if (where == std::string::npos) {
      const size_t order = FindKeyword(s, "ORDER BY");
      if (order != std::string::npos) s.insert(order, " WHERE " + w + " ");
      else s += " WHERE " + w;
    } else {
      // Wraps the existing WHERE condition in parentheses, so an OR inside it cannot take the key
      // condition into one of its branches. The ORDER BY position is looked up again because this
      // insertion has shifted it.
      s.insert(where + 5, " (");
      const size_t order = FindKeyword(s, "ORDER BY");
      if (order != std::string::npos) s.insert(order, " ) AND " + w + " ");
      else s += " ) AND " + w;
    }
  }
  // Before sorts descending, so TOP takes the rows nearest the current one going backwards.
  return WithOrderBy(std::move(s), op == kSqlKeyBefore, rowIdOrder);
}

// Replaces everything between SELECT and FROM with rowid; "select a, b from T" becomes "select
// rowid from T". Texts without both keywords in that order come back unchanged.
std::string TDBSQL::RowidStatement(std::string text) {
  const size_t select = FindKeyword(text, "SELECT ");
  if (select == std::string::npos) return text;
  const size_t from = FindKeyword(text, "FROM ");
  if (from == std::string::npos || from < select + 6) return text;
  text.replace(select + 6, from - (select + 6), " rowid ");
  return text;
}

std::string TDBSQL::TopStatement(std::string text, int n) {
  const size_t select = FindKeyword(text, "SELECT ");
  if (select == std::string::npos) return text;
  text.insert(select + 6, " top " + std::to_string(n) + " ");
  return text;
}

// "select * from T" becomes "select  Count(* ) from T": the Count( goes one character past SELECT
// and its close goes in front of FROM.
std::string TDBSQL::CountStatement(std::string text) {
  const size_t select = FindKeyword(text, "SELECT");
  if (select == std::string::npos) return text;
  text.insert(std::min(select + 7, text.size()), " Count(");
  const size_t from = FindKeyword(text, "FROM");
  if (from != std::string::npos) text.insert(from, ") ");
  return text;
}

// Returns the first table name after FROM. Example: "select * from [Cat]..[Tab] where x" gives
// "[Cat]..[Tab]". An unbracketed name stops at a space, comma, CR or LF. The result is empty when
// there is no FROM.
std::string TDBSQL::FromTable(std::string_view text) {
  size_t p = FindKeyword(text, "FROM ");
  if (p == std::string::npos) return {};
  p += 5;
  while (p < text.size() && text[p] == ' ') ++p;
  const size_t start = p;
  // A bracketed name ends at its closing "]"; a doubled "]]" is part of it.
  auto bracketed = [&](size_t at) {
    size_t q = at + 1;
    while (q < text.size()) {
      if (text[q] == ']') {
        if (q + 1 < text.size() && text[q + 1] == ']') {
          q += 2;
          continue;
        }
        return q + 1;
      }
      ++q;
    }
    return text.size();
  };
  if (p < text.size() && text[p] == '[') {
    p = bracketed(p);
    if (text.substr(p, 2) == ".." && p + 2 < text.size() && text[p + 2] == '[') p = bracketed(p + 2);
    return std::string(text.substr(start, p - start));
  }
  while (p < text.size() && text[p] != ' ' && text[p] != ',' && text[p] != '\r' && text[p] != '\n') ++p;
  return std::string(text.substr(start, p - start));
}

// The requested row is always included. Each further id is left out when it is zero or less,
// already appeared earlier in the list, or is already in the row cache. The slot's filter is ANDed
// on, so a row outside the filter is not returned.
std::string TDBSQL::PrefetchStatement(int32_t rowId, const std::vector<int32_t>& further) const {
  std::string s = "Select * from " + TableRef + " where ( rowid = " + std::to_string(rowId);
  for (size_t i = 0; i < further.size(); ++i) {
    const int32_t r = further[i];
    if (r <= 0) continue;
    bool seen = false;
    for (size_t k = 0; k < i && !seen; ++k) seen = further[k] == r;
    if (seen || (InRowCache && InRowCache(r))) continue;
    s += " or rowid=" + std::to_string(r);
  }
  s += ")";
  if (!FilterText.empty()) s += " AND (" + FilterText + ")";
  return s;
}

// The first five rows in ascending index order, with no rowid tie-break and no key condition.
std::string TDBSQL::OpenStatement() const { return TopStatement(WithOrderBy(SelectText, false, false), 5); }

std::string TDBSQL::CountRowsStatement() const { return CountStatement(SelectText); }

std::string TDBSQL::WindowStatement(bool previous, bool fromCurrentRow, bool hasIndex) const {
  if (!hasIndex) return kSqlNoRowsStatement;
  const int op = previous ? kSqlKeyBefore : kSqlKeyAfter;
  if (fromCurrentRow) return TopStatement(RowidStatement(WithKeyCondition(op, true, true)), 5);
  // With no index columns, both the key condition and the order list are empty, so a descending
  // rowid order is appended to make TOP take the last rows.
  if (previous && IndexColumns.empty())
    return TopStatement(RowidStatement(WithKeyCondition(op, false, false)), 5) + " order by rowid desc";
  return TopStatement(RowidStatement(WithKeyCondition(op, false, true)), 5);
}

std::string TDBSQL::SeekExactStatement() const {
  return TopStatement(WithKeyCondition(kSqlKeyEqual, false, true), 1);
}

std::string TDBSQL::SeekFromStatement() const {
  return TopStatement(WithKeyCondition(kSqlKeyFrom, false, true), 5);
}
