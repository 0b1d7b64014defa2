// lumora-tool levels, run as a separate process over a small Vexal data set
// and a program folder of its own (LUMORA_HOME).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../app/LumoraTablesFixture.h"

using namespace apptest;

namespace {

// status stays -1 when the child did not exit normally, for example when it was killed by a
// signal.
struct TRun {
  int status = -1;
  std::string out, err;
};

class LevelsToolTest : public AppTablesTest {
 protected:
  void SetUp() override {
    // Card 100 has rows in warehouses 1 and 2, card 99 only in 1, and card 101 only in 2;
    // warehouse 2's name holds quotes and a comma for the CSV and JSON escaping.
    BuildSkSezSkl(SklFile(), {{1, "Hlavní sklad"}, {2, "Prodejna \"U mostu\", Brno"}});
    BuildSkSezZas(
        ZasFile(),
        {{99, 1, 50, 0, 0}, {100, 1, 10, 3, 5, "ks"}, {100, 2, 0, 4, 0, "ks"}, {101, 2, 0.1L, 0, 0}});
  }

  // Runs the tool with the arguments; env entries "NAME=value" are added to
  // LUMORA_HOME (the program folder) and PATH.
  TRun Tool(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& input = "") {
    const std::string exe = std::string(LUMORA_BIN_DIR) + "/lumora-tool";
    // argv[0] is the executable's path, followed by the "levels" subcommand and then the caller's
    // arguments.
    args.insert(args.begin(), {exe, "levels"});
    env.push_back("LUMORA_HOME=" + (dir.path() / "Prog").string());
    // The child's environment is built from nothing, so ASAN_OPTIONS is passed through by hand.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    const auto outFile = dir.path() / "out.txt", errFile = dir.path() / "err.txt",
               inFile = dir.path() / "in.txt";
    // stdin always comes from a file; empty input gives the tool an immediate end of file.
    WriteBytes(inFile, input);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(inFile.c_str(), O_RDONLY);
      const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(exe.c_str(), argv.data(), envp.data());
      // _exit is used when execve fails, so the forked child does not run the test binary's exit
      // handlers; the status 127 then shows in TRun.
      _exit(127);
    }
    TRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS is only read after WIFEXITED confirms a normal exit.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(outFile);
    r.err = ReadBytes(errFile);
    return r;
  }

  std::vector<std::string> Base(const char* card = "100") {
    return {"--data", (dir.path() / "Data").string(), "--agenda", "Agenda.001", "--card", card};
  }
  std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<const char*> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Names and sizes of the files under Vexal's data directory.
  std::vector<std::string> VexalFiles() const {
    std::vector<std::string> out;
    // Each entry holds the path and the size, sorted, so comparing two lists catches added,
    // removed or resized files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "Data"))
      if (e.is_regular_file()) out.push_back(e.path().string() + " " + std::to_string(e.file_size()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The tool's work tables go under Prog/Tmp, and this directory has to be empty again after every
  // run.
  bool NoWorkTableLeft() const { return std::filesystem::is_empty(dir.path() / "Prog" / "Tmp"); }
};

// Traced from the rows: KProdeji = Zasoba − Rezervace (10 − 3 = 7, 0 − 4 = −4) and Predpok =
// Zasoba + Objednano − Rezervace (10 + 5 − 3 = 12). The total sums each column (7 + (−4) = 3), and
// Soucty is 1 only on the total row.
const char kJson100[] =
    "{\"card\": 100, \"rows\": ["
    "{\"CKmK\": 100, \"Sklad\": 1, \"NazevSkl\": \"Hlavní sklad\", \"NazevMJ\": \"ks\", "
    "\"Zasoba\": 10, \"Objednano\": 5, \"Rezervace\": 3, \"KProdeji\": 7, \"Predpok\": 12, "
    "\"CelkProd\": 3, \"Soucty\": 0}, "
    "{\"CKmK\": 100, \"Sklad\": 2, \"NazevSkl\": \"Prodejna \\\"U mostu\\\", Brno\", "
    "\"NazevMJ\": \"ks\", \"Zasoba\": 0, \"Objednano\": 0, \"Rezervace\": 4, \"KProdeji\": -4, "
    "\"Predpok\": -4, \"CelkProd\": 3, \"Soucty\": 0}], "
    "\"total\": {\"CKmK\": 0, \"Sklad\": 0, \"NazevSkl\": \"Celkem za povolené sklady\", "
    "\"NazevMJ\": \"ks\", \"Zasoba\": 10, \"Objednano\": 5, \"Rezervace\": 7, \"KProdeji\": 3, "
    "\"Predpok\": 8, \"CelkProd\": 3, \"Soucty\": 1}}\n";

TEST_F(LevelsToolTest, NoPasswordNeededWhileTheAccessTableIsEmpty) {
  BuildPristup(PristupFile(), {});
  const std::vector<std::string> before = VexalFiles();
  const TRun r = Tool(With(Base(), {"--format", "json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kJson100);
  EXPECT_TRUE(NoWorkTableLeft());
  EXPECT_EQ(VexalFiles(), before);  // Vexal's data are only read
}

// The stdin password ends in "\r\n" and must still match, so the line end is not part of the
// password; the environment value "x" would fail, so success shows that stdin won.
TEST_F(LevelsToolTest, PasswordFromEachSource) {
  BuildPristup(PristupFile(), {{"Novák", "tajné heslo", "Default", "", "", 0}});
  // The environment.
  TRun r = Tool(With(Base(), {"--format", "json"}), {"LUMORA_PASSWORD=tajné heslo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kJson100);
  // Standard input, which wins over the environment.
  r = Tool(With(Base(), {"--format=json", "--password-stdin"}), {"LUMORA_PASSWORD=x"}, "tajné heslo\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kJson100);
  // The command line.
  r = Tool(With(Base(), {"--password", "tajné heslo", "--format", "json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kJson100);
}

// Every logon failure gives status 3; the wrong password must not appear in stderr.
TEST_F(LevelsToolTest, WrongOrMissingPasswordIsRefused) {
  BuildPristup(PristupFile(),
               {{"Novák", "tajne", "Default", "", "", 0}, {"Dvořák", "zakaz", "Default", "N", "", 0}});
  TRun r = Tool(Base(), {"LUMORA_PASSWORD=spatne"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Zadané heslo je chybné!"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("spatne"), std::string::npos);  // never echoed

  r = Tool(Base());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("a password is needed"), std::string::npos) << r.err;

  r = Tool(With(Base(), {"--password-stdin"}), {}, "");  // nothing on stdin
  EXPECT_EQ(r.status, 3);

  // Dvořák's password is right, but the account is refused with the rights message instead of the
  // wrong-password message.
  r = Tool(Base(), {"LUMORA_PASSWORD=zakaz"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Nemáte přístupová práva k prohlížení skladových zásob!"), std::string::npos);
  EXPECT_TRUE(NoWorkTableLeft());
}

TEST_F(LevelsToolTest, UserConfigurationLimitsTheWarehouses) {
  BuildPristup(PristupFile(), {{"Novák", "tajne", "SKLAD2", "", "", 0}});
  // Configuration SKLAD2 allows warehouse 2 in agenda 001 and warehouse 1 only in 002, so for
  // Agenda.001 only the warehouse 2 row and a total built from it remain.
  BuildUserSkl(UserSklFile(), {{"SKLAD2", 2, "001"}, {"SKLAD2", 1, "002"}});
  const TRun r = Tool(With(Base(), {"--format", "csv"}), {"LUMORA_PASSWORD=tajne"});
  EXPECT_EQ(r.status, 0) << r.err;
  // CSV uses CRLF line ends, quotes a field that holds a comma, and doubles the quotes inside it.
  EXPECT_EQ(r.out,
            "CKmK,Sklad,NazevSkl,NazevMJ,Zasoba,Objednano,Rezervace,KProdeji,Predpok,CelkProd,Soucty\r\n"
            "100,2,\"Prodejna \"\"U mostu\"\", Brno\",ks,0,0,4,-4,-4,0,0\r\n"
            "0,0,Celkem za povolené sklady,ks,0,0,4,-4,-4,0,1\r\n");
}

TEST_F(LevelsToolTest, TextFormatAlignsTheSameRecords) {
  BuildPristup(PristupFile(), {});
  // Without --format the output is text; the column widths follow the widest value, such as
  // warehouse 2's name, and 0.1 is printed as is.
  const TRun r = Tool(Base("101"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "CKmK  Sklad  NazevSkl                   NazevMJ  Zasoba  Objednano  Rezervace  KProdeji"
            "  Predpok  CelkProd  Soucty\n"
            " 101      2  Prodejna \"U mostu\", Brno   ks          0.1          0          0       0.1"
            "      0.1       0.1       0\n"
            "   0      0  Celkem za povolené sklady  ks          0.1          0          0       0.1"
            "      0.1       0.1       1\n");
}

TEST_F(LevelsToolTest, CardInNoPermittedWarehouseGivesNoRows) {
  BuildPristup(PristupFile(), {{"Novák", "tajne", "SKLAD9", "", "", 0}});
  BuildUserSkl(UserSklFile(), {{"SKLAD9", 2, "001"}});
  const TRun r = Tool(With(Base("99"), {"--format", "json"}), {"LUMORA_PASSWORD=tajne"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A card that exists but has rows only in forbidden warehouses gives status 0 with no rows and a
  // null total, unlike an unknown card, which is status 1.
  EXPECT_EQ(r.out, "{\"card\": 99, \"rows\": [], \"total\": null}\n");
}

TEST_F(LevelsToolTest, BadUsageAndMissingDataAreReported) {
  BuildPristup(PristupFile(), {});
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"--card", "100"}, 2, "--data DIR is required"},
      {With(Base("1x"), {}), 2, "--card needs a card number"},
      {With(Base(), {"--format", "xml"}), 2, "--format is text, csv or json"},
      {With(Base(), {"--password", "a", "--password-stdin"}), 2, "one way only"},
      {With(Base(), {"--bogus"}), 2, "unknown argument"},
      {With(Base(), {"--data"}), 2, "--data needs a value"},
      {With(Base("12345"), {}), 1, "card 12345 is not in SkSezZas"},
      {{"--data", (dir.path() / "Nic").string(), "--agenda", "Agenda.001", "--card", "1"},
       1,
       "no data directory"},
      {{"--data", (dir.path() / "Data").string(), "--agenda", "Agenda.009", "--card", "1"},
       1,
       "no agenda directory"},
  };
  // Usage errors give status 2 and data errors status 1; in every case nothing may reach stdout.
  for (const Case& c : cases) {
    const TRun r = Tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(LevelsToolTest, MissingStockTableGivesTheProgramsMessage) {
  BuildPristup(PristupFile(), {});
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "Data" / "Agenda.001"))
    if (plat::Cp1250UpperStr(e.path().stem().string()) == "SKSEZZAS") std::filesystem::remove(e.path());
  const TRun r = Tool(Base());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nelze otevřít databázi skladových zásob!"), std::string::npos) << r.err;
  EXPECT_TRUE(NoWorkTableLeft());
}

}  // namespace
