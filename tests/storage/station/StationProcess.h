// A second station for multi-station tests: a helper program started as a
// real child process and driven over pipes, one command line in, one answer
// line out. Answers start with "ok" or "err".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace teststation {

class StationProcess {
 public:
  StationProcess() = default;
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;
  ~StationProcess() { Stop(); }

  bool Start(const std::string& exe, const std::vector<std::string>& args = {}) {
    signal(SIGPIPE, SIG_IGN);  // a station that died answers "", not a signal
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
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {};
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char tmp[512];
      ssize_t n = read(from_, tmp, sizeof tmp);
      if (n <= 0) return {};
      buf_.append(tmp, static_cast<size_t>(n));
    }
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

  // Kills the station at once, as a crash would.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    Stop();
  }

  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};

inline bool IsOk(const std::string& answer) { return answer.rfind("ok", 0) == 0; }

}  // namespace teststation
