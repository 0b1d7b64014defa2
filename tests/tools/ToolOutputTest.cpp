// What the commands print: quantities as a person writes them, and output
// that cannot be written is a failure.
#include <gtest/gtest.h>

#include <regex>

#include "ToolTestUtil.h"
#include "ToolUtil.h"

using namespace tooltest;

namespace {

TEST(ShortestExtended, ComputedQuantitiesPrintAsAPersonWritesThem) {
  // Differences and sums in extended precision, as the levels computation
  // takes them: 240.73 - 266.33 is -25.599999999999999992 in the format.
  volatile long double z = 240.73L, r = 266.33L, a = 125.4L, b = 5.4L, c = 10.43L, five = 5;
  struct Case {
    long double v;
    const char* text;
  };
  // Among the cases, -0.0 must print without a sign, 1e21 switches to an exponent and 1/3 keeps
  // all 18 digits.
  const Case cases[] = {
      {z - r, "-25.6"},
      {a + b, "130.8"},
      {c - five, "5.43"},
      {10, "10"},
      {0.1L, "0.1"},
      {-0.0L, "0"},
      {1e21L, "1e+21"},
      {1.0L / 3, "0.333333333333333333"},
      {123456789012345678.0L, "123456789012345678"},
      {-1.25L, "-1.25"},
      {0.000012L, "0.000012"},
      {1.5e-7L, "1.5e-07"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // value_or("?") turns an empty result into a visible mismatch instead of an exception.
    EXPECT_EQ(tool::ShortestExtended(k.v).value_or("?"), k.text);
    // What is printed reads back as the value at the format's 18 digits.
    char kept[64];
    // %.18Lg rounds the value to 18 significant digits; the shortest text must parse back to that
    // same rounded value.
    std::snprintf(kept, sizeof kept, "%.18Lg", k.v);
    EXPECT_EQ(std::strtold(tool::ShortestExtended(k.v)->c_str(), nullptr), std::strtold(kept, nullptr));
  }
  // Infinity has no text, so the result is empty.
  EXPECT_FALSE(tool::ShortestExtended(std::numeric_limits<long double>::infinity()));
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike DemoToolTest, no --cards is given, so the tool writes its default number of cards.
    RunResult r = RunTool({"demo", Data().string(), "--program-dir", Prog().string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  fs::path Data() const { return dir_.path() / "Data"; }
  fs::path Prog() const { return dir_.path() / "Prog"; }
  std::string Zas() const { return (Data() / "Agenda.001" / "SkSezZas").string(); }
  std::vector<std::string> Env() const {
    return {"LUMORA_HOME=" + Prog().string(), "LUMORA_PASSWORD=správce"};
  }
  std::vector<std::string> Levels(const char* card, const char* format) const {
    return {"levels", "--data", Data().string(), "--agenda", "Agenda.001",
            "--card", card,     "--format",      format};
  }
  TempDir dir_;
};

TEST_F(OutputTest, LevelsNeverPrintTheFormatsNoiseDigits) {
  // Cards whose sums and differences are not exact in binary.
  const std::regex noise("[0-9]\\.[0-9]{12,}");
  for (const char* card : {"3", "12", "57", "211", "398"}) {
    for (const char* format : {"text", "csv", "json"}) {
      SCOPED_TRACE(std::string(card) + " " + format);
      RunResult r = RunTool(Levels(card, format), Env());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(std::regex_search(r.out, noise)) << r.out;
    }
  }
  RunResult twelve = RunTool(Levels("12", "csv"), Env());
  // Card 12's CSV output must hold -25.6 as a field of its own, with commas on both sides.
  EXPECT_NE(twelve.out.find(",-25.6,"), std::string::npos) << twelve.out;
}

TEST_F(OutputTest, OutputThatCannotBeWrittenIsAFailure) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", Zas()}, std::vector<std::string>{"info", Zas()},
        std::vector<std::string>{"check", Zas()}, Levels("3", "text")}) {
    SCOPED_TRACE(args[0]);
    // Standard output goes to /dev/full, where every write fails with ENOSPC, the error that the
    // message quotes.
    RunResult r = RunTool(args, Env(), "/dev/full");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("lumora-tool: cannot write the output: No space left on device"), std::string::npos)
        << r.err;
  }
}

TEST_F(OutputTest, AUserWhoMaySeeNoWarehouseIsToldSo) {
  // Chalupa's configuration "Sklad" sees a warehouse of Agenda.002 only.
  RunResult r = RunTool({"levels", "--data", Data().string(), "--agenda", "Agenda.001", "--card", "3"},
                        {"LUMORA_HOME=" + Prog().string(), "LUMORA_PASSWORD=sklad"});
  // Seeing no warehouse is not an error: status 0, nothing on stdout and a single line on stderr.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "lumora-tool: the user's warehouse configuration Sklad may see no warehouse of Agenda.001\n");
}

}  // namespace
