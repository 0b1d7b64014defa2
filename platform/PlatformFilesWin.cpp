// Files, share modes, byte-range locks and names on Windows: the Win32 calls
// the rules of Platform.h were taken from, so most rules hold by themselves.
//
// Share modes: a shared handle is opened with FILE_SHARE_READ |
// FILE_SHARE_WRITE, an exclusive one with no sharing; neither shares delete,
// so a file cannot be deleted or renamed while open (32), as Platform.h
// promises. Read-only handles ask GENERIC_READ only; LockFile accepts them.
//
// Share modes are also marked with locks, as the Linux build marks them, so
// that Linux stations and these see each other's opens: a shared handle holds
// a shared LockFileEx on the byte kOpenMark; an exclusive handle holds an
// exclusive one on kOpenMark and kExclMark, taken only when nobody holds
// either (the lock is the question and the mark at once). A shared opener
// then asks whether anyone holds kExclMark by taking an exclusive lock on it
// and releasing it at once; another shared opener asking at the same moment
// makes the lock fail for an instant, so it asks a few times. The share
// modes stay as they are for the Windows programs that take no marks. A file
// is emptied (CREATE_ALWAYS) only once the marks let the open in, and a
// delete or rename first asks the marks (MarkedElsewhere). Windows documents
// locks beyond the end of a file and through read-only handles as allowed;
// the marks lie far beyond any byte the engine locks, reads or writes. All
// of this is verified under Wine only, not on Windows: Wine puts these locks
// as POSIX locks of its server on the same bytes, where the Linux build's OFD
// locks meet them; there a lock through a read-only handle becomes a read
// lock, so a read-only opener does not see a Linux station's marks (the Linux
// station sees its marks), and a zero-length lock at offset 0 meets every
// mark (the engine takes none).
//
// Byte-range locks are LockFile/UnlockFile, which Windows enforces on
// ReadFile/WriteFile of every other handle (33) and keeps per handle: an
// overlap with the handle's own region conflicts, and an unlock must name
// exactly a locked region (158). Each handle keeps a list of its regions as
// well, so that a simulated power cut can drop them and a close can unlock
// them first (see FileRec).
//
// Transfers are positioned (an OVERLAPPED offset on a synchronous handle),
// from the handle's own file pointer kept here as on Linux. A positioned read
// at or past the end fails with 38 on Windows; that is a successful read of
// fewer bytes for our callers.
//
// Names: cp1250 bytes become UTF-16 through MultiByteToWideChar(1250); the
// file system compares names without case by itself. NativePath asks each
// existing component's name as stored (FindFirstFile), so it answers like
// the Linux build: "/" separators, UTF-8, the case on disk.
//
// Copies are our own (see FileCopy), as CopyFile's sharing of the target is
// not what the other stations need.
//
// Directory listing uses FindFirstFile on "folder\*" and our own wildcard
// match on the long names: FindFirstFile's own matching also looks at the
// 8.3 short names ("*.htm" finds "page.html"), which Vexal's patterns never
// mean.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "PlatformInternal.h"

namespace plat {

struct FolderListings {};  // the file system is case-insensitive: nothing to keep

namespace {

using detail::Fail;

// Transfers stay below the offsets the engine locks far beyond the data.
constexpr int64_t kMaxTransferPos = int64_t{1} << 40;
// The share-mode marks, the bytes the Linux build uses.
constexpr int64_t kOpenMark = int64_t{1} << 44;
constexpr int64_t kExclMark = kOpenMark + 1;
constexpr int kMarkAsks = 20;  // how often a shared opener asks about kExclMark

void UnlockMark(HANDLE h, int64_t pos, DWORD len);

struct FileRec {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool readOnly = false;
  bool exclusive = false;
  DWORD marks = 0;  // share-mode marks held from kOpenMark on: 0, 1 or 2 bytes
  int64_t pos = 0;
  std::mutex lockMu;
  std::vector<std::pair<uint32_t, uint32_t>> locks;  // offset, length

  // The locks are given up one by one before the close, as Windows advises.
  // Wine needs it: a close that leaves locks on a single byte (a
  // registration's position, a shared mark) keeps them as its server's Unix
  // lock, seen by Linux stations, until every Wine handle's locks on the file
  // are gone.
  ~FileRec() {
    if (h == INVALID_HANDLE_VALUE) return;
    for (auto [o, l] : locks)
      if (l > 0) ::UnlockFile(h, o, 0, l, 0);
    if (marks > 0) UnlockMark(h, kOpenMark, marks);
    ::CloseHandle(h);
  }
};

using RecPtr = std::shared_ptr<FileRec>;

std::mutex g_tableMu;
std::vector<RecPtr> g_table;  // handle h lives at index h - 1

Handle Register(RecPtr rec) {
  std::lock_guard<std::mutex> g(g_tableMu);
  for (size_t i = 0; i < g_table.size(); ++i) {
    if (!g_table[i]) {
      g_table[i] = std::move(rec);
      return static_cast<Handle>(i + 1);
    }
  }
  if (g_table.size() >= static_cast<size_t>(INT32_MAX - 1)) return kInvalidHandle;
  g_table.push_back(std::move(rec));
  return static_cast<Handle>(g_table.size());
}

RecPtr Get(Handle h) {
  std::lock_guard<std::mutex> g(g_tableMu);
  if (h <= 0 || static_cast<size_t>(h) > g_table.size()) return nullptr;
  return g_table[h - 1];
}

RecPtr Take(Handle h) {
  std::lock_guard<std::mutex> g(g_tableMu);
  if (h <= 0 || static_cast<size_t>(h) > g_table.size()) return nullptr;
  return std::move(g_table[h - 1]);
}

bool FailLast() { return Fail(::GetLastError()); }

std::wstring Wide(std::string_view s, UINT cp) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w, UINT cp) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A cp1250 name as the Win32 calls take it.
std::wstring W(const std::string& name) { return Wide(name, 1250); }

HANDLE OpenNative(const std::string& name, bool readOnly, bool exclusive, DWORD disposition) {
  const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  return ::CreateFileW(W(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED At(int64_t pos) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(pos));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(pos) >> 32);
  return ov;
}

// LockFileEx without waiting; 0 when granted, else the error (33 when
// another handle holds some of the bytes).
DWORD LockMark(HANDLE h, int64_t pos, DWORD len, bool exclusive) {
  OVERLAPPED ov = At(pos);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(h, flags, 0, len, 0, &ov) ? 0 : ::GetLastError();
}

void UnlockMark(HANDLE h, int64_t pos, DWORD len) {
  OVERLAPPED ov = At(pos);
  ::UnlockFileEx(h, 0, len, 0, &ov);
}

// Takes the share-mode marks on a fresh handle (see the top of the file);
// false with 32 when a station holds a mark this open must not meet. A file
// system without byte-range locks leaves the share modes alone at work.
bool TakeMarks(FileRec& r) {
  if (r.exclusive) {
    const DWORD e = LockMark(r.h, kOpenMark, 2, true);
    if (e == 0) r.marks = 2;
    return e == ERROR_LOCK_VIOLATION ? Fail(kErrSharingViolation) : true;
  }
  DWORD e = LockMark(r.h, kOpenMark, 1, false);
  if (e != 0) return e == ERROR_LOCK_VIOLATION ? Fail(kErrSharingViolation) : true;
  r.marks = 1;
  for (int ask = 0; ask < kMarkAsks; ++ask) {
    if (ask > 0) ::Sleep(1);
    e = LockMark(r.h, kExclMark, 1, true);
    if (e == 0) {
      UnlockMark(r.h, kExclMark, 1);
      return true;
    }
    if (e != ERROR_LOCK_VIOLATION) return true;
  }
  return Fail(kErrSharingViolation);
}

// True when a station that takes the marks has the file open: Windows keeps
// a delete or a rename from a file its own handles have open, but not from
// one a Linux station has open. The question takes a handle that may write:
// under Wine a lock through a read-only one is only a read lock. Where that
// handle cannot be had, the delete or rename answers for itself.
bool MarkedElsewhere(const std::wstring& name) {
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD e = ERROR_SUCCESS;
  if (::GetFileType(h) == FILE_TYPE_DISK) {
    e = LockMark(h, kOpenMark, 2, true);
    if (e == 0) UnlockMark(h, kOpenMark, 2);
  }
  ::CloseHandle(h);
  return e == ERROR_LOCK_VIOLATION;
}

// An open file with its marks; nullptr with the last error set.
RecPtr OpenRec(const std::string& name, bool readOnly, bool exclusive, DWORD disposition) {
  // A file is emptied only once the marks say nobody else has it open.
  const bool truncate = disposition == CREATE_ALWAYS;
  HANDLE fh = OpenNative(name, readOnly, exclusive, truncate ? OPEN_ALWAYS : disposition);
  if (fh == INVALID_HANDLE_VALUE) {
    FailLast();
    return nullptr;
  }
  if (::GetFileType(fh) != FILE_TYPE_DISK) {  // a device or a pipe is no table
    ::CloseHandle(fh);
    Fail(kErrAccessDenied);
    return nullptr;
  }
  auto rec = std::make_shared<FileRec>();
  rec->h = fh;
  rec->readOnly = readOnly;
  rec->exclusive = exclusive;
  // (On failure a file it has just created stays, as on Linux.)
  if (!TakeMarks(*rec)) return nullptr;
  if (truncate) {
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = 0;
    if (!::SetFileInformationByHandle(fh, FileEndOfFileInfo, &eof, sizeof eof)) {
      FailLast();
      return nullptr;
    }
  }
  return rec;
}

Handle OpenHandle(const std::string& name, bool readOnly, bool exclusive, DWORD disposition) {
  RecPtr rec = OpenRec(name, readOnly, exclusive, disposition);
  if (!rec) return kInvalidHandle;
  Handle h = Register(std::move(rec));
  if (h == kInvalidHandle) SetLastError(kErrTooManyOpenFiles);
  return h;
}

bool DoRead(FileRec& r, int64_t pos, void* buf, uint32_t n, uint32_t* got) {
  if (got) *got = 0;
  if (pos < 0) return Fail(kErrNegativeSeek);
  if (pos > kMaxTransferPos) return Fail(kErrInvalidParameter);
  if (n > 0 && !buf) return Fail(kErrInvalidParameter);
  DWORD k = 0;
  OVERLAPPED ov = At(pos);
  if (n > 0 && !::ReadFile(r.h, buf, n, &k, &ov)) {
    DWORD e = ::GetLastError();
    if (e != ERROR_HANDLE_EOF) return Fail(e);
    k = 0;
  }
  r.pos = pos + k;
  if (got) *got = k;
  return true;
}

bool DoWrite(FileRec& r, int64_t pos, const void* buf, uint32_t n, uint32_t* written) {
  if (written) *written = 0;
  if (r.readOnly) return Fail(kErrAccessDenied);
  if (pos < 0) return Fail(kErrNegativeSeek);
  if (pos > kMaxTransferPos) return Fail(kErrInvalidParameter);
  if (n > 0 && !buf) return Fail(kErrInvalidParameter);
  const detail::TCrashWrite crash =
      detail::CrashBeforeWrite(reinterpret_cast<detail::NativeFile>(r.h), pos, n);
  if (crash.down) n = crash.len;  // a torn write: only the first bytes get there
  DWORD k = 0;
  OVERLAPPED ov = At(pos);
  if (n > 0 && !::WriteFile(r.h, buf, n, &k, &ov)) {
    DWORD e = ::GetLastError();
    r.pos = pos + k;
    if (written) *written = k;
    return Fail(e);
  }
  r.pos = pos + k;
  if (written) *written = k;
  if (crash.down) {
    detail::CrashAfterTornWrite();
    return Fail(kErrNotReady);
  }
  return true;
}

bool GetAttributes(const std::string& name, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(W(name).c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

// ---- What the crash simulation needs of the files ------------------------------

namespace detail {

bool NativeIdentify(NativeFile f, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(f), &info)) return false;
  id->dev = info.dwVolumeSerialNumber;
  id->ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id->size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return true;
}

bool NativeReadAt(NativeFile f, int64_t pos, void* buf, size_t n) {
  DWORD k = 0;
  OVERLAPPED ov = At(pos);
  return ::ReadFile(reinterpret_cast<HANDLE>(f), buf, static_cast<DWORD>(n), &k, &ov) && k == n;
}

namespace {

// The file by its name, found again at the undo: an exclusive handle of the
// program keeps every other open out, so while one is open the undo writes
// through it (the lock list was dropped before); otherwise it opens the file
// sharing everything.
class TUndoByName : public TUndoFile {
 public:
  TUndoByName(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n =
          ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
      if (n == 0) return;
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(n + 1);
    }
    path_ = std::move(buf);
    FileIdentity id;
    if (NativeIdentify(reinterpret_cast<NativeFile>(h), &id)) {
      dev_ = id.dev;
      ino_ = id.ino;
    }
  }
  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    With([&](HANDLE h) {
      DWORD k = 0;
      OVERLAPPED ov = At(pos);
      ::WriteFile(h, buf, static_cast<DWORD>(n), &k, &ov);
    });
  }
  void Truncate(int64_t size) override {
    With([&](HANDLE h) {
      FILE_END_OF_FILE_INFO eof;
      eof.EndOfFile.QuadPart = size;
      ::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof);
    });
  }

 private:
  template <class Fn>
  void With(Fn fn) {
    if (path_.empty()) return;
    HANDLE h =
        ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      fn(h);
      ::CloseHandle(h);
      return;
    }
    std::lock_guard<std::mutex> g(g_tableMu);
    for (const RecPtr& r : g_table) {
      FileIdentity id;
      if (r && !r->readOnly && NativeIdentify(reinterpret_cast<NativeFile>(r->h), &id) && id.dev == dev_ &&
          id.ino == ino_) {
        fn(r->h);
        return;
      }
    }
  }

  std::wstring path_;
  uint64_t dev_ = 0, ino_ = 0;
};

}  // namespace

std::shared_ptr<TUndoFile> NativeUndoFile(NativeFile f) {
  return std::make_shared<TUndoByName>(reinterpret_cast<HANDLE>(f));
}

// Windows enforces the locks on writes, also those of this process's other
// handles: the machine that held them is down, so they go.
void NativeCrashDropLocks() {
  std::lock_guard<std::mutex> g(g_tableMu);
  for (const RecPtr& r : g_table) {
    if (!r) continue;
    std::lock_guard<std::mutex> lg(r->lockMu);
    for (auto [o, l] : r->locks)
      if (l > 0) ::UnlockFile(r->h, o, 0, l, 0);
    r->locks.clear();
  }
}

// ---- Shared read-write open for the INI files --------------------------------

Handle OpenForUpdate(const std::string& name, bool create) {
  if (FaultHit()) return kInvalidHandle;
  return OpenHandle(name, false, false, create ? OPEN_ALWAYS : OPEN_EXISTING);
}

}  // namespace detail

// ---- Names -------------------------------------------------------------------

std::string NativePath(const std::string& name) {
  std::string out;
  bool resolving = true;
  for (size_t i = 0; i <= name.size();) {
    size_t j = name.find_first_of("/\\", i);
    if (j == std::string::npos) j = name.size();
    const std::string comp = name.substr(i, j - i);
    std::string onDisk = comp;
    // A drive ("C:") and "." or ".." stay as written; a missing component
    // ends the resolving.
    if (resolving && !comp.empty() && comp != "." && comp != ".." && comp.back() != ':' &&
        comp.find_first_of("*?") == std::string::npos) {
      WIN32_FIND_DATAW fd;
      HANDLE f = ::FindFirstFileW(W(out + comp).c_str(), &fd);
      if (f == INVALID_HANDLE_VALUE) {
        resolving = false;
      } else {
        onDisk = Narrow(fd.cFileName, 1250);
        ::FindClose(f);
      }
    }
    out += onDisk;
    if (j < name.size()) out += '/';
    i = j + 1;
  }
  return Cp1250ToUtf8(out);
}

TFolderListingScope::TFolderListingScope() {}
TFolderListingScope::~TFolderListingScope() {}

// ---- Files -------------------------------------------------------------------

Handle FileCreate(const std::string& name) {
  if (detail::FaultHit()) return kInvalidHandle;
  return OpenHandle(name, false, true, CREATE_ALWAYS);
}

Handle FileOpen(const std::string& name, bool readOnly, bool shared) {
  if (detail::FaultHit()) return kInvalidHandle;
  return OpenHandle(name, readOnly, !shared, OPEN_EXISTING);
}

bool FileClose(Handle h) {
  RecPtr r = Take(h);
  if (!r) return Fail(kErrInvalidHandle);
  return true;  // the record unlocks and closes when the last user lets go
}

bool FileRead(Handle h, void* buf, uint32_t n, uint32_t* got) {
  if (got) *got = 0;
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  return DoRead(*r, r->pos, buf, n, got);
}

bool FileWrite(Handle h, const void* buf, uint32_t n, uint32_t* written) {
  if (written) *written = 0;
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  return DoWrite(*r, r->pos, buf, n, written);
}

bool FileReadAt(Handle h, int64_t pos, void* buf, uint32_t n, uint32_t* got) {
  if (got) *got = 0;
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  return DoRead(*r, pos, buf, n, got);
}

bool FileWriteAt(Handle h, int64_t pos, const void* buf, uint32_t n, uint32_t* written) {
  if (written) *written = 0;
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  return DoWrite(*r, pos, buf, n, written);
}

bool FileSeek(Handle h, int32_t distance, int origin, int32_t* newPos) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  int64_t base = 0;
  switch (origin) {
    case 0: break;
    case 1: base = r->pos; break;
    case 2: {
      LARGE_INTEGER size;
      if (!::GetFileSizeEx(r->h, &size)) return FailLast();
      base = size.QuadPart;
      break;
    }
    default: return Fail(kErrInvalidParameter);
  }
  int64_t np = base + distance;
  if (np < 0 || np > INT32_MAX) return Fail(kErrNegativeSeek);
  r->pos = np;
  if (newPos) *newPos = static_cast<int32_t>(np);
  return true;
}

bool FileSize(Handle h, int64_t* size) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(r->h, &s)) return FailLast();
  if (size) *size = s.QuadPart;
  return true;
}

bool FileFlush(Handle h) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  if (r->readOnly) return true;  // FlushFileBuffers refuses a read-only handle (5)
  if (!::FlushFileBuffers(r->h)) return FailLast();
  detail::CrashFlushed(reinterpret_cast<detail::NativeFile>(r->h));
  return true;
}

// ReadFile and WriteFile check locks themselves: nothing to skip.
bool FileSetUnlockedBelow(Handle h, int64_t end) {
  if (!Get(h)) return Fail(kErrInvalidHandle);
  if (end < 0) return Fail(kErrInvalidParameter);
  return true;
}

bool FileSetEnd(Handle h) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  if (r->readOnly) return Fail(kErrAccessDenied);
  detail::CrashBeforeSetEnd(reinterpret_cast<detail::NativeFile>(r->h), r->pos);
  LARGE_INTEGER to;
  to.QuadPart = r->pos;
  if (!::SetFilePointerEx(r->h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(r->h)) return FailLast();
  return true;
}

bool FileDelete(const std::string& name) {
  if (detail::FaultHit()) return false;
  if (MarkedElsewhere(W(name))) return Fail(kErrSharingViolation);
  if (!::DeleteFileW(W(name).c_str())) return FailLast();
  return true;
}

bool FileRename(const std::string& from, const std::string& to) {
  if (detail::FaultHit()) return false;
  if (MarkedElsewhere(W(from))) return Fail(kErrSharingViolation);
  if (!::MoveFileExW(W(from).c_str(), W(to).c_str(), 0)) {
    DWORD e = ::GetLastError();
    return Fail(e == ERROR_FILE_EXISTS ? uint32_t{kErrAlreadyExists} : e);
  }
  return true;
}

// Our own copy rather than CopyFile: a target that another handle holds open
// must be left alone (32), which takes opening it without sharing; CopyFile
// under Wine overwrote such a target. Both files are opened as FileOpen
// opens them, marks and all, so Linux stations count as well. Like CopyFile
// it keeps the attributes and the time of last write, and the source is read
// shared.
bool FileCopy(const std::string& from, const std::string& to, bool failIfExists) {
  if (detail::FaultHit()) return false;
  RecPtr in = OpenRec(from, true, false, OPEN_EXISTING);
  if (!in) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(in->h, &info)) return FailLast();
  // Onto itself the open of the target meets the source's handle: 32.
  const std::wstring dst = W(to);
  RecPtr out = OpenRec(to, false, true, failIfExists ? CREATE_NEW : CREATE_ALWAYS);
  if (!out) return false;
  std::vector<char> buf(256 * 1024);
  DWORD err = 0;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!::ReadFile(in->h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
      err = ::GetLastError();
      break;
    }
    if (got == 0) break;
    if (!::WriteFile(out->h, buf.data(), got, &put, nullptr)) {
      err = ::GetLastError();
      break;
    }
    if (put != got) {
      err = kErrDiskFull;
      break;
    }
  }
  if (err == 0 && !::SetFileTime(out->h, nullptr, nullptr, &info.ftLastWriteTime)) err = ::GetLastError();
  out.reset();
  in.reset();
  if (err != 0) {
    ::DeleteFileW(dst.c_str());  // no half copy left behind
    return Fail(err);
  }
  const DWORD keep = info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (keep != 0) ::SetFileAttributesW(dst.c_str(), keep);
  return true;
}

bool FileExists(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetAttributes(name, &data)) return FailLast();
  return true;
}

bool IsDirectory(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetAttributes(name, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& name) {
  if (!::CreateDirectoryW(W(name).c_str(), nullptr)) return FailLast();
  return true;
}

// ---- Byte-range locks --------------------------------------------------------

bool LockRegion(Handle h, uint32_t offset, uint32_t length) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  std::lock_guard<std::mutex> g(r->lockMu);
  if (!::LockFile(r->h, offset, 0, length, 0)) return FailLast();
  r->locks.emplace_back(offset, length);
  return true;
}

bool UnlockRegion(Handle h, uint32_t offset, uint32_t length) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  std::lock_guard<std::mutex> g(r->lockMu);
  if (!::UnlockFile(r->h, offset, 0, length, 0)) return FailLast();
  auto it = std::find(r->locks.begin(), r->locks.end(), std::make_pair(offset, length));
  if (it != r->locks.end()) r->locks.erase(it);
  return true;
}

// ---- Directories -------------------------------------------------------------

std::vector<DirEntry> ListDir(const std::string& pattern) {
  std::vector<DirEntry> out;
  size_t p = pattern.find_last_of("/\\");
  std::string dir = p == std::string::npos ? "" : pattern.substr(0, p + 1);
  std::string pat = p == std::string::npos ? pattern : pattern.substr(p + 1);
  WIN32_FIND_DATAW fd;
  HANDLE f = ::FindFirstFileW(W(dir + "*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    SetLastError(e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? uint32_t{kErrFileNotFound} : e);
    return out;
  }
  do {
    std::wstring_view n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    std::string cp = Narrow(n, 1250);
    if (!detail::WildcardMatch(pat, cp)) continue;
    out.push_back({std::move(cp), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(f, &fd));
  ::FindClose(f);
  // Case-insensitive order, as an NTFS folder lists its names.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(Cp1250UpperStr(out[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : out[a.second].name < out[b.second].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(out.size());
  for (auto& k : keys) sorted.push_back(std::move(out[k.second]));
  out = std::move(sorted);
  if (out.empty()) SetLastError(kErrFileNotFound);
  return out;
}

}  // namespace plat
