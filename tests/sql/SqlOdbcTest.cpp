// The ODBC layer through the real path: our layer -> unixODBC -> FreeTDS ->
// TCP -> the stand-in server, which runs the statements on SQLite and logs
// every batch and procedure call it receives.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "AdoOdbc.h"
#include "SqlConnect.h"
#include "StandIn.h"
#include "bfbase.h"

using namespace lumora::sql;

namespace {

// "Žluťoučký kůň úpěl ďábelské ódy" in code page 1250.
const std::string kCzech =
    "\x8Elu\x9Do\xE8k\xFD k\xF9\xF2 \xFAp\xECl "
    "\xEF\xE1\x62\x65lsk\xE9 \xF3\x64y";

class SqlPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sqltest::DriverInstalled())
      GTEST_SKIP() << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
    server_ = std::make_unique<sqltest::StandIn>(ServerArgs());
    ASSERT_TRUE(server_->Ok()) << "the stand-in server did not start";
    BFSQLServer = server_->Server();
    BFSQLAuthentication = 1;
    BFSQLUser = "lumora";
    BFSQLPassword = "heslo";
    SqlOdbcDriver = "FreeTDS";
    SqlOdbcOptions = "TDS_Version=7.4;";
  }
  virtual std::vector<std::string> ServerArgs() { return {}; }

  // A connection with the settings statement sent, as the back end opens it.
  std::unique_ptr<TAdoConnection> Connect() {
    auto c = std::make_unique<TAdoConnection>();
    EXPECT_EQ(SqlConnect(*c, OdbcConnectionString()), 0) << Describe(*c);
    return c;
  }
  // A control statement of the stand-in (failure rules), on a connection of
  // its own so the tested connection sees only its own traffic.
  void Control(const std::string& text) {
    TAdoConnection c;
    c.Open(OdbcConnectionString());
    c.Execute("STANDIN " + text);
  }
  static std::string Describe(const TAdoConnection& c) {
    std::string s;
    for (const auto& e : c.Errors())
      s += std::to_string(e.NativeError) + "/" + e.SQLState + "/" + std::to_string(e.DriverNative) + " " +
           e.Description + "\n";
    return s;
  }
  // Log lines that hold a batch (kind "batch") or a call (kind "rpc").
  std::vector<std::string> Sent(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& l : server_->Log())
      if (l.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(l);
    return out;
  }

  std::unique_ptr<sqltest::StandIn> server_;
};

std::string Utf8(const std::string& cp1250) {
  std::u16string u = Cp1250ToUtf16(cp1250);
  std::string out;
  for (char16_t c : u) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TAdoParameter Param(const char* name, TAdoDataType t, TAdoDirection d, int32_t size, TAdoValue v = {}) {
  return TAdoCommand::CreateParameter(name, t, d, size, std::move(v));
}

}  // namespace

// ---- Connecting
// --------------------------------------------------------------------------

TEST_F(SqlPath, ConnectSendsTheSettingsStatementAsUnicode) {
  auto c = Connect();
  EXPECT_EQ(c->State(), adStateOpen);
  EXPECT_EQ(c->CommandTimeout, kSqlCommandTimeout);
  auto batches = Sent("batch");
  ASSERT_EQ(batches.size(), 1u);
  // The letters č and š arrive as they are.
  EXPECT_NE(batches[0].find("\"set language " + Utf8("\xE8") + "e" + Utf8("\x9A") +
                            "tina set dateformat mdy set datefirst 1\""),
            std::string::npos)
      << batches[0];
  // The server's informational message about the language is collected.
  bool info = false;
  for (const auto& e : c->Errors()) info |= e.NativeError == 5703;
  EXPECT_TRUE(info) << Describe(*c);
  c->Close();
  EXPECT_EQ(c->State(), adStateClosed);
  EXPECT_THROW(c->Execute("select 1"), EAdoError);
}

TEST_F(SqlPath, CloseAndReopen) {
  auto c = Connect();
  c->Close();
  c->Open(OdbcConnectionString());
  auto rs = c->Execute("select 41 + 1 as answer");
  EXPECT_EQ(rs->Fields("ANSWER").Value.AsInt(), 42);
}

class SqlPathWithLogin : public SqlPath {
 protected:
  std::vector<std::string> ServerArgs() override { return {"--user", "lumora", "--password", "heslo"}; }
};

TEST_F(SqlPathWithLogin, WrongPasswordIsRefusedWithoutShowingIt) {
  BFSQLPassword = "wrong-secret-77";
  TAdoConnection c;
  // The server's 18456 is the only error, and it raises nothing.
  EXPECT_EQ(SqlConnect(c, OdbcConnectionString()), -1) << Describe(c);
  ASSERT_FALSE(c.Errors().empty());
  bool login = false;
  for (const auto& e : c.Errors()) {
    login |= e.NativeError == 18456;
    EXPECT_EQ(e.Description.find("wrong-secret-77"), std::string::npos);
  }
  EXPECT_TRUE(login) << Describe(c);
  EXPECT_EQ(OdbcConnectionStringForDisplay().find("wrong-secret-77"), std::string::npos);
}

TEST_F(SqlPathWithLogin, ServerNotListeningRaisesAsConnectionFailure) {
  // A port nobody listens on: the provider's "does not exist" (17) raises.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  BFSQLServer = "127.0.0.1," + std::to_string(port);
  TAdoConnection c;
  EXPECT_THROW(SqlConnect(c, OdbcConnectionString()), EVexalSQLException) << Describe(c);
}

TEST_F(SqlPathWithLogin, LoginTimeoutWhenTheServerNeverAnswers) {
  // A socket that accepts connections (the kernel's backlog) but never speaks.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  BFSQLServer = "127.0.0.1," + std::to_string(ntohs(a.sin_port));
  TAdoConnection c;
  c.ConnectionTimeout = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(c.Open(OdbcConnectionString()), EAdoError);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(30));  // it does end
  EXPECT_EQ(c.State(), adStateClosed);
  ASSERT_FALSE(c.Errors().empty());
  close(s);
}

// ---- Statements, rows and result sets ----------------------------------------------------

TEST_F(SqlPath, ExecuteWithAndWithoutRows) {
  auto c = Connect();
  c->Execute(
      "create table [Vexal_Root].dbo.[Sklad] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT "
      "[RDB$PK_Sklad] PRIMARY KEY CLUSTERED ,[Cislo] int NOT NULL default 0,[Nazev] varchar(20) NOT NULL "
      "default '',[Plati] bit NOT NULL default 0,[Datum] datetime NOT NULL default '01.01.1900',[Cena] "
      "numeric (20,4) NOT NULL default 0,LockID int NULL)",
      nullptr, adCmdText | adExecuteNoRecords);
  int64_t affected = -1;
  c->Execute(
      "insert into [Vexal_Root]..[Sklad] ([Cislo],[Nazev],[Plati],[Datum],[Cena]) values "
      "(7,'Hlavn\xED',1,'3-15-2024',12.5)",
      &affected);
  EXPECT_EQ(affected, 1);
  c->Execute("insert into [Vexal_Root]..[Sklad] ([Cislo],[Nazev]) values (8,char(39))");
  c->Execute("update [Vexal_Root]..[Sklad] set Cena=1 where RowID=99", &affected);
  EXPECT_EQ(affected, 0);

  auto rs = c->Execute("select top 5 * from [Vexal_Root]..[Sklad] ORDER BY [Cislo] ASC ");
  ASSERT_EQ(rs->State(), adStateOpen);
  ASSERT_EQ(rs->FieldCount(), 7u);
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_FALSE(rs->Eof());
  // Fields by name (any case) and by position, with their types.
  EXPECT_EQ(rs->Fields("rowid").Value.AsInt(), 1);
  EXPECT_EQ(rs->Fields(1).Value.AsInt(), 7);
  EXPECT_EQ(rs->Fields("Nazev").Value.AsText(), "Hlavn\xED");
  EXPECT_EQ(rs->Fields("Plati").Type, adBoolean);
  EXPECT_TRUE(rs->Fields("Plati").Value.AsBool());
  EXPECT_EQ(rs->Fields("Datum").Type, adDBTimeStamp);
  EXPECT_EQ(rs->Fields("Datum").Value.AsDate(), (TAdoDateTime{2024, 3, 15, 0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(rs->Fields("Cena").Value.AsDouble(), 12.5);
  EXPECT_TRUE(rs->Fields("LockID").Value.IsNull());
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("Nazev").Value.AsText(), "'");
  // The default of a datetime column reads as 1 January 1900.
  EXPECT_EQ(rs->Fields("Datum").Value.AsDate(), (TAdoDateTime{1900, 1, 1, 0, 0, 0, 0}));
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  EXPECT_THROW(rs->Fields(0), EAdoError);
  rs->MovePrevious();
  EXPECT_EQ(rs->Fields("Cislo").Value.AsInt(), 8);
  rs->MoveFirst();
  EXPECT_EQ(rs->Fields("Cislo").Value.AsInt(), 7);
  EXPECT_THROW(rs->Fields("NoSuchField"), EAdoError);
  EXPECT_THROW(rs->Fields(7), EAdoError);

  auto none = c->Execute("select * from [Vexal_Root]..[Sklad] where RowID = 0");
  EXPECT_EQ(none->State(), adStateOpen);
  EXPECT_TRUE(none->Eof());
  EXPECT_TRUE(none->Bof());
  EXPECT_EQ(none->RecordCount(), 0);

  // The table's existence as the back end asks for it.
  auto id = c->Execute("SELECT OBJECT_ID('[Vexal_Root]..[Sklad]')");
  EXPECT_FALSE(id->Fields(0).Value.IsNull());
  auto missing = c->Execute("SELECT OBJECT_ID('[Vexal_Root]..[Nic]')");
  EXPECT_TRUE(missing->Fields(0).Value.IsNull());
  // Column names only, as the metadata load reads them.
  auto fmt = c->Execute("SET FMTONLY ON select * from [Vexal_Root]..[Sklad] SET FMTONLY OFF");
  bool found = false;
  do {
    if (fmt->State() == adStateOpen && fmt->FieldCount() == 7) {
      found = true;
      EXPECT_TRUE(fmt->Eof());
      EXPECT_EQ(fmt->FieldInfo(0).Name, "RowID");
      EXPECT_EQ(fmt->FieldInfo(2).Name, "Nazev");
    }
  } while (fmt->NextRecordset());
  EXPECT_TRUE(found);
}

TEST_F(SqlPath, InsertThenIdentityIsTheNextRecordset) {
  auto c = Connect();
  c->Execute(
      "create table [Vexal_Root].dbo.[T] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT [RDB$PK_T] PRIMARY "
      "KEY CLUSTERED ,[A] int NOT NULL default 0,LockID int NULL)");
  for (int expected = 1; expected <= 2; ++expected) {
    TAdoRecordset rs;
    rs.Open(
        " insert into [Vexal_Root]..[T] ([A]) values (5) if @@ROWCOUNT = 1 select @@identity else select 0",
        *c);
    // The insert's own result has no columns: a closed recordset, as in ADO.
    EXPECT_EQ(rs.State(), adStateClosed);
    ASSERT_TRUE(rs.NextRecordset());
    ASSERT_EQ(rs.State(), adStateOpen);
    EXPECT_EQ(rs.Fields(0).Value.AsInt(), expected);
    EXPECT_FALSE(rs.NextRecordset());
  }
  // Several row sets in one batch.
  auto rs = c->Execute("select 1 as a select 'x' as b, 2 as c");
  EXPECT_EQ(rs->Fields("a").Value.AsInt(), 1);
  ASSERT_TRUE(rs->NextRecordset());
  EXPECT_EQ(rs->Fields("b").Value.AsText(), "x");
  EXPECT_EQ(rs->Fields("c").Value.AsInt(), 2);
  EXPECT_FALSE(rs->NextRecordset());
  EXPECT_EQ(rs->State(), adStateClosed);
}

TEST_F(SqlPath, CzechTextBothWays) {
  auto c = Connect();
  c->Execute(
      "create table [Vexal_Root].dbo.[Texty] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT "
      "[RDB$PK_Texty] PRIMARY KEY CLUSTERED ,[Text] varchar(60) NOT NULL default '',LockID int NULL)");
  c->Execute("insert into [Vexal_Root]..[Texty] ([Text]) values ('" + kCzech + "')");
  auto rs = c->Execute("select [Text] from [Vexal_Root]..[Texty] where [Text] = '" + kCzech + "'");
  ASSERT_FALSE(rs->Eof());
  EXPECT_EQ(rs->Fields("Text").Value.AsText(), kCzech);
  // A Czech column name and a Czech value as parameter and output.
  auto rs2 = c->Execute("select 'P\xF8\xEDli\x9A' as [\x8Elu\x9Do\xE8k\xFD]");
  EXPECT_EQ(rs2->Fields(0).Name, "\x8Elu\x9Do\xE8k\xFD");
  EXPECT_EQ(rs2->Fields("\x8Elu\x9Do\xE8k\xFD").Value.AsText(), "P\xF8\xEDli\x9A");
  auto batches = Sent("batch");
  bool seen = false;
  for (const auto& b : batches) seen |= b.find(Utf8(kCzech)) != std::string::npos;
  EXPECT_TRUE(seen);
}
