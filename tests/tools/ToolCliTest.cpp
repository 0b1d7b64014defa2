// The command line as people expect it: help and version, each command's
// help, and wrong usage said and answered with exit status 2.
#include <gtest/gtest.h>

#include "ToolTestUtil.h"

using namespace tooltest;

namespace {

TEST(ToolCli, HelpAndVersion) {
  // Every spelling of help must print the full overview to stdout and nothing to stderr.
  for (const char* h : {"-h", "--help", "help"}) {
    SCOPED_TRACE(h);
    RunResult r = RunTool({h});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* must : {"info TABLE", "dump TABLE", "check TABLE", "repair TABLE", "levels", "demo DIR",
                             "share-check DIR", "--page-buffers", "--wait SECONDS", "Exit status"})
      EXPECT_NE(r.out.find(must), std::string::npos) << must;
  }
  RunResult v = RunTool({"--version"});
  EXPECT_EQ(v.status, 0);
  // Only the "lumora-tool " prefix of the version line is checked.
  EXPECT_EQ(v.out.rfind("lumora-tool ", 0), 0u) << v.out;
  // Running with no arguments at all is a usage error.
  RunResult none = RunTool({});
  EXPECT_EQ(none.status, 2);
}

TEST(ToolCli, EachCommandHasItsHelp) {
  for (const char* c : {"info", "dump", "check", "repair", "levels", "demo", "share-check"}) {
    SCOPED_TRACE(c);
    RunResult r = RunTool({c, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The help of levels is checked for its usage line, which starts with the required --data; the
    // help of each other command is checked for "lumora-tool" followed by its name.
    EXPECT_NE(r.out.find(std::string(c) == "levels" ? "levels --data DIR" : std::string("lumora-tool ") + c),
              std::string::npos)
        << r.out;
  }
}

TEST(ToolCli, WrongUsageSaysWhatWasWrongWithExitTwo) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Tables such as "x" need not exist, because each of these errors comes from the argument
  // checks. "表" has no code page 1250 form, so the name is refused before any open. The demo and
  // levels cases use the empty TempDir.
  const std::vector<Case> cases = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"info"}, "TABLE is missing"},
      {{"info", ""}, "TABLE is empty"},
      {{"info", "a", "b"}, "unexpected argument 'b'"},
      {{"dump", "x", "--format", "xml"}, "--format is jsonl or csv, not 'xml'"},
      {{"dump", "x", "--index", "x"}, "--index is an index number"},
      {{"dump", "x", "--colour", "red"}, "unknown option --colour"},
      {{"dump", "x", "--wait"}, "option --wait needs a value"},
      {{"check", "x", "--wait", "-1"}, "--wait is a number of seconds"},
      {{"repair"}, "TABLE is missing"},
      {{"dump", "tabulka表"}, "code page 1250 cannot hold"},
      {{"demo", dir.str() + "/d", "--cards", "many"}, "--cards needs a whole number"},
      {{"levels", "--data", dir.str()}, "--agenda NAME is required"},
      {{"levels", "--data", dir.str(), "--agenda", "A", "--card", "1", "--format", "xml"},
       "--format is text"},
      {{"share-check"}, "DIR is missing"},
  };
  for (const Case& c : cases) {
    // The trace shows the command and, when there is one, its first argument.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Every line said is the tool's own.
    std::istringstream lines(r.err);
    // Each stderr line must start with the tool prefix, so a message printed without it fails the
    // case.
    for (std::string l; std::getline(lines, l);) EXPECT_EQ(l.rfind("lumora-tool: ", 0), 0u) << l;
  }
}

}  // namespace
