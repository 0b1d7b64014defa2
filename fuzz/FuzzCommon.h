// Shared pieces of the fuzz targets: the entry-point macro, a reader that
// splits one fuzz input into files and operations, a scratch directory per
// process, and the invariant check.
//
// Each target is built twice: with clang and libFuzzer (LUMORA_LIBFUZZER
// defined, the function becomes LLVMFuzzerTestOneInput), and with the normal
// build into test_robust, which replays the seed and regression inputs
// through the same function (then it is named Fuzz<name>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifdef LUMORA_LIBFUZZER
#define LUMORA_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#else
#define LUMORA_FUZZ_TARGET(name) int Fuzz##name(const uint8_t* data, size_t size)
#endif

// The entry points, for the replay test.
int FuzzIni(const uint8_t* data, size_t size);
int FuzzKeys(const uint8_t* data, size_t size);
int FuzzFiler(const uint8_t* data, size_t size);
int FuzzDialog(const uint8_t* data, size_t size);
int FuzzTable(const uint8_t* data, size_t size);

namespace fuzz {

// An invariant broke: print it and abort, so libFuzzer keeps the input as a
// crash and the replay test fails.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(cond, what)                             \
  do {                                                     \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, (what)); \
  } while (0)

// Takes pieces off the front of the input; past the end everything reads 0
// or empty, so every input is a valid one.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t U8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  std::string Bytes(size_t n) {
    if (n > n_) n = n_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    n_ -= n;
    return s;
  }
  // A 32-bit length (cut to what is left) followed by that many bytes.
  std::string Blob() { return Bytes(U32()); }
  // A one-byte length followed by that many bytes.
  std::string Short() { return Bytes(U8()); }
  std::string Rest() { return Bytes(n_); }
  size_t Left() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Builds inputs in the format Reader takes apart (the corpus generator).
class Writer {
 public:
  void U8(uint8_t v) { s_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(std::string_view b) { s_.append(b); }
  void Blob(std::string_view b) {
    U32(static_cast<uint32_t>(b.size()));
    Bytes(b);
  }
  void Short(std::string_view b) {
    U8(static_cast<uint8_t>(b.size()));
    Bytes(b.substr(0, 255));
  }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// A directory of this process's own (removed at exit), with a trailing "/".
const std::string& ScratchDir();
// Removes every file in the scratch directory.
void ClearScratch();
// Writes the bytes as a new file; false when that failed.
bool WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
// Number of descriptors this process has open.
int OpenFdCount();

// LUMORA_FUZZ_TRACE=1 in the environment: a line on stderr per notable path
// taken (to see what the seeds reach).
void Trace(const std::string& what);

}  // namespace fuzz
