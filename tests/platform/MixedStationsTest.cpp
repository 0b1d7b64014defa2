// A Linux station beside a Windows station: this (Linux) process and the
// Windows build's test_platform.exe run by Wine as a second station, on one
// file. Runs when LUMORA_WIN32_STATION names that program (scripts/
// win32-test.sh builds it; ./test.sh sets it); WINEPREFIX and LUMORA_WINE
// (default /usr/lib/wine/wine64) say how to run it.
//
// What each side takes: our Linux build holds OFD read locks on the bytes
// 2^44 (every handle) and 2^44 + 1 (exclusive handles) for its share modes,
// and OFD write locks for LockRegion. Wine keeps share modes inside its
// server, invisible to other Unix processes, and puts each LockFile region
// as a POSIX write lock (owned by the wineserver process) on the same bytes,
// after asking the kernel whether another process holds them. So byte-range
// locks are seen both ways; share modes are seen by neither side.
#ifndef _WIN32

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Platform.h"
#include "PlatformTestUtil.h"

using namespace plat;
using plattest::Station;

namespace {

class MixedStations : public plattest::TempDirTest {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("LUMORA_WIN32_STATION");
    if (!exe || !*exe || !std::filesystem::exists(exe))
      GTEST_SKIP() << "no Windows station (LUMORA_WIN32_STATION)";
    const char* wine = std::getenv("LUMORA_WINE");
    wine_ = wine && *wine ? wine : "/usr/lib/wine/wine64";
    if (!std::filesystem::exists(wine_)) GTEST_SKIP() << "no Wine at " << wine_;
    exe_ = exe;
    TempDirTest::SetUp();
    path_ = P("mixed.dat");
    WriteBytes(path_, std::string(100, 'r'));
  }
  // The Windows station, started by Wine.
  std::unique_ptr<Station> Windows() {
    return std::make_unique<Station>(wine_, std::vector<std::string>{exe_, "--station"},
                                     std::vector<std::string>{"WINEDEBUG=-all"});
  }
  // A Linux path as the Windows station names it: Wine's drive Z: is "/".
  static std::string Win(const std::string& linuxPath) {
    std::string w = "Z:" + linuxPath;
    for (char& c : w)
      if (c == '/') c = '\\';
    return w;
  }
  std::string wine_, exe_, path_;
};

// Regions, as the engine uses them: a record, a presence byte far beyond the
// end of the data, the INI files' lock byte.
struct Region {
  uint32_t off, len;
};
const Region kRegions[] = {{40, 4}, {0x7FFFFFFF - 3, 1}, {0x7FFFFFF0, 1}};

TEST_F(MixedStations, ByteRangeLocksAreSeenBothWays) {
  auto win = Windows();
  const long wh = win->Open(Win(path_), false, true);
  ASSERT_GT(wh, 0);
  Handle h = FileOpen(path_, false, true);
  ASSERT_NE(h, kInvalidHandle);
  char buf[4];
  uint32_t n = 0;
  for (const Region& r : kRegions) {
    SCOPED_TRACE(r.off);
    // Linux holds: Windows' LockFile is refused over the region, not beside it.
    ASSERT_TRUE(LockRegion(h, r.off, r.len));
    EXPECT_EQ(win->Lock(wh, r.off, r.len), -long{kErrLockViolation});
    EXPECT_EQ(win->Lock(wh, r.off + r.len, 1), 0);
    EXPECT_EQ(win->Unlock(wh, r.off + r.len, 1), 0);
    ASSERT_TRUE(UnlockRegion(h, r.off, r.len));
    // Windows holds: our lock and our read over it are refused.
    ASSERT_EQ(win->Lock(wh, r.off, r.len), 0);
    EXPECT_FALSE(LockRegion(h, r.off, r.len));
    EXPECT_EQ(GetLastError(), kErrLockViolation);
    if (r.off < 100) {
      EXPECT_FALSE(FileReadAt(h, r.off, buf, r.len, &n));
      EXPECT_EQ(GetLastError(), kErrLockViolation);
    }
    ASSERT_EQ(win->Unlock(wh, r.off, r.len), 0);
    EXPECT_TRUE(LockRegion(h, r.off, r.len)) << "released";
    ASSERT_TRUE(UnlockRegion(h, r.off, r.len));
  }
  // Our record lock does not stop the Windows station's read: Wine does not
  // enforce locks on transfers (Windows answers 33).
  ASSERT_TRUE(LockRegion(h, 40, 4));
  EXPECT_EQ(win->Read(wh, 40, 4), 4);
  // A Windows station that ends without closing leaves no lock behind.
  ASSERT_TRUE(UnlockRegion(h, 40, 4));
  ASSERT_EQ(win->Lock(wh, 60, 4), 0);
  win.reset();
  EXPECT_TRUE(LockRegion(h, 60, 4));
  FileClose(h);
}

// A LockFile through a read-only Windows handle becomes a POSIX read lock
// under Wine (its server's descriptor is read-only): our locks still meet it,
// but our reads do not (they ask about a read's conflicts), where Windows
// keeps reads out.
TEST_F(MixedStations, LocksOfAReadOnlyWindowsHandle) {
  auto win = Windows();
  const long wh = win->Open(Win(path_), true, true);
  ASSERT_GT(wh, 0);
  Handle h = FileOpen(path_, false, true);
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_EQ(win->Lock(wh, 11, 1), 0);
  EXPECT_FALSE(LockRegion(h, 11, 1));
  EXPECT_EQ(GetLastError(), kErrLockViolation);
  char buf[1];
  uint32_t n = 0;
  EXPECT_TRUE(FileReadAt(h, 11, buf, 1, &n)) << "Windows would refuse it (33)";
  ASSERT_EQ(win->Unlock(wh, 11, 1), 0);
  EXPECT_TRUE(LockRegion(h, 11, 1)) << "released";
  FileClose(h);
}

// Share modes do not cross: Wine neither sees our marks nor shows its own
// opens to other processes, so an exclusive open on either side keeps only
// its own side out. Stations of both kinds on one machine must not rely on
// an exclusive open (a repair, a rebuild) to keep the other kind away.
TEST_F(MixedStations, ExclusiveOpensAreNotSeenAcrossWine) {
  auto win = Windows();
  Handle ex = FileOpen(path_, false, false);
  ASSERT_NE(ex, kInvalidHandle);
  const long wsh = win->Open(Win(path_), true, true);
  EXPECT_GT(wsh, 0) << "the Windows station does not see our exclusive open";
  EXPECT_EQ(win->Close(wsh), 0);
  EXPECT_GT(win->Open(Win(path_), false, false), 0) << "not even with an exclusive open of its own";
  // Within each side the rule holds.
  EXPECT_EQ(FileOpen(path_, true, true), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  FileClose(ex);
  win.reset();

  win = Windows();
  const long wex = win->Open(Win(path_), false, false);
  ASSERT_GT(wex, 0);
  EXPECT_EQ(win->Open(Win(path_), true, true), -long{kErrSharingViolation})
      << "Wine keeps its own stations out";
  Handle mine = FileOpen(path_, false, false);
  EXPECT_NE(mine, kInvalidHandle) << "but we do not see its exclusive open";
  FileClose(mine);
}

}  // namespace

#endif
