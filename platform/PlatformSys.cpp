// The executable's folder, sleeping, the tick counter, the local time and the
// locale's separators.
#include <langinfo.h>
#include <locale.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "PlatformInternal.h"

namespace plat {

std::string ExeDir() {
  // readlink does not null-terminate and returns the byte count, so the buffer is sized up front
  // and then cut to n; a target longer than PATH_MAX comes back cut short.
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.find_last_of('/');
  // Keeps the trailing slash, so "/opt/app/bin/tool" becomes "/opt/app/bin/"; a name without any
  // slash leaves nothing and falls back to "./".
  buf.resize(slash == std::string::npos ? 0 : slash + 1);
  if (buf.empty()) return "./";
  return Utf8ToCp1250(buf);
}

void Sleep(uint32_t ms) {
  // Zero only gives up the time slice instead of sleeping.
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep writes the time still left into ts when a signal interrupts it, so each retry sleeps
  // only the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t TickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds from seconds and nanoseconds, e.g. 5 s and 250000000 ns give 5250.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps after 49.7 days, as GetTickCount does
}

LocalDateTime Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

namespace {

bool IsPlainC(locale_t loc, int category) {
  const char* name = ::nl_langinfo_l(_NL_LOCALE_NAME(category), loc);
  if (!name || !*name) return true;
  std::string_view n = name;
  // Names such as "C.UTF-8" count as plain C, as do "C", "POSIX" and a missing name.
  return n == "C" || n == "POSIX" || n.substr(0, 2) == "C.";
}

}  // namespace

const Separators& LocaleSeparators() {
  // Built once, on the first call; later calls return the same object.
  static const Separators seps = [] {
    Separators s;
    // The empty name takes the categories from the environment's locale variables; if that fails
    // the defaults are kept.
    locale_t loc = ::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", nullptr);
    if (!loc) return s;
    // The plain C locale says nothing about the user's conventions.
    std::string_view dateFmt, timeFmt, radix, thousands;
    if (!IsPlainC(loc, LC_TIME)) {
      dateFmt = ::nl_langinfo_l(D_FMT, loc);
      timeFmt = ::nl_langinfo_l(T_FMT, loc);
    }
    if (!IsPlainC(loc, LC_NUMERIC)) {
      radix = ::nl_langinfo_l(RADIXCHAR, loc);
      thousands = ::nl_langinfo_l(THOUSEP, loc);
    }
    // Categories left as empty views keep their defaults in SeparatorsFrom.
    s = detail::SeparatorsFrom(dateFmt, timeFmt, radix, thousands);
    ::freelocale(loc);
    return s;
  }();
  return seps;
}

}  // namespace plat
