// Registration among Vexal's network users, with the other stations in their
// own processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BFNetAcc.h"
#include "Filer.h"
#include "Platform.h"
#include "StationProcess.h"

namespace fs = std::filesystem;
using teststation::StationProcess;

namespace {

// Each test gets its own temporary folder with acc_ in it. TearDown destroys the helper stations
// before this process unregisters and the filer shuts down, and only then removes the folder.
class NetAcc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumora-net-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the created folder's name when it is
    // copied to dir_.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    acc_ = dir_ + "/net.acc";
  }

  void TearDown() override {
    stations_.clear();
    NetUnregister();
    // Guarded because the users-list test never calls Init.
    if (FilerInitialized()) FilerDone();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Mode 0 is used only where registration must write no file and give id 0; the other tests use
  // 2.
  void Init(uint8_t mode) {
    FilerInit(mode, 10);
    ASSERT_TRUE(FilerOk) << FilerError;
  }

  // With LUMORA_WIN32_BIN_DIR set, the other stations are the Windows
  // build's station program run by Wine (LUMORA_WINE, default
  // /usr/lib/wine/wine64): Linux and Windows stations registering together.
  StationProcess& Station() {
    // Held through unique_ptr so the references handed out stay valid as the vector grows.
    stations_.push_back(std::make_unique<StationProcess>());
    StationProcess& s = *stations_.back();
    const char* win = std::getenv("LUMORA_WIN32_BIN_DIR");
    if (win && *win) {
      const char* wine = std::getenv("LUMORA_WINE");
      // EXPECT, not ASSERT: gtest's ASSERT macros only work in functions returning void.
      EXPECT_TRUE(s.Start(wine && *wine ? wine : "/usr/lib/wine/wine64",
                          {std::string(win) + "/lumora-test-netstation.exe"}, {"WINEDEBUG=-all"}));
    } else {
      EXPECT_TRUE(s.Start(std::string(LUMORA_BIN_DIR) + "/lumora-test-netstation"));
    }
    return s;
  }

  int Register() {
    NetSetFileName(acc_);
    return NetRegister();
  }

  std::string dir_, acc_;
  std::vector<std::unique_ptr<StationProcess>> stations_;
};

TEST_F(NetAcc, SingleUserRegistersNothing) {
  Init(0);
  EXPECT_EQ(Register(), kNetRegistered);
  EXPECT_EQ(NetStationId(), 0);
  EXPECT_FALSE(fs::exists(acc_));
}

TEST_F(NetAcc, AMissingFileIsCreatedAndTheFirstStationGetsPositionOne) {
  Init(2);
  EXPECT_EQ(Register(), kNetRegistered);
  EXPECT_EQ(NetStationId(), 1);
  std::ifstream f(acc_, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // A new file is 51 zero bytes; the lock tests below show byte 0 as the exclusive-mode byte and
  // bytes 1 to 50 as the positions.
  EXPECT_EQ(bytes, std::vector<char>(51, 0));
}

TEST_F(NetAcc, PositionsGoInOrderAndAReleasedOneIsTakenAgain) {
  Init(2);
  StationProcess& a = Station();
  StationProcess& b = Station();
  StationProcess& c = Station();
  // A reply is ok, then NetRegister's result, then the station id: each new station takes the next
  // position, 1, 2, 3, and this process 4.
  EXPECT_EQ(a.Call("register " + acc_), "ok 0 1");
  EXPECT_EQ(b.Call("register " + acc_), "ok 0 2");
  EXPECT_EQ(c.Call("register " + acc_), "ok 0 3");
  EXPECT_EQ(Register(), kNetRegistered);
  EXPECT_EQ(NetStationId(), 4);
  NetUnregister();
  EXPECT_EQ(NetStationId(), 0);

  EXPECT_EQ(b.Call("unregister"), "ok");
  // With b's 2 freed, this process takes 2, the lowest free, even though its own 4 is free too.
  EXPECT_EQ(Register(), kNetRegistered);
  EXPECT_EQ(NetStationId(), 2);
  // A station that ends without unregistering gives its position up too.
  a.Kill();
  StationProcess& d = Station();
  EXPECT_EQ(d.Call("register " + acc_), "ok 0 1");
}

TEST_F(NetAcc, ExclusiveModeIsRefusedWithinAboutASecond) {
  Init(2);
  ASSERT_EQ(Register(), kNetRegistered);  // creates the file
  NetUnregister();
  StationProcess& vexal = Station();
  // Holding byte 0 alone makes registration report exclusive mode and leave the id at 0.
  ASSERT_EQ(vexal.Call("lockbytes 0 0 " + acc_), "ok");
  EXPECT_EQ(Register(), kNetExclusive);
  EXPECT_EQ(NetStationId(), 0);
  ASSERT_EQ(vexal.Call("unlockbytes 0 0 " + acc_), "ok");
  EXPECT_EQ(Register(), kNetRegistered);
  EXPECT_EQ(NetStationId(), 1);
}

TEST_F(NetAcc, AllPositionsTakenIsRefused) {
  Init(2);
  ASSERT_EQ(Register(), kNetRegistered);
  NetUnregister();
  StationProcess& vexal = Station();
  // With bytes 1 to 50 held, every position is taken; unlocking byte 50 alone frees exactly one,
  // so the next registration gets 50.
  ASSERT_EQ(vexal.Call("lockbytes 1 50 " + acc_), "ok");
  EXPECT_EQ(Register(), kNetNoFreePosition);
  ASSERT_EQ(vexal.Call("unlockbytes 50 50 " + acc_), "ok");
  EXPECT_EQ(Register(), kNetRegistered);
  EXPECT_EQ(NetStationId(), 50);
}

TEST_F(NetAcc, AFileThatCannotBeCreatedFails) {
  Init(2);
  // The folder does not exist, so the file cannot be created and the id stays 0.
  NetSetFileName(dir_ + "/missing/net.acc");
  EXPECT_EQ(NetRegister(), kNetFailed);
  EXPECT_EQ(NetStationId(), 0);
}

TEST_F(NetAcc, TheApplicationStepsRegisterAndRelease) {
  Init(2);
  int pos = 99;
  // Given the folder with a trailing slash, it registers in acc_; pos starts at 99 to show it is
  // overwritten.
  EXPECT_EQ(NetRegisterStation(dir_ + "/", &pos), kNetRegistered);
  EXPECT_EQ(pos, 1);
  EXPECT_TRUE(fs::exists(acc_));
  StationProcess& other = Station();
  EXPECT_EQ(other.Call("register " + acc_), "ok 0 2");
  NetReleaseStation(&pos);
  // Release sets pos to -1, and position 1 is free again while the other station still holds 2.
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(Station().Call("register " + acc_), "ok 0 1");
}

TEST_F(NetAcc, TheUsersListHoldsOneLinePerPosition) {
  const std::string ini = dir_ + "/netacc.ini";
  const std::string user = plat::Utf8ToCp1250("Novák");
  // Entries sit in section Users on net under the position's number: the user name followed by a
  // fixed suffix, all in code page 1250.
  ASSERT_TRUE(NetWriteUserEntry(dir_, 7, user));
  EXPECT_EQ(plat::IniRead(ini, "Users on net", "7"), user + plat::Utf8ToCp1250(" (Prohlížení stavů zásob)"));
  ASSERT_TRUE(NetClearUserEntry(dir_, 7));
  // Clearing keeps the key with an empty value: the default x is not returned.
  EXPECT_EQ(plat::IniKeys(ini, "Users on net"), std::vector<std::string>{"7"});
  EXPECT_EQ(plat::IniRead(ini, "Users on net", "7", "x"), "");
  EXPECT_TRUE(NetWriteUserEntry(dir_, -1, user));  // not registered: nothing
  EXPECT_EQ(plat::IniKeys(ini, "Users on net").size(), 1u);
}

TEST(NetAccMessages, EachResultHasItsMessage) {
  // Results -1, 1 and 2 each have their own text; another value, 7 here, gets the unknown-error
  // text.
  EXPECT_EQ(NetRegisterMessage(-1),
            "Program nelze spustit. Selhal pokus o registraci programu v síťovém provozu Vexal!");
  EXPECT_EQ(NetRegisterMessage(1),
            "Program nelze spustit. Není volná pozice pro registraci programu v síťovém provozu Vexal!");
  EXPECT_EQ(NetRegisterMessage(2), "Program nelze spustit. Vexal je nyní v režimu jedinečného přístupu!");
  EXPECT_EQ(NetRegisterMessage(7),
            "Program nelze spustit. Došlo k neznámé chybě při registraci programu v síťovém provozu Vexal!");
}

}  // namespace
