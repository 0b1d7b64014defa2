// The table layer on the SQL back end, where it differs from native tables:
// the keyset cursor's windows over more rows than one window holds, what a
// move asks of the server, the server-side filter, writes with locks and
// change marks against a second station in its own process, the station's
// registration, and server errors ending in an exception or a result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "BFBase_Sql.h"
#include "PREVDtTm.h"
#include "SqlConnect.h"
#include "SqlLogon.h"
#include "StandIn.h"
#include "StationProcess.h"
#include "TableHooks.h"
#include "bfbase.h"
#include "bfbase_sql.h"

using namespace lumora::sql;

namespace {

constexpr TBFTable kPol = 1;
// Fields of "POL": 0 Cislo L, 1 Nazev C 10, 2 Cas T, 3 Skup I.
enum : uint8_t { fCislo, fNazev, fCas, fSkup };
// Indexes: 0 {Nazev} with duplicates, 1 {Cas} with duplicates, 2 {Cislo} unique.
enum : uint8_t { iNazev, iCas, iCislo };

class SqlBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sqltest::DriverInstalled())
      GTEST_SKIP() << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
    server_ = std::make_unique<sqltest::StandIn>();
    ASSERT_TRUE(server_->Ok()) << "the stand-in server did not start";
    sqltest::UseTestLogon(server_->Server());
    BFRegisterSqlBackend();
    BFMode = 1;
    BFMessageHook = [this](const std::string& s) { reports_.push_back(s); };
    ASSERT_EQ(BFInit(2, 255), 0) << FilerError;
    ASSERT_EQ(BFAssign(kPol, "Vexal_Root..POL",
                       [] {
                         BFDefField("Cislo", 'L');
                         BFDefField("Nazev", 'C', 10);
                         BFDefField("Cas", 'T');
                         BFDefField("Skup", 'I');
                         BFDefIndex({fNazev}, true);
                         BFDefIndex({fCas}, true);
                         BFDefIndex({fCislo}, false);
                       }),
              0);
    ASSERT_EQ(BFOpen(kPol), 0) << FilerError;
  }
  void TearDown() override {
    BFDone();
    BFMode = 0;
    testtables::ResetTableLayerHooks();
  }

  void Add(int32_t cislo, const std::string& nazev, int16_t skup = 0, int cas = 0) {
    BFClearBuffer(kPol);
    BFSetInt(kPol, fCislo, cislo);
    BFSetStr(kPol, fNazev, nazev);
    BFSetInt(kPol, fCas, cas);
    BFSetInt(kPol, fSkup, skup);
    ASSERT_EQ(BFAppend(kPol), 0) << FilerError;
  }
  // Rows 1..n with Cislo = row id and the name given.
  void Fill(int n, const std::function<std::string(int)>& name) {
    for (int i = 1; i <= n; ++i) Add(i, name(i), static_cast<int16_t>(i % 3));
  }
  std::vector<int32_t> Walk(bool forward) {
    std::vector<int32_t> out;
    for (int r = forward ? BFTop(kPol) : BFBot(kPol); r == 0 && out.size() < 1000;
         r = forward ? BFNext(kPol) : BFPrev(kPol))
      out.push_back(static_cast<int32_t>(BFGetInt(kPol, fCislo)));
    return out;
  }
  int32_t Cislo() { return static_cast<int32_t>(BFGetInt(kPol, fCislo)); }
  // The batches sent since the log was last cleared.
  std::vector<std::string> Batches() {
    std::vector<std::string> out;
    for (const std::string& l : server_->Log())
      if (l.find("\"text\"") != std::string::npos) out.push_back(l);
    return out;
  }
  void Control(const std::string& text) { BFSqlConnection()->Execute("STANDIN " + text); }

  std::unique_ptr<sqltest::StandIn> server_;
  std::vector<std::string> reports_;
};

std::vector<int32_t> Range(int from, int to, int step = 1) {
  std::vector<int32_t> v;
  for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
  return v;
}

// Rows of equal keys span several windows: each comes once, in row-id order,
// both ways, and turning back in the middle of a run works.
TEST_F(SqlBackend, EqualKeysAcrossWindowsComeOnceInRowIdOrder) {
  Fill(13, [](int i) { return i % 2 ? "B" : "A"; });
  ASSERT_EQ(BFSetIdx(kPol, iNazev), 0);
  const std::vector<int32_t> want = {2, 4, 6, 8, 10, 12, 1, 3, 5, 7, 9, 11, 13};
  EXPECT_EQ(Walk(true), want);
  EXPECT_EQ(Walk(false), std::vector<int32_t>(want.rbegin(), want.rend()));
  ASSERT_EQ(BFTop(kPol), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(BFNext(kPol), 0);
  EXPECT_EQ(Cislo(), 1);
  for (int32_t expect : {12, 10, 8, 6, 4, 2}) {
    ASSERT_EQ(BFPrev(kPol), 0);
    EXPECT_EQ(Cislo(), expect);
  }
  EXPECT_EQ(BFPrev(kPol), 1);
  EXPECT_TRUE(BFBof(kPol));
  EXPECT_EQ(Cislo(), 2);
}

// Record order is row-id order, over every row, not only the first window.
TEST_F(SqlBackend, RecordOrderReachesEveryRow) {
  Fill(12, [](int i) { return std::string(1, static_cast<char>('Z' - i)); });
  ASSERT_EQ(BFSetIdx(kPol, 255), 0);
  EXPECT_EQ(Walk(true), Range(1, 12));
  EXPECT_EQ(Walk(false), Range(12, 1, -1));
  EXPECT_EQ(BFRecCount(kPol), 12);
}

// Deleting the window's last row moves on to the row after it on the server;
// deleting a row outside the window continues from the deleted row's key;
// deleting the last row stands on the new last one.
TEST_F(SqlBackend, DeletesMoveOnFromTheDeletedRow) {
  Fill(12, [](int) { return "N"; });
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  ASSERT_EQ(BFTop(kPol), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(BFNext(kPol), 0);
  ASSERT_EQ(Cislo(), 5);  // the last of the window
  EXPECT_EQ(BFDelete(kPol), 0);
  EXPECT_EQ(Cislo(), 6);
  EXPECT_EQ(BFPrev(kPol), 0);
  EXPECT_EQ(Cislo(), 4);

  ASSERT_EQ(BFTop(kPol), 0);
  ASSERT_EQ(BFGo(kPol, 9), 0);  // outside the window Top filled
  EXPECT_EQ(BFDelete(kPol), 0);
  EXPECT_EQ(Cislo(), 10);
  EXPECT_EQ(BFNext(kPol), 0);
  EXPECT_EQ(Cislo(), 11);

  ASSERT_EQ(BFBot(kPol), 0);
  EXPECT_EQ(BFDelete(kPol), 1);
  EXPECT_EQ(Cislo(), 11);
  EXPECT_EQ(BFRecCount(kPol), 9);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 10, 11}));
  EXPECT_EQ(BFGo(kPol, 5), 2);  // deleted

  // The row after the deleted one refused by the filter: the move goes on
  // to the next row the filter takes.
  ASSERT_EQ(BFSetFilter(kPol, nullptr, [] { return BFGetInt(kPol, fCislo) == 3 ? kBFReject : kBFAccept; }),
            0);
  ASSERT_EQ(BFTop(kPol), 0);
  ASSERT_EQ(BFNext(kPol), 0);  // inside the window, with the refused row after it
  ASSERT_EQ(Cislo(), 2);
  EXPECT_EQ(BFDelete(kPol), 0);
  EXPECT_EQ(Cislo(), 4);
  EXPECT_EQ(BFPrev(kPol), 0);
  EXPECT_EQ(Cislo(), 1);
}

// After an index change the next move continues from the current record in
// the new order, though the new order's first window does not hold it.
TEST_F(SqlBackend, IndexChangeContinuesFromTheCurrentRecord) {
  // Names in the opposite order of the numbers.
  Fill(12, [](int i) { return std::string(1, static_cast<char>('Z' - i)); });
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  ASSERT_EQ(BFGo(kPol, 3), 0);  // name "W": ninth of twelve by name
  ASSERT_EQ(BFSetIdx(kPol, iNazev), 0);
  EXPECT_EQ(BFRecNo(kPol), 3);
  ASSERT_EQ(BFNext(kPol), 0);
  EXPECT_EQ(Cislo(), 2);
  ASSERT_EQ(BFGo(kPol, 3), 0);
  ASSERT_EQ(BFPrev(kPol), 0);
  EXPECT_EQ(Cislo(), 4);
}

// A seek on a time key reaches the full level, and a text key in another
// letter case grades as on native tables.
TEST_F(SqlBackend, SeeksGradeAsTheTableLayerDoes) {
  Add(1, "alfa", 0, 8 * 60 + 30);
  Add(2, "Beta", 0, 9 * 60 + 15);
  Add(3, "gama", 0, 0);
  ASSERT_EQ(BFSetIdx(kPol, iCas), 0);
  int32_t rec = 0;
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Int(9 * 60 + 15)}, 7, &rec), 7);
  EXPECT_EQ(BFRecNo(kPol), 2);
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Int(0)}, 7, &rec), 7);
  EXPECT_EQ(BFRecNo(kPol), 3);
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Int(9 * 60)}, 7, &rec), 1);  // stays
  EXPECT_EQ(BFRecNo(kPol), 3);
  EXPECT_EQ(rec, 2);
  ASSERT_EQ(BFSetIdx(kPol, iNazev), 0);
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Str("BETA")}, 7, &rec), 7);
  EXPECT_EQ(BFRecNo(kPol), 2);
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Str("GA")}, 7, &rec), 3);  // a prefix: nothing moves
  EXPECT_EQ(BFRecNo(kPol), 2);
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Str("GA")}, 3, &rec), 3);
  EXPECT_EQ(BFRecNo(kPol), 3);
}

// Times of a day and more (1440 is "never") are stored and read back as
// they were, and order after the times of a day.
TEST_F(SqlBackend, TimesBeyondADayComeBack) {
  Add(1, "a", 0, 1440);
  Add(2, "b", 0, 65535);
  Add(3, "c", 0, 23 * 60 + 59);
  Add(4, "d", 0, 3 * 1440 + 7);
  ASSERT_EQ(BFSetIdx(kPol, iCas), 0);
  BFClose(kPol);
  ASSERT_EQ(BFOpen(kPol), 0);  // read from the server, not from the cache
  ASSERT_EQ(BFSetIdx(kPol, iCas), 0);
  std::vector<int64_t> times;
  for (int r = BFTop(kPol); r == 0; r = BFNext(kPol)) times.push_back(BFGetInt(kPol, fCas));
  EXPECT_EQ(times, (std::vector<int64_t>{23 * 60 + 59, 1440, 3 * 1440 + 7, 65535}));
  EXPECT_EQ(BFSeek(kPol, {TBFSeekValue::Int(1440)}, 7, nullptr), 7);
  EXPECT_EQ(BFRecNo(kPol), 1);
}

// Change stamps (Y time, Z date) are set by every append and put and kept
// by the server; field names are found by their column names.
TEST_F(SqlBackend, StampsAndFieldNames) {
  ASSERT_EQ(BFAssign(2, "Vexal_Root..STAMP",
                     [] {
                       BFDefField("\xC8. dokl", 'L');  // "Č. dokl"
                       BFDefField("Cas", 'Y');
                       BFDefField("Datum", 'Z');
                       BFDefField("Cena/ks", 'E');
                       BFDefIndex({0}, false);
                     }),
            0);
  ASSERT_EQ(BFOpen(2), 0) << FilerError;
  EXPECT_EQ(BFFieldName(2, 0), "C__dokl");
  EXPECT_EQ(BFFieldNo(2, "\xC8. dokl"), 0);
  EXPECT_EQ(BFFieldNo(2, "C__dokl"), 0);
  EXPECT_EQ(BFFieldNo(2, "Cena/ks"), 3);
  EXPECT_EQ(BFFieldNo(2, "Cena_ks"), 3);
  EXPECT_EQ(BFFieldNo(2, "cena_ks"), 255);  // letter case counts
  EXPECT_EQ(BFFieldType(2, 1), 'T');
  EXPECT_EQ(BFFieldStoredType(2, 1), 'Y');
  BFClearBuffer(2);
  BFSetInt(2, 0, 7);
  ASSERT_EQ(BFAppend(2), 0);
  const int64_t cas = BFGetInt(2, 1), datum = BFGetInt(2, 2);
  EXPECT_EQ(datum, TodayDate());
  EXPECT_GT(cas + datum, 0);
  BFClose(2);
  ASSERT_EQ(BFOpen(2), 0);
  ASSERT_EQ(BFTop(2), 0);
  EXPECT_EQ(BFGetInt(2, 1), cas);
  EXPECT_EQ(BFGetInt(2, 2), datum);
  BFSetInt(2, 2, 1);  // a put stamps again
  ASSERT_EQ(BFPut(2), 0);
  EXPECT_EQ(BFGetInt(2, 2), TodayDate());
}

// Moves inside the window over cached rows ask the server nothing; a row
// that is not cached comes with the window's rows after it in one fetch.
TEST_F(SqlBackend, MovesInsideTheWindowAskTheServerNothing) {
  Fill(8, [](int) { return "N"; });
  BFClose(kPol);
  ASSERT_EQ(BFOpen(kPol), 0);  // a fresh cache
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  server_->ClearLog();
  ASSERT_EQ(BFTop(kPol), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(BFNext(kPol), 0);
  EXPECT_EQ(Cislo(), 5);
  // The count, and nothing else: the first window and its rows came with
  // the open.
  std::vector<std::string> sent = Batches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Count("), std::string::npos) << sent[0];

  server_->ClearLog();
  ASSERT_EQ(BFNext(kPol), 0);  // beyond the window: the next ids, then the rows
  EXPECT_EQ(Cislo(), 6);
  sent = Batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("top 5  rowid"), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find("where ( rowid = 6 or rowid=7 or rowid=8)"), std::string::npos) << sent[1];
  server_->ClearLog();
  ASSERT_EQ(BFNext(kPol), 0);
  ASSERT_EQ(BFNext(kPol), 0);
  EXPECT_EQ(Cislo(), 8);
  EXPECT_TRUE(Batches().empty());
}

// The server-side filter: the server picks the rows, the count follows it,
// and the plain filter takes it away again.
TEST_F(SqlBackend, ServerSideFilterText) {
  Fill(9, [](int i) { return std::string(1, static_cast<char>('A' + i)); });
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  ASSERT_EQ(BFSetFilter(kPol, nullptr, nullptr, true, [] { return std::string("[Skup] = 2"); }), 0);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 5, 8}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{8, 5, 2}));
  EXPECT_EQ(BFRecCount(kPol), 3);
  EXPECT_EQ(BFGo(kPol, 4), 2);  // not among the filtered rows
  ASSERT_EQ(BFSetFilter(kPol, nullptr, nullptr), 0);
  EXPECT_EQ(Walk(true), Range(1, 9));
  EXPECT_EQ(BFRecCount(kPol), 9);
}

// A nested open sets the server-side filter aside and its close brings it
// back with the position; BFDeleteAll deletes what the order reaches.
TEST_F(SqlBackend, NestedOpenKeepsTheServerSideFilter) {
  Fill(9, [](int i) { return std::string(1, static_cast<char>('A' + i)); });
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  ASSERT_EQ(BFSetFilter(kPol, nullptr, nullptr, true, [] { return std::string("[Skup] = 1"); }), 0);
  ASSERT_EQ(BFGo(kPol, 4), 0);
  ASSERT_EQ(BFOpen(kPol), 0);
  EXPECT_EQ(BFGetIdx(kPol), iNazev);
  EXPECT_EQ(Walk(true), Range(1, 9));
  // A filter text of the inner level goes with it.
  ASSERT_EQ(BFOpen(kPol), 0);
  ASSERT_EQ(BFSetFilter(kPol, nullptr, nullptr, true, [] { return std::string("[Skup] = 0"); }), 0);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{3, 6, 9}));
  ASSERT_EQ(BFClose(kPol), 0);
  EXPECT_EQ(Walk(true), Range(1, 9));
  ASSERT_EQ(BFClose(kPol), 0);
  EXPECT_EQ(BFGetIdx(kPol), iCislo);
  EXPECT_EQ(BFRecNo(kPol), 4);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 4, 7}));
  EXPECT_EQ(BFDeleteAll(kPol), 0);
  EXPECT_EQ(BFTop(kPol), 1);  // nothing left under the filter
  ASSERT_EQ(BFSetFilter(kPol, nullptr, nullptr), 0);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 3, 5, 6, 8, 9}));
}

// A definition procedure that declares another structure restructures the
// table in place: an added field is one ALTER TABLE ... ADD with every index
// kept; a wider text column and a dropped one change the columns, the index
// on the changed column is made anew; the rows stay.
TEST_F(SqlBackend, RestructureKeepsTheRows) {
  Fill(4, [](int i) { return "N" + std::to_string(i); });
  ASSERT_EQ(BFClose(kPol), 0);
  auto assign = [](TBFDefProc def) { ASSERT_EQ(BFAssign(kPol, "Vexal_Root..POL", std::move(def)), 0); };
  assign([] {
    BFDefField("Cislo", 'L');
    BFDefField("Nazev", 'C', 10);
    BFDefField("Cas", 'T');
    BFDefField("Skup", 'I');
    BFDefField("Pozn", 'C', 20);
    BFDefIndex({fNazev}, true);
    BFDefIndex({fCas}, true);
    BFDefIndex({fCislo}, false);
  });
  // Refused by the hook: nothing changes.
  BFRebuildAllowHook = [] { return false; };
  EXPECT_EQ(BFOpen(kPol), -1);
  EXPECT_EQ(FilerError, 30465);
  BFRebuildAllowHook = nullptr;
  int rebuilds = 0;
  BFEventHook = [&](int kind, TBFTable, uint8_t) { return rebuilds += kind == kBFEvRebuild, false; };
  server_->ClearLog();
  ASSERT_EQ(BFOpen(kPol), 0) << FilerError;
  EXPECT_EQ(rebuilds, 1);
  int alters = 0;
  for (const std::string& b : Batches()) {
    EXPECT_EQ(b.find("CREATE"), std::string::npos) << b;
    EXPECT_EQ(b.find("DROP INDEX"), std::string::npos) << b;
    if (b.find("ALTER TABLE") == std::string::npos) continue;
    ++alters;
    EXPECT_NE(b.find(" ALTER TABLE [Vexal_Root]..[POL] ADD [Pozn] varchar(20) NOT NULL default ''"),
              std::string::npos)
        << b;
  }
  EXPECT_EQ(alters, 1);
  ASSERT_EQ(BFFieldCount(kPol), 5);
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  EXPECT_EQ(Walk(true), Range(1, 4));
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, fNazev), "N2");
  EXPECT_EQ(BFGetStr(kPol, 4), "");
  BFSetStr(kPol, 4, "pozn\xE1mka");
  ASSERT_EQ(BFPut(kPol), 0);
  ASSERT_EQ(BFClose(kPol), 0);

  assign([] {
    BFDefField("Cislo", 'L');
    BFDefField("Nazev", 'C', 30);
    BFDefField("Cas", 'T');
    BFDefField("Pozn", 'C', 20);
    BFDefIndex({1}, true);
    BFDefIndex({2}, true);
    BFDefIndex({0}, false);
  });
  server_->ClearLog();
  ASSERT_EQ(BFOpen(kPol), 0) << FilerError;
  std::string sent;
  for (const std::string& b : Batches()) sent += b + "\n";
  EXPECT_NE(sent.find("DROP INDEX [Vexal_Root]..[POL].[POL$Nazev]"), std::string::npos) << sent;
  EXPECT_NE(sent.find("ALTER TABLE [Vexal_Root]..[POL] ALTER COLUMN [Nazev] varchar(30) NOT NULL ALTER"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find("ALTER TABLE [Vexal_Root]..[POL] DROP COLUMN [Skup]"), std::string::npos) << sent;
  EXPECT_NE(sent.find("CREATE INDEX [POL$Nazev] ON [Vexal_Root]..[POL] ([Nazev])"), std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("POL$Cislo] ON"), std::string::npos) << sent;  // kept
  ASSERT_EQ(BFFieldCount(kPol), 4);
  ASSERT_EQ(BFSetIdx(kPol, 0), 0);
  EXPECT_EQ(Walk(true), Range(1, 4));
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, 3), "pozn\xE1mka");
  BFSetStr(kPol, 1, "a name of twenty-five ch");
  ASSERT_EQ(BFPut(kPol), 0);
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, 1), "a name of twenty-five ch");
  BFClearBuffer(kPol);
  BFSetInt(kPol, 0, 3);
  EXPECT_EQ(BFAppend(kPol), kBFDuplicate);  // the unique index on Cislo stayed
}

// A filtered range of an index at either end in one seek (custom top and
// bottom over BFSeekRangeTop / BFSeekRangeBot), over more rows than a window.
TEST_F(SqlBackend, RangeSeekAtEitherEnd) {
  ASSERT_EQ(BFAssign(2, "Vexal_Root..RNG",
                     [] {
                       BFDefField("Sklad", 'L');
                       BFDefField("Cislo", 'L');
                       BFDefIndex({0, 1}, true);
                     }),
            0);
  ASSERT_EQ(BFOpen(2), 0);
  for (int c = 7; c >= 1; --c)
    for (int w : {3, 1, 2}) {
      BFClearBuffer(2);
      BFSetInt(2, 0, w);
      BFSetInt(2, 1, c);
      ASSERT_EQ(BFAppend(2), 0);
    }
  ASSERT_EQ(BFSetIdx(2, 0), 0);
  auto walk = [](bool forward) {
    std::vector<int64_t> out;
    for (int r = forward ? BFTop(2) : BFBot(2); r == 0 && out.size() < 100;
         r = forward ? BFNext(2) : BFPrev(2))
      out.push_back(BFGetInt(2, 0) * 100 + BFGetInt(2, 1));
    return out;
  };
  for (int32_t w : {1, 2, 3}) {
    SCOPED_TRACE(w);
    ASSERT_EQ(BFSetFilter(
                  2, [w] { return BFSeekRangeTop(2, {TBFSeekValue::Int(w)}); },
                  [w] {
                    int r = 0;
                    BFFilterRange(2, 0, TBFSeekValue::Int(w), true, r, TBFSeekValue::Int(w));
                    return r;
                  }),
              0);
    ASSERT_EQ(BFSetCustomBot(2, [w] { return BFSeekRangeBot(2, {TBFSeekValue::Int(w)}); }), 0);
    std::vector<int64_t> want;
    for (int c = 1; c <= 7; ++c) want.push_back(w * 100 + c);
    EXPECT_EQ(walk(true), want);
    EXPECT_EQ(walk(false), std::vector<int64_t>(want.rbegin(), want.rend()));
  }
  EXPECT_EQ(BFSeekRangeTop(2, {TBFSeekValue::Int(9)}), 1);
  EXPECT_EQ(BFRecNo(2), 0);
  EXPECT_EQ(BFSeekRangeBot(2, {TBFSeekValue::Int(0)}), 1);
  EXPECT_EQ(BFSeekRangeTop(2, {TBFSeekValue::Int(1), TBFSeekValue::Int(2), TBFSeekValue::Int(3)}), -1);
  EXPECT_EQ(FilerError, 30365);
  EXPECT_TRUE(BFSeekStack().empty());
}

// A put against another station's change stores nothing and says so; change
// marks tell this station that another one wrote.
TEST_F(SqlBackend, AnotherStationsChangeAndItsMark) {
  Fill(3, [](int) { return "N"; });
  teststation::StationProcess other;
  ASSERT_TRUE(other.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-sqlstation"));
  ASSERT_EQ(other.Call("connect " + server_->Server()), "ok");
  const std::string acid = other.Call("login Default");
  ASSERT_EQ(acid, "ok 2");  // this station is 1

  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_FALSE(BFChanged(kPol, 0));  // this station's own appends do not count
  ASSERT_EQ(other.Call("exec update [Vexal_Root]..[POL] set [Nazev]='JINY' where RowID=2"), "ok 1");
  ASSERT_EQ(other.Call("mark 2 POL"), "ok 0");
  EXPECT_TRUE(BFChanged(kPol, 0));
  EXPECT_FALSE(BFChanged(kPol, 0));  // told once

  BFSetStr(kPol, fNazev, "MUJ");
  EXPECT_EQ(BFPut(kPol), kBFChangedByOther);
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, fNazev), "JINY");
  // Read again, the put goes through.
  BFSetStr(kPol, fNazev, "MUJ");
  EXPECT_EQ(BFPut(kPol), 0);
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, fNazev), "MUJ");
}

// A row another station holds locked makes a put wait: each 100 ms retry is
// reported, and once the other station lets go the put stores.
TEST_F(SqlBackend, PutWaitsForAnotherStationsRowLock) {
  Fill(3, [](int) { return "N"; });
  teststation::StationProcess other;
  ASSERT_TRUE(other.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-sqlstation"));
  ASSERT_EQ(other.Call("connect " + server_->Server()), "ok");
  ASSERT_EQ(other.Call("login Default"), "ok 2");
  ASSERT_EQ(other.Call("lock 2 POL 2"), "ok 1");

  int waits = 0;
  BFEventHook = [&](int kind, TBFTable t, uint8_t) {
    if (kind == kBFEvWait && t == kPol) ++waits;
    return false;
  };
  int ends = 0;
  BFWaitEndHook = [&] { ++ends; };
  int retries = 0;
  BFMessageHook = [&](const std::string& s) {
    reports_.push_back(s);
    if (s.find("BFLockError 01 Fce:BFMainPut 03") == std::string::npos) return;
    // The other station lets go after the third retry.
    if (++retries == 3) {
      EXPECT_EQ(other.Call("unlock 2 POL 2"), "ok 0");
    }
  };
  ASSERT_EQ(BFGo(kPol, 2), 0);
  BFSetStr(kPol, fNazev, "POZDEJI");
  EXPECT_EQ(BFPut(kPol), 0);
  EXPECT_EQ(retries, 3);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(ends, 1);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.front(), "Base:Vexal_Root..POL-0 BFLockError 01 Fce:BFMainPut 03");
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, fNazev), "POZDEJI");
  // The put released its own lock: the other station can take the row.
  EXPECT_EQ(other.Call("lock 2 POL 2"), "ok 1");

  // A wait the user gives up (BFAbortHook) ends the put with -1 and the
  // lock error; nothing is stored. A delete waits the same way.
  int asked = 0;
  BFAbortHook = [&] { return ++asked == 2; };
  BFSetStr(kPol, fNazev, "NIKDY");
  EXPECT_EQ(BFPut(kPol), -1);
  EXPECT_EQ(FilerError, 10397);
  EXPECT_EQ(asked, 2);
  asked = 0;
  EXPECT_EQ(BFDelete(kPol), -1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ends, 3);
  ASSERT_EQ(BFGo(kPol, 2), 0);
  EXPECT_EQ(BFGetStr(kPol, fNazev), "POZDEJI");
  EXPECT_EQ(BFRecCount(kPol), 3);
}

// The station is registered from BFInit to BFDone; BFDone releases every
// lock it still holds.
TEST_F(SqlBackend, RegistrationHoldsTheStationsLocksUntilDone) {
  Fill(2, [](int) { return "N"; });
  ASSERT_EQ(BFSqlAcid(), 1);
  TSqlProcedures mine(*BFSqlConnection(), BFSqlAcid());
  ASSERT_EQ(mine.LockRow({"Vexal_Root", "POL"}, 1), 0);
  teststation::StationProcess other;
  ASSERT_TRUE(other.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-sqlstation"));
  ASSERT_EQ(other.Call("connect " + server_->Server()), "ok");
  ASSERT_EQ(other.Call("login Default"), "ok 2");
  EXPECT_EQ(other.Call("lock 2 POL 1"), "ok -2");  // held by this station
  ASSERT_EQ(BFDone(), 0);
  EXPECT_EQ(other.Call("lock 2 POL 1"), "ok 1");
  EXPECT_EQ(other.Call("login Default"), "ok 1");  // its position is free again
}

// The application's own registration calls share BFInit's position and
// release it once.
TEST_F(SqlBackend, ApplicationRegistrationSharesTheStationsPosition) {
  EXPECT_EQ(SqlNetStationId(), 1);
  EXPECT_EQ(SqlNetRegister(), 0);
  EXPECT_EQ(SqlNetStationId(), 1);
  teststation::StationProcess other;
  ASSERT_TRUE(other.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-sqlstation"));
  ASSERT_EQ(other.Call("connect " + server_->Server()), "ok");
  EXPECT_EQ(other.Call("login Default"), "ok 2");  // one position taken, not two
  server_->ClearLog();
  SqlNetUnregister();
  EXPECT_EQ(SqlNetStationId(), 0);
  ASSERT_EQ(BFDone(), 0);
  int logouts = 0;
  for (const std::string& l : server_->Log()) logouts += l.find("sp_bfLogout") != std::string::npos;
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(other.Call("login Default"), "ok 1");
  EXPECT_EQ(SqlNetRegister(), -1);  // not initialised
}

// Server errors: a broken link travels as EVexalSQLException, any other
// error becomes the operation's own result.
TEST_F(SqlBackend, ServerErrorsEndInAnExceptionOrAResult) {
  Fill(7, [](int) { return "N"; });
  ASSERT_EQ(BFSetIdx(kPol, iCislo), 0);
  ASSERT_EQ(BFBot(kPol), 0);
  Control("FAIL 208 Count(");
  BFClose(kPol);
  ASSERT_EQ(BFOpen(kPol), 0);
  EXPECT_EQ(BFRecCount(kPol), -1);
  EXPECT_EQ(BFRecCount(kPol), 7);  // asked again
  Control("FAIL 2627 insert into");
  BFClearBuffer(kPol);
  BFSetInt(kPol, fCislo, 50);
  EXPECT_EQ(BFAppend(kPol), kBFDuplicate);  // every insert without a row id
  Control("FAIL 2601 insert into");
  EXPECT_EQ(BFAppend(kPol), kBFDuplicate);
  ASSERT_EQ(BFTop(kPol), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(BFNext(kPol), 0);
  ASSERT_EQ(Cislo(), 5);
  Control("FAIL 17 rowid from");  // the next window
  EXPECT_THROW(BFNext(kPol), EVexalSQLException);
  EXPECT_EQ(BFNext(kPol), 0);  // the next try goes through
  EXPECT_EQ(Cislo(), 6);
}

}  // namespace
