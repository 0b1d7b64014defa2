// lumora-tool --sql: the same table written through the table layer on both
// back ends dumps the same records in the same order along every index; info
// and check on the SQL table; the password never from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../tools/ToolTestUtil.h"
#include "BFBase_Sql.h"
#include "PREVDtTm.h"
#include "SqlConnect.h"
#include "SqlLogon.h"
#include "StandIn.h"
#include "TableHooks.h"
#include "bfbase.h"

using tooltest::RunResult;
using tooltest::RunTool;

namespace {

// 0 Cislo L, 1 Nazev C 12, 2 Cena E, 3 Den D, 4 Cas T, 5 Kod I, 6 Znak B;
// indexes {Nazev, Cislo} dup, {Kod} dup, {Cislo} unique, {Den, Cas} dup.
void Definition() {
  BFDefField("Cislo", 'L');
  BFDefField("Nazev", 'C', 12);
  BFDefField("Cena", 'E');
  BFDefField("Den", 'D');
  BFDefField("Cas", 'T');
  BFDefField("Kod", 'I');
  BFDefField("Znak", 'B');
  BFDefIndex({1, 0}, true);
  BFDefIndex({5}, true);
  BFDefIndex({0}, false);
  BFDefIndex({3, 4}, true);
}

// The same rows on either back end, in the same order.
void Write(TBFTable t) {
  // Czech names whose order differs from plain byte order (CH after H, Č
  // after C), letter case mixed, equal names and codes.
  const char* names[] = {"Hrad",  "chata", "Cesta",    "\xC8\x61s", "hrad", "Ivan",
                         "CHATA", "Zima",  "\x8Aroub", "",          "cesta"};
  for (int i = 0; i < 11; ++i) {
    BFClearBuffer(t);
    BFSetInt(t, 0, 100 - i * 7);
    BFSetStr(t, 1, names[i]);
    BFSetExt(t, 2, (i % 4) * 12.25L - 10);
    BFSetInt(t, 3, i % 3 == 0 ? 0 : EncodeDate(1 + i, 1 + i % 12, 2020 + i % 2));
    BFSetInt(t, 4, (i * 97) % 1440);
    BFSetInt(t, 5, i % 4);
    BFSetInt(t, 6, i % 2);
    ASSERT_EQ(BFAppend(t), 0) << i << " " << FilerError;
  }
}

class SqlTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sqltest::DriverInstalled())
      GTEST_SKIP() << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
    server_ = std::make_unique<sqltest::StandIn>(
        std::vector<std::string>{"--user", "lumora", "--password", "heslo"});
    ASSERT_TRUE(server_->Ok());
    config_ = dir_.path() / "sql.ini";
    std::ofstream(config_) << "[SQL]\nServer=" << server_->Server() << "\nAuthentication=1\nUser=lumora\n";
    // The native table.
    BFMode = 0;
    ASSERT_EQ(BFInit(0, 4), 0);
    ASSERT_EQ(BFAssign(1, (dir_.path() / "POL").string(), Definition), 0);
    ASSERT_EQ(BFOpen(1), 0);
    Write(1);
    BFDone();
    // The same on the server.
    sqltest::UseTestLogon(server_->Server());
    lumora::sql::BFRegisterSqlBackend();
    BFMode = 1;
    ASSERT_EQ(BFInit(2, 4), 0);
    ASSERT_EQ(BFAssign(1, "Vexal_Root..POL", Definition), 0);
    ASSERT_EQ(BFOpen(1), 0);
    Write(1);
    BFDone();
    BFMode = 0;
    testtables::ResetTableLayerHooks();
  }
  RunResult Sql(std::vector<std::string> args, const std::string& password = "heslo") {
    args.insert(args.begin(), {"--sql", config_.string()});
    std::vector<std::string> env;
    if (!password.empty()) env.push_back("LUMORA_SQL_PASSWORD=" + password);
    return RunTool(args, env);
  }

  std::unique_ptr<sqltest::StandIn> server_;
  tooltest::TempDir dir_;
  std::filesystem::path config_;
};

TEST_F(SqlTool, DumpIsTheSameOnBothBackEndsAlongEveryIndex) {
  for (const char* index : {"", "0", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("index ") + index);
    std::vector<std::string> extra;
    if (*index) extra = {"--index", index};
    for (const char* format : {"jsonl", "csv"}) {
      std::vector<std::string> native = {"dump", (dir_.path() / "POL").string(), "--format", format};
      std::vector<std::string> sql = {"dump", "Vexal_Root..POL", "--format", format};
      native.insert(native.end(), extra.begin(), extra.end());
      sql.insert(sql.end(), extra.begin(), extra.end());
      const RunResult a = RunTool(native), b = Sql(sql);
      ASSERT_EQ(a.status, 0) << a.err;
      ASSERT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(a.lines().size(), format == std::string("csv") ? 12u : 11u);
      EXPECT_EQ(b.out, a.out);
    }
  }
}

TEST_F(SqlTool, InfoAndCheck) {
  RunResult r = Sql({"info", "Vexal_Root..POL"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Table        [Vexal_Root]..[POL] on " + server_->Server()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Records      11 rows; record length 38 bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("POL$Nazev_Cislo"), std::string::npos) << r.out;
  r = Sql({"check", "Vexal_Root..POL"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("7 fields, 4 indexes, 11 rows"), std::string::npos) << r.out;
  EXPECT_EQ(r.lines().back(), "OK");

  // An index the metadata name but the server lacks, a field without its
  // column: both said.
  lumora::sql::TAdoConnection c;
  ASSERT_EQ(lumora::sql::SqlConnect(c, lumora::sql::OdbcConnectionString()), 0);
  c.Execute("DROP INDEX [Vexal_Root]..[POL].[POL$Kod]");
  c.Execute(
      "insert into [Vexal_Root]..[RDB$FIELDS] (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, "
      "RDB$FIELD_POSITION,RDB$TABLE_NAME) values ('Navic','L',4,7,'POL')");
  r = Sql({"check", "Vexal_Root..POL"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("PROBLEM: field Navic of RDB$FIELDS has no column in the table"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PROBLEM: index POL$Kod of RDB$INDICES is not on the server"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.lines().back(), "FAIL");
}

// CSV rows (RFC 4180: quoted fields may hold commas, quotes and line breaks).
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// "demo" on the server writes the demo's tables and rows: every table dumps
// the same records in the same order as the native demo of the same seed,
// in record order and along every index. Names of fields differ (the
// server's are normalised) and a memo field holds the text's number natively
// but a marker on the server. One index orders differently: "Pristup" by
// "Password", a text field that holds the scrambled password's bytes, which
// the server orders by its collation and the native keys by theirs; there
// the records are the same, in another order.
TEST_F(SqlTool, DemoOnTheServerDumpsAsTheNativeDemo) {
  const std::string native = (dir_.path() / "demo").string();
  RunResult r = RunTool({"demo", native, "--cards", "30", "--warehouses", "2", "--seed", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Sql({"demo", "Demo", "--cards", "30", "--warehouses", "2", "--seed", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Agenda.001: 2 warehouses"), std::string::npos) << r.out;
  r = Sql({"demo", "Demo", "--cards", "30"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already holds a Vexal data set"), std::string::npos) << r.err;

  const std::pair<const char*, int> tables[] = {{"Pristup", 4},
                                                {"Agenda.001/SkSezSkl", 2},
                                                {"Agenda.001/SkSezSkp", 3},
                                                {"Agenda.001/SkSezZas", 17},
                                                {"Agenda.002/SkSezSkl", 2},
                                                {"Agenda.002/SkSezSkp", 3},
                                                {"Agenda.002/SkSezZas", 17}};
  for (const auto& [path, indexes] : tables) {
    std::string sqlName = std::string("Demo..") + path;
    std::replace(sqlName.begin() + 6, sqlName.end(), '.', '_');
    std::replace(sqlName.begin() + 6, sqlName.end(), '/', '_');
    for (int index = -1; index < indexes; ++index) {
      SCOPED_TRACE(std::string(path) + " index " + std::to_string(index));
      std::vector<std::string> extra = {"--format", "csv"};
      if (index >= 0) extra.insert(extra.end(), {"--index", std::to_string(index)});
      std::vector<std::string> a = {"dump", native + "/" + path}, b = {"dump", sqlName};
      a.insert(a.end(), extra.begin(), extra.end());
      b.insert(b.end(), extra.begin(), extra.end());
      const RunResult ra = RunTool(a), rb = Sql(b);
      ASSERT_EQ(ra.status, 0) << ra.err;
      ASSERT_EQ(rb.status, 0) << rb.err;
      auto rowsA = CsvRows(ra.out), rowsB = CsvRows(rb.out);
      ASSERT_FALSE(rowsA.empty());
      ASSERT_EQ(rowsA.size(), rowsB.size());
      const std::vector<std::string> header = rowsA.front();
      const auto memo = std::find(header.begin(), header.end(), "Poznamka");
      rowsA.erase(rowsA.begin());
      rowsB.erase(rowsB.begin());
      if (memo != header.end()) {
        const size_t m = static_cast<size_t>(memo - header.begin());
        for (auto& row : rowsA) row[m] = row[m] == "0" ? "0" : "1";
      }
      if (std::string(path) == "Pristup" && index == 0) {
        std::sort(rowsA.begin(), rowsA.end());
        std::sort(rowsB.begin(), rowsB.end());
      }
      EXPECT_EQ(rowsA, rowsB);
    }
  }
}

// The password comes from the environment or standard input, never from the
// configuration file, and appears in no message.
TEST_F(SqlTool, PasswordNeverFromTheFile) {
  RunResult r = Sql({"info", "Vexal_Root..POL"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("a password is needed for the SQL Server login: LUMORA_SQL_PASSWORD or --password-stdin"),
      std::string::npos)
      << r.err;
  r = Sql({"info", "Vexal_Root..POL"}, "spatne");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot connect to " + server_->Server()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("spatne"), std::string::npos) << r.err;

  const std::string cmd =
      "printf 'heslo\\n' | " + tooltest::Quote(std::string(LUMORA_BIN_DIR) + "/lumora-tool") + " --sql " +
      tooltest::Quote(config_.string()) + " --password-stdin info Vexal_Root..POL >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  std::ofstream(config_, std::ios::app) << "Password=heslo\n";
  r = Sql({"info", "Vexal_Root..POL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a password does not belong in the file"), std::string::npos) << r.err;
  r = Sql({"levels", "Vexal_Root..POL"});
  EXPECT_EQ(r.status, 2);
  r = Sql({"dump", "POL"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("TABLE is catalogue..table"), std::string::npos) << r.err;
}

}  // namespace
