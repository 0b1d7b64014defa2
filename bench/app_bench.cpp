// The viewer's own work on a demo installation of about 1,000,000 "SkSezZas"
// records (lumora-tool's demo generator), against SQLite holding the same
// rows with the same columns and indexes, in the same run:
//   seek         one record of a card found by its number (index "Cislo");
//   screen       a screen of 30 rows of warehouse 3 in the order of the
//                index "Sklad"+"Popis" through the card filter, from a seek
//                to a random row of that warehouse;
//   first screen the same from the top of the table (the filter refuses the
//                rows of warehouses 1 and 2 one by one; SQL needs no filter);
//   card change  ComputeStockLevels for a card that lies in all 5 warehouses:
//                the work table emptied and refilled (5 rows and the total).
//   grid ...     the card grid's model (BFBrowser, 30 whole rows) through the
//                card filter with its range methods: opened on the last
//                warehouse, End, Home, page down, page up, one row down
//                (the page scrolled by a row), index switch and seek;
//                SQLite runs the keyset queries that give the same rows.
// Each single-user (engine network mode 0; SQLite exclusive locking) and
// multi-user (mode 2, a read lock per engine read; SQLite normal locking,
// a shared lock per statement). At the end a table of ratios and the peak
// memory of each side.
//
// The demo and the SQLite database are generated once into
// LUMORA_BENCH_DEMO (default: bench-demo beside the build's bin folder) by
// child processes, so their memory does not count; LUMORA_BENCH_CARDS sets
// the number of cards (default 405000, which gives about 1,000,000 records);
// LUMORA_BENCH_PAGE_BUFFERS the engine's page buffers (default: the program's).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BFBase_Native.h"
#include "Browmain.h"
#include "DemoInstall.h"
#include "LumoraLevels.h"
#include "LumoraTables.h"
#include "Platform.h"
#include "QuietBrowserHost.h"
#include "VexUtilCfg.h"
#include "bfbase.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWarehouse = 3;  // the warehouse the screens show
constexpr int kScreenRows = 30;

// ---- Setup ---------------------------------------------------------------------------

std::string Env(const char* name, const std::string& deflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : deflt;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "lumora-bench-app: %s\n", what.c_str());
  std::exit(1);
}

// Runs fn in a child process (its memory stays out of the figures).
void InChild(const std::function<bool()>& fn, const std::string& what) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(what + " failed");
}

struct Setup {
  std::string dataDir;  // demo data directory, with "/"
  std::string agenda;   // dataDir + "Agenda.001/"
  std::string sqlite;   // the SQLite database
  std::string progDir;  // work tables go to progDir + "Tmp/"
  int64_t records = 0;
  std::vector<int32_t> cards;                 // random card numbers
  std::vector<int32_t> fullCards;             // cards in all 5 warehouses
  std::map<int32_t, int32_t> fullCardRecord;  // their record in warehouse 3
  std::vector<std::string> popis;             // random "Popis" of warehouse 3 (UTF-8)
  std::vector<std::string> popisCp;           // the same in code page 1250
};

sqlite3* OpenSqlite(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) Die("cannot open " + path);
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
    Die("sqlite: " + std::string(err ? err : "?") + " in " + sql);
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    Die("sqlite: " + std::string(sqlite3_errmsg(db)) + " in " + sql);
  return st;
}

std::string Quote(const std::string& cpName) { return "\"" + plat::Cp1250ToUtf8(cpName) + "\""; }

// Copies a table of the demo into SQLite: same columns (integers, reals,
// text in UTF-8, memo numbers), rowid = record number, same indexes.
bool CopyTable(sqlite3* db, TBFTable t, const std::string& name) {
  const int n = BFFieldCount(t);
  std::string cols = "rid INTEGER PRIMARY KEY", marks = "?";
  for (int f = 0; f < n; ++f) {
    const char type = BFFieldType(t, static_cast<uint8_t>(f));
    const char* sqlType = type == 'C' ? "TEXT" : (type == 'E' || type == 'R') ? "REAL" : "INTEGER";
    cols += ", " + Quote(BFFieldName(t, static_cast<uint8_t>(f))) + " " + sqlType;
    marks += ",?";
  }
  Exec(db, "CREATE TABLE " + name + "(" + cols + ")");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO " + name + " VALUES(" + marks + ")");
  Exec(db, "BEGIN");
  BFSetIdx(t, kBFNoIndex);
  for (int r = BFTop(t); r == 0; r = BFNext(t)) {
    sqlite3_bind_int64(ins, 1, BFRecNo(t));
    for (int f = 0; f < n; ++f) {
      const auto fn = static_cast<uint8_t>(f);
      const char type = BFFieldType(t, fn);
      if (type == 'C') {
        const std::string s = plat::Cp1250ToUtf8(BFGetStr(t, fn));
        sqlite3_bind_text(ins, f + 2, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      } else if (type == 'E' || type == 'R') {
        sqlite3_bind_double(ins, f + 2, static_cast<double>(BFGetExt(t, fn)));
      } else {
        sqlite3_bind_int64(ins, f + 2, BFGetInt(t, fn));
      }
    }
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  for (int i = 0; i < BFIndexCount(t); ++i) {
    std::string keys;
    for (unsigned char f : BFIndexFields(t, static_cast<uint8_t>(i)))
      keys += (keys.empty() ? "" : ", ") + Quote(BFFieldName(t, f));
    Exec(db, std::string("CREATE ") + (BFIndexDup(t, static_cast<uint8_t>(i)) ? "" : "UNIQUE ") + "INDEX " +
                 name + "_" + std::to_string(i) + " ON " + name + "(" + keys + ")");
  }
  return true;
}

bool BuildSqlite(const Setup& s) {
  const std::string tmp = s.sqlite + ".part";
  fs::remove(tmp);
  sqlite3* db = OpenSqlite(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Exec(db, "PRAGMA journal_mode=OFF");
  Exec(db, "PRAGMA synchronous=OFF");
  if (BFInit(0, 4) != 0) return false;
  BFAssign(0, s.agenda + "SkSezZas", nullptr);
  BFAssign(1, s.agenda + "SkSezSkl", nullptr);
  if (BFOpen(0) != 0 || BFOpen(1) != 0) return false;
  const bool ok = CopyTable(db, 0, "SkSezZas") && CopyTable(db, 1, "SkSezSkl");
  BFDone();
  Exec(db, "ANALYZE");
  sqlite3_close(db);
  if (ok) fs::rename(tmp, s.sqlite);
  return ok;
}

const Setup& TheSetup() {
  static Setup s = [] {
    Setup s;
    const std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string root = Env("LUMORA_BENCH_DEMO", bin + "/../bench-demo");
    const int cards = std::stoi(Env("LUMORA_BENCH_CARDS", "405000"));
    s.dataDir = root + "/data/";
    s.agenda = s.dataDir + "Agenda.001/";
    s.sqlite = root + "/bench.sqlite";
    s.progDir = root + "/program/";
    fs::create_directories(s.progDir + "Tmp");
    if (!fs::exists(s.agenda + "SkSezZas.DAT")) {
      std::fprintf(stderr, "Writing the demo installation (%d cards) to %s ...\n", cards, s.dataDir.c_str());
      fs::remove_all(s.dataDir);
      InChild(
          [&] {
            tool::TDemoOptions o;
            o.dir = s.dataDir;
            o.cards = cards;
            o.warehouses = 5;
            tool::TDemoStats st;
            std::string err;
            if (!tool::WriteDemo(o, st, err)) std::fprintf(stderr, "%s\n", err.c_str());
            return err.empty();
          },
          "the demo installation");
    }
    if (!fs::exists(s.sqlite)) {
      std::fprintf(stderr, "Copying it into SQLite (%s) ...\n", s.sqlite.c_str());
      InChild([&] { return BuildSqlite(s); }, "the SQLite copy");
    }
    // Random cards, cards in all five warehouses and screen positions.
    sqlite3* db = OpenSqlite(s.sqlite, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = Prepare(db, "SELECT COUNT(*), MAX(rid) FROM SkSezZas");
    sqlite3_step(st);
    s.records = sqlite3_column_int64(st, 0);
    const int64_t maxRid = sqlite3_column_int64(st, 1);
    sqlite3_finalize(st);
    std::mt19937 rng(2024);
    st = Prepare(db, "SELECT Cislo, Sklad, Popis FROM SkSezZas WHERE rid = ?");
    while (s.cards.size() < 5000 || s.popis.size() < 2000) {
      sqlite3_bind_int64(st, 1, 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(maxRid)));
      if (sqlite3_step(st) == SQLITE_ROW) {
        s.cards.push_back(sqlite3_column_int(st, 0));
        const std::string p = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        if (sqlite3_column_int(st, 1) == kWarehouse && !p.empty() && s.popis.size() < 2000) {
          s.popis.push_back(p);
          s.popisCp.push_back(plat::Utf8ToCp1250(p));
        }
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    st = Prepare(db,
                 "SELECT z.Cislo, z.rid FROM SkSezZas z WHERE z.Sklad = ?1 AND z.Popis <> '' AND "
                 "(SELECT COUNT(*) FROM SkSezZas y WHERE y.Cislo = z.Cislo) = 5 LIMIT 3000");
    sqlite3_bind_int(st, 1, kWarehouse);
    while (sqlite3_step(st) == SQLITE_ROW) {
      s.fullCards.push_back(sqlite3_column_int(st, 0));
      s.fullCardRecord[sqlite3_column_int(st, 0)] = sqlite3_column_int(st, 1);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::shuffle(s.fullCards.begin(), s.fullCards.end(), rng);
    if (s.fullCards.empty()) Die("no card lies in all 5 warehouses");
    std::fprintf(stderr, "Demo: %lld SkSezZas records; %zu cards sampled in all 5 warehouses\n",
                 static_cast<long long>(s.records), s.fullCards.size());
    return s;
  }();
  return s;
}

// ---- Figures -----------------------------------------------------------------------------

struct Figures {
  std::map<std::string, double> engineNs, sqliteNs;
  long enginePeakKb = 0, sqlitePeakKb = 0;
};
Figures& Fig() {
  static auto* f = new Figures();  // outlives the summary
  return *f;
}

long PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
// Starts a new peak (Linux: "5" into clear_refs resets VmHWM).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const char* ModeName(int64_t mode) { return mode == 0 ? "single-user" : "multi-user"; }

void Note(benchmark::State& state, bool engine, const std::string& op, double ns) {
  const std::string key = op + "/" + ModeName(state.range(0));
  (engine ? Fig().engineNs : Fig().sqliteNs)[key] = ns;
  state.counters["us_per_op"] = ns / 1000;
  if (!engine) {
    auto it = Fig().engineNs.find(key);
    if (it != Fig().engineNs.end()) state.counters["engine_x"] = it->second / ns;
  }
  long& peak = engine ? Fig().enginePeakKb : Fig().sqlitePeakKb;
  peak = std::max(peak, PeakKb());
}

// The measuring loop of every benchmark below: one(i) does the i-th
// operation, returns the nanoseconds of the part that counts and names a
// failure in err.
template <class Op>
void Timed(benchmark::State& state, bool engine, const char* op, Op&& one) {
  size_t i = 0;
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const char* err = nullptr;
    const double ns = one(i++, err);
    if (err) state.SkipWithError(err);
    state.SetIterationTime(ns / 1e9);
    total += ns;
    ++n;
  }
  Note(state, engine, op, n ? total / static_cast<double>(n) : 0);
}

double NsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

struct Summary {
  ~Summary() {
    const Figures& f = Fig();
    if (f.engineNs.empty()) return;
    std::printf("\n%-14s %-12s %14s %14s %14s\n", "operation", "mode", "engine us/op", "sqlite us/op",
                "engine/sqlite");
    for (const auto& [key, e] : f.engineNs) {
      const size_t slash = key.rfind('/');
      auto it = f.sqliteNs.find(key);
      if (it == f.sqliteNs.end()) {
        std::printf("%-14s %-12s %14.2f %14s %14s\n", key.substr(0, slash).c_str(),
                    key.substr(slash + 1).c_str(), e / 1000, "-", "-");
      } else {
        std::printf("%-14s %-12s %14.2f %14.2f %14.2f\n", key.substr(0, slash).c_str(),
                    key.substr(slash + 1).c_str(), e / 1000, it->second / 1000, e / it->second);
      }
    }
    std::printf(
        "peak memory (VmHWM): engine side %.1f MB (%d page buffers, %.1f MB reserved), SQLite side %.1f MB; "
        "%lld "
        "SkSezZas records\n",
        f.enginePeakKb / 1024.0, static_cast<int>(BFPageBuffers),
        BFPageBuffers * static_cast<double>(kFilerBufferSpacing) / (1024.0 * 1024.0), f.sqlitePeakKb / 1024.0,
        static_cast<long long>(TheSetup().records));
  }
} gSummary;

// ---- Engine side ---------------------------------------------------------------------------

struct EngineState {
  int mode = -1;
  uint8_t idxCislo = kBFNoIndex, idxSkladPopis = kBFNoIndex;
  uint8_t fPopis = 0, fSklad = 0;
};
EngineState& Eng() {
  static EngineState e;
  return e;
}

// The card filter of the card grid for one warehouse.
int CardFilter() {
  const EngineState& e = Eng();
  if (BFFieldPtr(kTabSkSezZas, e.fPopis)[0] == 0) return kBFReject;
  const int64_t sklad = BFGetInt(kTabSkSezZas, e.fSklad);
  if (sklad < kWarehouse) return kBFBeforeStart;
  if (sklad > kWarehouse) return kBFAfterEnd;
  return kBFAccept;
}

// The program's tables in the given network mode: Vexal's tables assigned,
// the work table created, "SkSezZas" open as the card grid has it.
void UseEngine(int mode) {
  EngineState& e = Eng();
  if (e.mode == mode) return;
  const Setup& s = TheSetup();
  if (e.mode >= 0) {
    DropWorkTable();
    BFDone();
  }
  if (Fig().engineNs.empty()) ResetPeak();
  // The program's default unless LUMORA_BENCH_PAGE_BUFFERS says otherwise.
  BFPageBuffers = std::stoi(Env("LUMORA_BENCH_PAGE_BUFFERS", std::to_string(kBFDefaultPageBuffers)));
  if (BFInit(mode, kTableSlots) != 0) Die("BFInit " + std::to_string(FilerError));
  TVexUtilConfig link;
  link.SetDataPath(s.dataDir);
  link.SetAgendaDir("Agenda.001");
  link.SetRokDir("Rok.001");
  if (!AssignTables(link, s.progDir)) Die("AssignTables " + std::to_string(FilerError));
  CreateWorkTable(s.progDir + "Tmp/");
  if (BFOpen(kTabSkSezZas) != 0) Die("open SkSezZas " + std::to_string(FilerError));
  e.idxCislo = IndexByFields(kTabSkSezZas, {fld::kCislo});
  e.idxSkladPopis = IndexByFields(kTabSkSezZas, {fld::kSklad, fld::kPopis});
  e.fPopis = FieldByName(kTabSkSezZas, fld::kPopis).No();
  e.fSklad = FieldByName(kTabSkSezZas, fld::kSklad).No();
  if (e.idxCislo == kBFNoIndex || e.idxSkladPopis == kBFNoIndex) Die("indexes missing");
  e.mode = mode;
}

// The card grid: index "Sklad"+"Popis", the card filter of warehouse 3.
// Standing on a row of warehouse 3 first spares installing the filter a
// walk from the top.
void CardGrid() {
  const EngineState& e = Eng();
  BFGo(kTabSkSezZas, TheSetup().fullCardRecord.begin()->second);
  if (BFGetIdx(kTabSkSezZas) != e.idxSkladPopis) BFSetIdx(kTabSkSezZas, e.idxSkladPopis);
  BFSetFilter(kTabSkSezZas, nullptr, CardFilter);
}

void BM_EngineSeek(benchmark::State& state) {
  UseEngine(static_cast<int>(state.range(0)));
  const Setup& s = TheSetup();
  BFSetFilter(kTabSkSezZas, nullptr, nullptr);
  BFSetIdx(kTabSkSezZas, Eng().idxCislo);
  Timed(state, true, "seek", [&](size_t i, const char*& err) {
    const int32_t card = s.cards[i % s.cards.size()];
    const auto t0 = Clock::now();
    int32_t rec = 0;
    const int grade = BFSeek(kTabSkSezZas, {TBFSeekValue::Int(card)}, 7, &rec);
    const double ns = NsSince(t0);
    if (grade != 7) err = "card not found";
    return ns;
  });
}

void BM_EngineScreen(benchmark::State& state) {
  UseEngine(static_cast<int>(state.range(0)));
  const Setup& s = TheSetup();
  CardGrid();
  Timed(state, true, "screen", [&](size_t i, const char*& err) {
    const std::string& popis = s.popisCp[i % s.popisCp.size()];
    const auto t0 = Clock::now();
    int rows = 0;
    int r = BFSeekFirst(kTabSkSezZas, {TBFSeekValue::Int(kWarehouse), TBFSeekValue::Str(popis)}) > 0 ? 0 : 1;
    for (; r == 0 && rows < kScreenRows; r = ++rows < kScreenRows ? BFNext(kTabSkSezZas) : 1)
      benchmark::DoNotOptimize(BFFieldPtr(kTabSkSezZas, Eng().fPopis));
    const double ns = NsSince(t0);
    if (rows == 0) err = "empty screen";
    return ns;
  });
}

void BM_EngineFirstScreen(benchmark::State& state) {
  UseEngine(static_cast<int>(state.range(0)));
  CardGrid();
  Timed(state, true, "first screen", [&](size_t, const char*& err) {
    const auto t0 = Clock::now();
    int rows = 0;
    for (int r = BFTop(kTabSkSezZas); r == 0 && rows < kScreenRows;
         r = ++rows < kScreenRows ? BFNext(kTabSkSezZas) : 1)
      benchmark::DoNotOptimize(BFFieldPtr(kTabSkSezZas, Eng().fPopis));
    const double ns = NsSince(t0);
    if (rows == 0) err = "empty screen";
    return ns;
  });
}

void BM_EngineCardChange(benchmark::State& state) {
  UseEngine(static_cast<int>(state.range(0)));
  const Setup& s = TheSetup();
  CardGrid();
  Timed(state, true, "card change", [&](size_t i, const char*& err) {
    const int32_t card = s.fullCards[i % s.fullCards.size()];
    // The card grid moves onto the card (not timed), then the levels.
    if (BFGo(kTabSkSezZas, s.fullCardRecord.at(card)) != 0) err = "card record refused";
    const auto t0 = Clock::now();
    const TLevelsResult res = ComputeStockLevels(true, kDefaultKonfig, {});
    const double ns = NsSince(t0);
    if (res.Rows != 5) err = "not 5 warehouse rows";
    return ns;
  });
}

// ---- SQLite side ------------------------------------------------------------------------

struct SqlState {
  sqlite3* db = nullptr;
  int mode = -1;
};
SqlState& Sql() {
  static SqlState q;
  return q;
}

// Mode 0: exclusive locking (the lock is kept); mode 2: normal locking (a
// shared lock taken and dropped per read, the page cache checked against
// the file's change counter, as the engine's change marks do).
sqlite3* UseSqlite(int mode) {
  SqlState& q = Sql();
  if (q.mode == mode) return q.db;
  if (q.db) sqlite3_close(q.db);
  if (Fig().sqliteNs.empty()) {
    // The engine's buffers would otherwise stay resident and count on
    // SQLite's side.
    if (Eng().mode >= 0) {
      DropWorkTable();
      BFDone();
      Eng().mode = -1;
#ifdef __GLIBC__
      malloc_trim(0);  // a freed block in the heap is not returned by itself
#endif
    }
    ResetPeak();
  }
  q.db = OpenSqlite(TheSetup().sqlite);
  Exec(q.db, mode == 0 ? "PRAGMA locking_mode=EXCLUSIVE" : "PRAGMA locking_mode=NORMAL");
  // The work table, as the program's: temporary, one index per sortable field.
  Exec(q.db,
       "CREATE TEMP TABLE work(CKmK INTEGER, Sklad INTEGER, NazevSkl TEXT, NazevMJ TEXT, Zasoba REAL, "
       "Objednano REAL, Rezervace REAL, KProdeji REAL, Predpok REAL, CelkProd REAL, Soucty INTEGER)");
  for (const char* c :
       {"CKmK", "Sklad", "NazevSkl", "Zasoba", "Objednano", "Rezervace", "KProdeji", "Predpok", "Soucty"})
    Exec(q.db, std::string("CREATE INDEX temp.work_") + c + " ON work(" + c + ")");
  q.mode = mode;
  return q.db;
}

void BM_SqliteSeek(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  const Setup& s = TheSetup();
  sqlite3_stmt* st = Prepare(db, "SELECT * FROM SkSezZas WHERE Cislo = ? ORDER BY Cislo LIMIT 1");
  const int cols = sqlite3_column_count(st);
  Timed(state, false, "seek", [&](size_t i, const char*& err) {
    const int32_t card = s.cards[i % s.cards.size()];
    const auto t0 = Clock::now();
    sqlite3_bind_int(st, 1, card);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found)
      for (int c = 0; c < cols; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(st, c));
    sqlite3_reset(st);
    const double ns = NsSince(t0);
    if (!found) err = "card not found";
    return ns;
  });
  sqlite3_finalize(st);
}

// A screen: the grid's rows, read whole as the engine reads them.
double SqliteScreen(sqlite3_stmt* st, const std::string& from, int& rows) {
  const auto t0 = Clock::now();
  sqlite3_bind_int(st, 1, kWarehouse);
  sqlite3_bind_text(st, 2, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
  const int cols = sqlite3_column_count(st);
  rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < cols; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(st, c));
    ++rows;
  }
  sqlite3_reset(st);
  return NsSince(t0);
}

const char* kScreenSql =
    "SELECT * FROM SkSezZas WHERE Sklad = ?1 AND Popis >= ?2 AND Popis <> '' ORDER BY Sklad, Popis LIMIT 30";

void BM_SqliteScreen(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  const Setup& s = TheSetup();
  sqlite3_stmt* st = Prepare(db, kScreenSql);
  Timed(state, false, "screen", [&](size_t i, const char*& err) {
    int rows = 0;
    const double ns = SqliteScreen(st, s.popis[i % s.popis.size()], rows);
    if (rows == 0) err = "empty screen";
    return ns;
  });
  sqlite3_finalize(st);
}

void BM_SqliteFirstScreen(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  sqlite3_stmt* st = Prepare(db, kScreenSql);
  Timed(state, false, "first screen", [&](size_t, const char*& err) {
    int rows = 0;
    const double ns = SqliteScreen(st, "", rows);
    if (rows != kScreenRows) err = "short screen";
    return ns;
  });
  sqlite3_finalize(st);
}

// ComputeStockLevels in SQL: the same reads and writes in one transaction.
void BM_SqliteCardChange(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  const Setup& s = TheSetup();
  sqlite3_stmt* empty = Prepare(db, "DELETE FROM temp.work");
  sqlite3_stmt* levels =
      Prepare(db, "SELECT Sklad, MJ, \"Zásoba\", \"Objednáno\", Rezervace FROM SkSezZas WHERE Cislo = ?");
  sqlite3_stmt* name = Prepare(db, "SELECT \"Název\" FROM SkSezSkl WHERE \"Číslo\" = ?");
  sqlite3_stmt* add =
      Prepare(db,
              "INSERT INTO temp.work(CKmK, Sklad, NazevSkl, NazevMJ, Zasoba, Objednano, Rezervace, "
              "KProdeji, Predpok, CelkProd, Soucty) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
  sqlite3_stmt* rows = Prepare(db, "SELECT rowid, Zasoba, Objednano, Rezervace FROM temp.work ORDER BY CKmK");
  sqlite3_stmt* setP = Prepare(db, "UPDATE temp.work SET CelkProd = ? WHERE rowid = ?");
  Timed(state, false, "card change", [&](size_t i, const char*& err) {
    const int32_t card = s.fullCards[i % s.fullCards.size()];
    const auto t0 = Clock::now();
    Exec(db, "BEGIN");
    sqlite3_step(empty);
    sqlite3_reset(empty);
    double p = 0;
    int count = 0;
    std::string mj;
    sqlite3_bind_int(levels, 1, card);
    while (sqlite3_step(levels) == SQLITE_ROW) {
      const int sklad = sqlite3_column_int(levels, 0);
      mj = reinterpret_cast<const char*>(sqlite3_column_text(levels, 1));
      const double z = sqlite3_column_double(levels, 2), o = sqlite3_column_double(levels, 3),
                   r = sqlite3_column_double(levels, 4);
      sqlite3_bind_int(name, 1, sklad);
      std::string nazev = sqlite3_step(name) == SQLITE_ROW
                              ? reinterpret_cast<const char*>(sqlite3_column_text(name, 0))
                              : "[sklad nenalezen]";
      sqlite3_reset(name);
      sqlite3_bind_int(add, 1, card);
      sqlite3_bind_int(add, 2, sklad);
      sqlite3_bind_text(add, 3, nazev.data(), static_cast<int>(nazev.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(add, 4, mj.data(), static_cast<int>(mj.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(add, 5, z);
      sqlite3_bind_double(add, 6, o);
      sqlite3_bind_double(add, 7, r);
      sqlite3_bind_double(add, 8, z - r);
      sqlite3_bind_double(add, 9, z - r + o);
      sqlite3_bind_double(add, 10, 0);
      sqlite3_bind_int(add, 11, 0);
      sqlite3_step(add);
      sqlite3_reset(add);
      p += z - r;
      ++count;
    }
    sqlite3_reset(levels);
    if (p < 0) p = 0;
    double sz = 0, so = 0, sr = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      sz += sqlite3_column_double(rows, 1);
      so += sqlite3_column_double(rows, 2);
      sr += sqlite3_column_double(rows, 3);
      sqlite3_bind_double(setP, 1, p);
      sqlite3_bind_int64(setP, 2, sqlite3_column_int64(rows, 0));
      sqlite3_step(setP);
      sqlite3_reset(setP);
    }
    sqlite3_reset(rows);
    sqlite3_bind_int(add, 1, 0);
    sqlite3_bind_int(add, 2, 0);
    sqlite3_bind_text(add, 3, "Celkem za povolené sklady", -1, SQLITE_STATIC);
    sqlite3_bind_text(add, 4, mj.data(), static_cast<int>(mj.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(add, 5, sz);
    sqlite3_bind_double(add, 6, so);
    sqlite3_bind_double(add, 7, sr);
    sqlite3_bind_double(add, 8, sz - sr);
    sqlite3_bind_double(add, 9, sz - sr + so);
    sqlite3_bind_double(add, 10, p);
    sqlite3_bind_int(add, 11, 1);
    sqlite3_step(add);
    sqlite3_reset(add);
    Exec(db, "COMMIT");
    const double ns = NsSince(t0);
    if (count != 5) err = "not 5 warehouse rows";
    return ns;
  });
  for (sqlite3_stmt* st : {empty, levels, name, add, rows, setP}) sqlite3_finalize(st);
}

// ---- The card grid --------------------------------------------------------------------

constexpr int32_t kLastWarehouse = 5;
constexpr int kGridRows = 30;                         // whole rows on the screen
constexpr int kGridHeight = 20 + 1 + 17 * kGridRows;  // and the cut-off one

int CardFilterOf(int32_t w) {
  const EngineState& e = Eng();
  if (BFFieldPtr(kTabSkSezZas, e.fPopis)[0] == 0) return kBFReject;
  const int64_t sklad = BFGetInt(kTabSkSezZas, e.fSklad);
  if (sklad < w) return kBFBeforeStart;
  if (sklad > w) return kBFAfterEnd;
  return kBFAccept;
}

// The card filter of warehouse w with its range at both ends (one index
// search for Home and End instead of a walk over the other warehouses).
void InstallCardRange(int32_t w) {
  BFSetFilter(
      kTabSkSezZas, [w] { return BFSeekRangeTop(kTabSkSezZas, {TBFSeekValue::Int(w)}); },
      [w] { return CardFilterOf(w); });
  BFSetCustomBot(kTabSkSezZas, [w] { return BFSeekRangeBot(kTabSkSezZas, {TBFSeekValue::Int(w)}); });
}

struct GridState {
  int mode = -1;
  apptest::TQuietBrowserHost host;
  std::unique_ptr<BFBrowser> b;
  uint8_t idxSkladCislo = kBFNoIndex;
  int popisCol = 1;
};
GridState& Grd() {
  static GridState g;
  return g;
}

// The card grid over "SkSezZas" as the main window sets it up (the eight
// columns, the two first index entries), index "Sklad"+"Popis", warehouse w.
BFBrowser& OpenGrid(int mode, int32_t w) {
  UseEngine(mode);
  GridState& g = Grd();
  if (g.mode != mode || !g.b) {
    g.b = std::make_unique<BFBrowser>(g.host);
    g.mode = mode;
  }
  BFBrowser& b = *g.b;
  b.Close();
  b.Table = kTabSkSezZas;
  const std::pair<const char*, const char*> cols[] = {{fld::kCislo, "\310\355slo"},
                                                      {fld::kPopis, "Popis z\341soby"},
                                                      {fld::kZkrat, "Zkratka"},
                                                      {fld::kUzivCode, "PLU"},
                                                      {fld::kKatalog, "Katalogov\351 \350\355slo"},
                                                      {fld::kBarCode, "\310\341rov\375 k\363d"},
                                                      {fld::kZasobaVx, "Z\341soba"},
                                                      {fld::kCena01, "Prodejn\355 cena"}};
  int cross = 0;
  for (const auto& [field, caption] : cols) {
    const uint8_t f = BFFieldNo(kTabSkSezZas, field);
    if (f != 255) b.AddColumn(kTabSkSezZas, f, cross, caption);
    ++cross;
  }
  g.idxSkladCislo = IndexByFields(kTabSkSezZas, {fld::kSklad, fld::kCislo});
  b.AddIndex(g.idxSkladCislo, "\310\355slo");
  b.AddIndex(Eng().idxSkladPopis, "Popis z\341soby");
  BFSetIdx(kTabSkSezZas, Eng().idxSkladPopis);
  InstallCardRange(w);
  b.Resize(kGridHeight);
  b.Open();
  for (int c = 0; c < b.ColumnCount(); ++c)
    if (b.ColumnFieldName(c) == fld::kPopis) g.popisCol = c;
  return b;
}

void BM_EngineGridOpen(benchmark::State& state) {
  BFBrowser& b = OpenGrid(static_cast<int>(state.range(0)), kWarehouse);
  Timed(state, true, "grid open last", [&](size_t i, const char*& err) {
    const int32_t w = i % 2 ? kWarehouse : kLastWarehouse;  // the focus moves between two warehouses
    const auto t0 = Clock::now();
    InstallCardRange(w);
    b.Refresh();
    const double ns = NsSince(t0);
    if (b.RowCount() != kGridRows + 1 || BFGetInt(kTabSkSezZas, Eng().fSklad) != w) err = "bad page";
    return ns;
  });
}

// End and Home alternately, each timed under its own name.
void GridEnds(benchmark::State& state, bool end) {
  BFBrowser& b = OpenGrid(static_cast<int>(state.range(0)), kWarehouse);
  Timed(state, true, end ? "grid end" : "grid home", [&](size_t, const char*& err) {
    end ? b.GoFirst() : b.GoLast();
    const auto t0 = Clock::now();
    end ? b.GoLast() : b.GoFirst();
    const double ns = NsSince(t0);
    if (!(end ? b.AtEnd() : b.AtBeginning())) err = "not at the end";
    return ns;
  });
}
void BM_EngineGridEnd(benchmark::State& state) { GridEnds(state, true); }
void BM_EngineGridHome(benchmark::State& state) { GridEnds(state, false); }

void GridPages(benchmark::State& state, bool down) {
  BFBrowser& b = OpenGrid(static_cast<int>(state.range(0)), kWarehouse);
  if (!down) b.GoLast();
  Timed(state, true, down ? "grid page down" : "grid page up", [&](size_t, const char*& err) {
    if (down ? b.RowCount() < kGridRows + 1 : b.AtBeginning()) down ? b.GoFirst() : b.GoLast();
    const int32_t before = b.CurrentRecord();
    const auto t0 = Clock::now();
    down ? b.PageDown() : b.PageUp();
    const double ns = NsSince(t0);
    if (b.CurrentRecord() == before) err = "did not move";
    return ns;
  });
}
void BM_EngineGridPageDown(benchmark::State& state) { GridPages(state, true); }
void BM_EngineGridPageUp(benchmark::State& state) { GridPages(state, false); }

void BM_EngineGridRowDown(benchmark::State& state) {
  BFBrowser& b = OpenGrid(static_cast<int>(state.range(0)), kWarehouse);
  Timed(state, true, "grid row down", [&](size_t, const char*& err) {
    if (b.AtEnd()) b.GoFirst();
    if (b.Row() != kGridRows - 1) b.MoveTo(kGridRows - 1);  // the last whole row: the page scrolls
    const int32_t before = b.CurrentRecord();
    const auto t0 = Clock::now();
    b.RowDown();
    const double ns = NsSince(t0);
    if (b.CurrentRecord() == before) err = "did not move";
    return ns;
  });
}

void BM_EngineGridIndexSwitch(benchmark::State& state) {
  BFBrowser& b = OpenGrid(static_cast<int>(state.range(0)), kWarehouse);
  const Setup& s = TheSetup();
  Timed(state, true, "grid index switch", [&](size_t i, const char*& err) {
    // A random card of the warehouse on row 0, in the order of "Popis".
    b.SelectIndex(Eng().idxSkladPopis);
    b.MoveTo(0);
    BFSeekFirst(kTabSkSezZas,
                {TBFSeekValue::Int(kWarehouse), TBFSeekValue::Str(s.popisCp[i % s.popisCp.size()])});
    b.Refresh();
    const int32_t rec = b.CurrentRecord();
    const auto t0 = Clock::now();
    b.SelectIndex(Grd().idxSkladCislo);
    const double ns = NsSince(t0);
    if (b.CurrentRecord() != rec || b.Row() != 0) err = "lost the card";
    return ns;
  });
}

void BM_EngineGridSeek(benchmark::State& state) {
  BFBrowser& b = OpenGrid(static_cast<int>(state.range(0)), kWarehouse);
  const Setup& s = TheSetup();
  b.OpenSeekPanel();
  Timed(state, true, "grid seek", [&](size_t i, const char*& err) {
    b.GoFirst();
    b.MoveTo(0);
    TSeekField f;
    f.Empty = false;
    f.Text = s.popisCp[(i * 7919) % s.popisCp.size()];
    b.SeekFieldChanged(Grd().popisCol, f);
    const auto t0 = Clock::now();
    b.Seek();
    const double ns = NsSince(t0);
    if (BFGetStr(kTabSkSezZas, Eng().fPopis) != f.Text) err = "not found";
    return ns;
  });
}

// SQLite: the keyset queries that give the grid's rows. Rows are read whole.
struct GridSql {
  sqlite3_stmt* first = nullptr;    // Home: the first page of a warehouse
  sqlite3_stmt* last = nullptr;     // End: the last page, backwards
  sqlite3_stmt* after = nullptr;    // page down / one row down: rows after a key
  sqlite3_stmt* before = nullptr;   // page up: rows before a key, backwards
  sqlite3_stmt* byCislo = nullptr;  // index switch: rows from a card in "Sklad"+"Cislo"
  sqlite3_stmt* seek = nullptr;     // seek: rows from a "Popis"
};

int ReadRows(sqlite3_stmt* st, std::string* lastPopis = nullptr, int64_t* lastRid = nullptr) {
  const int cols = sqlite3_column_count(st);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < cols; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(st, c));
    if (lastPopis) *lastPopis = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (lastRid) *lastRid = sqlite3_column_int64(st, 0);
    ++rows;
  }
  sqlite3_reset(st);
  return rows;
}

GridSql PrepareGrid(sqlite3* db) {
  const std::string cols = "SELECT rid, Popis, * FROM SkSezZas WHERE Sklad = ?1 AND Popis <> '' ";
  GridSql g;
  g.first = Prepare(db, cols + "ORDER BY Sklad, Popis, rid LIMIT 31");
  g.last = Prepare(db, cols + "ORDER BY Sklad DESC, Popis DESC, rid DESC LIMIT 30");
  g.after = Prepare(db, cols + "AND (Popis, rid) > (?2, ?3) ORDER BY Sklad, Popis, rid LIMIT ?4");
  g.before =
      Prepare(db, cols + "AND (Popis, rid) < (?2, ?3) ORDER BY Sklad DESC, Popis DESC, rid DESC LIMIT 30");
  g.byCislo = Prepare(db, cols + "AND Cislo >= ?2 ORDER BY Sklad, Cislo LIMIT 31");
  g.seek = Prepare(db, cols + "AND Popis >= ?2 ORDER BY Sklad, Popis, rid LIMIT 31");
  return g;
}

void FinalizeGrid(GridSql& g) {
  for (sqlite3_stmt* st : {g.first, g.last, g.after, g.before, g.byCislo, g.seek}) sqlite3_finalize(st);
}

void BM_SqliteGridOpen(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  GridSql g = PrepareGrid(db);
  Timed(state, false, "grid open last", [&](size_t i, const char*& err) {
    const int32_t w = i % 2 ? kWarehouse : kLastWarehouse;
    const auto t0 = Clock::now();
    sqlite3_bind_int(g.first, 1, w);
    const int rows = ReadRows(g.first);
    const double ns = NsSince(t0);
    if (rows != kGridRows + 1) err = "short page";
    return ns;
  });
  FinalizeGrid(g);
}

void SqliteGridEnds(benchmark::State& state, bool end) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  GridSql g = PrepareGrid(db);
  sqlite3_stmt* st = end ? g.last : g.first;
  Timed(state, false, end ? "grid end" : "grid home", [&](size_t, const char*& err) {
    const auto t0 = Clock::now();
    sqlite3_bind_int(st, 1, kWarehouse);
    const int rows = ReadRows(st);
    const double ns = NsSince(t0);
    if (rows < kGridRows) err = "short page";
    return ns;
  });
  FinalizeGrid(g);
}
void BM_SqliteGridEnd(benchmark::State& state) { SqliteGridEnds(state, true); }
void BM_SqliteGridHome(benchmark::State& state) { SqliteGridEnds(state, false); }

// Page down from the page's last row, page up from its first; one row down
// reads the one row after the last; each keyed by (Popis, rid).
void SqliteGridStep(benchmark::State& state, const char* op, bool down, int limit) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  GridSql g = PrepareGrid(db);
  const Setup& s = TheSetup();
  Timed(state, false, op, [&](size_t i, const char*& err) {
    const std::string& from = s.popis[i % s.popis.size()];
    sqlite3_stmt* st = down ? g.after : g.before;
    const auto t0 = Clock::now();
    sqlite3_bind_int(st, 1, kWarehouse);
    sqlite3_bind_text(st, 2, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 3, 0);
    if (down) sqlite3_bind_int(st, 4, limit);
    const int rows = ReadRows(st);
    const double ns = NsSince(t0);
    if (rows == 0) err = "nothing read";
    return ns;
  });
  FinalizeGrid(g);
}
void BM_SqliteGridPageDown(benchmark::State& state) {
  SqliteGridStep(state, "grid page down", true, kGridRows + 1);
}
void BM_SqliteGridPageUp(benchmark::State& state) { SqliteGridStep(state, "grid page up", false, kGridRows); }
void BM_SqliteGridRowDown(benchmark::State& state) { SqliteGridStep(state, "grid row down", true, 1); }

void BM_SqliteGridIndexSwitch(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  GridSql g = PrepareGrid(db);
  const Setup& s = TheSetup();
  Timed(state, false, "grid index switch", [&](size_t i, const char*& err) {
    const int32_t card = s.cards[i % s.cards.size()];
    const auto t0 = Clock::now();
    sqlite3_bind_int(g.byCislo, 1, kWarehouse);
    sqlite3_bind_int(g.byCislo, 2, card);
    const int rows = ReadRows(g.byCislo);
    const double ns = NsSince(t0);
    if (rows == 0) err = "nothing read";
    return ns;
  });
  FinalizeGrid(g);
}

void BM_SqliteGridSeek(benchmark::State& state) {
  sqlite3* db = UseSqlite(static_cast<int>(state.range(0)));
  GridSql g = PrepareGrid(db);
  const Setup& s = TheSetup();
  Timed(state, false, "grid seek", [&](size_t i, const char*& err) {
    const std::string& from = s.popis[(i * 7919) % s.popis.size()];
    const auto t0 = Clock::now();
    sqlite3_bind_int(g.seek, 1, kWarehouse);
    sqlite3_bind_text(g.seek, 2, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
    const int rows = ReadRows(g.seek);
    const double ns = NsSince(t0);
    if (rows == 0) err = "nothing read";
    return ns;
  });
  FinalizeGrid(g);
}

// Engine first (both modes), then SQLite: each side's peak memory apart.
#define MODES Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_EngineSeek)->MODES;
BENCHMARK(BM_EngineScreen)->MODES;
BENCHMARK(BM_EngineCardChange)->MODES;
BENCHMARK(BM_EngineFirstScreen)->MODES->Iterations(3);
BENCHMARK(BM_EngineGridOpen)->MODES;
BENCHMARK(BM_EngineGridEnd)->MODES;
BENCHMARK(BM_EngineGridHome)->MODES;
BENCHMARK(BM_EngineGridPageDown)->MODES;
BENCHMARK(BM_EngineGridPageUp)->MODES;
BENCHMARK(BM_EngineGridRowDown)->MODES;
BENCHMARK(BM_EngineGridIndexSwitch)->MODES;
BENCHMARK(BM_EngineGridSeek)->MODES;
BENCHMARK(BM_SqliteSeek)->MODES;
BENCHMARK(BM_SqliteScreen)->MODES;
BENCHMARK(BM_SqliteCardChange)->MODES;
BENCHMARK(BM_SqliteFirstScreen)->MODES;
BENCHMARK(BM_SqliteGridOpen)->MODES;
BENCHMARK(BM_SqliteGridEnd)->MODES;
BENCHMARK(BM_SqliteGridHome)->MODES;
BENCHMARK(BM_SqliteGridPageDown)->MODES;
BENCHMARK(BM_SqliteGridPageUp)->MODES;
BENCHMARK(BM_SqliteGridRowDown)->MODES;
BENCHMARK(BM_SqliteGridIndexSwitch)->MODES;
BENCHMARK(BM_SqliteGridSeek)->MODES;

}  // namespace
