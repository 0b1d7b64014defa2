// lumora-tool over damaged copies of a demo installation: a failed read ends
// a command as a failure naming the file, a damaged index is named, and the
// read-only commands leave every file of the tables they read as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "ToolTestUtil.h"

using namespace tooltest;

namespace {

// Every file of Vexal's data folder with its bytes, except the dialog files
// whose station bytes the multi-station protocol itself writes.
std::map<std::string, std::string> DataFiles(const fs::path& dir) {
  // Snapshot keys are paths relative to dir, so the extension test looks only at each file's own
  // name. Only the exact upper-case ".DIA" and ".MDI" are dropped, because shared opens write
  // station bytes into them even when a command changes nothing else.
  auto m = Snapshot(dir);
  // erase returns the iterator after the removed entry, so the loop moves on either by that or by
  // std::next and never touches an erased node.
  for (auto it = m.begin(); it != m.end();) {
    const std::string ext = fs::path(it->first).extension().string();
    it = ext == ".DIA" || ext == ".MDI" ? m.erase(it) : std::next(it);
  }
  return m;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DemoDamageTest : public DemoToolTest {
 protected:
  // Extra arguments go after the card, as in Levels("3", {"--wait", "1"}). Env() supplies the
  // program folder and the password that the levels command needs.
  RunResult Levels(const std::string& card, std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"levels", "--data", Data().string(), "--agenda", "Agenda.001",
                                  "--card", card};
    a.insert(a.end(), more.begin(), more.end());
    return RunTool(a, Env());
  }
  // Counts the output lines of a plain dump. The tests take this count on the sound table before
  // spoiling anything, as the length of a complete listing.
  int LiveRecords() const { return CountLines(RunTool({"dump", Zas()}).out); }
};

TEST_F(DemoDamageTest, AFailedReadEndsEveryWalkAsAFailureNamingTheFile) {
  const std::string dat = Zas() + ".DAT";
  const std::string full = ReadBytes(dat);
  const int live = LiveRecords();
  ASSERT_GT(live, 40);
  // Cut inside a record early on, about half-way, and inside the last record:
  // card 40's records lie beyond every cut.
  for (size_t cut : {full.size() / 5 + 13, full.size() / 2, full.size() - 7}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Each cut is taken from the untouched bytes, not from the previous cut; a 10000-byte file is
    // cut to 2013, 5000 and 9993 bytes in turn.
    WriteBytes(dat, full.substr(0, cut));
    // Taken after the cut, so only what the commands themselves write can differ.
    const auto before = DataFiles(Data());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", Zas()}, std::vector<std::string>{"dump", Zas(), "--index", "0"},
          std::vector<std::string>{"dump", Zas(), "--index", "3", "--format", "csv"}}) {
      // args[3] is the index number, "0" or "3"; the two-argument plain dump is traced as record
      // order.
      SCOPED_TRACE(args.size() > 2 ? args[3] : "record order");
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 1) << r.err;
      // Records read before the break may be printed, but never more lines than the sound table
      // gave.
      EXPECT_LT(CountLines(r.out), live + 1);
      // Matched as a part, so the full path may stand before the table's file name.
      EXPECT_TRUE(Has(r.err, "SkSezZas.DAT: file is truncated (engine error 10070)")) << r.err;
    }
    RunResult lv = Levels("40");
    EXPECT_EQ(lv.status, 1) << lv.out;
    // An empty stdout shows that levels printed no partial report before failing.
    EXPECT_EQ(lv.out, "");
    EXPECT_TRUE(Has(lv.err, "SkSezZas.DAT: file is truncated (engine error 10070)")) << lv.err;
    // One baseline per cut covers the three dumps and levels together.
    EXPECT_EQ(DataFiles(Data()), before);
  }
}

TEST_F(DemoDamageTest, ADamagedIndexIsNamedAndNeverGivesAShortListing) {
  const std::string dix = Zas() + ".DIX";
  // The sound index bytes are kept to build each spoiled copy from and to put back at the end.
  const std::string full = ReadBytes(dix);
  const int live = LiveRecords();
  int named = 0;
  // Bytes spoiled all over the index file, one stretch at a time.
  for (size_t at = 0; at + 48 < full.size(); at += full.size() / 23) {
    SCOPED_TRACE("spoiled at " + std::to_string(at));
    // Each stretch is spoiled in a fresh copy of the whole index, so earlier stretches are sound
    // again.
    std::string b = full;
    // XOR with a nonzero mask changes every one of the 48 bytes.
    for (size_t i = at; i < at + 48; ++i) b[i] = static_cast<char>(b[i] ^ 0x5A);
    WriteBytes(dix, b);
    for (const char* ix : {"0", "1", "2", "3"}) {
      SCOPED_TRACE(std::string("index ") + ix);
      RunResult r = RunTool({"dump", Zas(), "--index", ix});
      // A walk may still succeed when the spoiled bytes lie outside the index it reads, but then
      // it must list every record.
      if (r.status == 0) {
        EXPECT_EQ(CountLines(r.out), live) << "a walk lost records without a word";
        continue;
      }
      EXPECT_EQ(r.status, 1);
      // A failure must not report engine code 0 in its message.
      EXPECT_FALSE(Has(r.err, "engine error 0)")) << r.err;
      // Only failures that name the walked index by number count toward named, and each of those
      // must point to repair.
      if (Has(r.err, "SkSezZas.DIX: index " + std::string(ix) + " (")) {
        ++named;
        EXPECT_TRUE(Has(r.err, "lumora-tool repair")) << r.err;
      }
    }
  }
  // Puts the sound index back before the final check.
  WriteBytes(dix, full);
  // If no stretch ever broke a walk, the loop above proved nothing about named indexes.
  EXPECT_GT(named, 0) << "no spoiled stretch reached a walk";
}

// What a read-only command must never change: every damage case is left for
// `repair`, and said so.
TEST_F(DemoDamageTest, ReadOnlyCommandsChangeNoFileOfADamagedTable) {
  // Each case spoils one part of the table, given the table's path without extension.
  struct Case {
    const char* what;
    std::function<void(const std::string& zas)> spoil;
    bool checkNamesRepair = true;  // false: a rebuild would not bring back what is lost
  };
  const std::vector<Case> cases = {
      {"memo data file missing", [](const std::string& z) { fs::remove(z + ".MDT"); }, false},
      {"memo index missing", [](const std::string& z) { fs::remove(z + ".MIX"); }},
      {"index file missing", [](const std::string& z) { fs::remove(z + ".DIX"); }},
      {"index file empty", [](const std::string& z) { WriteBytes(z + ".DIX", ""); }},
      {"dirty flag set",
       [](const std::string& z) {
         std::string b = ReadBytes(z + ".DAT");
         // h is read from bytes 5 and 6, low byte first, and the byte 20 past it is set; with
         // bytes 0x20 and 0x01, h is 288 and byte 308 is set.
         const size_t h = static_cast<uint8_t>(b[5]) | (static_cast<uint8_t>(b[6]) << 8);
         b[h + 20] = 1;
         WriteBytes(z + ".DAT", b);
       }},
      {"save copy of an interrupted rebuild",
       [](const std::string& z) { fs::copy_file(z + ".DAT", z + ".DSV"); }},
  };
  // The untouched copy lies beside Data(), not inside it, so DataFiles never sees it and each case
  // starts from the same bytes.
  const fs::path pristine = dir_.path() / "Pristine";
  fs::copy(Data(), pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Data() is rebuilt from the copy for every case, so no spoil carries over to the next.
    fs::remove_all(Data());
    fs::copy(pristine, Data(), fs::copy_options::recursive);
    c.spoil(Zas());
    // Taken after spoiling, so the damage itself is the baseline that the commands must leave as
    // it is.
    const auto before = DataFiles(Data());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", Zas()}, std::vector<std::string>{"check", Zas()},
          std::vector<std::string>{"dump", Zas()}, std::vector<std::string>{"dump", Zas(), "--index", "2"}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = RunTool(args);
      // Info may succeed on a damaged table; the only thing required of it is that it changes
      // nothing.
      if (args[0] != "info") {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Dump must always point to repair; check may leave it out where the case says a rebuild
        // would not restore what is lost.
        if (args[0] == "dump" || c.checkNamesRepair) {
          EXPECT_TRUE(Has(r.out + r.err, "lumora-tool repair")) << r.out << r.err;
        }
      }
      EXPECT_EQ(DataFiles(Data()), before);
    }
    // Levels is checked against the same baseline after all four commands have run.
    RunResult lv = Levels("3");
    EXPECT_EQ(lv.status, 1) << lv.out;
    EXPECT_TRUE(Has(lv.err, "lumora-tool repair")) << lv.err;
    EXPECT_EQ(DataFiles(Data()), before);
  }
}

}  // namespace

namespace {

// Files that are no files, and files this user may not use: every command
// names the very file and why, at once (a FIFO never blocks an open).
TEST_F(DemoDamageTest, FilesThatAreNoFilesAreNamedAndNeverBlock) {
  // Each case replaces one file of the table by a directory or a FIFO and gives the reason that
  // every command must print.
  struct Case {
    const char* ext;
    const char* kind;  // "dir" or "fifo"
    const char* says;
  };
  const std::vector<Case> cases = {
      {".DAT", "dir", "is a directory, not a file"}, {".DAT", "fifo", "is not a regular file"},
      {".DIX", "fifo", "is not a regular file"},     {".MIX", "dir", "is a directory, not a file"},
      {".DIA", "dir", "is a directory, not a file"},
  };
  const fs::path pristine = dir_.path() / "Pristine";
  fs::copy(Data(), pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.kind);
    fs::remove_all(Data());
    fs::copy(pristine, Data(), fs::copy_options::recursive);
    const std::string file = Zas() + c.ext;
    // The regular file is removed first, since neither create_directory nor mkfifo would replace
    // an existing file.
    fs::remove(file);
    if (std::string(c.kind) == "dir") fs::create_directory(file);
    else ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    const auto before = DataFiles(Data());
    // Commands that might wait for a lock get --wait 1, so a wrongly taken wait ends after about a
    // second instead of hanging the test. Repair is included and must change nothing either.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", Zas()}, std::vector<std::string>{"dump", Zas(), "--wait", "1"},
          std::vector<std::string>{"check", Zas(), "--wait", "1"},
          std::vector<std::string>{"repair", Zas()}}) {
      SCOPED_TRACE(args[0]);
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      // The message is the tool's name, the file's full path and the reason, in that order.
      EXPECT_TRUE(Has(r.err, "lumora-tool: " + file + ": " + c.says)) << r.err;
      EXPECT_EQ(DataFiles(Data()), before);
    }
    RunResult lv = Levels("3", {"--wait", "1"});
    EXPECT_EQ(lv.status, 1) << lv.out;
    EXPECT_TRUE(Has(lv.err, file + ": " + c.says)) << lv.err;
    // No waiting note means the tool judged the file before any lock wait.
    EXPECT_FALSE(Has(lv.err, "waiting")) << lv.err;
  }
}

// Runs the tool as the unprivileged user "nobody" (the superuser may read
// and write anything); env as for RunTool.
RunResult RunAsNobody(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  // setpriv sets the real and effective user and group to 65534 and drops the supplementary
  // groups; env then sets each NAME=value entry, quoted whole, before the quoted tool and
  // arguments.
  std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups env";
  for (const std::string& e : env) cmd += " " + Quote(e);
  cmd += " " + Quote(std::string(LUMORA_BIN_DIR) + "/lumora-tool");
  for (const std::string& x : args) cmd += " " + Quote(x);
  // The output files are named by process id alone, so two calls from one process must not
  // overlap.
  const std::string base = "/tmp/lumtool-nobody-" + std::to_string(getpid());
  cmd += " >" + base + ".out 2>" + base + ".err";
  const int st = std::system(cmd.c_str());
  RunResult r;
  // A tool ended by a signal gives -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadBytes(base + ".out");
  r.err = ReadBytes(base + ".err");
  fs::remove(base + ".out");
  fs::remove(base + ".err");
  return r;
}

TEST_F(DemoDamageTest, FilesThisUserMayNotUseAreNamedAsSuch) {
  // Only the superuser needs setpriv; any other user runs the tool as itself.
  const bool root = geteuid() == 0;
  if (root && std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "no setpriv to drop the superuser";
  // Chooses the runner once for every case below.
  auto run = [&](const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return root ? RunAsNobody(args, env) : RunTool(args, env);
  };
  // Everything open to everyone but what each case takes away.
  fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
  // Directories get every permission bit. Files get read and write for all but no execute bits,
  // and this replaces whatever bits they had.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    fs::permissions(e.path(), e.is_directory() ? fs::perms::all
                                               : fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read | fs::perms::group_write |
                                                     fs::perms::others_read | fs::perms::others_write);
  const fs::path agenda = Data() / "Agenda.001";
  // The agenda folder keeps full rights for its owner, while group and others may only list and
  // enter it, so no user but the owner may create a file there.
  fs::permissions(agenda, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
    std::string says;
  };
  const std::string dia = Zas() + ".DIA", dat = Zas() + ".DAT";
  // Kept so that the first case's mend can write the removed dialog file back.
  const std::string diaBytes = ReadBytes(dia);
  const std::vector<Case> cases = {
      {"dialog file missing, folder not writable", [&] { fs::remove(dia); },
       [&] { WriteBytes(dia, diaBytes); }, dia + ": cannot be created: this user may not write the folder"},
      {"dialog file not writable",
       [&] { fs::permissions(dia, fs::perms::owner_read | fs::perms::others_read); },
       [&] { fs::permissions(dia, fs::perms::all); },
       dia + ": permission denied: this user may not write it"},
      {"access table's dialog file not writable",
       [&] {
         fs::permissions((Data() / "Pristup.DIA").string(), fs::perms::owner_read | fs::perms::others_read);
       },
       [&] { fs::permissions((Data() / "Pristup.DIA").string(), fs::perms::all); },
       (Data() / "Pristup.DIA").string() + ": permission denied: this user may not write it"},
      {"data file not readable",
       [&] { fs::permissions(dat, fs::perms::owner_read | fs::perms::owner_write); },
       [&] { fs::permissions(dat, fs::perms::all); }, dat + ": permission denied: this user may not read it"},
  };
  // Cases run in order, and each is mended before the next one spoils, so every case meets
  // otherwise open files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    // Taken after the spoil, so a removed file is absent from the baseline too.
    const auto before = DataFiles(Data());
    // Cases whose message names no SkSezZas file are checked through levels alone.
    if (Has(c.says, "SkSezZas")) {  // the access table is levels' alone
      RunResult dump = run({"dump", Zas(), "--wait", "1"});
      EXPECT_EQ(dump.status, 1) << dump.err;
      EXPECT_TRUE(Has(dump.err, "lumora-tool: " + c.says)) << dump.err;
      // A permission failure must not be mistaken for another station's lock.
      EXPECT_FALSE(Has(dump.err, "locked by another station")) << dump.err;
    }
    // Same arguments as Levels("3", {"--wait", "1"}), but run as nobody when the test runs as the
    // superuser.
    RunResult lv = root ? RunAsNobody({"levels", "--data", Data().string(), "--agenda", "Agenda.001",
                                       "--card", "3", "--wait", "1"},
                                      Env())
                        : Levels("3", {"--wait", "1"});
    EXPECT_EQ(lv.status, 1) << lv.out;
    EXPECT_TRUE(Has(lv.err, c.says)) << lv.err;
    EXPECT_FALSE(Has(lv.err, "locked by another station")) << lv.err;
    EXPECT_EQ(DataFiles(Data()), before);
    c.mend();
  }
}

}  // namespace
