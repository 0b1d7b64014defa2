// lumora-tool info / dump / check on a small crafted table with every field
// type, and the error lines for missing, damaged, dirty and locked tables.
#include <gtest/gtest.h>

#include <cstring>

#include "BFBase_Native.h"
#include "PREVDtTm.h"
#include "Platform.h"
#include "ToolTestUtil.h"
#include "bfbase.h"

using namespace tooltest;

namespace {

// Names handed to the BF calls are in code page 1250, so UTF-8 literals with Czech letters are
// converted first.
std::string Cp(std::string_view utf8) { return plat::Utf8ToCp1250(utf8); }

// Installed through SetDateClock while the table is built, so every record's ZmCas and ZmDatum
// show this clock's time and date in kJson.
plat::LocalDateTime FixedClock() { return {2024, 6, 30, 13, 45, 10, 0}; }

// Thirteen fields; the index lists name them by position, so {2, 5} is Datum then Cislo, and the
// bool is the unique flag that info prints as "yes" or "no".
void DefCraft() {
  BFDefField(Cp("Jméno"), 'C', 12);
  BFDefField(Cp("Aktivní"), 'B');
  BFDefField("Datum", 'D');
  BFDefField("Cena", 'E');
  BFDefField("Pocet", 'I');
  BFDefField("Cislo", 'L');
  BFDefField("Pozn", 'M', 20);
  BFDefField("Vaha", 'R');
  BFDefField("Cas", 'T');
  BFDefField("Bajt", 'V');
  BFDefField("Slovo", 'W');
  BFDefField("ZmCas", 'Y');
  BFDefField("ZmDatum", 'Z');
  BFDefIndex({0}, true);     // Jméno: Czech order
  BFDefIndex({5}, false);    // Cislo
  BFDefIndex({2, 5}, true);  // Datum + Cislo
}

// Values for the fields in definition order, up to Slovo; ZmCas and ZmDatum are never set here,
// yet they appear in the dump with the fixed clock's values.
struct Row {
  const char* name;
  bool active;
  uint16_t date;
  long double price;
  int16_t count;
  int32_t number;
  int32_t memo;
  double weight;
  uint16_t time;
  uint8_t byte;
  uint16_t word;
};

// The crafted table "Craft" in dir: five records appended, the third deleted,
// one memo text (number 1, for "Chata").
std::string MakeCraft(const fs::path& dir) {
  const std::string name = dir.string() + "/Craft";
  SetDateClock(FixedClock);
  EXPECT_EQ(BFInit(0, 2), 0);
  BFAssign(0, name, DefCraft);
  EXPECT_EQ(BFOpen(0), 0);
  // "ábel" is record 3 and is deleted below, so kJson holds records 1, 2, 4 and 5. Edge values are
  // chosen on purpose: date 65535 dumps as -1, date 0 and time 1440 dump as null, and time 0 dumps
  // as "00:00".
  const Row rows[] = {
      {"Ivan", true, 65535, 0.0L, 0, 3, 0, -1.25, 0, 1, 1},
      {"Chata", false, 0, -0.5L, 7, -7, 1, 2.5, 1440, 0, 0},
      {"ábel", true, 100, 1.0L, 1, 99, 0, 1.0, 60, 2, 2},
      {"Hrad", true, EncodeDate(5, 3, 2024), 12.35L, -5, 10, 0, 0.1, 8 * 60 + 5, 255, 65535},
      {"Ř\"q\",\nž", true, 1, 1e21L, 32767, 2147483647, 0, 1.0 / 3.0, 23 * 60 + 59, 128, 40000},
  };
  for (const Row& r : rows) {
    // Each record starts from a cleared buffer, so no value from the previous row stays behind.
    BFClearBuffer(0);
    BFSetStr(0, 0, Cp(r.name));
    BFSetInt(0, 1, r.active);
    BFSetInt(0, 2, r.date);
    BFSetExt(0, 3, r.price);
    BFSetInt(0, 4, r.count);
    BFSetInt(0, 5, r.number);
    // The memo field holds a text number; only "Chata" refers to text 1, the one written below.
    BFSetInt(0, 6, r.memo);
    BFSetExt(0, 7, r.weight);
    BFSetInt(0, 8, r.time);
    BFSetInt(0, 9, r.byte);
    BFSetInt(0, 10, r.word);
    EXPECT_EQ(BFAppend(0), 0);
  }
  // Memo text 1: one row of the memo file.
  TFileBlock* memo = BFNativeFileBlock(0, 1);
  EXPECT_NE(memo, nullptr);
  std::vector<uint8_t> rec(static_cast<size_t>(memo->recLen()), 0);
  BFRecSetInt(memo, rec.data(), 0, 1);
  BFRecSetInt(memo, rec.data(), 1, 0);
  BFRecSetStr(memo, rec.data(), 2, "Chalupa u lesa");
  TKeyStr key = BFBuildKey(memo, rec.data(), 1);
  BFScramble(rec.data(), memo->recLen(), memo->scrambleKey);
  int32_t n = FbAddRec(memo, rec.data());
  FbAddKey(memo, 1, n, key);
  // FbAddRec and FbAddKey report their success only through FilerOk.
  EXPECT_TRUE(FilerOk);
  // Deleting record 3 gives the "4 live, 5 used, 1 free" that info and check report.
  EXPECT_EQ(BFGo(0, 3), 0);
  EXPECT_GE(BFDelete(0), 0);
  EXPECT_EQ(BFClose(0), 0);
  EXPECT_EQ(BFDone(), 0);
  // Puts the real clock back so that later tables get current times.
  SetDateClock(nullptr);
  return name;
}

// Expected jsonl lines of the live records in record order; DumpWalksAnIndex refers to them by
// position in this array.
const char* kJson[] = {
    R"({"recno": 1, "fields": {"Jméno": "Ivan", "Aktivní": true, "Datum": -1, "Cena": 0, "Pocet": 0, "Cislo": 3, "Pozn": 0, "Vaha": -1.25, "Cas": "00:00", "Bajt": 1, "Slovo": 1, "ZmCas": "13:45", "ZmDatum": "2024-06-30"}})",
    R"({"recno": 2, "fields": {"Jméno": "Chata", "Aktivní": false, "Datum": null, "Cena": -0.5, "Pocet": 7, "Cislo": -7, "Pozn": 1, "Vaha": 2.5, "Cas": null, "Bajt": 0, "Slovo": 0, "ZmCas": "13:45", "ZmDatum": "2024-06-30"}})",
    R"({"recno": 4, "fields": {"Jméno": "Hrad", "Aktivní": true, "Datum": "2024-03-05", "Cena": 12.35, "Pocet": -5, "Cislo": 10, "Pozn": 0, "Vaha": 0.1, "Cas": "08:05", "Bajt": 255, "Slovo": 65535, "ZmCas": "13:45", "ZmDatum": "2024-06-30"}})",
    R"({"recno": 5, "fields": {"Jméno": "Ř\"q\",\nž", "Aktivní": true, "Datum": "1900-01-01", "Cena": 1e+21, "Pocet": 32767, "Cislo": 2147483647, "Pozn": 0, "Vaha": 0.3333333333333333, "Cas": "23:59", "Bajt": 128, "Slovo": 40000, "ZmCas": "13:45", "ZmDatum": "2024-06-30"}})",
};

class CraftTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = MakeCraft(dir_.path()); }
  std::string Dat() const { return name_ + ".DAT"; }
  std::string Dix() const { return name_ + ".DIX"; }
  // Header size H of the data file.
  size_t H() const {
    std::string b = ReadBytes(Dat());
    return static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
  }
  TempDir dir_;
  std::string name_;
};

TEST_F(CraftTest, DumpListsLiveRecordsInRecordOrderWithEveryType) {
  RunResult r = RunTool({"dump", name_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.lines(), std::vector<std::string>(std::begin(kJson), std::end(kJson)));
}

TEST_F(CraftTest, DumpWalksAnIndex) {
  struct Case {
    const char* index;
    std::vector<int> order;  // positions in kJson
  };
  // Index 0 follows Czech order, where "Ch" sorts after "H"; that is why Hrad comes before Chata.
  for (const Case& c : {Case{"0", {2, 1, 0, 3}},     // Hrad < Chata < Ivan < Ř
                        Case{"1", {1, 0, 2, 3}},     // -7 < 3 < 10 < 2147483647
                        Case{"2", {1, 3, 2, 0}}}) {  // no date < 1900 < 2024 < relative code
    SCOPED_TRACE(c.index);
    RunResult r = RunTool({"dump", name_, "--index", c.index});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expect;
    for (int i : c.order) expect.push_back(kJson[i]);
    EXPECT_EQ(r.lines(), expect);
  }
}

// Lines end in CRLF. The name holding a quote, a comma and a newline is wrapped in quotes, with
// each inner quote doubled and the newline kept as a bare LF. Chata's null Datum and Cas become
// empty cells.
TEST_F(CraftTest, DumpCsvQuotesAsRfc4180) {
  RunResult r = RunTool({"dump", name_, "--format", "csv", "--index", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "recno,Jméno,Aktivní,Datum,Cena,Pocet,Cislo,Pozn,Vaha,Cas,Bajt,Slovo,ZmCas,ZmDatum\r\n"
      "4,Hrad,true,2024-03-05,12.35,-5,10,0,0.1,08:05,255,65535,13:45,2024-06-30\r\n"
      "2,Chata,false,,-0.5,7,-7,1,2.5,,0,0,13:45,2024-06-30\r\n"
      "1,Ivan,true,-1,0,0,3,0,-1.25,00:00,1,1,13:45,2024-06-30\r\n"
      "5,\"Ř\"\"q\"\",\nž\",true,1900-01-01,1e+21,32767,2147483647,0,0.3333333333333333,23:59,128,40000,"
      "13:45,2024-06-30\r\n");
}

TEST_F(CraftTest, DumpRefusesAnIndexTheTableLacksAndBadOptions) {
  // A missing index is an error about the table (status 1); malformed options are usage errors
  // (status 2).
  RunResult r = RunTool({"dump", name_, "--index", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no index 3"), std::string::npos) << r.err;
  EXPECT_EQ(RunTool({"dump", name_, "--format", "xml"}).status, 2);
  EXPECT_EQ(RunTool({"dump", name_, "--index", "x"}).status, 2);
  EXPECT_EQ(RunTool({"dump"}).status, 2);
}

TEST_F(CraftTest, InfoDescribesHeaderFieldsIndexesAndCounts) {
  RunResult r = RunTool({"info", name_});
  ASSERT_EQ(r.status, 0) << r.err;
  // Key lengths follow the field sizes: index 2 holds Datum (2 bytes) and Cislo (4 bytes), so 6.
  // The last column shows 4 entries for each index.
  for (const char* want : {
           "Format       BF version 13,",
           "Records      4 live, 5 used, 1 free; record length 57 bytes\n",
           "Scrambled    yes (key 0xC7)\n",
           "Dirty flag   0 (closed properly)\n",
           "Memo         text size 20; ",
           ", 1 live rows\n",
           "    0  Jméno       C      12       4\n",
           "    6  Pozn        M      20      36\n",
           "   11  ZmCas       Y       2      53\n",
           "   12  ZmDatum     Z       2      55\n",
           "    0  yes      12        4  Jméno\n",
           "    1  no        4        4  Cislo\n",
           "    2  yes       6        4  Datum+Cislo\n",
       }) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

TEST_F(CraftTest, CheckPassesASoundTableAndChangesNothing) {
  // Unlike the dirty and missing-file cases, no file is left out of this comparison.
  auto before = Snapshot(dir_.path());
  RunResult r = RunTool({"check", name_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.lines().back(), "OK");
  EXPECT_NE(r.out.find("data: 4 live records (5 used, 1 free)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memo: 1 live records"), std::string::npos) << r.out;
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

TEST_F(CraftTest, CheckFindsIndexAndDataDamage) {
  // Key header of the first index: its entry count (offset 22).
  std::string dix = ReadBytes(Dix());
  // Only the header count changes; the tree still holds 4 entries, which gives the "header says 9"
  // line.
  dix[22] = 9;
  WriteBytes(Dix(), dix);
  // Record 1's "Cislo" (offset 4 + 13 + 1 + 2 + 10 + 2 = 32) changed behind
  // the indexes' back.
  std::string dat = ReadBytes(Dat());
  // Record 1's stored Cislo changes while index 1 still holds the old key. One run must report
  // this problem together with the index 0 count problem.
  dat[H() + 57 + 32] = static_cast<char>(dat[H() + 57 + 32] ^ 0x01);
  WriteBytes(Dat(), dat);
  auto before = Snapshot(dir_.path());
  RunResult r = RunTool({"check", name_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines().back(), "FAIL");
  EXPECT_NE(r.out.find("PROBLEM: data index 0 (Jméno): tree holds 4 entries, header says 9"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PROBLEM: data index 1 (Cislo): record 1 is indexed under another key"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

TEST_F(CraftTest, CheckFindsAMissingMemoText) {
  // The table is reopened through the engine to point record 4's Pozn at text 77, which the memo
  // file does not hold.
  ASSERT_EQ(BFInit(0, 1), 0);
  BFAssign(0, name_, nullptr);
  ASSERT_EQ(BFOpen(0), 0);
  ASSERT_EQ(BFGo(0, 4), 0);
  BFSetInt(0, 6, 77);
  ASSERT_EQ(BFPut(0), 0);
  BFClose(0);
  BFDone();
  RunResult r = RunTool({"check", name_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("PROBLEM: memo: record 4 field Pozn refers to text 77, which the memo file lacks"),
            std::string::npos)
      << r.out;
}

TEST_F(CraftTest, ADirtyTableIsReportedAndNeverRebuilt) {
  std::string dat = ReadBytes(Dat());
  // Byte H + 20 is the data header's dirty flag.
  dat[H() + 20] = 1;
  WriteBytes(Dat(), dat);
  auto before = Snapshot(dir_.path());

  RunResult info = RunTool({"info", name_});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Dirty flag   1 (not closed properly"), std::string::npos) << info.out;

  RunResult check = RunTool({"check", name_});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.lines().back(), "FAIL");
  // Exactly one stderr line; the engine's own code is carried in the message.
  EXPECT_EQ(CountLines(check.err), 1) << check.err;
  EXPECT_NE(check.err.find("Craft.DAT: the table was not closed properly"), std::string::npos) << check.err;
  EXPECT_NE(check.err.find("(engine error 10010)"), std::string::npos) << check.err;

  RunResult dump = RunTool({"dump", name_});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(dump.out, "");
  EXPECT_EQ(CountLines(dump.err), 1) << dump.err;
  EXPECT_NE(dump.err.find("Craft.DAT: "), std::string::npos) << dump.err;
  EXPECT_NE(dump.err.find("(engine error 10010)"), std::string::npos) << dump.err;

  // Nothing rebuilt, nothing written; only the dialog file of the shared open.
  auto after = Snapshot(dir_.path());
  // The DIA and MDI files are written by the shared open itself and are left out of the
  // comparison.
  after.erase("Craft.DIA");
  after.erase("Craft.MDI");
  EXPECT_EQ(after, before);
}

TEST_F(CraftTest, ALockedTableGivesOneLineInsteadOfWaiting) {
  plat::Handle h = plat::FileOpen(Dat(), false, false);  // another program holds it exclusively
  ASSERT_NE(h, plat::kInvalidHandle);
  // "--wait 0" makes dump and check fail at once instead of retrying; info is run without it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"dump", name_, "--wait", "0"},
        std::vector<std::string>{"check", name_, "--wait", "0"}, std::vector<std::string>{"info", name_}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("Craft.DAT: the table is in use by another program (engine error "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("OS error 32)"), std::string::npos) << r.err;
  }
  plat::FileClose(h);
  // The same dump succeeds once the handle is closed, so the failure came from the lock alone.
  EXPECT_EQ(RunTool({"dump", name_, "--wait", "0"}).status, 0);
}

TEST_F(CraftTest, AMissingIndexFileIsNamedAndNotRecreated) {
  fs::remove(Dix());
  auto before = Snapshot(dir_.path());
  RunResult info = RunTool({"info", name_});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Craft.DIX: missing"), std::string::npos) << info.out;
  // With the index file gone, info still lists the index, with "-" in place of its entry count.
  EXPECT_NE(info.out.find("    0  yes      12        -  Jméno\n"), std::string::npos) << info.out;
  RunResult check = RunTool({"check", name_});
  EXPECT_EQ(check.status, 1);
  // The message names the index file rather than the table, and the command that repairs it.
  EXPECT_EQ(check.err, "lumora-tool: " + name_ +
                           ".DIX: index file missing or unreadable (engine error 10010, OS error 2); "
                           "'lumora-tool repair " +
                           name_ + "' repairs it\n");
  RunResult dump = RunTool({"dump", name_});
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.err.find("(engine error 10010)"), std::string::npos) << dump.err;
  // None of the three commands recreates the index file.
  EXPECT_FALSE(fs::exists(Dix()));
  auto after = Snapshot(dir_.path());
  after.erase("Craft.DIA");
  EXPECT_EQ(after, before);
}

// ---- Tables that are not there or not tables ---------------------------------------------

struct BadCase {
  const char* what;
  // Corrupts the freshly made data file in place; when it is null, no table is made at all.
  std::function<void(const fs::path& dat)> spoil;  // nullptr: no file at all
  int32_t code;
};

TEST(InspectErrors, MissingAndDamagedFilesGiveOneLineWithTheEngineCode) {
  const std::vector<BadCase> cases = {
      {"missing", nullptr, 9903},
      {"not a table", [](const fs::path& p) { WriteBytes(p, std::string(200, 'x')); }, 20010},
      {"checksum",
       [](const fs::path& p) {
         std::string b = ReadBytes(p);
         b[0] = static_cast<char>(b[0] + 1);
         WriteBytes(p, b);
       },
       20015},
      {"truncated",
       [](const fs::path& p) {
         std::string b = ReadBytes(p);
         WriteBytes(p, b.substr(0, 20));
       },
       10070},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so one case's damage cannot affect the next.
    TempDir dir;
    std::string name = dir.str() + "/Craft";
    if (c.spoil) {
      MakeCraft(dir.path());
      c.spoil(name + ".DAT");
    }
    auto before = Snapshot(dir.path());
    for (const char* cmd : {"info", "dump", "check"}) {
      SCOPED_TRACE(cmd);
      RunResult r = RunTool({cmd, name});
      EXPECT_EQ(r.status, 1);
      ASSERT_EQ(CountLines(r.err), 1) << r.err;
      // rfind with position 0 is a starts-with test: the line must open with the tool prefix and
      // the data file's path.
      EXPECT_EQ(r.err.rfind("lumora-tool: " + name + ".DAT: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("(engine error " + std::to_string(c.code)), std::string::npos) << r.err;
    }
    auto after = Snapshot(dir.path());
    after.erase("Craft.DIA");
    after.erase("Craft.MDI");
    EXPECT_EQ(after, before);  // no rebuild, no repair
  }
}

TEST(InspectErrors, LetterCaseOfTheTableDoesNotMatter) {
  TempDir dir;
  MakeCraft(dir.path());
  // The name is given in capitals and still opens Craft; 4 lines means every live record was
  // dumped.
  RunResult r = RunTool({"dump", dir.str() + "/CRAFT", "--index", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines().size(), 4u);
  // The dialog file made by the shared open follows the files' own case.
  EXPECT_TRUE(fs::exists(dir.path() / "Craft.DIA"));
  EXPECT_FALSE(fs::exists(dir.path() / "CRAFT.DIA"));
}

}  // namespace
