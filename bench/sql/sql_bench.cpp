// The cost of the SQL path: one round trip (a one-row select by row id) and a
// 100-row fetch through our ODBC layer, to the stand-in server over FreeTDS
// and TCP, and the same statements through SQLite's ODBC driver in process.
// The stand-in is Python on SQLite, so the TDS figures are the stand-in's
// cost as much as the driver's: they bound what the tests cost, not what a
// real SQL Server would answer in.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "AdoOdbc.h"
#include "StandInProcess.h"
#include "StationProcess.h"

using namespace lumora::sql;

namespace {

constexpr int kRows = 1000;

struct TPath {
  teststation::StationProcess server;
  TAdoConnection tds;
  TAdoConnection lite;
  std::string liteFile;

  TPath() {
    const int port = sqltest::StartStandIn(server);
    if (port == 0) throw std::runtime_error("the stand-in did not start");
    tds.Open("Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(port) +
             "};UID={bench};PWD={bench};Database={Vexal};TDS_Version=7.4;");
    liteFile =
        (std::filesystem::temp_directory_path() / ("lumora-bench-sql-" + std::to_string(getpid()) + ".db"))
            .string();
    std::filesystem::remove(liteFile);
    lite.Open("Driver=SQLite3;Database=" + liteFile + ";");  // a temporary path of ours: no quoting needed

    tds.Execute(
        "create table [Vexal_Root].dbo.[BENCH] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT [RDB$PK_BENCH] "
        "PRIMARY "
        "KEY CLUSTERED ,[Cislo] int NOT NULL default 0,[Nazev] varchar(40) NOT NULL default '',[Cena] "
        "numeric "
        "(20,4) NOT NULL default 0,[Datum] datetime NOT NULL default '01.01.1900',LockID int NULL)");
    lite.Execute(
        "create table BENCH (RowID integer primary key autoincrement, Cislo int not null default 0, Nazev "
        "varchar(40) not null default '', Cena numeric(20,4) not null default 0, Datum timestamp, LockID "
        "int)");
    std::string batch;
    lite.Execute("begin");
    for (int i = 1; i <= kRows; ++i) {
      std::string values =
          std::to_string(i) + ",'Skladov\xE1 karta " + std::to_string(i) + "'," + std::to_string(i) + ".25";
      batch += " insert into [Vexal_Root]..[BENCH] ([Cislo],[Nazev],[Cena],[Datum]) values (" + values +
               ",'3-15-2024')";
      lite.Execute("insert into BENCH (Cislo, Nazev, Cena, Datum) values (" + values +
                   ",'2024-03-15 00:00:00')");
    }
    lite.Execute("commit");
    tds.Execute(batch);
  }
  ~TPath() {
    tds.Close();
    lite.Close();
    server.Stop();
    std::filesystem::remove(liteFile);
  }
};

TPath& Path() {
  static TPath path;
  return path;
}

void Check(TAdoRecordset& rs, int64_t rows) {
  if (rs.RecordCount() != rows) throw std::runtime_error("wrong row count");
}

void BM_RoundTrip(benchmark::State& state, bool viaTds) {
  TPath& p = Path();
  int i = 0;
  for (auto _ : state) {
    int id = 1 + (i++ * 7919) % kRows;
    auto rs =
        viaTds
            ? p.tds.Execute("Select * from [Vexal_Root]..[BENCH] where ( rowid = " + std::to_string(id) + ")")
            : p.lite.Execute("Select * from BENCH where ( rowid = " + std::to_string(id) + ")");
    Check(*rs, 1);
    benchmark::DoNotOptimize(rs->Fields("Nazev").Value.AsText());
  }
}

void BM_Fetch100(benchmark::State& state, bool viaTds) {
  TPath& p = Path();
  int i = 0;
  for (auto _ : state) {
    int from = (i++ * 131) % (kRows - 100);
    auto rs = viaTds ? p.tds.Execute("select top 100 * from [Vexal_Root]..[BENCH] where RowID > " +
                                     std::to_string(from) + " ORDER BY RowID ASC ")
                     : p.lite.Execute("select * from BENCH where RowID > " + std::to_string(from) +
                                      " ORDER BY RowID ASC limit 100");
    Check(*rs, 100);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

}  // namespace

BENCHMARK_CAPTURE(BM_RoundTrip, tds_standin, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RoundTrip, sqlite_odbc, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Fetch100, tds_standin, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Fetch100, sqlite_odbc, false)->Unit(benchmark::kMicrosecond);
