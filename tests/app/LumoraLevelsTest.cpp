// Stock levels of a card per permitted warehouse, computed into the work
// table with the card grid and the levels grid set up as the main window sets
// them up, and read back as the levels view reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "BFBase_Native.h"
#include "LumoraLevels.h"
#include "LumoraTablesFixture.h"

using namespace apptest;

namespace {

class LevelsTest : public LevelsTablesTest {
 protected:
  explicit LevelsTest(int netMode = 2) : LevelsTablesTest(netMode) {}
  int cardFilterCalls = 0;

  void Data(const std::vector<TCardRec>& cards, TBFDefProc zasDef = DefineSkSezZasForTest) {
    BuildSkSezSkl(SklFile(), {{1, "Hlavní sklad"},
                              {2, "Prodejna"},
                              {3, "Sklad s velmi dlouhým názvem, který se do řádku nevejde celý"}});
    BuildSkSezZas(ZasFile(), cards, std::move(zasDef));
    Assign();
  }

  // The card grid over "SkSezZas" as the main window has it: its own filter
  // and index, on the card's record in warehouse `sklad`.
  void OpenCardGrid(int32_t card, int32_t sklad) {
    ASSERT_EQ(BFOpen(kTabSkSezZas), 0);
    const uint8_t popis = BFFieldNo(kTabSkSezZas, "Popis");
    BFSetFilter(kTabSkSezZas, nullptr, [this, popis] {
      ++cardFilterCalls;
      return BFGetStr(kTabSkSezZas, popis).empty() ? kBFReject : kBFAccept;
    });
    const uint8_t idx = SetIndexByFields(kTabSkSezZas, {"Sklad", "Cislo"});
    if (idx != kBFNoIndex) {
      ASSERT_EQ(BFSeek(kTabSkSezZas, {TBFSeekValue::Int(sklad), TBFSeekValue::Int(card)}, 7), 7);
    } else {
      auto here = [&] {
        return FieldByName(kTabSkSezZas, "Cislo").AsInt() == card &&
               FieldByName(kTabSkSezZas, "Sklad").AsInt() == sklad;
      };
      int r = BFTop(kTabSkSezZas);
      while (r == 0 && !here()) r = BFNext(kTabSkSezZas);
      ASSERT_EQ(r, 0);
    }
  }

  static int OpenCount(TBFTable t) { return BFNativeSlot(t)->openCount; }
};

struct Expect {
  int32_t sklad;
  const char* name;  // UTF-8
  long double z, o, r, k, p, celk;
};

void ExpectRow(const TLevelsRow& row, int32_t card, const Expect& e, bool total = false) {
  SCOPED_TRACE(e.name);
  EXPECT_EQ(row.CKmK, card);
  EXPECT_EQ(row.Sklad, e.sklad);
  EXPECT_EQ(row.NazevSkl, Cp(e.name));
  EXPECT_EQ(row.Zasoba, e.z);
  EXPECT_EQ(row.Objednano, e.o);
  EXPECT_EQ(row.Rezervace, e.r);
  EXPECT_EQ(row.KProdeji, e.k);
  EXPECT_EQ(row.Predpok, e.p);
  EXPECT_EQ(row.CelkProd, e.celk);
  EXPECT_EQ(row.Soucty, total);
}

const std::vector<TCardRec> kTwoWarehouseCard = {
    {99, 1, 50, 0, 0},
    {100, 1, 10, 3, 5},
    {100, 2, 0, 4, 0},
    {101, 2, 8, 1, 1},
};

TEST_F(LevelsTest, TwoWarehouseCardGivesRowsTotalsAndP) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 2);
  OpenLevelsGrid();
  const TLevelsResult res = ComputeStockLevels(true, "Default", {});
  EXPECT_TRUE(res.Computed);
  EXPECT_EQ(res.Rows, 2);
  EXPECT_EQ(res.P, 3);

  const TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), 2u);
  ExpectRow(lv.Rows[0], 100, {1, "Hlavní sklad", 10, 5, 3, 7, 12, 3});
  ExpectRow(lv.Rows[1], 100, {2, "Prodejna", 0, 0, 4, -4, -4, 3});
  ASSERT_TRUE(lv.Total);
  ExpectRow(*lv.Total, 0, {0, "Celkem za povolené sklady", 10, 5, 7, 3, 8, 3}, true);
  EXPECT_EQ(lv.Total->NazevMJ, "ks");
  EXPECT_EQ(BFRecCount(kTabWork), 3);
}

TEST_F(LevelsTest, NegativeSumClampsPButNotTheTotalRow) {
  Data({{100, 1, 10, 12, 5}, {100, 2, 0, 4, 0}});
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  EXPECT_EQ(ComputeStockLevels(true, "Default", {}).P, 0);
  const TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), 2u);
  ExpectRow(lv.Rows[0], 100, {1, "Hlavní sklad", 10, 5, 12, -2, 3, 0});
  ExpectRow(lv.Rows[1], 100, {2, "Prodejna", 0, 0, 4, -4, -4, 0});
  ExpectRow(*lv.Total, 0, {0, "Celkem za povolené sklady", 10, 5, 16, -6, -1, 0}, true);
}

TEST_F(LevelsTest, UnknownWarehouseIsNamedAndCounted) {
  Data({{100, 9, 2, 1, 0, "balení po 12 kusech"}, {100, 3, 5, 0, 1, "balení po 12 kusech"}});
  OpenCardGrid(100, 9);
  OpenLevelsGrid();
  EXPECT_EQ(ComputeStockLevels(true, "Default", {}).P, 6);
  const TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), 2u);
  // Names are cut to the field's 50 characters, units to 10.
  const std::string longName = "Sklad s velmi dlouhým názvem, který se do řádku ne";
  ExpectRow(lv.Rows[0], 100, {3, longName.c_str(), 5, 1, 0, 5, 6, 6});
  ExpectRow(lv.Rows[1], 100, {9, "[sklad nenalezen]", 2, 0, 1, 1, 1, 6});
  EXPECT_EQ(lv.Rows[0].NazevMJ, Cp("balení po "));
  ExpectRow(*lv.Total, 0, {0, "Celkem za povolené sklady", 7, 1, 1, 6, 7, 6}, true);
}

TEST_F(LevelsTest, OnlyPermittedWarehousesCountForOtherConfigurations) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  ComputeStockLevels(true, "SKLAD1", {"2", "3"});
  TLevels lv = ReadLevels();
  ASSERT_EQ(lv.Rows.size(), 1u);
  ExpectRow(lv.Rows[0], 100, {2, "Prodejna", 0, 0, 4, -4, -4, 0});
  ExpectRow(*lv.Total, 0, {0, "Celkem za povolené sklady", 0, 0, 4, -4, -4, 0}, true);

  // "Default" lists every warehouse whatever the list says.
  ComputeStockLevels(true, "Default", {"2"});
  EXPECT_EQ(ReadLevels().Rows.size(), 2u);
}

TEST_F(LevelsTest, NoPermittedWarehouseLeavesTheWorkTableEmpty) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  ComputeStockLevels(true, "Default", {});
  ASSERT_EQ(BFRecCount(kTabWork), 3);
  // The rows of the previous card go, and nothing replaces them.
  const TLevelsResult res = ComputeStockLevels(true, "SKLAD1", {"3"});
  EXPECT_EQ(res.Rows, 0);
  EXPECT_EQ(BFRecCount(kTabWork), 0);
  EXPECT_FALSE(ReadLevels().Total);
  ComputeStockLevels(true, "SKLAD1", {});
  EXPECT_EQ(BFRecCount(kTabWork), 0);
}

TEST_F(LevelsTest, CardGridWithoutRowsEmptiesTheLevels) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  ComputeStockLevels(true, "Default", {});
  const TLevelsResult res = ComputeStockLevels(false, "Default", {});
  EXPECT_FALSE(res.Computed);
  EXPECT_EQ(BFRecCount(kTabWork), 0);
}

// After the computation the card grid is on the same card, in the same order
// and with its filter; the levels grid keeps its index and its filter hides
// the total row.
TEST_F(LevelsTest, GridsKeepPositionIndexAndFilter) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 2);
  OpenLevelsGrid();
  const int32_t rec = BFRecNo(kTabSkSezZas);
  const uint8_t idx = BFGetIdx(kTabSkSezZas);
  const uint8_t workIdx = BFGetIdx(kTabWork);
  ComputeStockLevels(true, "Default", {});
  EXPECT_EQ(BFRecNo(kTabSkSezZas), rec);
  EXPECT_EQ(BFGetIdx(kTabSkSezZas), idx);
  EXPECT_EQ(FieldByName(kTabSkSezZas, "Cislo").AsInt(), 100);
  EXPECT_EQ(FieldByName(kTabSkSezZas, "Sklad").AsInt(), 2);
  EXPECT_EQ(OpenCount(kTabSkSezZas), 1);
  EXPECT_EQ(OpenCount(kTabWork), 1);
  EXPECT_EQ(OpenCount(kTabSkSezSkl), 0);

  cardFilterCalls = 0;
  ASSERT_EQ(BFNext(kTabSkSezZas), 0);  // still the grid's order: warehouse 2, card 101
  EXPECT_EQ(FieldByName(kTabSkSezZas, "Cislo").AsInt(), 101);
  EXPECT_GT(cardFilterCalls, 0);

  EXPECT_EQ(BFGetIdx(kTabWork), workIdx);
  int rows = 0;
  for (int r = BFTop(kTabWork); r == 0; r = BFNext(kTabWork)) {
    EXPECT_FALSE(FieldByName(kTabWork, "Soucty").AsBool());
    ++rows;
  }
  EXPECT_EQ(rows, 2);
}

// The work table is emptied at once and filled again card after card, with
// more rows and with fewer: each time it holds that card's rows alone, in
// every index (its files verify, each key for each row), and the record
// numbers are taken again rather than the files growing.
TEST_F(LevelsTest, WorkTableRefilledCardAfterCardStaysSound) {
  Data({{100, 1, 10, 3, 5},
        {100, 2, 0, 4, 0},
        {101, 2, 8, 1, 1},
        {102, 1, 1, 0, 0},
        {102, 2, 2, 0, 0},
        {102, 3, 3, 0, 0},
        {102, 9, 4, 0, 0}});
  OpenCardGrid(100, 2);
  OpenLevelsGrid();
  TFileBlock* work = BFNativeFileBlock(kTabWork, 0);
  auto sound = [&] {
    TFilerVerifyReport rep = FbVerify(work, [](TFileBlock* b, const uint8_t* stored, int key, TKeyStr& out) {
      std::vector<uint8_t> plain(stored, stored + b->recLen());
      BFScramble(plain.data(), b->recLen(), b->scrambleKey);
      out = BFBuildKey(b, plain.data(), key);
      return true;
    });
    std::string problems;
    for (const std::string& p : rep.problems) problems += p + "\n";
    EXPECT_TRUE(rep.ok()) << "error " << rep.error << "\n" << problems;
    FilerReset();
  };
  const struct {
    int32_t card, sklad, rows;
    long double total;
  } steps[] = {{100, 2, 2, 10}, {102, 1, 4, 10}, {101, 2, 1, 8}, {100, 1, 2, 10}, {102, 3, 4, 10}};
  int32_t slots = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.card);
    ASSERT_EQ(BFSeek(kTabSkSezZas, {TBFSeekValue::Int(s.sklad), TBFSeekValue::Int(s.card)}, 7), 7);
    EXPECT_EQ(ComputeStockLevels(true, "Default", {}).Rows, s.rows);
    EXPECT_EQ(BFRecCount(kTabWork), s.rows + 1);
    const TLevels lv = ReadLevels();
    ASSERT_EQ(lv.Rows.size(), static_cast<size_t>(s.rows));
    for (const TLevelsRow& row : lv.Rows) EXPECT_EQ(row.CKmK, s.card);
    ASSERT_TRUE(lv.Total);
    EXPECT_EQ(lv.Total->Zasoba, s.total);
    sound();
    slots = std::max(slots, FbFileLen(work) - 1);
  }
  EXPECT_EQ(slots, 5);  // the most rows of one card and their total
}

// Multi-user, the work table is rewritten under one write lock of its own and
// published when it is dropped: afterwards no lock is left, and another
// station opening the work table's files sees every row of the card, in
// sound indexes; the next card replaces them for it as well.
TEST_F(LevelsTest, WorkTableIsPublishedOnceAndSeenByAnotherStation) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 2);
  OpenLevelsGrid();
  TFileBlock* work = BFNativeFileBlock(kTabWork, 0);
  ASSERT_NE(work->net, nullptr);
  ASSERT_NE(work->net->station, 0);
  TFileBlock* other = FbOpen(CurrentWorkTableName(), false, true, false, false);
  ASSERT_TRUE(FilerOk && other != nullptr) << FilerError;
  ASSERT_NE(other->net->station, work->net->station);
  const struct { int32_t card, sklad, rows; } steps[] = {{100, 2, 2}, {101, 2, 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.card);
    ASSERT_EQ(BFSeek(kTabSkSezZas, {TBFSeekValue::Int(s.sklad), TBFSeekValue::Int(s.card)}, 7), 7);
    EXPECT_EQ(ComputeStockLevels(true, "Default", {}).Rows, s.rows);
    EXPECT_FALSE(work->net->writeLocked);
    EXPECT_FALSE(work->net->readLocked);
    EXPECT_EQ(FbUsedRecs(other), s.rows + 1);  // under its own read lock
    ASSERT_TRUE(FilerOk) << FilerError;
    // The other station's index on "CKmK" holds this card's rows and the total.
    std::vector<int32_t> recs;
    TKeyStr k;
    FbClearKey(other, 1);
    for (;;) {
      int32_t rec = 0;
      FbNextKey(other, 1, rec, k);
      if (!FilerOk) break;
      recs.push_back(rec);
    }
    EXPECT_EQ(FilerError, kFbErrEndOfIndex);
    EXPECT_EQ(recs.size(), static_cast<size_t>(s.rows + 1));
    FbReadLock(other);
    const TFilerVerifyReport rep = FbVerify(other);
    EXPECT_TRUE(rep.ok()) << (rep.problems.empty() ? "" : rep.problems[0]);
    FbUnlock(other);
  }
  FbClose(other);
  EXPECT_TRUE(FilerOk) << FilerError;
}

// Quantities keep the 64-bit mantissa of Vexal's extended reals through every
// sum: 2^60 + 3 has no double that equals it.
TEST_F(LevelsTest, ArithmeticIsExtendedPrecision) {
  const long double big = std::ldexp(1.0L, 60) + 1;
  Data({{300, 1, big, 0, 0.1L}, {300, 2, 3, 1, 0.2L}});
  OpenCardGrid(300, 1);
  OpenLevelsGrid();
  const TLevelsResult res = ComputeStockLevels(true, "Default", {});
  EXPECT_EQ(res.P, big + 2);
  EXPECT_NE(static_cast<long double>(static_cast<double>(big + 2)), big + 2);
  const TLevels lv = ReadLevels();
  ASSERT_TRUE(lv.Total);
  EXPECT_EQ(lv.Total->Zasoba, big + 3);
  EXPECT_EQ(lv.Total->KProdeji, big + 2);
  EXPECT_EQ(lv.Total->Objednano, 0.1L + 0.2L);
  EXPECT_EQ(lv.Total->Predpok, (big + 2) + (0.1L + 0.2L));
  EXPECT_EQ(lv.Rows[0].CelkProd, big + 2);
}

// A "SkSezZas" without an index on "Cislo" is read in record order.
TEST_F(LevelsTest, CardTableWithoutCardIndexIsScanned) {
  Data(kTwoWarehouseCard, DefineSkSezZasNoCardIndexForTest);
  OpenCardGrid(100, 2);
  OpenLevelsGrid();
  EXPECT_EQ(ComputeStockLevels(true, "Default", {}).Rows, 2);
  const TLevels lv = ReadLevels();
  ASSERT_TRUE(lv.Total);
  EXPECT_EQ(lv.Total->KProdeji, 3);
}

TEST_F(LevelsTest, FilterAcceptsWarehouseRowsOnly) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  ComputeStockLevels(true, "Default", {});
  // On the "Soucty" index the total row lies beyond the range.
  ASSERT_EQ(BFOpen(kTabWork), 0);
  SetIndexByFields(kTabWork, {"Soucty"});
  ASSERT_EQ(BFBot(kTabWork), 0);
  EXPECT_EQ(LevelsRowFilter(), kBFAfterEnd);
  ASSERT_EQ(BFTop(kTabWork), 0);
  EXPECT_EQ(LevelsRowFilter(), kBFAccept);
  // On another index it is just refused.
  SetIndexByFields(kTabWork, {"Sklad"});
  ASSERT_EQ(BFTop(kTabWork), 0);
  EXPECT_EQ(FieldByName(kTabWork, "Sklad").AsInt(), 0);
  EXPECT_EQ(LevelsRowFilter(), kBFReject);
  BFClose(kTabWork);
}

// Every file operation of a computation failing in turn: the result is the
// levels or the program's message, never a crash or a wait for a lock the
// station itself still holds, and the grids' tables are left at the nesting
// depth they had. Single-user, and shared as the viewer runs.
class LevelsFaultTest : public LevelsTest, public ::testing::WithParamInterface<int> {
 protected:
  LevelsFaultTest() : LevelsTest(GetParam()) {}
};

TEST_P(LevelsFaultTest, FailingFileOperationsLeaveTheGridsTablesAsTheyWere) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  plat::FaultInjectAt(0, 0);
  const uint64_t before = plat::FaultOperationCount();
  ComputeStockLevels(true, "Default", {});
  const uint64_t ops = plat::FaultOperationCount() - before;
  ASSERT_GT(ops, 0u);
  for (uint64_t n = 1; n <= ops; ++n) {
    SCOPED_TRACE(n);
    plat::FaultInjectAt(n, plat::kErrDiskFull);
    try {
      ComputeStockLevels(true, "Default", {});
    } catch (const EAppError&) {
      // the program's message; checked below that nothing was left open
    }
    plat::FaultInjectAt(0, 0);
    EXPECT_EQ(OpenCount(kTabSkSezZas), 1);
    EXPECT_EQ(OpenCount(kTabWork), 1);
    EXPECT_EQ(OpenCount(kTabSkSezSkl), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LevelsFaultTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("SingleUser") : std::string("Shared");
                         });

// A card change reads the other program's tables and writes the work table
// alone: the files of "SkSezSkl" (opened and closed at every card change) and
// of "SkSezZas" keep every byte and their time of last write, through card
// changes and the close of the card grid, single-user and shared.
class LevelsReadOnlyTest : public LevelsTest, public ::testing::WithParamInterface<int> {
 protected:
  LevelsReadOnlyTest() : LevelsTest(GetParam()) {}
};

TEST_P(LevelsReadOnlyTest, CardChangesLeaveTheOtherProgramsFilesAsTheyWere) {
  namespace fs = std::filesystem;
  Data(kTwoWarehouseCard);
  struct Kept {
    fs::path path;
    std::string bytes;
    fs::file_time_type time;
  };
  auto bytesOf = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<Kept> kept;
  for (const std::string& base : {SklFile(), ZasFile()}) {
    for (const char* ext : {".DAT", ".DIX"}) {
      const fs::path p = plat::NativePath(base + ext);
      ASSERT_TRUE(fs::exists(p)) << p;
      const fs::file_time_type past = fs::last_write_time(p) - std::chrono::hours(24 * 400);
      fs::last_write_time(p, past);
      kept.push_back({p, bytesOf(p), past});
    }
  }
  OpenCardGrid(100, 2);
  OpenLevelsGrid();
  const struct { int32_t card, sklad, rows; } steps[] = {{100, 2, 2}, {101, 2, 1}, {99, 1, 1}, {100, 1, 2}};
  for (const auto& c : steps) {
    SCOPED_TRACE(c.card);
    ASSERT_EQ(BFSeek(kTabSkSezZas, {TBFSeekValue::Int(c.sklad), TBFSeekValue::Int(c.card)}, 7), 7);
    EXPECT_EQ(ComputeStockLevels(true, "Default", {}).Rows, c.rows);
    EXPECT_EQ(OpenCount(kTabSkSezSkl), 0);  // closed again after every card change
  }
  EXPECT_EQ(BFClose(kTabSkSezZas), 0);
  for (const Kept& k : kept) {
    EXPECT_EQ(bytesOf(k.path), k.bytes) << k.path;
    EXPECT_EQ(fs::last_write_time(k.path), k.time) << k.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LevelsReadOnlyTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("SingleUser") : std::string("Shared");
                         });

// ---- Refresh of the view ------------------------------------------------------------------

class FakeLevelsView : public TLevelsView {
 public:
  bool shown = true, cardRows = true;
  std::vector<std::string> log;
  bool LevelsGridShown() override { return shown; }
  bool CardGridHasRows() override { return cardRows; }
  void RefreshLevelsGrid() override {
    int rows = 0;
    for (int r = BFTop(kTabWork); r == 0; r = BFNext(kTabWork)) ++rows;
    lastRows = rows;
    log.push_back("refresh " + std::to_string(rows));
  }
  int LevelsGridRowCount() override { return lastRows; }
  void ShowTotalsStrip(bool show) override { log.push_back(show ? "show" : "hide"); }
  void FillTotalsStrip() override { log.push_back("fill"); }
  int lastRows = 0;
};

TEST_F(LevelsTest, RefreshShowsTotalsOnlyWithRows) {
  Data(kTwoWarehouseCard);
  OpenCardGrid(100, 1);
  OpenLevelsGrid();
  FakeLevelsView view;
  RefreshLevels(view, "Default", {});
  EXPECT_EQ(view.log, (std::vector<std::string>{"refresh 2", "show", "fill"}));

  view.log.clear();
  RefreshLevels(view, "SKLAD1", {"7"});
  EXPECT_EQ(view.log, (std::vector<std::string>{"refresh 0", "refresh 0", "hide"}));
  EXPECT_EQ(BFRecCount(kTabWork), 0);

  // A hidden levels grid is not recomputed.
  RefreshLevels(view, "Default", {});
  view.log.clear();
  view.shown = false;
  RefreshLevels(view, "SKLAD1", {"7"});
  EXPECT_TRUE(view.log.empty());
  EXPECT_EQ(BFRecCount(kTabWork), 3);
}

TEST(LevelsTexts, CzechConstantsAreCp1250OfTheirText) {
  EXPECT_EQ(std::string(kTotalRowName), Cp("Celkem za povolené sklady"));
  EXPECT_EQ(std::string(kMsgCannotAppendWorkRow), Cp("Nelze přidat záznam do pomocné databáze!"));
  EXPECT_EQ(std::string(kMsgCannotEmptyWorkTable), Cp("Nelze vyprázdnit pomocnou databázi!"));
}

}  // namespace
