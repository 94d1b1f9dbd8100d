// The runtime library's bounded formatting and 64-bit time functions, and file-time conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "zqwinapi.h"

namespace {

// Checks the formatter, the conversion between calendar fields and 64-bit seconds, and the 100 ns
// file times against fixed expected results. The formatting cases go through one wrapper that
// passes the text as the argument of a fixed "%s", so a percent sign in it would be copied and not
// interpreted. The time tests share a fixture that sets the zone to UTC before each of them; the
// file-time test then replaces it with a zone five hours west.
int format(char* buffer, size_t size, size_t count, const char* text) {
  return _snprintf_s(buffer, size, count, "%s", text);
}

TEST(VsnprintfS, TruncatesOrRefusesAsTheRuntimeDoes) {
  struct Case {
    const char* name;
    size_t size;
    size_t count;
    const char* text;
    int result;
    const char* written;
  };
  const Case cases[] = {
      {"fits", 8, _TRUNCATE, "abc", 3, "abc"},
      {"truncate cuts to the buffer", 4, _TRUNCATE, "abcdef", -1, "abc"},
      {"exactly fills the buffer", 4, _TRUNCATE, "abc", 3, "abc"},
      {"count below the buffer cuts to count", 8, 2, "abcdef", -1, "ab"},
      {"count below the buffer, text fits", 8, 5, "abc", 3, "abc"},
      {"count at the buffer size, text fits", 4, 4, "abc", 3, "abc"},
      {"count at the buffer size, text does not fit", 4, 4, "abcdef", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16];
    // The fill shows what the call wrote: for size 4, count 4 and "abcdef" the first x must have
    // become a terminator for the buffer to read as empty.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(format(buffer, c.size, c.count, c.text), c.result);
    EXPECT_STREQ(buffer, c.written);
  }
  errno = 0;
  EXPECT_EQ(format(nullptr, 4, _TRUNCATE, "a"), -1);
  EXPECT_EQ(errno, EINVAL);
}

class RuntimeTime : public ::testing::Test {
 protected:
  void SetUp() override { zqtest::useTimeZone("UTC0"); }
};

std::tm makeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value leaves it to the library to decide whether daylight saving applies.
  fields.tm_isdst = -1;
  return fields;
}

TEST_F(RuntimeTime, MktimeKeepsTheWindowsRange) {
  struct Case {
    std::tm fields;
    __time64_t expected;
  };
  // The last second of 1969 and the first of 3001 lie just outside the accepted range; for the
  // former, -1 is both the failure value and what plain arithmetic would give.
  const Case cases[] = {
      {makeTm(1970, 1, 1), 0},
      {makeTm(1969, 12, 31, 23, 59, 59), -1},
      {makeTm(3000, 12, 31, 23, 59, 59), 32535215999},
      {makeTm(3001, 1, 1), -1},
      {makeTm(2000, 1, 1), 946684800},
  };
  for (const Case& c : cases) {
    // _mktime64 writes normalised fields back through its pointer, so it gets a copy of the const
    // row.
    std::tm fields = c.fields;
    EXPECT_EQ(_mktime64(&fields), c.expected) << fields.tm_year;
  }
  std::tm overflowing = makeTm(2000, 1, 32);  // normalised to February 1st
  EXPECT_EQ(_mktime64(&overflowing), 946684800 + 31 * 86400);
  EXPECT_EQ(overflowing.tm_mon, 1);
  EXPECT_EQ(overflowing.tm_mday, 1);
}

TEST_F(RuntimeTime, LocaltimeFailsOutsideTheRangeWithEveryFieldMinusOne) {
  std::tm fields{};
  const __time64_t inRange = 946684800;
  EXPECT_EQ(_localtime64_s(&fields, &inRange), 0);
  EXPECT_EQ(fields.tm_year, 100);
  EXPECT_EQ(fields.tm_yday, 0);
  // 32535216000 is one second past 32535215999, the last one that the mktime test accepts.
  for (__time64_t outside : {__time64_t{-1}, __time64_t{32535216000}}) {
    EXPECT_EQ(_localtime64_s(&fields, &outside), EINVAL);
    EXPECT_EQ(fields.tm_year, -1);
    EXPECT_EQ(fields.tm_mday, -1);
  }
}

TEST_F(RuntimeTime, FileTimesConvertToLocalAndToCalendarFields) {
  zqtest::useTimeZone("EST5");  // no daylight saving: the current bias is always -5 h
  constexpr uint64_t kTicksPerSecond = 10'000'000;
  // 1960-06-01 12:00:00 UTC: 3501 days before 1970, which is 134774 days after 1601.
  const uint64_t days1601To1960June1 = 134774 - 3501;
  const uint64_t utcTicks = (days1601To1960June1 * 86400 + 12 * 3600) * kTicksPerSecond;
  FILETIME utc{static_cast<DWORD>(utcTicks), static_cast<DWORD>(utcTicks >> 32)};
  FILETIME local;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  SYSTEMTIME fields;
  ASSERT_TRUE(FileTimeToSystemTime(&local, &fields));
  EXPECT_EQ(fields.wYear, 1960);
  EXPECT_EQ(fields.wMonth, 6);
  EXPECT_EQ(fields.wDay, 1);
  EXPECT_EQ(fields.wHour, 7);
  EXPECT_EQ(fields.wDayOfWeek, 3);  // a Wednesday

  FILETIME epoch{0, 0};
  ASSERT_TRUE(FileTimeToSystemTime(&epoch, &fields));
  EXPECT_EQ(fields.wYear, 1601);
  EXPECT_EQ(fields.wDayOfWeek, 1);
  SetLastError(0);
  EXPECT_FALSE(FileTimeToLocalFileTime(&epoch, &local))
      << "west of UTC the start of 1601 has no local time";
  // The top bit makes the 64-bit count negative when read as signed, which the conversion refuses.
  FILETIME tooLarge{0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &fields));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
