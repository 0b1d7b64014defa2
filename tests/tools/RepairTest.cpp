// lumora-tool repair: rebuilds a dirty or half-rebuilt table as the viewer's
// first open does, refuses while another process has the table open, checks
// the result, and loses nothing when it is killed midway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Platform.h"
#include "ToolTestUtil.h"

using namespace tooltest;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The records of a table as dump gives them, without their numbers (a
// rebuild numbers the live records densely).
std::vector<std::string> Content(const std::string& table) {
  RunResult r = RunTool({"dump", table, "--format", "csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  for (const std::string& l : r.lines()) out.push_back(l.substr(l.find(',')));
  return out;
}

void SetDirty(const std::string& dat) {
  std::string b = ReadBytes(dat);
  const size_t h = static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
  b[h + 20] = 1;
  WriteBytes(dat, b);
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = RunTool({"demo", (dir_.path() / "Data").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    original_ = Content(Zas());
    ASSERT_GT(original_.size(), 800u);
  }
  std::string Zas() const { return (dir_.path() / "Data" / "Agenda.001" / "SkSezZas").string(); }

  TempDir dir_;
  std::vector<std::string> original_;
};

TEST_F(RepairTest, RebuildsADirtyTableAndSaysWhatItDid) {
  SetDirty(Zas() + ".DAT");
  RunResult check = RunTool({"check", Zas()});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(Has(check.err, "lumora-tool repair")) << check.err;

  RunResult r = RunTool({"repair", Zas()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "repairing " + Zas() + ".DAT: it was not closed properly")) << r.err;
  EXPECT_TRUE(Has(r.err, "copying records (phase 1 of 18)")) << r.err;
  EXPECT_TRUE(Has(r.out, "SkSezZas.DAT: rebuilt; " + std::to_string(original_.size() - 1) +
                             " records kept, 3 deleted slots dropped"))
      << r.out;
  EXPECT_EQ(r.lines().back(), "OK");
  EXPECT_EQ(Content(Zas()), original_);

  // A sound table is left alone.
  auto before = Snapshot(dir_.path() / "Data" / "Agenda.001");
  RunResult again = RunTool({"repair", Zas()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "nothing to repair")) << again.out;
  auto after = Snapshot(dir_.path() / "Data" / "Agenda.001");
  for (auto* m : {&before, &after}) {
    m->erase("SkSezZas.DIA");  // the station bytes of the shared open
    m->erase("SkSezZas.MDI");
  }
  EXPECT_EQ(after, before);
}

TEST_F(RepairTest, LogsAndDropsARecordWithADuplicateUniqueKey) {
  // The memo file's index is unique on (IntNum, RowNum): a second row 0 of
  // text 1, appended behind the indexes' back, cannot stay.
  const std::string mdt = Zas() + ".MDT";
  std::string b = ReadBytes(mdt);
  const size_t h = static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
  // Record length: the data header's field at offset 12.
  const size_t recLen = static_cast<uint8_t>(b[h + 12]) | (static_cast<uint8_t>(b[h + 13]) << 8);
  b += b.substr(h + recLen, recLen);  // record 1 once more
  // The data header counts it as used.
  const uint32_t used = static_cast<uint8_t>(b[h + 8]) | (static_cast<uint8_t>(b[h + 9]) << 8);
  b[h + 8] = static_cast<char>((used + 1) & 0xFF);
  b[h + 9] = static_cast<char>((used + 1) >> 8);
  b[h + 20] = 1;  // and the memo file was not closed properly
  WriteBytes(mdt, b);

  RunResult r = RunTool({"repair", Zas()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "1 records with a duplicate key dropped and logged to " + Zas() + ".MMS")) << r.out;
  EXPECT_TRUE(Has(ReadBytes(Zas() + ".MMS"), "Found duplicate key #0 for record #"))
      << ReadBytes(Zas() + ".MMS");
  EXPECT_EQ(r.lines().back(), "OK");
}

TEST_F(RepairTest, RefusesWhileAnotherProcessHasTheTableOpen) {
  SetDirty(Zas() + ".DAT");
  const auto before = Snapshot(dir_.path() / "Data" / "Agenda.001");
  // Another process keeps the data file open, shared, as a station does.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    plat::Handle h = plat::FileOpen(Zas() + ".DAT", true, true);
    char ok = h != plat::kInvalidHandle ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  RunResult r = RunTool({"repair", Zas()});
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err,
            "lumora-tool: " + Zas() +
                ".DAT: the table is open in another program or station; close it everywhere and repair "
                "again\n");
  EXPECT_EQ(Snapshot(dir_.path() / "Data" / "Agenda.001"), before);
  EXPECT_EQ(RunTool({"repair", Zas()}).status, 0);
}

// Starts repair with its stderr on a pipe and kills it with SIGKILL once the
// line holding `when` appears (at once for an empty one).
void RepairKilledAt(const std::string& table, const std::string& when) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const std::string exe = std::string(LUMORA_BIN_DIR) + "/lumora-tool";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(exe.c_str(), exe.c_str(), "repair", table.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!when.empty() && seen.find(when) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[256];
    const ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(err[0]);
  EXPECT_TRUE(when.empty() || Has(seen, when)) << seen;
}

TEST_F(RepairTest, KilledMidwayLosesNothingAndTheNextRunCompletes) {
  for (const char* when :
       {"", "repairing ", "copying records", "index 0 ", "index 7 ", "index 16 ", "SkSezZas.MDT: copying"}) {
    SCOPED_TRACE(std::string("killed at '") + when + "'");
    SetDirty(Zas() + ".DAT");
    SetDirty(Zas() + ".MDT");
    RepairKilledAt(Zas(), when);
    RunResult r = RunTool({"repair", Zas()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.lines().empty() ? "" : r.lines().back(), "OK") << r.out;
    EXPECT_EQ(Content(Zas()), original_);
    EXPECT_FALSE(fs::exists(Zas() + ".DSV"));
    EXPECT_FALSE(fs::exists(Zas() + ".MSV"));
  }
}

}  // namespace
