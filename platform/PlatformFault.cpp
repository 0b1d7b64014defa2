// The last error and the fault injection of the tests, shared by every
// system's file code: each file operation counts through FaultHit.
#include <atomic>

#include "PlatformInternal.h"

namespace plat {
namespace {

thread_local uint32_t t_lastError = 0;

std::atomic<uint64_t> g_faultCount{0};
std::atomic<uint64_t> g_faultAt{0};
std::atomic<uint32_t> g_faultErr{0};

}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t err) { t_lastError = err; }

namespace detail {

bool FaultHit() {
  if (CrashTick()) return true;
  uint64_t c = g_faultCount.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t at = g_faultAt.load(std::memory_order_relaxed);
  if (at == 0 || c != at) return false;
  g_faultAt.store(0, std::memory_order_relaxed);
  uint32_t err = g_faultErr.load(std::memory_order_relaxed);
  SetLastError(err ? err : kErrGenFailure);
  return true;
}

}  // namespace detail

uint64_t FaultInjectAt(uint64_t n, uint32_t err) {
  g_faultErr.store(err, std::memory_order_relaxed);
  g_faultAt.store(n, std::memory_order_relaxed);
  return g_faultCount.exchange(0, std::memory_order_relaxed);
}

uint64_t FaultOperationCount() { return g_faultCount.load(std::memory_order_relaxed); }

}  // namespace plat
