// DBMSsql: the statement texts of a slot's keyset cursor. The cursor never
// keeps a server cursor open: every move asks for the next few row ids in the
// order of the current index, continuing from the current record's key, and
// fetches rows by row id. The builders here are pure text operations on the
// slot's select text; keywords are found case-insensitively and every
// insertion goes at the first occurrence, so an application's own select or
// filter text keeps its shape.
//
// Texts are code page 1250 bytes, as they go to the connection layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "SQLFunc.h"

// Condition operators of KeyCondition: the operator of the last key column in
// the first term / in the other terms, and which terms are built.
enum TSqlKeyOp : int {
  kSqlKeyEqual = 0,   // " = " / -, the first term only
  kSqlKeyAfter = 1,   // " > " / " > "
  kSqlKeyBefore = 2,  // " < " / " < ", and a descending order
  kSqlKeyFrom = 3,    // " >= " / " > "
  kSqlKeyUpTo = 4,    // " <= " / " < "
};

// The statement that always yields no rows but has a rowID column: the
// window of a slot without a current index.
inline constexpr char kSqlNoRowsStatement[] = "select top 0 acid as rowID from [Vexal]..[bfLogins]";

// What the builders read of a slot's cursor.
class TDBSQL {
 public:
  std::string SelectText;                 // CR LF already replaced by single spaces
  std::vector<std::string> IndexColumns;  // key fields of the current index, in key order
  std::vector<std::string> KeyValues;     // SQL literals of the key fields; may be shorter
  int32_t RowID = 0;                      // current record, 0 when none
  std::string FilterText;                 // empty when none
  std::string TableRef;                   // FromTable(SelectText)
  // True when the row is already in the row cache (the prefetch skips it).
  std::function<bool(int32_t)> InRowCache;

  // Sets SelectText from a text that may hold line breaks, and TableRef.
  void SetSelectText(std::string_view text);

  std::string OrderByList(bool descending, bool withRowId) const;
  std::string WithOrderBy(std::string text, bool descending, bool withRowId) const;
  std::string KeyCondition(int op, bool withRowId) const;
  std::string WithKeyCondition(int op, bool rowIdValue, bool rowIdOrder) const;
  static std::string RowidStatement(std::string text);
  static std::string TopStatement(std::string text, int n);
  static std::string CountStatement(std::string text);
  static std::string FromTable(std::string_view text);
  std::string PrefetchStatement(int32_t rowId, const std::vector<int32_t>& further) const;

  // The cursor's statements.
  std::string OpenStatement() const;       // first rows in index order
  std::string CountRowsStatement() const;  // how many rows the select gives
  // The next (or previous) five row ids: from the current row when there
  // are key values, else from the first (last) row of the index.
  std::string WindowStatement(bool previous, bool fromCurrentRow, bool hasIndex) const;
  std::string SeekExactStatement() const;  // one row with exactly the key
  std::string SeekFromStatement() const;   // five rows from the key on
};
