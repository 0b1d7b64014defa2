// lumora-tool's engine size: --page-buffers, else "PageBuffers" of section
// "Engine" in the program's "Lumora.ini"; bad values end the run with a
// message naming them, before any table is touched.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ToolTestUtil.h"

using namespace tooltest;

namespace {

class PageBuffersOption : public ::testing::Test {
 protected:
  void SetUp() override {
    prog_ = dir_.path() / "Prog";
    fs::create_directories(prog_);
    setenv("LUMORA_HOME", prog_.c_str(), 1);
  }
  void TearDown() override { unsetenv("LUMORA_HOME"); }
  TempDir dir_;
  fs::path prog_;
};

TEST_F(PageBuffersOption, BadValuesAreRefusedWithTheirValue) {
  for (const char* bad : {"0", "-8", "7", "16385", "4294967304", "abc", "12x", ""}) {
    SCOPED_TRACE(bad);
    for (bool joined : {false, true}) {
      RunResult r = joined ? RunTool({"info", "X", std::string("--page-buffers=") + bad})
                           : RunTool({"--page-buffers", bad, "info", "X"});
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(
          r.err.find("--page-buffers needs a whole number from 8 to 16384, not '" + std::string(bad) + "'"),
          std::string::npos)
          << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  RunResult r = RunTool({"info", "X", "--page-buffers"});  // no value
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--page-buffers needs a whole number"), std::string::npos) << r.err;
}

TEST_F(PageBuffersOption, SettingOfLumoraIniAndTheOptionOverIt) {
  const std::string data = (dir_.path() / "Data").string();
  ASSERT_EQ(RunTool({"demo", data, "--cards", "30", "--page-buffers=8"}).status, 0);
  // "demo" still takes the option as the size of its own cache.
  EXPECT_EQ(RunTool({"demo", data + "2", "--page-buffers", "16384", "--cards", "5"}).status, 0);
  const std::string table = data + "/Agenda.001/SkSezZas";
  RunResult good = RunTool({"info", table, "--page-buffers", "16384"});
  EXPECT_EQ(good.status, 0) << good.err;

  WriteBytes(prog_ / "Lumora.ini", "[Engine]\r\nPageBuffers=mnoho\r\n");
  RunResult bad = RunTool({"info", table});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(
      bad.err.find("Chybná hodnota klíče PageBuffers v souboru Lumora.ini (celé číslo 8 až 16384): mnoho"),
      std::string::npos)
      << bad.err;
  // The option wins over the file; help needs neither.
  RunResult over = RunTool({"info", table, "--page-buffers", "32"});
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(over.out, good.out);
  EXPECT_EQ(RunTool({"--help"}).status, 0);

  WriteBytes(prog_ / "Lumora.ini", "[Engine]\r\nPageBuffers=64\r\n");
  RunResult fromIni = RunTool({"info", table});
  EXPECT_EQ(fromIni.status, 0) << fromIni.err;
  EXPECT_EQ(fromIni.out, good.out);
}

}  // namespace
