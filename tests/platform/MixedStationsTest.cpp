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
// locks are seen both ways. Wine keeps its share modes to itself, but the
// Windows build also takes our marks with LockFileEx (shared on 2^44 for
// every handle, exclusive on both bytes for an exclusive handle), so opens
// are seen both ways as well.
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

// Exclusive opens are seen both ways: each side takes the other's share-mode
// marks (the Windows build with LockFileEx on the same bytes), so an open
// that one side's rules refuse is refused across Wine as well.
struct OpenCase {
  bool windowsHolds;  // else this (Linux) process holds the file
  bool holderReadOnly, holderShared;
  bool openerReadOnly, openerShared;
  bool refused;
};
const OpenCase kOpenCases[] = {
    {false, false, false, false, true, true},   // Linux exclusive: Windows' shared open refused
    {false, false, false, false, false, true},  // and its exclusive open
    {false, true, false, false, true, true},    // a read-only exclusive open keeps it out as well
    {false, false, true, false, false, true},   // Linux shared: Windows' exclusive open refused
    {false, true, true, false, false, true},    // also a read-only handle's
    {false, false, true, false, true, false},   // and a shared one let in
    {true, false, false, false, true, true},    // Windows exclusive: our shared open refused
    {true, false, false, true, true, true},     // also a read-only one
    {true, false, false, false, false, true},   // and our exclusive open
    {true, true, false, false, true, true},     // a read-only exclusive Windows open keeps us out
    {true, false, true, false, false, true},    // Windows shared: our exclusive open refused
    {true, true, true, false, false, true},     // also when its handle is read-only
    {true, false, true, false, true, false},    // and a shared one let in
};

TEST_F(MixedStations, ExclusiveOpensAreSeenBothWays) {
  auto win = Windows();
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(testing::Message() << (c.windowsHolds ? "Windows" : "Linux")
                                    << " holds ro=" << c.holderReadOnly << " shared=" << c.holderShared
                                    << "; opener ro=" << c.openerReadOnly << " shared=" << c.openerShared);
    if (c.windowsHolds) {
      const long wh = win->Open(Win(path_), c.holderReadOnly, c.holderShared);
      ASSERT_GT(wh, 0);
      Handle h = FileOpen(path_, c.openerReadOnly, c.openerShared);
      if (c.refused) {
        EXPECT_EQ(h, kInvalidHandle);
        EXPECT_EQ(GetLastError(), kErrSharingViolation);
      } else {
        EXPECT_NE(h, kInvalidHandle);
      }
      if (h != kInvalidHandle) FileClose(h);
      ASSERT_EQ(win->Close(wh), 0);
    } else {
      Handle h = FileOpen(path_, c.holderReadOnly, c.holderShared);
      ASSERT_NE(h, kInvalidHandle);
      const long wh = win->Open(Win(path_), c.openerReadOnly, c.openerShared);
      if (c.refused) EXPECT_EQ(wh, -long{kErrSharingViolation});
      else EXPECT_GT(wh, 0);
      if (wh > 0) win->Close(wh);
      ASSERT_TRUE(FileClose(h));
    }
  }
  // Closed on both sides, an exclusive open is granted on each.
  Handle ex = FileOpen(path_, false, false);
  EXPECT_NE(ex, kInvalidHandle);
  FileClose(ex);
  const long wex = win->Open(Win(path_), false, false);
  EXPECT_GT(wex, 0);
  win->Close(wex);
}

// Windows empties a file it creates only once the marks let it in: a file
// we hold open keeps its bytes.
TEST_F(MixedStations, WindowsCreateLeavesAFileWeHoldOpen) {
  auto win = Windows();
  Handle h = FileOpen(path_, true, true);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(win->Create(Win(path_)), -long{kErrSharingViolation});
  EXPECT_EQ(ReadBytes(path_), std::string(100, 'r'));
  FileClose(h);
  const long wh = win->Create(Win(path_));
  EXPECT_GT(wh, 0);
  win->Close(wh);
  EXPECT_EQ(ReadBytes(path_), "");
}

// Nor is a file one side has open renamed or deleted by the other (a table
// rebuilt aside, a journal removed).
TEST_F(MixedStations, AnOpenFileIsNeitherRenamedNorDeletedByTheOtherSide) {
  auto win = Windows();
  const std::string moved = P("moved.dat");
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "read-write");
    Handle h = FileOpen(path_, readOnly, true);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(win->Num(win->Cmd("rename\t" + Win(path_) + "\t" + Win(moved))), -long{kErrSharingViolation});
    EXPECT_EQ(win->Num(win->Cmd("delete\t" + Win(path_))), -long{kErrSharingViolation});
    FileClose(h);
    const long wh = win->Open(Win(path_), readOnly, true);
    ASSERT_GT(wh, 0);
    EXPECT_FALSE(FileRename(path_, moved));
    EXPECT_EQ(GetLastError(), kErrSharingViolation);
    EXPECT_FALSE(FileDelete(path_));
    EXPECT_EQ(GetLastError(), kErrSharingViolation);
    ASSERT_EQ(win->Close(wh), 0);
  }
  EXPECT_EQ(win->Num(win->Cmd("rename\t" + Win(path_) + "\t" + Win(moved))), 0) << "closed on both sides";
  EXPECT_EQ(win->Num(win->Cmd("delete\t" + Win(moved))), 0);
}

// A Windows copy writes its target as an exclusive open: our open of the
// target refuses it, and the target keeps its bytes. (It reads the source
// through a read-only handle, which under Wine does not see our exclusive
// open: see the last test.)
TEST_F(MixedStations, AWindowsCopyLeavesATargetWeHoldOpen) {
  auto win = Windows();
  const std::string target = P("target.dat");
  WriteBytes(target, "t");
  auto copy = [&] { return win->Num(win->Cmd("copy\t" + Win(path_) + "\t" + Win(target) + "\t0")); };
  Handle h = FileOpen(target, true, true);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(copy(), -long{kErrSharingViolation}) << "target open";
  EXPECT_EQ(ReadBytes(target), "t");
  FileClose(h);
  EXPECT_EQ(copy(), 0);
  EXPECT_EQ(ReadBytes(target), std::string(100, 'r'));
}

// The marks go with the handle and with the station: a closed handle, or a
// Windows station that ends without closing, leaves no open behind it.
TEST_F(MixedStations, MarksGoWithTheWindowsHandle) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    auto win = Windows();
    const long wh = win->Open(Win(path_), false, shared);
    ASSERT_GT(wh, 0);
    EXPECT_EQ(FileOpen(path_, false, false), kInvalidHandle);
    ASSERT_EQ(win->Close(wh), 0);
    Handle h = FileOpen(path_, false, false);
    EXPECT_NE(h, kInvalidHandle) << "closed";
    FileClose(h);
    ASSERT_GT(win->Open(Win(path_), false, shared), 0);
    win.reset();
    h = FileOpen(path_, false, false);
    EXPECT_NE(h, kInvalidHandle) << "ended";
    FileClose(h);
  }
}

// Under Wine a lock through a read-only Windows handle becomes a read lock,
// which never meets our marks (read locks too): a read-only Windows opener
// does not see our opens, though we see its open (above). On Windows the
// lock is exclusive, as asked, and these opens are refused (32).
TEST_F(MixedStations, AReadOnlyWindowsOpenerDoesNotSeeOurOpensUnderWine) {
  auto win = Windows();
  for (const bool weShare : {false, true}) {
    SCOPED_TRACE(weShare ? "our shared open" : "our exclusive open");
    Handle h = FileOpen(path_, false, weShare);
    ASSERT_NE(h, kInvalidHandle);
    const long wh = win->Open(Win(path_), true, weShare ? false : true);
    EXPECT_GT(wh, 0) << "Windows refuses it (32)";
    if (wh > 0) win->Close(wh);
    FileClose(h);
  }
}

}  // namespace

#endif
