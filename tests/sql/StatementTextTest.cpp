// The keyset cursor's statement texts, held to the character: the server
// gets exactly these texts, and a stray space or bracket changes which rows
// come back.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "DBMSsql.h"
#include "PREVDtTm.h"
#include "SQLFunc.h"

namespace {

// Every statement test starts from this cursor: a select text, index column names, key values
// already written as SQL literals (such as "'x'"), and a row id. The expected texts depend on
// these four inputs alone.
TDBSQL Cursor(std::vector<std::string> cols, std::vector<std::string> keys, int32_t rowId,
              std::string select = "select * from [K]..[T]") {
  TDBSQL c;
  c.SetSelectText(select);
  c.IndexColumns = std::move(cols);
  c.KeyValues = std::move(keys);
  c.RowID = rowId;
  return c;
}

// One KeyCondition case: the operator constant, whether the row id joins the key as a last column,
// the key literals, and the exact text expected.
struct ConditionCase {
  int op;
  bool rowId;
  std::vector<std::string> keys;
  const char* expected;
};

// Worked example from the first case, after ('x', 5) at row 17: there is one OR term per prefix,
// longest first. A row with A='x', B=5 and row id 18 matches only the first term, and A='x', B=6
// matches only the second.
TEST(KeyCondition, TermsAndOperators) {
  const ConditionCase cases[] = {
      {kSqlKeyAfter,
       true,
       {"'x'", "5"},
       "(([A] = 'x' and [B] = 5 and rowid > 17)OR([A] = 'x' and [B] > 5)OR([A] > 'x')) "},
      {kSqlKeyFrom, false, {"'x'", "5"}, "(([A] = 'x' and [B] >= 5)OR([A] > 'x')) "},
      {kSqlKeyUpTo, false, {"'x'", "5"}, "(([A] = 'x' and [B] <= 5)OR([A] < 'x')) "},
      {kSqlKeyBefore,
       true,
       {"'x'", "5"},
       "(([A] = 'x' and [B] = 5 and rowid < 17)OR([A] = 'x' and [B] < 5)OR([A] < 'x')) "},
      // Equality: one term, no "OR".
      {kSqlKeyEqual, false, {"'x'", "5"}, "(([A] = 'x' and [B] = 5)) "},
      // Fewer values than columns: only the leading columns; more: the rest ignored.
      {kSqlKeyAfter, false, {"'x'"}, "(([A] > 'x')) "},
      {kSqlKeyAfter, false, {"'x'", "5", "9"}, "(([A] = 'x' and [B] > 5)OR([A] > 'x')) "},
      // No key values: the row id alone, or nothing at all.
      {kSqlKeyAfter, true, {}, "((rowid > 17)) "},
      {kSqlKeyAfter, false, {}, ""},
      // The empty text literal is written as an alternative of two.
      {kSqlKeyFrom, false, {"''", "5"}, "((([A] = '' or [A] = '') and [B] >= 5)OR(([A] > '' or [A] > ''))) "},
  };
  // The expected text is used as the trace, so a failure names its case.
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Cursor({"A", "B"}, c.keys, 17).KeyCondition(c.op, c.rowId), c.expected);
  }
}

// Each column gets ASC or DESC with two spaces before the comma. The second argument appends rowid
// in the same direction. WithOrderBy adds " ORDER BY" plus the list only when the text has no
// order by of its own.
TEST(OrderBy, ListAndClause) {
  TDBSQL c = Cursor({"A", "B"}, {}, 0);
  EXPECT_EQ(c.OrderByList(false, true), "[A] ASC  , [B] ASC  , rowid ASC ");
  EXPECT_EQ(c.OrderByList(true, false), "[A] DESC  , [B] DESC ");
  EXPECT_EQ(c.WithOrderBy("select * from t", false, false), "select * from t  ORDER BY [A] ASC  , [B] ASC ");
  // An existing ORDER BY, in any case, gets no second one.
  EXPECT_EQ(c.WithOrderBy("select * from t order by x", false, true), "select * from t order by x ");

  // With no index columns the order is rowid alone, or empty when rowid is not asked for, and
  // WithOrderBy then adds only a trailing space.
  TDBSQL bare = Cursor({}, {}, 0);
  EXPECT_EQ(bare.OrderByList(false, false), "");
  EXPECT_EQ(bare.OrderByList(true, true), "rowid DESC ");
  EXPECT_EQ(bare.WithOrderBy("select * from t", false, false), "select * from t ");
}

// The spacing around the inserted WHERE and ORDER BY differs between these four shapes, and the
// cases hold each one as it stands.
TEST(WithKeyCondition, InsertedIntoEveryShapeOfSelect) {
  struct Case {
    const char* select;
    const char* expected;
  } cases[] = {
      {"select * from [K]..[T]",
       "select * from [K]..[T] WHERE (([A] > 'x')) "
       "  ORDER BY [A] ASC  , rowid ASC "},
      // A filter's WHERE: the existing condition is enclosed and ANDed.
      {"select * from [K]..[T] where x=1",
       "select * from [K]..[T] where ( x=1 ) AND (([A] > 'x')) "
       "  ORDER BY [A] ASC  , rowid ASC "},
      // An existing ORDER BY: the condition goes before it and no second order is added.
      {"select * from [K]..[T] Order By [A]", "select * from [K]..[T]  WHERE (([A] > 'x'))  Order By [A] "},
      {"select * from [K]..[T] where x=1 ORDER BY [A]",
       "select * from [K]..[T] where ( x=1  ) AND (([A] > 'x'))  ORDER BY [A] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    // The condition leaves rowid out (second argument false), yet the appended ORDER BY still ends
    // with rowid because the third argument is true.
    EXPECT_EQ(Cursor({"A"}, {"'x'"}, 0, c.select).WithKeyCondition(kSqlKeyAfter, false, true), c.expected);
  }
  // Operator 2 orders descending; no key values means no condition at all.
  EXPECT_EQ(Cursor({"A"}, {}, 0).WithKeyCondition(kSqlKeyBefore, false, true),
            "select * from [K]..[T]  ORDER BY [A] DESC  , rowid DESC ");
}

// RowidStatement swaps the select list for rowid and keeps the keywords' case. TopStatement
// inserts "top n" after select. CountStatement puts Count(* ) in place of the list.
TEST(StatementForms, RowidTopCount) {
  EXPECT_EQ(TDBSQL::RowidStatement("select * from [K]..[T] where x"), "select rowid from [K]..[T] where x");
  EXPECT_EQ(TDBSQL::RowidStatement("SELECT a, b FROM t"), "SELECT rowid FROM t");
  EXPECT_EQ(TDBSQL::TopStatement("select * from t", 5), "select top 5  * from t");
  // Applied twice it limits twice; the cursor never does that.
  EXPECT_EQ(TDBSQL::TopStatement(TDBSQL::TopStatement("select * from t", 5), 1),
            "select top 1  top 5  * from t");
  EXPECT_EQ(TDBSQL::CountStatement("select * from [K]..[T]"), "select  Count(* ) from [K]..[T]");
  // Text without a leading select, including the empty string, comes back unchanged from all three
  // forms.
  for (const char* noSelect : {"exec sp_x", ""}) {
    EXPECT_EQ(TDBSQL::RowidStatement(noSelect), noSelect);
    EXPECT_EQ(TDBSQL::TopStatement(noSelect, 5), noSelect);
    EXPECT_EQ(TDBSQL::CountStatement(noSelect), noSelect);
  }
}

// FromTable gives the first table reference after from, ending at whitespace, a comma or a line
// break. Brackets are kept, and a statement with no from gives an empty string.
TEST(StatementForms, FromTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"select * from [K]..[T] where x", "[K]..[T]"},
      {"SELECT * FROM    [Skl] order by a", "[Skl]"},
      {"select * from T, U", "T"},
      {"select * from T\r\nwhere", "T"},
      {"select * from T", "T"},
      {"select 1", ""},
      // A doubled bracket is part of the name.
      {"select * from [K]..[A]]B] where", "[K]..[A]]B]"},
  };
  for (const auto& [text, ref] : cases) EXPECT_EQ(TDBSQL::FromTable(text), ref) << text;
}

// InRowCache reports which row ids are already held, and those are left out of the prefetch.
TEST(StatementForms, Prefetch) {
  TDBSQL c = Cursor({"A"}, {}, 0, "select * from [K]..[T]");
  const std::set<int32_t> cached = {8};
  c.InRowCache = [&](int32_t r) { return cached.count(r) != 0; };
  // Row 4 comes first, then the further ids. From {5, 0, 5, 8, -1, 9} only 5 and 9 remain: 0 and
  // -1 are dropped, the second 5 is a repeat, and 8 is cached.
  EXPECT_EQ(c.PrefetchStatement(4, {5, 0, 5, 8, -1, 9}),
            "Select * from [K]..[T] where ( rowid = 4 or rowid=5 or rowid=9)");
  // A filter text is ANDed after the rowid list, each part in parentheses.
  c.FilterText = "x=1";
  EXPECT_EQ(c.PrefetchStatement(4, {}), "Select * from [K]..[T] where ( rowid = 4) AND (x=1)");
}

// With key 'x' at row 17, the forward window asks for the next 5 row ids after ('x', 17) in
// ascending order. The backward window asks for the 5 before it in descending order.
TEST(CursorStatements, EachPurpose) {
  TDBSQL c = Cursor({"A"}, {"'x'"}, 17);
  EXPECT_EQ(c.OpenStatement(), "select top 5  * from [K]..[T]  ORDER BY [A] ASC ");
  EXPECT_EQ(c.CountRowsStatement(), "select  Count(* ) from [K]..[T]");
  EXPECT_EQ(c.WindowStatement(false, true, true),
            "select top 5  rowid from [K]..[T] WHERE (([A] = 'x' and rowid > 17)OR([A] > 'x'))   ORDER BY "
            "[A] ASC  , rowid ASC ");
  EXPECT_EQ(c.WindowStatement(true, true, true),
            "select top 5  rowid from [K]..[T] WHERE (([A] = 'x' and rowid < 17)OR([A] < 'x'))   ORDER BY "
            "[A] DESC  , rowid DESC ");
  EXPECT_EQ(c.SeekExactStatement(),
            "select top 1  * from [K]..[T] WHERE (([A] = 'x'))   ORDER BY [A] ASC  , rowid ASC ");
  EXPECT_EQ(c.SeekFromStatement(),
            "select top 5  * from [K]..[T] WHERE (([A] >= 'x'))   ORDER BY [A] ASC  , rowid ASC ");
  // With all three flags false no select is built, and the cursor's no-rows statement comes back
  // instead.
  EXPECT_EQ(c.WindowStatement(false, false, false), kSqlNoRowsStatement);

  TDBSQL start = Cursor({"A"}, {}, 0);
  EXPECT_EQ(start.WindowStatement(false, false, true),
            "select top 5  rowid from [K]..[T]  ORDER BY [A] ASC  , rowid ASC ");
  // With no index columns the backward window orders by rowid alone, written in lower case.
  TDBSQL noCols = Cursor({}, {}, 0);
  EXPECT_EQ(noCols.WindowStatement(true, false, true),
            "select top 5  rowid from [K]..[T]  order by rowid desc");
}

// Names and values that go into statement text cannot leave their brackets
// or quotes.
TEST(Quoting, NamesAndTextsStayInside) {
  // A closing bracket inside a name is doubled, so the rest of the text stays part of the column
  // name.
  EXPECT_EQ(SqlBracketName("a]b"), "[a]]b]");
  EXPECT_EQ(Cursor({"x] or 1=1 --"}, {"1"}, 0).KeyCondition(kSqlKeyEqual, false), "(([x]] or 1=1 --] = 1)) ");
  // The C field's first byte is its length, 5, followed by the characters. The quote among them is
  // doubled in the literal.
  uint8_t c[12] = {5, 'O', '\'', 'B', 'r', 'x'};
  EXPECT_EQ(ValueLiteral(c, 'C'), "'O''Brx'");
}

// put zeroes the 16-byte buffer and then copies the value's bytes to its start, so each type reads
// only its own width.
TEST(ValueLiteral, EveryType) {
  uint8_t f[16] = {};
  auto put = [&](auto v) {
    std::memset(f, 0, sizeof f);
    std::memcpy(f, &v, sizeof v);
  };
  // B gives 1 for the nonzero byte 3, while V gives the number itself.
  put(uint8_t{3});
  EXPECT_EQ(ValueLiteral(f, 'B'), "1");
  EXPECT_EQ(ValueLiteral(f, 'V'), "3");
  put(int16_t{-12});
  EXPECT_EQ(ValueLiteral(f, 'I'), "-12");
  // W reads the same two bytes unsigned: 65536 - 12 = 65524.
  EXPECT_EQ(ValueLiteral(f, 'W'), "65524");
  put(int32_t{-70000});
  EXPECT_EQ(ValueLiteral(f, 'L'), "-70000");
  put(EncodeDate(5, 3, 2024));
  EXPECT_EQ(ValueLiteral(f, 'D'), "'3-5-2024'");
  // A zero date and a zero time give fixed literals. A nonzero time, 9 * 60 + 5 = 545 minutes, is
  // written as 9:5:0 without padding.
  put(uint16_t{0});
  EXPECT_EQ(ValueLiteral(f, 'D'), "'01.01.1900'");
  EXPECT_EQ(ValueLiteral(f, 'T'), "'01.01.1900 00:00:00.000'");
  put(uint16_t{9 * 60 + 5});
  EXPECT_EQ(ValueLiteral(f, 'T'), "'01.01.1900 9:5:0'");
  // M and Q produce no literal at all.
  EXPECT_EQ(ValueLiteral(f, 'M'), "");
  EXPECT_EQ(ValueLiteral(f, 'Q'), "");
  // E (long double) and R (double) share these texts. 0.0001 stays plain, but 1e-5 and 1e15 switch
  // to exponent form with a capital E, and large values keep 15 significant digits.
  const std::pair<long double, const char*> numbers[] = {{130.8L, "130.8"},
                                                         {-25.6L, "-25.6"},
                                                         {0, "0"},
                                                         {1e15L, "1E15"},
                                                         {1e-5L, "1E-5"},
                                                         {0.0001L, "0.0001"},
                                                         {123456789012345678.0L, "1.23456789012346E17"}};
  for (const auto& [v, text] : numbers) {
    put(v);
    EXPECT_EQ(ValueLiteral(f, 'E'), text) << text;
    put(static_cast<double>(v));
    EXPECT_EQ(ValueLiteral(f, 'R'), text) << text;
  }
}

TEST(NormalizeColumnName, SeparatorsAndAccents) {
  // Each of '/', '.', ' ', ':' and '\\' becomes '_'. So ". " in "Cena/ks. 1" gives two
  // underscores.
  EXPECT_EQ(NormalizeColumnName("Cena/ks. 1:a\\b"), "Cena_ks__1_a_b");
  // "Zásoba", "Objednáno", "Čtvrť", "§5" in code page 1250.
  EXPECT_EQ(NormalizeColumnName("Z\xE1soba"), "Zasoba");
  EXPECT_EQ(NormalizeColumnName("Objedn\xE1no"), "Objednano");
  EXPECT_EQ(NormalizeColumnName("\xC8tvr\x9D"), "Ctvrt");
  // A character with no plain letter to fall back on is kept as it is.
  EXPECT_EQ(NormalizeColumnName("\xA7"
                                "5"),
            "\xA7"
            "5");
}

}  // namespace
