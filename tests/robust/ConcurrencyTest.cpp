// Several stations (processes) in multi-user mode read, seek and write the
// same two tables for a bounded time. Each station writes only rows of its
// own (appends, puts, deletes) and reads everyone's; every row carries a
// check value over its fields, so a row read half-written shows up, and a
// walk along an index must see its keys in order. At the end the tables
// verify and hold exactly the rows the stations reported as stored.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>

#include "BFFields.h"
#include "NumKey32.h"
#include "Platform.h"
#include "RobustUtil.h"

namespace robust {
namespace {

constexpr int kTables = 2;
constexpr int32_t kStationRange = 1000000;  // station s owns Cislo s*range+1..

uint32_t Check(const Row& r) {
  uint32_t h = 2166136261u;
  auto mix = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
  };
  unsigned char e[10];
  ExtToBytes(r.cena, e);
  mix(&r.cislo, 4);
  mix(r.nazev.data(), r.nazev.size());
  mix(e, 10);
  mix(&r.kod, 4);
  return h;
}

// A row whose Popis holds its version and the check value of its other fields.
Row StampedRow(std::mt19937& rng, int32_t cislo, int version) {
  Row r = RandomRow(rng, cislo);
  r.popis = "v" + std::to_string(version) + " h" + std::to_string(Check(r));
  return r;
}

bool Intact(const Row& r) {
  const size_t h = r.popis.find(" h");
  return h != std::string::npos && r.popis.substr(h + 2) == std::to_string(Check(r));
}

void Say(const std::string& line) {
  std::string l = line + "\n";
  (void)!write(1, l.data(), l.size());
}

struct Stats {
  long appends = 0, puts = 0, deletes = 0, reads = 0, walks = 0, seeks = 0, changed = 0;
  long torn = 0, disorder = 0, stale = 0, failures = 0;
};

}  // namespace

int StationMain(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string dir = argv[0];
  const int station = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  std::mt19937 rng(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (BFInit(2, 8) != 0) return 1;
  for (int t = 0; t < kTables; ++t) {
    if (BFAssign(static_cast<TBFTable>(t), dir + "T" + std::to_string(t), DefineTestTable) != 0 ||
        BFOpen(static_cast<TBFTable>(t)) != 0) {
      Say("E open " + std::to_string(FilerError));
      return 1;
    }
  }
  Say("R");
  Rows own[kTables];
  int32_t next = station * kStationRange + 1;
  int version = 0;
  Stats st;
  auto fail = [&](const std::string& what, int res) {
    ++st.failures;
    Say("E " + what + " " + std::to_string(res) + " " + std::to_string(FilerError));
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto t = static_cast<TBFTable>(rng() % kTables);
    Rows& mine = own[t];
    const unsigned dice = rng() % 100;
    if (dice < 22 || mine.size() < 5) {
      Row r = StampedRow(rng, next++, ++version);
      SetRow(t, r);
      const int res = BFAppend(t);
      if (res != 0) fail("append", res);
      else mine[r.cislo] = r, ++st.appends;
    } else if (dice < 40) {
      auto it = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
      if (!FindCislo(t, it->first)) {
        fail("find own " + std::to_string(it->first), 0);
        continue;
      }
      if (!(GetRow(t) == it->second)) ++st.stale;
      Row r = StampedRow(rng, it->first, ++version);
      SetRow(t, r);
      const int res = BFPut(t);
      if (res != 0) fail("put", res);
      else it->second = r, ++st.puts;
    } else if (dice < 50) {
      auto it = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
      if (!FindCislo(t, it->first)) {
        fail("find own " + std::to_string(it->first), 0);
        continue;
      }
      const int res = BFDelete(t);
      if (res != 0 && res != 1) fail("delete", res);
      else mine.erase(it), ++st.deletes;
    } else if (dice < 75) {
      // A walk of up to 60 rows along a random index, either way.
      const uint8_t idx = static_cast<uint8_t>(rng() % 4);
      if (BFSetIdx(t, idx) == 255) {
        fail("setidx", 255);
        continue;
      }
      const bool forward = rng() % 2;
      int r = forward ? BFTop(t) : BFBot(t);
      const TFileBlock* fb = BFTableFb(t);
      std::string last;
      bool lastOwn = false;
      for (int i = 0; i < 60 && r == 0; ++i) {
        const Row row = GetRow(t);
        ++st.reads;
        if (!Intact(row)) ++st.torn;
        // The key of this row in the current index, from the edit buffer.
        const TKeyStr key = BFBuildKey(fb, fb->edit.data(), idx + 1);
        const std::string k = key.str();
        // The index step and the record read are two engine operations, each
        // under its own read lock: another station may rewrite the record in
        // between, so its key can differ from the entry the walk stood on.
        // Rows of this station change only here, so two of them in a row
        // must be in key order.
        const bool own = row.cislo / kStationRange == station;
        if (own && lastOwn && (forward ? k < last : k > last)) ++st.disorder;
        if (own && mine.count(row.cislo) && !(mine[row.cislo] == row)) ++st.stale;
        last = k;
        lastOwn = own;
        r = forward ? BFNext(t) : BFPrev(t);
      }
      // -1 without an error: the row the walk stood on was deleted by its
      // owner just as the walk reached the end; the layer says so this way.
      if (r < 0 && FilerError != 0) fail("walk", r);
      ++st.walks;
    } else if (dice < 97) {
      // A seek of someone's row: own rows must read exactly as written.
      const int32_t owner = 1 + static_cast<int32_t>(rng() % 8);
      const int32_t c = owner == station && !mine.empty()
                            ? std::next(mine.begin(), static_cast<long>(rng() % mine.size()))->first
                            : owner * kStationRange + 1 + static_cast<int32_t>(rng() % 400);
      ++st.seeks;
      if (FindCislo(t, c)) {
        const Row row = GetRow(t);
        ++st.reads;
        if (!Intact(row)) ++st.torn;
        if (owner == station && !(mine.count(c) && mine[c] == row)) ++st.stale;
      } else if (owner == station && mine.count(c)) {
        ++st.stale;
      }
    } else {
      for (int k = 1; k <= 4; ++k) st.changed += BFChanged(t, k);
    }
  }
  for (int t = 0; t < kTables; ++t) {
    if (BFClose(static_cast<TBFTable>(t)) != 0) fail("close", -1);
    for (const auto& [c, r] : own[t]) Say("M " + std::to_string(t) + " " + RowText(r));
  }
  BFDone();
  Say("S " + std::to_string(st.appends) + " " + std::to_string(st.puts) + " " + std::to_string(st.deletes) +
      " " + std::to_string(st.reads) + " " + std::to_string(st.walks) + " " + std::to_string(st.seeks) + " " +
      std::to_string(st.changed) + " " + std::to_string(st.torn) + " " + std::to_string(st.disorder) + " " +
      std::to_string(st.stale) + " " + std::to_string(st.failures));
  Say("END");
  return 0;
}

namespace {

class Concurrency : public RobustTest {};

TEST_F(Concurrency, StationsReadSeekAndWriteTheSameTables) {
  const int stations = 4;
  const double seconds = 30.0 * Scale();
  // The tables exist before the stations come (as Vexal's do).
  ASSERT_EQ(BFInit(2, 8), 0);
  for (int t = 0; t < kTables; ++t) {
    ASSERT_EQ(BFAssign(static_cast<TBFTable>(t), Path("T" + std::to_string(t)), DefineTestTable), 0);
    ASSERT_EQ(BFOpen(static_cast<TBFTable>(t)), 0);
  }
  ASSERT_EQ(BFDone(), 0);

  std::mt19937 rng(Seed());
  std::vector<std::unique_ptr<Child>> children;
  for (int s = 1; s <= stations; ++s)
    children.push_back(std::make_unique<Child>(
        "--station",
        std::vector<std::string>{dir_, std::to_string(s), std::to_string(seconds), std::to_string(rng())}));
  for (auto& c : children) {
    std::optional<std::string> l = c->Line(60000);
    ASSERT_TRUE(l && *l == "R") << (l ? *l : "no answer");
  }

  Rows model[kTables];
  long total[11] = {};
  for (auto& c : children) {
    bool ended = false;
    while (std::optional<std::string> l = c->Line(static_cast<int>(seconds * 1000) + 120000)) {
      ASSERT_FALSE(l->rfind("E ", 0) == 0) << "station " << c->pid() << ": " << *l;
      if (l->rfind("M ", 0) == 0) {
        Row r;
        ASSERT_TRUE(RowFromText(l->substr(4), r)) << *l;
        model[(*l)[2] - '0'][r.cislo] = r;
      } else if (l->rfind("S ", 0) == 0) {
        std::istringstream in(l->substr(2));
        for (long& v : total) {
          long x = 0;
          in >> x;
          v += x;
        }
      } else if (*l == "END") {
        ended = true;
        break;
      }
    }
    ASSERT_TRUE(ended) << "a station did not finish";
    EXPECT_EQ(c->Wait(30000), 0);
  }
  std::fprintf(stderr,
               "robust: %d stations %.0f s: %ld appends, %ld puts, %ld deletes, %ld rows read, %ld walks, "
               "%ld seeks, %ld change marks seen\n",
               stations, seconds, total[0], total[1], total[2], total[3], total[4], total[5], total[6]);
  EXPECT_EQ(total[7], 0) << "rows read in a torn state";
  EXPECT_EQ(total[8], 0) << "index walks out of key order";
  EXPECT_EQ(total[9], 0) << "own rows read back differently";
  EXPECT_EQ(total[10], 0) << "failed operations";
  EXPECT_GT(total[0] + total[1] + total[2], 100);

  ASSERT_EQ(BFInit(2, 8), 0);
  for (int t = 0; t < kTables; ++t) {
    SCOPED_TRACE("table " + std::to_string(t));
    const auto tab = static_cast<TBFTable>(t);
    ASSERT_EQ(BFAssign(tab, Path("T" + std::to_string(t)), DefineTestTable), 0);
    ASSERT_EQ(BFOpen(tab), 0);
    EXPECT_TRUE(TableSound(tab));
    EXPECT_EQ(BFRecCount(tab), static_cast<int32_t>(model[t].size()));
    Rows found;
    std::string why;
    ASSERT_TRUE(ReadAll(tab, found, &why)) << why;
    EXPECT_TRUE(RowsMatch(found, model[t], {}));
  }
}

}  // namespace
}  // namespace robust
