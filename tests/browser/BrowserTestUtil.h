// Shared pieces of the browser tests: a host that records what the model asks
// of the view and runs its timers on a clock the test advances; a crafted
// table with a field of every type the grid formats; the demo installation
// written by the real lumora-tool; a second station (this test binary started
// again with "--station") that changes a table from another process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Browmain.h"
#include "StationProcess.h"
#include "TableHooks.h"
#include "TestFiles.h"
#include "bfbase.h"

namespace browtest {

// ---- Host
// ------------------------------------------------------------------------------

class FakeHost : public TBrowserHost {
 public:
  struct Timer {
    bool armed = false;
    int64_t due = 0;
    int period = 0;
    bool repeat = false;
  };
  struct Message {
    std::string text;
    int kind = 0;
  };

  BFBrowser *browser = nullptr;
  int64_t now = 0;
  std::map<TBrowTimer, Timer> timers;
  std::vector<Message> messages;
  int hourglassOn = 0, hourglassOff = 0, repaints = 0, focus = 0, seekPanelChanges = 0;

  void SetTimer(TBrowTimer id, int ms, bool repeat) override { timers[id] = {true, now + ms, ms, repeat}; }
  void KillTimer(TBrowTimer id) override { timers[id].armed = false; }
  void Repaint() override { ++repaints; }
  void RepaintRow(int) override { ++repaints; }
  void RepaintMarkCounter() override {}
  void UpdateScrollBars() override {}
  void SetHourglass(bool on) override { ++(on ? hourglassOn : hourglassOff); }
  int ShowMessage(const std::string &text, int kind, int) override {
    messages.push_back({text, kind});
    return 1;
  }
  int TextWidth(const std::string &text, TBrowFont font) override {
    return static_cast<int>(text.size()) * (font == TBrowFont::Caption ? 8 : 6);
  }
  void TakeFocus() override { ++focus; }
  void SeekPanelChanged() override { ++seekPanelChanges; }

  bool Armed(TBrowTimer id) { return timers[id].armed; }
  // Moves the clock on, firing every timer that falls due on the way.
  void Advance(int64_t ms) {
    const int64_t end = now + ms;
    for (;;) {
      TBrowTimer next{};
      int64_t due = end + 1;
      for (auto &[id, t] : timers)
        if (t.armed && t.due < due) {
          due = t.due;
          next = id;
        }
      if (due > end) break;
      now = due;
      Timer &t = timers[next];
      if (t.repeat) t.due += t.period;
      else t.armed = false;
      if (browser) browser->TimerTick(next);
    }
    now = end;
  }
};

// ---- Crafted table
// -------------------------------------------------------------------------

// "card": 0 Cislo L, 1 Sklad L, 2 Popis C 20, 3 Datum D, 4 Cas T, 5 Cena E,
// 6 Flag B, 7 Pocet I, 8 Mala V, 9 Kod W; indexes 0 {Cislo} unique,
// 1 {Sklad, Cislo} unique, 2 {Popis} dup, 3 {Sklad, Popis} dup.
enum : uint8_t { fCislo, fSklad, fPopis, fDatum, fCas, fCena, fFlag, fPocet, fMala, fKod };
enum : uint8_t { ixCislo, ixSkladCislo, ixPopis, ixSkladPopis };
TBFDefProc CardDefinition();

struct CardRec {
  int32_t cislo = 0;
  int32_t sklad = 0;
  std::string popis;
};
// Appends one record into the open table (other fields zero): BFAppend's
// result.
int AddCard(TBFTable t, const CardRec &r);

// Client height that gives a row capacity of n (n - 1 whole rows and the
// cut-off one) without a panel.
inline int HeightForCapacity(int n) { return 20 + 1 + 17 * (n - 1); }

// ---- Fixture
// -------------------------------------------------------------------------------

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // BFInit; the crafted table in slot t of this test's folder, opened.
  void StartCards(int netMode = 0, TBFTable t = 3);
  // The columns Cislo, Sklad, Popis and the four index entries.
  void AddCardColumns();
  // Record numbers of the rows in use.
  std::vector<int32_t> PageRecs() const;
  // Cislo of each row in use (from its cell text).
  std::vector<int32_t> PageCisla();
  std::string Path(const std::string &base) const { return dir_.str() + "/" + base; }

  testfiles::TempDir dir_{"lumbrow-"};
  FakeHost host_;
  std::unique_ptr<BFBrowser> b_;
  TBFTable t_ = 3;
};

// ---- Demo installation
// ------------------------------------------------------------------------

// The "SkSezZas" of a demo installation written once per test run (6000
// cards in 4 warehouses of "Agenda.001"); path without extension.
const std::string &DemoSkSezZas();

// ---- Second station
// --------------------------------------------------------------------------

class Station {
 public:
  Station();
  // One command ("init 2", "assign 3 PATH card", "open 3", "append 3 CISLO
  // SKLAD POPIS", "popis 3 REC TEXT", "delete 3 REC", "close 3", "done");
  // the number after "ok", or a failure.
  long Do(const std::string &line);

 private:
  teststation::StationProcess proc_;
};

int StationMain();

}  // namespace browtest
