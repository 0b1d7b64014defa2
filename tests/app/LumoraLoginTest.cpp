// Logging on with Vexal's passwords through a scripted password dialog, the
// rights of the user found, the seed of the scrambling from "Lumora.ini", and
// the warehouses a user configuration may see per agenda.
#include <gtest/gtest.h>

#include <deque>

#include "LumoraTablesFixture.h"

using namespace apptest;

namespace {

// ---- Scrambling -------------------------------------------------------------------------

TEST(ScramblePassword, XorsEachByteWithTheSeedPlusItsPosition) {
  EXPECT_EQ(ScramblePassword("", 0x5C), "");
  const std::string s = ScramblePassword("abc", 0x10);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(s[0]), 'a' ^ 0x10);
  EXPECT_EQ(static_cast<uint8_t>(s[1]), 'b' ^ 0x11);
  EXPECT_EQ(static_cast<uint8_t>(s[2]), 'c' ^ 0x12);
  // The key wraps modulo 256.
  const std::string w = ScramblePassword(std::string("\x01\x02\x03", 3), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(w[0]), 0x01 ^ 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(w[1]), 0x02 ^ 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(w[2]), 0x03 ^ 0x00);
  // Code page 1250 bytes are scrambled as they are; at most 255 of them.
  EXPECT_EQ(static_cast<uint8_t>(ScramblePassword(Cp("ž"), 0)[0]), 0x9E);
  EXPECT_EQ(ScramblePassword(std::string(300, 'a'), 1).size(), 255u);
  // Scrambling twice gives the text back.
  EXPECT_EQ(ScramblePassword(ScramblePassword("heslo", 0x77), 0x77), "heslo");
}

class SeedTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string Ini() const { return (dir.path() / "Lumora.ini").string(); }
  void Write(std::string_view text) { WriteBytes(dir.path() / "Lumora.ini", text); }
};

TEST_F(SeedTest, SeedComesFromLumoraIniWithADefault) {
  EXPECT_EQ(ReadPasswordSeed(Ini()), kDefaultPasswordSeed);  // no file
  struct Case {
    const char* value;
    int want;  // -1: refused
  } cases[] = {
      {"", kDefaultPasswordSeed},
      {"0", 0},
      {"17", 17},
      {" 200 ", 200},
      {"255", 255},
      {"0x1F", 0x1F},
      {"$a7", 0xA7},
      {"256", -1},
      {"-1", -1},
      {"abc", -1},
      {"12x", -1},
      {"0x", -1},
      {"$", -1},
  };
  for (const Case& c : cases) {
    Write(std::string("[Directory]\r\nDataPath=C:\\Data\\\r\n[Login]\r\nPasswordSeed=") + c.value + "\r\n");
    if (c.want >= 0) {
      EXPECT_EQ(ReadPasswordSeed(Ini()), c.want) << c.value;
    } else {
      try {
        ReadPasswordSeed(Ini());
        ADD_FAILURE() << "accepted " << c.value;
      } catch (const EAppError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(kMsgBadPasswordSeed, 0), 0u);
      }
    }
  }
}

// Saving the link rewrites its own keys only; the seed stays.
TEST_F(SeedTest, SavingTheProgramConfigKeepsTheSeed) {
  Write("[Login]\r\nPasswordSeed=33\r\n");
  TLumoraConfig cfg;
  SetDefaultLink(cfg);
  ASSERT_TRUE(SaveProgramConfig(cfg, Ini()));
  EXPECT_EQ(ReadPasswordSeed(Ini()), 33);
}

// ---- Login --------------------------------------------------------------------------------

// The password dialog and message box, scripted: each entry is a typed
// password, or nullopt for "Zpět".
class ScriptedLoginUi : public TLoginUi {
 public:
  std::deque<std::optional<std::string>> answers;  // code page 1250
  std::vector<std::string> shown;                  // "caption|text" as cp1250
  int asked = 0;
  bool throwOnAsk = false;

  bool AskPassword(std::string& password) override {
    ++asked;
    if (throwOnAsk) throw std::runtime_error("dialog failed");
    if (answers.empty()) return false;
    auto a = answers.front();
    answers.pop_front();
    if (!a) return false;
    password = *a;
    return true;
  }
  void ShowInfo(const std::string& text, const std::string& caption) override {
    shown.push_back(caption + "|" + text);
  }
};

class LoginTest : public AppTablesTest {
 protected:
  void SetUp() override {
    cfg.SetUserName("before");
    cfg.SetKonfigName("before");
  }
  void Users(const std::vector<TUserRec>& users) {
    BuildPristup(PristupFile(), users);
    Assign();
  }
  TLoginResult Login(ScriptedLoginUi& ui) { return LoginUser(cfg, ui, kDefaultPasswordSeed); }
  static std::string WrongBox() { return std::string(kCaptionInfo) + "|" + kMsgWrongPassword; }
  // "Pristup" is closed again after the login.
  static bool PristupClosed() { return BFTableFb(kTabPristup) == nullptr; }

  const std::vector<TUserRec> staff = {
      {"Novák", "tajne", "SKLAD1", "A", "A", 1},   {"Svoboda", "heslo", "Default", "", "", 0},
      {"Dvořák", "zakaz", "SKLAD2", "N", "A", 1},  {"Malá", "Mala1", "SKLAD3", "n", "a", 0},
      {"Černý", "cerny", "SKLAD4", "N ", "A ", 0},
  };
};

TEST_F(LoginTest, EmptyAccessTableLogsOnWithoutAPassword) {
  Users({});
  ScriptedLoginUi ui;
  const TLoginResult r = Login(ui);
  EXPECT_EQ(r.Outcome, TLoginOutcome::NoPasswordTable);
  EXPECT_EQ(ui.asked, 0);
  EXPECT_TRUE(r.ExitReason.empty());
  EXPECT_EQ(cfg.UserName(), Cp("Uživatel beze jména"));
  EXPECT_EQ(cfg.KonfigName(), "Default");
  EXPECT_EQ(r.AccessRightsAction, std::optional<bool>(false));
  EXPECT_EQ(r.ChangeAgendaAction, std::nullopt);  // keeps its state
  EXPECT_TRUE(PristupClosed());
}

TEST_F(LoginTest, RightPasswordLogsTheUserOnWithTheRights) {
  Users(staff);
  struct Case {
    const char* password;
    const char* user;
    const char* konfig;
    bool accessRights, changeAgenda;
  } cases[] = {
      {"tajne", "Novák", "SKLAD1", true, true},
      {"heslo", "Svoboda", "Default", false, false},
      // Rights compare exactly: "n" and "N " do not deny stock, "a" and "A "
      // do not allow the configuration.
      {"Mala1", "Malá", "SKLAD3", false, false},
      {"cerny", "Černý", "SKLAD4", false, false},
  };
  for (const Case& c : cases) {
    ScriptedLoginUi ui;
    ui.answers = {c.password};
    const TLoginResult r = Login(ui);
    EXPECT_EQ(r.Outcome, TLoginOutcome::LoggedOn) << c.password;
    EXPECT_TRUE(r.ExitReason.empty());
    EXPECT_EQ(cfg.UserName(), Cp(c.user));
    EXPECT_EQ(cfg.KonfigName(), c.konfig);
    EXPECT_EQ(r.AccessRightsAction, std::optional<bool>(c.accessRights)) << c.password;
    EXPECT_EQ(r.ChangeAgendaAction, std::optional<bool>(c.changeAgenda)) << c.password;
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(PristupClosed());
  }
}

TEST_F(LoginTest, TwoWrongPasswordsThenTheRightOne) {
  Users(staff);
  ScriptedLoginUi ui;
  ui.answers = {"spatne", "", "tajne"};
  const TLoginResult r = Login(ui);
  EXPECT_EQ(r.Outcome, TLoginOutcome::LoggedOn);
  EXPECT_EQ(r.Attempts, 3);
  EXPECT_EQ(cfg.UserName(), Cp("Novák"));
  EXPECT_EQ(ui.shown, (std::vector<std::string>{WrongBox(), WrongBox()}));
}

TEST_F(LoginTest, ThreeWrongPasswordsEndTheProgram) {
  Users(staff);
  ScriptedLoginUi ui;
  ui.answers = {"a", "b", "c", "tajne"};
  const TLoginResult r = Login(ui);
  EXPECT_EQ(r.Outcome, TLoginOutcome::TooManyAttempts);
  EXPECT_EQ(r.ExitReason, kMsgTooManyAttempts);
  EXPECT_EQ(ui.asked, 3);
  // The box follows the first and second failures only.
  EXPECT_EQ(ui.shown, (std::vector<std::string>{WrongBox(), WrongBox()}));
  EXPECT_EQ(cfg.UserName(), "before");
  EXPECT_EQ(r.AccessRightsAction, std::nullopt);
  EXPECT_TRUE(PristupClosed());
}

TEST_F(LoginTest, CancelEndsTheProgram) {
  Users(staff);
  ScriptedLoginUi ui;
  ui.answers = {"spatne", std::nullopt};
  const TLoginResult r = Login(ui);
  EXPECT_EQ(r.Outcome, TLoginOutcome::Cancelled);
  EXPECT_EQ(r.ExitReason, kMsgLoginCancelled);
  EXPECT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(cfg.KonfigName(), "before");
}

TEST_F(LoginTest, UserWithoutTheStockRightIsToldAndTheProgramEnds) {
  Users(staff);
  ScriptedLoginUi ui;
  ui.answers = {"zakaz"};
  const TLoginResult r = Login(ui);
  EXPECT_EQ(r.Outcome, TLoginOutcome::NoStockRight);
  EXPECT_EQ(r.ExitReason, kMsgNoStockRight);
  EXPECT_EQ(cfg.UserName(), Cp("Dvořák"));
  EXPECT_EQ(r.AccessRightsAction, std::optional<bool>(true));
}

// The index compares through the Czech collation, which folds case and
// accents and looks only at as many characters as the field holds. A
// password matches only when the stored bytes are exactly its scrambled
// form.
TEST_F(LoginTest, PasswordMustMatchExactly) {
  Users({{"Novák", "Tajne", "SKLAD1", "", "A", 1},
         {"Kratochvíl", "12345678901234567890", "SKLAD2", "", "", 0}});
  for (const char* wrong : {"tajne", "TAJNE", "Tajné", "Tajn", "Tajne ", "123456789012345678901"}) {
    ScriptedLoginUi ui;
    ui.answers = {Cp(wrong), std::nullopt};
    EXPECT_EQ(Login(ui).Outcome, TLoginOutcome::Cancelled) << wrong;
    EXPECT_EQ(ui.shown.size(), 1u) << wrong;
  }
  ScriptedLoginUi ui;
  ui.answers = {"12345678901234567890"};
  EXPECT_EQ(Login(ui).Outcome, TLoginOutcome::LoggedOn);
  EXPECT_EQ(cfg.UserName(), Cp("Kratochvíl"));
}

// Stored passwords that differ only in case share one collation key, so they
// lie together on the index; each typed password still finds its own user.
TEST_F(LoginTest, PasswordsEqualUnderCollationFindTheirOwnUser) {
  const uint8_t seed = kDefaultPasswordSeed;
  const std::string stored[] = {"heslo", "HESLO", "Heslo"};
  Users({{"Prvni", "", "A1", "", "", 0, stored[0]},
         {"Druhy", "", "A2", "", "", 0, stored[1]},
         {"Treti", "", "A3", "", "", 0, stored[2]}});
  const char* users[] = {"Prvni", "Druhy", "Treti"};
  for (int i : {1, 2, 0}) {
    ScriptedLoginUi ui;
    ui.answers = {ScramblePassword(stored[i], seed)};  // what the user types
    EXPECT_EQ(Login(ui).Outcome, TLoginOutcome::LoggedOn) << i;
    EXPECT_EQ(cfg.UserName(), users[i]);
  }
  ScriptedLoginUi ui;
  ui.answers = {ScramblePassword("hESLO", seed), std::nullopt};
  EXPECT_EQ(Login(ui).Outcome, TLoginOutcome::Cancelled);
}

// Vexal scrambles with the installation's seed; a different seed finds no
// password.
TEST_F(LoginTest, SeedMustBeTheInstallations) {
  BuildPristup(PristupFile(), {{"Novák", "tajne", "SKLAD1", "", "", 0}}, 0x21);
  Assign();
  ScriptedLoginUi ui;
  ui.answers = {"tajne", std::nullopt};
  EXPECT_EQ(Login(ui).Outcome, TLoginOutcome::Cancelled);
  ScriptedLoginUi ui2;
  ui2.answers = {"tajne"};
  EXPECT_EQ(LoginUser(cfg, ui2, 0x21).Outcome, TLoginOutcome::LoggedOn);
}

// Without the index on "Password" the table is searched in record order
// rather than every password failing.
TEST_F(LoginTest, AccessTableWithoutPasswordIndexIsSearched) {
  BuildTable(
      PristupFile(),
      [] {
        BFDefField("Jmeno", 'C', 30);
        BFDefField("Password", 'C', 20);
        BFDefField("KonfigName", 'C', 8);
        BFDefField("Zasoby", 'C', 3);
        BFDefField("Pristupova", 'C', 3);
        BFDefField("ZmenAgenda", 'B', 1);
        BFDefIndex({0}, true);
      },
      [] {
        for (auto [name, pw] : {std::pair{"Prvni", "jedna"}, {"Druhy", "dva"}}) {
          BFClearBuffer(kBuildSlot);
          SetF("Jmeno", name);
          SetRawF("Password", ScramblePassword(pw, kDefaultPasswordSeed));
          SetF("KonfigName", "Default");
          Append();
        }
      });
  Assign();
  ScriptedLoginUi ui;
  ui.answers = {"DVA", "dva"};
  EXPECT_EQ(Login(ui).Outcome, TLoginOutcome::LoggedOn);
  EXPECT_EQ(cfg.UserName(), "Druhy");
  EXPECT_EQ(ui.shown.size(), 1u);
}

TEST_F(LoginTest, MissingAccessTableRaises) {
  Assign();
  ScriptedLoginUi ui;
  try {
    Login(ui);
    FAIL() << "no exception";
  } catch (const EAppError& e) {
    EXPECT_STREQ(e.what(), kMsgCannotOpenAccess);
  }
  EXPECT_EQ(ui.asked, 0);
  EXPECT_FALSE(plat::FileExists(PristupFile() + ".dat"));  // never created
}

TEST_F(LoginTest, AccessTableIsClosedWhenTheDialogThrows) {
  Users(staff);
  ScriptedLoginUi ui;
  ui.throwOnAsk = true;
  EXPECT_THROW(Login(ui), std::runtime_error);
  EXPECT_TRUE(PristupClosed());
}

// ---- Permitted warehouses -----------------------------------------------------------------------

class PermittedTest : public AppTablesTest {
 protected:
  void SetUp() override {
    BuildUserSkl(UserSklFile(), {
                                    {"SKLAD1", 3, "001"},
                                    {"SKLAD1", 1, "001"},
                                    {"SKLAD1", 2, "002"},  // another agenda
                                    {"JINY", 4, "001"},
                                    {"sklad1", 5, "001"},  // another configuration
                                    {"SKLAD1", 7, "001"},
                                    {"SKLAD10XYZ", 8, "001"},  // stored as "SKLAD10X"
                                    {"SKLAD", 9, "001"},
                                });
    Assign();
  }
  TPermittedWarehouses Build(const char* konfig, const char* agendaDir = "Agenda.001") {
    cfg.SetKonfigName(konfig);
    cfg.SetAgendaDir(agendaDir);
    TPermittedWarehouses list = {"stale"};
    BuildPermittedWarehouses(cfg, list);
    std::sort(list.begin(), list.end());
    return list;
  }
};

TEST_F(PermittedTest, ListHoldsTheConfigurationsWarehousesOfTheAgenda) {
  using L = TPermittedWarehouses;
  EXPECT_EQ(Build("SKLAD1"), (L{"1", "3", "7"}));
  EXPECT_EQ(Build("SKLAD1", "Agenda.002"), (L{"2"}));
  EXPECT_EQ(Build("sklad1"), (L{"5"}));
  EXPECT_EQ(Build("JINY"), (L{"4"}));
  EXPECT_EQ(Build("SKLAD"), (L{"9"}));
  EXPECT_EQ(Build("NIKDO"), L{});  // sees no warehouse
  EXPECT_EQ(Build("SKLAD1", "Agenda.003"), L{});
  EXPECT_EQ(Build("SKLAD10XAB"), (L{"8"}));        // 8 characters count
  EXPECT_EQ(Build("SKLAD1", "Agenda.0011"), L{});  // a code too long for the field
  // "Default" sees everything: the list is neither rebuilt nor read.
  EXPECT_EQ(Build("Default"), (L{"stale"}));
  EXPECT_TRUE(BFTableFb(kTabUserSkl) == nullptr);
}

TEST(Permitted, DefaultSeesEveryWarehouseOthersOnlyTheirList) {
  const TPermittedWarehouses list = {"1", "3"};
  EXPECT_TRUE(WarehousePermitted("Default", {}, 7));
  EXPECT_TRUE(WarehousePermitted("SKLAD1", list, 3));
  EXPECT_FALSE(WarehousePermitted("SKLAD1", list, 7));
  EXPECT_FALSE(WarehousePermitted("SKLAD1", {}, 1));
  EXPECT_FALSE(WarehousePermitted("default", {}, 1));  // exactly "Default"
  EXPECT_FALSE(WarehousePermitted("Default ", {}, 1));
}

TEST(LoginTexts, CzechConstantsAreCp1250OfTheirText) {
  const std::pair<const char*, const char*> texts[] = {
      {kMsgCannotOpenAccess, "Nelze otevřít databázi s přístupovými právy!"},
      {kMsgWrongPassword, "Zadané heslo je chybné! Zadejte prosím znovu."},
      {kNoNameUser, "Uživatel beze jména"},
      {kPwdCaption, "Ověření přístupových práv"},
      {kPwdReasonLogin, "Přihlášení do programu"},
      {kPwdReasonRelogin, "Přehlášení uživatele"},
      {kPwdPrompt, "Zadejte prosím heslo, které používáte k přihlášení do Vexal."},
      {kMsgBadPasswordSeed, "Chybná hodnota klíče PasswordSeed v souboru Lumora.ini: "},
  };
  for (auto [c, utf8] : texts) EXPECT_EQ(std::string(c), Cp(utf8)) << utf8;
}

}  // namespace
