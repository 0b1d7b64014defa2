// Our stand-in for the Windows services the program was built on: files with
// share modes and LockFile byte-range locks, case-insensitive names, private
// profile INI files, directory listing, the executable's folder, timers and
// the locale's separators. Everything keeps Windows semantics on Linux.
//
// Strings that name files or hold INI text are code page 1250 bytes, as Vexal
// keeps them; the conversion to the operating system's UTF-8 happens here.
// "\" and "/" are both separators.
//
// Failures set a per-thread last error holding a Windows error number
// (GetLastError style), which the engine stores as its OS error. Success
// leaves it alone. Any thread may call in, but one handle is used by one
// thread at a time (its file pointer is not shared safely).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Windows error numbers the engine and its callers look at.
enum : uint32_t {
  kErrNone = 0,
  kErrInvalidFunction = 1,  // the file system cannot do it (e.g. no byte-range locks)
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrInvalidAccess = 12,
  kErrInvalidData = 13,
  kErrNotSameDevice = 17,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrDiskFull = 112,
  kErrNegativeSeek = 131,
  kErrNotLocked = 158,
  kErrAlreadyExists = 183,
  kErrFilenameTooLong = 206,
  kErrGenFailure = 31,
  kErrNotReady = 21,
};

uint32_t GetLastError();
void SetLastError(uint32_t err);

// ---- Files ---------------------------------------------------------------

using Handle = int32_t;
constexpr Handle kInvalidHandle = -1;

// Read and write access, no sharing, create-always (an existing file is
// truncated). Fails with 32 while anyone has the file open.
Handle FileCreate(const std::string& name);
// Opens an existing file. shared: others may open it shared too; exclusive:
// fails with 32 while anyone has it open, and keeps every later opener out.
Handle FileOpen(const std::string& name, bool readOnly, bool shared);
bool FileClose(Handle h);

// Reads at the handle's current position and advances it. A read over bytes
// that another handle holds locked fails with 33. Reading at or past the end
// succeeds with fewer bytes.
bool FileRead(Handle h, void* buf, uint32_t n, uint32_t* got);
bool FileWrite(Handle h, const void* buf, uint32_t n, uint32_t* written);
// Positioned forms: one system call instead of seek plus read. They leave the
// handle's position after the bytes transferred, as an overlapped ReadFile does.
bool FileReadAt(Handle h, int64_t pos, void* buf, uint32_t n, uint32_t* got);
bool FileWriteAt(Handle h, int64_t pos, const void* buf, uint32_t n, uint32_t* written);
// SetFilePointer: origin 0 begin, 1 current, 2 end. Positions are signed 32-bit
// as the engine uses them; a negative result position fails with 131.
bool FileSeek(Handle h, int32_t distance, int origin, int32_t* newPos);
bool FileSize(Handle h, int64_t* size);
bool FileFlush(Handle h);   // a read-only handle has nothing to flush: true
bool FileSetEnd(Handle h);  // SetEndOfFile at the current position
// A promise from the caller that under the protocol of everyone who opens
// this file no one ever locks a byte below `end` (kUnlockedWholeFile: no byte
// at all). Reads and writes then skip asking about those bytes, which costs a
// system call on Linux; the bytes at and above `end` are still checked, and
// where the promise is broken a transfer below `end` goes through. Windows
// checks locks inside ReadFile/WriteFile: there it changes nothing. A
// negative end fails with 87.
constexpr int64_t kUnlockedWholeFile = INT64_MAX;
bool FileSetUnlockedBelow(Handle h, int64_t end);

// 32 while the file is open; 5 when its write permission is off (the
// read-only attribute), which leaves it in place.
bool FileDelete(const std::string& name);
bool FileRename(const std::string& from, const std::string& to);  // onto an existing name: 183
bool FileCopy(const std::string& from, const std::string& to, bool failIfExists);  // 80
bool FileExists(const std::string& name);  // GetFileAttributes succeeds; a directory counts
bool IsDirectory(const std::string& name);
bool CreateDir(const std::string& name);  // 183 when it exists

// The path the operating system sees: separators made "/", UTF-8, and every
// existing component resolved case-insensitively when the exact name is
// absent. The last component keeps its case when nothing matches (new files).
std::string NativePath(const std::string& name);

// While one lives on a thread, each folder is read at most once for the
// case-insensitive search of a missing name, as long as this process
// creates, renames or deletes nothing: one look at the folder serves the
// several names an open asks about. Nested scopes share the outer one's.
class TFolderListingScope {
 public:
  TFolderListingScope();
  ~TFolderListingScope();
  TFolderListingScope(const TFolderListingScope&) = delete;
  TFolderListingScope& operator=(const TFolderListingScope&) = delete;

 private:
  struct FolderListings* own_ = nullptr;
};

// ---- Byte-range locks (LockFile rules) -------------------------------------
// Exclusive, never waiting, conflicting on any overlap, also with the same
// handle and with other handles of this process. Ranges beyond the end of the
// file are allowed (offsets up to 0x7FFFFFFF plus 0xFFFF bytes). Unlock must
// name exactly a region this handle locked (else 158). Closing a handle drops
// its locks. Works on handles opened read-only too, as long as this process
// may open the file for writing (the lock needs a writable descriptor);
// otherwise it fails with 5 rather than grant a lock that is not exclusive.
// A length of 0 is accepted, as by Windows: it locks no byte, and its unlock
// names it like any other region.
bool LockRegion(Handle h, uint32_t offset, uint32_t length);
bool UnlockRegion(Handle h, uint32_t offset, uint32_t length);

// ---- Directories -----------------------------------------------------------

struct DirEntry {
  std::string name;  // code page 1250, as found on disk
  bool isDir = false;
};
// FindFirstFile/FindNextFile with a pattern such as "C:\DATA\AGENDA.*" or
// "dir/*.ini": "*" and "?" wildcards, matched case-insensitively against the
// last component; "." and ".." are never returned. Sorted by name.
std::vector<DirEntry> ListDir(const std::string& pattern);

// Folder of the running executable, with a trailing separator "/".
std::string ExeDir();

// ---- INI files (private profile) --------------------------------------------
// Section and key names compare case-insensitively in code page 1250; values
// are trimmed, and a value wrapped in matching quotes loses them, as
// GetPrivateProfileString does. The first of duplicate keys wins. The
// default loses its trailing spaces, as the Windows call documents.
std::string IniRead(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view deflt = {});
// Writes one key, keeping the rest of the file byte for byte; creates the file
// and the section when missing. value = nullopt deletes the key. Other
// stations may hold the file open meanwhile; writers and readers of this
// program wait for each other, so neither loses a key nor reads half a file.
// A file beginning with the UTF-16LE byte-order mark is read and written as
// Unicode, names and values converted from and to cp1250.
bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::optional<std::string_view> value);
// Deletes a whole section.
bool IniDeleteSection(const std::string& file, std::string_view section);
// The keys of a section in file order (empty when the section or file is missing).
std::vector<std::string> IniKeys(const std::string& file, std::string_view section);

// ---- Code page 1250 --------------------------------------------------------

std::string Cp1250ToUtf8(std::string_view s);
// Characters code page 1250 lacks become repl.
std::string Utf8ToCp1250(std::string_view s, char repl = '?');
unsigned char Cp1250Upper(unsigned char c);
unsigned char Cp1250Lower(unsigned char c);
std::string Cp1250UpperStr(std::string_view s);
bool Cp1250EqualNoCase(std::string_view a, std::string_view b);

// ---- Time and locale ------------------------------------------------------

void Sleep(uint32_t ms);
uint32_t TickCount();  // milliseconds, wraps like GetTickCount

struct LocalDateTime {
  int year, month, day;
  int hour, minute, second, millisecond;
};
LocalDateTime Now();

struct Separators {
  char date = '.';
  char time = ':';
  char decimal = ',';
  char thousands = ' ';
};
// From the locale (LC_NUMERIC / LC_TIME); "." ":" "," and space where the
// locale gives nothing usable. Read once per process.
const Separators& LocaleSeparators();

// ---- Fault injection (tests only) -------------------------------------------
// Makes the n-th file operation from now (1-based: create, open, read, write,
// seek, size, flush, delete, rename, copy, lock, unlock) fail with err.
// n = 0 switches injection off. Returns the number of operations counted so
// far since the last call, so a test can first count the operations of a
// scenario and then fail each one in turn.
uint64_t FaultInjectAt(uint64_t n, uint32_t err);
uint64_t FaultOperationCount();

// Crash simulation: at the n-th file operation from now (counted as above;
// n = 0 disarms) a torn write writes only a random prefix of the first write
// at or after it; a power cut loses every write made since its file's last
// flush, or (partial) keeps them only up to a random byte, in the order they
// were made. Afterwards every file operation fails with 21 until
// CrashRecover(); handles can still be closed. The seed fixes the randomness.
// With exitProcess the process ends at the crash with kCrashExitCode, as a
// process that dies or a machine that stops runs no further code.
enum class CrashKind { TornWrite, PowerCut, PowerCutPartial };
constexpr int kCrashExitCode = 86;
void CrashAt(uint64_t n, CrashKind kind, uint32_t seed, bool exitProcess = false);
bool CrashHappened();
void CrashRecover();

}  // namespace plat
