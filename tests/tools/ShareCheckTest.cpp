// share-check: the mount judgement on sample mountinfo lines, and a whole run
// of "lumora-tool share-check" on a local folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ShareCheck.h"

namespace fs = std::filesystem;
using sharecheck::FindMount;
using sharecheck::JudgeMount;
using sharecheck::Level;

namespace {

// Lines in the /proc/self/mountinfo layout: mount ID, parent ID, device, root, mount point, mount
// options, optional fields, a "-", then file system type, source and super options. "\040" is the
// kernel's octal escape for a space, so FindMount must unescape it to match "/srv/data dir". Two
// lines mount /srv/vexal; the second (ID 46, parent 40) sits on top of the first.
const char* kMountinfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
    "40 28 0:40 / /srv/vexal rw,relatime shared:1 - cifs //server/vexal rw,vers=3.1.1,cache=strict,nobrl\n"
    "41 28 0:41 / /srv/data\\040dir rw - cifs //server/data rw,vers=3.0,cache=loose\n"
    "42 28 0:42 / /mnt/nfs rw - nfs4 srv:/export rw,vers=4.2,local_lock=none,noac\n"
    "43 28 0:43 / /mnt/nfs3 rw - nfs srv:/old rw,vers=3,nolock,local_lock=all,actimeo=0,sync\n"
    "47 28 0:47 / /mnt/nfsc rw - nfs4 srv:/c rw,vers=4.2,local_lock=none,acregmin=3\n"
    "44 28 0:44 / /srv/ok rw - cifs //server/ok rw,vers=3.1.1,cache=strict\n"
    "45 28 0:45 / /mnt/fuse rw - fuse.sshfs host:/x rw\n"
    "46 40 0:46 / /srv/vexal rw - smb3 //other/vexal rw,cache=none\n";

// One lookup: the path to resolve, the mount point FindMount must pick, and the findings
// JudgeMount must return in this order; each expected string only has to occur inside the detail.
struct Case {
  const char* path;
  const char* mountPoint;
  std::vector<std::pair<Level, std::string>> expect;  // level and a word of the detail
};

TEST(ShareCheckMount, EachMountIsJudgedByItsOptions) {
  // "/srv/vexal/2024" expects Ok, so it must resolve to the smb3 line on top; the cifs line under
  // it carries nobrl, which NobrlIsReported shows would warn. "/mnt/nfsc" warns about noac because
  // it only has acregmin=3, while "/mnt/nfs" carries noac and passes.
  const std::vector<Case> cases = {
      {"/home/user/data", "/", {{Level::Ok, "local"}}},
      {"/srv/vexal/2024", "/srv/vexal", {{Level::Ok, "server"}}},  // the later mount on top wins
      {"/srv/data dir/x", "/srv/data dir", {{Level::Warning, "cache=loose"}}},
      {"/srv/ok", "/srv/ok", {{Level::Ok, "server"}}},
      {"/mnt/nfs/a", "/mnt/nfs", {{Level::Ok, "server"}}},
      {"/mnt/nfs3/a", "/mnt/nfs3", {{Level::Warning, "nolock"}, {Level::Warning, "local_lock=all"}}},
      {"/mnt/nfsc/t", "/mnt/nfsc", {{Level::Warning, "noac"}}},
      {"/mnt/fuse", "/mnt/fuse", {{Level::Warning, "not known"}}},
      {"/mnt/nfsx", "/", {{Level::Ok, "local"}}},  // a prefix of a name is no mount
  };
  // "/mnt/nfsx" shows that a mount point must end at a path separator: "/mnt/nfs" is a text prefix
  // of it, yet the lookup falls back to "/".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto m = FindMount(kMountinfo, c.path);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mountPoint, c.mountPoint);
    auto f = JudgeMount(*m);
    // The count is asserted before indexing so that f[i] and c.expect[i] are both valid; any extra
    // finding fails the case.
    ASSERT_EQ(f.size(), c.expect.size());
    for (size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].level, c.expect[i].first);
      EXPECT_NE(f[i].detail.find(c.expect[i].second), std::string::npos) << f[i].detail;
    }
  }
}

TEST(ShareCheckMount, NobrlIsReported) {
  const char* text = "40 28 0:40 / /srv/v rw - cifs //s/v rw,cache=strict,nobrl\n";
  auto m = FindMount(text, "/srv/v/x");
  ASSERT_TRUE(m.has_value());
  auto f = JudgeMount(*m);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].level, Level::Warning);
  EXPECT_NE(f[0].detail.find("nobrl"), std::string::npos);
}

TEST(ShareCheckMount, GarbageLinesAreSkipped) {
  // Lines with too few fields are skipped, not fatal; with nothing usable left, no mount is found.
  EXPECT_FALSE(FindMount("nonsense\n\n1 2 3\n", "/x").has_value());
  // The garbage line before the valid one does not stop the valid line from being used.
  auto m = FindMount("x\n28 1 254:0 / / rw - ext4 /dev/vda rw\n", "/x");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->fsType, "ext4");
}

// Runs the tool through the shell with stderr merged into stdout, so callers search one text for
// both. The status is -1 when popen fails or the tool does not exit normally.
std::string RunTool(const std::string& args, int* status) {
  std::string cmd = std::string(LUMORA_BIN_DIR) + "/lumora-tool " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(ShareCheckRun, ALocalFolderPassesAndIsLeftClean) {
  std::string tmpl = (fs::temp_directory_path() / "lumora-sc-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the string's own buffer is passed.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  int status = -1;
  std::string out = RunTool("share-check " + tmpl, &status);
  EXPECT_EQ(status, 0) << out;
  // Each check name must follow "ok" padded to nine columns, the same column that "FAILED   " and
  // "WARNING  " use below.
  for (const char* check : {"share modes", "byte-range locks", "locked reads", "change marks"}) {
    EXPECT_NE(out.find(std::string("ok       ") + check), std::string::npos) << check << "\n" << out;
  }
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  // The tool must remove whatever it created inside the folder; the test then removes the folder
  // itself.
  EXPECT_TRUE(fs::is_empty(tmpl));  // the scratch folder is gone
  fs::remove_all(tmpl);
}

TEST(ShareCheckRun, AFolderWithoutWriteRightsFails) {
  int status = -1;
  // A failed check gives status 1, unlike the status 2 for a bad argument below; the file-system
  // warning is still reported alongside the failure.
  std::string out = RunTool("share-check /proc", &status);  // nothing can be created there
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("FAILED   scratch folder"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING  file system"), std::string::npos) << out;
}

TEST(ShareCheckRun, AMissingFolderIsAnError) {
  int status = -1;
  std::string out = RunTool("share-check /nonexistent/lumora", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("not a folder"), std::string::npos);
}

}  // namespace
