#include "core/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace kv {
namespace {

// The local time of `t` as text, in the zone the process uses now.
std::string local_text(time_t t) {
  struct tm parts;
  localtime_r(&t, &parts);
  char text[64];
  strftime(text, sizeof text, "%F %T %z %Z", &parts);
  return text;
}

// Naming the zone must not move any local time: summer and winter dates,
// and the DOS-time conversion the archive library does (mktime).
TEST(TimeZone, FixingTheZoneKeepsLocalTimes) {
  ::unsetenv("TZ");
  ::tzset();
  const time_t winter = 1767225600;  // 2026-01-01 00:00 UTC
  const time_t summer = 1782864000;  // 2026-07-01 00:00 UTC
  const std::string before_winter = local_text(winter);
  const std::string before_summer = local_text(summer);
  struct tm dos = {};
  dos.tm_year = 2026 - 1900;
  dos.tm_mon = 6;
  dos.tm_mday = 1;
  dos.tm_hour = 12;
  dos.tm_isdst = -1;
  struct tm dos_copy = dos;
  const time_t before_mktime = mktime(&dos_copy);

  fix_local_time_zone();

  ASSERT_NE(::getenv("TZ"), nullptr);
  EXPECT_EQ(local_text(winter), before_winter);
  EXPECT_EQ(local_text(summer), before_summer);
  dos_copy = dos;
  EXPECT_EQ(mktime(&dos_copy), before_mktime);
}

TEST(TimeZone, AZoneTheUserNamedIsKept) {
  ::setenv("TZ", "America/New_York", 1);
  fix_local_time_zone();
  EXPECT_STREQ(::getenv("TZ"), "America/New_York");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace kv
