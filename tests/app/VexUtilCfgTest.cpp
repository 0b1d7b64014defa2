/*
 * Tests for TVexUtilConfig, which holds a link to Vexal data as a data path, an agenda folder and
 * a year folder. Pure cases check how the stored strings combine into paths and an agenda code.
 * Disk cases build a fake Vexal tree with VexalData, then check which of the access, agenda and
 * year files are found and what company and year texts are read. The last group saves and loads
 * the Directory section of an INI file, including descendants that add their own keys through the
 * same open file.
 */
#include <gtest/gtest.h>

#include "AppTestUtil.h"
#include "VexUtilCfg.h"

using namespace apptest;

namespace {

// ---- Pure path logic ----------------------------------------------------------

struct DataPathCase {
  // given is passed to SetDataPath; stored is what DataPath() should return.
  const char* given;
  const char* stored;
};

// One backslash is added unless the path is empty or already ends in a backslash or '/'.
TEST(VexUtilConfigPaths, SetDataPathAddsOneTrailingBackslash) {
  const DataPathCase cases[] = {
      {"", ""},
      {"C:\\Vexal\\Data", "C:\\Vexal\\Data\\"},
      {"C:\\Vexal\\Data\\", "C:\\Vexal\\Data\\"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"/srv/vexal/", "/srv/vexal/"},  // a native separator counts as trailing one
      {"/srv/vexal", "/srv/vexal\\"},
      {"Data", "Data\\"},
  };
  for (const auto& c : cases) {
    // A fresh config per case, so no earlier value affects the result.
    TVexUtilConfig cfg;
    cfg.SetDataPath(c.given);
    EXPECT_EQ(cfg.DataPath(), c.stored) << "given " << c.given;
  }
}

TEST(VexUtilConfigPaths, AgendaAndYearPaths) {
  TVexUtilConfig cfg;
  cfg.SetDataPath("D:\\Vexal\\Data");
  cfg.SetAgendaDir("Agenda.001");
  cfg.SetRokDir("Rok.001");
  // AgendaPath is DataPath plus the agenda name plus a backslash; YearPath appends the year name
  // and another backslash to that.
  EXPECT_EQ(cfg.AgendaPath(), "D:\\Vexal\\Data\\Agenda.001\\");
  EXPECT_EQ(cfg.YearPath(), "D:\\Vexal\\Data\\Agenda.001\\Rok.001\\");

  // Names that already carry a backslash do not get a second one.
  cfg.SetAgendaDir("Agenda.002\\");
  cfg.SetRokDir("Rok.003\\");
  EXPECT_EQ(cfg.YearPath(), "D:\\Vexal\\Data\\Agenda.002\\Rok.003\\");
}

// An empty data path gives no leading separator, so the agenda and year paths stay relative.
TEST(VexUtilConfigPaths, EmptyDataPathMakesPathsRelative) {
  TVexUtilConfig cfg;
  cfg.SetDataPath("");
  cfg.SetAgendaDir("Agenda.001");
  cfg.SetRokDir("Rok.001");
  EXPECT_EQ(cfg.DataPath(), "");
  EXPECT_EQ(cfg.AgendaPath(), "Agenda.001\\");
  EXPECT_EQ(cfg.YearPath(), "Agenda.001\\Rok.001\\");
}

// The code is the text after the last dot of the agenda name: "Agenda.x.002" gives "002". A dot
// before a backslash does not count, so "a.b\\Agenda" gives "", and so does a trailing dot.
TEST(VexUtilConfigPaths, AgendaCodeIsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"Agenda.001", "001"},   {"AGENDA.017", "017"}, {"AGENDA", ""}, {"Agenda.", ""}, {"", ""},
      {"Agenda.x.002", "002"}, {"a.b\\Agenda", ""},
  };
  for (const auto& [dir, code] : cases) {
    TVexUtilConfig cfg;
    cfg.SetAgendaDir(dir);
    EXPECT_EQ(cfg.AgendaCode(), code) << "agenda dir " << dir;
  }
}

// ---- On disk ---------------------------------------------------------------------

class VexUtilConfigDisk : public ::testing::Test {
 protected:
  TempDir tmp;
  // The fake Vexal tree is built lazily by each test under tmp/Data.
  VexalData data{tmp.path() / "Data"};

  // Linked as a user would type it: names in another case than on disk,
  // data path in the Windows form without a trailing backslash.
  TVexUtilConfig Linked(const char* agenda = "Agenda.001", const char* rok = "Rok.001") const {
    TVexUtilConfig cfg;
    // Given without a trailing backslash, so SetDataPath adds one.
    std::string p = tmp.win() + "Data";
    cfg.SetDataPath(p);
    cfg.SetAgendaDir(agenda);
    cfg.SetRokDir(rok);
    return cfg;
  }
};

// Folder and INI file names are matched without regard to case.
TEST_F(VexUtilConfigDisk, CompleteLinkFoundWhateverTheCaseOnDisk) {
  data.agendaOnDisk = "AGENDA.001";
  data.rokOnDisk = "rok.002";
  data.Build();
  // Vexal on Windows may also have upper-cased the INI names.
  fs::rename(data.year() / "rok.ini", data.year() / "ROK.INI");
  TVexUtilConfig cfg = Linked("agenda.001", "ROK.002");
  EXPECT_TRUE(cfg.HasAccessFile());
  EXPECT_TRUE(cfg.HasAgendaFile());
  EXPECT_TRUE(cfg.HasYearFile());
  EXPECT_TRUE(cfg.IsLinked());
  EXPECT_EQ(cfg.CompanyName(), Cp("Žluťoučký kůň s.r.o."));
  EXPECT_EQ(cfg.YearLabel(), "2024");
}

TEST_F(VexUtilConfigDisk, CzechFolderNamesAreFoundThroughTheirCp1250Form) {
  VexalData czech{tmp.path() / "Účetnictví" / "Data"};
  czech.agendaOnDisk = "AGENDA.Šťáva";
  czech.Build();
  TVexUtilConfig cfg;
  cfg.SetDataPath(Cp(tmp.win() + "Účetnictví\\Data"));
  cfg.SetAgendaDir(Cp("agenda.šťÁVA"));  // case folded in cp1250 as well
  cfg.SetRokDir("Rok.001");
  EXPECT_TRUE(cfg.IsLinked());
  // The code keeps the case of the name as it was set, not as it is on disk.
  EXPECT_EQ(cfg.AgendaCode(), Cp("šťÁVA"));
  EXPECT_EQ(cfg.CompanyName(), Cp("Žluťoučký kůň s.r.o."));
}

// Each case damages one part of a freshly built tree and states which of the three files should
// still be found. pristup.dat counts only as a regular file, and removing the agenda folder also
// loses the year file inside it.
TEST_F(VexUtilConfigDisk, IncompleteLinks) {
  struct Case {
    const char* what;
    void (*damage)(const VexalData&);
    bool access, agenda, year;
  };
  const Case cases[] = {
      {"pristup.dat missing", [](const VexalData& d) { fs::remove(d.root / "pristup.dat"); }, false, true,
       true},
      {"pristup.dat is a directory",
       [](const VexalData& d) {
         fs::remove(d.root / "pristup.dat");
         fs::create_directory(d.root / "pristup.dat");
       },
       false, true, true},
      {"agenda.ini missing", [](const VexalData& d) { fs::remove(d.agenda() / "agenda.ini"); }, true, false,
       true},
      {"rok.ini missing", [](const VexalData& d) { fs::remove(d.year() / "rok.ini"); }, true, true, false},
      {"year directory gone", [](const VexalData& d) { fs::remove_all(d.year()); }, true, true, false},
      {"agenda directory gone", [](const VexalData& d) { fs::remove_all(d.agenda()); }, true, false, false},
      {"data directory gone", [](const VexalData& d) { fs::remove_all(d.root); }, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tree is rebuilt before each case, so the damage from the previous case is gone.
    fs::remove_all(data.root);
    data.Build();
    c.damage(data);
    const TVexUtilConfig cfg = Linked();
    EXPECT_EQ(cfg.HasAccessFile(), c.access);
    EXPECT_EQ(cfg.HasAgendaFile(), c.agenda);
    EXPECT_EQ(cfg.HasYearFile(), c.year);
    EXPECT_FALSE(cfg.IsLinked());
  }
}

TEST_F(VexUtilConfigDisk, EmptyOrUnknownNamesAreNotLinked) {
  data.Build();
  // Empty names, an unknown agenda, an unknown year and a default-constructed config are all
  // expected to read as not linked.
  EXPECT_FALSE(Linked("", "").IsLinked());
  EXPECT_FALSE(Linked("Agenda.002", "Rok.001").IsLinked());
  EXPECT_FALSE(Linked("Agenda.001", "Rok.009").IsLinked());
  TVexUtilConfig none;
  EXPECT_FALSE(none.IsLinked());
}

TEST_F(VexUtilConfigDisk, DescriptiveTextsFallBackToDefaults) {
  struct Case {
    const char* what;
    std::string agendaIni;  // UTF-8, stored as cp1250; "<none>" = no file
    std::string rokIni;
    std::string company;  // expected, UTF-8
    std::string year;
  };
  // The explicit length of 11 keeps the bytes after the embedded NUL characters in the string.
  const std::string binary("\x00\xff\xfe[\x01=\x80\x00\n\x9a", 11);
  // Missing files, sections or keys give the defaults "<bez názvu>" and "----". Section and key
  // names are matched without regard to case, values are trimmed, and LF-only line ends are
  // accepted.
  const Case cases[] = {
      {"files missing", "<none>", "<none>", "<bez názvu>", "----"},
      {"sections missing", "[Jiné]\r\nNázev-obchodní=X\r\n", "[Jiné]\r\nÚčetní rok=1999\r\n", "<bez názvu>",
       "----"},
      {"keys missing", "[Údaje o firmě]\r\nNázev=X\r\n", "[Global]\r\nRok=1999\r\n", "<bez názvu>", "----"},
      {"empty files", "", "", "<bez názvu>", "----"},
      {"section and key in another case", "[ÚDAJE O FIRMĚ]\r\nnázev-OBCHODNÍ=Šťastná Ryba a.s.\r\n",
       "[GLOBAL]\r\núčetní ROK=2023/24\r\n", "Šťastná Ryba a.s.", "2023/24"},
      {"LF only, spaces around", "[Údaje o firmě]\nNázev-obchodní =  Pila Úvaly  \n",
       "[Global]\n Účetní rok= 2025 \n", "Pila Úvaly", "2025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data.root);
    data.Build();
    // Both files are removed first and written back only when the case supplies content.
    fs::remove(data.agenda() / "agenda.ini");
    fs::remove(data.year() / "rok.ini");
    if (c.agendaIni != "<none>") WriteBytes(data.agenda() / "agenda.ini", Cp(c.agendaIni));
    if (c.rokIni != "<none>") WriteBytes(data.year() / "rok.ini", Cp(c.rokIni));
    const TVexUtilConfig cfg = Linked();
    EXPECT_EQ(cfg.CompanyName(), Cp(c.company));
    EXPECT_EQ(cfg.YearLabel(), Cp(c.year));
  }
  // Garbage where the INI files should be.
  WriteBytes(data.agenda() / "agenda.ini", binary);
  WriteBytes(data.year() / "rok.ini", binary);
  EXPECT_EQ(Linked().CompanyName(), Cp("<bez názvu>"));
  EXPECT_EQ(Linked().YearLabel(), "----");
}

// Nothing is cached: each call reads the INI files again.
TEST_F(VexUtilConfigDisk, TextsAreReadAnewOnEveryCall) {
  data.Build();
  const TVexUtilConfig cfg = Linked();
  EXPECT_EQ(cfg.CompanyName(), Cp("Žluťoučký kůň s.r.o."));
  WriteBytes(data.agenda() / "agenda.ini", Cp("[Údaje o firmě]\r\nNázev-obchodní=Nová firma\r\n"));
  WriteBytes(data.year() / "rok.ini", Cp("[Global]\r\nÚčetní rok=2025\r\n"));
  EXPECT_EQ(cfg.CompanyName(), Cp("Nová firma"));
  EXPECT_EQ(cfg.YearLabel(), "2025");
}

// ---- Load and save ---------------------------------------------------------------

TEST_F(VexUtilConfigDisk, SaveThenLoadRoundTripsCzechBytes) {
  const std::string ini = tmp.win() + "Lumora.ini";
  TVexUtilConfig out;
  out.SetDataPath(Cp("\\\\server\\Účetnictví\\Data"));
  out.SetAgendaDir(Cp("Agenda.Šťáva"));
  out.SetRokDir("Rok.002");
  EXPECT_TRUE(out.SaveTo(ini));

  TVexUtilConfig in;
  EXPECT_TRUE(in.LoadFrom(ini));
  // The loaded data path gets its trailing backslash, as SetDataPath would add it.
  EXPECT_EQ(in.DataPath(), Cp("\\\\server\\Účetnictví\\Data\\"));
  EXPECT_EQ(in.AgendaDir(), Cp("Agenda.Šťáva"));
  EXPECT_EQ(in.RokDir(), "Rok.002");
  // Vexal-style bytes on disk: cp1250, not UTF-8.
  EXPECT_NE(ReadBytes(tmp.path() / "Lumora.ini").find(Cp("Účetnictví")), std::string::npos);
}

// Loading a missing file returns false, clears all three values and creates no file.
TEST_F(VexUtilConfigDisk, LoadOfMissingFileClearsTheLinkAndSaysSo) {
  TVexUtilConfig cfg;
  cfg.SetDataPath("X");
  cfg.SetAgendaDir("Agenda.001");
  cfg.SetRokDir("Rok.001");
  EXPECT_FALSE(cfg.LoadFrom(tmp.win() + "nothing.ini"));
  EXPECT_EQ(cfg.DataPath(), "");
  EXPECT_EQ(cfg.AgendaDir(), "");
  EXPECT_EQ(cfg.RokDir(), "");
  EXPECT_FALSE(fs::exists(tmp.path() / "nothing.ini"));
}

TEST_F(VexUtilConfigDisk, LoadAddsTheBackslashAndReadsMissingKeysAsEmpty) {
  WriteBytes(tmp.path() / "Lumora.ini", "[directory]\r\ndatapath=C:\\Data\r\n");
  TVexUtilConfig cfg;
  cfg.SetAgendaDir("old");
  // The file name and the section and key names are matched without regard to case; keys missing
  // from the file read as empty and overwrite the old values.
  EXPECT_TRUE(cfg.LoadFrom(tmp.win() + "LUMORA.INI"));
  EXPECT_EQ(cfg.DataPath(), "C:\\Data\\");
  EXPECT_EQ(cfg.AgendaDir(), "");
  EXPECT_EQ(cfg.RokDir(), "");
}

// SaveTo rewrites only its own keys; the comment line, the other section and the extra key in
// Directory are kept.
TEST_F(VexUtilConfigDisk, SaveKeepsTheRestOfTheFile) {
  WriteBytes(tmp.path() / "Lumora.ini",
             Cp("; poznámka\r\n[Jiné]\r\nKlíč=Hodnota\r\n[Directory]\r\nDataPath=C:\\Old\\\r\nExtra=1\r\n"));
  TVexUtilConfig cfg;
  cfg.SetDataPath("C:\\New");
  cfg.SetAgendaDir("Agenda.001");
  cfg.SetRokDir("Rok.001");
  EXPECT_TRUE(cfg.SaveTo(tmp.win() + "Lumora.ini"));
  const std::string file = tmp.win() + "Lumora.ini";
  EXPECT_EQ(plat::IniRead(file, Cp("Jiné"), Cp("Klíč")), Cp("Hodnota"));
  EXPECT_EQ(plat::IniRead(file, "Directory", "Extra"), "1");
  EXPECT_EQ(plat::IniRead(file, "Directory", "DataPath"), "C:\\New\\");
  EXPECT_NE(ReadBytes(tmp.path() / "Lumora.ini").find(Cp("; poznámka")), std::string::npos);
}

// A line break inside a value must not create a second RokDir key: the section is expected to hold
// exactly three keys, and the year name loads as it was set.
TEST_F(VexUtilConfigDisk, LineBreakInAValueCannotForgeKeys) {
  const std::string ini = tmp.win() + "Lumora.ini";
  TVexUtilConfig cfg;
  cfg.SetDataPath("C:\\Data");
  cfg.SetAgendaDir("Agenda.001\r\nRokDir=..\\..\\etc");
  cfg.SetRokDir("Rok.001");
  cfg.SaveTo(ini);
  TVexUtilConfig in;
  in.LoadFrom(ini);
  EXPECT_EQ(in.RokDir(), "Rok.001");
  EXPECT_EQ(plat::IniKeys(ini, "Directory").size(), 3u);
}

TEST_F(VexUtilConfigDisk, SaveIntoAMissingFolderFailsQuietly) {
  TVexUtilConfig cfg;
  cfg.SetDataPath("C:\\Data");
  // Saving into a missing folder returns false and creates no folders on the way.
  EXPECT_FALSE(cfg.SaveTo(tmp.win() + "no\\such\\dir\\Lumora.ini"));
  EXPECT_FALSE(fs::exists(tmp.path() / "no"));
}

// A descendant stores its own keys through the file of the running load/save.
class TExtendedConfig : public TVexUtilConfig {
 public:
  std::string extra;
  bool iniSeenInside = false;

 protected:
  // IniFile is expected to be non-null only while SaveTo or LoadFrom is running, so the override
  // writes into the same open file after the base keys.
  void Save() override {
    TVexUtilConfig::Save();
    iniSeenInside = IniFile() != nullptr;
    IniFile()->WriteString("Extra", "Value", extra);
  }
  void Load() override {
    TVexUtilConfig::Load();
    iniSeenInside = IniFile() != nullptr;
    extra = IniFile()->ReadString("Extra", "Value", "none");
  }

 public:
  bool IniOutside() const { return IniFile() != nullptr; }
};

TEST_F(VexUtilConfigDisk, DescendantsExtendLoadAndSave) {
  const std::string ini = tmp.win() + "ext.ini";
  TExtendedConfig out;
  out.SetDataPath("C:\\D");
  out.extra = Cp("Příliš");
  out.SaveTo(ini);
  EXPECT_TRUE(out.iniSeenInside);
  // Once SaveTo has returned, the file is no longer reachable through IniFile.
  EXPECT_FALSE(out.IniOutside());

  TExtendedConfig in;
  in.LoadFrom(ini);
  EXPECT_TRUE(in.iniSeenInside);
  EXPECT_FALSE(in.IniOutside());
  // The extra value survives the round trip in its cp1250 form, alongside the base data path.
  EXPECT_EQ(in.extra, Cp("Příliš"));
  EXPECT_EQ(in.DataPath(), "C:\\D\\");
}

}  // namespace
