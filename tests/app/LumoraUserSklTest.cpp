// The user warehouse configuration's table work over real tables: adding
// picked warehouses without duplicates, names from the warehouse list,
// configurations and agendas kept apart, deleting marked or current rows,
// and the dialog's filter.
#include "LumoraTablesFixture.h"
#include "LumoraUserSkl.h"

using namespace apptest;

namespace {

class UserSklTest : public AppTablesTest {
 protected:
  void SetUp() override {
    BuildSkSezSkl(SklFile(), {{1, "Hlavní sklad"}, {2, "Prodejna"}, {3, std::string(60, 'N')}});
    BuildUserSkl(UserSklFile(),
                 {{"SKLADNIK", 1, "001", "starý název"}, {"Sklad", 2}, {"SKLADNIK", 2, "002"}});
    Assign();
  }
  void TearDown() override { BFClose(BFTables({kTabUserSkl, kTabSkSezSkl, kTabPristup})); }

  // (configuration, warehouse, agenda, stored name) of every record, in record order.
  std::vector<TUserSklRow> Records() { return UserSklRows(); }
};

TEST_F(UserSklTest, AddingRefreshesNamesAndNeverDuplicates) {
  {
    TWarehouseListOpen list;
    AddUserWarehouses("001", "SKLADNIK", {1, 2, 9, 3});
    AddUserWarehouses("001", "SKLADNIK", {2});  // again: nothing new
  }
  using R = std::tuple<std::string, int64_t, std::string, std::string>;
  EXPECT_EQ(Records(), (std::vector<R>{
                           {"SKLADNIK", 1, "001", "Hlavní sklad"},  // name refreshed
                           {"Sklad", 2, "001", ""},                 // another configuration: untouched
                           {"SKLADNIK", 2, "002", ""},              // another agenda: untouched
                           {"SKLADNIK", 2, "001", "Prodejna"},
                           {"SKLADNIK", 9, "001", "[sklad nenalezen]"},
                           {"SKLADNIK", 3, "001", std::string(50, 'N')},  // the first 50 characters
                       }));
}

// "Sklad" and "SKLAD..." are one key in the Czech order; the configuration
// that differs only in case gets its own record.
TEST_F(UserSklTest, ConfigurationsDifferingInCaseStayApart) {
  {
    TWarehouseListOpen list;
    AddUserWarehouses("001", "SKLAD", {2});
    AddUserWarehouses("001", "Sklad", {2});
  }
  const auto recs = Records();
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](auto& r) { return std::get<0>(r) == "SKLAD"; }), 1);
  EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](auto& r) { return std::get<0>(r) == "Sklad"; }), 1);
  EXPECT_EQ(std::get<3>(recs[1]), "Prodejna");
}

TEST_F(UserSklTest, MissingWarehouseListRaises) {
  ASSERT_EQ(BFAssign(kTabSkSezSkl, agendaDir + "Nothing", nullptr), 0);
  try {
    TWarehouseListOpen list;
    FAIL() << "opened";
  } catch (const EAppError& e) {
    EXPECT_EQ(std::string(e.what()), kMsgCannotOpenWarehouseList);
  }
}

TEST_F(UserSklTest, DeletesMarkedRowsOrTheCurrentOne) {
  ASSERT_EQ(BFOpen(kTabUserSkl), 0);
  ASSERT_EQ(BFTop(kTabUserSkl), 0);
  EXPECT_EQ(DeleteUserWarehouses({1, 3, 77}), 2);  // 77 is not there
  const auto left = Records();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(std::get<0>(left[0]), "Sklad");
  ASSERT_EQ(BFGo(kTabUserSkl, 2), 0);
  EXPECT_EQ(DeleteUserWarehouses({}), 1);
  BFClose(kTabUserSkl);
  EXPECT_TRUE(Records().empty());
}

TEST_F(UserSklTest, FilterShowsTheSelectedUsersConfigurationInTheAgenda) {
  BuildPristup(PristupFile(), {{"Karel", "a", "SKLADNIKX", "", "", 0}, {"Eva", "b", "Nikdo", "", "", 0}});
  ASSERT_EQ(BFOpen(BFTables({kTabPristup, kTabUserSkl})), 0);
  bool hasUsers = true;
  ASSERT_GE(BFSetFilter(kTabUserSkl, nullptr, SelectedUserFilter("001", [&] { return hasUsers; })), 0);
  auto shown = [&] {
    std::vector<int64_t> out;
    for (int r = BFTop(kTabUserSkl); r == 0; r = BFNext(kTabUserSkl))
      out.push_back(FieldByName(kTabUserSkl, fld::kSklad).AsInt());
    return out;
  };
  BFSetIdx(kTabPristup, kBFNoIndex);
  ASSERT_EQ(BFTop(kTabPristup), 0);  // Karel: "SKLADNIKX" cut to 8
  EXPECT_EQ(shown(), std::vector<int64_t>{1});
  ASSERT_EQ(BFNext(kTabPristup), 0);  // Eva: nothing in agenda 001
  EXPECT_TRUE(shown().empty());
  hasUsers = false;
  EXPECT_EQ(shown().size(), 3u);
}

}  // namespace
