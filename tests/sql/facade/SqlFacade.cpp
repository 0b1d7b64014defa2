// The table layer's facade tests (navigation and seek) on the SQL back end:
// the same test sources as the native run, against a stand-in server started
// for each test, with the tables in its catalogue "Vexal_Root".
#include <memory>

#include "BFBase_Sql.h"
#include "SqlConnect.h"
#include "SqlLogon.h"
#include "StandIn.h"
#include "TableHooks.h"
#include "TablesTestUtil.h"

namespace tabtest {

namespace {
std::unique_ptr<sqltest::StandIn> gServer;
}

std::vector<TBackendCase> FacadeBackends() { return {{"Sql", 1}}; }

void TablesTest::SetUp() {
  if (!sqltest::DriverInstalled()) GTEST_SKIP() << "FreeTDS's ODBC driver is not installed (scripts/deps.sh)";
  gServer = std::make_unique<sqltest::StandIn>();
  ASSERT_TRUE(gServer->Ok()) << "the stand-in server did not start";
  sqltest::UseTestLogon(gServer->Server());
  lumora::sql::BFRegisterSqlBackend();
  // Path("T") names table T of the default catalogue.
  dir_ = "Vexal_Root..";
  BFMode = 0;
  BFMessageHook = [this](const std::string& s) { reports_.push_back(s); };
}

void TablesTest::TearDown() {
  BFDone();
  BFMode = 0;
  testtables::ResetTableLayerHooks();
  gServer.reset();
}

}  // namespace tabtest
