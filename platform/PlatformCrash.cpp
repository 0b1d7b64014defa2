// Crash simulation for the robustness tests: a process that dies in the
// middle of a write (torn write) and a machine that loses its power (the
// writes since a file's last flush are lost, or kept up to some byte).
//
// How: the crash is armed at the n-th file operation from now, counted as
// fault injection counts them. A torn write writes a random prefix of the
// first write at or after that operation. A power cut happens at that
// operation: while armed, every write (and every change of a file's end) is
// journaled with the bytes it replaced, per file (device and inode, so a
// rename or a second handle does not hide it); a flush of any handle of the
// file makes its entries durable and drops them. At the cut the journal is
// undone from its end, either whole or back to a random byte of the
// journaled writes taken in the order they were made (a disk that writes in
// order and stops). From then on the machine is down: every file operation
// fails with 21 (not ready) until CrashRecover(); closing handles still
// works, so the test can shut the table layer down and start it again.
//
// Caveats: metadata operations (create, rename, delete, copy, the truncation
// of a create-always) count as durable at once; a real file system may lose
// those too. The journal holds old bytes in memory: meant for the small
// tables of tests.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "PlatformInternal.h"

namespace plat {
namespace {

struct Entry {
  std::shared_ptr<detail::TUndoFile> file;
  uint64_t dev = 0, ino = 0;
  int64_t pos = 0;         // where the write began (or the new end)
  uint32_t len = 0;        // bytes written (0 for a change of the end)
  int64_t sizeBefore = 0;  // the file's size before it
  std::string old;         // the bytes it replaced (or cut off), within sizeBefore
};

std::mutex g_mu;
uint64_t g_count = 0, g_at = 0;
CrashKind g_kind = CrashKind::PowerCut;
std::mt19937 g_rng;
bool g_armed = false, g_tear = false, g_down = false, g_happened = false, g_exit = false;
std::vector<Entry> g_journal;
// Nothing armed, torn or down (then the journal is empty too): read without
// the mutex, so that every file operation of a normal run does not take it.
std::atomic<bool> g_idle{true};
void Settle() { g_idle.store(!(g_armed || g_tear || g_down), std::memory_order_release); }

std::shared_ptr<detail::TUndoFile> FileOf(detail::NativeFile f, uint64_t dev, uint64_t ino) {
  for (const Entry& e : g_journal)
    if (e.dev == dev && e.ino == ino) return e.file;
  return detail::NativeUndoFile(f);
}

void Journal(detail::NativeFile f, int64_t pos, uint32_t len, int64_t newEnd) {
  Entry e;
  detail::FileIdentity id;
  if (!detail::NativeIdentify(f, &id)) return;
  e.dev = id.dev;
  e.ino = id.ino;
  e.sizeBefore = id.size;
  e.file = FileOf(f, e.dev, e.ino);
  e.pos = newEnd >= 0 ? newEnd : pos;
  e.len = newEnd >= 0 ? 0 : len;
  const int64_t from = e.pos, to = newEnd >= 0 ? e.sizeBefore : std::min<int64_t>(pos + len, e.sizeBefore);
  if (to > from) {
    e.old.resize(static_cast<size_t>(to - from));
    if (!detail::NativeReadAt(f, from, e.old.data(), e.old.size())) e.old.clear();
  }
  g_journal.push_back(std::move(e));
}

// Undoes an entry but for its first `keep` bytes.
void Undo(const Entry& e, uint32_t keep) {
  const int64_t restoreFrom = e.pos + keep;
  const int64_t oldEnd = e.pos + static_cast<int64_t>(e.old.size());
  if (oldEnd > restoreFrom) {
    const size_t skip = static_cast<size_t>(restoreFrom - e.pos);
    e.file->WriteAt(restoreFrom, e.old.data() + skip, e.old.size() - skip);
  }
  const int64_t size = std::max(e.sizeBefore, e.len > 0 ? e.pos + keep : e.sizeBefore);
  e.file->Truncate(size);
}

void PowerCut(bool partial) {
  uint64_t total = 0;
  for (const Entry& e : g_journal) total += e.len > 0 ? e.len : 1;
  uint64_t keep = partial && total > 0 ? std::uniform_int_distribution<uint64_t>(0, total)(g_rng) : 0;
  // The entry the cut falls in and how much of it stays.
  size_t cutAt = g_journal.size();
  uint32_t kept = 0;
  for (size_t i = 0; i < g_journal.size(); ++i) {
    const uint64_t units = g_journal[i].len > 0 ? g_journal[i].len : 1;
    if (keep < units) {
      cutAt = i;
      kept = g_journal[i].len > 0 ? static_cast<uint32_t>(keep) : 0;
      break;
    }
    keep -= units;
  }
  if (cutAt < g_journal.size()) detail::NativeCrashDropLocks();
  for (size_t i = g_journal.size(); i-- > cutAt;) Undo(g_journal[i], i == cutAt ? kept : 0);
  g_journal.clear();
}

void GoDown() {
  if (g_exit) std::_Exit(kCrashExitCode);
  g_down = true;
  g_happened = true;
  g_armed = false;
  g_tear = false;
  Settle();
}

}  // namespace

void CrashAt(uint64_t n, CrashKind kind, uint32_t seed, bool exitProcess) {
  std::lock_guard<std::mutex> g(g_mu);
  g_exit = exitProcess;
  g_count = 0;
  g_at = n;
  g_kind = kind;
  g_rng.seed(seed);
  g_armed = n > 0;
  g_tear = false;
  g_down = false;
  g_happened = false;
  g_journal.clear();
  Settle();
}

bool CrashHappened() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_happened;
}

void CrashRecover() {
  std::lock_guard<std::mutex> g(g_mu);
  g_armed = g_tear = g_down = false;
  g_journal.clear();
  Settle();
}

namespace detail {

bool CrashTick() {
  if (g_idle.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(g_mu);
  if (g_down) {
    Fail(kErrNotReady);
    return true;
  }
  if (!g_armed) return false;
  if (++g_count < g_at) return false;
  if (g_kind == CrashKind::TornWrite) {
    g_tear = true;  // the next write tears
    Settle();
    return false;
  }
  PowerCut(g_kind == CrashKind::PowerCutPartial);
  GoDown();
  Fail(kErrNotReady);
  return true;
}

TCrashWrite CrashBeforeWrite(NativeFile f, int64_t pos, uint32_t n) {
  if (g_idle.load(std::memory_order_acquire)) return {n, false};
  std::lock_guard<std::mutex> g(g_mu);
  if (g_tear) {
    const uint32_t k = n > 0 ? std::uniform_int_distribution<uint32_t>(0, n - 1)(g_rng) : 0;
    g_tear = false;
    Settle();
    return {k, true};
  }
  if (g_armed && g_kind != CrashKind::TornWrite) Journal(f, pos, n, -1);
  return {n, false};
}

void CrashBeforeSetEnd(NativeFile f, int64_t newEnd) {
  if (g_idle.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(g_mu);
  if (g_armed && g_kind != CrashKind::TornWrite) Journal(f, 0, 0, newEnd);
}

void CrashFlushed(NativeFile f) {
  if (g_idle.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(g_mu);
  if (g_journal.empty()) return;
  FileIdentity id;
  if (!NativeIdentify(f, &id)) return;
  g_journal.erase(std::remove_if(g_journal.begin(), g_journal.end(),
                                 [&](const Entry& e) { return e.dev == id.dev && e.ino == id.ino; }),
                  g_journal.end());
}

void CrashAfterTornWrite() {
  std::lock_guard<std::mutex> g(g_mu);
  GoDown();
}

}  // namespace detail
}  // namespace plat
