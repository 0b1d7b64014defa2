// Shared pieces of the robustness tests: how long to run, a scratch directory
// per test, the test table and a model of its rows, whole-table checks, and
// child processes (this test binary started again with a role argument).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BFBase_Native.h"
#include "bfbase.h"

namespace robust {

// LUMORA_ROBUST_SCALE=n (default 1) makes the loops n times longer; runs by
// hand use it, CI keeps 1. LUMORA_ROBUST_SEED fixes the random seed.
int Scale();
uint32_t Seed();

// A fresh directory per test, removed afterwards; the table layer is shut
// down and every hook and fault injection cleared.
class RobustTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return dir_ + name; }
  std::string dir_;  // trailing "/"
};

// ---- The test table ---------------------------------------------------------------
// 0 Cislo L (unique index 0), 1 Nazev C 12 (index 1, duplicates), 2 Cena E
// (index 3, duplicates), 3 Kod L, 4 Popis C 30; index 2 on Kod + Cislo
// (unique). Record length 66.
enum : uint8_t { fCislo = 0, fNazev = 1, fCena = 2, fKod = 3, fPopis = 4 };
void DefineTestTable();

struct Row {
  int32_t cislo = 0;
  std::string nazev;
  long double cena = 0;
  int32_t kod = 0;
  std::string popis;
  bool operator==(const Row& o) const {
    return cislo == o.cislo && nazev == o.nazev && cena == o.cena && kod == o.kod && popis == o.popis;
  }
};
std::ostream& operator<<(std::ostream& os, const Row& r);
using Rows = std::map<int32_t, Row>;

Row RandomRow(std::mt19937& rng, int32_t cislo);
// The edit buffer of table t from / to a row.
void SetRow(TBFTable t, const Row& r);
Row GetRow(TBFTable t);
// One line of text and back (for rows passed between processes).
std::string RowText(const Row& r);
bool RowFromText(const std::string& s, Row& r);

// Every live record in record-number order; false when a move failed.
bool ReadAll(TBFTable t, Rows& out, std::string* why = nullptr);
// Positions on the row with that Cislo through index 0; true when found.
bool FindCislo(TBFTable t, int32_t cislo);
// The open table's indexes hold exactly the keys of its live records, its
// trees and free chains are sound, and every index walks, both ways, to the
// record count.
::testing::AssertionResult TableSound(TBFTable t);
// Compares a table's rows with what must be there; `maybe` rows may be
// present in either of their two states (or absent when a state is nullopt).
struct Maybe {
  int32_t cislo;
  std::optional<Row> a, b;
};
::testing::AssertionResult RowsMatch(const Rows& found, const Rows& must, const std::vector<Maybe>& maybe);

// Writes the test table `dir` + "T" with `rows` random rows (Cislo 10, 20,
// ...; a fixed seed) in the given network mode and closes it cleanly; the
// rows go into model. The table layer is started and stopped around it.
void BuildTestTable(const std::string& dir, int netMode, int rows, Rows& model);

// Copies every file of one directory into another (which is emptied first).
void CopyDir(const std::string& from, const std::string& to);
// Sets the dirty flag of a data file, as a station that died leaves it.
void MarkDirty(const std::string& datFile);

// ---- Child processes ------------------------------------------------------------------

// This test binary run again as `role` with arguments; its standard output
// is read line by line. Killed (SIGKILL) at destruction if still running.
class Child {
 public:
  Child(const std::string& role, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // The next complete line, or nullopt at end of output / after timeoutMs.
  std::optional<std::string> Line(int timeoutMs);
  // Every complete line available now without waiting.
  std::vector<std::string> Available();
  void Kill();              // SIGKILL and reap
  int Wait(int timeoutMs);  // exit status (as waitpid), -1 on timeout

 private:
  bool Fill(int timeoutMs);
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
  int status_ = -1;
};

// Child roles, run by main before gtest (tests/robust/main.cpp).
int WriterMain(int argc, char** argv);   // CrashTest.cpp
int StationMain(int argc, char** argv);  // ConcurrencyTest.cpp
int CrasherMain(int argc, char** argv);  // CrashSimulationTest.cpp

}  // namespace robust
