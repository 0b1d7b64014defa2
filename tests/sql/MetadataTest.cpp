// A table's definitions as the server keeps them: created with the
// back end's own statements on the stand-in server, then read back.
#include <gtest/gtest.h>

#include <cstring>

#include "SqlConnect.h"
#include "SqlLogon.h"
#include "StandIn.h"
#include "StationProcess.h"
#include "bfbase.h"
#include "bfbase_sql.h"

using namespace lumora::sql;

namespace {

class SqlMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sqltest::DriverInstalled())
      GTEST_SKIP() << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
    server_ = std::make_unique<sqltest::StandIn>();
    ASSERT_TRUE(server_->Ok()) << "the stand-in server did not start";
    sqltest::UseTestLogon(server_->Server());
    ASSERT_EQ(SqlConnect(c_, OdbcConnectionString()), 0);
  }
  void Run(const std::vector<std::string>& statements) {
    for (const std::string& s : statements) c_.Execute(s, nullptr, adCmdText | adExecuteNoRecords);
  }
  std::unique_ptr<sqltest::StandIn> server_;
  TAdoConnection c_;
};

// "Název" in code page 1250, which the metadata keep normalised.
const char kNazev[] = "N\xE1zev";

TEST_F(SqlMetadata, DefinitionsComeBackAsTheyWereCreated) {
  TDataDefs defs = {{"Cislo", 0, 'L', 4},
                    {kNazev, 0, 'C', 20},
                    {"Cena", 0, 'E', 10},
                    {"Pozn", 0, 'M', 40},
                    {"Den", 0, 'D', 2}};
  LayoutDataDefs(defs);
  const TIdxDefs idx = {{"", "", 2, std::string("\x00", 1), 4}, {"", "", 0, std::string("\x01\x00", 2), 25}};
  Run(CreateTableStatements("Vexal_Root", "SKLADY", defs, idx));

  TSqlMetadata m;
  ASSERT_EQ(LoadSqlMetadata(c_, "Vexal_Root", "Sklady", m), TSqlLoad::Loaded);
  ASSERT_EQ(m.Fields.size(), 5u);
  const std::vector<std::tuple<std::string, char, int, int>> want = {{"Cislo", 'L', 4, 4},
                                                                     {"Nazev", 'C', 20, 8},
                                                                     {"Cena", 'E', 10, 29},
                                                                     {"Pozn", 'M', 40, 39},
                                                                     {"Den", 'D', 2, 43}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Fields[i].Name, std::get<0>(want[i]));
    EXPECT_EQ(m.Fields[i].Type, std::get<1>(want[i]));
    EXPECT_EQ(m.Fields[i].Size, std::get<2>(want[i]));
    EXPECT_EQ(m.Fields[i].Offset, std::get<3>(want[i]));
    // Column 0 is RowID: the fields follow it in "select *".
    EXPECT_EQ(m.Fields[i].Column, static_cast<int32_t>(i) + 1);
    EXPECT_TRUE(m.Fields[i].Present);
  }
  EXPECT_EQ(m.RecordSize, 45);
  ASSERT_EQ(m.Indexes.size(), 2u);
  EXPECT_EQ(m.Indexes[0].Name, "SKLADY$Cislo");
  EXPECT_EQ(m.Indexes[0].Flags, 2);
  EXPECT_EQ(m.Indexes[0].KeyLength, 4);
  EXPECT_EQ(m.Indexes[1].KeyFields, std::string("\x01\x00", 2));
  EXPECT_EQ(m.Indexes[1].ColumnNames, "Nazev;Cislo");
  EXPECT_EQ(m.Indexes[1].Flags, 0);
}

TEST_F(SqlMetadata, AbsentTableOrMetadataIsToldApartFromAFailure) {
  TSqlMetadata m;
  EXPECT_EQ(LoadSqlMetadata(c_, "Vexal_Root", "Nikde", m), TSqlLoad::Absent);
  // A table the metadata do not describe.
  Run({"create table [Vexal_Root].dbo.[HOLA] ( RowID INT IDENTITY(1,1) NOT NULL, A int)"});
  EXPECT_EQ(LoadSqlMetadata(c_, "Vexal_Root", "Hola", m), TSqlLoad::Absent);
  EXPECT_TRUE(m.Fields.empty());
  // A table whose name would close its quotes: the name stays one literal.
  EXPECT_EQ(LoadSqlMetadata(c_, "Vexal_Root", "x') drop table [HOLA] --", m), TSqlLoad::Absent);
  EXPECT_TRUE(SqlTableExists(c_, SqlTableRef("Vexal_Root", "HOLA")));
}

// A query that fails is no sign that the table is absent: taken for absent,
// an open with definitions would drop and create the table.
TEST_F(SqlMetadata, AFailedQueryIsAFailureNotAnAbsentTable) {
  TDataDefs defs = {{"Cislo", 0, 'L', 4}};
  LayoutDataDefs(defs);
  Run(CreateTableStatements("Vexal_Root", "ZBOZI", defs, {}));
  for (const char* marker : {"OBJECT_ID", "count(1)", "FMTONLY", "RDB$FIELD_NAME"}) {
    SCOPED_TRACE(marker);
    TAdoConnection control;
    control.Open(OdbcConnectionString());
    control.Execute(std::string("STANDIN FAIL 208 ") + marker);
    TSqlMetadata m;
    TSqlLoad r = TSqlLoad::Loaded;
    try {
      r = LoadSqlMetadata(c_, "Vexal_Root", "Zbozi", m);
    } catch (const EAdoError&) {
      r = TSqlLoad::Failed;  // the existence test raises after RaiseSqlError
    }
    EXPECT_EQ(r, TSqlLoad::Failed);
    EXPECT_TRUE(m.Fields.empty());
  }
  TSqlMetadata m;
  EXPECT_EQ(LoadSqlMetadata(c_, "Vexal_Root", "Zbozi", m), TSqlLoad::Loaded);
}

}  // namespace

namespace {

// Locks and change marks as the back end asks for them, between this station
// and another one in its own process.
TEST_F(SqlMetadata, LocksAndMarksAsTheBackEndSeesThem) {
  TDataDefs defs = {{"Cislo", 0, 'L', 4}};
  LayoutDataDefs(defs);
  Run(CreateTableStatements("Vexal_Root", "Sklad", defs, {}));
  for (int i = 1; i <= 3; ++i)
    Run({"insert into [Vexal_Root]..[Sklad] ([Cislo]) values (" + std::to_string(i) + ")"});
  teststation::StationProcess other;
  ASSERT_TRUE(other.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-sqlstation"));
  ASSERT_EQ(other.Call("connect " + server_->Server()), "ok");
  ASSERT_EQ(other.Call("login Default"), "ok 1");
  TAdoCommand login;
  login.ActiveConnection = &c_;
  login.CommandType = adCmdStoredProc;
  login.CommandText = "[Vexal]..[sp_bfLogin]";
  login.Append(TAdoCommand::CreateParameter("@RETURN_VALUE", adInteger, adParamReturnValue, 4));
  login.Append(TAdoCommand::CreateParameter("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(0)));
  login.Append(
      TAdoCommand::CreateParameter("UserName", adVarChar, adParamInput, 128, TAdoValue::Text("Default")));
  login.Execute(adCmdStoredProc);
  TSqlProcedures me(c_, static_cast<int32_t>(login.Parameter("@RETURN_VALUE").Value.AsInt()));
  ASSERT_EQ(me.Acid(), 2);
  const TSqlTableName sklad{"Vexal_Root", "Sklad"};

  ASSERT_EQ(other.Call("lock 1 Sklad 3"), "ok 1");
  EXPECT_EQ(me.RowLockState(sklad, 3), 1);  // another station's
  EXPECT_EQ(me.LockRow(sklad, 3), -2);
  EXPECT_EQ(me.RowLockState(sklad, 2), 0);  // not locked reads as 0 as well
  EXPECT_EQ(me.LockRow(sklad, 2), 0);       // taken
  server_->ClearLog();
  EXPECT_EQ(me.LockRow(sklad, 2), 0);  // held already: no second lock call
  for (const std::string& line : server_->Log())
    EXPECT_EQ(line.find("sp_bfLockRow"), std::string::npos) << line;
  EXPECT_TRUE(me.UnlockRow(sklad, 2));
  EXPECT_EQ(other.Call("lock 1 Sklad 2"), "ok 1");  // free again for the other station

  EXPECT_EQ(me.TableLockState(sklad), 0);
  EXPECT_EQ(other.Call("mark 1 Sklad"), "ok 0");
  int32_t by = 0;
  std::string when;
  EXPECT_TRUE(me.TableChanged(sklad, &by, &when));
  EXPECT_EQ(by, 1);
  EXPECT_TRUE(me.WriteChangeMark(sklad));
  EXPECT_GE(me.UnlockAllRows(sklad), 0);
  EXPECT_TRUE(me.UnlockTable(sklad));
}

TEST_F(SqlMetadata, AFailedProcedureCallAnswersMinusTenOrRaises) {
  TSqlProcedures me(c_, 1);
  const TSqlTableName t{"Vexal_Root", "Sklad"};
  TAdoConnection control;
  control.Open(OdbcConnectionString());
  control.Execute("STANDIN FAIL 208 sp_bfUnlockTable");
  EXPECT_FALSE(me.UnlockTable(t));
  control.Execute("STANDIN FAIL 208 sp_bfReadRowLock");
  EXPECT_EQ(me.RowLockState(t, 1), -10);
  // A broken link (11) is the connection's end: it raises.
  control.Execute("STANDIN FAIL 11 sp_bfWriteTabChangeMark");
  EXPECT_THROW(me.WriteChangeMark(t), EVexalSQLException);
}

}  // namespace

namespace {

// Rows written through the back end's statements and read back from the
// server: values, duplicates, conditions on old values, deletes and memos.
class SqlWrites : public SqlMetadata {
 protected:
  void SetUp() override {
    SqlMetadata::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    defs_ = {{"Cislo", 0, 'L', 4}, {"Nazev", 0, 'C', 12}, {"Pozn", 0, 'M', 40}};
    LayoutDataDefs(defs_);
    Run(CreateTableStatements("Vexal_Root", "Zapis", defs_, {{"", "", 2, std::string("\x00", 1), 4}}));
    procs_ = std::make_unique<TSqlProcedures>(c_, 1);
    writer_ = std::make_unique<TSqlWriter>(c_, *procs_, TSqlTableName{"Vexal_Root", "Zapis"}, defs_);
  }
  std::vector<uint8_t> Rec(int32_t cislo, const std::string& nazev) {
    std::vector<uint8_t> r(64, 0);
    std::memcpy(r.data() + defs_[0].Offset, &cislo, 4);
    r[static_cast<size_t>(defs_[1].Offset)] = static_cast<uint8_t>(nazev.size());
    std::memcpy(r.data() + defs_[1].Offset + 1, nazev.data(), nazev.size());
    return r;
  }
  std::string Rows() {
    std::string out;
    auto rs = c_.Execute("select RowID, Cislo, Nazev, Pozn from [Vexal_Root]..[Zapis] order by RowID");
    for (; rs && !rs->Eof(); rs->MoveNext())
      out += rs->Fields(size_t{0}).Value.AsText() + ":" + rs->Fields(size_t{1}).Value.AsText() + ":" +
             rs->Fields(size_t{2}).Value.AsText() + ":" + rs->Fields(size_t{3}).Value.AsText() + ";";
    return out;
  }
  TDataDefs defs_;
  std::unique_ptr<TSqlProcedures> procs_;
  std::unique_ptr<TSqlWriter> writer_;
};

TEST_F(SqlWrites, InsertUpdateDeleteAndMemo) {
  const auto a = Rec(1, "O'Brien"), b = Rec(2, "x");
  EXPECT_EQ(writer_->InsertRow(a.data()), 1);
  EXPECT_EQ(writer_->InsertRow(b.data()), 2);
  EXPECT_EQ(writer_->InsertRow(a.data()), -2);  // the unique index on Cislo
  EXPECT_EQ(Rows(), "1:1:O'Brien:;2:2:x:;");

  // The old values are the condition: a stale read copy changes nothing, and
  // says so (3), so that a put does not report another station's change as
  // its own success.
  const auto changed = Rec(2, "nove");
  EXPECT_EQ(writer_->UpdateRow(2, b.data(), changed.data(), true, true, true), 0);
  const auto stale = Rec(2, "jine");
  EXPECT_EQ(writer_->UpdateRow(2, b.data(), stale.data(), true, true, true), 3);
  // Without the old-value check the same update is stored.
  EXPECT_EQ(writer_->UpdateRow(2, b.data(), stale.data(), true, false, true), 0);
  EXPECT_EQ(Rows(), "1:1:O'Brien:;2:2:jine:;");
  EXPECT_EQ(writer_->UpdateRow(2, stale.data(), changed.data(), true, true, true), 0);
  EXPECT_EQ(Rows(), "1:1:O'Brien:;2:2:nove:;");
  EXPECT_EQ(writer_->UpdateRow(2, changed.data(), Rec(1, "nove").data(), true, true, true), 2);

  EXPECT_EQ(writer_->WriteMemo(1, "Pozn", "it's a memo"), 0);
  EXPECT_EQ(writer_->WriteMemo(9, "Pozn", "nowhere"), 3);
  EXPECT_EQ(writer_->DeleteRow(2), 0);
  EXPECT_EQ(Rows(), "1:1:O'Brien:it's a memo;");
}

}  // namespace
