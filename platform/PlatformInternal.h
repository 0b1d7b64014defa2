// Helpers shared by the Platform*.cpp files; not part of the public interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform.h"

namespace plat::detail {

// Sets the last error and returns false, so failure paths read `return Fail(e);`.
inline bool Fail(uint32_t err) {
  SetLastError(err);
  return false;
}

#ifndef _WIN32
// Windows number for a Linux errno of a failed call in general context.
uint32_t MapErrno(int e);
// ENOENT on `native`: 2 when its folder exists, 3 when the folder is missing too.
uint32_t NotFoundError(const std::string& native);
#endif

// Counts one file operation for fault injection; true when this one has to
// fail (the last error is then already set).
bool FaultHit();

// Crash simulation (PlatformCrash.cpp). CrashTick runs first in FaultHit: true
// when the simulated machine is down (last error 21). A write asks how much
// of it reaches the file (less when it tears, and then the machine is down
// after it); a change of a file's end and a flush tell the journal.
//
// NativeFile is what the operating system calls the handle's file (a
// descriptor on Linux, a HANDLE on Windows); the crash journal reaches files
// only through the Native* calls below, which each system's file code
// implements.
using NativeFile = intptr_t;
bool CrashTick();
struct TCrashWrite {
  uint32_t len;
  bool down;
};
TCrashWrite CrashBeforeWrite(NativeFile f, int64_t pos, uint32_t n);
void CrashAfterTornWrite();  // the torn prefix is written: the machine stops
void CrashBeforeSetEnd(NativeFile f, int64_t newEnd);
void CrashFlushed(NativeFile f);

// Which file a handle is on (device and file number, so that a rename or a
// second handle does not hide it) and how long it is.
struct FileIdentity {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
};
bool NativeIdentify(NativeFile f, FileIdentity* id);
// Reads exactly n bytes at pos through the handle's own file.
bool NativeReadAt(NativeFile f, int64_t pos, void* buf, size_t n);
// A way to write a journaled file again at the power cut, holding none of the
// program's share modes or locks, and still there after its handle closed.
class TUndoFile {
 public:
  virtual ~TUndoFile() = default;
  virtual void WriteAt(int64_t pos, const void* buf, size_t n) = 0;
  virtual void Truncate(int64_t size) = 0;
};
std::shared_ptr<TUndoFile> NativeUndoFile(NativeFile f);
// At the power cut, before the undo: where the system enforces byte-range
// locks, this process's locks go (the machine they belonged to stopped), so
// the undo is not refused over them.
void NativeCrashDropLocks();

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
