// Moving through a table: both ends, record order and index order, filters
// with their range results in both directions, Go, index switching and
// nested opens.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "TablesTestUtil.h"

namespace tabtest {
namespace {

class Navigation : public FacadeTest {
 protected:
  // Records 1..n in record order with Cislo given; Nazev from the list.
  void Fill(const std::vector<int32_t>& cislo) {
    Start();
    Assign(3, "NAV", "std");
    ASSERT_EQ(BFOpen(3), 0);
    for (size_t i = 0; i < cislo.size(); ++i) {
      ASSERT_EQ(AddStd(3, cislo[i], "N" + std::to_string(cislo[i] % 10), static_cast<int16_t>(100 + i)), 0);
    }
  }
};

TEST_P(Navigation, EmptyTableHasNoRecordAtEitherEnd) {
  Start();
  Assign(3, "EMPTY", "std");
  ASSERT_EQ(BFOpen(3), 0);
  for (uint8_t idx : {uint8_t{0}, uint8_t{255}}) {
    BFSetIdx(3, idx);
    EXPECT_EQ(BFTop(3), 1);
    EXPECT_EQ(BFRecNo(3), 0);
    EXPECT_TRUE(BFBof(3));
    EXPECT_TRUE(BFEof(3));
    EXPECT_EQ(BFBot(3), 1);
    EXPECT_EQ(BFNext(3), 1);
    EXPECT_EQ(BFPrev(3), 1);
    EXPECT_EQ(BFRecCount(3), 0);
  }
}

TEST_P(Navigation, BothEndsInRecordAndIndexOrder) {
  Fill({30, 10, 20});
  BFSetIdx(3, 255);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{30, 10, 20}));
  EXPECT_EQ(Walk(3, false), (std::vector<int32_t>{20, 10, 30}));
  BFSetIdx(3, 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(Walk(3, false), (std::vector<int32_t>{30, 20, 10}));

  // At the last record Next finds nothing and stays, with the end flag.
  ASSERT_EQ(BFBot(3), 0);
  int32_t last = BFRecNo(3);
  EXPECT_EQ(BFNext(3), 1);
  EXPECT_EQ(BFRecNo(3), last);
  EXPECT_EQ(BFGetInt(3, fCislo), 30);
  EXPECT_TRUE(BFEof(3));
  EXPECT_FALSE(BFBof(3));
  // Moving back from there works normally.
  EXPECT_EQ(BFPrev(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 20);
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(BFPrev(3), 1);
  EXPECT_EQ(BFGetInt(3, fCislo), 10);
  EXPECT_TRUE(BFBof(3));
}

TEST_P(Navigation, OnlyRecordStaysCurrentAtTheEnd) {
  Fill({7});
  for (uint8_t idx : {uint8_t{0}, uint8_t{255}}) {
    BFSetIdx(3, idx);
    ASSERT_EQ(BFTop(3), 0);
    EXPECT_EQ(BFNext(3), 1);
    EXPECT_EQ(BFRecNo(3), 1);
    EXPECT_TRUE(BFEof(3));
    EXPECT_EQ(BFGetInt(3, fCislo), 7);
  }
}

TEST_P(Navigation, DuplicateKeysFollowRecordNumbers) {
  Start();
  Assign(3, "DUP", "std");
  ASSERT_EQ(BFOpen(3), 0);
  ASSERT_EQ(AddStd(3, 1, "B", 1), 0);
  ASSERT_EQ(AddStd(3, 2, "A", 2), 0);
  ASSERT_EQ(AddStd(3, 3, "B", 3), 0);
  ASSERT_EQ(AddStd(3, 4, "A", 4), 0);
  BFSetIdx(3, 1);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(Walk(3, false), (std::vector<int32_t>{3, 1, 4, 2}));
}

// A filter that sees the candidate through the field buffer and the record
// number, and accepts Cislo in [lo, hi] with range results.
struct RangeFilter {
  int32_t lo, hi;
  int calls = 0;
  int operator()(TBFTable t) {
    ++calls;
    int r = 0;
    int32_t lo32 = lo, hi32 = hi;
    BFFilterRange(t, fCislo, &lo32, true, r, &hi32);
    return r;
  }
};

TEST_P(Navigation, FilteredRangeInIndexOrderStopsAtBothEnds) {
  Fill({50, 10, 40, 20, 60, 30});
  BFSetIdx(3, 0);
  RangeFilter f{20, 40};
  ASSERT_EQ(BFSetFilter(3, nullptr, [&] { return f(3); }), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 30);  // the current record passes: it stays
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{20, 30, 40}));
  EXPECT_EQ(Walk(3, false), (std::vector<int32_t>{40, 30, 20}));

  // Beyond the range the move stops without reading the rest of the table.
  ASSERT_EQ(BFBot(3), 0);
  f.calls = 0;
  EXPECT_EQ(BFNext(3), 1);
  EXPECT_EQ(f.calls, 1);  // 50 says "after the end"; 60 is never read
  EXPECT_EQ(BFGetInt(3, fCislo), 40);
  // The index still stands on 40: back and forth works.
  EXPECT_EQ(BFPrev(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 30);
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 40);

  ASSERT_EQ(BFTop(3), 0);
  f.calls = 0;
  EXPECT_EQ(BFPrev(3), 1);
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(BFGetInt(3, fCislo), 20);
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 30);
}

TEST_P(Navigation, RangeOnAFieldOutsideTheIndexOnlyRejects) {
  Fill({50, 10, 40, 20, 60, 30});
  BFSetIdx(3, 255);  // record order: no range information, every record read
  RangeFilter f{20, 40};
  ASSERT_EQ(BFSetFilter(3, nullptr, [&] { return f(3); }), 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{40, 20, 30}));
  EXPECT_EQ(Walk(3, false), (std::vector<int32_t>{30, 20, 40}));
  BFSetIdx(3, 1);  // Nazev is all "N0": record order within the key
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{40, 20, 30}));
  // A filter refusing the current record moves the table to the top.
  ASSERT_EQ(BFGo(3, 6), 0);
  RangeFilter g{10, 10};
  ASSERT_EQ(BFSetFilter(3, nullptr, [&] { return g(3); }), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 10);
}

// Range bounds on an R field compare by value: negative numbers, mixed signs
// and both zeros (-0.0 equals 0.0) fall where they belong. The filter runs
// in record order, where every result outside the range rejects.
TEST_P(Navigation, RangeOnARealFieldComparesValues) {
  Start();
  ASSERT_EQ(BFAssign(4, Path("KURZ"),
                     [] {
                       BFDefField("Cislo", 'L');
                       BFDefField("Kurz", 'R');
                       BFDefField("Mena", 'C', 10);
                       BFDefIndex({0}, false);
                     }),
            0);
  ASSERT_EQ(BFOpen(4), 0);
  const double values[] = {-100.5, -2, -0.5, -0.0, 0.0, 0.25, 3, 1e6};
  for (size_t i = 0; i < std::size(values); ++i) {
    BFClearBuffer(4);
    BFSetInt(4, 0, static_cast<int64_t>(i + 1));
    std::memcpy(BFFieldPtr(4, 1), &values[i], 8);
    ASSERT_EQ(BFAppend(4), 0);
  }
  ASSERT_EQ(BFSetIdx(4, 255), 0);

  struct Case {
    double lo, hi;
    std::vector<int32_t> want;  // Cislo: position in `values` + 1
  };
  const Case cases[] = {
      {-3, -0.25, {2, 3}},       // both negative
      {-1, 1, {3, 4, 5, 6}},     // mixed signs, both zeros inside
      {-1e9, -1, {1, 2}},        // a very low bound
      {-0.0, 5, {4, 5, 6, 7}},   // -0.0 as the low bound takes 0.0 too
      {-5, -0.0, {2, 3, 4, 5}},  // -0.0 as the high bound takes 0.0 too
      {0.0, 0.0, {4, 5}},        // high of zero bytes: equal to low
      {0.1, 1e7, {6, 7, 8}},     // positive only
      {1, -1, {}},               // an empty range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
    ASSERT_EQ(BFSetFilter(4, nullptr,
                          [&c] {
                            int r = 0;
                            BFFilterRange(4, 1, &c.lo, true, r, &c.hi);
                            return r;
                          }),
              c.want.empty() ? 1 : 0);
    std::vector<int32_t> got;
    for (int r = BFTop(4); r == 0; r = BFNext(4)) got.push_back(static_cast<int32_t>(BFGetInt(4, 0)));
    EXPECT_EQ(got, c.want);
  }
}

TEST_P(Navigation, RecordOrderStopsAtRangeResults) {
  Fill({1, 2, 3, 4, 5, 6});
  BFSetIdx(3, 255);
  // Records 3 and 4 rejected, 6 says "after the end" and 1 "before the start".
  ASSERT_EQ(BFSetFilter(3, nullptr,
                        [] {
                          int64_t c = BFGetInt(3, fCislo);
                          if (c == 1) return kBFBeforeStart;
                          if (c == 6) return kBFAfterEnd;
                          if (c == 3 || c == 4) return kBFReject;
                          return kBFAccept;
                        }),
            0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(Walk(3, false), (std::vector<int32_t>{5, 2}));
  // Go reports the filter's verdict and leaves the position alone.
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(BFGo(3, 6), kBFAfterEnd);
  EXPECT_EQ(BFGo(3, 1), kBFBeforeStart);
  EXPECT_EQ(BFGo(3, 3), kBFReject);
  EXPECT_EQ(BFRecNo(3), 2);
  EXPECT_EQ(BFGetInt(3, fCislo), 2);
}

TEST_P(Navigation, GlobalFilterCombinesWithTheTableFilter) {
  EXPECT_EQ(BFCombineFilter(0, 0), 0);
  EXPECT_EQ(BFCombineFilter(30, 0), 30);
  EXPECT_EQ(BFCombineFilter(30, 20), 20);
  EXPECT_EQ(BFCombineFilter(20, 10), 10);
  EXPECT_EQ(BFCombineFilter(0, 10), 10);
  Fill({1, 2, 3, 4});
  BFSetIdx(3, 0);
  BFGlobalFilterHook = [](TBFTable t) { return BFGetInt(t, fCislo) == 2 ? kBFReject : kBFAccept; };
  ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, fCislo) == 4 ? kBFAfterEnd : kBFAccept; }), 0);
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{1, 3}));
}

TEST_P(Navigation, CustomTopReplacesTheFirstMove) {
  Fill({1, 2, 3});
  BFSetIdx(3, 0);
  ASSERT_EQ(BFSetFilter(
                3, [] { return BFGo(3, 2); }, nullptr),
            0);
  ASSERT_EQ(BFTop(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 2);
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 3);
  ASSERT_EQ(BFSetFilter(
                3, [] { return 1; }, nullptr),
            0);
  EXPECT_EQ(BFTop(3), 1);
  EXPECT_EQ(BFRecNo(3), 0);
}

TEST_P(Navigation, GoAndItsFailures) {
  Fill({10, 20, 30});
  BFSetIdx(3, 0);
  EXPECT_EQ(BFGo(3, 2), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 20);
  EXPECT_EQ(BFNext(3), 0);  // index positioned by Go
  EXPECT_EQ(BFGetInt(3, fCislo), 30);
  EXPECT_EQ(BFGo(3, 0), -1);
  EXPECT_EQ(BFGo(3, -5), -1);
  EXPECT_EQ(BFGo(3, 99), -1);
  EXPECT_EQ(BFGo(3, kBFCurrentRec), 0);
  EXPECT_EQ(BFRecNo(3), 3);
  ASSERT_EQ(BFGo(3, 1), 0);
  ASSERT_EQ(BFDelete(3), 0);
  EXPECT_EQ(BFGo(3, 1), 2);  // deleted
  EXPECT_EQ(BFGo(200, 1), -10);
  EXPECT_EQ(FilerError, 30285);  // table not open
}

TEST_P(Navigation, SetIdxFollowsTheCurrentRecord) {
  Fill({30, 10, 20});
  BFSetIdx(3, 255);
  ASSERT_EQ(BFGo(3, 3), 0);  // Cislo 20
  EXPECT_EQ(BFSetIdx(3, 0), 0);
  EXPECT_EQ(BFRecNo(3), 3);
  EXPECT_EQ(BFNext(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 30);
  EXPECT_EQ(BFGetIdx(3), 0);
  EXPECT_EQ(BFSetIdx(3, 7), 255);
  EXPECT_EQ(BFGetIdx(3), 0);
  EXPECT_EQ(BFSetIdx(99, 0), 246);
  EXPECT_EQ(BFGetIdx(99), 255);
}

TEST_P(Navigation, NestedOpenSavesAndRestoresTheState) {
  Fill({30, 10, 20, 40});
  BFSetIdx(3, 1);
  ASSERT_EQ(BFSetFilter(3, nullptr, [] { return BFGetInt(3, fCislo) == 10 ? kBFReject : kBFAccept; }), 0);
  ASSERT_EQ(BFGo(3, 3), 0);  // Cislo 20
  // A nested open: index 0, no filter, first record.
  ASSERT_EQ(BFOpen(3), 0);
  EXPECT_EQ(BFGetIdx(3), 0);
  EXPECT_EQ(BFGetInt(3, fCislo), 10);  // not filtered any more
  EXPECT_EQ(Walk(3, true), (std::vector<int32_t>{10, 20, 30, 40}));
  ASSERT_EQ(BFOpen(3), 0);  // a third level
  ASSERT_EQ(BFGo(3, 4), 0);
  ASSERT_EQ(BFClose(3), 0);
  ASSERT_EQ(BFClose(3), 0);
  // Back at the outer level: index, record and filter as they were.
  EXPECT_EQ(BFGetIdx(3), 1);
  EXPECT_EQ(BFRecNo(3), 3);
  EXPECT_EQ(BFGetInt(3, fCislo), 20);
  EXPECT_EQ(Walk(3, true).size(), 3u);  // 10 still filtered out
  EXPECT_EQ(BFClose(3), 0);
  EXPECT_EQ(BFRecNo(3), 0);
  EXPECT_EQ(BFTop(3), -10);
  EXPECT_EQ(FilerError, 30175);
}

TEST_P(Navigation, OpenOfAListClosesItsTablesWhenOneFails) {
  Start();
  Assign(3, "OK3", "std");
  ASSERT_EQ(BFAssign(5, Path("MISSING5"), nullptr), 0);  // no files and no definition
  EXPECT_LT(BFOpen(BFTables({3, 5})), 0);
  EXPECT_EQ(BFTableFb(3), nullptr);  // 3 closed again
  ASSERT_EQ(BFOpen(BFTables({3})), 0);
  // A list with an open table: the nested level is popped again on failure.
  ASSERT_EQ(BFGo(3, kBFCurrentRec), -1);
  EXPECT_LT(BFOpen(BFTables({3, 5})), 0);
  EXPECT_NE(BFTableFb(3), nullptr);
  EXPECT_EQ(BFClose(3), 0);
  EXPECT_EQ(BFTableFb(3), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Backends, Navigation, ::testing::ValuesIn(FacadeBackends()), BackendName);

}  // namespace
}  // namespace tabtest
