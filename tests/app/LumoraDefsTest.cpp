/*
 * Checks the program's fixed definitions: each Czech text constant must equal the cp1250 form of
 * its UTF-8 text, Lumora.ini must load and save only its link keys and the PageBuffers setting,
 * and the program folder must be chosen from LUMORA_HOME, a writable executable folder, an
 * absolute XDG_DATA_HOME or the home folder, in that order. Each fixture works in a fresh TempDir.
 * The code under test takes and returns Windows-form paths with backslashes, built with tmp.win()
 * or ToWindowsDir, while the disk is checked through native std::filesystem paths.
 */
#include <gtest/gtest.h>

#include "AppTestUtil.h"
#include "LumoraDefs.h"
#include "LumoraLink.h"
#include "LumoraUserSkl.h"
#include "bfbase.h"

using namespace apptest;

namespace {

// The Czech constants are written as cp1250 escapes; they must say what the
// comments beside them say.
TEST(LumoraTexts, ConstantsAreTheCp1250FormsOfTheirTexts) {
  // Each pair is a constant and the UTF-8 text it must encode; Cp converts the text so both sides
  // are compared as cp1250 bytes.
  const std::pair<const char*, const char*> texts[] = {
      {kAppTitle, "Vexal - stavy zásob na vybraných skladech"},
      {kCaptionExit, "Program bude ukončen"},
      {kCaptionInfo, "Informace"},
      {kCaptionException, "Došlo k výjimce"},
      {kMsgLinkNeeded, "Nyní je nutno provést propojení s Vexal"},
      {kExitPrefix, "Důvod ukončení: "},
      {kInitErrorPrefix, "Došlo k chybě při inicializaci: "},
      {kMsgLinkNotSet, "Propojení s Vexal nebylo správně nastaveno!"},
      {kMsgLoginCancelled, "Uživatel stornoval přihlášení!"},
      {kMsgTooManyAttempts, "Překročen maximální počet pokusů o přihlášení!"},
      {kMsgNoStockRight, "Nemáte přístupová práva k prohlížení skladových zásob!"},
      {kMsgBadPageBuffers, "Chybná hodnota klíče PageBuffers v souboru Lumora.ini (celé číslo 8 až 16384): "},
      {vexcfg::kAgendaSection, "Údaje o firmě"},
      {vexcfg::kAgendaNameKey, "Název-obchodní"},
      {vexcfg::kNoCompanyName, "<bez názvu>"},
      {vexcfg::kRokLabelKey, "Účetní rok"},
      {kMsgNoAgendas, "Vybraný adresář neobsahuje žádné agendy Vexal!"},
      {kCaptionWarning, "Varování"},
      {kMsgCannotOpenWarehouseList, "Nelze otevřít seznam skladů!"},
      {kMsgCannotAddWarehouse, "Nelze přidat sklad uživateli!"},
      {kMsgConfirmDeleteWarehouses, "Opravdu si přejete vymazat označené sklady?"},
  };
  // The UTF-8 text is streamed into the failure message, so a mismatch shows the readable form
  // instead of cp1250 bytes.
  for (const auto& [constant, utf8] : texts) EXPECT_EQ(std::string(constant), Cp(utf8)) << utf8;
}

// ---- "Lumora.ini" ----------------------------------------------------------------

class ProgramIni : public ::testing::Test {
 protected:
  // Every test gets a new temporary folder, so no INI file is carried over from an earlier test.
  TempDir tmp;
  // tmp.win() ends in a backslash, so appending the bare file name gives the Windows-form path
  // that the load and save functions take.
  std::string ini() const { return tmp.win() + "Lumora.ini"; }
};

TEST_F(ProgramIni, MissingFileGivesTheDefaults) {
  TLumoraConfig cfg;
  // A missing file makes the load return false but still fills the three link fields with the
  // built-in defaults.
  EXPECT_FALSE(LoadProgramConfig(cfg, ini()));
  EXPECT_EQ(cfg.DataPath(), "C:\\Program Files\\ORVANT\\Vexal\\Data\\");
  EXPECT_EQ(cfg.AgendaDir(), "Agenda.001");
  EXPECT_EQ(cfg.RokDir(), "Rok.001");
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(tmp.path() / "Lumora.ini"));
}

// A file that exists but lacks the keys returns true with empty fields instead of the defaults;
// the same holds for an empty file, a bare section, the keys under another section, and bytes that
// are not INI text.
TEST_F(ProgramIni, ExistingFileWithoutKeysGivesEmptyStrings) {
  for (const char* content :
       {"", "[Directory]\r\n", "[Jiné]\r\nDataPath=C:\\X\\\r\n", "\x01\x02\xff garbage"}) {
    SCOPED_TRACE(content);
    WriteBytes(tmp.path() / "Lumora.ini", content);
    TLumoraConfig cfg;
    EXPECT_TRUE(LoadProgramConfig(cfg, ini()));
    EXPECT_EQ(cfg.DataPath(), "");
    EXPECT_EQ(cfg.AgendaDir(), "");
    EXPECT_EQ(cfg.RokDir(), "");
  }
}

// Only DataPath, AgendaDir and RokDir are written, under Directory and in that order; the user and
// configuration names must not reach the file.
TEST_F(ProgramIni, RoundTripWritesOnlyTheLink) {
  TLumoraConfig out;
  out.SetDataPath(Cp("/srv/účetnictví/Data"));
  out.SetAgendaDir("AGENDA.003");
  out.SetRokDir("ROK.010");
  out.SetUserName(Cp("Jiří Šťastný"));
  out.SetKonfigName("Sklad1");
  EXPECT_TRUE(SaveProgramConfig(out, ini()));

  EXPECT_EQ(plat::IniKeys(ini(), "Directory"), (std::vector<std::string>{"DataPath", "AgendaDir", "RokDir"}));
  // The user name's cp1250 bytes must appear nowhere in the raw file.
  EXPECT_EQ(ReadBytes(tmp.path() / "Lumora.ini").find(Cp("Jiří")), std::string::npos);

  TLumoraConfig in;
  // A value set before loading shows that the loader leaves fields outside the INI untouched.
  in.SetUserName("keep");
  EXPECT_TRUE(LoadProgramConfig(in, ini()));
  // The setter appends the missing backslash, so the value comes back with it even though it was
  // given with forward slashes.
  EXPECT_EQ(in.DataPath(), Cp("/srv/účetnictví/Data\\"));
  EXPECT_EQ(in.AgendaDir(), "AGENDA.003");
  EXPECT_EQ(in.RokDir(), "ROK.010");
  EXPECT_EQ(in.UserName(), "keep");  // not an INI value
}

// The defaults written by SetDefaultLink must survive a save and a load unchanged; the save result
// itself is not checked here.
TEST_F(ProgramIni, DefaultsRoundTrip) {
  TLumoraConfig out;
  SetDefaultLink(out);
  SaveProgramConfig(out, ini());
  TLumoraConfig in;
  EXPECT_TRUE(LoadProgramConfig(in, ini()));
  EXPECT_EQ(in.DataPath(), kDefaultDataPath);
  EXPECT_EQ(in.AgendaDir(), kDefaultAgendaDir);
  EXPECT_EQ(in.RokDir(), kDefaultRokDir);
}

// "PageBuffers" of section "Engine": a whole number 8..16384, the default
// when missing or empty; anything else is refused with its value named.
TEST_F(ProgramIni, PageBuffersSetting) {
  // With no file the default is returned and nothing is thrown.
  EXPECT_EQ(ReadPageBuffers(ini()), kBFDefaultPageBuffers);  // no file
  struct Case {
    const char* value;
    // Any accepted value is a non-negative count, so -1 can mark the cases that must throw.
    int32_t want;  // -1: refused
  } cases[] = {
      {"", kBFDefaultPageBuffers},
      {"  ", kBFDefaultPageBuffers},
      {"8", 8},
      {" 512 ", 512},
      {"16384", 16384},
      {"0", -1},
      {"7", -1},
      {"-1", -1},
      {"-256", -1},
      {"16385", -1},
      {"99999999999999999999", -1},
      {"abc", -1},
      {"12x", -1},
      {"1e3", -1},
      {"0x100", -1},
      {"+64", -1},
      {"6 4", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The whole file is rewritten for each case, with a Directory section ahead of Engine, so the
    // key has to be found past another section.
    WriteBytes(
        tmp.path() / "Lumora.ini",
        std::string("[Directory]\r\nDataPath=C:\\Data\\\r\n[Engine]\r\nPageBuffers=") + c.value + "\r\n");
    if (c.want >= 0) {
      EXPECT_EQ(ReadPageBuffers(ini()), c.want);
      continue;
    }
    // A refused value must raise EAppError whose text is the fixed message followed by the value
    // exactly as written.
    try {
      ReadPageBuffers(ini());
      ADD_FAILURE() << "accepted";
    } catch (const EAppError& e) {
      EXPECT_EQ(std::string(e.what()), kMsgBadPageBuffers + std::string(c.value));
    }
  }
  // The link is written without touching the setting.
  WriteBytes(tmp.path() / "Lumora.ini", "[Engine]\r\nPageBuffers=64\r\n");
  // Saving the link into a file that holds only Engine must leave PageBuffers=64 readable
  // afterwards.
  TLumoraConfig cfg;
  SetDefaultLink(cfg);
  ASSERT_TRUE(SaveProgramConfig(cfg, ini()));
  EXPECT_EQ(ReadPageBuffers(ini()), 64);
}

TEST(LumoraConfigObject, OneInstanceForTheProgram) {
  // The same object comes back on every call, so anything set on it here is still set for any
  // later test in this process.
  TLumoraConfig& a = LumoraConfig();
  a.SetKonfigName(kDefaultKonfig);
  EXPECT_EQ(&a, &LumoraConfig());
  EXPECT_EQ(LumoraConfig().KonfigName(), "Default");
  // Writing through a base-class reference reaches the same object, and SetDataPath adds the
  // trailing backslash, so C:\D reads back as C:\D\.
  TVexUtilConfig& base = a;  // the link is reachable through the base
  base.SetDataPath("C:\\D");
  EXPECT_EQ(LumoraConfig().DataPath(), "C:\\D\\");
}

// ---- Program folders ---------------------------------------------------------------

TEST(ProgramFolders, WindowsFormAndSubfolders) {
  // Forward slashes become backslashes and exactly one trailing backslash is ensured, whether or
  // not the input had one.
  EXPECT_EQ(ToWindowsDir("/opt/lumora/"), "\\opt\\lumora\\");
  EXPECT_EQ(ToWindowsDir("/opt/lumora"), "\\opt\\lumora\\");
  EXPECT_EQ(ToWindowsDir("C:\\Lumora\\"), "C:\\Lumora\\");
  EXPECT_EQ(ToWindowsDir(""), ".\\");
  // Tmp and Brows are built as subfolders of the converted program folder, each with its own
  // trailing backslash.
  const TProgramDirs d = TProgramDirs::Under("/opt/lumora/");
  EXPECT_EQ(d.Program, "\\opt\\lumora\\");
  EXPECT_EQ(d.Tmp, "\\opt\\lumora\\Tmp\\");
  EXPECT_EQ(d.Brows, "\\opt\\lumora\\Brows\\");
}

class ProgramDirResolution : public ::testing::Test {
 protected:
  TempDir tmp;
  // The pretend executable folder lies inside the temporary folder and is created in SetUp, so it
  // starts empty and writable.
  fs::path exe = tmp.path() / "bin";
  void SetUp() override { fs::create_directories(exe); }
  // A trailing slash is added to match the form the executable folder is given in.
  std::string ExeDir() const { return exe.string() + "/"; }
  static std::string Win(const fs::path& p) { return ToWindowsDir(p.string()); }
};

TEST_F(ProgramDirResolution, WritableExecutableFolderIsUsedAndLeftClean) {
  TProgramDirSources src;
  src.ExeDir = ExeDir();
  src.XdgDataHome = (tmp.path() / "xdg").string();
  src.Home = (tmp.path() / "home").string();
  // A writable executable folder is preferred to XDG and home.
  EXPECT_EQ(ResolveProgramDir(src), Win(exe));
  // The writability probe must be removed, and XDG must not be created as a side effect.
  EXPECT_TRUE(fs::is_empty(exe));  // the writability probe is gone
  EXPECT_FALSE(fs::exists(tmp.path() / "xdg"));
}

TEST_F(ProgramDirResolution, LumoraHomeOverridesEverythingAndIsCreated) {
  TProgramDirSources src;
  src.ExeDir = ExeDir();
  src.LumoraHome = (tmp.path() / "my" / "Účetní data").string();  // UTF-8 from the environment
  // LUMORA_HOME arrives as UTF-8 but comes back converted to cp1250, and the folder is created
  // when it is missing.
  EXPECT_EQ(ResolveProgramDir(src), Cp(Win(tmp.path() / "my" / "Účetní data")));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "my" / "Účetní data"));

  src.ExeDir = "/proc/";
  // The override still wins when the executable folder cannot be written.
  EXPECT_EQ(ResolveProgramDir(src), Cp(Win(tmp.path() / "my" / "Účetní data")));
}

// /proc takes no new files, not even from root, so it stands for the folder
// of an installed build.
TEST_F(ProgramDirResolution, ReadOnlyExecutableFolderMovesToXdgDataHome) {
  TProgramDirSources src;
  src.ExeDir = "/proc/";
  src.XdgDataHome = (tmp.path() / "xdg" / "share").string();
  src.Home = (tmp.path() / "home").string();
  // lumora is appended under XDG_DATA_HOME and created there, while the home folder is left
  // untouched.
  EXPECT_EQ(ResolveProgramDir(src), Win(tmp.path() / "xdg" / "share" / "lumora"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "xdg" / "share" / "lumora"));
  EXPECT_FALSE(fs::exists(tmp.path() / "home"));
}

TEST_F(ProgramDirResolution, ReadOnlyExecutableFolderFallsBackToHome) {
  // Unset, empty and relative XDG_DATA_HOME values are all skipped in favour of
  // HOME/.local/share/lumora.
  const std::optional<std::string> xdgValues[] = {std::nullopt, std::string(), std::string("relative/xdg")};
  for (const auto& xdg : xdgValues) {
    SCOPED_TRACE(xdg.value_or("(unset)"));
    TProgramDirSources src;
    src.ExeDir = "/proc/";
    src.XdgDataHome = xdg;
    src.Home = (tmp.path() / "home").string();
    EXPECT_EQ(ResolveProgramDir(src), Win(tmp.path() / "home" / ".local" / "share" / "lumora"));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "home" / ".local" / "share" / "lumora"));
    // A relative XDG value must not create anything under the current working folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
  }
}

TEST_F(ProgramDirResolution, EmptyOrUnrepresentableOverridesArePassedOver) {
  TProgramDirSources src;
  src.ExeDir = ExeDir();
  src.LumoraHome = std::string();
  // An empty LUMORA_HOME is treated as unset.
  EXPECT_EQ(ResolveProgramDir(src), Win(exe));
  // Every file name inside the program is cp1250; this one cannot be.
  src.LumoraHome = (tmp.path() / "数据").string();
  // The override is skipped before any folder is created for it.
  EXPECT_EQ(ResolveProgramDir(src), Win(exe));
  EXPECT_FALSE(fs::exists(tmp.path() / "数据"));
}

TEST_F(ProgramDirResolution, NothingUsableLeavesTheExecutableFolder) {
  TProgramDirSources src;
  src.ExeDir = "/proc/";
  // With no override, no XDG, no home and a read-only executable folder, the executable folder is
  // returned anyway and nothing is thrown.
  EXPECT_EQ(ResolveProgramDir(src), "\\proc\\");
}

TEST_F(ProgramDirResolution, ProcessEnvironmentIsRead) {
  const char* old = getenv("LUMORA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("LUMORA_HOME", (tmp.path() / "env").c_str(), 1);
  const TProgramDirSources src = TProgramDirSources::FromProcess();
  // The environment is restored before any expectation runs, so a failing check cannot leak
  // LUMORA_HOME into other tests.
  if (saved) setenv("LUMORA_HOME", saved->c_str(), 1);
  else unsetenv("LUMORA_HOME");
  EXPECT_EQ(src.LumoraHome, (tmp.path() / "env").string());
  // FromProcess also fills ExeDir from the running process, besides reading the environment.
  EXPECT_FALSE(src.ExeDir.empty());
  EXPECT_EQ(ResolveProgramDir(src), Win(tmp.path() / "env"));
}

TEST_F(ProgramDirResolution, GlobalFoldersFollowSetProgramDir) {
  // SetProgramDir sets process-wide state that ProgramDir, TmpDir, BrowsDir and ProgramIniFile all
  // derive from.
  SetProgramDir(tmp.path().string());
  EXPECT_EQ(ProgramDir(), Win(tmp.path()));
  EXPECT_EQ(TmpDir(), Win(tmp.path()) + "Tmp\\");
  EXPECT_EQ(BrowsDir(), Win(tmp.path()) + "Brows\\");
  EXPECT_EQ(ProgramIniFile(), Win(tmp.path()) + "Lumora.ini");
  // The Windows form reaches the disk through platform/.
  TLumoraConfig cfg;
  SetDefaultLink(cfg);
  EXPECT_TRUE(SaveProgramConfig(cfg, ProgramIniFile()));
  EXPECT_TRUE(fs::exists(tmp.path() / "Lumora.ini"));
}

}  // namespace
