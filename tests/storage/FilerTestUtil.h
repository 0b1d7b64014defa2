// Shared helpers of the engine tests: a fresh directory per test, an
// initialised engine, and raw file access for byte-exact checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Filer.h"
#include "FilerInternal.h"

namespace ftest {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Byte runs, each with the file offset it should lie at.
using TFilePieces = std::vector<std::pair<size_t, std::vector<uint8_t>>>;

// Whether the file holds every piece at its offset.
inline ::testing::AssertionResult PiecesMatchFile(const std::string& path, const TFilePieces& pieces) {
  const auto disk = ReadFile(path);
  for (const auto& [at, bytes] : pieces) {
    if (at + bytes.size() > disk.size())
      return ::testing::AssertionFailure()
             << "the file ends at " << disk.size() << ", before " << at + bytes.size();
    if (!std::equal(bytes.begin(), bytes.end(), disk.begin() + std::ptrdiff_t(at)))
      return ::testing::AssertionFailure() << "the file differs at " << at;
  }
  return ::testing::AssertionSuccess();
}

inline int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
inline void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Key string from raw bytes (may contain zeros).
inline TKeyStr Key(std::initializer_list<uint8_t> bytes) {
  TKeyStr k;
  for (uint8_t b : bytes) k.b[k.len++] = b;
  return k;
}

// A 4-byte big-endian key of a number: order of the bytes = order of the numbers.
inline TKeyStr NumKey(uint32_t v) {
  return Key({uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/filer-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir_ = d;
    FilerExt = kFilerExtMain;
    FilerTestAllocFail(false);
    if (FilerInitialized()) FilerDone();
    ASSERT_EQ(FilerInit(0, 10), 10);
  }
  void TearDown() override {
    FilerTestAllocFail(false);
    plat::FaultInjectAt(0, 0);
    if (FilerInitialized()) {
      FbCloseAll();
      FilerDone();
    }
    FilerExt = kFilerExtMain;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace ftest
