// The real main window over a demo installation written by lumora-tool into
// a scratch folder, and a scripted user who answers its modal dialogs one
// after another: passwords, the link dialog and the message boxes. What the
// user saw is kept for the test to check.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrowView.h"
#include "GMessDlg.h"
#include "LumoraDefs.h"
#include "LumoraMainFrm.h"
#include "PathesFrm.h"
#include "Platform.h"
#include "PwdFrm.h"
#include "TestFiles.h"
#include "bfbase.h"

namespace mainwin {

namespace fs = std::filesystem;

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }
inline std::string Cp(std::string_view utf8) { return plat::Utf8ToCp1250(utf8); }

// The demo installation written once per test run; each test copies it.
inline const fs::path& DemoTemplate() {
  static testfiles::TempDir dir("lumora-mwdemo-");
  static bool written = false;
  if (!written) {
    written = true;
    const std::string cmd = std::string("'") + LUMORA_BIN_DIR + "/lumora-tool' demo '" +
                            (dir.path() / "data").string() + "' --program-dir '" +
                            (dir.path() / "prog").string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "lumora-tool demo failed";
  }
  return dir.path();
}

// One scratch installation: "data" (Vexal's) and "prog" (the program folder
// with "Lumora.ini" linking to Agenda.001, year Rok.002).
class Installation {
 public:
  Installation() {
    fs::copy(DemoTemplate(), dir_.path(), fs::copy_options::recursive);
    // The demo writer linked the template; this copy links to its own data.
    std::string ini =
        "[Directory]\r\nDataPath=" + DataDir() + "\r\nAgendaDir=Agenda.001\r\nRokDir=Rok.002\r\n";
    testfiles::WriteBytes(Prog() / "Lumora.ini", ini);
    SetProgramDir((Prog().string() + "/"));
  }
  fs::path Root() const { return dir_.path(); }
  fs::path Prog() const { return dir_.path() / "prog"; }
  fs::path Data() const { return dir_.path() / "data"; }
  std::string DataDir() const { return Data().string() + "/"; }
  std::string Ini() const { return testfiles::ReadBytes(Prog() / "Lumora.ini"); }

 private:
  testfiles::TempDir dir_{"lumora-mw-"};
};

// What a modal window showed.
struct Seen {
  std::string Kind;  // "pwd", "link", "msg"
  QString Title, Text;
};

// Answers the modal windows in the order given; a window nobody expected is
// recorded and closed (a message box with its first button, the others
// cancelled), so a failing test cannot hang.
class ScriptedUser : public QObject {
 public:
  using Step = std::function<void(QWidget*)>;
  ScriptedUser() {
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(15);
  }
  void Then(Step s) { steps_.push_back(std::move(s)); }
  // Password dialog: the text typed (UTF-8), then Ok or Zpět.
  void Password(const char* utf8, bool ok = true) {
    Then([=, this](QWidget* w) {
      auto* f = qobject_cast<TPwdForm*>(w);
      if (!f) return Unexpected(w);
      f->EditHeslo->setText(U(utf8));
      QTest::mouseClick(ok ? f->BtnOk : f->BtnZpet, Qt::LeftButton);
    });
  }
  void Cancel() { Password("", false); }
  // Any message box: confirmed with Enter.
  void Message() {
    Then([=, this](QWidget* w) {
      if (!qobject_cast<TVexMessageDlg*>(w)) return Unexpected(w);
      QTest::keyClick(w, Qt::Key_Return);
    });
  }
  void Link(std::function<void(TPathesForm&)> act) {
    Then([=, this](QWidget* w) {
      auto* f = qobject_cast<TPathesForm*>(w);
      if (!f) return Unexpected(w);
      act(*f);
    });
  }
  bool Done() const { return steps_.empty(); }
  // Leaves the windows to another scripted user.
  void Stop() { timer_.stop(); }
  const std::vector<Seen>& SeenWindows() const { return seen_; }
  std::vector<Seen> Messages() const {
    std::vector<Seen> m;
    for (const Seen& s : seen_)
      if (s.Kind == "msg") m.push_back(s);
    return m;
  }
  int Unexpecteds() const { return unexpected_; }

 private:
  void Unexpected(QWidget* w) {
    ++unexpected_;
    ADD_FAILURE() << "unexpected window " << w->metaObject()->className() << " "
                  << w->windowTitle().toStdString();
    QPointer<QWidget> guard(w);
    if (auto* m = qobject_cast<TVexMessageDlg*>(w)) QTest::keyClick(m, Qt::Key_Return);
    else w->close();
    if (!guard || !guard->isVisible()) handled_ = nullptr;
  }
  void Tick() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) {
      handled_ = nullptr;
      return;
    }
    if (w == handled_) return;
    handled_ = w;
    Seen s;
    if (auto* m = qobject_cast<TVexMessageDlg*>(w)) s = {"msg", w->windowTitle(), m->Text()};
    else if (auto* p = qobject_cast<TPwdForm*>(w)) s = {"pwd", w->windowTitle(), p->LabelDuvod->text()};
    else if (qobject_cast<TPathesForm*>(w)) s = {"link", w->windowTitle(), {}};
    else s = {w->metaObject()->className(), w->windowTitle(), {}};
    seen_.push_back(s);
    // Acts from the event loop, not inside the timer's own call.
    QTimer::singleShot(0, this, [this, w] {
      if (QApplication::activeModalWidget() != w) return;
      if (steps_.empty()) return Unexpected(w);
      Step step = std::move(steps_.front());
      steps_.pop_front();
      QPointer<QWidget> guard(w);
      step(w);
      // A dialog answered is hidden at once; the same dialog may come up
      // again before the next tick (the password dialog of a re-login).
      if (!guard || !guard->isVisible()) handled_ = nullptr;
    });
  }

  QTimer timer_;
  std::deque<Step> steps_;
  std::vector<Seen> seen_;
  QWidget* handled_ = nullptr;
  int unexpected_ = 0;
};

// Waits for a condition with the event loop running.
template <class F>
bool WaitFor(F f, int ms = 20000) {
  return QTest::qWaitFor(f, ms);
}

// The rows of a grid: the text of each row's column col.
inline std::vector<std::string> ColumnTexts(BFBrowser& b, int col) {
  std::vector<std::string> out;
  for (int r = 0; r < b.RowCount(); ++r) out.push_back(b.RowAt(r).Cells[static_cast<size_t>(col)].Text);
  return out;
}

// A field of the record a grid row shows, read in a nested open (which
// keeps the grid's table position).
inline int64_t RowField(BFBrowser& b, int row, const char* field) {
  const TBFTable t = b.Table;
  BFOpen(t);
  BFGo(t, b.RowRecNo(row));
  const int64_t v = BFGetInt(t, BFFieldNo(t, field));
  BFClose(t);
  return v;
}

// The tree's top-level numbers, in order.
inline std::vector<int> TopNumbers(QTreeWidget& tree) {
  std::vector<int> out;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) out.push_back(tree.topLevelItem(i)->text(1).toInt());
  return out;
}

}  // namespace mainwin
