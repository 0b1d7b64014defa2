// lumora-bench-main: the program's main window with its real widgets,
// offscreen, over the demo installation of about a million stock records:
//
// - start-up: from showing the main window (closed look, "Lumora.ini"
//   linking to the demo) through the password dialog, answered at once,
//   and the opening of the data view, until the levels grid and the totals
//   strip have been painted;
// - card change: Down (then Up) in the card grid until the new levels and
//   totals have been painted;
// - tree focus change: the tree's current node moved between two warehouse
//   nodes, or between two group nodes, until the new card list (and the
//   levels of its first card) have been painted.
//
// Arguments: network mode (0 single-user, 2 multi-user) and window size (0
// the window's own 643 x 528, 1 maximised on a 1920 x 1080 screen). The
// program itself always runs multi-user; single-user restarts the table
// layer in mode 0 right after the window has been created, before it is
// shown. "Drawn" means: the work the step posted has run and the repaints it
// asked for have been painted into the window's backing store (the offscreen
// platform paints like any other, it only shows nothing).
//
// The demo is the one lumora-bench-app writes (LUMORA_BENCH_DEMO, default
// bench-demo beside the build's bin folder; written here when missing). It is
// only read: the window registers the station, writes the network users list
// and its work table, so it runs on a copy of the data ("bench-main" beside
// the bin folder, made once) with a program folder per window size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BrowView.h"
#include "DemoInstall.h"
#include "GMessDlg.h"
#include "LumoraDefs.h"
#include "LumoraMainFrm.h"
#include "LumoraTables.h"
#include "PathesFrm.h"
#include "PwdFrm.h"
#include "WinUi.h"
#include "bfbase.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Env(const char* name, const std::string& deflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : deflt;
}

const fs::path& BinDir() {
  static const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  return bin;
}

// Where this benchmark keeps its copy of the data and its program folders.
fs::path Work() { return BinDir() / ".." / "bench-main"; }

// The demo's passwords were stored with seed 0 by the benchmarks' writer.
constexpr const char* kPasswordSeed = "0";
constexpr const char* kPassword = "spr\xc3\xa1vce";  // správce: Nováková, all warehouses

// The demo installation of lumora-bench-app, written when missing.
fs::path DemoData() {
  const fs::path root = Env("LUMORA_BENCH_DEMO", (BinDir() / ".." / "bench-demo").string());
  const fs::path data = root / "data";
  if (!fs::exists(data / "Agenda.001" / "SkSezZas.DAT")) {
    std::fprintf(stderr, "Writing the demo installation to %s ...\n", data.c_str());
    fs::remove_all(data);
    tool::TDemoOptions o;
    o.dir = data.string() + "/";
    o.cards = std::stoi(Env("LUMORA_BENCH_CARDS", "405000"));
    o.warehouses = 5;
    tool::TDemoStats st;
    std::string err;
    if (!tool::WriteDemo(o, st, err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      std::exit(1);
    }
  }
  return data;
}

// The window's data: a copy of the demo's access rights and first agenda,
// made once (again when the demo's card table changed size).
const fs::path& Data() {
  static const fs::path data = [] {
    const fs::path src = DemoData();
    const fs::path dst = Work() / "data";
    const auto size = [](const fs::path& p) {
      std::error_code ec;
      return fs::file_size(p / "Agenda.001" / "SkSezZas.DAT", ec);
    };
    if (!fs::exists(dst / "Agenda.001" / "SkSezZas.DAT") || size(dst) != size(src)) {
      std::fprintf(stderr, "Copying the demo's data from %s to %s ...\n", src.c_str(), dst.c_str());
      const fs::path tmp = Work() / "data.part";
      fs::remove_all(tmp);
      fs::remove_all(dst);
      fs::create_directories(tmp);
      for (const auto& e : fs::directory_iterator(src))
        if (e.is_regular_file()) fs::copy_file(e.path(), tmp / e.path().filename());
      fs::copy(src / "Agenda.001", tmp / "Agenda.001", fs::copy_options::recursive);
      fs::rename(tmp, dst);
    }
    return dst;
  }();
  return data;
}

// A program folder per window size, so that each keeps its own placement.
fs::path ProgramDirFor(int size) {
  const fs::path p = Work() / (size == 0 ? "prog-643x528" : "prog-1920x1080");
  fs::create_directories(p);
  // Rewritten before every start: closing writes it back without our seed.
  std::ofstream ini(p / "Lumora.ini", std::ios::binary | std::ios::trunc);
  ini << "[Directory]\r\nDataPath=" << Data().string() << "/\r\nAgendaDir=Agenda.001\r\nRokDir=Rok.002\r\n"
      << "[Login]\r\nPasswordSeed=" << kPasswordSeed << "\r\n";
  return p;
}

// One application for the whole run, on an offscreen screen of 1920 x 1080.
// It is never destroyed: at exit it would go after Qt's own statics.
QApplication& App() {
  static int argc = 1;
  static char name[] = "lumora-bench-main";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
      fs::create_directories(Work());
      const fs::path cfg = Work() / "offscreen-screen.json";
      std::ofstream(cfg) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, )"
                         << R"("height": 1080, "dpi": 96, "dpr": 1}]})";
      qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + cfg.c_str());
    }
    auto* a = new QApplication(argc, argv);
    winui::InstallLook(*a);
    return a;
  }();
  return *app;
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

// Counts the paint events of the parts of the window a step must redraw.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(TLumoraMainForm& f) : f_(f) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int total = 0, levels = 0, totals = 0, cards = 0;
  bool trace = false;
  void Reset() { total = levels = totals = cards = 0; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || !o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    ++total;
    if (trace) {
      const QRect r = static_cast<QPaintEvent*>(e)->rect();
      std::fprintf(stderr, "paint %s %s %dx%d\n", w->metaObject()->className(),
                   w->parentWidget() ? w->parentWidget()->metaObject()->className() : "-", r.width(),
                   r.height());
    }
    if (Within(f_.BrowserStavy, w)) ++levels;
    else if (Within(f_.PanelGridCelkem, w)) ++totals;
    else if (Within(f_.BrowserKarty, w)) ++cards;
    return false;
  }

 private:
  static bool Within(QWidget* part, QWidget* w) { return w == part || part->isAncestorOf(w); }
  TLumoraMainForm& f_;
};

// Answers the password dialog the moment it is shown; any other modal
// window (a reason to stop) is recorded and closed, so a failure cannot hang.
class Responder : public QObject {
 public:
  explicit Responder(TPwdForm& pwd) : pwd_(pwd) {
    pwd.installEventFilter(this);
    connect(&guard_, &QTimer::timeout, this, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (!w || w == &pwd_) return;
      if (auto* m = qobject_cast<TVexMessageDlg*>(w)) failure = m->Text().toStdString();
      else failure = std::string("unexpected window ") + w->metaObject()->className();
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      else w->close();
    });
    guard_.start(100);
  }
  std::string failure;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == &pwd_ && e->type() == QEvent::Show) {
      QPointer<TPwdForm> f(&pwd_);
      QTimer::singleShot(0, this, [f] {
        if (!f || !f->isVisible()) return;
        f->EditHeslo->setText(QString::fromUtf8(kPassword));
        f->BtnOk->click();
      });
    }
    return false;
  }

 private:
  TPwdForm& pwd_;
  QTimer guard_;
};

// The running program: the windows created as the program entry creates
// them, shown, logged on and drawn.
class Session {
 public:
  Session(int mode, int size) {
    App();
    SetProgramDir(ProgramDirFor(size).string() + "/");
    form = std::make_unique<TLumoraMainForm>();
    auto* pathes = new TPathesForm(form.get());
    auto* pwd = new TPwdForm(form.get());
    form->SetDialogs(pathes, pwd);
    if (mode != 2) {
      // Nothing is open yet: the layer starts again in the mode measured.
      BFDone();
      BFInit(mode, kTableSlots);
    }
    responder = std::make_unique<Responder>(*pwd);
    paints = std::make_unique<PaintCounter>(*form);

    const Clock::time_point t0 = Clock::now();
    if (size == 0) form->show();
    else form->showMaximized();
    const Clock::time_point limit = t0 + std::chrono::seconds(120);
    while (!form->DataViewOpen() && form->isVisible() && responder->failure.empty() && Clock::now() < limit)
      QApplication::processEvents();
    if (form->DataViewOpen()) Drain();
    startup = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!form->DataViewOpen()) error = "the data view did not open: " + responder->failure;
    else if (paints->levels == 0 || paints->totals == 0) error = "levels or totals strip not painted";
  }
  ~Session() {
    paints.reset();
    form->close();
    QApplication::processEvents();
    form.reset();
    responder.reset();
  }

  // Runs what the last step posted (the totals refill, the repaints) until a
  // pass paints nothing more.
  void Drain() {
    for (int pass = 0; pass < 20; ++pass) {
      const int before = paints->total;
      QApplication::processEvents();
      if (pass > 0 && paints->total == before) break;
    }
  }

  BFBrowser& Cards() { return form->BrowserKarty->Browser(); }
  BFBrowser& Levels() { return form->BrowserStavy->Browser(); }

  std::unique_ptr<TLumoraMainForm> form;
  std::unique_ptr<Responder> responder;
  std::unique_ptr<PaintCounter> paints;
  double startup = 0;
  std::string error;
};

// The peak resident size since the benchmark began (its window included).
void ReportPeak(benchmark::State& state) {
  state.counters["peak_MB"] = static_cast<double>(PeakKb()) / 1024.0;
}

// The step itself (the event handled: table work, the grids' pages and the
// levels computed) and the drawing after it, in ms per operation.
void ReportSplit(benchmark::State& state, Clock::duration work, Clock::duration draw, int64_t n) {
  if (n == 0) return;
  const auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
  state.counters["step_ms"] = ms(work);
  state.counters["draw_ms"] = ms(draw);
}

void BM_MainStartup(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  ResetPeak();
  double sum = 0, worst = 0;
  int64_t n = 0;
  for (auto _ : state) {
    Session s(mode, size);
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      break;
    }
    state.SetIterationTime(s.startup);
    sum += s.startup;
    worst = std::max(worst, s.startup);
    ++n;
    state.counters["width"] = s.form->width();
    state.counters["height"] = s.form->height();
  }
  if (n > 0) state.counters["worst_ms"] = worst * 1000.0;
  ReportPeak(state);
}

void BM_MainCardChange(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  ResetPeak();
  Session s(mode, size);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  s.form->BrowserKarty->setFocus(Qt::MouseFocusReason);
  s.Drain();
  bool down = true, moved = false;
  int32_t lastCard = BFRecNo(kTabSkSezZas);
  int64_t levelRows = 0, levelPaints = 0, totalPaints = 0, n = 0;
  Clock::duration work{}, draw{};
  for (auto _ : state) {
    s.paints->Reset();
    s.paints->trace = n < 2 && std::getenv("LUMORA_BENCH_TRACE_PAINTS");
    const Clock::time_point t0 = Clock::now();
    // Down and Up in turn: two neighbouring cards, each a full recomputation.
    QKeyEvent press(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(s.form->BrowserKarty, &press);
    const Clock::time_point t1 = Clock::now();
    s.Drain();
    const Clock::time_point t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    work += t1 - t0;
    draw += t2 - t1;
    down = !down;
    const int32_t card = BFRecNo(kTabSkSezZas);
    moved = moved || card != lastCard;
    lastCard = card;
    levelRows += s.Levels().RowCount();
    levelPaints += s.paints->levels;
    totalPaints += s.paints->totals;
    ++n;
  }
  if (n > 0 && !moved) state.SkipWithError("Down and Up did not move the card grid");
  if (n > 0) {
    state.counters["level_rows"] = static_cast<double>(levelRows) / static_cast<double>(n);
    state.counters["levels_painted"] = static_cast<double>(levelPaints) / static_cast<double>(n);
    state.counters["totals_painted"] = static_cast<double>(totalPaints) / static_cast<double>(n);
  }
  ReportSplit(state, work, draw, n);
  ReportPeak(state);
}

// range(2): 0 between the first two warehouse nodes, 1 between the first
// group nodes of the first two warehouses.
void BM_MainTreeFocus(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
  const bool groups = state.range(2) == 1;
  ResetPeak();
  Session s(mode, size);
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  QTreeWidget* tree = s.form->TreeSkupiny;
  if (tree->topLevelItemCount() < 2) return state.SkipWithError("fewer than two warehouses in the tree");
  QTreeWidgetItem* a = tree->topLevelItem(0);
  QTreeWidgetItem* b = tree->topLevelItem(1);
  if (groups) {
    if (a->childCount() == 0 || b->childCount() == 0)
      return state.SkipWithError("a warehouse without groups");
    // The user opens the warehouses to reach their groups.
    a->setExpanded(true);
    b->setExpanded(true);
    a = a->child(0);
    b = b->child(0);
  }
  tree->setFocus(Qt::MouseFocusReason);
  tree->setCurrentItem(b);
  s.Drain();
  bool toA = true;
  int64_t cardPaints = 0, levelPaints = 0, n = 0;
  Clock::duration work{}, draw{};
  int32_t lastCard = 0;
  bool moved = false;
  for (auto _ : state) {
    s.paints->Reset();
    const Clock::time_point t0 = Clock::now();
    tree->setCurrentItem(toA ? a : b);
    const Clock::time_point t1 = Clock::now();
    s.Drain();
    const Clock::time_point t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    work += t1 - t0;
    draw += t2 - t1;
    toA = !toA;
    const int32_t card = BFRecNo(kTabSkSezZas);
    moved = moved || (n > 0 && card != lastCard);
    lastCard = card;
    cardPaints += s.paints->cards;
    levelPaints += s.paints->levels;
    ++n;
  }
  if (n > 1 && !moved) state.SkipWithError("the card grid did not follow the tree");
  if (n > 0) {
    state.counters["cards_painted"] = static_cast<double>(cardPaints) / static_cast<double>(n);
    state.counters["levels_painted"] = static_cast<double>(levelPaints) / static_cast<double>(n);
    state.counters["card_rows"] = s.Cards().RowCount();
  }
  ReportSplit(state, work, draw, n);
  ReportPeak(state);
}

void Sizes(benchmark::internal::Benchmark* b, bool tree) {
  for (int mode : {0, 2})
    for (int size : {0, 1}) {
      if (tree)
        for (int kind : {0, 1}) b->Args({mode, size, kind});
      else b->Args({mode, size});
    }
}

BENCHMARK(BM_MainStartup)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->ArgNames({"mode", "max"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainCardChange)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); })
    ->ArgNames({"mode", "max"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainTreeFocus)
    ->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); })
    ->ArgNames({"mode", "max", "group"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
