// Files: create/open/read/write/seek, share modes between handles and between
// processes, delete/rename/copy, error numbers, fault injection.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <functional>

#include "Platform.h"
#include "PlatformTestUtil.h"

using namespace plat;
using plattest::Station;
namespace fs = std::filesystem;

namespace {

class Files : public plattest::TempDirTest {
 protected:
  // Writes the content through the test helper, then opens it read-write and shared; EXPECT rather
  // than ASSERT because this returns a handle.
  Handle MakeFile(const std::string& name, const std::string& content) {
    WriteBytes(P(name), content);
    Handle h = FileOpen(P(name), false, true);
    EXPECT_NE(h, kInvalidHandle) << GetLastError();
    return h;
  }
};

// Reads up to n bytes at pos and trims the buffer to the count returned; a failure becomes the
// text <err N>, so it shows in the compared value.
std::string ReadAt(Handle h, int64_t pos, uint32_t n) {
  std::string buf(n, '\0');
  uint32_t got = 0;
  if (!FileReadAt(h, pos, buf.data(), n, &got)) return "<err " + std::to_string(GetLastError()) + ">";
  buf.resize(got);
  return buf;
}

TEST_F(Files, CreateWriteSeekReadSize) {
  WriteBytes(P("t.dat"), "old contents that must go");
  Handle h = FileCreate(P("t.dat"));
  ASSERT_NE(h, kInvalidHandle);
  int64_t size = -1;
  ASSERT_TRUE(FileSize(h, &size));
  EXPECT_EQ(size, 0) << "create truncates";

  uint32_t n = 0;
  ASSERT_TRUE(FileWrite(h, "hello world", 11, &n));
  EXPECT_EQ(n, 11u);
  int32_t pos = -1;
  // Origin 0 is the start, 1 the current position, 2 the end: after 11 bytes, (0,1) gives 11 and
  // (-5,2) gives 11-5=6.
  ASSERT_TRUE(FileSeek(h, 0, 1, &pos));
  EXPECT_EQ(pos, 11);
  ASSERT_TRUE(FileSeek(h, -5, 2, &pos));
  EXPECT_EQ(pos, 6);
  char buf[32] = {};
  ASSERT_TRUE(FileRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(n, 5u) << "a read over the end returns what is there";
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(FileRead(h, buf, sizeof buf, &n));
  EXPECT_EQ(n, 0u) << "a read at the end succeeds with nothing";

  // Positioned transfers leave the pointer after the bytes moved.
  ASSERT_TRUE(FileReadAt(h, 0, buf, 5, &n));
  // The positioned read of 5 bytes at 0 left the pointer at 5, so a plain read of 6 gets bytes 5
  // to 10.
  ASSERT_TRUE(FileRead(h, buf, 6, &n));
  EXPECT_EQ(std::string(buf, n), " world");
  // Writing 1 byte at 20 in an 11-byte file leaves pointer and size at 21, with bytes 11 to 19
  // never written.
  ASSERT_TRUE(FileWriteAt(h, 20, "X", 1, &n));
  ASSERT_TRUE(FileSeek(h, 0, 1, &pos));
  EXPECT_EQ(pos, 21);
  ASSERT_TRUE(FileSize(h, &size));
  EXPECT_EQ(size, 21) << "writing past the end extends the file";
  EXPECT_EQ(ReadAt(h, 11, 9), std::string(9, '\0')) << "the gap reads as zeros";

  // SetEndOfFile at the current position.
  ASSERT_TRUE(FileSeek(h, 5, 0, &pos));
  // Cuts the file at position 5, leaving hello.
  ASSERT_TRUE(FileSetEnd(h));
  ASSERT_TRUE(FileSize(h, &size));
  EXPECT_EQ(size, 5);
  ASSERT_TRUE(FileFlush(h));
  ASSERT_TRUE(FileClose(h));
  EXPECT_EQ(ReadBytes(P("t.dat")), "hello");
}

TEST_F(Files, SeekRules) {
  Handle h = MakeFile("s.dat", "0123456789");
  int32_t pos = -1;
  ASSERT_TRUE(FileSeek(h, 4, 0, &pos));
  // From 4, an offset of -5 would land on -1.
  EXPECT_FALSE(FileSeek(h, -5, 1, &pos));
  EXPECT_EQ(GetLastError(), kErrNegativeSeek);
  ASSERT_TRUE(FileSeek(h, 0, 1, &pos));
  EXPECT_EQ(pos, 4) << "a failed seek leaves the position";
  // 7 is not one of the three origins.
  EXPECT_FALSE(FileSeek(h, 1, 7, &pos));
  EXPECT_EQ(GetLastError(), kErrInvalidParameter);
  ASSERT_TRUE(FileSeek(h, 1000, 2, &pos)) << "beyond the end is allowed";
  EXPECT_EQ(pos, 1010);
  // At 0x7FFFFFFF, the largest signed 32-bit position, one more byte overflows and the seek fails.
  ASSERT_TRUE(FileSeek(h, 0x7FFFFFFF, 0, &pos));
  EXPECT_FALSE(FileSeek(h, 1, 1, &pos)) << "positions are signed 32-bit";
  // A positioned read at -1 gives the same negative-seek error as a seek.
  EXPECT_FALSE(FileReadAt(h, -1, &pos, 1, nullptr));
  EXPECT_EQ(GetLastError(), kErrNegativeSeek);
  FileClose(h);
}

TEST_F(Files, OpenAndHandleErrors) {
  fs::create_directory(P("folder"));
  WriteBytes(P("ro.dat"), "abc");
  // A missing file in an existing folder gives file-not-found; a missing folder gives
  // path-not-found with either separator; a folder gives access-denied; a name under a regular
  // file gives path-not-found.
  struct Case {
    std::string name;
    bool readOnly;
    uint32_t err;
  } cases[] = {
      {"missing.dat", true, kErrFileNotFound},
      {"nofolder/x.dat", true, kErrPathNotFound},
      {"nofolder\\deeper\\x.dat", false, kErrPathNotFound},
      {"folder", true, kErrAccessDenied},
      {"ro.dat/x", true, kErrPathNotFound},
  };
  for (const Case& c : cases) {
    // Cleared first so an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(FileOpen(P(c.name), c.readOnly, true), kInvalidHandle) << c.name;
    EXPECT_EQ(GetLastError(), c.err) << c.name;
  }
  EXPECT_EQ(FileCreate(P("nofolder/x.dat")), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
  EXPECT_EQ(FileCreate(P("folder")), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrAccessDenied);

  Handle ro = FileOpen(P("ro.dat"), true, true);
  ASSERT_NE(ro, kInvalidHandle);
  // Preset to 99 so the test sees a refused write report 0 bytes.
  uint32_t n = 99;
  EXPECT_FALSE(FileWrite(ro, "x", 1, &n));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  EXPECT_EQ(n, 0u);
  // Truncating through a read-only handle is refused the same way.
  EXPECT_FALSE(FileSetEnd(ro));
  EXPECT_EQ(GetLastError(), kErrAccessDenied);
  ASSERT_TRUE(FileClose(ro));

  // Every operation on a closed or made-up handle gives 6.
  char b[4];
  int32_t p;
  int64_t s;
  // ro is a closed handle; the other three are made-up values.
  for (Handle bad : {ro, Handle{0}, Handle{-1}, Handle{123456}}) {
    SetLastError(0);
    EXPECT_FALSE(FileRead(bad, b, 1, &n));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(FileWriteAt(bad, 0, b, 1, &n));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(FileSeek(bad, 0, 0, &p));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(FileSize(bad, &s));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(FileFlush(bad));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(LockRegion(bad, 0, 1));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(FileClose(bad));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
  }
}

#ifndef _WIN32  // descriptor limits and mounts are Linux matters
TEST_F(Files, TooManyOpenFiles) {
  WriteBytes(P("f.dat"), "x");
  Station st;
  ASSERT_GE(st.Num(st.Cmd("maxfiles\t3")), 0);
  long last = 0;
  // After the station is told maxfiles 3, it keeps opening the same file until an answer is
  // negative or 500 tries pass; the last answer must be the negated too-many-open-files code.
  for (int i = 0; i < 500 && last >= 0; ++i) last = st.Open(P("f.dat"), true, true);
  EXPECT_EQ(last, -long{kErrTooManyOpenFiles});
}

TEST_F(Files, RenameAcrossDevices) {
  // Runs only where /dev/shm is on another device than the test folder; there the rename must fail
  // with not-same-device and leave the source as it was.
  struct stat here, shm;
  if (stat(Dir().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  WriteBytes(P("a.dat"), "a");
  std::string target = "/dev/shm/lumora-plat-" + std::to_string(getpid()) + ".dat";
  EXPECT_FALSE(FileRename(P("a.dat"), target));
  EXPECT_EQ(GetLastError(), kErrNotSameDevice);
  EXPECT_EQ(ReadBytes(P("a.dat")), "a");
  // The target is removed in case the rename went through anyway.
  unlink(target.c_str());
}
#endif

// ---- Share modes --------------------------------------------------------------

enum class Mode { SharedRw, SharedRo, ExclRw, ExclRo, Create };

// One pair of opens: first is held while second is tried, and secondOpens says whether the second
// succeeds.
struct ShareCase {
  Mode first, second;
  bool secondOpens;
};

// Only the first three rows, pairs of shared opens, let the second in; every row with an exclusive
// open or a create on either side is refused.
const ShareCase kShareCases[] = {
    {Mode::SharedRw, Mode::SharedRw, true}, {Mode::SharedRw, Mode::SharedRo, true},
    {Mode::SharedRo, Mode::SharedRw, true}, {Mode::SharedRw, Mode::ExclRw, false},
    {Mode::SharedRo, Mode::ExclRo, false},  {Mode::ExclRw, Mode::SharedRo, false},
    {Mode::ExclRo, Mode::SharedRo, false},  {Mode::ExclRo, Mode::ExclRo, false},
    {Mode::ExclRw, Mode::ExclRw, false},    {Mode::SharedRo, Mode::Create, false},
    {Mode::Create, Mode::SharedRo, false},  {Mode::Create, Mode::Create, false},
};

// Maps a Mode to FileOpen's read-only and share flags, or to FileCreate; the return after the
// switch covers values outside the enum.
Handle OpenHere(Mode m, const std::string& path) {
  switch (m) {
    case Mode::SharedRw: return FileOpen(path, false, true);
    case Mode::SharedRo: return FileOpen(path, true, true);
    case Mode::ExclRw: return FileOpen(path, false, false);
    case Mode::ExclRo: return FileOpen(path, true, false);
    case Mode::Create: return FileCreate(path);
  }
  return kInvalidHandle;
}

// Same mapping through the station process, whose answers are a positive handle or a negated error
// code.
long OpenThere(Station& st, Mode m, const std::string& path) {
  switch (m) {
    case Mode::SharedRw: return st.Open(path, false, true);
    case Mode::SharedRo: return st.Open(path, true, true);
    case Mode::ExclRw: return st.Open(path, false, false);
    case Mode::ExclRo: return st.Open(path, true, false);
    case Mode::Create: return st.Create(path);
  }
  return -1;
}

TEST_F(Files, ShareModesBetweenHandlesOfOneProcess) {
  int i = 0;
  // Each case rewrites the file first, so a truncation in an earlier case cannot carry into it.
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE("case " + std::to_string(i++));
    const std::string path = P("share.dat");
    WriteBytes(path, "keep me");
    Handle a = OpenHere(c.first, path);
    ASSERT_NE(a, kInvalidHandle);
    // FileCreate has emptied the file, so the content is written back; the later keep me check
    // then catches only a refused second open that truncated.
    if (c.first == Mode::Create) FileWrite(a, "keep me", 7, nullptr);
    Handle b = OpenHere(c.second, path);
    if (c.secondOpens) {
      EXPECT_NE(b, kInvalidHandle);
      FileClose(b);
    } else {
      EXPECT_EQ(b, kInvalidHandle);
      EXPECT_EQ(GetLastError(), kErrSharingViolation);
    }
    ASSERT_TRUE(FileClose(a));
    // Read once the first handle is gone: on Windows its share mode keeps
    // the test's own reader out as well.
    if (!c.secondOpens) {
      EXPECT_EQ(ReadBytes(path), "keep me") << "a refused create must not truncate";
    }
    // With the first handle closed, the same second open must work, so a refused attempt leaves
    // nothing behind.
    b = OpenHere(c.second, path);
    EXPECT_NE(b, kInvalidHandle) << "closing the first handle lets the second in";
    FileClose(b);
  }
}

// Runs every case in both directions: the station opens first and this process second, then this
// process first and the station second.
TEST_F(Files, ShareModesBetweenProcesses) {
  Station st;
  int i = 0;
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE("case " + std::to_string(i++));
    const std::string path = P("share.dat");
    WriteBytes(path, "keep me");
    long a = OpenThere(st, c.first, path);
    // Station handles are positive, so anything else is a failure.
    ASSERT_GT(a, 0);
    if (c.first == Mode::Create) st.Write(a, 0, "keep me");
    Handle b = OpenHere(c.second, path);
    if (c.secondOpens) {
      EXPECT_NE(b, kInvalidHandle);
      FileClose(b);
    } else {
      EXPECT_EQ(b, kInvalidHandle);
      EXPECT_EQ(GetLastError(), kErrSharingViolation);
    }
    ASSERT_EQ(st.Close(a), 0);
    if (!c.secondOpens) {
      EXPECT_EQ(ReadBytes(path), "keep me");
    }

    // And the other way round: our handle against the station's opener.
    Handle mine = OpenHere(c.first, path);
    ASSERT_NE(mine, kInvalidHandle);
    if (c.first == Mode::Create) FileWrite(mine, "keep me", 7, nullptr);
    long theirs = OpenThere(st, c.second, path);
    if (c.secondOpens) {
      EXPECT_GT(theirs, 0);
      if (theirs > 0) st.Close(theirs);
    } else {
      // The station reports the refusal as the negated error number.
      EXPECT_EQ(theirs, -long{kErrSharingViolation});
    }
    ASSERT_TRUE(FileClose(mine));
    if (!c.secondOpens) {
      EXPECT_EQ(ReadBytes(path), "keep me");
    }
    // With both first handles closed, the second open succeeds again in the station.
    theirs = OpenThere(st, c.second, path);
    EXPECT_GT(theirs, 0) << "nothing is left behind";
    if (theirs > 0) st.Close(theirs);
  }
}

TEST_F(Files, EndedProcessLeavesNoShareMode) {
  WriteBytes(P("x.dat"), "x");
  {
    Station st;
    // An exclusive read-only open in the station keeps out even a shared read-only open here.
    ASSERT_GT(st.Open(P("x.dat"), true, false), 0);
    EXPECT_EQ(FileOpen(P("x.dat"), true, true), kInvalidHandle);
  }
  // Once the Station object is destroyed, an exclusive read-write open here succeeds.
  Handle h = FileOpen(P("x.dat"), false, false);
  EXPECT_NE(h, kInvalidHandle);
  FileClose(h);
}

// ---- Delete, rename, copy, exists ------------------------------------------------

TEST_F(Files, DeleteAndRenameRefuseOpenFiles) {
  // A handle in this process, even read-only and shared, blocks delete and rename with a sharing
  // violation.
  WriteBytes(P("a.dat"), "a");
  Handle h = FileOpen(P("a.dat"), true, true);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_FALSE(FileDelete(P("a.dat")));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  EXPECT_FALSE(FileRename(P("a.dat"), P("b.dat")));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  FileClose(h);

  Station st;
  long sh = st.Open(P("a.dat"), true, true);
  ASSERT_GT(sh, 0);
  // Upper-case A.DAT names the same file, so name matching ignores case.
  EXPECT_FALSE(FileDelete(P("A.DAT")));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  EXPECT_FALSE(FileRename(P("a.dat"), P("b.dat")));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  EXPECT_TRUE(FileExists(P("a.dat")));
  st.Close(sh);

  // With every handle closed, rename and then delete go through.
  EXPECT_TRUE(FileRename(P("a.dat"), P("b.dat")));
  EXPECT_TRUE(FileDelete(P("b.dat")));
  EXPECT_FALSE(FileExists(P("b.dat")));
}

TEST_F(Files, DeleteRenameErrors) {
  fs::create_directory(P("dir"));
  WriteBytes(P("a.dat"), "a");
  WriteBytes(P("B.DAT"), "b");
  struct Case {
    const char* what;
    std::function<bool()> call;
    uint32_t err;
  };
  // Each case pairs a call that must fail with the error it must leave; B.DAT exists in upper
  // case, so renaming a.dat to b.dat collides with it.
  const Case cases[] = {
      {"delete missing", [&] { return FileDelete(P("missing.dat")); }, kErrFileNotFound},
      {"delete in missing folder", [&] { return FileDelete(P("nodir\\x")); }, kErrPathNotFound},
      {"delete a folder", [&] { return FileDelete(P("dir")); }, kErrAccessDenied},
      {"rename missing", [&] { return FileRename(P("missing.dat"), P("c.dat")); }, kErrFileNotFound},
      {"rename onto existing, other case", [&] { return FileRename(P("a.dat"), P("b.dat")); },
       kErrAlreadyExists},
      {"rename into missing folder", [&] { return FileRename(P("a.dat"), P("nodir/c.dat")); },
       kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.err) << c.what;
  }
  // Neither file was changed by the failing calls.
  EXPECT_EQ(ReadBytes(P("a.dat")), "a");
  EXPECT_EQ(ReadBytes(P("B.DAT")), "b");
}

// A file whose write permission is off (the read-only attribute, as a share
// shows it) is not deleted: 5, as DeleteFile answers, and the file stays.
// Once writable again it goes; a read-only file can still be renamed.
TEST_F(Files, DeleteRefusesAReadOnlyFile) {
  using P_ = fs::perms;
  // Each mode clears the write bit for owner, group and others; the delete uses upper case, the
  // rename still works, and after 0644 the renamed file deletes.
  for (const P_ mode : {P_{0444}, P_{0400}, P_{0555}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    WriteBytes(P("ro.dat"), "keep");
    fs::permissions(P("ro.dat"), mode);
    SetLastError(0);
    EXPECT_FALSE(FileDelete(P("RO.DAT")));
    EXPECT_EQ(GetLastError(), kErrAccessDenied);
    EXPECT_EQ(ReadBytes(P("ro.dat")), "keep");
    ASSERT_TRUE(FileRename(P("ro.dat"), P("ro2.dat")));
    fs::permissions(P("ro2.dat"), P_{0644});
    EXPECT_TRUE(FileDelete(P("ro2.dat"))) << GetLastError();
    EXPECT_FALSE(FileExists(P("ro2.dat")));
  }
  // Only the owner may write: not read-only.
  WriteBytes(P("own.dat"), "x");
  fs::permissions(P("own.dat"), P_{0600});
  EXPECT_TRUE(FileDelete(P("own.dat")));
}

TEST_F(Files, RenameThatOnlyChangesCase) {
  WriteBytes(P("agenda.ini"), "x");
  ASSERT_TRUE(FileRename(P("agenda.ini"), P("AGENDA.INI")));
  // The name on disk (as the folder lists it) is the new one.
  std::vector<std::string> names;
  // Collects every name in the folder; after the rename there must be exactly one.
  for (const auto& e : fs::directory_iterator(Dir())) names.push_back(e.path().filename().string());
  // Windows' MoveFile changes the case; Wine keeps the old name when only
  // the case differs.
  EXPECT_EQ(names, std::vector<std::string>{plattest::RunningUnderWine() ? "agenda.ini" : "AGENDA.INI"});
  // Renaming from the old lower-case name works whichever name the disk kept.
  ASSERT_TRUE(FileRename(P("agenda.ini"), P("Agenda.ini"))) << "the old name resolves too";
  EXPECT_EQ(ReadBytes(P("Agenda.ini")), "x");
}

TEST_F(Files, CopySemantics) {
  WriteBytes(P("src.dat"), "source bytes");
  WriteBytes(P("dst.dat"), "target bytes");
  // The source's write time is set back about ten years (24*365*10 hours), so a kept time can be
  // told apart from the time of the copy.
  const auto old = fs::last_write_time(P("src.dat")) - std::chrono::hours(24 * 365 * 10);
  fs::last_write_time(P("src.dat"), old);

  // With the third argument true, an existing target, named here in another case, makes the copy
  // fail with file-exists and stay unchanged.
  EXPECT_FALSE(FileCopy(P("src.dat"), P("DST.DAT"), true));
  EXPECT_EQ(GetLastError(), kErrFileExists);
  EXPECT_EQ(ReadBytes(P("dst.dat")), "target bytes");

  // With false the existing target is overwritten; with true, a target that does not exist yet is
  // created.
  EXPECT_TRUE(FileCopy(P("SRC.DAT"), P("dst.dat"), false));
  EXPECT_EQ(ReadBytes(P("dst.dat")), "source bytes");
  EXPECT_TRUE(FileCopy(P("src.dat"), P("new.dat"), true));
  EXPECT_EQ(ReadBytes(P("new.dat")), "source bytes");
  // duration_cast truncates to whole seconds, so the two times must differ by under a second.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(P("new.dat")) - old).count(),
            0)
      << "the copy keeps the time of last write";

  // Source and target differing only in case are one file: refused as a sharing violation, with
  // the source untouched.
  EXPECT_FALSE(FileCopy(P("src.dat"), P("Src.dat"), false)) << "onto itself";
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  EXPECT_EQ(ReadBytes(P("src.dat")), "source bytes");

  EXPECT_FALSE(FileCopy(P("missing.dat"), P("x.dat"), false));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  EXPECT_FALSE(FileExists(P("x.dat")));

  // An exclusive holder keeps the copy out; a shared one does not.
  Handle ex = FileOpen(P("src.dat"), true, false);
  EXPECT_FALSE(FileCopy(P("src.dat"), P("y.dat"), true));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  FileClose(ex);
  Handle sh = FileOpen(P("src.dat"), false, true);
  EXPECT_TRUE(FileCopy(P("src.dat"), P("y.dat"), true));
  FileClose(sh);
  // The target open elsewhere is not overwritten.
  Handle tgt = FileOpen(P("y.dat"), true, true);
  // The source changes after y.dat was copied, so any overwrite would show as changed.
  WriteBytes(P("src.dat"), "changed");
  EXPECT_FALSE(FileCopy(P("src.dat"), P("y.dat"), false));
  EXPECT_EQ(GetLastError(), kErrSharingViolation);
  FileClose(tgt);
  EXPECT_EQ(ReadBytes(P("y.dat")), "source bytes");
}

TEST_F(Files, ExistsAndCreateDir) {
  fs::create_directory(P("Data"));
  // Lookups ignore case: Data is found as data and as DATA.
  EXPECT_TRUE(FileExists(P("data"))) << "a folder counts";
  EXPECT_TRUE(IsDirectory(P("DATA")));
  SetLastError(0);
  EXPECT_FALSE(FileExists(P("nothing.dat")));
  EXPECT_EQ(GetLastError(), kErrFileNotFound);
  // As with opens, a missing folder gives path-not-found, not file-not-found.
  EXPECT_FALSE(FileExists(P("nodir/nothing.dat")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);

  // Data exists already, named here in upper case.
  EXPECT_FALSE(CreateDir(P("DATA")));
  EXPECT_EQ(GetLastError(), kErrAlreadyExists);
  EXPECT_FALSE(CreateDir(P("no/such")));
  EXPECT_EQ(GetLastError(), kErrPathNotFound);
  // A backslash works as separator; the new folder is found with slashes and the original case.
  EXPECT_TRUE(CreateDir(P("DATA\\Tmp")));
  EXPECT_TRUE(fs::is_directory(P("Data/Tmp")));
}

// ---- Fault injection -------------------------------------------------------------

// A small scenario: create, write, seek, read, size, lock, unlock, flush, close.
bool Scenario(const std::string& path, std::string* content) {
  Handle h = FileCreate(path);
  if (h == kInvalidHandle) return false;
  uint32_t n = 0;
  int32_t pos = 0;
  int64_t size = 0;
  char buf[8] = {};
  // The && chain stops at the first failing call; when all succeed, the seek to 2 and read of 3
  // from abcdef give cde.
  bool ok = FileWrite(h, "abcdef", 6, &n) && FileSeek(h, 2, 0, &pos) && FileRead(h, buf, 3, &n) &&
            FileSize(h, &size) && LockRegion(h, 0, 1) && UnlockRegion(h, 0, 1) && FileFlush(h);
  // Closed on every path, so a failed run leaves no open handle for the next one.
  FileClose(h);
  *content = std::string(buf, n);
  return ok;
}

TEST_F(Files, FaultInjectionFailsEachOperationInTurn) {
  std::string content;
  FaultInjectAt(0, 0);
  ASSERT_TRUE(Scenario(P("f.dat"), &content));
  EXPECT_EQ(content, "cde");
  // With no fault set, one run counts 8: the calls from FileCreate to FileFlush, with FileClose
  // not counted.
  uint64_t ops = FaultOperationCount();
  EXPECT_EQ(ops, 8u);
  for (uint64_t k = 1; k <= ops; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k));
    // Operation k is made to fail with disk-full: the scenario must fail, leave that error, and
    // stop after exactly k counted operations.
    FaultInjectAt(k, kErrDiskFull);
    EXPECT_FALSE(Scenario(P("f.dat"), &content));
    EXPECT_EQ(GetLastError(), kErrDiskFull);
    EXPECT_EQ(FaultOperationCount(), k) << "the scenario stops at the failure";
  }
  // With 0 set again the scenario passes, and the last call leaves no fault set for the tests
  // after this one.
  FaultInjectAt(0, 0);
  EXPECT_TRUE(Scenario(P("f.dat"), &content)) << "the injection fires once";
  FaultInjectAt(0, 0);
}

}  // namespace
