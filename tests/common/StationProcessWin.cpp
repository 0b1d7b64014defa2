// The Windows form of StationProcess: the station is started with
// CreateProcess, its standard input and output are pipes.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "StationProcess.h"

namespace teststation {
namespace {

// One argument as the C runtime's command line parser reads it back.
std::string Quote(const std::string& a) {
  // An argument without blanks or quotes passes as it is; an empty one is still quoted so that it
  // stays an argument.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  // Backslashes matter only before a quote, so their run is counted until the next character
  // decides.
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // Before a quote the run is doubled and one more backslash escapes the quote: x\" becomes
      // x\\\" inside the quotes.
      q.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    q += c;
  }
  q.append(slashes, '\\');
  return q + "\"";
}

}  // namespace

std::string SelfExe() {
  char buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
}

bool StationProcess::Start(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // The POSIX form names this binary /proc/self/exe; here that name is mapped to the real path.
  std::string path = exe == "/proc/self/exe" ? SelfExe() : exe;
  // Helper programs are named as on Linux: the ".exe" is added here.
  const size_t base = path.find_last_of("/\\");
  // Only a dot after the last slash or backslash counts, so a dot in a folder name does not stop
  // ".exe" from being added.
  if (path.find('.', base == std::string::npos ? 0 : base) == std::string::npos) path += ".exe";
  std::string cmd = Quote(path);
  for (const std::string& a : args) cmd += " " + Quote(a);
  std::string block;  // NAME=value\0...\0
  // With env given, the block holds this process's variables minus those whose name, up to and
  // including "=", matches an entry (compared without case), then the entries, then a closing NUL.
  // With env empty, null is passed and the station inherits the environment.
  if (!env.empty()) {
    for (char** e = _environ; *e; ++e) {
      std::string v = *e;
      bool overridden = false;
      for (const std::string& o : env)
        if (_strnicmp(v.c_str(), o.c_str(), o.find('=') + 1) == 0) overridden = true;
      if (!overridden) block += v + '\0';
    }
    for (const std::string& o : env) block += o + '\0';
    block += '\0';
  }
  HANDLE inR, inW, outR, outW;
  // Both pipes start non-inheritable; only the child's two ends are made inheritable below.
  if (!CreatePipe(&inR, &inW, nullptr, 0)) return false;
  if (!CreatePipe(&outR, &outW, nullptr, 0)) {
    CloseHandle(inR);
    CloseHandle(inW);
    return false;
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  // Standard error stays this process's own, so station messages never mix into the answers.
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  BOOL ok;
  {
    // Only the child's ends are inheritable, and only while it starts:
    // another station started meanwhile must not keep them open.
    static std::mutex mu;
    std::lock_guard<std::mutex> g(mu);
    SetHandleInformation(inR, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(outW, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ok = CreateProcessA(path.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                        block.empty() ? nullptr : block.data(), nullptr, &si, &pi);
    // The parent must close its copies of the child's ends, or the output pipe would never report
    // the station's end.
    CloseHandle(inR);
    CloseHandle(outW);
  }
  if (!ok) {
    CloseHandle(inW);
    CloseHandle(outR);
    return false;
  }
  // Only the process handle is kept, for waiting and terminating.
  CloseHandle(pi.hThread);
  proc_ = pi.hProcess;
  pid_ = static_cast<int>(pi.dwProcessId);
  to_ = inW;
  from_ = outR;
  return true;
}

bool StationProcess::Send(const std::string& cmd) {
  // Null after a failed Start, Stop or Kill.
  if (!to_) return false;
  std::string line = cmd + "\n";
  DWORD put = 0;
  return WriteFile(to_, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) && put == line.size();
}

bool StationProcess::ReceiveLine(std::string& answer, int timeoutMs, bool* timedOut) {
  if (timedOut) *timedOut = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      answer = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!answer.empty() && answer.back() == '\r') answer.pop_back();  // text mode's line end
      return true;
    }
    if (!from_) return false;
    // Peeking and sleeping 1 ms keeps the deadline; a ReadFile on an empty pipe would block past
    // it.
    DWORD avail = 0;
    if (!PeekNamedPipe(from_, nullptr, 0, nullptr, &avail, nullptr)) return false;  // the station ended
    if (avail == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        if (timedOut) *timedOut = true;
        return false;
      }
      Sleep(1);
      continue;
    }
    char tmp[512];
    DWORD n = 0;
    // Reading at most avail bytes never blocks.
    if (!ReadFile(from_, tmp, avail < sizeof tmp ? avail : sizeof tmp, &n, nullptr) || n == 0) return false;
    buf_.append(tmp, n);
  }
}

// Meant for after Kill: with a live station, ReadFile would block. A partial last line stays in
// buf_.
std::vector<std::string> StationProcess::Drain() {
  char tmp[4096];
  DWORD n = 0;
  while (from_ && ReadFile(from_, tmp, sizeof tmp, &n, nullptr) && n > 0) buf_.append(tmp, n);
  std::vector<std::string> lines;
  size_t nl;
  while ((nl = buf_.find('\n')) != std::string::npos) {
    lines.push_back(buf_.substr(0, nl));
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    buf_.erase(0, nl + 1);
  }
  return lines;
}

int StationProcess::Stop() {
  // Closing the input first lets a station that exits at end of input end by itself.
  if (to_) {
    CloseHandle(to_);
    to_ = nullptr;
  }
  int status = -1;
  if (proc_) {
    // Five seconds, then it is terminated and -1 is returned instead of its exit code.
    if (WaitForSingleObject(proc_, 5000) != WAIT_OBJECT_0) {
      TerminateProcess(proc_, 1);
      WaitForSingleObject(proc_, INFINITE);
    } else {
      DWORD code = 0;
      GetExitCodeProcess(proc_, &code);
      status = static_cast<int>(code);
    }
    CloseHandle(proc_);
    proc_ = nullptr;
    pid_ = -1;
  }
  if (from_) {
    CloseHandle(from_);
    from_ = nullptr;
  }
  return status;
}

void StationProcess::Kill() {
  // The output pipe stays open so Drain can still read it; Stop closes it.
  if (proc_) {
    TerminateProcess(proc_, 1);
    WaitForSingleObject(proc_, INFINITE);
    CloseHandle(proc_);
    proc_ = nullptr;
    pid_ = -1;
  }
  if (to_) {
    CloseHandle(to_);
    to_ = nullptr;
  }
}

}  // namespace teststation
