// File primitives, the error state and the file-name routines.
#include "FilerTestUtil.h"

using namespace ftest;

namespace {

class FilerFile : public EngineTest {};

// FilerError is set directly after each reset; 9903 is class 1 while 9904 is class 4, and 10398 is
// class 4 between two class-2 codes, so classes are not plain ranges; the final reset must clear
// all four state fields.
TEST(FilerErrorClassTest, SortsCodesIntoFiveClasses) {
  struct Case {
    int32_t code;
    int cls;
  } cases[] = {
      {0, 0},     {9903, 1},  {10200, 1}, {10250, 1}, {10299, 1}, {9900, 2},  {10065, 2}, {10306, 2},
      {10330, 2}, {10332, 2}, {10355, 2}, {10360, 2}, {10397, 2}, {10399, 2}, {10001, 3}, {10009, 3},
      {10000, 4}, {10010, 4}, {10140, 4}, {10170, 4}, {10300, 4}, {20015, 4}, {9904, 4},  {10398, 4},
  };
  for (const Case& c : cases) {
    FilerReset();
    FilerError = c.code;
    EXPECT_EQ(FilerErrorClass(), c.cls) << c.code;
  }
  FilerReset();
  EXPECT_TRUE(FilerOk);
  EXPECT_EQ(FilerError, 0);
  EXPECT_EQ(FilerOsError, 0);
  EXPECT_EQ(FilerOpCode, 0);
}

// Opening a missing file records the engine code, the OS code and the open's op code, and leaves
// the handle invalid.
TEST_F(FilerFile, FirstFailureIsKept) {
  FilerReset();
  TFilerFile f;
  FlAssign(f, Path("missing.dat"));
  FlOpen(f, false, false);
  EXPECT_FALSE(FilerOk);
  EXPECT_EQ(FilerError, 9903);
  EXPECT_EQ(FilerOsError, 2);
  EXPECT_EQ(FilerOpCode, 0x3D12);
  EXPECT_EQ(f.handle, plat::kInvalidHandle);
  // A later failure changes nothing: code, OS error and op code stay.
  TFilerFile g;
  FlAssign(g, Path("nodir/x.dat"));
  FlCreate(g);
  EXPECT_EQ(FilerError, 9903);
  EXPECT_EQ(FilerOsError, 2);
  EXPECT_EQ(FilerOpCode, 0x3D12);
}

// The file is created first so each mode's open succeeds; read-write differs from read-only by 2
// in each pair, shared from exclusive by 0x30, and each close records 0x3E00.
TEST_F(FilerFile, OpenOpCodesFollowModes) {
  TFilerFile f;
  FlAssign(f, Path("a.bin"));
  FilerReset();
  FlCreate(f);
  FlClose(f);
  ASSERT_TRUE(FilerOk);
  struct Case {
    bool shared, readOnly;
    uint16_t op;
  } cases[] = {{false, true, 0x3D10}, {false, false, 0x3D12}, {true, true, 0x3D40}, {true, false, 0x3D42}};
  for (const Case& c : cases) {
    FilerReset();
    FlOpen(f, c.shared, c.readOnly);
    ASSERT_TRUE(FilerOk);
    EXPECT_EQ(FilerOpCode, c.op);
    FlClose(f);
    EXPECT_EQ(FilerOpCode, 0x3E00);
  }
}

// A missing name is no failure: FilerOk stays true and only OS code 2 and the op code are
// recorded.
TEST_F(FilerFile, ExistsRecordsOnlyTheOsError) {
  FilerReset();
  EXPECT_FALSE(FlExists(Path("nothing")));
  EXPECT_TRUE(FilerOk);
  EXPECT_EQ(FilerError, 0);
  EXPECT_EQ(FilerOsError, 2);
  EXPECT_EQ(FilerOpCode, 0x4300);
  // A directory counts as existing.
  EXPECT_TRUE(FlExists(dir_));
  EXPECT_EQ(FilerOsError, 2);  // kept until the next reset
}

TEST_F(FilerFile, ErrorMappingsOfNameOperations) {
  struct Case {
    const char* what;
    std::function<void()> op;
    int32_t error;
    uint16_t os;
  } cases[] = {
      {"create in a missing directory",
       [&] {
         TFilerFile f;
         FlAssign(f, Path("nodir/x"));
         FlCreate(f);
       },
       9900, 3},
      {"open missing",
       [&] {
         TFilerFile f;
         FlAssign(f, Path("x"));
         FlOpen(f, true, true);
       },
       9903, 2},
      {"delete missing", [&] { FlDelete(Path("x")); }, 9903, 2},
      {"rename missing",
       [&] {
         TFilerFile f;
         FlAssign(f, Path("x"));
         FlRename(f, Path("y"));
       },
       9903, 2},
  };
  // Each operation runs after a reset, so its own failure is the first one and is the one
  // recorded.
  for (auto& c : cases) {
    FilerReset();
    c.op();
    EXPECT_FALSE(FilerOk) << c.what;
    EXPECT_EQ(FilerError, c.error) << c.what;
    EXPECT_EQ(FilerOsError, c.os) << c.what;
  }
}

// A handle the system rejects makes the close fail with 9904 and OS code 6, and the field keeps
// 12345 instead of becoming invalid.
TEST_F(FilerFile, CloseOfABadHandleKeepsIt) {
  TFilerFile f;
  FlAssign(f, Path("x"));
  f.handle = 12345;
  FilerReset();
  FlClose(f);
  EXPECT_EQ(FilerError, 9904);
  EXPECT_EQ(FilerOsError, 6);
  EXPECT_EQ(f.handle, 12345);
}

// Reading 20 bytes of a 10-byte file fails with 10070 but OS code 0; FlRead at the end returns 0
// bytes without error, while FlReadExact of 8 bytes at position 4, with 6 left, fails like the
// positioned read.
TEST_F(FilerFile, ShortReadIsNoOsError) {
  TFilerFile f;
  FlAssign(f, Path("ten"));
  FilerReset();
  FlCreate(f);
  const char data[10] = "123456789";
  FlWrite(f, data, 10);
  ASSERT_TRUE(FilerOk);
  char buf[20];
  FlReadAt(f, 0, 20, buf);
  EXPECT_EQ(FilerError, 10070);
  EXPECT_EQ(FilerOsError, 0);
  // A read at the end through seek + read gives the same.
  FilerReset();
  FlSeek(f, 10);
  EXPECT_EQ(FlRead(f, buf, 5), 0u);
  EXPECT_TRUE(FilerOk);
  FlSeek(f, 4);
  FlReadExact(f, buf, 8);
  EXPECT_EQ(FilerError, 10070);
  FilerReset();
  // The size query records its own op code, set after the reset.
  EXPECT_EQ(FlSize(f), 10);
  EXPECT_EQ(FilerOpCode, 0x4202);
  FlClose(f);
}

TEST_F(FilerFile, PositionedIoReportsLikeSeekAndRead) {
  TFilerFile f;
  FlAssign(f, Path("p"));
  FilerReset();
  FlCreate(f);
  FlWriteAt(f, 5, 3, "abc");
  ASSERT_TRUE(FilerOk);
  EXPECT_EQ(FilerOpCode, 0x4000);
  char b[3];
  FlReadAt(f, 5, 3, b);
  EXPECT_EQ(std::string(b, 3), "abc");
  EXPECT_EQ(FilerOpCode, 0x3F00);
  // The handle's position follows the transfer, as after seek + read.
  FilerReset();
  EXPECT_EQ(FlSeek(f, 0), 0);
  // After 2 bytes read at position 5 the handle is at 7, so the next FlRead gets 'c', the third
  // byte written.
  FlReadAt(f, 5, 2, b);
  EXPECT_EQ(FlRead(f, b, 1), 1u);
  EXPECT_EQ(b[0], 'c');
  // A failing read: the system's error, recorded with the read's op code.
  FilerReset();
  // The first system call fails with OS error 5 and is reported as a failed read, 10140, under the
  // read's op code.
  plat::FaultInjectAt(1, 5);
  FlReadAt(f, 0, 3, b);
  EXPECT_EQ(FilerError, 10140);
  EXPECT_EQ(FilerOsError, 5);
  EXPECT_EQ(FilerOpCode, 0x3F00);
  // A bad handle fails where the seek would.
  FilerReset();
  // Injecting OS error 6 instead gives 9904 under the seek's op code.
  plat::FaultInjectAt(1, 6);
  FlReadAt(f, 0, 3, b);
  EXPECT_EQ(FilerError, 9904);
  EXPECT_EQ(FilerOpCode, 0x4200);
  // A negative position fails as the seek does.
  FilerReset();
  // Without any injection a position of -1 also fails with 10140 under the seek's code.
  FlReadAt(f, -1, 3, b);
  EXPECT_EQ(FilerError, 10140);
  EXPECT_EQ(FilerOpCode, 0x4200);
  FilerReset();
  FlClose(f);
}

// Without memory the fill is a seek plus one write per 1024-byte chunk: 3000 bytes cost 1 + 3 = 4
// calls and 2048 bytes 1 + 2 = 3; a 1024-byte fill costs 2 calls in both modes.
TEST_F(FilerFile, ZeroFillChunksWithoutMemory) {
  TFilerFile f;
  FlAssign(f, Path("z"));
  FilerReset();
  FlCreate(f);
  std::vector<uint8_t> ones(4000, 0xAA);
  FlWrite(f, ones.data(), 4000);
  ASSERT_TRUE(FilerOk);
  struct Case {
    bool noMemory;
    int32_t pos;
    uint32_t n;
    uint64_t ops;  // system calls: one positioned write, or a seek and the chunks
  } cases[] = {{false, 100, 3000, 1}, {true, 100, 3000, 4}, {true, 0, 1024, 2},
               {false, 0, 1024, 2},   {true, 7, 1, 2},      {true, 5, 2048, 3}};
  for (const Case& c : cases) {
    FlSeek(f, 0);
    FlWrite(f, ones.data(), 4000);
    FilerReset();
    FilerTestAllocFail(c.noMemory);
    plat::FaultInjectAt(0, 0);
    FlZeroFill(f, c.pos, c.n);
    uint64_t ops = plat::FaultOperationCount();
    FilerTestAllocFail(false);
    ASSERT_TRUE(FilerOk);
    EXPECT_EQ(ops, c.ops) << c.n << (c.noMemory ? " without memory" : "");
    // Closed before reading so the check sees the bytes on disk; the file is reopened for the next
    // case.
    FlClose(f);
    auto bytes = ReadFile(Path("z"));
    FlOpen(f, false, false);
    ASSERT_EQ(bytes.size(), 4000u);
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Only bytes in [pos, pos + n) may be zero, and the length must stay 4000.
      bool zero = i >= size_t(c.pos) && i < size_t(c.pos) + c.n;
      ASSERT_EQ(bytes[i], zero ? 0 : 0xAA) << i;
    }
  }
  FlClose(f);
}

TEST_F(FilerFile, ZeroFillStopsAtTheFirstFailedChunk) {
  TFilerFile f;
  FlAssign(f, Path("z"));
  FilerReset();
  FlCreate(f);
  FilerTestAllocFail(true);
  plat::FaultInjectAt(3, 112);  // seek, first chunk, then the second fails
  FlZeroFill(f, 0, 3000);
  // Returns the calls made: the seek, the first chunk and the failed second, 3 in all, so no third
  // chunk is tried.
  uint64_t ops = plat::FaultInjectAt(0, 0);
  EXPECT_EQ(FilerError, 10140);
  EXPECT_EQ(FilerOsError, 112);
  EXPECT_EQ(ops, 3u);
  FilerReset();
  FlClose(f);
}

// With the flag true a successful copy removes the source; an existing target is refused with
// 10075, OS code 0, and the source is kept.
TEST_F(FilerFile, CopyRefusesAnExistingTarget) {
  TFilerFile f;
  FlAssign(f, Path("src"));
  FilerReset();
  FlCreate(f);
  FlWrite(f, "abc", 3);
  FlClose(f);
  FlAssign(f, Path("dst"));
  FlCreate(f);
  FlClose(f);
  ASSERT_TRUE(FilerOk);
  FlCopy(Path("src"), Path("dst"), true);
  EXPECT_EQ(FilerError, 10075);
  EXPECT_EQ(FilerOsError, 0);
  EXPECT_TRUE(std::filesystem::exists(Path("src")));
  FilerReset();
  FlCopy(Path("src"), Path("new"), true);
  EXPECT_TRUE(FilerOk);
  EXPECT_FALSE(std::filesystem::exists(Path("src")));
  EXPECT_EQ(ReadFile(Path("new")).size(), 3u);
}

TEST(FilerNames, SplitNames) {
  struct Case {
    std::string in, first, second;
  } cases[] = {{"a;b;c", "a", "b;c"}, {"a;b", "a", "b"}, {"a", "a", "a"}, {";b", "", "b"}, {"a;", "a", ""}};
  // The split is at the first ';': without one both parts get the whole name, and an empty side
  // stays empty.
  for (const Case& c : cases) {
    std::string f, s;
    FlSplitNames(c.in, f, s);
    EXPECT_EQ(f, c.first) << c.in;
    EXPECT_EQ(s, c.second) << c.in;
  }
  // A fileblock name is split twice: data, index and an unused third part.
  std::string data, rest, index, third;
  FlSplitNames("a;b;c", data, rest);
  FlSplitNames(rest, index, third);
  EXPECT_EQ(index, "b");
  EXPECT_EQ(third, "c");
}

// Only a dot in the last name part starts an extension: the dot in DATA.V1 is kept and ".DAT"
// appended, while "a.b.c" loses only ".c".
TEST(FilerNames, ForceExtensionKeepsDirectoryDots) {
  struct Case {
    std::string in, ext, out;
  } cases[] = {
      {"C:\\DATA.V1\\TAB", "DAT", "C:\\DATA.V1\\TAB.DAT"},
      {"TAB.OLD", "DAT", "TAB.DAT"},
      {"TAB.", "DAT", "TAB.DAT"},
      {"TAB", "DIX", "TAB.DIX"},
      {"/data.v1/tab", "DAT", "/data.v1/tab.DAT"},
      {"/data.v1/tab.x", "DIA", "/data.v1/tab.DIA"},
      {"a.b.c", "MDT", "a.b.MDT"},
  };
  for (const Case& c : cases) EXPECT_EQ(FlForceExt(c.in, c.ext), c.out) << c.in;
  // pos is the 1-based place of the last dot, even one inside a directory name, and 0 without a
  // dot; the result is true only for a dot in the last name part.
  int pos = -1;
  EXPECT_FALSE(FlHasExt("C:\\DATA.V1\\TAB", pos));
  EXPECT_EQ(pos, 8);
  EXPECT_FALSE(FlHasExt("TAB", pos));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(FlHasExt("TAB.OLD", pos));
  EXPECT_EQ(pos, 4);
}

// Names are cut to 192 characters: 191 characters plus the dot already reach 192, so the extension
// is dropped, and a split's first part is cut the same way.
TEST(FilerNames, LongNamesAreCutTo192) {
  std::string longName(200, 'x');
  TFilerFile f;
  FlAssign(f, longName);
  EXPECT_EQ(f.name, std::string(192, 'x'));
  EXPECT_EQ(FlForceExt(std::string(191, 'y'), "DAT"), std::string(191, 'y') + ".");
  std::string a, b;
  FlSplitNames(std::string(195, 'z') + ";idx", a, b);
  EXPECT_EQ(a, std::string(192, 'z'));
}

}  // namespace
