// The executable's folder, sleep and ticks, local time, locale separators.
#include <ctime>

#include "Platform.h"
#include "PlatformInternal.h"
#include "PlatformTestUtil.h"

using namespace plat;

namespace {

TEST(Sys, ExeDirIsTheFolderOfThisBinary) {
  std::string dir = ExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
#ifdef _WIN32
  EXPECT_TRUE(FileExists(dir + "TEST_PLATFORM.EXE")) << dir;
  // Wine shows the build's Linux folder as drive Z:.
  if (plattest::RunningUnderWine()) {
    EXPECT_EQ(NativePath(dir), "Z:" + std::string(LUMORA_BIN_DIR) + "/");
  }
#else
  EXPECT_TRUE(FileExists(dir + "TEST_PLATFORM")) << dir;
  EXPECT_EQ(NativePath(dir), std::string(LUMORA_BIN_DIR) + "/");
#endif
}

TEST(Sys, SleepAdvancesTheTickCount) {
  uint32_t t0 = TickCount();
  Sleep(30);
  uint32_t elapsed = TickCount() - t0;  // unsigned difference survives the wrap
#ifdef _WIN32
  // GetTickCount moves in steps of the system timer (10 to 16 ms).
  EXPECT_GE(elapsed, 30u - 16u);
#else
  EXPECT_GE(elapsed, 30u);
#endif
  EXPECT_LT(elapsed, 5000u);
  Sleep(0);  // gives up the time slice, returns at once
}

TEST(Sys, NowIsTheLocalTime) {
  time_t before = time(nullptr);
  LocalDateTime n = Now();
  time_t after = time(nullptr);
  struct tm tm = {};
  tm.tm_year = n.year - 1900;
  tm.tm_mon = n.month - 1;
  tm.tm_mday = n.day;
  tm.tm_hour = n.hour;
  tm.tm_min = n.minute;
  tm.tm_sec = n.second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_GE(n.millisecond, 0);
  EXPECT_LE(n.millisecond, 999);
}

TEST(Sys, SeparatorsFromLocaleStrings) {
  struct Case {
    const char *dateFmt, *timeFmt, *radix, *thousands;
    char date, time, decimal, thousandsSep;
  } cases[] = {
      // cs_CZ.UTF-8: the thousands separator is a no-break space, 0xA0 in cp1250
      {"%-d.%-m.%Y", "%H:%M:%S", ",", "\u00A0", '.', ':', ',', '\xA0'},
      {"%d. %m. %Y", "%H:%M:%S", ",", " ", '.', ':', ',', ' '},
      {"%m/%d/%Y", "%r", ".", ",", '/', ':', '.', ','},             // en_US: %r has no literal
      {"%d.%m.%Y", "%T", ",", ".", '.', ':', ',', '.'},             // de_DE
      {"%Y-%m-%d", "%H.%M.%S", ",", "\u202F", '-', '.', ',', ' '},  // narrow space: not in cp1250
      {"", "", "", "", '.', ':', ',', ' '},                         // the locale says nothing
      {"%d%m%Y", "%H%M", "a", "1", '.', ':', ',', ' '},             // nothing usable
      {"%x", "%X", ".", ".", '.', ':', '.', ' '},                   // same thousands as decimal
  };
  for (const Case& c : cases) {
    Separators s = detail::SeparatorsFrom(c.dateFmt, c.timeFmt, c.radix, c.thousands);
    EXPECT_EQ(s.date, c.date) << c.dateFmt;
    EXPECT_EQ(s.time, c.time) << c.timeFmt;
    EXPECT_EQ(s.decimal, c.decimal) << c.radix;
    EXPECT_EQ(s.thousands, c.thousandsSep) << c.thousands;
  }
}

#ifndef _WIN32  // Windows takes the separators from the user's settings, not from LC_ALL
TEST(Sys, PlainCLocaleGivesTheDefaults) {
  for (const char* loc : {"LC_ALL=C", "LC_ALL=POSIX", "LC_ALL=C.UTF-8"}) {
    plattest::Station st({loc});
    EXPECT_EQ(st.Cmd("seps"), "ok 46 58 44 32") << loc;  // . : , space
  }
}
#endif

}  // namespace
