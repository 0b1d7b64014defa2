// The link step's logic: which agendas and years a data directory offers,
// what a year path preselects, and what a confirmed or cancelled dialog does
// to the configuration. Real directories and INI files throughout.
#include <gtest/gtest.h>

#include "AppTestUtil.h"
#include "LumoraLink.h"

using namespace apptest;

namespace {

// Each test builds a data folder of agenda and year subfolders inside its own TempDir.
class Link : public ::testing::Test {
 protected:
  TempDir tmp;
  // The data folder in Windows form, ending in a backslash, so folder names can be appended
  // directly.
  std::string data() const { return tmp.win(); }

  // A null company name leaves out AGENDA.INI, which the listing shows as the no-name label.
  void Agenda(const std::string& dir, const char* companyUtf8,
              std::vector<std::pair<std::string, const char*>> years) {
    fs::create_directories(tmp.path() / dir);
    if (companyUtf8) {
      // The section and key are given as UTF-8 escapes and converted by Cp, so the file is cp1250
      // as the program reads it.
      WriteBytes(tmp.path() / dir / "AGENDA.INI",
                 Cp(std::string("[\xc3\x9a"
                                "daje o firm\xc4\x9b]\r\nN\xc3\xa1zev-obchodn\xc3\xad=") +
                    companyUtf8 + "\r\n"));
    }
    for (const auto& [y, label] : years) {
      fs::create_directories(tmp.path() / dir / y);
      // A null label writes no rok.ini; such a year is listed as ---- and sorts first.
      if (label)
        WriteBytes(tmp.path() / dir / y / "rok.ini", Cp(std::string("[Global]\r\n\xc3\x9a\xc4\x8d"
                                                                    "etn\xc3\xad rok=") +
                                                        label + "\r\n"));
    }
  }
  static std::vector<std::string> Labels(const std::vector<TAgendaRok>& list) {
    std::vector<std::string> out;
    // Labels are turned back into UTF-8 so the expectations can be written readably.
    for (const TAgendaRok& e : list) out.push_back(plat::Cp1250ToUtf8(e.Label));
    return out;
  }
};

TEST_F(Link, ListsDirectoriesOnlyByTheirLabelsInCzechOrder) {
  Agenda("Agenda.001", "Žluťoučký kůň s.r.o.",
         {{"Rok.001", "2023"}, {"ROK.002", "2024"}, {"rok.003", nullptr}});
  Agenda("AGENDA.002", "Chata a.s.", {});
  Agenda("agenda.003", "Hrad s.r.o.", {});
  Agenda("Agenda.004", nullptr, {});
  // A plain file with an agenda-like name and a folder with another name must both be left out.
  WriteBytes(tmp.path() / "Agenda.005", "a file, not an agenda");
  fs::create_directories(tmp.path() / "Jine");

  // "Ch" sorts after "H" in Czech; "<" before letters; "Ž" last.
  EXPECT_EQ(Labels(ListAgendas(data())),
            (std::vector<std::string>{"<bez názvu>", "Hrad s.r.o.", "Chata a.s.", "Žluťoučký kůň s.r.o."}));
  EXPECT_EQ(Labels(ListYears(data() + "Agenda.001")), (std::vector<std::string>{"----", "2023", "2024"}));
  // Dir keeps each folder's own letter case, for example Rok.001 and rok.003.
  EXPECT_EQ(ListYears(data() + "Agenda.001")[1].Dir, "Rok.001");
  EXPECT_EQ(ListYears(data() + "Agenda.001")[0].Dir, "rok.003");
  EXPECT_TRUE(ListAgendas(data() + "Jine").empty());
  // A folder that does not exist gives an empty list rather than an error.
  EXPECT_TRUE(ListAgendas(data() + "Nothing").empty());
}

TEST_F(Link, YearPathSplitsIntoWhatItPreselects) {
  struct Case {
    const char* path;
    TYearPathParts parts;
  } cases[] = {
      {"C:\\Vexal\\Data\\Agenda.001\\Rok.002\\", {"C:\\Vexal\\Data\\", "Agenda.001", "Rok.002"}},
      {"C:\\Vexal\\Data\\agenda.001\\rok.002", {"C:\\Vexal\\Data\\", "agenda.001", "rok.002"}},
      {"C:\\Vexal\\Data\\", {"C:\\Vexal\\Data\\", "", ""}},
      {"C:\\Vexal\\Data\\Agenda.007\\", {"C:\\Vexal\\Data\\", "Agenda.007", ""}},
  };
  // A trailing backslash is optional and letter case is kept; a path that ends at the data folder
  // or at an agenda leaves the later parts empty.
  for (const Case& c : cases) {
    const TYearPathParts p = SplitYearPath(c.path);
    EXPECT_EQ(p.DataDir, c.parts.DataDir) << c.path;
    EXPECT_EQ(p.AgendaDir, c.parts.AgendaDir) << c.path;
    EXPECT_EQ(p.YearDir, c.parts.YearDir) << c.path;
  }
}

TEST_F(Link, PresetSelectsTheLinkedAgendaAndYear) {
  Agenda("Agenda.001", "B firma", {{"Rok.001", "2023"}});
  Agenda("Agenda.002", "A firma", {{"Rok.001", "2023"}, {"Rok.002", "2024"}});
  TLinkChoice c;
  // The agenda and year are matched regardless of case and selected in the folders' own spelling.
  c.Preset(data() + "AGENDA.002\\rok.002\\");
  EXPECT_EQ(c.DataPathText(), data());
  EXPECT_EQ(c.SelectedAgendaDir(), "Agenda.002");
  EXPECT_EQ(c.SelectedYearDir(), "Rok.002");
  EXPECT_EQ(c.SelectedYearPath(), data() + "Agenda.002\\Rok.002");
  EXPECT_TRUE(c.CanConfirm());

  // Another agenda replaces the years and selects the first.
  c.SelectAgenda(1);
  // Index 1 is Agenda.001 because agendas are listed by label, and A firma comes before B firma.
  EXPECT_EQ(c.SelectedAgendaDir(), "Agenda.001");
  EXPECT_EQ(Labels(c.Years()), std::vector<std::string>{"2023"});
  EXPECT_EQ(c.YearIndex(), 0);

  // Nothing matching, or a path without agenda and year: the first ones.
  TLinkChoice none;
  none.Preset(data() + "Agenda.009\\Rok.009\\");
  // With no match, the first agenda by label and its first year are chosen.
  EXPECT_EQ(none.SelectedAgendaDir(), "Agenda.002");
  EXPECT_EQ(none.SelectedYearDir(), "Rok.001");
  TLinkChoice whole;
  whole.Preset(data());
  EXPECT_EQ(whole.SelectedAgendaDir(), "Agenda.002");
}

TEST_F(Link, NoConfirmationWhileAListIsEmpty) {
  Agenda("Agenda.001", "Bez roku", {});
  TLinkChoice c;
  c.SetDataPath(data());
  EXPECT_EQ(c.AgendaIndex(), 0);
  // An agenda without years leaves the year index at -1 and the year path empty.
  EXPECT_EQ(c.YearIndex(), -1);
  EXPECT_EQ(c.SelectedYearPath(), "");
  EXPECT_FALSE(c.CanConfirm());
  // Pointing the data path at an agenda folder itself finds no agendas, so the agenda index is -1.
  c.SetDataPath(data() + "Agenda.001\\");
  EXPECT_EQ(c.AgendaIndex(), -1);
  EXPECT_EQ(c.SelectedAgendaPath(), "");
  EXPECT_FALSE(c.CanConfirm());
}

// The dialog as a script: confirm after a chosen preset change, or cancel.
struct ScriptedLink : TLinkUi {
  bool confirm = true;
  std::string shownWith;
  std::function<void(TLinkChoice&)> act;
  // Records the path the dialog was opened with, presets the choice as the real dialog would, then
  // lets act change it before answering.
  bool ExecuteLink(const std::string& yearPath, TLinkChoice& choice) override {
    shownWith = yearPath;
    choice.Preset(yearPath);
    if (act) act(choice);
    return confirm;
  }
};

TEST_F(Link, ConfirmedChoiceBecomesTheLinkCancelKeepsIt) {
  Agenda("Agenda.001", "A", {{"Rok.001", "2023"}, {"Rok.002", "2024"}});
  TLumoraConfig cfg;
  cfg.SetDataPath(data());
  cfg.SetAgendaDir("Agenda.001");
  cfg.SetRokDir("Rok.001");

  ScriptedLink ui;
  ui.act = [](TLinkChoice& c) { c.SelectYear(1); };
  EXPECT_EQ(LinkToData(cfg, ui), TLinkOutcome::Linked);
  // The path shown is built from the configuration's data, agenda and year folders and ends in a
  // backslash.
  EXPECT_EQ(ui.shownWith, data() + "Agenda.001\\Rok.001\\");
  // Confirming with year 1 writes Rok.002 into the configuration; the data path stays as it was.
  EXPECT_EQ(cfg.RokDir(), "Rok.002");
  EXPECT_EQ(cfg.DataPath(), data());

  // Cancelled: the link stays; without "pristup.dat" the program cannot go on.
  ui.confirm = false;
  ui.act = [](TLinkChoice& c) { c.SelectYear(0); };
  EXPECT_EQ(LinkToData(cfg, ui), TLinkOutcome::NotLinked);
  EXPECT_EQ(cfg.RokDir(), "Rok.002");
  WriteBytes(tmp.path() / "PRISTUP.DAT", "x");
  EXPECT_EQ(LinkToData(cfg, ui), TLinkOutcome::Kept);
}

}  // namespace
