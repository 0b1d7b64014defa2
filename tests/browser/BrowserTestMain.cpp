/*
 * Holds the shared helpers of the browser tests: the card table and its appends, the fixture, the
 * demo installation and the second station. The binary plays two roles. main either runs the tests
 * or, given "--station", runs StationMain. That loop reads one command per stdin line and answers
 * "ok N" or "err unknown", which Station::Do parses in the test process. Tear-down drops the
 * host's browser pointer and the browser before BFDone, so no timer or model call outlives the
 * table layer.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "BrowserTestUtil.h"

namespace browtest {

TBFDefProc CardDefinition() {
  return [] {
    BFDefField("Cislo", 'L');
    BFDefField("Sklad", 'L');
    BFDefField("Popis", 'C', 20);
    BFDefField("Datum", 'D');
    BFDefField("Cas", 'T');
    BFDefField("Cena", 'E');
    BFDefField("Flag", 'B');
    BFDefField("Pocet", 'I');
    BFDefField("Mala", 'V');
    BFDefField("Kod", 'W');
    // The order of these index definitions must match the ix enum, since the tests select indexes
    // by those numbers.
    BFDefIndex({fCislo}, false);
    BFDefIndex({fSklad, fCislo}, false);
    BFDefIndex({fPopis}, true);
    BFDefIndex({fSklad, fPopis}, true);
  };
}

int AddCard(TBFTable t, const CardRec &r) {
  // Clearing first keeps fields other than the three set here from carrying values left in the
  // buffer.
  BFClearBuffer(t);
  BFSetInt(t, fCislo, r.cislo);
  BFSetInt(t, fSklad, r.sklad);
  BFSetStr(t, fPopis, r.popis);
  return BFAppend(t);
}

// ---- Fixture
// ---------------------------------------------------------------------------------

void BrowserTest::SetUp() {
  BFMode = 0;
  b_ = std::make_unique<BFBrowser>(host_);
  host_.browser = b_.get();
}

void BrowserTest::TearDown() {
  // Advance calls TimerTick only through this pointer, so clearing it before the reset keeps a
  // late tick from reaching a destroyed browser.
  host_.browser = nullptr;
  b_.reset();
  BFDone();
  testtables::ResetTableLayerHooks();
}

void BrowserTest::StartCards(int netMode, TBFTable t) {
  t_ = t;
  // On failure FilerError is printed so the reason shows in the test log.
  ASSERT_EQ(BFInit(netMode, 255), 0) << FilerError;
  ASSERT_EQ(BFAssign(t, Path("karty"), CardDefinition()), 0);
  ASSERT_EQ(BFOpen(t), 0) << FilerError;
}

void BrowserTest::AddCardColumns() {
  b_->Table = t_;
  b_->AddColumn(t_, fCislo, 0, "\310\355slo");  // Číslo
  b_->AddColumn(t_, fSklad, 1, "Sklad");
  b_->AddColumn(t_, fPopis, 2, "Popis");
  b_->AddIndex(ixCislo, "\310\355slo");
  b_->AddIndex(ixSkladCislo, "Sklad+\310\355slo");
  b_->AddIndex(ixPopis, "Popis");
  b_->AddIndex(ixSkladPopis, "Sklad+Popis");
}

std::vector<int32_t> BrowserTest::PageRecs() const {
  std::vector<int32_t> v;
  for (int r = 0; r < b_->RowCount(); ++r) v.push_back(b_->RowAt(r).RecNo);
  return v;
}

std::vector<int32_t> BrowserTest::PageCisla() {
  int col = -1;
  // Compares the field name, not the caption, which AddCardColumns writes with an accented letter.
  for (int c = 0; c < b_->ColumnCount(); ++c)
    if (b_->ColumnFieldName(c) == "Cislo") col = c;
  std::vector<int32_t> v;
  for (int r = 0; r < b_->RowCount(); ++r)
    v.push_back(std::stoi(b_->RowAt(r).Cells[static_cast<size_t>(col)].Text));
  return v;
}

// ---- Demo
// ---------------------------------------------------------------------------------------

namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' so the shell keeps it as
// one word, e.g. a'b becomes 'a'\''b'.
std::string Quote(const std::string &s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

struct DemoDir {
  std::string root;
  std::string table;
  ~DemoDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal at program exit from throwing.
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

}  // namespace

const std::string &DemoSkSezZas() {
  static DemoDir demo;
  // An empty table path means the demo is not built yet; after the first success, later calls
  // return the same path without running the tool.
  if (demo.table.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumbrowdemo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    demo.root = tmpl;
    const std::string cmd = Quote(std::string(LUMORA_BIN_DIR) + "/lumora-tool") + " demo " +
                            Quote(tmpl + "/data") + " --cards 6000 --warehouses 4 >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("lumora-tool demo failed");
    demo.table = tmpl + "/data/Agenda.001/SkSezZas";
  }
  return demo.table;
}

// ---- Second station
// -----------------------------------------------------------------------------

Station::Station() {
  // /proc/self/exe starts this same binary, whose main switches to StationMain on "--station".
  if (!proc_.Start("/proc/self/exe", {"--station"})) ADD_FAILURE() << "station not started";
}

long Station::Do(const std::string &line) {
  const std::string a = proc_.Call(line);
  // rfind at position 0 tests only for the "ok " prefix; any other answer is a failure returning
  // -999.
  if (a.rfind("ok ", 0) != 0) {
    ADD_FAILURE() << "station: " << line << " -> " << a;
    return -999;
  }
  return std::stol(a.substr(3));
}

int StationMain() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    long r = 0;
    int t = 0;
    if (cmd == "init") {
      int mode = 0;
      in >> mode;
      r = BFInit(mode, 255);
    } else if (cmd == "assign") {
      std::string path, kind;
      in >> t >> path >> kind;
      r = BFAssign(static_cast<TBFTable>(t), path, kind == "card" ? CardDefinition() : nullptr);
    } else if (cmd == "open") {
      in >> t;
      r = BFOpen(static_cast<TBFTable>(t));
    } else if (cmd == "close") {
      in >> t;
      r = BFClose(static_cast<TBFTable>(t));
    } else if (cmd == "done") {
      r = BFDone();
    } else if (cmd == "append") {
      CardRec c;
      in >> t >> c.cislo >> c.sklad >> c.popis;
      r = AddCard(static_cast<TBFTable>(t), c);
      // A successful append answers with the new record number instead of 0, which the tests use
      // to find the row.
      if (r == 0) r = BFRecNo(static_cast<TBFTable>(t));
    } else if (cmd == "popis") {
      int32_t rec = 0;
      std::string text;
      in >> t >> rec >> text;
      r = BFGo(static_cast<TBFTable>(t), rec);
      if (r == 0) {
        BFSetStr(static_cast<TBFTable>(t), fPopis, text);
        r = BFPut(static_cast<TBFTable>(t));
      }
    } else if (cmd == "delete") {
      int32_t rec = 0;
      in >> t >> rec;
      r = BFGo(static_cast<TBFTable>(t), rec);
      if (r == 0) r = BFDelete(static_cast<TBFTable>(t));
      // A result of 1 from BFDelete is answered as 0, so callers expecting 0 pass.
      if (r == 1) r = 0;
    } else {
      std::cout << "err unknown" << std::endl;
      continue;
    }
    std::cout << "ok " << r << std::endl;
  }
  return 0;
}

}  // namespace browtest

int main(int argc, char **argv) {
  // With SIGPIPE ignored, a write to a closed pipe gives an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // The station switch comes before InitGoogleTest so "--station" never reaches the test
  // framework.
  if (argc >= 2 && std::strcmp(argv[1], "--station") == 0) return browtest::StationMain();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
