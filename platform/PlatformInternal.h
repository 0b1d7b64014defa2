// Helpers shared by the Platform*.cpp files; not part of the public interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform.h"

namespace plat::detail {

// Sets the last error and returns false, so failure paths read `return Fail(e);`.
inline bool Fail(uint32_t err) {
  SetLastError(err);
  return false;
}

// Windows number for a Linux errno of a failed call in general context.
uint32_t MapErrno(int e);
// ENOENT on `native`: 2 when its folder exists, 3 when the folder is missing too.
uint32_t NotFoundError(const std::string& native);

// Counts one file operation for fault injection; true when this one has to
// fail (the last error is then already set).
bool FaultHit();

// Crash simulation (PlatformCrash.cpp). CrashTick runs first in FaultHit: true
// when the simulated machine is down (last error 21). A write asks how much
// of it reaches the file (less when it tears, and then the machine is down
// after it); a change of a file's end and a flush tell the journal.
bool CrashTick();
struct TCrashWrite {
  uint32_t len;
  bool down;
};
TCrashWrite CrashBeforeWrite(int fd, int64_t pos, uint32_t n);
void CrashAfterTornWrite();  // the torn prefix is written: the machine stops
void CrashBeforeSetEnd(int fd, int64_t newEnd);
void CrashFlushed(int fd);

// Shared read-write open that creates a missing file (when create is set)
// without truncating an existing one; counts as one file operation.
Handle OpenForUpdate(const std::string& name, bool create);

// UTF-8 to code page 1250 without loss; false when some character (or an
// invalid UTF-8 sequence) has no cp1250 byte.
bool Utf8ToCp1250Exact(std::string_view s, std::string* out);

// Wildcard match ("*", "?") of a cp1250 name, case-insensitive, with the DOS
// rule that a trailing ".*" also matches a name without an extension.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Separators from the strings a locale gives (D_FMT, T_FMT, RADIXCHAR and
// THOUSEP, all UTF-8); empty or unusable ones keep the defaults.
Separators SeparatorsFrom(std::string_view dateFmt, std::string_view timeFmt, std::string_view radix,
                          std::string_view thousands);

}  // namespace plat::detail
