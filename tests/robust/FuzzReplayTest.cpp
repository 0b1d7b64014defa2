// The fuzz targets run in the normal build too: every generated seed and
// every input kept under fuzz/regress/<target>/ (inputs that once broke an
// invariant) goes through its target, which aborts on a broken invariant.
#include <filesystem>
#include <map>

#include "CorpusGen.h"
#include "FuzzCommon.h"
#include "RobustUtil.h"

namespace robust {
namespace {

namespace fs = std::filesystem;
using Target = int (*)(const uint8_t*, size_t);

const std::map<std::string, Target>& Targets() {
  static const std::map<std::string, Target> t = {{"ini", FuzzIni},
                                                  {"keys", FuzzKeys},
                                                  {"filer", FuzzFiler},
                                                  {"dialog", FuzzDialog},
                                                  {"table", FuzzTable}};
  return t;
}

int ReplayDir(const std::string& dir, Target target) {
  int n = 0;
  if (!fs::is_directory(dir)) return 0;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const std::string bytes = fuzz::ReadFile(p.string());
    target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++n;
  }
  return n;
}

class FuzzReplay : public RobustTest {};

TEST_F(FuzzReplay, GeneratedSeeds) {
  const int written = fuzz::GenerateCorpus(Path("corpus"));
  ASSERT_GT(written, 50);
  int replayed = 0;
  for (const auto& [name, target] : Targets()) {
    const int n = ReplayDir(Path("corpus/" + name), target);
    EXPECT_GT(n, 0) << name;
    replayed += n;
  }
  EXPECT_EQ(replayed, written);
}

// A replay that finds nothing must fail, not pass: a moved folder or a
// misspelt target name would otherwise silently retire every kept input.
TEST_F(FuzzReplay, RegressionInputs) {
  const fs::path root = fs::path(LUMORA_SOURCE_DIR) / "fuzz" / "regress";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  int replayed = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    const auto it = Targets().find(name);
    ASSERT_NE(it, Targets().end()) << "no fuzz target is named " << name;
    const int n = ReplayDir(e.path().string(), it->second);
    EXPECT_GT(n, 0) << "no input kept in " << e.path();
    replayed += n;
  }
  EXPECT_GT(replayed, 0) << "no regression input found under " << root;
}

// Empty and tiny inputs reach every target's early exits.
TEST_F(FuzzReplay, TinyInputs) {
  const uint8_t bytes[] = {0xFF, 0, 1, 2, 3, 4, 5, 6, 7};
  for (const auto& [name, target] : Targets())
    for (size_t n = 0; n <= sizeof bytes; ++n) target(bytes, n);
}

}  // namespace
}  // namespace robust
