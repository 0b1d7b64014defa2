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
const std::string kCzech = "\x8Elu\x9Do\xE8k\xFD k\xF9\xF2 \xFAp\xECl "
                           "\xEF\xE1\x62\x65lsk\xE9 \xF3\x64y";

class SqlPath : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sqltest::DriverInstalled())
      GTEST_SKIP()
          << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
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
  void Control(const std::string &text) {
    TAdoConnection c;
    c.Open(OdbcConnectionString());
    c.Execute("STANDIN " + text);
  }
  static std::string Describe(const TAdoConnection &c) {
    std::string s;
    for (const auto &e : c.Errors())
      s += std::to_string(e.NativeError) + "/" + e.SQLState + "/" +
           std::to_string(e.DriverNative) + " " + e.Description + "\n";
    return s;
  }
  // Log lines that hold a batch (kind "batch") or a call (kind "rpc").
  std::vector<std::string> Sent(const std::string &kind) {
    std::vector<std::string> out;
    for (const auto &l : server_->Log())
      if (l.find("\"kind\": \"" + kind + "\"") != std::string::npos)
        out.push_back(l);
    return out;
  }

  std::unique_ptr<sqltest::StandIn> server_;
};

std::string Utf8(const std::string &cp1250) {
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

TAdoParameter Param(const char *name, TAdoDataType t, TAdoDirection d,
                    int32_t size, TAdoValue v = {}) {
  return TAdoCommand::CreateParameter(name, t, d, size, std::move(v));
}

} // namespace

// ---- Connecting
// --------------------------------------------------------------------------

TEST_F(SqlPath, ConnectSendsTheSettingsStatementAsUnicode) {
  auto c = Connect();
  EXPECT_EQ(c->State(), adStateOpen);
  EXPECT_EQ(c->CommandTimeout, kSqlCommandTimeout);
  auto batches = Sent("batch");
  ASSERT_EQ(batches.size(), 1u);
  // The letters č and š arrive as they are.
  EXPECT_NE(batches[0].find("\"set language " + Utf8("\xE8") + "e" +
                            Utf8("\x9A") +
                            "tina set dateformat mdy set datefirst 1\""),
            std::string::npos)
      << batches[0];
  // The server's informational message about the language is collected.
  bool info = false;
  for (const auto &e : c->Errors())
    info |= e.NativeError == 5703;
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
  std::vector<std::string> ServerArgs() override {
    return {"--user", "lumora", "--password", "heslo"};
  }
};

TEST_F(SqlPathWithLogin, WrongPasswordIsRefusedWithoutShowingIt) {
  BFSQLPassword = "wrong-secret-77";
  TAdoConnection c;
  // The server's 18456 is the only error, and it raises nothing.
  EXPECT_EQ(SqlConnect(c, OdbcConnectionString()), -1) << Describe(c);
  ASSERT_FALSE(c.Errors().empty());
  bool login = false;
  for (const auto &e : c.Errors()) {
    login |= e.NativeError == 18456;
    EXPECT_EQ(e.Description.find("wrong-secret-77"), std::string::npos);
  }
  EXPECT_TRUE(login) << Describe(c);
  EXPECT_EQ(OdbcConnectionStringForDisplay().find("wrong-secret-77"),
            std::string::npos);
}

TEST_F(SqlPathWithLogin, ServerNotListeningRaisesAsConnectionFailure) {
  // A port nobody listens on: the provider's "does not exist" (17) raises.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  BFSQLServer = "127.0.0.1," + std::to_string(port);
  TAdoConnection c;
  EXPECT_THROW(SqlConnect(c, OdbcConnectionString()), EVexalSQLException)
      << Describe(c);
}

TEST_F(SqlPathWithLogin, LoginTimeoutWhenTheServerNeverAnswers) {
  // A socket that accepts connections (the kernel's backlog) but never speaks.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  BFSQLServer = "127.0.0.1," + std::to_string(ntohs(a.sin_port));
  TAdoConnection c;
  c.ConnectionTimeout = 2;
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(c.Open(OdbcConnectionString()), EAdoError);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(30)); // it does end
  EXPECT_EQ(c.State(), adStateClosed);
  ASSERT_FALSE(c.Errors().empty());
  close(s);
}
