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

void TablesTest::Start(int netMode) {
  BFMode = backendMode_;
  ASSERT_EQ(BFInit(netMode, 255), 0) << FilerError;
}

void TablesTest::Assign(TBFTable t, const std::string& base, const std::string& kind) {
  ASSERT_EQ(BFAssign(t, Path(base), Definition(kind)), 0);
}

int TablesTest::AddStd(TBFTable t, int32_t cislo, const std::string& nazev, int16_t kod, long double cena) {
  BFClearBuffer(t);
  BFSetInt(t, fCislo, cislo);
  BFSetStr(t, fNazev, nazev);
  BFSetInt(t, fKod, kod);
  BFSetExt(t, fCena, cena);
  return BFAppend(t);
}

std::vector<int32_t> TablesTest::Walk(TBFTable t, bool forward) {
  std::vector<int32_t> out;
  int r = forward ? BFTop(t) : BFBot(t);
  while (r == 0) {
    out.push_back(static_cast<int32_t>(BFGetInt(t, 0)));
    if (out.size() > 100000) break;
    r = forward ? BFNext(t) : BFPrev(t);
  }
  return out;
}

}  // namespace tabtest
