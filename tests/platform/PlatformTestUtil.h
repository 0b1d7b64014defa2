// Fixtures for the platform tests: a fresh scratch folder per test and a
// second process (another station) driven over a pipe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "StationProcess.h"

namespace plattest {

// True in a Windows build that runs under Wine (ntdll has wine_get_version).
// Where Wine answers unlike Windows, a test expects Wine's known answer
// there and names the one Windows documents.
bool RunningUnderWine();

// Wine's known departures from Windows, each with what Windows documents:
// - ReadFile and WriteFile over bytes another handle holds by LockFile fail
//   on Windows with ERROR_LOCK_VIOLATION (33); Wine does not enforce byte-range
//   locks on transfers at all.
inline bool TransfersHonourLocks() { return !RunningUnderWine(); }
// - UnlockFile of a range that is not locked answers ERROR_NOT_LOCKED (158) on
//   Windows; Wine answers ERROR_LOCK_VIOLATION (33).
inline uint32_t NotLockedError() { return RunningUnderWine() ? 33 : 158; }

// - GetPrivateProfileString compares section and key names without case for
//   every letter on Windows; Wine folds only ASCII letters.
inline bool ProfileNamesFoldOnlyAscii() { return RunningUnderWine(); }
#ifdef _WIN32
// GetPrivateProfileStringA itself (ANSI names and file), for comparing our
// INI reading with the Windows call; "" unless a Windows build.
std::string WindowsProfileString(const std::string& file, const std::string& section, const std::string& key,
                                 const std::string& deflt);
// Code page 1250 text to UTF-8 and back through MultiByteToWideChar and
// WideCharToMultiByte (no best fit: a character 1250 lacks becomes "?").
std::string WindowsCp1250ToUtf8(const std::string& cp1250);
std::string WindowsUtf8ToCp1250(const std::string& utf8);
#endif

// A UTF-8 path (as NativePath gives them) for std::filesystem, whose narrow
// strings are in the ANSI code page on Windows.
inline std::filesystem::path U8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Scratch folder, removed after the test. Dir() ends with "/".
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& Dir() const { return dir_; }
  // Path of a file in the scratch folder (UTF-8 = cp1250 for ASCII names).
  std::string P(const std::string& name) const { return dir_ + name; }

  static void WriteBytes(const std::string& nativePath, const std::string& bytes);
  static std::string ReadBytes(const std::string& nativePath);

 private:
  std::string dir_;
};

// The test binary started again with "--station": executes one command per
// line and answers "ok <number>" or "err <Windows error>".
class Station {
 public:
  explicit Station(const std::vector<std::string>& env = {});
  // Another station program: exe with args (e.g. Wine running the Windows
  // build's test_platform.exe with "--station").
  Station(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Sends one command (fields separated by tabs) and returns the answer line.
  std::string Cmd(const std::string& line);
  // The two halves of Cmd, for a command that runs while this process works.
  void Send(const std::string& line);
  std::string Receive();

  // Convenience forms: the handle / count on success, -error on failure.
  long Open(const std::string& path, bool readOnly, bool shared);
  long Create(const std::string& path);
  long Lock(long h, uint32_t off, uint32_t len);
  long Unlock(long h, uint32_t off, uint32_t len);
  long Read(long h, int64_t pos, uint32_t n);
  long Write(long h, int64_t pos, const std::string& text);
  long Close(long h);
  // The number of an answer: the value after "ok", or -error after "err".
  long Num(const std::string& answer);

 private:
  teststation::StationProcess proc_;
};

// Entry of the station process.
int StationMain();

}  // namespace plattest
