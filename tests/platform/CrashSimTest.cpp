// The crash simulation the robustness tests rely on: what a power cut keeps
// and loses, what a torn write leaves, and that the machine stays down until
// it is brought back. Checked on the bytes of real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Platform.h"
#include "PlatformTestUtil.h"

using namespace plat;

namespace {

class CrashSim : public plattest::TempDirTest {
 protected:
  void TearDown() override {
    CrashAt(0, CrashKind::PowerCut, 0);
    plattest::TempDirTest::TearDown();
  }
  bool Write(Handle h, int64_t pos, const std::string& s) {
    uint32_t n = 0;
    return FileWriteAt(h, pos, s.data(), static_cast<uint32_t>(s.size()), &n);
  }
};

TEST_F(CrashSim, PowerCutLosesWhatWasNotFlushedInEveryFile) {
  Handle a = FileCreate(P("a.dat")), b = FileCreate(P("b.dat"));
  ASSERT_TRUE(Write(a, 0, "durable") && Write(b, 0, "BBBB") && FileFlush(a) && FileFlush(b));
  CrashAt(5, CrashKind::PowerCut, 1);
  ASSERT_TRUE(Write(a, 0, "CHANGED"));      // 1
  ASSERT_TRUE(Write(a, 7, " and longer"));  // 2: grows the file
  ASSERT_TRUE(Write(b, 2, "xx"));           // 3
  ASSERT_TRUE(FileFlush(b));                // 4: b's change is durable
  uint32_t n = 0;
  EXPECT_FALSE(FileWriteAt(a, 0, "z", 1, &n));  // 5: the power goes
  EXPECT_EQ(GetLastError(), kErrNotReady);
  EXPECT_TRUE(CrashHappened());
  EXPECT_FALSE(FileFlush(a));  // down until brought back
  EXPECT_TRUE(FileClose(a) && FileClose(b));
  CrashRecover();
  EXPECT_EQ(ReadBytes(P("a.dat")), "durable");
  EXPECT_EQ(ReadBytes(P("b.dat")), "BBxx");
}

// A partial cut keeps the unflushed writes up to some byte, in the order they
// were made: what is kept is always a prefix of that sequence.
TEST_F(CrashSim, PartialCutKeepsAPrefixOfTheWrites) {
  std::set<std::string> seen;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    Handle h = FileCreate(P("p.dat"));
    ASSERT_TRUE(Write(h, 0, "....") && FileFlush(h));
    CrashAt(3, CrashKind::PowerCutPartial, seed);
    ASSERT_TRUE(Write(h, 0, "ab"));
    ASSERT_TRUE(Write(h, 4, "cd"));
    EXPECT_FALSE(FileFlush(h));
    FileClose(h);
    CrashRecover();
    const std::string got = ReadBytes(P("p.dat"));
    const std::vector<std::string> prefixes = {"....", "a...", "ab..", "ab..c", "ab..cd"};
    EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), got), prefixes.end()) << got;
    seen.insert(got);
    CrashAt(0, CrashKind::PowerCut, 0);
  }
  EXPECT_GE(seen.size(), 3u) << "the cut should fall at different bytes";
}

TEST_F(CrashSim, TornWriteLeavesAPrefixAndStopsTheMachine) {
  Handle h = FileCreate(P("t.dat"));
  ASSERT_TRUE(Write(h, 0, "0123456789") && FileFlush(h));
  CrashAt(1, CrashKind::TornWrite, 7);
  uint32_t n = 0;
  EXPECT_FALSE(FileWriteAt(h, 0, "ABCDEFGHIJ", 10, &n));
  EXPECT_LT(n, 10u);
  EXPECT_TRUE(CrashHappened());
  EXPECT_FALSE(Write(h, 0, "x"));
  FileClose(h);
  CrashRecover();
  const std::string got = ReadBytes(P("t.dat"));
  EXPECT_EQ(got, std::string("ABCDEFGHIJ").substr(0, n) + std::string("0123456789").substr(n));
}

// Journaled by file, not by name: a write before a rename is undone in the
// renamed file, and a flush through another handle makes it durable.
TEST_F(CrashSim, FilesAreFollowedAcrossRenamesAndHandles) {
  Handle h = FileCreate(P("old.dat"));
  ASSERT_TRUE(Write(h, 0, "keep") && FileFlush(h));
  CrashAt(4, CrashKind::PowerCut, 0);
  ASSERT_TRUE(Write(h, 0, "lose"));  // 1
  ASSERT_TRUE(FileClose(h));
  ASSERT_TRUE(FileRename(P("old.dat"), P("new.dat")));  // 2
  Handle g = FileOpen(P("new.dat"), false, true);       // 3
  ASSERT_NE(g, kInvalidHandle);
  EXPECT_FALSE(FileFlush(g));  // 4: the power goes first
  FileClose(g);
  CrashRecover();
  EXPECT_EQ(ReadBytes(P("new.dat")), "keep");
}

}  // namespace
