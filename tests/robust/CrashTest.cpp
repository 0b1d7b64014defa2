// Crash consistency: a writer process runs appends, puts and deletes and is
// killed with SIGKILL at a random moment, many times over. After each kill
// the next open rebuilds the table when it was left dirty; the table
// verifies, and every row whose operation the writer had reported as done
// is there with its last stored values (the one operation under way may have
// happened or not).
#include <unistd.h>

#include <cstring>

#include "Platform.h"
#include "RobustUtil.h"

namespace robust {
namespace {

constexpr TBFTable kT = 0;

// The writer reports on stdout, unbuffered, one line per step:
//   "B A <row>" / "B P <row>" / "B D <cislo>"  before an operation,
//   "K" when it reported success, "F <result> <error>" when it did not.
void Say(const std::string& line) {
  std::string l = line + "\n";
  (void)!write(1, l.data(), l.size());
}

}  // namespace

int WriterMain(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string table = argv[0];
  const int netMode = std::atoi(argv[1]);
  std::mt19937 rng(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  if (BFInit(netMode, 8) != 0 || BFAssign(kT, table, DefineTestTable) != 0 || BFOpen(kT) != 0) {
    Say("E open " + std::to_string(FilerError));
    return 1;
  }
  Rows rows;
  if (!ReadAll(kT, rows)) {
    Say("E read " + std::to_string(FilerError));
    return 1;
  }
  std::vector<int32_t> keys;
  for (const auto& [c, r] : rows) keys.push_back(c);
  int32_t next = keys.empty() ? 1 : keys.back() + 1;
  Say("R");  // ready
  for (uint64_t step = 0;; ++step) {
    const unsigned dice = rng() % 100;
    if (dice < 40 || keys.size() < 20) {
      Row r = RandomRow(rng, next++);
      Say("B A " + RowText(r));
      SetRow(kT, r);
      const int res = BFAppend(kT);
      if (res == 0) keys.push_back(r.cislo);
      Say(res == 0 ? "K" : "F " + std::to_string(res) + " " + std::to_string(FilerError));
    } else {
      const size_t i = rng() % keys.size();
      const int32_t c = keys[i];
      if (!FindCislo(kT, c)) {
        Say("E lost " + std::to_string(c));
        return 1;
      }
      if (dice < 72) {
        Row r = RandomRow(rng, c);
        Say("B P " + RowText(r));
        SetRow(kT, r);
        const int res = BFPut(kT);
        Say(res == 0 ? "K" : "F " + std::to_string(res) + " " + std::to_string(FilerError));
      } else {
        Say("B D " + std::to_string(c));
        const int res = BFDelete(kT);
        const bool ok = res == 0 || res == 1;
        if (ok) {
          keys[i] = keys.back();
          keys.pop_back();
        }
        Say(ok ? "K" : "F " + std::to_string(res) + " " + std::to_string(FilerError));
      }
    }
    // Now and then a clean point: everything written back, dirty flag off.
    if (rng() % 500 == 0) {
      BFClose(kT);
      if (BFOpen(kT) != 0) {
        Say("E reopen " + std::to_string(FilerError));
        return 1;
      }
    }
  }
}

namespace {

class CrashConsistency : public RobustTest, public ::testing::WithParamInterface<int> {};

TEST_P(CrashConsistency, KilledWriterLosesNothingReported) {
  const int netMode = GetParam();
  const std::string table = Path("T");
  // Starting table.
  ASSERT_EQ(BFInit(netMode, 8), 0);
  ASSERT_EQ(BFAssign(kT, table, DefineTestTable), 0);
  ASSERT_EQ(BFOpen(kT), 0);
  ASSERT_EQ(BFDone(), 0);

  std::mt19937 rng(Seed());
  Rows model;
  int rebuilds = 0, undecided = 0, ops = 0;
  const int rounds = 20 * Scale();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child writer("--writer", {table, std::to_string(netMode), std::to_string(rng())});
    std::optional<std::string> ready = writer.Line(60000);
    ASSERT_TRUE(ready && *ready == "R") << (ready ? *ready : "no answer");
    usleep(static_cast<useconds_t>(1000 * (5 + rng() % 250)));
    writer.Kill();

    // What the writer reported, in order.
    std::optional<Maybe> pending;
    std::string begun;
    for (const std::string& line : writer.Available()) {
      ASSERT_FALSE(line.rfind("E ", 0) == 0) << "the writer failed: " << line;
      if (line.rfind("B ", 0) == 0) {
        begun = line;
        continue;
      }
      ASSERT_FALSE(begun.empty()) << line;
      ASSERT_EQ(line[0], 'K') << "an operation failed without a fault: " << begun << " -> " << line;
      ++ops;
      if (begun[2] == 'D') {
        model.erase(std::stoi(begun.substr(4)));
      } else {
        Row r;
        ASSERT_TRUE(RowFromText(begun.substr(4), r)) << begun;
        model[r.cislo] = r;
      }
      begun.clear();
    }
    std::vector<Maybe> maybe;
    if (!begun.empty()) {
      Maybe m;
      if (begun[2] == 'D') {
        m.cislo = std::stoi(begun.substr(4));
        m.a = model.at(m.cislo);
      } else {
        Row r;
        ASSERT_TRUE(RowFromText(begun.substr(4), r)) << begun;
        m.cislo = r.cislo;
        if (model.count(r.cislo)) m.a = model[r.cislo];
        m.b = r;
      }
      model.erase(m.cislo);
      maybe.push_back(m);
    }

    // The next open: rebuilt when left dirty, sound, nothing reported lost.
    bool rebuilt = false;
    BFEventHook = [&](int kind, TBFTable, uint8_t) {
      if (kind == kBFEvRebuild) rebuilt = true;
      return false;
    };
    ASSERT_EQ(BFInit(netMode, 8), 0);
    ASSERT_EQ(BFAssign(kT, table, DefineTestTable), 0);
    ASSERT_EQ(BFOpen(kT), 0) << "error " << FilerError;
    rebuilds += rebuilt;
    ASSERT_TRUE(TableSound(kT));
    Rows found;
    std::string why;
    ASSERT_TRUE(ReadAll(kT, found, &why)) << why;
    ASSERT_TRUE(RowsMatch(found, model, maybe));
    if (!maybe.empty()) {
      ++undecided;
      auto it = found.find(maybe[0].cislo);
      if (it != found.end()) model[it->first] = it->second;
    }
    ASSERT_EQ(BFDone(), 0);
    BFEventHook = nullptr;
  }
  std::fprintf(stderr,
               "robust: %d kills, %d reported operations, %d rebuilds, %d cut mid-operation, %zu rows\n",
               rounds, ops, rebuilds, undecided, model.size());
  // Single-user, the table is dirty from the first change to the close, so
  // nearly every kill leaves it dirty; multi-user only a kill inside a write.
  if (netMode == 0) {
    EXPECT_GT(rebuilds, 0) << "no kill left the table dirty";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashConsistency, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == 0 ? std::string("SingleUser") : std::string("MultiUser");
                         });

}  // namespace
}  // namespace robust
