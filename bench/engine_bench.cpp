// The storage engine against SQLite on the same job: a table of an L column
// and a C(30) column, indexed on L (unique) and on C(30)+L; inserts, exact
// finds, next and previous steps, for 10^5 and 10^6 records. Each SQLite
// benchmark reports engine_x = engine time / SQLite time for the same
// operation (below 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Filer.h"
#include "bfbase.h"

namespace {

using Clock = std::chrono::steady_clock;

// Creates one directory per process on the first call, using mkdtemp, and returns the same path
// after that. Every table file for both engines goes under it. If mkdtemp fails the run aborts,
// since nothing could be written.
std::string BenchDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/lumora-bench-XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d);
  }();
  return dir;
}

// At exit this removes the directory and all table files in it. The error_code overload stops a
// failure from throwing during static destruction.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    if (!BenchDir().empty()) std::filesystem::remove_all(BenchDir(), ec);
  }
} gCleanup;

// ns per operation of the engine, by "op/N", for the ratio.
std::map<std::string, double>& EngineNs() {
  static auto* m = new std::map<std::string, double>();  // outlives the summary
  return *m;
}

std::string Name(int i) {
  // 30 characters, many sharing prefixes: as item names do.
  char buf[40];
  // For a non-negative i this gives 24 characters, e.g. Name(1234) is "ITEM 00234-000001234-XYZ".
  // The resize pads it to 30 with spaces. The full i is included, so distinct values give distinct
  // names.
  std::snprintf(buf, sizeof buf, "ITEM %05d-%09d-XYZ", i % 1000, i);
  std::string s(buf);
  s.resize(30, ' ');
  return s;
}

// File names by kind and size (built without operator+, which GCC 12 warns
// about wrongly at -O2).
std::string Tagged(char kind, int n) {
  std::string s(1, kind);
  s.append(std::to_string(n));
  return s;
}

// 7919 is divisible by neither 2 nor 5, so multiplying by it mod 10^5 or 10^6 hits each value
// 0..n-1 exactly once. Keys are therefore unique but inserted out of order, e.g. i=13, n=100000
// gives 102947 % 100000 = 2947. The int64 product is needed because 999999*7919 overflows int32.
int32_t Value(int i, int n) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % n); }

// ---- Engine ---------------------------------------------------------------------

TKeyStr LKey(int32_t v) {
  // Flipping the sign bit and storing the bytes big-endian makes byte order match signed order.
  // For example, -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00, so -1 sorts first.
  uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  TKeyStr k;
  k.len = 4;
  k.b[0] = uint8_t(u >> 24);
  k.b[1] = uint8_t(u >> 16);
  k.b[2] = uint8_t(u >> 8);
  k.b[3] = uint8_t(u);
  return k;
}

// The C+L key is the 30 name bytes followed by the 4-byte L key, so it orders by name and then by
// value. s must hold at least 30 bytes, which Name guarantees.
TKeyStr CLKey(const std::string& s, int32_t v) {
  TKeyStr k = LKey(v);
  TKeyStr r;
  r.len = 34;
  std::memcpy(r.b, s.data(), 30);
  std::memcpy(r.b + 30, k.b, 4);
  return r;
}

// Holds one open table per size; n bounds the random lookups made against it.
struct EngineTable {
  TFileBlock* fb = nullptr;
  int n = 0;
  double insertNs = 0;
};

// The program's page buffers unless LUMORA_BENCH_PAGE_BUFFERS says otherwise.
void EnsureEngine() {
  // The variable is read on every call, but only the first call initializes the filer. The page
  // buffer count is therefore fixed by the first table built.
  const char* env = std::getenv("LUMORA_BENCH_PAGE_BUFFERS");
  if (!FilerInitialized()) FilerInit(0, env && *env ? std::atoi(env) : kBFDefaultPageBuffers);
}

// Builds a fresh table of n records; returns ns per insert (record + 2 keys).
double BuildEngine(EngineTable& t, int n, const std::string& name) {
  EnsureEngine();
  FilerExt = kFilerExtMain;
  std::vector<TFieldDef> f{FilerFieldDef("QTY", 'L'), FilerFieldDef("NAME", 'C', 30)};
  // Below, key 1 receives LKey and key 2 receives CLKey, in the same order as these index
  // definitions.
  std::vector<TIndexDef> k{FilerIndexDef({0}, false), FilerIndexDef({1, 0}, false)};
  uint8_t memo = 0;
  std::string path = BenchDir() + "/" + name;
  FbCreate(path, 2, f.data(), 0, k.data(), 2, memo);
  t.fb = FbOpen(path, false, false, false, false);
  if (!t.fb) std::abort();
  // The buffer is zeroed once and reused for every record. Only bytes 4..38 are rewritten each
  // time: the L value in native byte order at 4, a length byte of 30 at 8, and the name at 9.
  std::vector<uint8_t> rec(static_cast<size_t>(t.fb->recLen()), 0);
  // Creating and opening the file are left out of the timing, just as the schema setup is in
  // BuildSql.
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    int32_t v = Value(i, n);
    std::string s = Name(v);
    std::memcpy(&rec[4], &v, 4);
    rec[8] = 30;
    std::memcpy(&rec[9], s.data(), 30);
    int32_t r = FbAddRec(t.fb, rec.data());
    FbAddKey(t.fb, 1, r, LKey(v));
    FbAddKey(t.fb, 2, r, CLKey(s, v));
    // A failure on the record or on either key aborts the run rather than timing a partial table.
    if (!FilerOk) std::abort();
  }
  // The flush falls inside the timed span, so writing the pages out counts toward ns per insert,
  // as COMMIT does for SQLite.
  FbFlush(t.fb);
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
  t.n = n;
  return ns;
}

// Each size is built once under its own 'E' name and kept open for all later find and step
// benchmarks. The build happens before those benchmarks start their own clocks.
EngineTable& Engine(int n) {
  static std::map<int, EngineTable> tables;
  EngineTable& t = tables[n];
  if (!t.fb) t.insertNs = BuildEngine(t, n, Tagged('E', n));
  return t;
}

// The key is the op plus the size, e.g. "find L/100000". A later call with the same key overwrites
// the earlier figure.
void Record(benchmark::State& state, const std::string& op, double ns) {
  EngineNs()[op + "/" + std::to_string(state.range(0))] = ns;
  state.counters["ns_per_op"] = ns;
}

// Builds a separate 'I' table so the cached tables stay untouched, and closes it after timing. Its
// path has no ".db" suffix, so it does not clash with the SQLite insert file of the same size.
void BM_EngineInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double ns = 0;
  for (auto _ : state) {
    EngineTable t;
    ns = BuildEngine(t, n, Tagged('I', n));
    FbClose(t.fb);
  }
  Record(state, "insert", ns);
}

template <int Key>
void BM_EngineFind(benchmark::State& state) {
  EngineTable& t = Engine(static_cast<int>(state.range(0)));
  // Seed 1 gives BM_SqliteFind the same sequence, so both benchmarks look up the same keys. Every
  // value is below n and therefore present, because Value fills 0..n-1.
  std::mt19937 rng(1);
  int64_t ops = 0;
  // Uses its own clock so the ns per op can be stored for the ratio. The time includes building
  // the key in each iteration, which BM_SqliteFind also does.
  auto start = Clock::now();
  for (auto _ : state) {
    int32_t v = static_cast<int32_t>(rng() % static_cast<uint32_t>(t.n));
    TKeyStr k = Key == 1 ? LKey(v) : CLKey(Name(v), v);
    int32_t rec = 0;
    FbFindKey(t.fb, Key, rec, 0, k);
    if (!FilerOk) state.SkipWithError("not found");
    benchmark::DoNotOptimize(rec);
    ++ops;
  }
  Record(state, Key == 1 ? "find L" : "find C+L",
         std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(ops));
}

template <int Key, bool Forward>
void BM_EngineStep(benchmark::State& state) {
  EngineTable& t = Engine(static_cast<int>(state.range(0)));
  // Called once before timing, so it is not counted; the position then carries over from one
  // iteration to the next.
  FbClearKey(t.fb, Key);
  int32_t rec = 0;
  TKeyStr k;
  int64_t ops = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    if (Forward) FbNextKey(t.fb, Key, rec, k);
    else FbPrevKey(t.fb, Key, rec, k);
    benchmark::DoNotOptimize(rec);
    ++ops;
  }
  std::string op = std::string(Forward ? "next " : "prev ") + (Key == 1 ? "L" : "C+L");
  Record(state, op, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(ops));
}

// ---- SQLite -------------------------------------------------------------------------

struct SqlTable {
  sqlite3* db = nullptr;
  int n = 0;
};

// Any SQL error prints SQLite's message and aborts, so a failed schema or transaction step never
// produces a timing.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

double BuildSql(SqlTable& t, int n, const std::string& name) {
  std::string path = BenchDir() + "/" + name + ".db";
  // Deleting an old file first keeps CREATE TABLE from failing on a table left over from an
  // earlier run.
  std::filesystem::remove(path);
  if (sqlite3_open(path.c_str(), &t.db) != SQLITE_OK) std::abort();
  Exec(t.db, "CREATE TABLE t(qty INTEGER NOT NULL, name TEXT NOT NULL)");
  Exec(t.db, "CREATE UNIQUE INDEX t_qty ON t(qty)");
  Exec(t.db, "CREATE UNIQUE INDEX t_name ON t(name, qty)");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(t.db, "INSERT INTO t(qty, name) VALUES(?, ?)", -1, &ins, nullptr);
  auto start = Clock::now();
  // Timing starts before BEGIN and ends after COMMIT, so all n inserts share one transaction and
  // its commit is counted.
  Exec(t.db, "BEGIN");
  for (int i = 0; i < n; ++i) {
    int32_t v = Value(i, n);
    std::string s = Name(v);
    sqlite3_bind_int(ins, 1, v);
    // SQLITE_TRANSIENT makes SQLite copy the 30 bytes, because s is destroyed at the end of each
    // iteration.
    sqlite3_bind_text(ins, 2, s.data(), 30, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  Exec(t.db, "COMMIT");
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
  sqlite3_finalize(ins);
  t.n = n;
  return ns;
}

SqlTable& Sql(int n) {
  static std::map<int, SqlTable> tables;
  SqlTable& t = tables[n];
  // Like Engine, this builds each size once under an 'S' name and keeps the connection open. The
  // insert time it returns is discarded.
  if (!t.db) BuildSql(t, n, Tagged('S', n));
  return t;
}

std::map<std::string, double>& SqlNs() {
  static auto* m = new std::map<std::string, double>();  // outlives the summary
  return *m;
}

// The last (measured) run of each benchmark leaves its figures; the table of
// ratios is printed when the program ends.
struct Summary {
  ~Summary() {
    // Nothing is printed when no SQLite benchmark ran.
    if (SqlNs().empty()) return;
    std::printf("\n%-10s %9s %14s %14s %14s\n", "operation", "records", "engine ns/op", "sqlite ns/op",
                "engine/sqlite");
    // The map is ordered by key string, so rows come out by operation and then size ("100000"
    // sorts before "1000000"). Operations without an engine figure are skipped.
    for (const auto& [key, sql] : SqlNs()) {
      auto it = EngineNs().find(key);
      if (it == EngineNs().end()) continue;
      // Splitting at the last slash separates the op from the size, e.g. "find C+L/100000" gives
      // "find C+L" and "100000".
      size_t slash = key.rfind('/');
      std::printf("%-10s %9s %14.1f %14.1f %14.2f\n", key.substr(0, slash).c_str(),
                  key.substr(slash + 1).c_str(), it->second, sql, it->second / sql);
    }
  }
} gSummary;

// engine_x is set only if the engine benchmark with the same op and size already ran in this
// process. The sqlNs > 0 check avoids dividing by zero.
void Ratio(benchmark::State& state, const std::string& op, double sqlNs) {
  state.counters["ns_per_op"] = sqlNs;
  std::string key = op + "/" + std::to_string(state.range(0));
  SqlNs()[key] = sqlNs;
  auto it = EngineNs().find(key);
  if (it != EngineNs().end() && sqlNs > 0) state.counters["engine_x"] = it->second / sqlNs;
}

void BM_SqliteInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double ns = 0;
  for (auto _ : state) {
    SqlTable t;
    ns = BuildSql(t, n, Tagged('I', n));
    sqlite3_close(t.db);
  }
  Ratio(state, "insert", ns);
}

template <int Key>
void BM_SqliteFind(benchmark::State& state) {
  SqlTable& t = Sql(static_cast<int>(state.range(0)));
  sqlite3_stmt* st = nullptr;
  // The statement is prepared once, outside the timing; each iteration only binds, steps once and
  // resets.
  sqlite3_prepare_v2(
      t.db, Key == 1 ? "SELECT rowid FROM t WHERE qty = ?" : "SELECT rowid FROM t WHERE name = ? AND qty = ?",
      -1, &st, nullptr);
  std::mt19937 rng(1);
  int64_t ops = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    int32_t v = static_cast<int32_t>(rng() % static_cast<uint32_t>(t.n));
    if (Key == 1) {
      sqlite3_bind_int(st, 1, v);
    } else {
      std::string s = Name(v);
      sqlite3_bind_text(st, 1, s.data(), 30, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, v);
    }
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("not found");
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    ++ops;
  }
  sqlite3_finalize(st);
  Ratio(state, Key == 1 ? "find L" : "find C+L",
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(ops));
}

// A step is one sqlite3_step of a statement walking the index in order,
// restarted when it runs out, as the engine's step wraps around.
template <int Key, bool Forward>
void BM_SqliteStep(benchmark::State& state) {
  SqlTable& t = Sql(static_cast<int>(state.range(0)));
  // The orderings follow the column order of the two indexes. For prev both columns are reversed,
  // so the C+L walk mirrors key 2's order.
  const char* sql = Key == 1 ? (Forward ? "SELECT rowid, qty FROM t ORDER BY qty"
                                        : "SELECT rowid, qty FROM t ORDER BY qty DESC")
                             : (Forward ? "SELECT rowid, name, qty FROM t ORDER BY name, qty"
                                        : "SELECT rowid, name, qty FROM t ORDER BY name DESC, qty DESC");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(t.db, sql, -1, &st, nullptr);
  int64_t ops = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    // When the walk runs out the statement is reset, so a later step starts again from the first
    // row.
    if (sqlite3_step(st) != SQLITE_ROW) sqlite3_reset(st);
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    ++ops;
  }
  sqlite3_finalize(st);
  std::string op = std::string(Forward ? "next " : "prev ") + (Key == 1 ? "L" : "C+L");
  Ratio(state, op, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(ops));
}

#define SIZES Arg(100000)->Arg(1000000)

// Runs only one iteration, since each iteration builds a full table of n records. The figure used
// for the ratio is BuildEngine's ns per insert, not the library's time.
BENCHMARK(BM_EngineInsert)->SIZES->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->SIZES->Iterations(1)->Unit(benchmark::kMillisecond);
// Each engine benchmark is registered before its SQLite counterpart, and benchmarks run in
// registration order. That ordering ensures the engine figure exists when Ratio looks it up.
BENCHMARK_TEMPLATE(BM_EngineFind, 1)->SIZES;
BENCHMARK_TEMPLATE(BM_SqliteFind, 1)->SIZES;
BENCHMARK_TEMPLATE(BM_EngineFind, 2)->SIZES;
BENCHMARK_TEMPLATE(BM_SqliteFind, 2)->SIZES;
BENCHMARK_TEMPLATE(BM_EngineStep, 1, true)->SIZES;
BENCHMARK_TEMPLATE(BM_SqliteStep, 1, true)->SIZES;
BENCHMARK_TEMPLATE(BM_EngineStep, 1, false)->SIZES;
BENCHMARK_TEMPLATE(BM_SqliteStep, 1, false)->SIZES;
BENCHMARK_TEMPLATE(BM_EngineStep, 2, true)->SIZES;
BENCHMARK_TEMPLATE(BM_SqliteStep, 2, true)->SIZES;
BENCHMARK_TEMPLATE(BM_EngineStep, 2, false)->SIZES;
BENCHMARK_TEMPLATE(BM_SqliteStep, 2, false)->SIZES;

}  // namespace
