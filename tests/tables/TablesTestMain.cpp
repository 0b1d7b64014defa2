/*
 * Holds the table tests' shared fixture and the second-station machinery. The binary runs either
 * the Google Test suite or, with --station as its first argument, StationMain. StationMain reads
 * tab-separated commands from standard input, performs table-layer calls, and writes an "ok n" or
 * "err n" line for each command. Station starts such a process, either this executable or a
 * Windows build when LUMORA_WIN32_BIN_DIR is set, and exchanges lines with it through proc_, so
 * two processes can work on one table. Each TablesTest gets its own temporary directory and
 * message log.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "Platform.h"
#include "TableHooks.h"
#include "TablesTestUtil.h"

namespace tabtest {

// ---- Fixture ---------------------------------------------------------------------------

void TablesTest::SetUp() {
  // Each test gets a fresh mkdtemp directory under TMPDIR, or under /tmp when TMPDIR is unset or
  // empty. dir_ keeps a trailing slash.
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-tab-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir_ = tmpl + "/";
  BFMode = 0;
  // Table-layer messages are appended to reports_ for the test to inspect.
  BFMessageHook = [this](const std::string& s) { reports_.push_back(s); };
}

void TablesTest::TearDown() {
  // BFDone runs before the directory is removed, and errors from remove_all land in ec and are
  // ignored.
  BFDone();
  BFMode = 0;
  testtables::ResetTableLayerHooks();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::vector<TBackendCase> FacadeBackends() { return {{"Native", 0}}; }

::testing::AssertionResult TablesTest::IndexesConsistent(TBFTable t, uint8_t fileblock) {
  TFileBlock* fb = BFNativeFileBlock(t, fileblock);
  if (fb == nullptr) return ::testing::AssertionFailure() << "table not open";
  // The callback copies each stored record, runs BFScramble with the table's key to get the plain
  // record, and builds the key for index key from that plain copy.
  TFilerVerifyReport rep = FbVerify(fb, [](TFileBlock* b, const uint8_t* stored, int key, TKeyStr& out) {
    std::vector<uint8_t> plain(stored, stored + b->recLen());
    BFScramble(plain.data(), b->recLen(), b->scrambleKey);
    out = BFBuildKey(b, plain.data(), key);
    return true;
  });
  if (rep.ok()) return ::testing::AssertionSuccess();
  // The failure shows the error code, then each problem on its own indented line.
  auto f = ::testing::AssertionFailure() << "error " << rep.error;
  for (const std::string& p : rep.problems) f << "\n  " << p;
  return f;
}

bool FileThere(const std::string& path) { return plat::FileExists(path); }

// ---- Second station ------------------------------------------------------------------------

namespace {

// Splits on tabs and keeps empty fields. A line with no tab gives one field, the whole line.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> f;
  size_t i = 0;
  for (;;) {
    size_t j = line.find('\t', i);
    f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return f;
}

std::string Ok(long v) { return "ok " + std::to_string(v); }

std::string Execute(const std::vector<std::string>& f) {
  const std::string& c = f[0];
  // Missing arguments read as 0. t is taken from field 1 for every command, even commands that use
  // no table.
  auto num = [&](size_t i) { return i < f.size() ? std::stoll(f[i]) : 0LL; };
  auto t = static_cast<TBFTable>(num(1));
  if (c == "init") return Ok(BFInit(static_cast<int>(num(1)), 255));
  if (c == "assign") return Ok(BFAssign(t, f[2], Definition(f[3])));
  if (c == "open") return Ok(BFOpen(t));
  if (c == "close") return Ok(BFClose(t));
  if (c == "done") return Ok(BFDone());
  if (c == "go") return Ok(BFGo(t, static_cast<int32_t>(num(2))));
  if (c == "seti") {
    BFSetInt(t, static_cast<uint8_t>(num(2)), num(3));
    return Ok(0);
  }
  if (c == "sets") {
    BFSetStr(t, static_cast<uint8_t>(num(2)), f[3]);
    return Ok(0);
  }
  if (c == "clear") {
    BFClearBuffer(t);
    return Ok(0);
  }
  if (c == "put") return Ok(BFPut(t));
  if (c == "append") return Ok(BFAppend(t));
  if (c == "delete") return Ok(BFDelete(t));
  if (c == "cleartable") return Ok(BFClearTable(t));
  if (c == "walk") {
    // "ok" and the Cislo values in the order of index num(2), or "err" and
    // the failing move's result.
    if (BFSetIdx(t, static_cast<uint8_t>(num(2))) == 255) return "err idx";
    std::string out = "ok";
    int r = BFTop(t);
    for (; r == 0; r = BFNext(t)) out += " " + std::to_string(BFGetInt(t, fCislo));
    // A positive move result ends the walk and still answers ok; only a negative one answers err.
    return r < 0 ? "err " + std::to_string(r) : out;
  }
  if (c == "lock") return Ok(BFLock(t));
  if (c == "unlock") return Ok(BFUnlock(t));
  if (c == "count") return Ok(BFRecCount(t));
  if (c == "multiuser") {
    TFileBlock* fb = BFNativeFileBlock(t, 0);
    // Answers ok 1 only when the table has a native file block with network state and a nonzero
    // station number.
    return Ok(fb != nullptr && fb->net != nullptr && fb->net->station != 0);
  }
  if (c == "sleep") {
    plat::Sleep(static_cast<uint32_t>(num(1)));
    return Ok(0);
  }
  if (c == "appendloop") {
    // "std" rows from..from+count-1, each reported once it is stored.
    for (long long i = num(2); i < num(2) + num(3); ++i) {
      BFClearBuffer(t);
      BFSetInt(t, fCislo, i);
      BFSetStr(t, fNazev, "N" + std::to_string(i % 97));
      BFSetInt(t, fKod, i);
      int r = BFAppend(t);
      // The result goes out negated. Each stored row has already written its own ok line, so a
      // reader sees one line per row before the final end or err line.
      if (r != 0) return "err " + std::to_string(-r);
      std::cout << "ok " << i << '\n' << std::flush;
    }
    return "end 0";
  }
  // Any unknown command answers err 999.
  return "err 999";
}

}  // namespace

int StationMain() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // quit ends the loop without an answer line, and BFDone then runs just as it does at end of
    // input.
    if (line == "quit") break;
    std::cout << Execute(Split(line)) << '\n' << std::flush;
  }
  BFDone();
  return 0;
}

// With LUMORA_WIN32_BIN_DIR set, the other station is the Windows build's
// test_tables.exe run by Wine (LUMORA_WINE, default /usr/lib/wine/wine64):
// a Linux and a Windows station on one table.
Station::Station() {
  const char* win = std::getenv("LUMORA_WIN32_BIN_DIR");
  bool started;
  if (win && *win) {
    const char* wine = std::getenv("LUMORA_WINE");
    // The Windows test binary starts through LUMORA_WINE or the default path, with its debug
    // output off. Otherwise this same executable is run again as a station.
    started = proc_.Start(wine && *wine ? wine : "/usr/lib/wine/wine64",
                          {std::string(win) + "/test_tables.exe", "--station"}, {"WINEDEBUG=-all"});
  } else {
    started = proc_.Start("/proc/self/exe", {"--station"});
  }
  if (!started) ADD_FAILURE() << "station not started";
}

Station::~Station() = default;

std::string Station::Cmd(const std::string& line) {
  Send(line);
  return Receive();
}

void Station::Send(const std::string& line) {
  if (!proc_.Send(line)) ADD_FAILURE() << "station gone";
}

std::string Station::Receive(int timeoutMs) {
  std::string answer;
  bool timedOut = false;
  if (proc_.ReceiveLine(answer, timeoutMs, &timedOut)) return answer;
  // On failure the answer is "err -1", which Num turns into -99999.
  ADD_FAILURE() << (timedOut ? "station does not answer" : "station ended");
  return "err -1";
}

long Station::Num(const std::string& cmd) {
  std::string a = Cmd(cmd);
  // "ok n" gives n. "err n" gives -100000 minus n, so "err 999" becomes -100999. Any other answer
  // gives -999999.
  if (a.rfind("ok ", 0) == 0) return std::stol(a.substr(3));
  if (a.rfind("err ", 0) == 0) return -100000 - std::stol(a.substr(4));
  ADD_FAILURE() << "bad answer " << a;
  return -999999;
}

}  // namespace tabtest

int main(int argc, char** argv) {
#ifdef SIGPIPE               // (Windows has none)
  signal(SIGPIPE, SIG_IGN);  // a killed station must not take the tests with it
#endif
  // The station check comes before InitGoogleTest, so a station process never runs the test suite.
  if (argc >= 2 && std::strcmp(argv[1], "--station") == 0) return tabtest::StationMain();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
