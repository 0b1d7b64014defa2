// A second station for multi-station tests: a helper program (or the test
// binary itself) started as a real child process and driven over pipes, one
// command line in, one answer line out. Answers start with "ok" or "err".
// Shared by the test folders; each adds tests/common to its include path.
#pragma once

#ifdef _WIN32
// The Windows form (tests/common/StationProcessWin.cpp, compiled into each
// test program of the Windows build): CreateProcess with the pipes as
// standard input and output; the same interface and answers as the POSIX
// form below. No <windows.h> here: the tests use plat::GetLastError.
#include <string>
#include <vector>

namespace teststation {

// The running program's own file, for starting it again as a station.
std::string SelfExe();

class StationProcess {
 public:
  StationProcess() = default;
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;
  ~StationProcess() { Stop(); }

  bool Start(const std::string& exe, const std::vector<std::string>& args = {},
             const std::vector<std::string>& env = {});
  std::string Call(const std::string& cmd, int timeoutMs = 30000) {
    if (!Send(cmd)) return {};
    return Receive(timeoutMs);
  }
  bool Send(const std::string& cmd);
  std::string Receive(int timeoutMs = 30000) {
    std::string answer;
    return ReceiveLine(answer, timeoutMs) ? answer : std::string();
  }
  bool ReceiveLine(std::string& answer, int timeoutMs = 30000, bool* timedOut = nullptr);
  std::vector<std::string> Drain();
  int Stop();
  void Kill();
  bool Running() const { return proc_ != nullptr; }
  int Pid() const { return pid_; }

 private:
  void* proc_ = nullptr;
  int pid_ = -1;
  void* to_ = nullptr;
  void* from_ = nullptr;
  std::string buf_;
};

inline bool IsOk(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

}  // namespace teststation

#else  // POSIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace teststation {

// The running program's own file, for starting it again as a station.
inline std::string SelfExe() { return "/proc/self/exe"; }

class StationProcess {
 public:
  StationProcess() = default;
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;
  ~StationProcess() { Stop(); }

  // env: "NAME=value" entries that replace or add to this process's
  // environment for the station.
  bool Start(const std::string& exe, const std::vector<std::string>& args = {},
             const std::vector<std::string>& env = {}) {
    signal(SIGPIPE, SIG_IGN);  // a station that died answers "", not a signal
    // Everything the child needs is prepared before fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    std::vector<char*> envp;
    if (!env.empty()) {
      for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool overridden = false;
        for (const std::string& o : env)
          if (v.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) overridden = true;
        if (!overridden) vars.push_back(v);
      }
      vars.insert(vars.end(), env.begin(), env.end());
      for (std::string& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (envp.empty()) execv(exe.c_str(), argv.data());
      else execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    return true;
  }

  // Sends a command and waits for its answer; "" when the station died or
  // stayed silent for timeoutMs.
  std::string Call(const std::string& cmd, int timeoutMs = 30000) {
    if (!Send(cmd)) return {};
    return Receive(timeoutMs);
  }

  bool Send(const std::string& cmd) {
    if (to_ < 0) return false;
    std::string line = cmd + "\n";
    return write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  std::string Receive(int timeoutMs = 30000) {
    std::string answer;
    return ReceiveLine(answer, timeoutMs) ? answer : std::string();
  }

  // The next answer line; false when the station stayed silent for
  // timeoutMs (timedOut set) or ended.
  bool ReceiveLine(std::string& answer, int timeoutMs = 30000, bool* timedOut = nullptr) {
    if (timedOut) *timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        // A Windows station (under Wine) ends its lines with CR LF.
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        return true;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      pollfd p{from_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        if (timedOut) *timedOut = true;
        return false;
      }
      char tmp[512];
      ssize_t n = read(from_, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

  // After the station ended: every complete line it still wrote.
  std::vector<std::string> Drain() {
    char tmp[4096];
    for (;;) {
      if (from_ < 0) break;
      ssize_t n = read(from_, tmp, sizeof tmp);
      if (n <= 0) break;
      buf_.append(tmp, static_cast<size_t>(n));
    }
    std::vector<std::string> lines;
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      lines.push_back(buf_.substr(0, nl));
      if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
      buf_.erase(0, nl + 1);
    }
    return lines;
  }

  // Ends the station: closes its input (it exits at end of input) and waits;
  // kills it if it does not go. Returns its exit status, -1 if killed.
  int Stop() {
    if (to_ >= 0) {
      close(to_);
      to_ = -1;
    }
    int status = -1;
    if (pid_ > 0) {
      bool gone = false;
      for (int i = 0; i < 500 && !gone; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) gone = true;
        else usleep(10000);
      }
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status = -1;
      } else {
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      pid_ = -1;
    }
    if (from_ >= 0) {
      close(from_);
      from_ = -1;
    }
    return status;
  }

  // Kills the station at once, as a crash would. What it wrote before
  // stays readable (Drain) until Stop.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (to_ >= 0) {
      close(to_);
      to_ = -1;
    }
  }

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};

inline bool IsOk(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

}  // namespace teststation

#endif  // POSIX
