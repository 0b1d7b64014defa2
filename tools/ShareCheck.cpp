// share-check DIR: proves in a scratch folder inside DIR what several stations
// rely on -- share modes, byte-range locks that exclude another process, reads
// refused over a range another process locked, change marks that a second
// station sees -- and warns about mount options known to break that.
#include "ShareCheck.h"

#ifdef _WIN32
#include <windows.h>
#undef far  // old 16-bit keywords windows.h still defines
#undef near
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "Filer.h"
#include "Platform.h"
#include "ToolUtil.h"

namespace sharecheck {

namespace {

// ---- mountinfo -------------------------------------------------------------

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view s) {
  // Decodes each backslash followed by three octal digits into one byte and copies every other
  // byte unchanged; the first digit is limited to 0–3 so the value stays within a byte, e.g.
  // "\040" becomes (0*64 + 4*8 + 0) = 32, a blank.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      // Skips the three digits just consumed; the loop's own increment moves past the backslash.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on single spaces only, dropping empty pieces so runs of blanks yield no empty fields;
// blanks inside paths are escaped in mountinfo, so they never split a field.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The root mount holds every absolute path; any other mount point must be followed by the end of
// the path or a '/', so "/mnt/a" contains "/mnt/a/x" but not "/mnt/ab".
bool UnderMount(const std::string& path, const std::string& mp) {
  if (mp == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mp.size(), mp) != 0) return false;
  return path.size() == mp.size() || path[mp.size()] == '/';
}

// Value of key=value in a comma list; "" with found=true for a bare key.
std::optional<std::string> Option(const std::string& opts, std::string_view key) {
  std::stringstream ss(opts);
  std::string item;
  std::optional<std::string> found;
  // The loop does not stop at a match, so the last occurrence of a key wins: in
  // "cache=loose,cache=strict" the key cache yields "strict".
  while (std::getline(ss, item, ',')) {
    size_t eq = item.find('=');
    std::string k = item.substr(0, eq);
    if (k == key) found = eq == std::string::npos ? std::string() : item.substr(eq + 1);
  }
  return found;
}

// Super-block options are consulted first; the per-mount options are searched only when the key is
// absent there.
std::optional<std::string> AnyOption(const MountInfo& m, std::string_view key) {
  if (auto v = Option(m.superOptions, key)) return v;
  return Option(m.mountOptions, key);
}

}  // namespace

// Returns the mount whose point is the longest prefix of path; lines that cannot be parsed or do
// not contain path are skipped, and an empty text yields no result.
std::optional<MountInfo> FindMount(std::string_view text, const std::string& path) {
  std::optional<MountInfo> best;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    // When the last line has no newline, eol is text.size() and pos passes the end, which ends the
    // loop.
    pos = eol + 1;
    auto f = SplitBlanks(line);
    // ID parent dev root mountpoint options [optional...] - fstype source superopts
    size_t sep = 0;
    // The optional fields start at index 6 and vary in number, so the "-" separator is searched
    // for; a line with fewer than seven fields or no separator leaves sep at 0 and is skipped.
    for (size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        sep = i;
        break;
      }
    }
    if (sep == 0 || f.size() < sep + 3) continue;
    MountInfo m;
    m.mountPoint = Unescape(f[4]);
    m.mountOptions = std::string(f[5]);
    m.fsType = std::string(f[sep + 1]);
    m.source = Unescape(f[sep + 2]);
    m.superOptions = sep + 3 < f.size() ? std::string(f[sep + 3]) : std::string();
    if (!UnderMount(path, m.mountPoint)) continue;
    // The >= lets a later line with an equally long mount point replace an earlier one, so the
    // last of several mounts stacked on one point is chosen.
    if (!best || m.mountPoint.size() >= best->mountPoint.size()) best = std::move(m);
  }
  return best;
}

std::vector<Finding> JudgeMount(const MountInfo& m) {
  std::vector<Finding> out;
  const std::string where = m.fsType + " " + m.source + " on " + m.mountPoint;
  const std::string& t = m.fsType;
  // Each cifs option problem adds its own warning; the single Ok finding is added only when none
  // was found.
  if (t == "cifs" || t == "smb3") {
    bool fine = true;
    if (AnyOption(m, "nobrl")) {
      out.push_back({Level::Warning, "cifs locks",
                     "mounted with nobrl: byte-range locks stay on this machine and Windows "
                     "stations never see them; remount without nobrl"});
      fine = false;
    }
    // A bare "cache" key yields an empty value, which is neither "none" nor "strict" and so is
    // warned about as well.
    if (auto c = AnyOption(m, "cache"); c && *c != "none" && *c != "strict") {
      out.push_back({Level::Warning, "cifs cache",
                     "cache=" + *c +
                         " lets this machine serve a stale dialog file while another "
                         "station changed it; remount with cache=strict or cache=none"});
      fine = false;
    }
    if (AnyOption(m, "forcedirectio") || AnyOption(m, "directio")) {
      // Same as cache=none: fine.
    }
    if (fine) out.push_back({Level::Ok, "file system", where + " (locks go to the server)"});
  } else if (t == "nfs" || t == "nfs4") {
    bool fine = true;
    if (AnyOption(m, "nolock")) {
      out.push_back({Level::Warning, "nfs locks",
                     "mounted with nolock: locks stay on this machine and other machines never "
                     "see them; remount without nolock (and run the lock service)"});
      fine = false;
    }
    if (auto l = AnyOption(m, "local_lock"); l && *l != "none") {
      out.push_back({Level::Warning, "nfs locks",
                     "local_lock=" + *l +
                         ": those locks stay on this machine; remount with "
                         "local_lock=none"});
      fine = false;
    }
    // Only the dialog file is locked, and a lock revalidates and flushes only
    // the locked file: table data may be read from a cache seconds old, or
    // written to the server after the change marks. noac makes attributes
    // uncached and writes synchronous.
    auto actimeo = AnyOption(m, "actimeo");
    // Coherence needs either noac alone, or actimeo=0 together with sync; actimeo=0 without sync
    // still produces the cache warning.
    bool coherent = AnyOption(m, "noac") || (actimeo && *actimeo == "0" && AnyOption(m, "sync"));
    if (!coherent) {
      out.push_back({Level::Warning, "nfs cache",
                     "client caching can let a station read table data another station changed "
                     "seconds ago; remount with noac"});
      fine = false;
    }
    if (fine) out.push_back({Level::Ok, "file system", where + " (locks go to the server)"});
  } else if (t == "ext2" || t == "ext3" || t == "ext4" || t == "xfs" || t == "btrfs" || t == "tmpfs" ||
             t == "zfs" || t == "f2fs" || t == "overlay" || t == "jfs" || t == "reiserfs") {
    out.push_back({Level::Ok, "file system",
                   where + " (local disk: other machines reach it only through a file server here)"});
  } else {
    // File systems not listed above get a warning instead of a failure, since the process checks
    // below still run and prove locking between processes of this machine.
    out.push_back({Level::Warning, "file system",
                   where + ": not known whether its locks reach other machines; the checks "
                           "below prove them only between processes of this machine"});
  }
  return out;
}

namespace {

// ---- the second station ----------------------------------------------------

// A child process running "share-check --station", driven over pipes one
// command line at a time, one answer line each.
#ifdef _WIN32
// The Windows form: CreateProcess with pipes as standard input and output.
class Station {
 public:
  // Creates two anonymous pipes, one for each direction, and hands the child its reading end of
  // one and its writing end of the other as standard input and output; error output is shared with
  // this process.
  bool Start() {
    HANDLE inR, inW, outR, outW;
    if (!CreatePipe(&inR, &inW, nullptr, 0)) return false;
    if (!CreatePipe(&outR, &outW, nullptr, 0)) {
      CloseHandle(inR);
      CloseHandle(inW);
      return false;
    }
    // The pipes are created without inheritable handles; only the two ends the child uses are made
    // inheritable, so the child does not keep this side's ends open and end-of-file still reaches
    // both sides.
    SetHandleInformation(inR, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(outW, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    char exe[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string cmd = "\"" + std::string(exe, n) + "\" share-check --station";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inR;
    si.hStdOutput = outW;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessA(exe, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The child holds its own copies of these ends once it is created, so the parent closes them
    // whether or not creation succeeded.
    CloseHandle(inR);
    CloseHandle(outW);
    if (!ok) {
      CloseHandle(inW);
      CloseHandle(outR);
      return false;
    }
    CloseHandle(pi.hThread);
    proc_ = pi.hProcess;
    toChild_ = inW;
    fromChild_ = outR;
    return true;
  }

  // The answer line, or "" when the station died or did not answer in time.
  std::string Call(const std::string& cmd, int timeoutMs = 15000) {
    if (!toChild_) return {};
    std::string line = cmd + "\n";
    DWORD put = 0;
    if (!WriteFile(toChild_, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) ||
        put != line.size())
      return {};
    const DWORD start = GetTickCount();
    for (;;) {
      // Bytes that arrive after the first newline stay in buf_ for the next call, so each call
      // consumes exactly one answer line.
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        return answer;
      }
      DWORD avail = 0;
      if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &avail, nullptr)) return {};
      if (avail == 0) {
        // Unsigned subtraction of tick counts still gives the elapsed time when the counter wraps.
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return {};
        Sleep(1);
        continue;
      }
      char tmp[256];
      DWORD n = 0;
      if (!ReadFile(fromChild_, tmp, avail < sizeof tmp ? avail : sizeof tmp, &n, nullptr) || n == 0)
        return {};
      buf_.append(tmp, n);
    }
  }

  // Closing the command pipe ends the station's input loop; the process then gets 2 seconds to
  // exit before it is terminated.
  ~Station() {
    if (toChild_) CloseHandle(toChild_);
    if (fromChild_) CloseHandle(fromChild_);
    if (proc_) {
      if (WaitForSingleObject(proc_, 2000) != WAIT_OBJECT_0) TerminateProcess(proc_, 1);
      CloseHandle(proc_);
    }
  }

 private:
  HANDLE proc_ = nullptr;
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  std::string buf_;
};
#else
class Station {
 public:
  bool Start() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const char* argv[] = {"lumora-tool", "share-check", "--station", nullptr};
      // The same program is run again through /proc/self/exe with "share-check --station" as
      // arguments 1 and 2; if exec fails the child exits with 127, and the first Call then reads
      // end-of-file and returns "".
      execv("/proc/self/exe", const_cast<char* const*>(argv));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    return true;
  }

  // The answer line, or "" when the station died or did not answer in time.
  std::string Call(const std::string& cmd, int timeoutMs = 15000) {
    if (toChild_ < 0) return {};
    std::string line = cmd + "\n";
    if (::write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      pollfd p{fromChild_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return {};
      char tmp[256];
      ssize_t n = ::read(fromChild_, tmp, sizeof tmp);
      if (n <= 0) return {};
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // Closing the child's standard input ends its getline loop; the child is then polled for up to
  // 100 × 20 ms = 2 s and killed if it has not exited, and reaped in either case.
  ~Station() {
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    if (pid_ > 0) {
      for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(20000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buf_;
};
#endif

// Builds the "ok N" / "err N" answer line that the checks later match by prefix.
std::string Answer(bool ok, uint32_t value) { return (ok ? "ok " : "err ") + std::to_string(value); }

// ---- the engine side: one small table shared by both processes ----------------

TFileBlock* gFb = nullptr;

// Flipping the sign bit and writing the bytes most significant first makes bytewise key order
// match signed integer order: -1 becomes 7F FF FF FF and 1 becomes 80 00 00 01, so -1 sorts first.
TKeyStr IdKey(int32_t id) {
  uint32_t u = static_cast<uint32_t>(id) ^ 0x80000000u;
  char b[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
               static_cast<char>(u)};
  return TKeyStr(std::string_view(b, 4));
}

void CreateTable(const std::string& name) {
  // One long integer field and one 20-character text field, with a single index over field 0.
  TFieldDef f[2] = {FilerFieldDef("ID", 'L'), FilerFieldDef("TEXT", 'C', 20)};
  TIndexDef k[1] = {FilerIndexDef({0}, false)};
  uint8_t memo = 0;
  FilerExt = kFilerExtMain;
  FbCreate(name, 2, f, 0, k, 1, memo);
}

TFileBlock* OpenTable(const std::string& name) {
  FilerExt = kFilerExtMain;
  return FbOpen(name, false, true, false, false);
}

// The append and key insert run under the table lock; their outcome is saved before unlocking and
// restored afterwards, so a failed append reports its own error instead of the unlock's result.
bool AppendId(TFileBlock* fb, int32_t id) {
  FbLock(fb);
  if (!FilerOk) return false;
  std::vector<uint8_t> rec(static_cast<size_t>(fb->recLen()), 0);
  std::memcpy(&rec[4], &id, 4);
  int32_t n = FbAddRec(fb, rec.data());
  // The key goes into index 1 for the record number the append returned, and only when the append
  // succeeded.
  if (FilerOk) FbAddKey(fb, 1, n, IdKey(id));
  bool ok = FilerOk;
  int32_t err = FilerError;
  FbUnlock(fb);
  if (!ok) {
    FilerOk = false;
    FilerError = err;
  }
  return FilerOk;
}

// True only when the engine reported no error and the key lookup gave a record number above zero.
bool FindId(TFileBlock* fb, int32_t id) {
  TKeyStr k = IdKey(id);
  int32_t rec = 0;
  FbFindKey(fb, 1, rec, 0, k);
  return FilerOk && rec > 0;
}

// Runs one engine command inside the station against the table shared with the parent; fbopen must
// come first, as every other command needs gFb.
std::string EngineStep(const std::string& cmd, const std::string& name, int32_t arg) {
  auto fail = [] { return "err " + std::to_string(FilerError); };
  if (cmd == "fbopen") {
    if (!FilerInitialized()) FilerInit(2, 10);
    if (FilerOk) gFb = OpenTable(name);
    return FilerOk ? std::string("ok 0") : fail();
  }
  // Any command other than those tested below, fbclose included, closes the table and shuts the
  // engine down.
  if (!gFb) return "err 10445";
  if (cmd == "fbappend") return AppendId(gFb, arg) ? std::string("ok 0") : fail();
  if (cmd == "fbcount") {
    int32_t n = FbUsedRecs(gFb);
    return FilerOk ? "ok " + std::to_string(n) : fail();
  }
  if (cmd == "fbchanged") {
    bool c = FbKeyChanged(gFb, arg);
    return FilerOk ? std::string(c ? "ok 1" : "ok 0") : fail();
  }
  if (cmd == "fbfind") return FindId(gFb, arg) ? std::string("ok 1") : fail();
  FbClose(gFb);
  gFb = nullptr;
  FilerDone();
  return FilerOk ? std::string("ok 0") : fail();
}

// The station's command loop. Handles are plain numbers; paths come last on
// the line so they may hold blanks.
int RunStation() {
  std::string line;
  // Each input line produces exactly one output line, and std::endl flushes it so the parent's
  // Call sees it at once.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string reply;
    if (cmd == "open") {
      int shared = 0, ro = 0;
      in >> shared >> ro;
      std::string path;
      std::getline(in >> std::ws, path);
      // The handle goes back to the parent as a plain number, and later commands on this line's
      // protocol pass it back as an integer.
      plat::Handle h = plat::FileOpen(path, ro != 0, shared != 0);
      reply = h == plat::kInvalidHandle ? Answer(false, plat::GetLastError())
                                        : Answer(true, static_cast<uint32_t>(h));
    } else if (cmd == "close") {
      int h = -1;
      in >> h;
      bool ok = plat::FileClose(h);
      reply = Answer(ok, ok ? 0 : plat::GetLastError());
    } else if (cmd == "lock" || cmd == "unlock") {
      int h = -1;
      uint32_t off = 0, len = 0;
      in >> h >> off >> len;
      bool ok = cmd == "lock" ? plat::LockRegion(h, off, len) : plat::UnlockRegion(h, off, len);
      reply = Answer(ok, ok ? 0 : plat::GetLastError());
    } else if (cmd == "read") {
      int h = -1;
      uint32_t off = 0, len = 0;
      in >> h >> off >> len;
      // One byte more than requested keeps the buffer non-empty when len is 0; a successful read
      // answers with the number of bytes read.
      std::vector<char> buf(len + 1);
      uint32_t got = 0;
      bool ok = plat::FileReadAt(h, off, buf.data(), len, &got);
      reply = Answer(ok, ok ? got : plat::GetLastError());
    } else if (cmd == "fbopen" || cmd == "fbappend" || cmd == "fbcount" || cmd == "fbchanged" ||
               cmd == "fbfind" || cmd == "fbclose") {
      int32_t arg = 0;
      std::string name;
      // The table name is read as the rest of the line so it may hold blanks; the other engine
      // commands take one integer argument.
      if (cmd == "fbopen") std::getline(in >> std::ws, name);
      else in >> arg;
      reply = EngineStep(cmd, name, arg);
    } else if (cmd == "ping") {
      reply = "ok 0";
    } else if (cmd == "quit") {
      // quit answers before returning so the parent's Call receives a line instead of end-of-file.
      std::cout << "ok 0" << std::endl;
      return 0;
    } else {
      reply = "err 87";
    }
    std::cout << reply << std::endl;
  }
  return 0;
}

// ---- the checks --------------------------------------------------------------

struct Report {
  std::vector<Finding> findings;
  void Add(Level l, std::string check, std::string detail) {
    findings.push_back({l, std::move(check), std::move(detail)});
  }
};

// A prefix test: rfind from position 0 matches only at the start of the answer.
bool Is(const std::string& answer, const char* want) { return answer.rfind(want, 0) == 0; }

std::string OsText(const std::string& answer) {
  if (answer.empty()) return "the second process did not answer";
  return answer;
}

// Skips the three characters of "ok " to parse the number that follows; it is used only on answers
// already checked to start with "ok ".
int HandleOf(const std::string& answer) { return std::atoi(answer.c_str() + 3); }

// This process keeps the file open shared while the station first opens it shared, which must
// succeed, and then exclusively, which must be refused.
void CheckShareModes(Station& st, const std::string& file, Report& r) {
  const char* name = "share modes";
  plat::Handle h = plat::FileOpen(file, false, true);
  if (h == plat::kInvalidHandle) {
    r.Add(Level::Failed, name,
          "cannot open a scratch file shared (error " + std::to_string(plat::GetLastError()) +
              "); check write rights on the folder");
    return;
  }
  std::string a = st.Call("open 1 0 " + file);
  bool sharedOk = Is(a, "ok ");
  if (sharedOk) st.Call("close " + std::to_string(HandleOf(a)));
  std::string b = st.Call("open 0 0 " + file);
  bool exclRefused = Is(b, "err ");
  // An exclusive open that succeeded anyway is closed again so the station holds no stray handle.
  if (!exclRefused && Is(b, "ok ")) st.Call("close " + std::to_string(HandleOf(b)));
  plat::FileClose(h);
  if (!sharedOk) {
    r.Add(Level::Failed, name,
          "a second process cannot open a file another one has open shared (" + OsText(a) +
              "); stations could not work side by side");
  } else if (!exclRefused) {
    r.Add(Level::Failed, name,
          "a second process opened exclusively a file another one has open; exclusive "
          "opens (rebuild, single-user work) would not keep other stations out");
  } else {
    r.Add(Level::Ok, name, "shared opens coexist, an exclusive open is refused");
  }
}

// This process locks bytes 8–11 and one byte far past the 64-byte end of the file; the station
// then tries the same range, an overlapping range 10–17 and the far byte, which must all be
// refused, and the free range 0–3, which must be granted.
void CheckLocks(Station& st, const std::string& file, Report& r) {
  const char* lname = "byte-range locks";
  const char* rname = "locked reads";
  plat::Handle h = plat::FileOpen(file, false, true);
  if (h == plat::kInvalidHandle) {
    r.Add(Level::Failed, lname, "cannot open the scratch file shared");
    return;
  }
  std::string o = st.Call("open 1 0 " + file);
  if (!Is(o, "ok ")) {
    plat::FileClose(h);
    r.Add(Level::Failed, lname, "the second process cannot open the scratch file (" + OsText(o) + ")");
    return;
  }
  std::string sh = std::to_string(HandleOf(o));
  // A range inside the file, and a presence byte far beyond its end as the
  // dialog file uses them.
  const uint32_t far = 0x7FFFFFFFu - 7;
  bool mine = plat::LockRegion(h, 8, 4) && plat::LockRegion(h, far, 1);
  std::string inside = st.Call("lock " + sh + " 8 4");
  std::string overlap = st.Call("lock " + sh + " 10 8");
  std::string beyond = st.Call("lock " + sh + " " + std::to_string(far) + " 1");
  std::string beside = st.Call("lock " + sh + " 0 4");
  // The station reads the locked range and the free range, and after this process releases 8–11 it
  // must be able to lock that range itself.
  std::string readLocked = st.Call("read " + sh + " 8 4");
  std::string readFree = st.Call("read " + sh + " 0 4");
  bool released = plat::UnlockRegion(h, 8, 4);
  std::string after = released ? st.Call("lock " + sh + " 8 4") : std::string();
  if (!mine) {
    r.Add(Level::Failed, lname,
          "cannot lock a byte range (error " + std::to_string(plat::GetLastError()) +
              "); the file system gives no byte-range locks");
  } else if (!Is(inside, "err ") || !Is(overlap, "err ") || !Is(beyond, "err ")) {
    r.Add(Level::Failed, lname,
          "a second process took a byte range another process holds; stations would "
          "write over each other (check lock support of the mount)");
  } else if (!Is(beside, "ok ") || !Is(after, "ok ")) {
    r.Add(Level::Failed, lname,
          "a free byte range could not be locked by a second process (" + OsText(beside) + " / " +
              OsText(after) + ")");
  } else {
    r.Add(Level::Ok, lname, "a range held by one process is refused to another, also beyond the end");
  }
  if (!mine) {
    r.Add(Level::Failed, rname, "not checked: no byte-range locks");
  } else if (!Is(readFree, "ok ")) {
    r.Add(Level::Failed, rname,
          "the second process cannot read an unlocked range (" + OsText(readFree) + ")");
  } else if (!Is(readLocked, "err ")) {
    r.Add(Level::Failed, rname,
          "the second process read a range another process holds locked; records "
          "another program locks would be read half written");
  } else {
    r.Add(Level::Ok, rname, "reading a range another process locked is refused");
  }
  // Closing the station's handle also drops the locks it took on 0–3 and 8–11.
  st.Call("close " + sh);
  plat::FileClose(h);
}

// Two stations on one table: what one appends, the other must see at its
// next read -- from the file, not from a cache of its own machine.
void CheckChangeMarks(Station& st, const std::string& scratch, Report& r) {
  const char* name = "change marks";
  const std::string table = scratch + "/SHARE";
  auto engineFail = [&](const std::string& what) {
    r.Add(Level::Failed, name, what + " (engine error " + std::to_string(FilerError) + ")");
  };
  // The order of steps matters: this side reads the record count first so it holds cached headers,
  // then the station appends id 1, and this side must both see the change flag and find the
  // record; then the roles are swapped with id 2.
  FilerInit(2, 10);
  if (!FilerOk) return engineFail("cannot start the engine");
  CreateTable(table);
  TFileBlock* fb = FilerOk ? OpenTable(table) : nullptr;
  if (!FilerOk) {
    engineFail("cannot create and open a table shared");
    FilerDone();
    return;
  }
  std::string opened = st.Call("fbopen " + table);
  int32_t before = FbUsedRecs(fb);  // reads and caches the headers
  bool mineOk = FilerOk && before == 0;
  std::string appended = Is(opened, "ok ") ? st.Call("fbappend 1") : std::string();
  bool flagged = FbKeyChanged(fb, 1);
  int32_t after = FbUsedRecs(fb);
  bool seen = FilerOk && after == 1 && FindId(fb, 1);
  bool back = AppendId(fb, 2);
  std::string otherFlag = st.Call("fbchanged 1");
  std::string otherCount = st.Call("fbcount");
  std::string otherFind = st.Call("fbfind 2");
  st.Call("fbclose");
  FbClose(fb);
  FilerDone();
  // Failures are judged in order: setup first, then stale data, then the change flag, so a flag
  // failure is reported only when both sides saw each other's records.
  if (!Is(opened, "ok ") || !mineOk || !Is(appended, "ok ") || !back) {
    r.Add(Level::Failed, name,
          "two stations cannot work on one table here (" + OsText(opened) + " / " + OsText(appended) +
              "); see the checks above");
  } else if (!seen || otherCount != "ok 2" || !Is(otherFind, "ok 1")) {
    r.Add(Level::Failed, name,
          "a record one station appended was not seen by the other; the client serves stale "
          "file data (remount with cache=strict, or without client caching)");
  } else if (!flagged || otherFlag != "ok 1") {
    r.Add(Level::Failed, name, "another station's change was not announced in the dialog file");
  } else {
    r.Add(Level::Ok, name, "what one station appends the other sees at its next read");
  }
}

}  // namespace

// Runs as the station when argv[2] is "--station"; otherwise argv[2] must be the one folder to
// check, and any further argument is a usage error.
int ShareCheckMain(int argc, char** argv) {
  // A second process that dies must not take this one with it.
#ifndef _WIN32
  signal(SIGPIPE, SIG_IGN);
#endif
  // The station path is tested before the argument count, so the child's fixed argv of three words
  // always reaches RunStation.
  if (argc >= 3 && std::strcmp(argv[2], "--station") == 0) return RunStation();
  if (argc != 3 || argv[2][0] == '\0')
    return tool::UsageError("share-check",
                            argc < 3 || argv[2][0] == '\0' ? "DIR is missing" : "unexpected argument");
  namespace fs = std::filesystem;
  std::error_code ec;
  // canonical resolves links and relative parts so the path can be matched against the absolute
  // mount points in mountinfo.
  fs::path dir = fs::canonical(argv[2], ec);
  if (ec || !fs::is_directory(dir, ec))
    return tool::UsageError("share-check", std::string(argv[2]) + " is not a folder");
  Report report;

  // Where /proc/self/mountinfo does not exist, the text is empty, FindMount finds nothing and a
  // warning is reported.
  std::ifstream mi("/proc/self/mountinfo");
  std::stringstream text;
  text << mi.rdbuf();
  if (auto m = FindMount(text.str(), dir.string())) {
    for (auto& f : JudgeMount(*m)) report.findings.push_back(std::move(f));
  } else {
    report.Add(Level::Warning, "file system", "cannot tell from /proc/self/mountinfo");
  }

  // The process id in the scratch folder's name keeps two runs in one folder apart.
  fs::path scratch = dir / ("lumora-share-check." + std::to_string(
#ifdef _WIN32
                                                        GetCurrentProcessId()
#else
                                                        getpid()
#endif
                                                            ));
  const std::string scratchName = plat::Utf8ToCp1250(scratch.string());
  if (!plat::CreateDir(scratchName)) {
    report.Add(Level::Failed, "scratch folder",
               "cannot create " + scratch.string() + " (error " + std::to_string(plat::GetLastError()) +
                   "); stations need write rights here");
  } else {
    const std::string file = scratchName + "/share.tst";
    plat::Handle h = plat::FileCreate(file);
    uint32_t wrote = 0;
    // 64 zero bytes make the ranges 0–3 and 8–11 used by CheckLocks lie inside the file.
    char zeros[64] = {};
    bool made =
        h != plat::kInvalidHandle && plat::FileWrite(h, zeros, sizeof zeros, &wrote) && wrote == sizeof zeros;
    if (h != plat::kInvalidHandle) plat::FileClose(h);
    Station st;
    if (!made) {
      report.Add(Level::Failed, "scratch file", "cannot create and write a file in the folder");
    } else if (!st.Start() || !Is(st.Call("ping"), "ok ")) {
      report.Add(Level::Failed, "second process", "cannot start a second process for the checks");
    } else {
      CheckShareModes(st, file, report);
      CheckLocks(st, file, report);
      CheckChangeMarks(st, scratchName, report);
      st.Call("quit");
    }
  }
  // The error code is ignored; removal is attempted whatever the checks found.
  fs::remove_all(scratch, ec);

  bool failed = false;
  for (const auto& f : report.findings) {
    // Warnings are printed but only FAILED findings set the exit status to 1.
    const char* tag = f.level == Level::Ok ? "ok" : f.level == Level::Warning ? "WARNING" : "FAILED";
    failed = failed || f.level == Level::Failed;
    std::printf("%-8s %-17s %s\n", tag, f.check.c_str(), f.detail.c_str());
  }
  return failed ? 1 : 0;
}

}  // namespace sharecheck
