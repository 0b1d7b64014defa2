// Files, share modes, byte-range locks and case-insensitive names with
// Windows semantics on Linux.
//
// Share modes: every open handle holds an open-file-description (OFD) read
// lock on the byte kOpenMark, far beyond any offset the engine locks; an
// exclusive handle also holds kExclMark. An opener first takes its marks and
// then asks (F_OFD_GETLK) whether anyone else holds a mark it must not meet:
// a shared opener fails while someone holds kExclMark, an exclusive opener
// while someone holds either mark. Of two racing openers at least one sees the
// other, so two can never both win. Read locks suffice, so read-only handles
// take part as well. The Windows build takes the same marks with LockFileEx
// (see PlatformFilesWin.cpp), so the two kinds of station see each other's
// opens. OFD locks belong to the open file description, which
// makes them work across processes and across handles of one process alike.
//
// Byte-range locks are OFD write locks. Those need a descriptor open for
// writing, so a read-only handle opens an O_RDWR twin of itself (through
// /proc/self/fd) for its first lock and keeps its locks there. When the file
// cannot be opened for writing, locking a read-only handle fails with 5
// rather than granting a lock others could also get. The Windows-only rules
// (overlap with the same handle conflicts, unlock names exactly one locked
// region) come from each handle's own list of regions.
//
// Reads and writes ask F_OFD_GETLK whether another handle holds a lock over
// the bytes and fail with 33 if so, as Windows enforces LockFile regions on
// ReadFile/WriteFile. The question is skipped where the answer is known: on an
// exclusive handle (nobody else has the file open), over bytes the handle
// has locked itself, and over bytes the caller has declared that no one ever
// locks (FileSetUnlockedBelow: the engine's index files, the head of a dialog
// file). On an SMB mount the server enforces Windows stations'
// locks itself and the read fails with EACCES, which maps to 33 as well.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "PlatformInternal.h"

namespace plat {

// The listings read while a TFolderListingScope lives on this thread.
struct FolderListings {
  uint64_t changes = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> dirs;
};

namespace {

using detail::Fail;

constexpr off_t kOpenMark = off_t{1} << 44;
constexpr off_t kExclMark = kOpenMark + 1;
constexpr int kMarkAsks = 20;  // see TakeShareMode
// Transfers never reach the marks.
constexpr int64_t kMaxTransferPos = int64_t{1} << 40;

// Changes of names by this process; a folder listing read before the last
// one is not used again.
std::atomic<uint64_t> g_nameChanges{0};
void NamesChanged() { g_nameChanges.fetch_add(1, std::memory_order_relaxed); }
// Around an operation that may change names: a listing read while it
// resolves its own names is not kept either.
struct TNameChange {
  bool on;
  explicit TNameChange(bool on = true) : on(on) {
    if (on) NamesChanged();
  }
  ~TNameChange() {
    if (on) NamesChanged();
  }
  TNameChange(const TNameChange&) = delete;
  TNameChange& operator=(const TNameChange&) = delete;
};

struct FileRec {
  int fd = -1;
  std::atomic<int> companion{-1};  // O_RDWR twin holding the locks of a read-only handle
  bool readOnly = false;
  bool exclusive = false;
  int64_t pos = 0;  // our own file pointer: every transfer is positioned
  // No one locks the bytes below this (FileSetUnlockedBelow).
  std::atomic<int64_t> unlockedBelow{0};
  std::string path;
  std::mutex lockMu;                                 // guards locks and the creation of the companion
  std::vector<std::pair<uint32_t, uint32_t>> locks;  // offset, length

  int ProbeFd() const {
    int c = companion.load(std::memory_order_acquire);
    return c >= 0 ? c : fd;
  }
  ~FileRec() {
    int c = companion.load();
    if (c >= 0) ::close(c);
    if (fd >= 0) ::close(fd);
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

uint32_t LockErrno(int e) {
  if (e == EAGAIN || e == EACCES) return kErrLockViolation;
  if (e == ENOLCK || e == EINVAL || e == EOPNOTSUPP || e == ENOSYS) return kErrInvalidFunction;
  return detail::MapErrno(e);
}

// Error of a failed transfer: a server-enforced lock shows as EACCES.
uint32_t TransferErrno(int e) {
  if (e == EACCES || e == EAGAIN) return kErrLockViolation;
  return detail::MapErrno(e);
}

int OpenRetry(const char* path, int flags, mode_t mode = 0666) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

struct flock Range(short type, off_t start, off_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;
}

// Takes the share-mode marks on a fresh descriptor (see the top of the file).
bool TakeShareMode(int fd, bool exclusive) {
  struct flock fl = Range(F_RDLCK, kOpenMark, exclusive ? 2 : 1);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    return Fail(e == EAGAIN || e == EACCES ? kErrSharingViolation : LockErrno(e));
  }
  // A Windows station asks about kExclMark by locking it for an instant (a
  // POSIX lock of Wine's server, where ours are OFD locks with no process):
  // a shared opener that meets such a lock asks a few times.
  for (int ask = 0;; ++ask) {
    fl = Range(F_WRLCK, exclusive ? kOpenMark : kExclMark, exclusive ? 2 : 1);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return Fail(LockErrno(errno));
    if (fl.l_type == F_UNLCK) return true;
    if (exclusive || fl.l_pid == -1 || ask + 1 >= kMarkAsks) return Fail(kErrSharingViolation);
    ::usleep(1000);
  }
}

// True when some handle (of any process) has the file open.
bool OpenElsewhere(const std::string& native) {
  int fd = OpenRetry(native.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock fl = Range(F_WRLCK, kOpenMark, 2);
  bool open = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return open;
}

// createFlags: 0, O_CREAT or O_CREAT | O_EXCL. *nameFailed (when given) is
// set when the name itself could not be opened, before anything else was
// looked at.
RecPtr OpenNative(const std::string& native, bool readOnly, bool exclusive, int createFlags, bool truncate,
                  bool* nameFailed = nullptr) {
  TNameChange change((createFlags & O_CREAT) != 0);
  // Non-blocking for the open itself: a FIFO would wait for a writer, and
  // it is refused below anyway.
  int fd = OpenRetry(native.c_str(), (readOnly ? O_RDONLY : O_RDWR) | createFlags | O_NONBLOCK);
  if (nameFailed) *nameFailed = fd < 0;
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) SetLastError(detail::NotFoundError(native));
    else if (e == EEXIST) SetLastError(kErrFileExists);
    else SetLastError(detail::MapErrno(e));
    return nullptr;
  }
  auto rec = std::make_shared<FileRec>();
  rec->fd = fd;
  rec->readOnly = readOnly;
  rec->exclusive = exclusive;
  rec->path = native;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastError(detail::MapErrno(errno));
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {  // CreateFile refuses folders without backup semantics
    SetLastError(kErrAccessDenied);
    return nullptr;
  }
  // Blocking again for the transfers. Only a regular file gets here, where
  // the flag changes nothing on a local disk, but a network or FUSE file
  // system sees it with every read and may honour it. We set none of the
  // other flags F_SETFL changes (append, direct, async, no-atime), so they
  // need not be read first.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    SetLastError(detail::MapErrno(errno));
    return nullptr;
  }
  if (!TakeShareMode(fd, exclusive)) return nullptr;
  if (truncate && ::ftruncate(fd, 0) != 0) {
    SetLastError(detail::MapErrno(errno));
    return nullptr;
  }
  return rec;
}

// Descriptor that owns the handle's byte-range locks; -1 with the last error
// set when a read-only handle cannot get a writable twin.
int LockFd(FileRec& r) {
  if (!r.readOnly) return r.fd;
  int c = r.companion.load(std::memory_order_acquire);
  if (c >= 0) return c;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", r.fd);
  int fd = OpenRetry(proc, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: reopen by name, but only if the name still leads to this file.
    fd = OpenRetry(r.path.c_str(), O_RDWR);
    struct stat a, b;
    if (fd >= 0 &&
        (::fstat(fd, &a) != 0 || ::fstat(r.fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
      ::close(fd);
      fd = -1;
      errno = EACCES;
    }
  }
  if (fd < 0) {
    int e = errno;
    SetLastError(e == EACCES || e == EPERM || e == EROFS ? kErrAccessDenied : detail::MapErrno(e));
    return -1;
  }
  r.companion.store(fd, std::memory_order_release);
  return fd;
}

// True when one of the handle's own locks covers [pos, pos + n): no other
// handle can then hold a lock over those bytes.
bool CoveredByOwnLock(FileRec& r, int64_t pos, uint32_t n) {
  std::lock_guard<std::mutex> g(r.lockMu);
  for (auto [o, l] : r.locks)
    if (o <= pos && pos + n <= int64_t{o} + l) return true;
  return false;
}

// Fails with 33 when another handle holds a lock over [pos, pos + n).
bool RangeFree(FileRec& r, int64_t pos, uint32_t n, short type) {
  const int64_t unlocked = r.unlockedBelow.load(std::memory_order_relaxed);
  if (pos < unlocked) {
    const uint64_t skip = std::min<uint64_t>(static_cast<uint64_t>(unlocked - pos), n);
    pos += static_cast<int64_t>(skip);
    n -= static_cast<uint32_t>(skip);
  }
  if (r.exclusive || n == 0 || CoveredByOwnLock(r, pos, n)) return true;
  struct flock fl = Range(type, pos, n);
  if (::fcntl(r.ProbeFd(), F_OFD_GETLK, &fl) != 0) return Fail(LockErrno(errno));
  if (fl.l_type != F_UNLCK) return Fail(kErrLockViolation);
  return true;
}

bool DoRead(FileRec& r, int64_t pos, void* buf, uint32_t n, uint32_t* got) {
  if (got) *got = 0;
  if (pos < 0) return Fail(kErrNegativeSeek);
  if (pos > kMaxTransferPos) return Fail(kErrInvalidParameter);
  if (n > 0 && !buf) return Fail(kErrInvalidParameter);
  if (!RangeFree(r, pos, n, F_RDLCK)) return false;
  uint32_t total = 0;
  while (total < n) {
    ssize_t k = ::pread(r.fd, static_cast<char*>(buf) + total, n - total, pos + total);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Fail(TransferErrno(errno));
    }
    if (k == 0) break;
    total += static_cast<uint32_t>(k);
  }
  r.pos = pos + total;
  if (got) *got = total;
  return true;
}

bool DoWrite(FileRec& r, int64_t pos, const void* buf, uint32_t n, uint32_t* written) {
  if (written) *written = 0;
  if (r.readOnly) return Fail(kErrAccessDenied);
  if (pos < 0) return Fail(kErrNegativeSeek);
  if (pos > kMaxTransferPos) return Fail(kErrInvalidParameter);
  if (n > 0 && !buf) return Fail(kErrInvalidParameter);
  if (!RangeFree(r, pos, n, F_WRLCK)) return false;
  const detail::TCrashWrite crash = detail::CrashBeforeWrite(r.fd, pos, n);
  if (crash.down) n = crash.len;  // a torn write: only the first bytes get there
  uint32_t total = 0;
  while (total < n) {
    ssize_t k = ::pwrite(r.fd, static_cast<const char*>(buf) + total, n - total, pos + total);
    if (k < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      r.pos = pos + total;
      if (written) *written = total;
      return Fail(TransferErrno(e));
    }
    if (k == 0) break;
    total += static_cast<uint32_t>(k);
  }
  r.pos = pos + total;
  if (written) *written = total;
  if (crash.down) {
    detail::CrashAfterTornWrite();
    return Fail(kErrNotReady);
  }
  return true;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

thread_local FolderListings* t_listings = nullptr;

// The names in dir (native), "." and ".." left out; false when it cannot be
// read. Read with getdents64 straight away: opendir would first ask fstat
// for a buffer size, a system call a listing does not need.
bool ReadFolder(const std::string& dir, std::vector<std::string>& names) {
  const int fd = OpenRetry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (fd < 0) return false;
  alignas(struct dirent64) char buf[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or an error, which ends a listing as readdir's does
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
    }
  }
  ::close(fd);
  return true;
}

// The listing of dir: read now, or the one read earlier in the same scope
// when this process has renamed, created or deleted nothing since.
const std::vector<std::string>* FolderNames(const std::string& dir, std::vector<std::string>& own) {
  FolderListings* l = t_listings;
  if (l == nullptr) return ReadFolder(dir, own) ? &own : nullptr;
  const uint64_t now = g_nameChanges.load(std::memory_order_relaxed);
  if (l->changes != now) {
    l->dirs.clear();
    l->changes = now;
  }
  for (auto& [name, names] : l->dirs)
    if (name == dir) return &names;
  if (!ReadFolder(dir, own)) return nullptr;
  l->dirs.emplace_back(dir, std::move(own));
  return &l->dirs.back().second;
}

// Name of an entry of dir (native) equal to comp (cp1250) ignoring case, ""
// when there is none. Of several candidates the smallest name wins, so the
// answer does not depend on the order the folder lists them in. *listed
// tells whether the folder could be read at all.
std::string FindNoCase(const std::string& dir, std::string_view comp, bool* listed = nullptr) {
  std::vector<std::string> own;
  const std::vector<std::string>* names = FolderNames(dir, own);
  if (listed) *listed = names != nullptr;
  if (!names) return {};
  std::string best, cp;
  for (const std::string& n : *names) {
    if (n.size() < comp.size()) continue;  // UTF-8 is never shorter than cp1250
    // An ASCII name is its own cp1250 form: no conversion needed.
    const bool ascii =
        std::all_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii ? !Cp1250EqualNoCase(n, comp)
              : !detail::Utf8ToCp1250Exact(n, &cp) || !Cp1250EqualNoCase(cp, comp))
      continue;
    if (best.empty() || n < best) best = n;
  }
  return best;
}

bool Exists(const std::string& native, int* err = nullptr) {
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0) return true;
  if (err) *err = errno;
  return false;
}

bool IsDirNative(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& native) {
  size_t p = native.find_last_of('/');
  if (p == std::string::npos) return ".";
  if (p == 0) return "/";
  return native.substr(0, p);
}

// Last component of a cp1250 name in UTF-8, as given (keeps its case).
std::string LastComponentUtf8(const std::string& name) {
  size_t p = name.find_last_of("/\\");
  return Cp1250ToUtf8(p == std::string::npos ? name : name.substr(p + 1));
}

}  // namespace

// ---- Errors ------------------------------------------------------------------

namespace detail {

uint32_t MapErrno(int e) {
  switch (e) {
    case 0: return kErrGenFailure;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EXDEV: return kErrNotSameDevice;
    case ETXTBSY:  // a running program: in use, as Windows sees it
    case EBUSY: return kErrSharingViolation;
    case EEXIST: return kErrFileExists;
    case EINVAL: return kErrInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case ENOSYS:
    case EOPNOTSUPP: return kErrInvalidFunction;
    default: return kErrGenFailure;
  }
}

uint32_t NotFoundError(const std::string& native) {
  return IsDirNative(ParentOf(native)) ? kErrFileNotFound : kErrPathNotFound;
}

// ---- What the crash simulation needs of the files ------------------------------

bool NativeIdentify(NativeFile f, FileIdentity* id) {
  struct stat st;
  if (::fstat(static_cast<int>(f), &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  return true;
}

bool NativeReadAt(NativeFile f, int64_t pos, void* buf, size_t n) {
  return ::pread(static_cast<int>(f), buf, n, pos) == static_cast<ssize_t>(n);
}

namespace {

// A descriptor of its own, on a new open file description, so that it holds
// none of the share-mode or range locks of the handle.
class TUndoFd : public TUndoFile {
 public:
  explicit TUndoFd(int from) {
    const std::string proc = "/proc/self/fd/" + std::to_string(from);
    fd_ = ::open(proc.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~TUndoFd() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    if (fd_ >= 0) {
      [[maybe_unused]] ssize_t w = ::pwrite(fd_, buf, n, pos);
    }
  }
  void Truncate(int64_t size) override {
    if (fd_ >= 0) {
      [[maybe_unused]] int t = ::ftruncate(fd_, size);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<TUndoFile> NativeUndoFile(NativeFile f) {
  return std::make_shared<TUndoFd>(static_cast<int>(f));
}

// OFD locks are advisory: they do not stop the undo's own descriptor.
void NativeCrashDropLocks() {}

}  // namespace detail

// ---- Names -------------------------------------------------------------------

namespace {

// NativePath; *absent is set when the answer is already known to name
// nothing: the exact name is missing from a folder that exists and was read,
// and no entry matches it ignoring case.
std::string Resolve(const std::string& name, bool* absent) {
  std::string full = Cp1250ToUtf8(name);
  std::replace(full.begin(), full.end(), '\\', '/');
  int err = 0;
  if (full.empty() || Exists(full, &err)) return full;

  // Usually only the file name differs in case: resolve just that. A folder
  // that can be listed exists (the listing opens it as a folder), so it
  // needs no stat of its own; within a TFolderListingScope, a listing read
  // earlier in the scope stands for the folder as for its names.
  size_t slash = full.find_last_of('/');
  std::string parent = slash == std::string::npos ? "" : full.substr(0, slash == 0 ? 1 : slash);
  std::string last = slash == std::string::npos ? full : full.substr(slash + 1);
  if (!last.empty() && last != "." && last != "..") {
    std::string lastCp = Utf8ToCp1250(last);
    bool listed = false;
    std::string found = FindNoCase(parent, lastCp, &listed);
    if (listed || parent.empty() || IsDirNative(parent)) {
      if (absent) *absent = found.empty() && listed && err == ENOENT;
      return found.empty() ? full : JoinPath(parent, found);
    }
  }

  // Walk every component; stop resolving at the first one that is missing.
  std::vector<std::string> comps;
  for (size_t i = 0, j; i <= full.size(); i = j + 1) {
    j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    comps.push_back(full.substr(i, j - i));
  }
  std::string out = full[0] == '/' ? "/" : "";
  bool resolving = true;
  for (size_t k = 0; k < comps.size(); ++k) {
    const std::string& c = comps[k];
    if (c.empty()) {  // leading, doubled or trailing separator
      if (k + 1 == comps.size() && k > 0 && !out.empty() && out.back() != '/') out += '/';
      continue;
    }
    std::string cand = JoinPath(out, c);
    if (resolving && c != "." && c != ".." && !Exists(cand)) {
      std::string found = FindNoCase(out, Utf8ToCp1250(c));
      if (found.empty()) resolving = false;
      else cand = JoinPath(out, found);
    }
    out = std::move(cand);
  }
  return out;
}

}  // namespace

std::string NativePath(const std::string& name) { return Resolve(name, nullptr); }

namespace {

// An existing file: opened by its name as given when that is its name (the
// open itself tells, with no stat before it); otherwise the name is resolved
// as NativePath does and the file opened under the name found, with the
// answer the open under that name gives.
RecPtr OpenExisting(const std::string& name, bool readOnly, bool exclusive) {
  std::string given = Cp1250ToUtf8(name);
  std::replace(given.begin(), given.end(), '\\', '/');
  bool nameFailed = false;
  RecPtr rec = OpenNative(given, readOnly, exclusive, 0, false, &nameFailed);
  if (rec || !nameFailed) return rec;
  const uint32_t err = GetLastError();
  std::string native = Resolve(name, nullptr);
  if (native == given) {
    SetLastError(err);
    return nullptr;
  }
  return OpenNative(native, readOnly, exclusive, 0, false);
}

}  // namespace

TFolderListingScope::TFolderListingScope() {
  if (t_listings != nullptr) return;  // the outer scope keeps its listings
  own_ = new FolderListings;
  own_->changes = g_nameChanges.load(std::memory_order_relaxed);
  t_listings = own_;
}

TFolderListingScope::~TFolderListingScope() {
  if (own_ == nullptr) return;
  t_listings = nullptr;
  delete own_;
}

// ---- Files -------------------------------------------------------------------

Handle FileCreate(const std::string& name) {
  if (detail::FaultHit()) return kInvalidHandle;
  RecPtr rec = OpenNative(NativePath(name), false, true, O_CREAT, true);
  if (!rec) return kInvalidHandle;
  Handle h = Register(std::move(rec));
  if (h == kInvalidHandle) SetLastError(kErrTooManyOpenFiles);
  return h;
}

Handle FileOpen(const std::string& name, bool readOnly, bool shared) {
  if (detail::FaultHit()) return kInvalidHandle;
  RecPtr rec = OpenExisting(name, readOnly, !shared);
  if (!rec) return kInvalidHandle;
  Handle h = Register(std::move(rec));
  if (h == kInvalidHandle) SetLastError(kErrTooManyOpenFiles);
  return h;
}

Handle detail::OpenForUpdate(const std::string& name, bool create) {
  if (detail::FaultHit()) return kInvalidHandle;
  RecPtr rec =
      create ? OpenNative(NativePath(name), false, false, O_CREAT, false) : OpenExisting(name, false, false);
  if (!rec) return kInvalidHandle;
  Handle h = Register(std::move(rec));
  if (h == kInvalidHandle) SetLastError(kErrTooManyOpenFiles);
  return h;
}

bool FileClose(Handle h) {
  RecPtr r = Take(h);
  if (!r) return Fail(kErrInvalidHandle);
  return true;  // closing the descriptors drops every lock of the handle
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
      struct stat st;
      if (::fstat(r->fd, &st) != 0) return Fail(detail::MapErrno(errno));
      base = st.st_size;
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
  struct stat st;
  if (::fstat(r->fd, &st) != 0) return Fail(detail::MapErrno(errno));
  if (size) *size = st.st_size;
  return true;
}

bool FileFlush(Handle h) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  if (r->readOnly) return true;  // nothing of ours to write out
  if (::fdatasync(r->fd) != 0 && errno != EINVAL) return Fail(detail::MapErrno(errno));
  detail::CrashFlushed(r->fd);
  return true;
}

bool FileSetUnlockedBelow(Handle h, int64_t end) {
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  if (end < 0) return Fail(kErrInvalidParameter);
  r->unlockedBelow.store(end, std::memory_order_relaxed);
  return true;
}

bool FileSetEnd(Handle h) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  if (r->readOnly) return Fail(kErrAccessDenied);
  detail::CrashBeforeSetEnd(r->fd, r->pos);
  if (::ftruncate(r->fd, r->pos) != 0) return Fail(detail::MapErrno(errno));
  return true;
}

bool FileDelete(const std::string& name) {
  TNameChange change;
  if (detail::FaultHit()) return false;
  std::string native = NativePath(name);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0)
    return Fail(errno == ENOENT ? detail::NotFoundError(native) : detail::MapErrno(errno));
  if (S_ISDIR(st.st_mode)) return Fail(kErrAccessDenied);
  // A file nobody may write carries the read-only attribute (so a share
  // shows it): DeleteFile refuses it, while unlink would not.
  if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Fail(kErrAccessDenied);
  if (S_ISREG(st.st_mode) && OpenElsewhere(native)) return Fail(kErrSharingViolation);
  if (::unlink(native.c_str()) != 0) return Fail(detail::MapErrno(errno));
  return true;
}

bool FileRename(const std::string& from, const std::string& to) {
  TNameChange change;
  if (detail::FaultHit()) return false;
  std::string src = NativePath(from);
  struct stat sst;
  if (::lstat(src.c_str(), &sst) != 0)
    return Fail(errno == ENOENT ? detail::NotFoundError(src) : detail::MapErrno(errno));
  if (S_ISREG(sst.st_mode) && OpenElsewhere(src)) return Fail(kErrSharingViolation);
  std::string dst = NativePath(to);
  struct stat dst_st;
  if (::lstat(dst.c_str(), &dst_st) == 0) {
    if (dst_st.st_dev != sst.st_dev || dst_st.st_ino != sst.st_ino) return Fail(kErrAlreadyExists);
    // Same file under another case: a rename that only changes the case.
    dst = JoinPath(ParentOf(dst), LastComponentUtf8(to));
    if (dst == src) return true;
  }
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
    // The file system cannot refuse to replace by itself: ask first.
    if (Exists(dst)) return Fail(kErrAlreadyExists);
    if (::rename(src.c_str(), dst.c_str()) == 0) return true;
    e = errno;
  }
  if (e == EEXIST || e == ENOTEMPTY) return Fail(kErrAlreadyExists);
  if (e == ENOENT) return Fail(kErrPathNotFound);  // the source exists, so the target's folder is missing
  return Fail(detail::MapErrno(e));
}

bool FileCopy(const std::string& from, const std::string& to, bool failIfExists) {
  TNameChange change;
  if (detail::FaultHit()) return false;
  std::string src = NativePath(from);
  std::string dst = NativePath(to);
  // Opened shared for reading, as CopyFile does: an exclusive holder keeps us out.
  RecPtr in = OpenNative(src, true, false, 0, false);
  if (!in) return false;
  struct stat sst;
  if (::fstat(in->fd, &sst) != 0) return Fail(detail::MapErrno(errno));
  struct stat dst_st;
  if (::stat(dst.c_str(), &dst_st) == 0) {
    if (failIfExists) return Fail(kErrFileExists);
    if (S_ISDIR(dst_st.st_mode)) return Fail(kErrAccessDenied);
    // Onto itself: truncating the target would destroy the source.
    if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return Fail(kErrSharingViolation);
  }
  RecPtr out = OpenNative(dst, false, true, failIfExists ? O_CREAT | O_EXCL : O_CREAT, !failIfExists);
  if (!out) return false;
  std::vector<char> buf(256 * 1024);
  bool ok = true;
  for (int64_t pos = 0;;) {
    uint32_t got = 0, put = 0;
    if (!DoRead(*in, pos, buf.data(), static_cast<uint32_t>(buf.size()), &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!DoWrite(*out, pos, buf.data(), got, &put)) {
      ok = false;
      break;
    }
    if (put != got) {
      ok = Fail(kErrDiskFull);
      break;
    }
    pos += got;
  }
  if (ok) {
    // CopyFile keeps the attributes and the time of last write.
    (void)::fchmod(out->fd, sst.st_mode & 07777);
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    (void)::futimens(out->fd, times);
    return true;
  }
  uint32_t err = GetLastError();
  out.reset();
  ::unlink(dst.c_str());  // no half copy left behind
  return Fail(err);
}

bool FileExists(const std::string& name) {
  bool absent = false;
  std::string native = Resolve(name, &absent);
  if (absent) return Fail(kErrFileNotFound);
  struct stat st;
  if (::stat(native.c_str(), &st) == 0) return true;
  return Fail(errno == ENOENT ? detail::NotFoundError(native) : detail::MapErrno(errno));
}

bool IsDirectory(const std::string& name) { return IsDirNative(NativePath(name)); }

bool CreateDir(const std::string& name) {
  TNameChange change;
  std::string native = NativePath(name);
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  int e = errno;
  if (e == EEXIST) return Fail(kErrAlreadyExists);
  if (e == ENOENT) return Fail(kErrPathNotFound);
  return Fail(detail::MapErrno(e));
}

// ---- Byte-range locks --------------------------------------------------------

bool LockRegion(Handle h, uint32_t offset, uint32_t length) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  std::lock_guard<std::mutex> g(r->lockMu);
  const uint64_t end = uint64_t{offset} + length;
  for (auto [o, l] : r->locks)
    if (offset < uint64_t{o} + l && o < end) return Fail(kErrLockViolation);
  // A zero-length region locks no byte (and an OFD lock of length 0 would
  // reach to the end of the file): it is only recorded for its unlock.
  if (length == 0) {
    r->locks.emplace_back(offset, length);
    return true;
  }
  int fd = LockFd(*r);
  if (fd < 0) return false;
  struct flock fl = Range(F_WRLCK, offset, length);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return Fail(LockErrno(errno));
  r->locks.emplace_back(offset, length);
  return true;
}

bool UnlockRegion(Handle h, uint32_t offset, uint32_t length) {
  if (detail::FaultHit()) return false;
  RecPtr r = Get(h);
  if (!r) return Fail(kErrInvalidHandle);
  std::lock_guard<std::mutex> g(r->lockMu);
  auto it = std::find(r->locks.begin(), r->locks.end(), std::make_pair(offset, length));
  if (it == r->locks.end()) return Fail(kErrNotLocked);
  if (length == 0) {
    r->locks.erase(it);
    return true;
  }
  int fd = r->readOnly ? r->companion.load() : r->fd;
  struct flock fl = Range(F_UNLCK, offset, length);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return Fail(LockErrno(errno));
  r->locks.erase(it);
  return true;
}

// ---- Directories -------------------------------------------------------------

std::vector<DirEntry> ListDir(const std::string& pattern) {
  std::vector<DirEntry> out;
  size_t p = pattern.find_last_of("/\\");
  std::string dirName = p == std::string::npos ? "" : pattern.substr(0, p + 1);
  std::string pat = p == std::string::npos ? pattern : pattern.substr(p + 1);
  std::string dir = dirName.empty() ? "." : NativePath(dirName);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? kErrPathNotFound : detail::MapErrno(e));
    return out;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string cp = Utf8ToCp1250(n);
    if (!detail::WildcardMatch(pat, cp)) continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) isDir = IsDirNative(JoinPath(dir, e->d_name));
    out.push_back({std::move(cp), isDir});
  }
  ::closedir(d);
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
