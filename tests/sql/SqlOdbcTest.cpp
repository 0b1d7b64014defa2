// The ODBC layer through the real path: our layer -> unixODBC -> FreeTDS ->
// TCP -> the stand-in server, which runs the statements on SQLite and logs
// every batch and procedure call it receives.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AdoOdbc.h"
#include "SqlConnect.h"
#include "SqlLogon.h"
#include "StandIn.h"
#include "bfbase.h"

using namespace lumora::sql;

namespace {

// "Žluťoučký kůň úpěl ďábelské ódy" in code page 1250.
const std::string kCzech =
    "\x8Elu\x9Do\xE8k\xFD k\xF9\xF2 \xFAp\xECl "
    "\xEF\xE1\x62\x65lsk\xE9 \xF3\x64y";

// Fixture for tests that go through the real ODBC path. SetUp starts a fresh StandIn server for
// each test and points the global logon settings at it. The helpers open connections, send control
// statements on a side connection, and read back what the server logged.
class SqlPath : public ::testing::Test {
 protected:
  // The order matters here. The driver check comes first so that a missing FreeTDS skips the test
  // before any server is started. The ASSERT on Ok() ends SetUp, and with it the test, before
  // UseTestLogon could point the globals at a dead server.
  void SetUp() override {
    if (!sqltest::DriverInstalled())
      GTEST_SKIP() << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
    // ServerArgs is virtual and is called from SetUp, after construction, so the overrides in
    // SqlPathWithLogin and SqlPathHostileLogin decide how their server is started.
    server_ = std::make_unique<sqltest::StandIn>(ServerArgs());
    ASSERT_TRUE(server_->Ok()) << "the stand-in server did not start";
    // Only now is the server's address known. UseTestLogon writes it and the test user into the
    // BF* and SqlOdbc* globals, which OdbcConnectionString reads on every call.
    sqltest::UseTestLogon(server_->Server());
  }
  // No extra arguments for the base fixture. The login-checking subclasses add a user and a
  // password that must match what the test sends.
  virtual std::vector<std::string> ServerArgs() { return {}; }

  // A connection with the settings statement sent, as the back end opens it.
  std::unique_ptr<TAdoConnection> Connect() {
    // Returned on the heap so a test can hold several connections at once, for example a and b
    // acting as two stations.
    auto c = std::make_unique<TAdoConnection>();
    // This is an EXPECT, not an ASSERT. A failed connect still hands back the connection, so the
    // test goes on and the failure message carries the collected errors. SqlConnect gives 0 on
    // success and -1 on a refused login.
    EXPECT_EQ(SqlConnect(*c, OdbcConnectionString()), 0) << Describe(*c);
    return c;
  }
  // A control statement of the stand-in (failure rules), on a connection of
  // its own so the tested connection sees only its own traffic.
  void Control(const std::string& text) {
    // This connection is opened with plain Open, not SqlConnect, so it sends no settings
    // statement. It is closed when it goes out of scope at the end of Control.
    TAdoConnection c;
    c.Open(OdbcConnectionString());
    // The result is not checked. A rule that the server does not accept would show up only as the
    // later expectation failing.
    c.Execute("STANDIN " + text);
  }
  // Formats every collected error as "native/SQLState/driver-native description", one per line,
  // for failure messages. It returns an empty string when there are no errors.
  static std::string Describe(const TAdoConnection& c) {
    std::string s;
    for (const auto& e : c.Errors())
      s += std::to_string(e.NativeError) + "/" + e.SQLState + "/" + std::to_string(e.DriverNative) + " " +
           e.Description + "\n";
    return s;
  }
  // Log lines that hold a batch (kind "batch") or a call (kind "rpc").
  std::vector<std::string> Sent(const std::string& kind) {
    // Matches by substring against the server's log lines. The filter depends on the exact spacing
    // of `"kind": "<kind>"` in the log, and the order of the result is the order in which the
    // server logged.
    std::vector<std::string> out;
    for (const auto& l : server_->Log())
      if (l.find("\"kind\": \"" + kind + "\"") != std::string::npos) out.push_back(l);
    return out;
  }

  // Stays null when SetUp skipped the test, so no helper that uses it may run in that case.
  std::unique_ptr<sqltest::StandIn> server_;
};

// Turns code-page-1250 bytes into UTF-8, the form in which the tests search the server log for
// texts. Each UTF-16 unit from Cp1250ToUtf16 is encoded on its own as one, two or three bytes.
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

// A thin wrapper over CreateParameter. The default empty value serves return-value and output
// parameters, whose value comes back from the call.
TAdoParameter Param(const char* name, TAdoDataType t, TAdoDirection d, int32_t size, TAdoValue v = {}) {
  return TAdoCommand::CreateParameter(name, t, d, size, std::move(v));
}

}  // namespace

// ---- Connecting
// --------------------------------------------------------------------------

TEST_F(SqlPath, ConnectSendsTheSettingsStatementAsUnicode) {
  auto c = Connect();
  EXPECT_EQ(c->State(), adStateOpen);
  // Connect leaves the connection with the library's kSqlCommandTimeout, not whatever default
  // TAdoConnection starts with.
  EXPECT_EQ(c->CommandTimeout, kSqlCommandTimeout);
  auto batches = Sent("batch");
  // SqlConnect sends exactly one batch, the settings statement, so it is the first and only batch
  // in the log.
  ASSERT_EQ(batches.size(), 1u);
  // The letters č and š arrive as they are.
  EXPECT_NE(batches[0].find("\"set language " + Utf8("\xE8") + "e" + Utf8("\x9A") +
                            "tina set dateformat mdy set datefirst 1\""),
            std::string::npos)
      << batches[0];
  // The server's informational message about the language is collected.
  bool info = false;
  // The connection succeeded, yet its Errors() still holds informational messages. This search
  // proves they are kept rather than discarded.
  for (const auto& e : c->Errors()) info |= e.NativeError == 5703;
  EXPECT_TRUE(info) << Describe(*c);
  c->Close();
  EXPECT_EQ(c->State(), adStateClosed);
  // After Close, Execute throws instead of reopening quietly.
  EXPECT_THROW(c->Execute("select 1"), EAdoError);
}

TEST_F(SqlPath, CloseAndReopen) {
  auto c = Connect();
  c->Close();
  // Open alone reopens without the settings statement. The lookup of "ANSWER" against the alias
  // "answer" shows that field names match regardless of case.
  c->Open(OdbcConnectionString());
  auto rs = c->Execute("select 41 + 1 as answer");
  EXPECT_EQ(rs->Fields("ANSWER").Value.AsInt(), 42);
}

class SqlPathWithLogin : public SqlPath {
 protected:
  // This server checks the login, and the user and password match the ones UseTestLogon sets. A
  // test has to change a global to make the login fail.
  std::vector<std::string> ServerArgs() override { return {"--user", "lumora", "--password", "heslo"}; }
};

TEST_F(SqlPathWithLogin, WrongPasswordIsRefusedWithoutShowingIt) {
  // Overrides the correct password that SetUp set. The value is unusual so that the test can
  // search every error text and the display string for it.
  BFSQLPassword = "wrong-secret-77";
  TAdoConnection c;
  // The server's 18456 is the only error, and it raises nothing.
  EXPECT_EQ(SqlConnect(c, OdbcConnectionString()), -1) << Describe(c);
  ASSERT_FALSE(c.Errors().empty());
  bool login = false;
  for (const auto& e : c.Errors()) {
    login |= e.NativeError == 18456;
    // No error description may repeat the password that was sent.
    EXPECT_EQ(e.Description.find("wrong-secret-77"), std::string::npos);
  }
  EXPECT_TRUE(login) << Describe(c);
  // The display form of the connection string masks the password, as the quoting test below shows
  // with PWD=***.
  EXPECT_EQ(OdbcConnectionStringForDisplay().find("wrong-secret-77"), std::string::npos);
}

TEST_F(SqlPathWithLogin, ServerNotListeningRaisesAsConnectionFailure) {
  // A port nobody listens on: the provider's "does not exist" (17) raises.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address asks bind for port 0, so the kernel picks a free port. getsockname reads
  // that port back, and close frees it again, so nothing listens there when the connect comes.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  // The "host,port" form, which the FreeTDS branch of OdbcConnectionString splits into Server and
  // Port.
  BFSQLServer = "127.0.0.1," + std::to_string(port);
  TAdoConnection c;
  // This time SqlConnect throws EVexalSQLException, because the number for "does not exist" is one
  // of the raising numbers.
  EXPECT_THROW(SqlConnect(c, OdbcConnectionString()), EVexalSQLException) << Describe(c);
}

TEST_F(SqlPathWithLogin, LoginTimeoutWhenTheServerNeverAnswers) {
  // A socket that accepts connections (the kernel's backlog) but never speaks.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // After listen, the kernel completes TCP handshakes into the backlog of 4, so the client's
  // connect succeeds but its login gets no reply. Only ConnectionTimeout can end the wait.
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  BFSQLServer = "127.0.0.1," + std::to_string(ntohs(a.sin_port));
  TAdoConnection c;
  // A short login time-out keeps the test fast. Without it the test's own time limit would be what
  // ends the hang.
  c.ConnectionTimeout = 2;
  // It ends (the test's own time limit would catch a hang) with an error
  // that raises.
  EXPECT_THROW(c.Open(OdbcConnectionString()), EAdoError);
  EXPECT_EQ(c.State(), adStateClosed);
  ASSERT_FALSE(c.Errors().empty());
  EXPECT_THROW(RaiseSqlError(c), EVexalSQLException) << Describe(c);
  // The socket is closed only at the end, so it listens for the whole attempt.
  close(s);
}

// ---- Statements, rows and result sets ----------------------------------------------------

TEST_F(SqlPath, ExecuteWithAndWithoutRows) {
  auto c = Connect();
  // adExecuteNoRecords asks Execute not to build a recordset for the create statement.
  c->Execute(
      "create table [Vexal_Root].dbo.[Sklad] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT "
      "[RDB$PK_Sklad] PRIMARY KEY CLUSTERED ,[Cislo] int NOT NULL default 0,[Nazev] varchar(20) NOT NULL "
      "default '',[Plati] bit NOT NULL default 0,[Datum] datetime NOT NULL default '01.01.1900',[Cena] "
      "numeric (20,4) NOT NULL default 0,LockID int NULL)",
      nullptr, adCmdText | adExecuteNoRecords);
  // Starts at -1 so that the check after the insert proves Execute wrote the count.
  int64_t affected = -1;
  c->Execute(
      "insert into [Vexal_Root]..[Sklad] ([Cislo],[Nazev],[Plati],[Datum],[Cena]) values "
      "(7,'Hlavn\xED',1,'3-15-2024',12.5)",
      &affected);
  EXPECT_EQ(affected, 1);
  // char(39) is a single quote. It later reads back as "'".
  c->Execute("insert into [Vexal_Root]..[Sklad] ([Cislo],[Nazev]) values (8,char(39))");
  // An update that matches no row must report 0, not leave the old value of 1 in place.
  c->Execute("update [Vexal_Root]..[Sklad] set Cena=1 where RowID=99", &affected);
  EXPECT_EQ(affected, 0);

  auto rs = c->Execute("select top 5 * from [Vexal_Root]..[Sklad] ORDER BY [Cislo] ASC ");
  ASSERT_EQ(rs->State(), adStateOpen);
  ASSERT_EQ(rs->FieldCount(), 7u);
  // The recordset knows its count while still on the first row, so the rows are held on the
  // client.
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_FALSE(rs->Eof());
  // Fields by name (any case) and by position, with their types.
  EXPECT_EQ(rs->Fields("rowid").Value.AsInt(), 1);
  EXPECT_EQ(rs->Fields(1).Value.AsInt(), 7);
  EXPECT_EQ(rs->Fields("Nazev").Value.AsText(), "Hlavn\xED");
  EXPECT_EQ(rs->Fields("Plati").Type, adBoolean);
  EXPECT_TRUE(rs->Fields("Plati").Value.AsBool());
  EXPECT_EQ(rs->Fields("Datum").Type, adDBTimeStamp);
  // '3-15-2024' was read as month-day-year, which the settings statement's "set dateformat mdy"
  // asks for.
  EXPECT_EQ(rs->Fields("Datum").Value.AsDate(), (TAdoDateTime{2024, 3, 15, 0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(rs->Fields("Cena").Value.AsDouble(), 12.5);
  EXPECT_TRUE(rs->Fields("LockID").Value.IsNull());
  rs->MoveNext();
  EXPECT_EQ(rs->Fields("Nazev").Value.AsText(), "'");
  // The default of a datetime column reads as 1 January 1900.
  EXPECT_EQ(rs->Fields("Datum").Value.AsDate(), (TAdoDateTime{1900, 1, 1, 0, 0, 0, 0}));
  rs->MoveNext();
  EXPECT_TRUE(rs->Eof());
  // At Eof there is no current row, so even field 0 throws.
  EXPECT_THROW(rs->Fields(0), EAdoError);
  // MovePrevious from past the end lands on the last row, so the recordset can move both ways.
  rs->MovePrevious();
  EXPECT_EQ(rs->Fields("Cislo").Value.AsInt(), 8);
  rs->MoveFirst();
  EXPECT_EQ(rs->Fields("Cislo").Value.AsInt(), 7);
  EXPECT_THROW(rs->Fields("NoSuchField"), EAdoError);
  // Valid positions run from 0 to FieldCount()-1, which is 0 to 6 here, so 7 is out of range.
  EXPECT_THROW(rs->Fields(7), EAdoError);

  auto none = c->Execute("select * from [Vexal_Root]..[Sklad] where RowID = 0");
  EXPECT_EQ(none->State(), adStateOpen);
  EXPECT_TRUE(none->Eof());
  // With no rows, Eof and Bof are true together, and the recordset is still open with its columns.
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
  // A do-while, so the first result is checked before NextRecordset moves past it.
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
  // Each pass inserts one row, so the identity comes back as 1 and then 2. A fresh recordset is
  // used for each pass.
  for (int expected = 1; expected <= 2; ++expected) {
    TAdoRecordset rs;
    rs.Open(
        " insert into [Vexal_Root]..[T] ([A]) values (5) if @@ROWCOUNT = 1 select @@identity else select 0",
        *c);
    // The insert's own result has no columns: a closed recordset, as in ADO.
    EXPECT_EQ(rs.State(), adStateClosed);
    // The identity is the batch's second result and is reached only through NextRecordset.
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
  // Once NextRecordset has returned false, the recordset is closed.
  EXPECT_EQ(rs->State(), adStateClosed);
}

TEST_F(SqlPath, CzechTextBothWays) {
  auto c = Connect();
  c->Execute(
      "create table [Vexal_Root].dbo.[Texty] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT "
      "[RDB$PK_Texty] PRIMARY KEY CLUSTERED ,[Text] varchar(60) NOT NULL default '',LockID int NULL)");
  // The code-page-1250 bytes are pasted straight into the statement text. The select that follows
  // has to find them with an equality test.
  c->Execute("insert into [Vexal_Root]..[Texty] ([Text]) values ('" + kCzech + "')");
  auto rs = c->Execute("select [Text] from [Vexal_Root]..[Texty] where [Text] = '" + kCzech + "'");
  ASSERT_FALSE(rs->Eof());
  // The text comes back as the same code-page-1250 bytes, so the conversion works in both
  // directions.
  EXPECT_EQ(rs->Fields("Text").Value.AsText(), kCzech);
  // A Czech column name and a Czech value as parameter and output.
  auto rs2 = c->Execute("select 'P\xF8\xEDli\x9A' as [\x8Elu\x9Do\xE8k\xFD]");
  // Column names go through the same conversion as values, both when sent and when read.
  EXPECT_EQ(rs2->Fields(0).Name, "\x8Elu\x9Do\xE8k\xFD");
  EXPECT_EQ(rs2->Fields("\x8Elu\x9Do\xE8k\xFD").Value.AsText(), "P\xF8\xEDli\x9A");
  // A text command with parameters travels as sp_executesql.
  TAdoCommand cmd;
  cmd.ActiveConnection = c.get();
  // The "?" placeholders are filled in order of Append, so n is -12 and t is kCzech.
  cmd.CommandText = "select ? as n, ? as t";
  cmd.Append(Param("n", adInteger, adParamInput, 4, TAdoValue::Int(-12)));
  cmd.Append(Param("t", adVarChar, adParamInput, 60, TAdoValue::Text(kCzech)));
  auto rs3 = cmd.Execute();
  ASSERT_FALSE(rs3->Eof());
  EXPECT_EQ(rs3->Fields("n").Value.AsInt(), -12);
  EXPECT_EQ(rs3->Fields("t").Value.AsText(), kCzech);
  // Any batch here counts: the insert, the select or the parameterised command. What is proved is
  // that the log holds the text as UTF-8.
  auto batches = Sent("batch");
  bool seen = false;
  for (const auto& b : batches) seen |= b.find(Utf8(kCzech)) != std::string::npos;
  EXPECT_TRUE(seen);
}

// ---- Stored procedures -------------------------------------------------------------------

namespace {

// A call as the back end makes it: "[Vexal]..[procedure]", return value first.
TAdoCommand Proc(TAdoConnection& c, const std::string& name) {
  TAdoCommand cmd;
  cmd.ActiveConnection = &c;
  cmd.CommandType = adCmdStoredProc;
  cmd.CommandText = "[Vexal]..[" + name + "]";
  cmd.Append(Param("@RETURN_VALUE", adInteger, adParamReturnValue, 4));
  return cmd;
}

// Returns the station number the server hands out. In the tests the first login gets 1 and the
// next gets 2.
int32_t Login(TAdoConnection& c, const std::string& user) {
  TAdoCommand cmd = Proc(c, "sp_bfLogin");
  cmd.Append(Param("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(0)));
  cmd.Append(Param("UserName", adVarChar, adParamInput, 128, TAdoValue::Text(user)));
  cmd.Execute(adCmdStoredProc);
  return static_cast<int32_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt());
}

// An acid of 0 leaves @ACID out, which is how the read helpers call it. The catalogue and table
// are always Vexal_Root and Sklad.
TAdoCommand TableCall(TAdoConnection& c, const std::string& name, int32_t acid) {
  TAdoCommand cmd = Proc(c, name);
  if (acid) cmd.Append(Param("@ACID", adInteger, adParamInput, 4, TAdoValue::Int(acid)));
  cmd.Append(Param("Catalog", adVarChar, adParamInput, 256, TAdoValue::Text("Vexal_Root")));
  cmd.Append(Param("Table", adVarChar, adParamInput, 256, TAdoValue::Text("Sklad")));
  return cmd;
}

// In these tests the return is 1 when locked, -2 when another station holds the row, -3 when there
// is no such row, and -1 under a table lock.
int32_t LockRow(TAdoConnection& c, int32_t acid, int32_t row) {
  TAdoCommand cmd = TableCall(c, "sp_bfLockRow", acid);
  cmd.Append(Param("@Row", adInteger, adParamInput, 4, TAdoValue::Int(row)));
  cmd.Append(Param("Type", adVarChar, adParamInput, 1, TAdoValue::Text("R")));
  cmd.Execute(adCmdStoredProc);
  return static_cast<int32_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt());
}

// The status, owner station and lock type that the read-lock procedures give back. The last two
// come from output parameters.
struct TLockAnswer {
  int32_t ret, acid;
  std::string type;
};

// The output parameters start as 0 and "A" and are read back after Execute, so a value the
// procedure leaves unset would show as those.
TLockAnswer ReadRowLock(TAdoConnection& c, int32_t row) {
  TAdoCommand cmd = TableCall(c, "sp_bfReadRowLock", 0);
  cmd.Append(Param("@Row", adInteger, adParamInput, 4, TAdoValue::Int(row)));
  cmd.Append(Param("ACID", adInteger, adParamOutput, 4, TAdoValue::Int(0)));
  cmd.Append(Param("Type", adVarChar, adParamOutput, 1, TAdoValue::Text("A")));
  cmd.Execute(adCmdStoredProc);
  return {static_cast<int32_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt()),
          static_cast<int32_t>(cmd.Parameter("ACID").Value.AsInt()), cmd.Parameter("Type").Value.AsText()};
}

// The same as ReadRowLock but without @Row: it reads the lock on the whole table.
TLockAnswer ReadTableLock(TAdoConnection& c) {
  TAdoCommand cmd = TableCall(c, "sp_bfReadTableLock", 0);
  cmd.Append(Param("ACID", adInteger, adParamOutput, 4, TAdoValue::Int(0)));
  cmd.Append(Param("Type", adVarChar, adParamOutput, 1, TAdoValue::Text("A")));
  cmd.Execute(adCmdStoredProc);
  return {static_cast<int32_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt()),
          static_cast<int32_t>(cmd.Parameter("ACID").Value.AsInt()), cmd.Parameter("Type").Value.AsText()};
}

// The default row of -1 leaves @Row out. Any row of 0 or above is sent, 0 included.
int32_t Simple(TAdoConnection& c, const std::string& name, int32_t acid, int32_t row = -1) {
  TAdoCommand cmd = TableCall(c, name, acid);
  if (row >= 0) cmd.Append(Param("@Row", adInteger, adParamInput, 4, TAdoValue::Int(row)));
  cmd.Execute(adCmdStoredProc);
  return static_cast<int32_t>(cmd.Parameter("@RETURN_VALUE").Value.AsInt());
}

// Creates Sklad, then inserts rows one at a time, so RowID i holds Cislo i and Nazev "S"+i. With
// rows = 0 only the empty table exists.
void MakeSklad(TAdoConnection& c, int rows) {
  c.Execute(
      "create table [Vexal_Root].dbo.[Sklad] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT [RDB$PK_Sklad] "
      "PRIMARY KEY CLUSTERED ,[Cislo] int NOT NULL default 0,[Nazev] varchar(20) NOT NULL default '',LockID "
      "int "
      "NULL)");
  for (int i = 1; i <= rows; ++i)
    c.Execute("insert into [Vexal_Root]..[Sklad] ([Cislo],[Nazev]) values (" + std::to_string(i) + ",'S" +
              std::to_string(i) + "')");
}

}  // namespace

TEST_F(SqlPath, ProcedureParametersOfEveryKindAndTheirLog) {
  auto a = Connect();
  auto b = Connect();
  EXPECT_EQ(Login(*a, "Default"), 1);
  // Station numbers come from a store every connection shares, so b's login returns 2 while a
  // still holds 1.
  EXPECT_EQ(Login(*b, "Default"), 2);  // registrations are shared by every connection
  MakeSklad(*a, 3);

  // Output parameters: the row lock's owner and type; the return value.
  EXPECT_EQ(ReadRowLock(*b, 2).ret, 0);
  EXPECT_EQ(LockRow(*a, 1, 2), 1);
  TLockAnswer l = ReadRowLock(*b, 2);
  EXPECT_EQ(l.ret, 1);
  EXPECT_EQ(l.acid, 1);
  EXPECT_EQ(l.type, "R");
  EXPECT_EQ(LockRow(*b, 2, 2), -2);                   // locked by the other station
  EXPECT_EQ(LockRow(*b, 2, 99), -3);                  // no such row
  EXPECT_EQ(Simple(*b, "sp_bfUnlockRow", 2, 2), -1);  // not the owner
  EXPECT_EQ(Simple(*a, "sp_bfUnlockRow", 1, 2), 0);
  EXPECT_EQ(ReadRowLock(*b, 2).ret, 0);

  // A table lock held by station 5 turns every row lock away.
  Control("LOCKTABLE 5 Vexal_Root Sklad");
  TLockAnswer t = ReadTableLock(*a);
  EXPECT_EQ(t.ret, 1);
  EXPECT_EQ(t.acid, 5);
  EXPECT_EQ(LockRow(*a, 1, 1), -1);
  // Station 1 cannot release a table lock that belongs to station 5.
  EXPECT_EQ(Simple(*a, "sp_bfUnlockTable", 1), -1);
  // Releasing all rows returns 0 even when there is nothing to release.
  EXPECT_EQ(Simple(*a, "sp_bfUnlockAllRows", 1), 0);

  // Change marks: another station's mark reads as changed once.
  EXPECT_EQ(Simple(*a, "sp_bfWriteTabChangeMark", 1), 0);
  // Reads whether another station marked Sklad. The lambda returns the status and hands the
  // marking station and the time text out through the pointers.
  auto changed = [&](TAdoConnection& c, int32_t acid, int32_t* who, std::string* when) {
    TAdoCommand cmd = TableCall(c, "sp_bfReadTableChanged", acid);
    // Starts at -1 and "" so the checks prove the procedure wrote both values.
    cmd.Append(Param("@ACIDout", adInteger, adParamOutput, 4, TAdoValue::Int(-1)));
    cmd.Append(Param("Time", adVarChar, adParamOutput, 32, TAdoValue::Text("")));
    cmd.Execute(adCmdStoredProc);
    *who = static_cast<int32_t>(cmd.Parameter("@ACIDout").Value.AsInt());
    *when = cmd.Parameter("Time").Value.AsText();
    return cmd.Parameter("@RETURN_VALUE").Value.AsInt();
  };
  int32_t who = 0;
  std::string when;
  // The first read after station 1's mark returns 0 and names station 1 as the one that marked.
  EXPECT_EQ(changed(*b, 2, &who, &when), 0);
  EXPECT_EQ(who, 1);
  EXPECT_EQ(when.size(), 19u) << when;
  // A second read by the same station returns 1, so a mark is reported once per reader.
  EXPECT_EQ(changed(*b, 2, &who, &when), 1);
  EXPECT_EQ(changed(*a, 1, &who, &when), 1);  // its own mark

  // Logout and release: the position is free again.
  TAdoCommand rel = Proc(*a, "sp_bfReleaseLocks");
  rel.Append(Param("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(1)));
  rel.Execute(adCmdStoredProc);
  TAdoCommand out = Proc(*a, "sp_bfLogout");
  out.Append(Param("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(1)));
  out.Execute(adCmdStoredProc);
  EXPECT_EQ(out.Parameter("@RETURN_VALUE").Value.AsInt(), 0);
  // After station 1 has released its locks and logged out, the next login gets number 1 again.
  EXPECT_EQ(Login(*b, "NoNet"), 1);

  // Every call is logged with its parameters, texts as sent.
  auto calls = Sent("rpc");
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls[0].find("sp_bfLogin"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("\"value\": \"Default\""), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("\"value\": 0"), std::string::npos) << calls[0];
}

TEST_F(SqlPath, MissingParameterOrProcedure) {
  auto c = Connect();
  TAdoCommand cmd = Proc(*c, "sp_bfNoSuch");
  // An unknown procedure throws EAdoError, and the server's number stays in Errors() for the
  // checks that follow.
  EXPECT_THROW(cmd.Execute(adCmdStoredProc), EAdoError);
  ASSERT_FALSE(c->Errors().empty());
  EXPECT_EQ(c->Errors().front().NativeError, 2812);
  // The number for an unknown procedure is not one that RaiseSqlError raises.
  EXPECT_NO_THROW(RaiseSqlError(*c));
  // Asking for a parameter that was never appended throws.
  EXPECT_THROW(cmd.Parameter("@Nothing"), EAdoError);
}

// ---- Errors ------------------------------------------------------------------------------

TEST_F(SqlPath, RaiseSqlErrorRaisesOnlyForConnectionLevelNumbers) {
  struct Case {
    int native;
    bool raises;
  };
  // Numbers 0, 11, 17 and 913 raise; the others do not. The connection must stay usable after
  // either kind.
  const Case cases[] = {{0, true},     {11, true},    {17, true},   {913, true},
                        {2627, false}, {2601, false}, {208, false}, {50000, false}};
  auto c = Connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.native);
    // Each case uses its own marker text, so the rule hits only this pass's statement.
    Control("FAIL " + std::to_string(k.native) + " marker" + std::to_string(k.native));
    EXPECT_THROW(c->Execute("select 1 as marker" + std::to_string(k.native)), EAdoError);
    ASSERT_EQ(c->Errors().size(), 1u) << Describe(*c);
    EXPECT_EQ(c->Errors()[0].NativeError, k.native);
    // A number-0 error is not checked for FromServer.
    if (k.native != 0) {
      EXPECT_TRUE(c->Errors()[0].FromServer);
    }
    std::string text = "Stand-in error " + std::to_string(k.native);
    if (k.native == 0) text = "Stand-in error without number";
    EXPECT_EQ(c->Errors()[0].Description, text);
    if (k.raises) {
      try {
        RaiseSqlError(*c);
        ADD_FAILURE() << "no exception";
      } catch (const EVexalSQLException& e) {
        // The exception carries the error's description as its text.
        EXPECT_EQ(std::string(e.what()), text);
      }
    } else {
      EXPECT_NO_THROW(RaiseSqlError(*c));
    }
    // The connection stays usable after a statement error.
    EXPECT_EQ(c->Execute("select 5 as f")->Fields("f").Value.AsInt(), 5);
  }
}

TEST_F(SqlPath, TwoErrorsAndTheOneThatRaises) {
  auto c = Connect();
  // Two errors of one statement, in the order the server sent them.
  Control("FAIL2 2601 913 [Vexal_Root]..[Sklad]");
  EXPECT_THROW(c->Execute("update [Vexal_Root]..[Sklad] set Cislo=1 where RowID=1"), EAdoError);
  ASSERT_EQ(c->Errors().size(), 2u) << Describe(*c);
  EXPECT_EQ(c->Errors()[0].NativeError, 2601);
  EXPECT_EQ(c->Errors()[1].NativeError, 913);
  try {
    // RaiseSqlError looks past the first error and raises with the text of the one whose number
    // raises.
    RaiseSqlError(*c);
    ADD_FAILURE() << "no exception";
  } catch (const EVexalSQLException& e) {
    EXPECT_STREQ(e.what(), "Stand-in error 913");
  }
  // The second with 17.
  Control("FAIL2 2627 17 [Vexal_Root]..[Sklad]");
  EXPECT_THROW(c->Execute("update [Vexal_Root]..[Sklad] set Cislo=1 where RowID=1"), EAdoError);
  ASSERT_EQ(c->Errors().size(), 2u) << Describe(*c);
  EXPECT_EQ(c->Errors()[0].NativeError, 2627);
  EXPECT_EQ(c->Errors()[1].NativeError, 17);
  try {
    RaiseSqlError(*c);
    ADD_FAILURE() << "no exception";
  } catch (const EVexalSQLException& e) {
    EXPECT_STREQ(e.what(), "Stand-in error 17");
  }
  // A real constraint violation of the server: the duplicate key number.
  MakeSklad(*c, 0);
  c->Execute("CREATE UNIQUE INDEX  [Sklad$Cislo] ON [Vexal_Root]..[Sklad] ([Cislo])");
  c->Execute("insert into [Vexal_Root]..[Sklad] ([Cislo]) values (1)");
  EXPECT_THROW(c->Execute("insert into [Vexal_Root]..[Sklad] ([Cislo]) values (1)"), EAdoError);
  ASSERT_FALSE(c->Errors().empty());
  EXPECT_EQ(c->Errors()[0].NativeError, 2601);
  EXPECT_NO_THROW(RaiseSqlError(*c));
}

TEST_F(SqlPath, ExecSqlFailureGoesThroughRaiseSqlError) {
  TAdoConnection c;
  ASSERT_EQ(SqlConnect(c, OdbcConnectionString()), 0);
  Control("FAIL 208 [Nic]");
  // When the error does not raise, ExecSQL returns nullptr and leaves the errors on the
  // connection.
  EXPECT_EQ(ExecSQL(c, OdbcConnectionString(), "select * from [Vexal_Root]..[Nic]", adCmdText), nullptr);
  Control("FAIL 913 [Nic]");
  EXPECT_THROW(ExecSQL(c, OdbcConnectionString(), "select * from [Vexal_Root]..[Nic]", adCmdText),
               EVexalSQLException);
  // An unknown table is the server's 208 without any rule.
  EXPECT_EQ(ExecSQL(c, OdbcConnectionString(), "select * from [Vexal_Root]..[Nic]", adCmdText), nullptr);
  ASSERT_FALSE(c.Errors().empty());
  EXPECT_EQ(c.Errors()[0].NativeError, 208);
}

// ---- Broken connections and time-outs ----------------------------------------------------

TEST_F(SqlPath, DroppedConnectionIsReopenedForOneStatementWithoutSettings) {
  TAdoConnection c;
  ASSERT_EQ(SqlConnect(c, OdbcConnectionString()), 0);
  // ExecSQL is given the connection string as well, which is what lets it reopen a closed
  // connection.
  auto rs = ExecSQL(c, OdbcConnectionString(), "select 1 as a", adCmdText);
  ASSERT_NE(rs, nullptr);
  // The server drops the connection between two statements.
  Control("DROPALL");
  // The statement that meets the broken link fails with the provider's
  // "general network error" (11), which raises.
  EXPECT_THROW(ExecSQL(c, OdbcConnectionString(), "select 2 as a", adCmdText), EVexalSQLException);
  ASSERT_FALSE(c.Errors().empty());
  EXPECT_EQ(c.Errors()[0].NativeError, 11) << Describe(c);
  // The network error leaves the connection closed.
  EXPECT_EQ(c.State(), adStateClosed);
  // Clearing the log first means the counts below cover only the reopening statement.
  server_->ClearLog();
  // The next statement reopens, runs and closes again, without the settings statement.
  rs = ExecSQL(c, OdbcConnectionString(), "select 3 as a", adCmdText);
  ASSERT_NE(rs, nullptr) << Describe(c);
  EXPECT_EQ(rs->Fields("a").Value.AsInt(), 3);  // client-side rows outlive the close
  // A statement on a reopened connection closes it again afterwards, so the next one reopens too.
  EXPECT_EQ(c.State(), adStateClosed);
  auto log = server_->Log();
  int logins = 0, batches = 0;
  for (const auto& l : log) {
    logins += l.find("\"kind\": \"login\"") != std::string::npos;
    batches += l.find("\"kind\": \"batch\"") != std::string::npos;
    EXPECT_EQ(l.find("set language"), std::string::npos) << l;
  }
  // One login and one batch, and no line holds "set language": the reopen skips the settings
  // statement.
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(batches, 1);
  // And again for the statement after.
  rs = ExecSQL(c, OdbcConnectionString(), "select 4 as a", adCmdText);
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->Fields("a").Value.AsInt(), 4);
}

TEST_F(SqlPath, ConnectionDroppedWhileAnswering) {
  auto c = Connect();
  // The rule drops the connection while the server answers a statement containing "select 7".
  Control("DROP select 7");
  EXPECT_THROW(c->Execute("select 7 as a"), EAdoError);
  ASSERT_FALSE(c->Errors().empty());
  EXPECT_EQ(c->Errors()[0].NativeError, 11) << Describe(*c);
  EXPECT_THROW(RaiseSqlError(*c), EVexalSQLException);
  // A drop in the middle of an answer also leaves the connection closed.
  EXPECT_EQ(c->State(), adStateClosed);
}

TEST_F(SqlPath, CommandTimeoutCancelsASlowStatement) {
  auto c = Connect();
  // A time-out shorter than the SLOW rule's delay, so the wait ends first.
  c->CommandTimeout = 1;
  Control("SLOW 8000 select 8");
  // HYT00 tells that the time-out ended the wait, not the answer.
  EXPECT_THROW(c->Execute("select 8 as a"), EAdoError);
  ASSERT_FALSE(c->Errors().empty());
  // A time-out has native number 0, and number 0 raises.
  EXPECT_EQ(c->Errors()[0].NativeError, 0) << Describe(*c);  // the provider's time-out raises
  EXPECT_EQ(c->Errors()[0].SQLState, "HYT00");
  EXPECT_THROW(RaiseSqlError(*c), EVexalSQLException);
  // The cancelled connection goes on serving.
  EXPECT_EQ(c->State(), adStateOpen);
  EXPECT_EQ(c->Execute("select 9 as a")->Fields("a").Value.AsInt(), 9);
  // A statement slower than nothing but within its time-out is answered.
  c->CommandTimeout = 10;
  // With CommandTimeout 10, this delay stays within the time-out.
  Control("SLOW 1500 select 10");
  EXPECT_EQ(c->Execute("select 10 as a")->Fields("a").Value.AsInt(), 10);
}

// ---- The connection string ---------------------------------------------------------------

TEST(OdbcConnectionText, EveryValueIsQuoted) {
  struct Case {
    const char* value;
    const char* quoted;
  };
  const Case cases[] = {{"", "{}"},        {"srv", "{srv}"}, {"a;UID=sa", "{a;UID=sa}"},
                        {"x}y", "{x}}y}"}, {"}", "{}}}"},    {"{a}", "{{a}}}"},
                        {"p=q", "{p=q}"}};
  // OdbcQuote wraps a value in braces and doubles each "}". For example, "x}y" becomes "{x}}y}",
  // and in "{a}" only the closing brace is doubled, giving "{{a}}}".
  for (const Case& k : cases) EXPECT_EQ(OdbcQuote(k.value), k.quoted) << k.value;
  // These globals are set directly here, with no server: the test only checks the text that
  // OdbcConnectionString builds.
  BFSQLServer = "db.example;Port=1";
  BFSQLAuthentication = 1;
  BFSQLUser = "u";
  BFSQLPassword = "p{w;Trusted_Connection=yes";
  SqlOdbcDriver = "ODBC Driver 18 for SQL Server";
  SqlOdbcOptions = "";
  // Separators inside braces stay inside the value, so the server name and password add no Port or
  // Trusted_Connection keywords. The Database is always Vexal.
  EXPECT_EQ(OdbcConnectionString(),
            "Driver={ODBC Driver 18 for SQL Server};Server={db.example;Port=1};UID={u};"
            "PWD={p{w;Trusted_Connection=yes};Database={Vexal};");
  EXPECT_EQ(OdbcConnectionStringForDisplay(),
            "Driver={ODBC Driver 18 for SQL Server};Server={db.example;Port=1};UID={u};PWD=***;"
            "Database={Vexal};");
  // A "}" is refused, naming the setting but not the value.
  BFSQLPassword = "se}cret";
  // OdbcConnectionString refuses a "}" in the password outright, even though OdbcQuote could
  // escape it. The error names the setting "password" but not the value.
  try {
    OdbcConnectionString();
    ADD_FAILURE() << "no error";
  } catch (const EAdoError& e) {
    EXPECT_NE(std::string(e.what()).find("\"password\""), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("se}cret"), std::string::npos) << e.what();
  }
  // The display form does not throw on the same value and still leaves it out.
  EXPECT_EQ(OdbcConnectionStringForDisplay().find("se}cret"), std::string::npos);
  BFSQLServer = "a}b";
  EXPECT_THROW(OdbcConnectionString(), EAdoError);
  // With authentication 0 there is no UID or PWD, only Trusted_Connection=yes. For FreeTDS,
  // "host,1433" is split into Server and Port.
  BFSQLAuthentication = 0;
  SqlOdbcDriver = "FreeTDS";
  BFSQLServer = "host,1433";
  EXPECT_EQ(OdbcConnectionString(),
            "Driver={FreeTDS};Server={host};Port={1433};Trusted_Connection=yes;Database={Vexal};");
}

class SqlPathHostileLogin : public SqlPath {
 protected:
  std::vector<std::string> ServerArgs() override {
    // A user and password full of ODBC separators. The server accepts only the exact whole
    // strings.
    return {"--user", "lumora;UID=sa", "--password", "a;b=c{d;PWD=x"};
  }
};

TEST_F(SqlPathHostileLogin, ValuesWithSeparatorsArriveWhole) {
  BFSQLUser = "lumora;UID=sa";
  BFSQLPassword = "a;b=c{d;PWD=x";
  TAdoConnection c;
  // The connection succeeds only if both values reach the server whole and no part of them is read
  // as a keyword.
  ASSERT_EQ(SqlConnect(c, OdbcConnectionString()), 0) << Describe(c);
  auto logins = Sent("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].find("\"user\": \"lumora;UID=sa\""), std::string::npos) << logins[0];
  // The password stays out of the log, the errors and the shown text.
  for (const auto& l : server_->Log()) EXPECT_EQ(l.find("b=c{d"), std::string::npos) << l;
  EXPECT_EQ(OdbcConnectionStringForDisplay().find("b=c{d"), std::string::npos);
  // A server name cannot add a keyword either: this one names no server.
  BFSQLServer = "127.0.0.1;Port=" + std::to_string(server_->Port());
  TAdoConnection d;
  // A shorter login time-out so the failing open ends quickly.
  d.ConnectionTimeout = 5;
  EXPECT_THROW(d.Open(OdbcConnectionString()), EAdoError);
  for (const auto& e : d.Errors()) EXPECT_EQ(e.Description.find("b=c{d"), std::string::npos) << e.Description;
}

// ---- The index schema --------------------------------------------------------------------

TEST_F(SqlPath, IndexSchemaThroughTheDriversStatistics) {
  auto c = Connect();
  MakeSklad(*c, 2);
  c->Execute("CREATE INDEX  [Sklad$Nazev_Cislo] ON [Vexal_Root]..[Sklad] ([Nazev],[Cislo])", nullptr,
             adCmdText | adExecuteNoRecords);
  c->Execute("CREATE UNIQUE INDEX  [Sklad$Cislo] ON [Vexal_Root]..[Sklad] ([Cislo])", nullptr,
             adCmdText | adExecuteNoRecords);
  // The tables live beside the database of the connection: the catalogue is named.
  auto rs = c->OpenSchema(adSchemaIndexes, {std::string("Vexal_Root"), std::nullopt, std::nullopt,
                                            std::nullopt, std::string("Sklad")});
  ASSERT_EQ(rs->State(), adStateOpen);
  struct Row {
    std::string index, column;
    int64_t ordinal;
    bool unique, primary;
  };
  std::vector<Row> rows;
  // Copies every row before Filter and Sort rearrange the recordset.
  for (; !rs->Eof(); rs->MoveNext())
    rows.push_back({rs->Fields("INDEX_NAME").Value.AsText(), rs->Fields("COLUMN_NAME").Value.AsText(),
                    rs->Fields("ORDINAL_POSITION").Value.AsInt(), rs->Fields("UNIQUE").Value.AsBool(),
                    rs->Fields("PRIMARY_KEY").Value.AsBool()});
  auto find = [&](const std::string& index, int64_t ordinal) -> const Row* {
    for (const auto& r : rows)
      if (r.index == index && r.ordinal == ordinal) return &r;
    return nullptr;
  };
  const Row* a = find("Sklad$Nazev_Cislo", 1);
  const Row* b = find("Sklad$Nazev_Cislo", 2);
  const Row* u = find("Sklad$Cislo", 1);
  ASSERT_TRUE(a && b && u) << rows.size();
  EXPECT_EQ(a->column, "Nazev");
  EXPECT_EQ(b->column, "Cislo");
  EXPECT_FALSE(a->unique);
  EXPECT_TRUE(u->unique);
  EXPECT_FALSE(u->primary);
  // The primary-key constraint from create table appears as an index over RowID.
  const Row* pk = find("RDB$PK_Sklad", 1);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk->column, "RowID");
  EXPECT_TRUE(pk->primary);
  // Filter and Sort as the restructuring reads the schema.
  rs->Filter("PRIMARY_KEY = 0 and COLUMN_NAME='cislo'");
  std::vector<std::string> names;
  for (; !rs->Eof(); rs->MoveNext()) names.push_back(rs->Fields("INDEX_NAME").Value.AsText());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Sklad$Cislo", "Sklad$Nazev_Cislo"}));
  // An empty filter brings back every row.
  rs->Filter("");
  EXPECT_EQ(rs->RecordCount(), static_cast<int64_t>(rows.size()));
  // The sort stays in force under the next filter. By index name ascending and then position
  // descending, Nazev_Cislo lists Cislo (position 2) before Nazev (position 1).
  rs->Sort("INDEX_NAME ASC, ORDINAL_POSITION DESC");
  rs->Filter("PRIMARY_KEY = 0");
  std::vector<std::string> order;
  for (; !rs->Eof(); rs->MoveNext())
    order.push_back(rs->Fields("INDEX_NAME").Value.AsText() + ":" + rs->Fields("COLUMN_NAME").Value.AsText());
  EXPECT_EQ(order, (std::vector<std::string>{"Sklad$Cislo:Cislo", "Sklad$Nazev_Cislo:Cislo",
                                             "Sklad$Nazev_Cislo:Nazev"}));
  // An unknown column, an unknown operator and a dangling "and" all throw instead of matching
  // nothing.
  EXPECT_THROW(rs->Filter("NO_SUCH = 1"), EAdoError);
  EXPECT_THROW(rs->Filter("PRIMARY_KEY ~ 1"), EAdoError);
  EXPECT_THROW(rs->Filter("COLUMN_NAME = 'x' and"), EAdoError);
  EXPECT_THROW(rs->Sort("NO_SUCH DESC"), EAdoError);
  // No such table: an empty schema.
  auto none = c->OpenSchema(adSchemaIndexes, {std::string("Vexal_Root"), std::nullopt, std::nullopt,
                                              std::nullopt, std::string("Nic")});
  EXPECT_TRUE(none->Eof());
}

// ---- The statements the back end sends ---------------------------------------------------

TEST_F(SqlPath, StatementShapesOfTheBackEndRunAndAreLoggedAsSent) {
  auto c = Connect();
  const std::vector<std::string> setup = {
      "SELECT name FROM [Vexal_Root]..[sysobjects] WHERE  [name] = N'SKLAD' AND [type] = 'U'",
      "delete from [Vexal_Root]..[RDB$FIELDS] where RDB$TABLE_NAME='SKLAD'",
      "create table [Vexal_Root].dbo.[SKLAD] ( RowID INT IDENTITY(1,1) NOT NULL CONSTRAINT [RDB$PK_SKLAD] "
      "PRIMARY "
      "KEY CLUSTERED ,[Cislo] int NOT NULL default 0,[Nazev] varchar(20) NOT NULL default '',[Datum] "
      "datetime NOT "
      "NULL default '01.01.1900',LockID int NULL)",
      "insert into [Vexal_Root]..[RDB$FIELDS] (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, "
      "RDB$FIELD_POSITION,RDB$TABLE_NAME) values ('Cislo','L',4,0,'SKLAD')",
      "insert into [Vexal_Root]..[RDB$FIELDS] (RDB$FIELD_NAME,RDB$FIELD_TYPE, RDB$FIELD_LEN, "
      "RDB$FIELD_POSITION,RDB$TABLE_NAME) values ('Nazev','C',20,1,'SKLAD')",
      "CREATE UNIQUE INDEX  [SKLAD$Cislo] ON [Vexal_Root]..[SKLAD] ([Cislo])",
      "insert into [Vexal_Root]..[RDB$INDICES] (RDB$INDEX_NAME, RDB$ITEMS, RDB$DUPLICATE, "
      "RDB$INDEX_LEN,RDB$INDEX_POSITION, RDB$TABLE_NAME) values ('SKLAD$Cislo','00',0,4,0,'SKLAD')",
  };
  // With adExecuteNoRecords, ExecSQL still returns non-null when it succeeds, and nullptr on
  // failure.
  for (const auto& s : setup)
    ASSERT_NE(ExecSQL(*c, OdbcConnectionString(), s, adCmdText | adExecuteNoRecords), nullptr)
        << s << Describe(*c);

  // Runs a statement through ExecSQL as the back end does and reports the failing text and errors.
  // The returned recordset may be null.
  auto one = [&](const std::string& sql) {
    auto rs = ExecSQL(*c, OdbcConnectionString(), sql, adCmdText);
    EXPECT_NE(rs, nullptr) << sql << "\n" << Describe(*c);
    return rs;
  };
  EXPECT_EQ(one("Select count(1) from [Vexal_Root]..[RDB$FIELDS] where RDB$TABLE_NAME = 'SKLAD'")
                ->Fields(0)
                .Value.AsInt(),
            2);
  auto fields =
      one("Select RDB$FIELD_NAME, RDB$FIELD_TYPE,RDB$FIELD_LEN from [Vexal_Root]..[RDB$FIELDS] where "
          "RDB$TABLE_NAME = 'SKLAD' order by RDB$FIELD_POSITION");
  EXPECT_EQ(fields->Fields("RDB$FIELD_NAME").Value.AsText(), "Cislo");
  fields->MoveNext();
  EXPECT_EQ(fields->Fields("RDB$FIELD_TYPE").Value.AsText(), "C");
  EXPECT_EQ(fields->Fields("RDB$FIELD_LEN").Value.AsInt(), 20);
  auto idx =
      one("Select RDB$Index_NAME, RDB$ITEMS,RDB$DUPLICATE, RDB$Index_LEN from [Vexal_Root]..[RDB$INDICES]  "
          "where RDB$TABLE_NAME = 'SKLAD' order by RDB$Index_Position");
  EXPECT_EQ(idx->Fields("RDB$ITEMS").Value.AsText(), "00");
  EXPECT_FALSE(idx->Fields("RDB$DUPLICATE").Value.AsBool());

  // Inserts Cislo 10, 20 and 30 with RowIDs 1 to 3. The doubled quote in 'A''b' is stored as A'b.
  for (int i = 1; i <= 3; ++i) {
    TAdoRecordset rs;
    rs.Open(" insert into [Vexal_Root]..[SKLAD] ([Cislo],[Nazev],[Datum]) values (" + std::to_string(i * 10) +
                ",'A''b','3-15-2024') if @@ROWCOUNT = 1 select @@identity else select 0",
            *c);
    ASSERT_TRUE(rs.NextRecordset());
    EXPECT_EQ(rs.Fields(0).Value.AsInt(), i);
  }
  EXPECT_EQ(one("select  Count(* ) from [Vexal_Root]..[SKLAD]")->Fields(0).Value.AsInt(), 3);
  auto window =
      one("select  top 5  rowid from [Vexal_Root]..[SKLAD] WHERE (([Cislo] = 10 and rowid > 1)OR([Cislo] > "
          "10))  ORDER BY [Cislo] ASC  , rowid ASC ");
  // Cislo 10 with rowid > 1 matches nothing, and Cislo > 10 matches 20 and 30, so there are two
  // rows and the first has rowid 2.
  EXPECT_EQ(window->RecordCount(), 2);
  EXPECT_EQ(window->Fields(0).Value.AsInt(), 2);
  EXPECT_TRUE(one("select top 0 acid as rowID from [Vexal]..[bfLogins]")->Eof());
  auto rows = one("Select * from [Vexal_Root]..[SKLAD] where ( rowid = 1 or rowid=3)");
  EXPECT_EQ(rows->RecordCount(), 2);
  EXPECT_EQ(rows->Fields("Nazev").Value.AsText(), "A'b");
  EXPECT_EQ(rows->Fields("Datum").Value.AsDate(), (TAdoDateTime{2024, 3, 15}));
  int64_t n = -1;
  // The update matches RowID 1 while Cislo is still 10, so one row changes and Cislo becomes 5.
  c->Execute("update [Vexal_Root]..[SKLAD] set Cislo=5,Nazev=char(39) where RowID=1 and Cislo=10", &n);
  EXPECT_EQ(n, 1);
  // The transaction deletes RowID 2, leaving rows 1 and 3.
  one("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE BEGIN TRANSACTION delete from [Vexal_Root]..[SKLAD] "
      "where "
      "RowID=2 IF @@ROWCOUNT = 1 COMMIT TRANSACTION else ROLLBACK TRAN");
  EXPECT_EQ(one("select  Count(* ) from [Vexal_Root]..[SKLAD]")->Fields(0).Value.AsInt(), 2);
  // Date literals compare as dates, month-day-year as the settings statement
  // makes the server read them.
  c->Execute("insert into [Vexal_Root]..[SKLAD] ([Cislo],[Datum]) values (40,'12-31-2023')");
  c->Execute("insert into [Vexal_Root]..[SKLAD] ([Cislo],[Datum]) values (50,'1-2-2024')");
  auto dates =
      one("select [Cislo] from [Vexal_Root]..[SKLAD] where [Datum] > '1-1-2024' ORDER BY [Datum] ASC ");
  // The dates are 3-15-2024 twice, 12-31-2023 and 1-2-2024. Three of them are after 1-1-2024, and
  // the earliest is Cislo 50.
  ASSERT_EQ(dates->RecordCount(), 3);  // 1-2-2024, then the two of 3-15-2024
  EXPECT_EQ(dates->Fields(0).Value.AsInt(), 50);
  // A duplicate key of the unique index: the server's 2601.
  EXPECT_EQ(ExecSQL(*c, OdbcConnectionString(),
                    " insert into [Vexal_Root]..[SKLAD] ([Cislo]) values (30) if @@ROWCOUNT = 1 select "
                    "@@identity else select 0",
                    adCmdText),
            nullptr);
  EXPECT_EQ(c->Errors().front().NativeError, 2601);

  // Restructuring: an added column; a changed column, which the server takes
  // without a default clause only (156 otherwise, raising nothing).
  EXPECT_NE(ExecSQL(*c, OdbcConnectionString(),
                    " ALTER TABLE [Vexal_Root]..[SKLAD] ADD [Nove] int NOT NULL default 0",
                    adCmdText | adExecuteNoRecords),
            nullptr);
  // The default clause is refused with 156, which does not raise, so ExecSQL returns nullptr.
  EXPECT_EQ(ExecSQL(*c, OdbcConnectionString(),
                    " ALTER TABLE [Vexal_Root]..[SKLAD] ALTER COLUMN [Nazev] varchar(30) NOT NULL default ''",
                    adCmdText | adExecuteNoRecords),
            nullptr);
  EXPECT_EQ(c->Errors().front().NativeError, 156);
  EXPECT_NE(ExecSQL(*c, OdbcConnectionString(),
                    " ALTER TABLE [Vexal_Root]..[SKLAD] ALTER COLUMN [Nazev] varchar(30) NOT NULL",
                    adCmdText | adExecuteNoRecords),
            nullptr);
  // Twenty-five characters do not fit the old varchar(20), only the widened varchar(30).
  c->Execute("insert into [Vexal_Root]..[SKLAD] ([Cislo],[Nazev]) values (60,'" + std::string(25, 'x') +
             "')");
  auto after = one("select [Nazev], [Nove] from [Vexal_Root]..[SKLAD] where [Cislo] = 60");
  EXPECT_EQ(after->Fields("Nazev").Value.AsText(), std::string(25, 'x'));
  // The added column gives its default of 0 to a row inserted after the change.
  EXPECT_EQ(after->Fields("Nove").Value.AsInt(), 0);
  // The unique index survived the rebuild of the changed column.
  EXPECT_EQ(ExecSQL(*c, OdbcConnectionString(), "insert into [Vexal_Root]..[SKLAD] ([Cislo]) values (60)",
                    adCmdText),
            nullptr);
  EXPECT_EQ(c->Errors().front().NativeError, 2601);

  // The log holds every text exactly as sent, one line each.
  auto batches = Sent("batch");
  // batches[0] is the settings statement from Connect, so setup[i] must be found in batches[i+1].
  ASSERT_GE(batches.size(), setup.size() + 1);
  for (size_t i = 0; i < setup.size(); ++i) {
    std::string text = setup[i];
    EXPECT_NE(batches[i + 1].find("\"text\": \"" + text + "\""), std::string::npos) << batches[i + 1];
  }
}

// ---- Another station in its own process ---------------------------------------------------

TEST_F(SqlPath, LocksAndMarksBetweenStationProcesses) {
  auto c = Connect();
  MakeSklad(*c, 3);
  teststation::StationProcess other;
  // The station inherits this process's ODBC settings (StandIn set them).
  ASSERT_TRUE(other.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-sqlstation"));
  ASSERT_EQ(other.Call("connect " + server_->Server()), "ok");
  EXPECT_EQ(other.Call("login Default"), "ok 1");
  // The other process logged in first and holds 1, so this connection gets 2.
  EXPECT_EQ(Login(*c, "Default"), 2);
  EXPECT_EQ(other.Call("lock 1 Sklad 3"), "ok 1");
  // This station sees the other's lock and cannot take the row.
  TLockAnswer l = ReadRowLock(*c, 3);
  EXPECT_EQ(l.ret, 1);
  EXPECT_EQ(l.acid, 1);
  EXPECT_EQ(LockRow(*c, 2, 3), -2);
  EXPECT_EQ(LockRow(*c, 2, 2), 1);
  // The row this station locked is refused to the other process with -2.
  EXPECT_EQ(other.Call("lock 1 Sklad 2"), "ok -2");
  // A change mark of the other station reads as a change here.
  EXPECT_EQ(other.Call("mark 1 Sklad"), "ok 0");
  TAdoCommand cmd = TableCall(*c, "sp_bfReadTableChanged", 2);
  cmd.Append(Param("@ACIDout", adInteger, adParamOutput, 4, TAdoValue::Int(-1)));
  cmd.Append(Param("Time", adVarChar, adParamOutput, 32, TAdoValue::Text("")));
  cmd.Execute(adCmdStoredProc);
  // A status of 0 with station 1 as the marker: a change made by the other process.
  EXPECT_EQ(cmd.Parameter("@RETURN_VALUE").Value.AsInt(), 0);
  EXPECT_EQ(cmd.Parameter("@ACIDout").Value.AsInt(), 1);
  // The station ends (its connection with it); its lock stays until released.
  other.Stop();
  EXPECT_EQ(ReadRowLock(*c, 3).ret, 1);
  // This connection releases station 1's locks on its behalf, after which row 3 reads as free.
  TAdoCommand rel = Proc(*c, "sp_bfReleaseLocks");
  rel.Append(Param("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(1)));
  rel.Execute(adCmdStoredProc);
  EXPECT_EQ(ReadRowLock(*c, 3).ret, 0);
}

// ---- Misuse --------------------------------------------------------------------------------

TEST(AdoMisuse, ClearErrorsWithoutAServer) {
  // TEST, not TEST_F, so no server is started. Only the ODBC settings are set up.
  sqltest::UseTestOdbcSettings();
  TAdoConnection c;
  EXPECT_EQ(c.State(), adStateClosed);
  // Executing on a closed connection throws and records one error with number 0.
  EXPECT_THROW(c.Execute("select 1"), EAdoError);
  ASSERT_EQ(c.Errors().size(), 1u);
  EXPECT_EQ(c.Errors()[0].NativeError, 0);
  EXPECT_THROW(c.OpenSchema(adSchemaIndexes, {}), EAdoError);
  TAdoCommand cmd;
  cmd.CommandText = "select 1";
  EXPECT_THROW(cmd.Execute(), EAdoError);
  TAdoRecordset rs;
  EXPECT_EQ(rs.State(), adStateClosed);
  EXPECT_TRUE(rs.Eof());
  // A recordset that was never opened reports a count of -1, not 0.
  EXPECT_EQ(rs.RecordCount(), -1);
  EXPECT_THROW(rs.Fields(0), EAdoError);
  EXPECT_THROW(rs.MoveNext(), EAdoError);
  EXPECT_THROW(rs.Filter("A = 1"), EAdoError);
  EXPECT_FALSE(rs.NextRecordset());
  // A driver that is not there: the driver manager's error, no crash.
  TAdoConnection d;
  // An unknown driver fails inside the driver manager, and the connection still holds an error
  // with a description.
  EXPECT_THROW(d.Open("Driver={No Such Driver};Server={x};"), EAdoError);
  ASSERT_FALSE(d.Errors().empty());
  EXPECT_FALSE(d.Errors()[0].Description.empty());
  EXPECT_THROW(RaiseSqlError(d), EVexalSQLException);  // a provider error, number 0
}
