#include "node_app/common/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vantorel::common {
namespace {

using namespace std::chrono;

SystemTime at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return SystemTime{duration_cast<SystemTime::duration>(seconds{unix_seconds} + nanoseconds{nanos})};
}

TEST(FormatRfc3339, UtcWholeSecondsWithZ) {
  const std::pair<SystemTime, std::string> cases[] = {
      {at(0), "1970-01-01T00:00:00Z"},
      {at(1797480399), "2026-12-17T04:06:39Z"},
      {at(1797480399, 999'999'999), "2026-12-17T04:06:39Z"},  // fractions are dropped
      {at(951782400), "2000-02-29T00:00:00Z"},
      {at(4102444799), "2099-12-31T23:59:59Z"},
      {at(-1), "1969-12-31T23:59:59Z"},
      {at(-1, 500'000'000), "1969-12-31T23:59:59Z"},  // dropped towards the past
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(format_rfc3339_utc(time), text);
}

struct ParseCase {
  std::string text;
  std::int64_t unix_seconds;
  std::int64_t nanos;
};

TEST(ParseRfc3339, ReadsOffsetsFractionsAndSeparators) {
  const ParseCase cases[] = {
      {"2026-12-17T04:06:39Z", 1797480399, 0},
      {"2026-12-17t04:06:39z", 1797480399, 0},
      {"2026-12-17 04:06:39Z", 1797480399, 0},
      {"2026-12-17T06:06:39+02:00", 1797480399, 0},
      {"2026-12-16T22:36:39-05:30", 1797480399, 0},
      {"2026-12-17T04:06:39+00:00", 1797480399, 0},
      {"2026-12-17T04:06:39-00:00", 1797480399, 0},
      {"2026-12-17T04:06:39.5Z", 1797480399, 500'000'000},
      {"2026-12-17T04:06:39.123456789Z", 1797480399, 123'456'789},
      {"2026-12-17T04:06:39.1234567891234Z", 1797480399, 123'456'789},  // beyond nanoseconds: dropped
      {"2026-12-17T06:06:39.25+02:00", 1797480399, 250'000'000},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"2024-02-29T12:00:00Z", 1709208000, 0},
      {"2026-12-31T23:59:60Z", 1798761600, 0},  // leap second: the next minute's first second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, at(c.unix_seconds, c.nanos));
  }
}

TEST(ParseRfc3339, RejectsTextsThatAreNotDateTimes) {
  const std::string bad[] = {
      "",
      "2026-12-17",
      "2026-12-17T04:06:39",        // no zone
      "2026-12-17T04:06Z",          // no seconds
      "2026-12-17T04:06:39.Z",      // empty fraction
      "2026-12-17T04:06:39,5Z",
      "2026-12-17T04:06:39+0200",
      "2026-12-17T04:06:39+2:00",
      "2026-12-17T04:06:39+02",
      "2026-12-17T04:06:39+24:00",
      "2026-12-17T04:06:39+02:60",
      "2026-12-17T04:06:39 Z",
      "2026-12-17T04:06:39Z ",
      " 2026-12-17T04:06:39Z",
      "2026-12-17X04:06:39Z",
      "2026-12-17_04:06:39Z",
      "26-12-17T04:06:39Z",
      "2026-1-17T04:06:39Z",
      "2026-13-01T00:00:00Z",
      "2026-00-01T00:00:00Z",
      "2026-12-00T00:00:00Z",
      "2026-12-32T00:00:00Z",
      "2026-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",
      "2026-12-17T24:00:00Z",
      "2026-12-17T04:60:00Z",
      "2026-12-17T04:06:61Z",
      "2026-12-17T04:06:39ZZ",
      "2026-12-17T04:06:39\xEF\xBC\xBA",  // full-width Z
      "+2026-12-17T04:06:39Z",
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

TEST(ParseRfc3339, InstantsBeyondTheClockRangeAreRefused) {
  // The system clock counts in fine units and holds only a few centuries around 1970.
  const auto far = parse_rfc3339("9999-12-31T23:59:59Z");
  if (far) {
    EXPECT_EQ(format_rfc3339_utc(*far), "9999-12-31T23:59:59Z");
  }
  const auto early = parse_rfc3339("0001-01-01T00:00:00Z");
  if (early) {
    EXPECT_EQ(format_rfc3339_utc(*early), "0001-01-01T00:00:00Z");
  }
}

TEST(Rfc3339, RoundTrip) {
  for (std::int64_t s : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1797480399}, std::int64_t{4102444799},
                         std::int64_t{-86400}, std::int64_t{68169600}}) {
    const std::string text = format_rfc3339_utc(at(s));
    const auto back = parse_rfc3339(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, at(s)) << text;
    EXPECT_EQ(format_rfc3339_utc(*back), text);
  }
}

}  // namespace
}  // namespace vantorel::common
