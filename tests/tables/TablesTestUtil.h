// Shared pieces of the table-layer tests: a fresh directory per test, the
// table definitions the tests use, and a second station (this test binary
// started again with "--station") that other processes' behaviour is tested
// against.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "BFBase_Native.h"
#include "StationProcess.h"
#include "bfbase.h"

namespace tabtest {

// The definitions used by tests and by the second station, by name:
//  "std":  0 Cislo L, 1 Nazev C 10, 2 Cena E, 3 Den D, 4 Kod I;
//          indexes 0 {Cislo} unique, 1 {Nazev} dup, 2 {Kod} unique.
//  "stamp": 0 Cislo L, 1 Cas Y, 2 Datum Z, 3 Cas2 Y, 4 Nazev C 10;
//          index 0 {Cislo} unique.
//  "memo": 0 Cislo L, 1 Text M 40, 2 Pozn M 20, 3 Nazev C 10;
//          index 0 {Cislo} unique.
//  "memo5": 0 Cislo L, 1 Text M 5, 2 Nazev C 20; index 0 {Cislo} unique.
TBFDefProc Definition(const std::string& kind);

// Fields of "std".
enum : uint8_t { fCislo = 0, fNazev = 1, fCena = 2, fDen = 3, fKod = 4 };

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& base) const { return dir_ + base; }
  // BFInit + BFAssign of table t to Path(base) with the named definition.
  void Start(int netMode = 0);
  void Assign(TBFTable t, const std::string& base, const std::string& kind);

  // Appends a "std" row; returns BFAppend's result.
  int AddStd(TBFTable t, int32_t cislo, const std::string& nazev, int16_t kod, long double cena = 0);
  // Cislo values met by Top+Next (forward) or Bot+Prev (backward).
  std::vector<int32_t> Walk(TBFTable t, bool forward);
  // Every index of the open table holds exactly the keys of its live
  // records and its trees are sound.
  ::testing::AssertionResult IndexesConsistent(TBFTable t, uint8_t fileblock = 0);

  std::vector<std::string> reports_;  // BFMessageHook
  std::string dir_;
  int32_t backendMode_ = 0;  // BFMode that Start() selects
};

// A back end the facade's behaviour is held to. Tests that go only through
// the facade run once per back end, so that every back end meets the same
// expectations; the native one is always there.
struct TBackendCase {
  const char* name;
  int32_t mode;  // BFMode
};
std::vector<TBackendCase> FacadeBackends();

class FacadeTest : public TablesTest, public ::testing::WithParamInterface<TBackendCase> {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    backendMode_ = GetParam().mode;
  }
};

// gtest's name for a back-end case.
inline std::string BackendName(const ::testing::TestParamInfo<TBackendCase>& info) { return info.param.name; }

// Counts every file in the directory whose name matches case-insensitively.
bool FileThere(const std::string& path);

// ---- The second station -----------------------------------------------------------

// Runs commands in another process, one per line ("ok <n>" / "err <n>").
class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  std::string Cmd(const std::string& line);
  void Send(const std::string& line);
  std::string Receive(int timeoutMs = 30000);
  long Num(const std::string& cmd);  // Cmd; "ok n" -> n, "err n" -> -100000 - n
  pid_t pid() const { return proc_.Pid(); }
  void Kill() { proc_.Kill(); }
  // After the station ended: every complete line it still wrote.
  std::vector<std::string> Drain() { return proc_.Drain(); }

 private:
  teststation::StationProcess proc_;
};

int StationMain();

}  // namespace tabtest
