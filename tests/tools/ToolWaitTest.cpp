// lumora-tool against a second process holding locks: a table's write lock
// is waited for as long as --wait says and no longer, announced once; a
// record another program keeps locked is read around, never taken for damage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "Platform.h"
#include "ToolTestUtil.h"
#include "bfbase.h"

using namespace tooltest;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A second process that takes a lock and keeps it until it is killed.
class LockHolder {
 public:
  // hold runs in the child; true when the lock is held.
  explicit LockHolder(const std::function<bool()>& hold) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const char ok = hold() ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    held_ = ok == '1';
  }
  ~LockHolder() { Release(); }
  void Release() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

class LockedDemoTest : public DemoToolTest {
 protected:
  std::vector<std::string> Levels(const char* card) const {
    return {"levels", "--data", Data().string(), "--agenda", "Agenda.001", "--card", card};
  }
};

TEST_F(LockedDemoTest, ATableLockIsWaitedForAsLongAsWaitSaysAndAnnouncedOnce) {
  const std::string zas = Zas();
  LockHolder station([&] {
    // Another station writing: the table's write lock, held.
    if (BFInit(2, 1) != 0) return false;
    BFAssign(0, zas, nullptr);
    return BFOpen(0) == 0 && BFLock(0) == 0;
  });
  ASSERT_TRUE(station.held());
  struct Case {
    std::vector<std::string> args;
    int wait;
  };
  const std::vector<Case> cases = {
      {{"dump", zas, "--wait", "0"}, 0},
      {{"dump", zas, "--index", "1", "--wait", "2"}, 2},
      {{"check", zas, "--wait", "1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " --wait " + std::to_string(c.wait));
    const auto t0 = std::chrono::steady_clock::now();
    RunResult r = RunTool(c.args);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_GE(s, c.wait - 0.1);
    EXPECT_LE(s, c.wait + 1.0);  // honoured within a second
    EXPECT_TRUE(Has(r.err, "locked by another station")) << r.err;
    const size_t waiting = r.err.find("waiting up to");
    if (c.wait == 0) {
      EXPECT_EQ(waiting, std::string::npos) << r.err;
    } else {
      EXPECT_NE(waiting, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("waiting up to", waiting + 1), std::string::npos) << "said more than once\n"
                                                                             << r.err;
    }
  }
  {
    SCOPED_TRACE("levels --wait 1");
    std::vector<std::string> args = Levels("3");
    args.insert(args.end(), {"--wait", "1"});
    const auto t0 = std::chrono::steady_clock::now();
    RunResult r = RunTool(args, Env());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_LE(s, 2.0);
    EXPECT_TRUE(Has(r.err, "waiting up to 1 s")) << r.err;
  }
  // Once the other station lets go, the table reads again.
  station.Release();
  RunResult r = RunTool({"dump", zas, "--wait", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(LockedDemoTest, ARecordAnotherProgramLockedIsNotDamage) {
  const std::string dat = Zas() + ".DAT";
  const std::string b = ReadBytes(dat);
  const uint32_t h = static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
  const uint32_t recLen = static_cast<uint8_t>(b[h + 12]) | (static_cast<uint8_t>(b[h + 13]) << 8);
  RunResult sound = RunTool({"dump", Zas(), "--format", "csv"});
  ASSERT_EQ(sound.status, 0);
  RunResult levelsSound = RunTool(Levels("3"), Env());
  ASSERT_EQ(levelsSound.status, 0) << levelsSound.err;
  // Vexal editing record 5: the record's first four bytes locked in the data
  // file.
  LockHolder vexal([&] {
    plat::Handle f = plat::FileOpen(dat, false, true);
    return f != plat::kInvalidHandle && plat::LockRegion(f, h + 5 * recLen, 4);
  });
  ASSERT_TRUE(vexal.held());
  const auto files = Snapshot(Data());

  RunResult check = RunTool({"check", Zas()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.lines().back(), "OK");
  RunResult dump = RunTool({"dump", Zas(), "--format", "csv"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, sound.out);
  RunResult byIndex = RunTool({"dump", Zas(), "--index", "0"});
  EXPECT_EQ(byIndex.status, 0) << byIndex.err;
  EXPECT_EQ(CountLines(byIndex.out), CountLines(sound.out) - 1);
  RunResult levels = RunTool(Levels("3"), Env());
  EXPECT_EQ(levels.status, 0) << levels.err;
  EXPECT_EQ(levels.out, levelsSound.out);
  auto after = Snapshot(Data());
  EXPECT_EQ(after.size(), files.size());
}

}  // namespace

namespace {

// A dialog file a read-only station cannot use (missing, not ready, laid out
// for one station): the table is still checked, opened alone, and check says
// what it found instead of passing it over.
TEST_F(LockedDemoTest, CheckSaysWhatItFindsOfADialogFileNotReady) {
  const std::string dia = Zas() + ".DIA";
  const std::string ready = ReadBytes(dia);
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(dia); }, ".DIA missing: no station has opened the table in shared mode"},
      {"one byte", [&] { WriteBytes(dia, std::string(1, '\0')); }, ".DIA not ready (1 byte)"},
      // 17 keys: 3-byte slots.
      {"one slot", [&] { WriteBytes(dia, ready.substr(0, 3 + 3)); }, ".DIA is laid out for a single station"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const auto before = Snapshot(Data());
    RunResult r = RunTool({"check", Zas()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("note: " + dia.substr(0, dia.size() - 4)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(Snapshot(Data()), before);
    WriteBytes(dia, ready);
  }
  RunResult sound = RunTool({"check", Zas()});
  EXPECT_EQ(sound.out.find("DIA"), std::string::npos) << sound.out;
}

}  // namespace
