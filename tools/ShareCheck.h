// share-check: the multi-station checks a site runs on a data folder before
// putting several stations on it (share modes, byte-range locks, change marks
// seen by a second process) plus a look at the mount options of the file
// system the folder lives on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sharecheck {

struct MountInfo {
  std::string mountPoint;
  std::string fsType;
  std::string source;
  std::string mountOptions;  // per-mount options (field 6)
  std::string superOptions;  // file-system options after the separator
};

// Parses /proc/self/mountinfo text and returns the mount that holds path
// (an absolute, resolved path): the longest mount point that is a prefix of
// it, the later line winning when a mount point was mounted over.
std::optional<MountInfo> FindMount(std::string_view mountinfoText, const std::string& path);

enum class Level { Ok, Warning, Failed };

struct Finding {
  Level level = Level::Ok;
  std::string check;   // short name of the check
  std::string detail;  // what was found, and a hint when it is not ok
};

// What the mount options mean for several stations on this file system.
std::vector<Finding> JudgeMount(const MountInfo& m);

// "share-check DIR" and the hidden second-station mode "share-check --station".
int ShareCheckMain(int argc, char** argv);

}  // namespace sharecheck
