// The start-up sequence driven as the main window will drive it, with the
// window side and the other units' steps scripted.
#include <gtest/gtest.h>

#include <functional>

#include "AppTestUtil.h"
#include "LumoraDefs.h"
#include "bfbase.h"

using namespace apptest;

namespace {

// Stands in for the window side of start-up. Each callback appends an entry to log in call order,
// so a test compares the whole sequence of calls with an expected Log. The optional scripts let a
// step change the config, request an exit or throw in the middle of the sequence.
class ScriptedHost : public TStartupHost {
 public:
  std::vector<std::string> log;
  // Must point at the sequence before CloseMainWindow runs, because that call dereferences it; Rig
  // sets it in its constructor.
  TStartupSequence* seq = nullptr;

  // Scripts; unset ones just log.
  std::function<void()> onLink, onLogin, onOpen, onAssign, onSaveSizes, onClose, onAlign;
  // Registration succeeds with position 4 by default, which is why the expected logs say
  // "WriteUser 4" and "Release 4". With registerOk false it fails and hands back registerMessage.
  bool registerOk = true;
  int position = 4;
  std::string registerMessage = Cp("Všechny pozice jsou obsazeny");

  // Captures the global BFPageBuffers at the moment the table layer starts, so a test can check
  // that the value read from Lumora.ini was already set before init.
  int32_t pageBuffersAtInit = 0;
  void InitTableLayer() override {
    pageBuffersAtInit = BFPageBuffers;
    log.push_back("BFInit");
  }
  void DoneTableLayer() override { log.push_back("BFDone"); }
  // On refusal only message is written and pos is left alone; the tests then expect NetPosition to
  // stay -1.
  bool RegisterStation(int& pos, std::string& message) override {
    log.push_back("Register");
    if (!registerOk) {
      message = registerMessage;
      return false;
    }
    pos = position;
    return true;
  }
  void ReleaseStation(int pos) override { log.push_back("Release " + std::to_string(pos)); }
  void WriteNetUser(int pos) override { log.push_back("WriteUser " + std::to_string(pos)); }
  void ClearNetUser(int pos) override { log.push_back("ClearUser " + std::to_string(pos)); }
  void AssignTables() override { Step("AssignTables", onAssign); }
  void LinkToData() override { Step("Link", onLink); }
  void LoginUser() override { Step("Login", onLogin); }
  void OpenDataView() override { Step("Open", onOpen); }
  void CloseDataView() override { Step("CloseView", onClose); }
  void SaveSizes() override { Step("SaveSizes", onSaveSizes); }
  void AlignTotalsStrip() override { Step("Align", onAlign); }
  void ShowInfo(const std::string& text, const std::string& caption) override {
    log.push_back("Info[" + caption + "] " + text);
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    log.push_back("Error[" + caption + "] " + text);
  }
  // Because Close runs inside this call, the closing entries (SaveSizes, CloseView, Release,
  // ClearUser) follow "CloseWindow" directly, within the same Idle's log.
  void CloseMainWindow() override {
    log.push_back("CloseWindow");
    seq->Close();  // Qt's close() runs the close handler at once
  }

  // Returns everything logged so far and leaves the log empty, so each assertion sees only the
  // calls since the previous Take.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

 private:
  // The name is logged before the script runs, so a step that throws or requests an exit still
  // shows up in the log.
  static void Step(const char* name, std::vector<std::string>& log, const std::function<void()>& f) {
    log.push_back(name);
    if (f) f();
  }
  void Step(const char* name, const std::function<void()>& f) { Step(name, log, f); }
};

using Log = std::vector<std::string>;

// The caption of the box that announces the exit; tests append the exit reason as its text.
const std::string kExitBox = "Info[" + Cp("Program bude ukončen") + "] ";
// The exact entry for the box shown just before the link dialog opens.
const std::string kLinkBox = "Info[Informace] " + Cp("Nyní je nutno provést propojení s Vexal");

// One program folder, one Vexal data folder and the sequence over them.
struct Rig {
  // Fake Vexal data tree under base/Vexal/Data; programDir is where Lumora.ini and the Tmp and
  // Brows folders go.
  VexalData data;
  fs::path programDir;
  TLumoraConfig cfg;
  ScriptedHost host;
  // Declared after host and cfg, so both exist before seq is constructed with references to them;
  // reordering these members would hand seq unconstructed objects.
  TStartupSequence seq;

  explicit Rig(const fs::path& base)
      : data{base / "Vexal" / "Data"},
        programDir(base / "Lumora"),
        seq(host, cfg, TProgramDirs::Under(programDir.string())) {
    // The program folder must exist before a test writes Lumora.ini into it.
    fs::create_directories(programDir);
    host.seq = &seq;
  }
  std::string DataWin() const { return ToWindowsDir(data.root.string()); }
  void WriteLumoraIni(const std::string& dataPath, const char* agenda = "Agenda.001",
                      const char* rok = "Rok.001") const {
    // Writes only the Directory section, with CRLF line ends. The default names are the ones the
    // tests pair with data.Build() as a complete link.
    WriteBytes(programDir / "Lumora.ini", "[Directory]\r\nDataPath=" + dataPath + "\r\nAgendaDir=" + agenda +
                                              "\r\nRokDir=" + rok + "\r\n");
  }
  std::string IniValue(const char* key) const {
    // Reads through the sequence's own program folder. An absent key reads as "<missing>", so an
    // assertion can tell it apart from an empty value.
    return plat::IniRead(seq.Dirs().Program + "Lumora.ini", "Directory", key, "<missing>");
  }
  // Vexal's data exist and "Lumora.ini" points at them.
  void Linked() {
    data.Build();
    WriteLumoraIni(DataWin());
  }
  // Created and shown with a complete link, then logged on and opened.
  void StartRunning() {
    Linked();
    seq.Create();
    seq.Show();
    seq.Idle();  // login
    seq.Idle();  // open
    // An ASSERT failing inside this void helper returns only from the helper; the calling test
    // goes on.
    ASSERT_EQ(seq.StartupStep(), TStartupSequence::StepNone);
    ASSERT_FALSE(seq.ExitPending());
    host.Take();
  }
};

// tmp is declared before rig, so the temporary folder exists when Rig's constructor uses its path.
// The references are plain aliases into rig.
class StartupSequence : public ::testing::Test {
 protected:
  TempDir tmp;
  Rig rig{tmp.path()};
  ScriptedHost& host = rig.host;
  TStartupSequence& seq = rig.seq;
  TLumoraConfig& cfg = rig.cfg;
};

TEST_F(StartupSequence, FirstStartWithoutIniLinksLogsOnOpensAndSavesTheLink) {
  seq.Create();
  EXPECT_EQ(host.Take(), (Log{"BFInit"}));
  // No position is held before registration.
  EXPECT_EQ(seq.NetPosition(), -1);

  seq.Show();
  EXPECT_TRUE(fs::is_directory(rig.programDir / "Tmp"));
  EXPECT_TRUE(fs::is_directory(rig.programDir / "Brows"));
  EXPECT_EQ(cfg.DataPath(), kDefaultDataPath);  // the default link does not exist here
  // With no ini the link is incomplete, so Show neither registers nor assigns tables; it only
  // closes the view and queues the link step.
  EXPECT_EQ(host.Take(), (Log{"CloseView"}));
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLink);

  rig.data.Build();
  host.onLink = [&] {  // the user picks the data in the link dialog
    cfg.SetDataPath(rig.DataWin());
    cfg.SetAgendaDir("Agenda.001");
    cfg.SetRokDir("Rok.001");
  };
  seq.Idle();
  // A single Idle runs the whole link step: the box, the dialog, then registration and table
  // assignment once the link is complete. Align follows every step.
  EXPECT_EQ(host.Take(), (Log{kLinkBox, "Link", "Register", "AssignTables", "Align"}));
  EXPECT_EQ(seq.NetPosition(), 4);
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLogin);

  seq.Idle();
  // The user entry is written under the position obtained at registration.
  EXPECT_EQ(host.Take(), (Log{"Login", "WriteUser 4", "Align"}));
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepOpen);

  seq.Idle();
  EXPECT_EQ(host.Take(), (Log{"Open", "Align"}));
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepNone);

  // With no step left, Idle only aligns the totals strip.
  seq.Idle();
  EXPECT_EQ(host.Take(), (Log{"Align"}));

  // Start-up writes no ini; the link chosen in the dialog reaches disk only when the window
  // closes.
  EXPECT_FALSE(fs::exists(rig.programDir / "Lumora.ini"));
  seq.Close();
  // The order of closing: sizes are saved because the view was opened, then the view is closed and
  // the station released.
  EXPECT_EQ(host.Take(), (Log{"SaveSizes", "CloseView", "Release 4", "ClearUser 4"}));
  EXPECT_EQ(rig.IniValue("DataPath"), rig.DataWin());
  EXPECT_EQ(rig.IniValue("AgendaDir"), "Agenda.001");
  EXPECT_EQ(rig.IniValue("RokDir"), "Rok.001");

  seq.Idle();  // the window is gone
  EXPECT_TRUE(host.Take().empty());
  seq.Destroy();
  EXPECT_EQ(host.Take(), (Log{"BFDone"}));
}

// The names differ in case from the folders on disk and still count as a complete link, so Show
// itself registers and assigns tables. No Align is logged because no Idle has run yet.
TEST_F(StartupSequence, CompleteLinkRegistersAtShowAndGoesToLogin) {
  rig.data.agendaOnDisk = "AGENDA.001";
  rig.data.rokOnDisk = "rok.002";
  rig.data.Build();
  rig.WriteLumoraIni(rig.DataWin(), "Agenda.001", "ROK.002");
  seq.Create();
  seq.Show();
  EXPECT_EQ(host.Take(), (Log{"BFInit", "CloseView", "Register", "AssignTables"}));
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLogin);
  EXPECT_EQ(seq.NetPosition(), 4);
}

// The engine's size is read from "Lumora.ini" before the table layer starts;
// a bad value ends the program with its reason, before any registration.
TEST_F(StartupSequence, PageBuffersAreReadBeforeTheTableLayerStarts) {
  rig.Linked();
  const std::string link = ReadBytes(rig.programDir / "Lumora.ini");
  // Appends an Engine section with PageBuffers=48 after the Directory section.
  WriteBytes(rig.programDir / "Lumora.ini", link + "[Engine]\r\nPageBuffers=48\r\n");
  seq.Create();
  EXPECT_EQ(host.pageBuffersAtInit, 48);
  EXPECT_FALSE(seq.ExitPending());
  seq.Close();
  seq.Destroy();
  host.Take();

  // Each bad value gets its own Rig in a subfolder named after it, so the cases never share files.
  for (const char* bad : {"0", "-5", "100000", "mnoho"}) {
    SCOPED_TRACE(bad);
    Rig r(tmp.path() / bad);
    r.Linked();
    WriteBytes(r.programDir / "Lumora.ini",
               ReadBytes(r.programDir / "Lumora.ini") + "[Engine]\r\nPageBuffers=" + bad + "\r\n");
    r.seq.Create();
    // The default size is still used for init. The exit reason is the exit prefix, the message and
    // then the raw value, e.g. the prefix, the message and "-5".
    EXPECT_EQ(r.host.pageBuffersAtInit, kBFDefaultPageBuffers);
    const std::string reason = kExitPrefix + std::string(kMsgBadPageBuffers) + bad;
    EXPECT_EQ(r.seq.ExitReason(), reason);
    r.seq.Show();
    r.seq.Idle();
    // Show logs no Register while an exit is pending. CloseView appears twice: once from Show and
    // once from the close that follows CloseWindow.
    EXPECT_EQ(r.host.Take(), (Log{"BFInit", "CloseView", kExitBox + reason, "CloseWindow", "CloseView"}));
    r.seq.Destroy();
  }
  // BFPageBuffers is a global; restoring it keeps the 48 set above from reaching later tests.
  BFPageBuffers = kBFDefaultPageBuffers;
}

// Only DataPath is present, so the agenda and year names read as empty and the link step is
// needed.
TEST_F(StartupSequence, IniWithMissingKeysMeansLinking) {
  rig.data.Build();
  WriteBytes(rig.programDir / "Lumora.ini", "[Directory]\r\nDataPath=" + rig.DataWin() + "\r\n");
  seq.Create();
  seq.Show();
  EXPECT_EQ(cfg.AgendaDir(), "");
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLink);
  EXPECT_EQ(host.Take(), (Log{"BFInit", "CloseView"}));
}

TEST_F(StartupSequence, CancelledLinkWithOldPristupGoesOnToLogin) {
  // The old agenda is gone, but the link dialog only insists on pristup.dat.
  rig.Linked();
  // Only the agenda folder is removed; pristup.dat in the data root stays.
  fs::remove_all(rig.data.agenda());
  seq.Create();
  seq.Show();
  ASSERT_EQ(seq.StartupStep(), TStartupSequence::StepLink);
  host.Take();
  seq.Idle();  // the dialog is cancelled: nothing changes, no exit
  EXPECT_EQ(host.Take(), (Log{kLinkBox, "Link", "Register", "AssignTables", "Align"}));
  seq.Idle();
  EXPECT_EQ(host.Take(), (Log{"Login", "WriteUser 4", "Align"}));
}

TEST_F(StartupSequence, RefusedRegistrationAtShowEndsTheProgramBeforeLogin) {
  rig.Linked();
  host.registerOk = false;
  seq.Create();
  seq.Show();
  EXPECT_TRUE(seq.ExitPending());
  EXPECT_EQ(seq.ExitReason(), host.registerMessage);
  EXPECT_EQ(seq.NetPosition(), -1);
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLogin);  // set, but the exit wins
  host.Take();

  seq.Idle();
  // No release and no users-list entry: the station never got a position.
  EXPECT_EQ(host.Take(), (Log{kExitBox + host.registerMessage, "CloseWindow", "CloseView"}));
  // Once the window has closed, the exit is no longer pending.
  EXPECT_FALSE(seq.ExitPending());
  EXPECT_EQ(seq.State(), TStartupSequence::TState::Closed);
  EXPECT_EQ(rig.IniValue("DataPath"), rig.DataWin());  // closing still writes the ini
}

// Each way the link step can end the program: the login step is never run,
// the reason is shown once and the window closes.
TEST(StartupSequenceLinkStep, WaysToEndTheProgram) {
  // linkIdle is the log of the Idle that runs the link step. closing is what the next Idle logs
  // after the exit box.
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    std::string reason;
    Log linkIdle;
    Log closing;
  };
  const std::string boom = Cp("Nelze otevřít databázi s přístupovými právy!");
  const Case cases[] = {
      {"link dialog cancelled without pristup.dat",
       [](Rig& r) { r.host.onLink = [&r] { r.seq.SetExit(kMsgLinkNotSet); }; },
       Cp("Propojení s Vexal nebylo správně nastaveno!"),
       {kLinkBox, "Link", "Align"},
       {"CloseWindow", "CloseView"}},
      {"exception in the link dialog",
       [boom](Rig& r) { r.host.onLink = [boom] { throw EAppError(boom); }; },
       Cp("Důvod ukončení: ") + boom,
       {kLinkBox, "Link", "Align"},
       {"CloseWindow", "CloseView"}},
      {"exception of an unknown kind",
       [](Rig& r) { r.host.onLink = [] { throw 42; }; },
       Cp("Důvod ukončení: neznámá chyba"),
       {kLinkBox, "Link", "Align"},
       {"CloseWindow", "CloseView"}},
      {"registration refused after linking",
       [](Rig& r) {
         // The link made the data complete, but registration is refused.
         r.host.registerOk = false;
         r.host.onLink = [&r] {
           r.data.Build();
           r.cfg.SetDataPath(r.DataWin());
         };
       },
       Cp("Všechny pozice jsou obsazeny"),
       {kLinkBox, "Link", "Register", "AssignTables", "Align"},
       {"CloseWindow", "CloseView"}},
      {"table assignment fails after registering",
       [boom](Rig& r) {
         r.host.onLink = [&r] {
           r.data.Build();
           r.cfg.SetDataPath(r.DataWin());
         };
         // Registration succeeded here, so closing must also release position 4 and clear the user
         // entry.
         r.host.onAssign = [boom] { throw EAppError(boom); };
       },
       Cp("Důvod ukončení: ") + boom,
       {kLinkBox, "Link", "Register", "AssignTables", "Align"},
       {"CloseWindow", "CloseView", "Release 4", "ClearUser 4"}},
  };
  // Each case gets a fresh temporary folder and Rig, so no state carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    Rig r(tmp.path());
    c.arrange(r);
    r.seq.Create();
    r.seq.Show();
    ASSERT_EQ(r.seq.StartupStep(), TStartupSequence::StepLink);
    r.host.Take();

    // The first Idle only records the exit; the second shows its box and closes the window; a
    // third finds the window gone and logs nothing.
    r.seq.Idle();
    EXPECT_EQ(r.host.Take(), c.linkIdle);
    EXPECT_TRUE(r.seq.ExitPending());
    EXPECT_EQ(r.seq.ExitReason(), c.reason);

    r.seq.Idle();
    Log expected{kExitBox + c.reason};
    expected.insert(expected.end(), c.closing.begin(), c.closing.end());
    EXPECT_EQ(r.host.Take(), expected);
    EXPECT_FALSE(r.seq.ExitPending());
    r.seq.Idle();
    EXPECT_TRUE(r.host.Take().empty());
    // Closing writes Lumora.ini even when the program ends during start-up.
    EXPECT_TRUE(fs::exists(r.programDir / "Lumora.ini"));
  }
}

// The login and open steps end the program the same way.
TEST(StartupSequenceLaterSteps, WaysToEndTheProgram) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    std::string reason;
    Log stepIdles;  // the idles up to and including the failing step
  };
  const std::string noDb = Cp("Nelze otevřít databázi skladových zásob!");
  const Case cases[] = {
      {"password dialog cancelled",
       [](Rig& r) { r.host.onLogin = [&r] { r.seq.SetExit(kMsgLoginCancelled); }; },
       Cp("Uživatel stornoval přihlášení!"),
       {"Login", "Align"}},
      {"no right to view stock",
       [](Rig& r) { r.host.onLogin = [&r] { r.seq.SetExit(kMsgNoStockRight); }; },
       Cp("Nemáte přístupová práva k prohlížení skladových zásob!"),
       {"Login", "Align"}},
      {"exception in the login step",
       [](Rig& r) {
         r.host.onLogin = [] { throw EAppError(Cp("Nelze otevřít databázi s přístupovými právy!")); };
       },
       Cp("Důvod ukončení: Nelze otevřít databázi s přístupovými právy!"),
       {"Login", "Align"}},
      {"open step reports its own failure",
       [noDb](Rig& r) { r.host.onOpen = [&r, noDb] { r.seq.SetExit(kInitErrorPrefix + noDb); }; },
       Cp("Došlo k chybě při inicializaci: ") + noDb,
       {"Login", "WriteUser 4", "Align", "Open", "Align"}},
      {"exception escaping the open step",
       [noDb](Rig& r) { r.host.onOpen = [noDb] { throw EAppError(noDb); }; },
       Cp("Důvod ukončení: ") + noDb,
       {"Login", "WriteUser 4", "Align", "Open", "Align"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    Rig r(tmp.path());
    r.Linked();
    c.arrange(r);
    r.seq.Create();
    r.seq.Show();
    r.host.Take();
    Log seen;
    // Stops at the first Idle that leaves an exit pending. The 20-entry limit bounds the loop if a
    // case never requests one.
    while (!r.seq.ExitPending() && seen.size() < 20) {
      r.seq.Idle();
      for (auto& e : r.host.Take()) seen.push_back(e);
    }
    EXPECT_EQ(seen, c.stepIdles);
    EXPECT_EQ(r.seq.ExitReason(), c.reason);

    r.seq.Idle();
    Log closing{kExitBox + c.reason, "CloseWindow"};
    // More than two entries means the open step ran and a view exists. Login cases log two entries
    // and skip SaveSizes; open cases log five and include it.
    if (c.stepIdles.size() > 2) closing.push_back("SaveSizes");  // the view was opened
    for (const char* e : {"CloseView", "Release 4", "ClearUser 4"}) closing.push_back(e);
    EXPECT_EQ(r.host.Take(), closing);
    // After closing, no start-up step is left pending.
    EXPECT_EQ(r.seq.StartupStep(), TStartupSequence::StepNone);
  }
}

TEST_F(StartupSequence, ReLoginLogsOnAgainUnderTheSamePosition) {
  rig.StartRunning();
  // The re-login action closes the view and returns to the login step.
  seq.SetStartupStep(TStartupSequence::StepLogin);
  seq.Idle();
  // The user entry is written again under the position kept from the first start; no new
  // registration is logged.
  EXPECT_EQ(host.Take(), (Log{"Login", "WriteUser 4", "Align"}));
  seq.Idle();
  EXPECT_EQ(host.Take(), (Log{"Open", "Align"}));
}

TEST_F(StartupSequence, CancelledReLoginEndsTheProgramAndReleasesTheStation) {
  rig.StartRunning();
  host.onLogin = [&] { seq.SetExit(kMsgLoginCancelled); };
  seq.SetStartupStep(TStartupSequence::StepLogin);
  seq.Idle();
  EXPECT_EQ(host.Take(), (Log{"Login", "Align"}));
  // The step has already moved on to open, but the next Idle handles the pending exit first.
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepOpen);
  seq.Idle();
  // SaveSizes appears because the view was opened during the first start.
  EXPECT_EQ(host.Take(), (Log{kExitBox + Cp("Uživatel stornoval přihlášení!"), "CloseWindow", "SaveSizes",
                              "CloseView", "Release 4", "ClearUser 4"}));
}

TEST_F(StartupSequence, NestedIdleDuringAModalStepRunsNoStepTwice) {
  rig.Linked();
  host.onLogin = [&] {  // the password dialog's own loop idles meanwhile
    seq.Idle();
    seq.Idle();
  };
  seq.Create();
  seq.Show();
  host.Take();
  seq.Idle();
  // The nested Idles only align; the user entry is written after Login returns, and the open step
  // is not run early.
  EXPECT_EQ(host.Take(), (Log{"Login", "Align", "Align", "WriteUser 4", "Align"}));
  seq.Idle();
  EXPECT_EQ(host.Take(), (Log{"Open", "Align"}));
}

TEST_F(StartupSequence, ClosingGoesOnPastAFailingStep) {
  rig.StartRunning();
  host.onSaveSizes = [] { throw EAppError(Cp("Nelze zapsat umístění okna")); };
  cfg.SetRokDir("Rok.002");  // chosen meanwhile; must reach the ini
  seq.Close();
  // The error appears after every closing step, so a failure in one step does not stop the later
  // steps or the station release.
  EXPECT_EQ(host.Take(), (Log{"SaveSizes", "CloseView", "Release 4", "ClearUser 4",
                              "Error[" + Cp("Došlo k výjimce") + "] " + Cp("Nelze zapsat umístění okna")}));
  EXPECT_EQ(rig.IniValue("RokDir"), "Rok.002");
  seq.Close();  // a second close does nothing
  EXPECT_TRUE(host.Take().empty());
}

TEST_F(StartupSequence, ClosingBeforeTheViewOpenedSkipsSizesButReleases) {
  rig.Linked();
  seq.Create();
  seq.Show();
  host.Take();
  seq.Close();
  // No SaveSizes is logged because the view was never opened; the station is still released.
  EXPECT_EQ(host.Take(), (Log{"CloseView", "Release 4", "ClearUser 4"}));
  EXPECT_EQ(rig.IniValue("DataPath"), rig.DataWin());
}

// The ini is expected to be unchanged byte for byte, and Destroy logs only BFDone.
TEST_F(StartupSequence, ClosingANeverShownWindowLeavesTheIniAlone) {
  rig.WriteLumoraIni("C:\\Mine\\");
  const std::string before = ReadBytes(rig.programDir / "Lumora.ini");
  seq.Create();
  host.Take();
  seq.Idle();  // not visible yet
  seq.Close();
  seq.Destroy();
  EXPECT_EQ(host.Take(), (Log{"BFDone"}));
  EXPECT_EQ(ReadBytes(rig.programDir / "Lumora.ini"), before);
}

TEST_F(StartupSequence, ShowingAgainStartsNothing) {
  rig.Linked();
  seq.Create();
  seq.Show();
  host.Take();
  // A second Show logs nothing and leaves the queued login step in place.
  seq.Show();
  EXPECT_TRUE(host.Take().empty());
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLogin);
}

TEST_F(StartupSequence, UncreatableFoldersAreIgnored) {
  rig.Linked();
  // A plain file occupies the Tmp path, so that folder cannot be created; Brows must still be
  // created and start-up goes on.
  WriteBytes(rig.programDir / "Tmp", "a file where the folder should be");
  seq.Create();
  seq.Show();
  EXPECT_FALSE(seq.ExitPending());
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepLogin);
  EXPECT_TRUE(fs::is_directory(rig.programDir / "Brows"));
}

TEST_F(StartupSequence, FailingAlignIsShownAndStartUpGoesOn) {
  rig.Linked();
  host.onAlign = [] { throw EAppError("align"); };
  seq.Create();
  seq.Show();
  host.Take();
  seq.Idle();
  // The error box follows Align, and the step still moves on to open without an exit.
  EXPECT_EQ(host.Take(),
            (Log{"Login", "WriteUser 4", "Align", "Error[" + Cp("Došlo k výjimce") + "] align"}));
  EXPECT_FALSE(seq.ExitPending());
  EXPECT_EQ(seq.StartupStep(), TStartupSequence::StepOpen);
}

}  // namespace
