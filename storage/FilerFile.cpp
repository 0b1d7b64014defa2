// Filer: error state, file primitives and file-name routines.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "FilerInternal.h"

// Shared failure state: FilerOk stays true until FilerFail; FilerError holds the first engine code
// since FilerReset; FilerOsError and FilerOpCode describe the first OS failure and the primitive
// it came from.
bool FilerOk = true;
int32_t FilerError = 0;
uint16_t FilerOsError = 0;
uint16_t FilerOpCode = 0;

namespace {

// Set only through FilerTestAllocFail; while true, every FlAlloc returns null.
bool gAllocFails = false;

// A primitive starts: its op code counts while no OS error has been kept.
void StartOp(uint16_t op) {
  // Once an OS error is kept, later primitives leave the op code alone, so the pair always names
  // the primitive that failed first.
  if (FilerOsError == 0) FilerOpCode = op;
}

// Records the system's last error and the primitive's engine code.
void RecordOs(int32_t code) {
  uint32_t err = plat::GetLastError();
  // Only the first OS error since reset is kept, cut to 16 bits; the engine code still passes
  // through FilerFail.
  if (FilerOsError == 0) FilerOsError = static_cast<uint16_t>(err);
  FilerFail(code);
}

// The mappings of the primitives: 2/3/4/6/12/17 to engine codes, else 10140.
int32_t MapCreate(uint32_t e) {
  switch (e) {
    case plat::kErrPathNotFound: return kFlErrPathNotFound;
    case plat::kErrTooManyOpenFiles: return kFlErrTooManyFiles;
    default: return kFlErrOs;
  }
}
int32_t MapOpen(uint32_t e) {
  switch (e) {
    case plat::kErrFileNotFound: return kFlErrFileNotFound;
    case plat::kErrPathNotFound: return kFlErrPathNotFound;
    case plat::kErrTooManyOpenFiles: return kFlErrTooManyFiles;
    case plat::kErrInvalidAccess: return kFlErrInvalidAccess;
    default: return kFlErrOs;
  }
}
int32_t MapHandle(uint32_t e) { return e == plat::kErrInvalidHandle ? kFlErrInvalidHandle : kFlErrOs; }
int32_t MapDelete(uint32_t e) {
  switch (e) {
    case plat::kErrFileNotFound: return kFlErrFileNotFound;
    case plat::kErrPathNotFound: return kFlErrPathNotFound;
    default: return kFlErrOs;
  }
}
int32_t MapRename(uint32_t e) {
  switch (e) {
    case plat::kErrFileNotFound: return kFlErrFileNotFound;
    case plat::kErrPathNotFound:
    // A rename across devices is reported as a path error.
    case plat::kErrNotSameDevice: return kFlErrPathNotFound;
    default: return kFlErrOs;
  }
}

// The mapper sees the platform's last error before RecordOs reads it again to keep the OS code.
void Fail(int32_t (*map)(uint32_t)) { RecordOs(map(plat::GetLastError())); }

// Names longer than kFilerMaxName are silently shortened before any platform call.
std::string Cut(std::string_view s) { return std::string(s.substr(0, kFilerMaxName)); }

}  // namespace

void FilerReset() {
  FilerOk = true;
  FilerError = 0;
  FilerOsError = 0;
  FilerOpCode = 0;
}

void FilerFail(int32_t code) {
  // The first code after a reset wins; a later failure overwrites it only if no code was ever
  // stored.
  if (FilerOk || FilerError == 0) FilerError = code;
  FilerOk = false;
}

// Sorts FilerError into classes 0 to 4 by the tests in order, e.g. 10250 gives 1, 10005 gives 3
// and 10140 falls through to 4.
int FilerErrorClass() {
  int32_t e = FilerError;
  if (e == 0) return 0;
  if (e == 9903 || (e >= 10200 && e <= 10299)) return 1;
  switch (e) {
    case 9900:
    case 10065:
    case 10306:
    case 10330:
    case 10332:
    case 10355:
    case 10360:
    case 10397:
    case 10399: return 2;
    default: break;
  }
  if (e >= 10001 && e <= 10009) return 3;
  return 4;
}

// Tests only: makes FlAlloc fail, as if memory were exhausted.
void FilerTestAllocFail(bool on) { gAllocFails = on; }

void* FlAlloc(size_t n) {
  // A zero-byte request fails like exhausted memory; FlZeroFill then takes its chunked path.
  if (n == 0 || gAllocFails) return nullptr;
  return std::malloc(n);
}

void FlFree(void* block) { std::free(block); }

namespace {

void DropImage(TFilerFile& f) {
  f.imaged = false;
  f.image.clear();
}

bool FromImage(const TFilerFile& f, int32_t pos, uint32_t n, void* buf) {
  // Served only when the whole range lies inside the image; the 64-bit sum cannot wrap. With a
  // 100-byte image, pos 90 and n 20 end at 110, so the read goes to disk.
  if (!f.imaged || uint64_t{static_cast<uint32_t>(pos)} + n > f.image.size()) return false;
  std::memcpy(buf, f.image.data() + pos, n);
  return true;
}

// A write the file took: the image follows it where they overlap, and grows
// with it where it continues the image (up to its limit).
void ToImage(TFilerFile& f, int32_t pos, uint32_t n, const void* buf) {
  if (!f.imaged) return;
  // A write starting past the image's end would leave a gap, so it is not followed.
  const uint64_t at = static_cast<uint32_t>(pos), end = at + n;
  if (at > f.image.size()) return;
  // With a 100-byte image, a 50-byte write at 80 grows the image to 130 (if the limit allows) and
  // copies all 50 bytes; bytes beyond kFilerImageMax are not kept.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(end, kFilerImageMax));
  if (keep > f.image.size()) f.image.resize(keep);
  if (keep > at) std::memcpy(f.image.data() + at, buf, keep - static_cast<size_t>(at));
}

}  // namespace

void FlAssign(TFilerFile& f, std::string_view name) {
  f.name = Cut(name);
  // Any previous handle is dropped without being closed.
  f.handle = plat::kInvalidHandle;
}

bool FlExists(std::string_view name) {
  StartOp(kOpExists);
  if (plat::FileExists(Cut(name))) return true;
  // Only the OS error is kept: a missing file is no failure of the caller.
  uint32_t err = plat::GetLastError();
  if (FilerOsError == 0) FilerOsError = static_cast<uint16_t>(err);
  return false;
}

void FlCreate(TFilerFile& f) {
  StartOp(kOpCreate);
  plat::Handle h = plat::FileCreate(f.name);
  // On failure f.handle keeps its old value.
  if (h == plat::kInvalidHandle) return Fail(MapCreate);
  f.handle = h;
}

void FlOpen(TFilerFile& f, bool shared, bool readOnly) {
  // The op code records the mode: +0x02 when writable, +0x40 shared, +0x10 exclusive; a shared
  // read-only open gives kOpOpen + 0x40.
  StartOp(static_cast<uint16_t>(kOpOpen + (readOnly ? 0 : 0x02) + (shared ? 0x40 : 0x10)));
  plat::Handle h = plat::FileOpen(f.name, readOnly, shared);
  if (h == plat::kInvalidHandle) return Fail(MapOpen);
  f.handle = h;
}

void FlClose(TFilerFile& f) {
  StartOp(kOpClose);
  // The image goes even if the close then fails, and the handle is kept on failure.
  DropImage(f);
  if (!plat::FileClose(f.handle)) return Fail(MapHandle);
  f.handle = plat::kInvalidHandle;
}

void FlDelete(std::string_view name) {
  StartOp(kOpDelete);
  if (!plat::FileDelete(Cut(name))) Fail(MapDelete);
}

void FlRename(TFilerFile& f, std::string_view newName) {
  StartOp(kOpRename);
  // f.name is not updated to the new name.
  if (!plat::FileRename(f.name, Cut(newName))) Fail(MapRename);
}

int32_t FlSeek(TFilerFile& f, int32_t pos) {
  StartOp(kOpSeek);
  int32_t np = 0;
  if (!plat::FileSeek(f.handle, pos, 0, &np)) {
    Fail(MapHandle);
    return 0;
  }
  return np;
}

int32_t FlSize(TFilerFile& f) {
  StartOp(kOpSize);
  int32_t np = 0;
  // Seeking to the end (origin 2) gives the size but leaves the file pointer there.
  if (!plat::FileSeek(f.handle, 0, 2, &np)) {
    Fail(MapHandle);
    return 0;
  }
  return np;
}

uint32_t FlRead(TFilerFile& f, void* buf, uint32_t n) {
  StartOp(kOpRead);
  uint32_t got = 0;
  if (!plat::FileRead(f.handle, buf, n, &got)) {
    Fail(MapHandle);
    return 0;
  }
  return got;
}

void FlReadExact(TFilerFile& f, void* buf, uint32_t n) {
  uint32_t got = FlRead(f, buf, n);
  // A short read counts only when the read itself succeeded, so an OS failure is not overwritten.
  if (FilerOk && got < n) FilerFail(kFlErrShortRead);
}

void FlWrite(TFilerFile& f, const void* buf, uint32_t n) {
  StartOp(kOpWrite);
  DropImage(f);  // where the file pointer stands is not followed here
  uint32_t written = 0;
  if (!plat::FileWrite(f.handle, buf, n, &written)) return Fail(MapHandle);
  if (written < n) FilerFail(kFlErrShortWrite);
}

// The positioned forms do in one call what seek + read (write) do, with the
// same op codes: a negative position or a bad handle fails as the seek would.
void FlReadAt(TFilerFile& f, int32_t pos, uint32_t n, void* buf) {
  if (!FilerOk || pos < 0) {
    FlSeek(f, pos);
    if (FilerOk) FlReadExact(f, buf, n);
    return;
  }
  // Both calls run so the op code ends as read, as after a seek followed by a read.
  StartOp(kOpSeek);
  StartOp(kOpRead);
  // An image hit touches neither the disk nor the file pointer.
  if (FromImage(f, pos, n, buf)) return;
  uint32_t got = 0;
  if (!plat::FileReadAt(f.handle, pos, buf, n, &got)) {
    uint32_t err = plat::GetLastError();
    // A bad handle is charged to the seek, as the seek-then-read pair would have failed there.
    if (err == plat::kErrInvalidHandle && FilerOsError == 0) FilerOpCode = kOpSeek;
    return Fail(MapHandle);
  }
  if (got < n) FilerFail(kFlErrShortRead);
}

uint32_t FlReadUpTo(TFilerFile& f, int32_t pos, uint32_t n, void* buf) {
  if (!FilerOk || pos < 0) {
    FlSeek(f, pos);
    return FilerOk ? FlRead(f, buf, n) : 0;
  }
  StartOp(kOpSeek);
  StartOp(kOpRead);
  // A hit always covers all n bytes.
  if (FromImage(f, pos, n, buf)) return n;
  uint32_t got = 0;
  if (!plat::FileReadAt(f.handle, pos, buf, n, &got)) {
    uint32_t err = plat::GetLastError();
    if (err == plat::kErrInvalidHandle && FilerOsError == 0) FilerOpCode = kOpSeek;
    Fail(MapHandle);
    return 0;
  }
  // Unlike FlReadAt, a short count here is no failure.
  return got;
}

void FlWriteAt(TFilerFile& f, int32_t pos, uint32_t n, const void* buf) {
  if (!FilerOk || pos < 0) {
    FlSeek(f, pos);
    if (FilerOk) FlWrite(f, buf, n);
    return;
  }
  StartOp(kOpSeek);
  StartOp(kOpWrite);
  uint32_t written = 0;
  if (!plat::FileWriteAt(f.handle, pos, buf, n, &written)) {
    DropImage(f);  // what reached the file is not known
    uint32_t err = plat::GetLastError();
    if (err == plat::kErrInvalidHandle && FilerOsError == 0) FilerOpCode = kOpSeek;
    return Fail(MapHandle);
  }
  if (written < n) {
    DropImage(f);
    return FilerFail(kFlErrShortWrite);
  }
  // The image follows only writes that reached the file in full.
  ToImage(f, pos, n, buf);
}

void FlImageStart(TFilerFile& f) {
  DropImage(f);
  // Reads at most the first kFilerImageMax bytes; a shorter file gives a shorter image, and a
  // failed read leaves no image and records no error.
  std::vector<uint8_t> bytes(kFilerImageMax);
  uint32_t got = 0;
  if (!plat::FileReadAt(f.handle, 0, bytes.data(), kFilerImageMax, &got)) return;
  bytes.resize(got);
  f.image = std::move(bytes);
  f.imaged = true;
}

void FlZeroFill(TFilerFile& f, int32_t pos, uint32_t n) {
  // Large fills try a single positioned write, which keeps the image; smaller fills, or a failed
  // allocation, use 1024-byte writes that drop it.
  if (n > 1024) {
    if (void* block = FlAlloc(n)) {
      std::memset(block, 0, n);
      FlWriteAt(f, pos, n, block);
      FlFree(block);
      return;
    }
  }
  static const uint8_t zeros[1024] = {};
  FlSeek(f, pos);
  // E.g. 2500 bytes go out as 1024, 1024 and 452; the loop stops at the first failure.
  while (FilerOk && n > 1024) {
    FlWrite(f, zeros, 1024);
    n -= 1024;
  }
  // n is at most 1024 here, so the narrowing keeps its value; n of zero writes nothing.
  if (FilerOk) FlWrite(f, zeros, static_cast<uint16_t>(n));
}

bool FlFlush(TFilerFile& f) {
  StartOp(kOpFlush);
  if (!plat::FileFlush(f.handle)) {
    Fail(MapHandle);
    return false;
  }
  return true;
}

void FlCopy(std::string_view source, std::string_view target, bool move) {
  std::string src = Cut(source);
  // A failed copy is recorded under the short-write code with no OS error.
  if (!plat::FileCopy(src, Cut(target), true)) return FilerFail(kFlErrShortWrite);
  // The source is deleted only after a successful copy.
  if (move) FlDelete(src);
}

void FlSplitNames(std::string_view name, std::string& first, std::string& second) {
  // Splits at the first ';' after truncation: "a.dat;b.ix" gives "a.dat" and "b.ix"; without one
  // both get the whole name.
  name = name.substr(0, kFilerMaxName);
  size_t p = name.find(';');
  if (p == std::string_view::npos) {
    first = second = std::string(name);
  } else {
    first = std::string(name.substr(0, p));
    second = std::string(name.substr(p + 1));
  }
}

// Both "\" and "/" end a directory: the platform accepts either separator,
// and a dot in a directory name must never count as the file's extension.
bool FlHasExt(std::string_view name, int& pos) {
  // pos is the index after the last dot, or 0 without one, and it is set even when false is
  // returned: "dir.x/file" gives pos 4 and false, "a.dat" gives 2 and true.
  size_t p = name.rfind('.');
  if (p == std::string_view::npos) {
    pos = 0;
    return false;
  }
  pos = static_cast<int>(p) + 1;
  return name.find_first_of("\\/", p + 1) == std::string_view::npos;
}

std::string FlForceExt(std::string_view name, std::string_view ext) {
  int pos = 0;
  const bool has = FlHasExt(name, pos);
  // An existing extension is replaced after its dot: "a.dat" with "ix" becomes "a.ix", while
  // "dir.x/file" becomes "dir.x/file.ix".
  const size_t base = has ? static_cast<size_t>(pos) : name.size();
  std::string r;  // built once, at its final size
  r.reserve(base + 1 + ext.size());
  r.append(name.data(), base);
  if (!has) r += '.';
  r += ext;
  if (r.size() > kFilerMaxName) r.resize(kFilerMaxName);
  return r;
}

void FlSleep(int32_t ms) {
  // Zero or negative durations return at once.
  if (ms > 0) plat::Sleep(static_cast<uint32_t>(ms));
}
