// POSIX calls the tests use, for the Windows build of the tests (forced into
// each of its test sources by lumora_test, so the tests stay as they are).
// No <windows.h> here: the tests call plat::GetLastError unqualified.
#pragma once
#ifdef _WIN32

#include <direct.h>
#include <process.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// mkdtemp: replaces the trailing "XXXXXX" and creates the folder, or null.
inline char* mkdtemp(char* tmpl) {
  const size_t n = std::strlen(tmpl);
  if (n < 6 || std::strcmp(tmpl + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<unsigned long long>(_getpid()) << 32);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      tmpl[i] = kChars[(seed >> 33) % 36];
    }
    if (_mkdir(tmpl) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

#endif
