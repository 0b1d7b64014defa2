// Crashes in the middle of writing: a write torn off after some of its bytes
// (the process dies), and a power cut that loses what was not yet flushed,
// whole or up to some byte. For every sampled crash point of an append, a
// put and a delete (each followed by one more append and the close), the
// next open finds (or rebuilds) a sound table that holds every row the
// pristine table held. The row being written may be in its old or its new
// state, or, when a write tore inside it, mixed (the format keeps no check
// value per record); nothing else may change. When the close reported
// success, everything is there. The crash happens in a child process, which
// ends at that moment as a dying process or a stopped machine would, so no
// further code of it runs (and in multi-user mode its station goes away).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "Platform.h"
#include "RobustUtil.h"

namespace robust {
namespace {

constexpr TBFTable kT = 0;
constexpr int kRows = 120;
constexpr size_t kCiSamples = 12;  // crash points per scenario and kind in CI

struct Outcome {
  bool reported = false;
  int32_t cislo = 0;
  std::optional<Row> before, after;
};
using Op = std::function<Outcome(const Rows& model)>;

Outcome Append(const Rows&);
Outcome Put(const Rows& model);
Outcome Delete(const Rows& model);

// "rebuild": the open of a table left dirty, which rebuilds it, is the
// operation (the crash is armed before the open).
Outcome Reopened(const Rows&) {
  Outcome o;
  o.reported = BFTableFb(kT) != nullptr;
  return o;
}

Op OpByName(const std::string& name) {
  if (name == "put") return Put;
  if (name == "delete") return Delete;
  if (name == "rebuild") return Reopened;
  return Append;
}

Row Extra() {
  Row extra;
  extra.cislo = 999999;
  extra.nazev = "potom";
  extra.popis = "after the operation";
  return extra;
}

// The operation, one more append and the close, each saying its outcome.
void Sequence(const Op& op, const Rows& model, Outcome& o, bool& extraStored, bool& closed,
              const std::function<void(const std::string&)>& say) {
  o = op(model);
  say(std::string("O ") + (o.reported ? "1" : "0"));
  SetRow(kT, Extra());
  extraStored = BFAppend(kT) == 0;
  say(std::string("X ") + (extraStored ? "1" : "0"));
  closed = BFClose(kT) == 0;
  say(std::string("C ") + (closed ? "1" : "0"));
}

class CrashSimulation : public RobustTest, public ::testing::WithParamInterface<plat::CrashKind> {
 protected:
  std::string Pristine() const { return Path("pristine/"); }
  std::string Work() const { return Path("work/"); }

  void BuildPristine(int netMode) { BuildTestTable(Pristine(), netMode, kRows, model_); }

  void Start(int netMode) {
    ASSERT_EQ(BFInit(netMode, 8), 0);
    ASSERT_EQ(BFAssign(kT, Work() + "T", DefineTestTable), 0);
    ASSERT_EQ(BFOpen(kT), 0) << FilerError;
  }

  void Run(int netMode, const std::string& opName) {
    const Op op = OpByName(opName);
    const plat::CrashKind kind = GetParam();
    const bool rebuild = opName == "rebuild";
    auto prepare = [&] {
      CopyDir(Pristine(), Work());
      if (rebuild) MarkDirty(Work() + "T.DAT");
    };
    prepare();
    if (rebuild) {
      ASSERT_EQ(BFInit(netMode, 8), 0);
      ASSERT_EQ(BFAssign(kT, Work() + "T", DefineTestTable), 0);
      plat::FaultInjectAt(0, 0);
      ASSERT_EQ(BFOpen(kT), 0) << FilerError;
    } else {
      ASSERT_NO_FATAL_FAILURE(Start(netMode));
      plat::FaultInjectAt(0, 0);
    }
    Outcome o;
    bool extraStored = false, cleanClosed = false;
    Sequence(op, model_, o, extraStored, cleanClosed, [](const std::string&) {});
    ASSERT_TRUE(cleanClosed && o.reported && extraStored) << "fails without a crash";
    const uint64_t count = plat::FaultInjectAt(0, 0);
    BFDone();

    std::mt19937 pick(Seed());
    std::vector<uint64_t> points;
    for (uint64_t n = 1; n <= count; ++n) points.push_back(n);
    std::shuffle(points.begin(), points.end(), pick);
    points.resize(std::min(points.size(), kCiSamples * static_cast<size_t>(Scale())));
    std::sort(points.begin(), points.end());

    int crashed = 0;
    for (uint64_t n : points) {
      const uint32_t seed = pick();
      SCOPED_TRACE("crash at file operation " + std::to_string(n) + " of " + std::to_string(count) +
                   ", seed " + std::to_string(seed));
      prepare();
      Child child("--crasher", {Work() + "T", std::to_string(netMode), opName, std::to_string(n),
                                std::to_string(static_cast<int>(kind)), std::to_string(seed)});
      bool reported = false, closed = false;
      while (std::optional<std::string> line = child.Line(60000)) {
        if (*line == "O 1") reported = true;
        if (*line == "C 1") closed = true;
      }
      const int status = child.Wait(60000);
      ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
      const bool happened = WEXITSTATUS(status) == plat::kCrashExitCode;
      ASSERT_TRUE(happened || WEXITSTATUS(status) == 0) << "child exit " << WEXITSTATUS(status);
      crashed += happened;
      o.reported = reported;

      ASSERT_NO_FATAL_FAILURE(Start(netMode));
      ASSERT_TRUE(TableSound(kT));
      Rows found;
      std::string why;
      ASSERT_TRUE(ReadAll(kT, found, &why)) << why;
      Rows must = model_;
      if (closed && !happened) {
        if (o.after) must[o.cislo] = *o.after;
        else must.erase(o.cislo);
        must[Extra().cislo] = Extra();
        EXPECT_TRUE(RowsMatch(found, must, {}));
      } else {
        EXPECT_TRUE(Holds(found, must, o)) << (closed ? "closed" : "not closed");
      }
      BFDone();
      if (HasFailure()) return;
    }
    std::fprintf(stderr, "robust: %zu crash points of %llu tried, %d crashed\n", points.size(),
                 static_cast<unsigned long long>(count), crashed);
    EXPECT_GT(crashed, 0);
  }

  // Every row of must but the one written is there unchanged; the written
  // row is old, new, absent or mixed; the extra row is there or not; at most
  // one row more (the written one, mixed so far that its number changed).
  ::testing::AssertionResult Holds(const Rows& found, const Rows& must, const Outcome& o) {
    Rows rest = found;
    for (const auto& [cislo, row] : must) {
      if (cislo == o.cislo) continue;
      auto it = rest.find(cislo);
      if (it == rest.end()) return ::testing::AssertionFailure() << "row " << cislo << " was lost";
      if (!(it->second == row))
        return ::testing::AssertionFailure() << "row " << cislo << " changed: " << it->second;
      rest.erase(it);
    }
    rest.erase(o.cislo);
    rest.erase(Extra().cislo);
    if (rest.size() > 1) return ::testing::AssertionFailure() << rest.size() << " rows more than written";
    return ::testing::AssertionSuccess();
  }

  Rows model_;
};

Outcome Append(const Rows&) {
  std::mt19937 rng(7);
  Outcome o;
  Row r = RandomRow(rng, 555);
  o.cislo = r.cislo;
  o.after = r;
  SetRow(kT, r);
  o.reported = BFAppend(kT) == 0;
  return o;
}

Outcome Put(const Rows& model) {
  std::mt19937 rng(8);
  Outcome o;
  o.cislo = 730;
  o.before = model.at(730);
  Row r = RandomRow(rng, 730);
  r.nazev = "Zz" + r.nazev;
  o.after = r;
  if (!FindCislo(kT, 730)) return o;
  SetRow(kT, r);
  o.reported = BFPut(kT) == 0;
  return o;
}

Outcome Delete(const Rows& model) {
  Outcome o;
  o.cislo = 620;
  o.before = model.at(620);
  if (!FindCislo(kT, 620)) return o;
  const int r = BFDelete(kT);
  o.reported = r == 0 || r == 1;
  return o;
}

TEST_P(CrashSimulation, Append) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0));
  Run(0, "append");
}

TEST_P(CrashSimulation, Put) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0));
  Run(0, "put");
}

TEST_P(CrashSimulation, Delete) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0));
  Run(0, "delete");
}

TEST_P(CrashSimulation, Rebuild) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(0));
  Run(0, "rebuild");
}

TEST_P(CrashSimulation, MultiUserAppend) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2));
  Run(2, "append");
}

TEST_P(CrashSimulation, MultiUserPut) {
  ASSERT_NO_FATAL_FAILURE(BuildPristine(2));
  Run(2, "put");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashSimulation,
                         ::testing::Values(plat::CrashKind::TornWrite, plat::CrashKind::PowerCut,
                                           plat::CrashKind::PowerCutPartial),
                         [](const ::testing::TestParamInfo<plat::CrashKind>& i) {
                           switch (i.param) {
                             case plat::CrashKind::TornWrite: return std::string("TornWrite");
                             case plat::CrashKind::PowerCut: return std::string("PowerCut");
                             default: return std::string("PowerCutPartial");
                           }
                         });

}  // namespace

// The child: opens the work table, arms the crash and runs the sequence.
int CrasherMain(int argc, char** argv) {
  if (argc < 6) return 2;
  const int netMode = std::atoi(argv[1]);
  const Op op = OpByName(argv[2]);
  const bool rebuild = std::string(argv[2]) == "rebuild";
  if (BFInit(netMode, 8) != 0 || BFAssign(kT, argv[0], DefineTestTable) != 0) return 3;
  if (!rebuild && BFOpen(kT) != 0) return 3;
  plat::CrashAt(std::strtoull(argv[3], nullptr, 10), static_cast<plat::CrashKind>(std::atoi(argv[4])),
                static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), true);
  if (rebuild && BFOpen(kT) != 0) {
    std::printf("O 0\n");
    return 0;
  }
  Rows model;  // the operations take the old row from it
  for (int32_t c : {620, 730}) model[c] = Row{};
  Outcome o;
  bool extraStored = false, closed = false;
  Sequence(op, model, o, extraStored, closed, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  BFDone();
  return 0;
}

}  // namespace robust
