// Scratch folders and a runner for the real lumora-tool binary.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace tooltest {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempDir : public testfiles::TempDir {
 public:
  TempDir() : testfiles::TempDir("lumtool-") {}
};

using testfiles::ReadBytes;
using testfiles::WriteBytes;

// Every file under a folder with its contents: compared before and after a
// command that must change nothing.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = ReadBytes(e.path());
  return m;
}

struct RunResult {
  int status = -1;
  std::string out, err;
  std::vector<std::string> lines() const {
    std::vector<std::string> r;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
  }
};

inline std::string Quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

// Runs build/bin/lumora-tool with the arguments (each quoted for the shell);
// env entries "NAME=value" are set for it; stdout goes to outTo when given
// (/dev/full).
inline RunResult RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::string& outTo = {}) {
  static int counter = 0;
  const fs::path base = fs::temp_directory_path() /
                        ("lumtool-run-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  std::string cmd;
  for (const std::string& e : env)
    cmd += e.substr(0, e.find('=') + 1) + Quote(e.substr(e.find('=') + 1)) + " ";
  cmd += Quote(std::string(LUMORA_BIN_DIR) + "/lumora-tool");
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " >" + Quote(outTo.empty() ? base.string() + ".out" : outTo) + " 2>" + Quote(base.string() + ".err");
  int st = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadBytes(base.string() + ".out");
  r.err = ReadBytes(base.string() + ".err");
  fs::remove(base.string() + ".out");
  fs::remove(base.string() + ".err");
  return r;
}

inline int CountLines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A demo installation of 40 cards written by the real tool into a scratch
// folder: data in Data(), the program folder in Prog().
class DemoToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = RunTool({"demo", Data().string(), "--cards", "40", "--program-dir", Prog().string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  fs::path Data() const { return dir_.path() / "Data"; }
  fs::path Prog() const { return dir_.path() / "Prog"; }
  std::string Zas() const { return (Data() / "Agenda.001" / "SkSezZas").string(); }
  std::vector<std::string> Env() const {
    return {"LUMORA_HOME=" + Prog().string(), "LUMORA_PASSWORD=správce"};
  }

  TempDir dir_;
};

}  // namespace tooltest
