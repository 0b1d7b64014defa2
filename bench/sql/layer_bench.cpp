// The table layer on both back ends over the same 1,000 rows, as the grid
// uses it: a seek by name, and a 30-row screen (a seek, then 29 moves along
// the index). Native tables in a temporary folder, against the SQL back end
// through FreeTDS and TCP to the stand-in server. A fresh open before each
// run, so the SQL side starts with an empty row cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "BFBase_Sql.h"
#include "SqlConnect.h"
#include "StandInProcess.h"
#include "StationProcess.h"
#include "bfbase.h"

namespace {

constexpr int kRows = 1000;
constexpr TBFTable kT = 1;

std::string NameOf(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "Skladov\xE1 karta %04d", n);
  return buf;
}

// Rows are written in an order unlike the names' order.
std::string Name(int i) { return NameOf((i * 7919) % kRows); }

void Define() {
  BFDefField("Cislo", 'L');
  BFDefField("Nazev", 'C', 30);
  BFDefField("Cena", 'E');
  BFDefIndex({1}, true);
  BFDefIndex({0}, false);
}

// A model of the viewer's card change on three tables: stock records per
// card and warehouse, the warehouses, and a work table of the levels.
constexpr TBFTable kZas = 2, kSkl = 3, kWork = 4;
constexpr int kCards = 300, kWarehouses = 5;

void DefineZas() {
  BFDefField("Cislo", 'L');
  BFDefField("Sklad", 'L');
  BFDefField("Zasoba", 'E');
  BFDefIndex({0, 1}, false);
}
void DefineSkl() {
  BFDefField("Cislo", 'L');
  BFDefField("Nazev", 'C', 30);
  BFDefIndex({0}, false);
}
void DefineWork() {
  BFDefField("Sklad", 'L');
  BFDefField("Nazev", 'C', 30);
  BFDefField("Zasoba", 'E');
  BFDefIndex({0}, true);
}

struct TLayer {
  teststation::StationProcess server;
  std::string dir;

  TLayer() {
    const int port = sqltest::StartStandIn(server);
    if (port == 0) throw std::runtime_error("the stand-in did not start");
    BFSQLServer = "127.0.0.1," + std::to_string(port);
    BFSQLAuthentication = 1;
    BFSQLUser = "bench";
    BFSQLPassword = "bench";
    lumora::sql::SqlOdbcDriver = "FreeTDS";
    lumora::sql::SqlOdbcOptions = "TDS_Version=7.4;";
    lumora::sql::BFRegisterSqlBackend();
    dir = (std::filesystem::temp_directory_path() / ("lumora-bench-layer-" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    for (int mode : {0, 1}) {
      Open(mode);
      for (int i = 0; i < kRows; ++i) {
        BFClearBuffer(kT);
        BFSetInt(kT, 0, i);
        BFSetStr(kT, 1, Name(i));
        BFSetExt(kT, 2, i * 1.25L);
        if (BFAppend(kT) != 0) throw std::runtime_error("cannot write the bench table");
      }
      if (BFOpen(BFTables({kZas, kSkl, kWork})) != 0) throw std::runtime_error("cannot open the card tables");
      for (int w = 1; w <= kWarehouses; ++w) {
        BFClearBuffer(kSkl);
        BFSetInt(kSkl, 0, w);
        BFSetStr(kSkl, 1, "Sklad " + std::to_string(w));
        if (BFAppend(kSkl) != 0) throw std::runtime_error("cannot write the warehouses");
      }
      for (int c = 1; c <= kCards; ++c)
        for (int w = 1; w <= 1 + c % 3; ++w) {
          BFClearBuffer(kZas);
          BFSetInt(kZas, 0, c);
          BFSetInt(kZas, 1, (c + w) % kWarehouses + 1);
          BFSetExt(kZas, 2, c * 0.5L + w);
          if (BFAppend(kZas) != 0) throw std::runtime_error("cannot write the stock");
        }
      Close();
    }
  }
  ~TLayer() {
    server.Stop();
    std::filesystem::remove_all(dir);
  }
  void Open(int mode) {
    BFMode = mode;
    if (BFInit(2, 8) != 0) throw std::runtime_error("cannot start the table layer");
    BFAssign(kT, mode == 1 ? std::string("Vexal_Root..BENCH") : dir + "/BENCH", Define);
    BFAssign(kZas, mode == 1 ? std::string("Vexal_Root..ZAS") : dir + "/ZAS", DefineZas);
    BFAssign(kSkl, mode == 1 ? std::string("Vexal_Root..SKL") : dir + "/SKL", DefineSkl);
    BFAssign(kWork, mode == 1 ? std::string("Vexal_Root..WORK") : dir + "/WORK", DefineWork);
    if (BFOpen(kT) != 0) throw std::runtime_error("cannot open the bench table");
    BFSetIdx(kT, 0);
  }
  void Close() {
    BFDone();
    BFMode = 0;
  }
};

TLayer& Layer() {
  static TLayer layer;
  return layer;
}

void BM_LayerSeek(benchmark::State& state, int mode) {
  TLayer& l = Layer();
  l.Open(mode);
  int i = 0;
  for (auto _ : state) {
    if (BFSeek(kT, {TBFSeekValue::Str(Name(i++ % kRows))}, 7, nullptr) != 7) throw std::runtime_error("seek");
  }
  l.Close();
}

void BM_LayerScreen30(benchmark::State& state, int mode) {
  TLayer& l = Layer();
  l.Open(mode);
  int i = 0;
  for (auto _ : state) {
    if (BFSeek(kT, {TBFSeekValue::Str(NameOf((i++ * 13) % (kRows - 40)))}, 1, nullptr) < 1)
      throw std::runtime_error("seek");
    for (int k = 0; k < 29; ++k) BFNext(kT);
    benchmark::DoNotOptimize(BFGetInt(kT, 0));
  }
  state.SetItemsProcessed(state.iterations() * 30);
  l.Close();
}

// The card change: the three tables opened again (nested: positions kept),
// the work table emptied, the card's stock records sought and walked, each
// warehouse looked up and a row per warehouse and a total appended, the
// tables closed again.
void BM_LayerCardChange(benchmark::State& state, int mode) {
  TLayer& l = Layer();
  l.Open(mode);
  const std::string tables = BFTables({kZas, kSkl, kWork});
  if (BFOpen(tables) != 0) throw std::runtime_error("cannot open the card tables");
  int i = 0;
  for (auto _ : state) {
    const int32_t card = 1 + (i++ * 37) % kCards;
    if (BFOpen(tables) != 0) throw std::runtime_error("open");
    if (BFDeleteAll(kWork) < 0) throw std::runtime_error("empty the work table");
    long double total = 0;
    int rows = 0;
    for (int r = BFSeekFirst(kZas, {TBFSeekValue::Int(card)}) == 7 ? 0 : 1;
         r == 0 && BFGetInt(kZas, 0) == card; r = BFNext(kZas)) {
      const int64_t sklad = BFGetInt(kZas, 1);
      if (BFSeekFirst(kSkl, {TBFSeekValue::Int(static_cast<int32_t>(sklad))}) != 7)
        throw std::runtime_error("warehouse");
      BFClearBuffer(kWork);
      BFSetInt(kWork, 0, sklad);
      BFSetStr(kWork, 1, BFGetStr(kSkl, 1));
      BFSetExt(kWork, 2, BFGetExt(kZas, 2));
      total += BFGetExt(kZas, 2);
      if (BFAppend(kWork) != 0) throw std::runtime_error("append");
      ++rows;
    }
    BFClearBuffer(kWork);
    BFSetInt(kWork, 0, 9999);
    BFSetExt(kWork, 2, total);
    if (rows == 0 || BFAppend(kWork) != 0) throw std::runtime_error("total");
    BFClose(tables);
  }
  BFClose(tables);
  l.Close();
}

}  // namespace

BENCHMARK_CAPTURE(BM_LayerSeek, native, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LayerSeek, sql_standin, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LayerScreen30, native, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LayerScreen30, sql_standin, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LayerCardChange, native, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LayerCardChange, sql_standin, 1)->Unit(benchmark::kMicrosecond);
