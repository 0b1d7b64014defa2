// I/O faults through the platform layer: for every n over the file
// operations of an append, a put, a delete, a table's creation, a rebuild
// and the dialog-file writes of multi-user mode, the n-th operation fails.
// Whatever n is, the table operation either reports failure or did all it
// claims; the table stays usable; and after a close and a reopen (which
// rebuilds a table left dirty) the table verifies and holds exactly the rows
// whose operations reported success, plus at most the one being written.
#include <filesystem>
#include <functional>

#include "FuzzCommon.h"
#include "Platform.h"
#include "RobustUtil.h"

namespace robust {
namespace {

constexpr TBFTable kT = 0;
constexpr int kRows = 150;          // enough for two-level trees in every index
constexpr size_t kCiSamples = 120;  // fault positions tried per scenario in CI

struct Outcome {
  bool reported = false;             // the operation reported success
  int32_t cislo = 0;                 // the row it wrote; 0 = none
  std::optional<Row> before, after;  // its states (nullopt = absent)
};

using Op = std::function<Outcome(const Rows& model)>;

// Which fault positions to try: all of them when scaled up or few enough,
// else the first and last ones and an even spread between.
std::vector<uint64_t> Positions(uint64_t count) {
  std::vector<uint64_t> out;
  const size_t limit = kCiSamples * static_cast<size_t>(Scale());
  if (count <= limit || Scale() >= 10) {
    for (uint64_t n = 1; n <= count; ++n) out.push_back(n);
    return out;
  }
  const uint64_t edge = limit / 3;
  for (uint64_t n = 1; n <= edge; ++n) out.push_back(n);
  for (uint64_t n = count - edge + 1; n <= count; ++n) out.push_back(n);
  const uint64_t mid = limit - 2 * edge;
  for (uint64_t i = 1; i <= mid; ++i) out.push_back(edge + i * (count - 2 * edge) / (mid + 1));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

class FaultInjection : public RobustTest {
 protected:
  std::string Pristine() const { return Path("pristine/"); }
  std::string Work() const { return Path("work/"); }
  std::string Table() const { return Work() + "T"; }

  // The table every iteration starts from: kRows rows, closed cleanly.
  void BuildPristine(int netMode, int rows) { BuildTestTable(Pristine(), netMode, rows, model_); }

  // Opens the work copy (after prepare) with the table layer started.
  void Start(int netMode, bool open) {
    ASSERT_EQ(BFInit(netMode, 8), 0);
    ASSERT_EQ(BFAssign(kT, Table(), DefineTestTable), 0);
    if (open) {
      ASSERT_EQ(BFOpen(kT), 0) << FilerError;
    }
  }

  // Runs op once per fault position; see the file comment for what is checked.
  void Run(int netMode, bool openFirst, const Op& op, uint32_t err,
           const std::function<void()>& prepare = nullptr) {
    // Count the file operations of the scenario.
    CopyDir(Pristine(), Work());
    if (prepare) prepare();
    ASSERT_NO_FATAL_FAILURE(Start(netMode, openFirst));
    plat::FaultInjectAt(0, 0);
    const Outcome clean = op(model_);
    const bool cleanExtra = AppendExtra();
    const int cleanClose = BFClose(kT);
    const uint64_t count = plat::FaultInjectAt(0, 0);
    ASSERT_TRUE(clean.reported && cleanExtra && cleanClose == 0)
        << "the scenario fails without a fault, error " << FilerError;
    BFDone();
    ASSERT_GT(count, 0u);

    int failures = 0;
    const std::vector<uint64_t> positions = Positions(count);
    for (uint64_t n : positions) {
      SCOPED_TRACE("file operation " + std::to_string(n) + " of " + std::to_string(count) + " fails with " +
                   std::to_string(err));
      CopyDir(Pristine(), Work());
      if (prepare) prepare();
      const int fds = fuzz::OpenFdCount();
      ASSERT_NO_FATAL_FAILURE(Start(netMode, openFirst));
      plat::FaultInjectAt(n, err);
      const Outcome o = op(model_);
      // The table goes on being used: one more row, then the close that
      // writes back what the cache held.
      const bool extraStored = AppendExtra();
      BFClose(kT);
      plat::FaultInjectAt(0, 0);
      if (!o.reported) ++failures;
      BFDone();
      FilerReset();
      ASSERT_EQ(fuzz::OpenFdCount(), fds) << "a file stayed open";

      // Reopen: rebuilds what was left dirty.
      ASSERT_NO_FATAL_FAILURE(Start(netMode, true));
      ASSERT_TRUE(TableSound(kT));
      Rows found;
      std::string why;
      ASSERT_TRUE(ReadAll(kT, found, &why)) << why;
      Rows must = model_;
      std::vector<Maybe> maybe;
      if (o.cislo != 0) {
        must.erase(o.cislo);
        if (o.reported) {
          if (o.after) must[o.cislo] = *o.after;
        } else {
          maybe.push_back({o.cislo, o.before, o.after});
        }
      }
      const Row extra = Extra();
      if (extraStored) {
        must[extra.cislo] = extra;
      } else {
        maybe.push_back({extra.cislo, std::nullopt, extra});
      }
      ASSERT_TRUE(RowsMatch(found, must, maybe)) << (o.reported ? "reported stored" : "reported failed");
      BFDone();
      if (HasFatalFailure()) return;
    }
    std::fprintf(stderr, "robust: %zu of %llu fault positions tried, %d reported failure\n", positions.size(),
                 static_cast<unsigned long long>(count), failures);
    // Opens retry a failed creation or rebuild, so there every fault may be
    // overcome; a write has no second attempt.
    if (openFirst) {
      EXPECT_GT(failures, 0) << "no injected fault was reported";
    }
  }

  static Row Extra() {
    Row extra;
    extra.cislo = 999999;
    extra.nazev = "dal\232\355";
    extra.popis = "after the fault";
    return extra;
  }
  // Appends Extra() when the table is open; true when that reported success.
  static bool AppendExtra() {
    if (BFTableFb(kT) == nullptr) return false;
    SetRow(kT, Extra());
    return BFAppend(kT) == 0;
  }

  Rows model_;
};

// ---- Operations -------------------------------------------------------------------

Outcome Append(const Rows&) {
  std::mt19937 rng(7);
  Outcome o;
  Row r = RandomRow(rng, 555);  // between existing numbers: splits inner pages
  o.cislo = r.cislo;
  o.after = r;
  SetRow(kT, r);
  o.reported = BFAppend(kT) == 0;
  return o;
}

Outcome Put(const Rows& model) {
  std::mt19937 rng(8);
  Outcome o;
  const int32_t c = 730;
  o.cislo = c;
  o.before = model.at(c);
  Row r = RandomRow(rng, c);  // every key but Cislo moves
  r.nazev = "Zz" + r.nazev;
  r.kod = 1000 + r.kod;
  o.after = r;
  if (!FindCislo(kT, c)) return o;
  SetRow(kT, r);
  o.reported = BFPut(kT) == 0;
  return o;
}

Outcome Delete(const Rows& model) {
  Outcome o;
  const int32_t c = 620;
  o.cislo = c;
  o.before = model.at(c);
  if (!FindCislo(kT, c)) return o;
  const int r = BFDelete(kT);
  o.reported = r == 0 || r == 1;
  return o;
}

Outcome Open(const Rows&) {
  Outcome o;
  o.reported = BFOpen(kT) == 0;
  return o;
}

// ---- Scenarios --------------------------------------------------------------------------

TEST_F(FaultInjection, Append) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, kRows));
  Run(0, true, Append, plat::kErrGenFailure);
}

TEST_F(FaultInjection, AppendDiskFull) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, kRows));
  Run(0, true, Append, plat::kErrDiskFull);
}

TEST_F(FaultInjection, Put) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, kRows));
  Run(0, true, Put, plat::kErrGenFailure);
}

TEST_F(FaultInjection, Delete) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, kRows));
  Run(0, true, Delete, plat::kErrGenFailure);
}

TEST_F(FaultInjection, Creation) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, 0));
  model_.clear();
  Run(0, false, Open, plat::kErrGenFailure, [&] {
    std::error_code ec;
    std::filesystem::remove_all(Work(), ec);
    std::filesystem::create_directories(Work());
  });
}

TEST_F(FaultInjection, Rebuild) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, kRows));
  Run(0, false, Open, plat::kErrGenFailure, [&] { MarkDirty(Table() + ".DAT"); });
}

// The open retries a failed rebuild; here every attempt fails at the same
// point of its own rebuild, so the open gives up. Nothing may be lost: the
// next open without faults rebuilds all rows from what the failed ones left
// (the data file or its save copy).
TEST_F(FaultInjection, RebuildFailingAtEveryAttempt) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0, kRows));
  // File operations of one rebuild, from its start to its end.
  CopyDir(Pristine(), Work());
  MarkDirty(Table() + ".DAT");
  ASSERT_NO_FATAL_FAILURE(Start(0, false));
  uint64_t begin = 0, ops = 0;
  BFEventHook = [&](int kind, TBFTable, uint8_t) {
    if (kind == kBFEvRebuild) begin = plat::FaultOperationCount();
    return false;
  };
  BFRebuildEndHook = [&] { ops = plat::FaultOperationCount() - begin; };
  plat::FaultInjectAt(0, 0);
  ASSERT_EQ(BFOpen(kT), 0);
  BFDone();
  ASSERT_GT(ops, 0u);

  int gaveUp = 0;
  for (uint64_t n : Positions(ops)) {
    SCOPED_TRACE("file operation " + std::to_string(n) + " of every rebuild fails");
    CopyDir(Pristine(), Work());
    MarkDirty(Table() + ".DAT");
    ASSERT_NO_FATAL_FAILURE(Start(0, false));
    BFEventHook = [n](int kind, TBFTable, uint8_t) {
      if (kind == kBFEvRebuild) plat::FaultInjectAt(n, plat::kErrGenFailure);
      return false;
    };
    BFRebuildEndHook = nullptr;
    if (BFOpen(kT) != 0) ++gaveUp;
    plat::FaultInjectAt(0, 0);
    BFEventHook = nullptr;
    BFDone();
    FilerReset();

    ASSERT_NO_FATAL_FAILURE(Start(0, true));
    ASSERT_TRUE(TableSound(kT));
    Rows found;
    std::string why;
    ASSERT_TRUE(ReadAll(kT, found, &why)) << why;
    ASSERT_TRUE(RowsMatch(found, model_, {}));
    BFDone();
  }
  std::fprintf(stderr, "robust: %llu file operations per rebuild, the open gave up %d times\n",
               static_cast<unsigned long long>(ops), gaveUp);
  EXPECT_GT(gaveUp, 0);
}

// Multi-user: the write lock, the change marks in the dialog file, the unlock.
TEST_F(FaultInjection, MultiUserAppend) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2, kRows));
  Run(2, true, Append, plat::kErrGenFailure);
}

TEST_F(FaultInjection, MultiUserPut) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2, kRows));
  Run(2, true, Put, plat::kErrGenFailure);
}

TEST_F(FaultInjection, MultiUserDelete) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2, kRows));
  Run(2, true, Delete, plat::kErrGenFailure);
}

// A lock conflict where none is expected: the busy path is retried.
TEST_F(FaultInjection, MultiUserAppendLockViolation) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2, kRows));
  Run(2, true, Append, plat::kErrLockViolation);
}

// The first multi-user open of a table without a dialog file writes its
// slot area.
TEST_F(FaultInjection, MultiUserOpenNewDialog) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2, kRows));
  Run(2, false, Open, plat::kErrGenFailure, [&] { std::filesystem::remove(Table() + ".DIA"); });
}

}  // namespace
}  // namespace robust
