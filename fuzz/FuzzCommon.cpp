/*
 * Backs the shared fuzz helpers. Fail reports a broken invariant and aborts. A scratch directory
 * is created once per process on first use and removed at normal exit. Small helpers for files,
 * tracing and descriptor counts serve the targets.
 */
#include "FuzzCommon.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fuzz {

void Fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "FUZZ INVARIANT BROKEN at %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  // abort runs no static destructors, so a failing run's scratch directory stays on disk.
  std::abort();
}

namespace {
struct Scratch {
  std::string dir;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, which is why tmpl is a writable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumora-fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) Fail(__FILE__, __LINE__, "no scratch directory");
    dir = tmpl + "/";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
}  // namespace

const std::string& ScratchDir() {
  static Scratch s;
  return s.dir;
}

void ClearScratch() {
  std::error_code ec;
  // Errors go to ec and are ignored, so clearing never throws.
  for (const auto& e : std::filesystem::directory_iterator(ScratchDir(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Trace(const std::string& what) {
  // Read once. Only presence counts, so LUMORA_FUZZ_TRACE=0 also turns tracing on.
  static const bool on = std::getenv("LUMORA_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "trace: %s\n", what.c_str());
}

int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  // Without /proc the count is -1.
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

}  // namespace fuzz
