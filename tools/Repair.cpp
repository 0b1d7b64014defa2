// lumora-tool repair: the first open of a table as the viewer does it, alone,
// so that a dirty table, a damaged index or an interrupted rebuild is
// rebuilt; then the check of the result.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Platform.h"
#include "TableInspect.h"
#include "ToolUtil.h"

namespace tool {
namespace {

constexpr TBFTable kTable = 0;

// Progress of a rebuild as the table layer reports it: overall(phases) once,
// then per phase overall(steps) and phase(number), then phase(step) per
// step. On a terminal a bar redrawn in place; otherwise one line per phase.
class TProgress {
 public:
  TProgress() : tty_(isatty(2) != 0) {}
  void Start(const std::string& file, int indexes) {
    Finish();
    file_ = file;
    indexes_ = indexes;
    phases_ = -1;
  }
  void Overall(int v) {
    if (phases_ < 0) {
      phases_ = v;
    } else {
      steps_ = v;
      expectPhase_ = true;
    }
  }
  void Phase(int v) {
    if (expectPhase_) {
      Finish();
      expectPhase_ = false;
      phase_ = v;
      shown_ = -1;
      label_ = ToUtf8(file_) + ": " +
               (v == 1 ? std::string("copying records") : "index " + std::to_string(v - 2)) + " (phase " +
               std::to_string(v) + " of " + std::to_string(phases_) + ")";
      if (!tty_) std::fprintf(stderr, "lumora-tool: %s\n", label_.c_str());
      Draw(0);
      return;
    }
    Draw(steps_ > 0 ? static_cast<int>(int64_t{v} * 100 / steps_) : 100);
  }
  void Finish() {
    if (phase_ > 0) Draw(100);
    if (open_) std::fputc('\n', stderr);
    open_ = false;
    phase_ = 0;
  }

 private:
  void Draw(int pct) {
    if (!tty_ || pct == shown_) return;
    shown_ = pct;
    const int filled = pct / 5;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(),
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(20 - filled), ' ').c_str(), pct);
    open_ = true;
  }
  bool tty_;
  bool open_ = false, expectPhase_ = false;
  int phases_ = -1, steps_ = 0, phase_ = 0, shown_ = -1, indexes_ = 0;
  std::string file_, label_;
};

std::string ReadText(const std::string& cpFile) {
  std::ifstream in(plat::NativePath(cpFile), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records a rebuild logged: it writes its log anew when it meets the first.
int DuplicatesLogged(const std::string& before, const std::string& after) {
  if (after == before) return 0;
  int n = 0;
  for (size_t at = after.find("Found duplicate key #"); at != std::string::npos;
       at = after.find("Found duplicate key #", at + 1))
    ++n;
  return n;
}

// The file is open somewhere else (another station, Vexal, a viewer).
bool InUse(const std::string& cpFile) {
  if (!plat::FileExists(cpFile)) return false;
  plat::Handle h = plat::FileOpen(cpFile, true, false);
  if (h != plat::kInvalidHandle) {
    plat::FileClose(h);
    return false;
  }
  const uint32_t err = plat::GetLastError();
  return err == plat::kErrSharingViolation || err == plat::kErrLockViolation;
}

}  // namespace

int RepairMain(int argc, char** argv) {
  TArgs a = TArgs::Parse(argc, argv, 2);
  if (std::string p = ArgsProblem(a, 1, {}, "TABLE"); !p.empty()) return UsageError("repair", p);
  const std::string name = TableName(a.words[0]);
  if (!CheckTableName(name)) return 1;
  // Alone or not at all: a rebuild moves the data file aside.
  for (const TFilerExtSet* ext : {&kFilerExtMain, &kFilerExtMemo}) {
    for (int which : {0, 1}) {
      const std::string file = TableFile(name, ext->ext[which]);
      if (InUse(file)) {
        ReportError(
            plat::NativePath(file) +
            ": the table is open in another program or station; close it everywhere and repair again");
        return 1;
      }
    }
  }
  TRawTable before;
  std::string errFile;
  const bool readBefore = ReadRawTable(name, before, errFile);
  FilerReset();
  const std::string logs[2] = {TableFile(name, kFilerExtMain.ext[4]), TableFile(name, kFilerExtMemo.ext[4])};
  const std::string logsBefore[2] = {ReadText(logs[0]), ReadText(logs[1])};

  // Shared mode, as the viewer opens it: the dialog files stay as they are.
  if (BFInit(2, 1) != 0) {
    ReportEngineError(TableFile(name, "DAT"), FilerError, FilerOsError, "cannot start the table layer");
    return 1;
  }
  bool rebuilt[2] = {false, false};
  int r = 0;
  {
    TLayerSession session(0, [](TBFTable) { return true; });
    TProgress progress;
    // Nobody else has the table open, so nothing should be waited for; if
    // something is after all, give up at once. A rebuild runs to its end.
    bool waiting = false;
    BFAbortHook = [&] { return waiting; };
    BFWaitEndHook = [&] { waiting = false; };
    FilerLockGiveUpHook = nullptr;
    BFEventHook = [&](int kind, TBFTable t, uint8_t f) {
      if (kind == kBFEvWait) waiting = true;
      if (kind == kBFEvRebuild) {
        rebuilt[f != 0] = true;
        ReportError("repairing " +
                    plat::NativePath(TableFile(name, (f == 0 ? kFilerExtMain : kFilerExtMemo).ext[0])) +
                    ": " + RebuildReason(BFTableName(t), f == 1));
        progress.Start(TableFile(name, (f == 0 ? kFilerExtMain : kFilerExtMemo).ext[0]), 0);
      }
      return false;
    };
    BFRebuildEndHook = [&] { progress.Finish(); };
    BFProgressHook.overall = [&](int v) { progress.Overall(v); };
    BFProgressHook.phase = [&](int v) { progress.Phase(v); };
    BFAssign(kTable, name, nullptr);
    r = BFOpen(kTable);
    progress.Finish();
    BFRebuildEndHook = nullptr;
    BFWaitEndHook = nullptr;
    BFProgressHook = {};
    if (r != 0) {
      const int32_t code = FilerError;
      const uint16_t os = FilerOsError;
      const TOpenFailure f = DescribeOpenFailure(name, r == -2, code, os, "repair");
      ReportEngineError(f.file, f.code, f.os, "cannot repair the table: " + f.text);
    } else {
      BFClose(kTable);
    }
  }
  BFDone();
  if (r != 0) return 1;

  for (int f = 0; f < 2; ++f) {
    if (!rebuilt[f]) continue;
    TRawTable after;
    ReadRawTableOf(name, f == 1, after, errFile);
    FilerReset();
    const int dups = DuplicatesLogged(logsBefore[f], ReadText(logs[f]));
    std::string line = ToUtf8(after.dataFile) + ": rebuilt; " +
                       std::to_string(after.numUsed - after.numFree) + " records kept";
    if (f == 0 && readBefore) line += ", " + std::to_string(before.numFree) + " deleted slots dropped";
    if (dups > 0)
      line += ", " + std::to_string(dups) + " records with a duplicate key dropped and logged to " +
              ToUtf8(logs[f]);
    Out(line + "\n");
  }
  if (!rebuilt[0] && !rebuilt[1])
    Out(ToUtf8(TableFile(name, "DAT")) + ": nothing to repair; the table opens as it is\n");
  FinishOutput();
  // The result must be sound.
  std::string cmd = "check", table = a.words[0];
  char* checkArgv[] = {argv[0], cmd.data(), table.data(), nullptr};
  return CheckMain(3, checkArgv);
}

}  // namespace tool
