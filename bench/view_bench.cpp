// lumora-bench-view: the grid on screen over the card table of a demo
// installation of about a million records, offscreen at 1920 x 1080: a full
// repaint, and a one-row scroll (Down, then the repaint it asks for), in
// single-user (0) and multi-user (2) mode. A program of its own because it
// needs Qt, which the other benchmarks do not link.
//
// The demo is the one lumora-bench-app writes (LUMORA_BENCH_DEMO, default
// bench-demo beside the build's bin folder; LUMORA_BENCH_CARDS cards,
// default 405000); it is written here when missing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BrowView.h"
#include "DemoInstall.h"
#include "LumoraTables.h"
#include "WinUi.h"
#include "bfbase.h"

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name, const char* deflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : deflt;
}

// One application for the whole run. It is never destroyed: at exit it
// would go after Qt's own statics.
QApplication& App() {
  static int argc = 1;
  static char name[] = "lumora-bench-view";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    winui::InstallLook(*a);
    return a;
  }();
  return *app;
}

const std::string& AgendaDir() {
  static const std::string dir = [] {
    const std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string root = Env("LUMORA_BENCH_DEMO", (bin + "/../bench-demo").c_str());
    const std::string data = root + "/data/";
    if (!fs::exists(data + "Agenda.001/SkSezZas.DAT")) {
      std::fprintf(stderr, "Writing the demo installation to %s ...\n", data.c_str());
      fs::remove_all(data);
      tool::TDemoOptions o;
      o.dir = data;
      o.cards = std::stoi(Env("LUMORA_BENCH_CARDS", "405000"));
      o.warehouses = 5;
      tool::TDemoStats st;
      std::string err;
      if (!tool::WriteDemo(o, st, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(1);
      }
    }
    return data + "Agenda.001/";
  }();
  return dir;
}

// The card grid as the main window sets it up, shown at full HD.
struct Grid {
  explicit Grid(int mode) {
    App();
    const std::string agenda = AgendaDir();  // writes the demo first when it is missing
    if (BFInit(mode, kTableSlots) != 0 || BFAssign(kTabSkSezZas, agenda + tabfile::kSkSezZas, nullptr) != 0 ||
        BFOpen(kTabSkSezZas) != 0) {
      std::fprintf(stderr, "cannot open the card table (%d)\n", static_cast<int>(FilerError));
      std::exit(1);
    }
    view = std::make_unique<TBrowserView>();
    BFBrowser& b = view->Browser();
    b.Table = kTabSkSezZas;
    int cross = 0;
    for (const char* f : {fld::kCislo, fld::kPopis, fld::kZkrat, fld::kUzivCode, fld::kKatalog, fld::kBarCode,
                          fld::kZasobaVx, fld::kCena01}) {
      const uint8_t no = BFFieldNo(kTabSkSezZas, f);
      if (no != 255) b.AddColumn(kTabSkSezZas, no, cross, f);
      ++cross;
    }
    const uint8_t idx = IndexByFields(kTabSkSezZas, {fld::kSklad, fld::kPopis});
    b.AddIndex(idx, "Popis");
    b.SelectIndex(idx);
    view->resize(1920, 1080);
    view->show();
    QApplication::processEvents();
    b.Open();
    QApplication::processEvents();
    image = QImage(view->size(), QImage::Format_RGB32);
  }
  ~Grid() {
    view.reset();
    BFClose(kTabSkSezZas);
    BFDone();
  }
  void Paint() {
    QPainter p(&image);
    view->render(&p);
  }
  std::unique_ptr<TBrowserView> view;
  QImage image;
};

void BM_EngineViewRepaint(benchmark::State& state) {
  Grid g(static_cast<int>(state.range(0)));
  for (auto _ : state) g.Paint();
}

void BM_EngineViewRowScroll(benchmark::State& state) {
  Grid g(static_cast<int>(state.range(0)));
  bool down = true;
  const int32_t before = BFRecNo(kTabSkSezZas);
  QKeyEvent probe(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(g.view.get(), &probe);
  if (BFRecNo(kTabSkSezZas) == before) state.SkipWithError("Down did not move the grid");
  for (auto _ : state) {
    // Down and Up in turn keep the page in the middle of the table.
    QKeyEvent press(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(g.view.get(), &press);
    g.Paint();
    down = !down;
  }
}

BENCHMARK(BM_EngineViewRepaint)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineViewRowScroll)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
