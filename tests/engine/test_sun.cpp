// The sun against published tables. Each row names its source; times are
// local wall-clock times in the row's zone. Values published to the minute
// carry their own rounding of up to half a minute, so they are allowed 90 s;
// values published to the second are allowed 60 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clock.h"
#include "datetime.h"
#include "sun.h"

namespace quibrano {
namespace {

struct SunRow {
  const char* source;
  const char* zone;  // TZ value
  Place place;
  CivilDate date;
  SunEvent event;
  Twilight twilight;
  int hour;  // -1: the event does not happen that day
  int minute;
  int second;  // -1: published to the minute
};

constexpr auto Rise = SunEvent::Sunrise;
constexpr auto Set = SunEvent::Sunset;
constexpr auto Official = Twilight::Official;
constexpr auto Civil = Twilight::Civil;
constexpr auto Astro = Twilight::Astronomical;

// US Naval Observatory, Almanac for Computers (1990), its worked example:
// Wayne, NJ, 40.9 N 74.3 W, 25 June 1990, sunrise UT 9.441 h = 05:26:28 EDT.
const Place kWayne{40.9, -74.3};
// US Naval Observatory, "Sun and Moon Data for One Day", Tromso (E19.0,
// N69.5), Universal Time + 1h: 1 April 2014 civil twilight 03:46, sunrise
// 04:50, sunset 18:49, end of civil twilight 19:53; 17 May 2014 sunrise
// 00:29, sunset 23:06; the sun then stays up until it sets at 23:20 on
// 25 July 2014; in the weeks around the winter solstice it does not rise.
const Place kTromso{69.5, 19.0};
// whattime.city's sun page for Berlin (52.52 N 13.41 E), shown on the eve of
// the spring change of 2026: "today" (28 March) sunrise 05:51, sunset 18:33;
// "tomorrow" (29 March, the change day) 06:49 and 19:35.
const Place kBerlin{52.52, 13.41};
// Stiftung Planetarium Berlin, for the winter solstice on Saturday
// 21 December 2024, averaged over Berlin: sunrise 08:14:38, sunset 15:54:41.
const Place kBerlinMean{52.52, 13.40};
// SRF Meteo (Zurich, 47.38 N 8.54 E) on the autumn change of 2019: Saturday
// 26 October sunset 18:19; Sunday 27 October sunrise 07:01, sunset 17:17.
const Place kZurich{47.377, 8.540};
// "Der Himmel über Berlin" monthly tables (StarryNight 2.0), 52°31'30" N
// 13°18'45" E, in MEZ: 31 March 2016, astronomical twilight begins 03:42 and
// ends 20:41. Only their twilights are used: their sunrise and sunset in
// autumn lie 3 to 4 minutes from every other source here.
const Place kBerlinTables{52.525, 13.3125};

const SunRow kRows[] = {
    {"USNO almanac example", "America/New_York", kWayne, {1990, 6, 25}, Rise, Official, 5, 26, 28},
    {"USNO one day", "<+01>-1", kTromso, {2014, 4, 1}, Rise, Civil, 3, 46, -1},
    {"USNO one day", "<+01>-1", kTromso, {2014, 4, 1}, Rise, Official, 4, 50, -1},
    {"USNO one day", "<+01>-1", kTromso, {2014, 4, 1}, Set, Official, 18, 49, -1},
    {"USNO one day", "<+01>-1", kTromso, {2014, 4, 1}, Set, Civil, 19, 53, -1},
    {"USNO one day", "<+01>-1", kTromso, {2014, 5, 17}, Rise, Official, 0, 29, -1},
    {"USNO one day", "<+01>-1", kTromso, {2014, 5, 17}, Set, Official, 23, 6, -1},
    {"USNO one day", "<+01>-1", kTromso, {2014, 7, 25}, Set, Official, 23, 20, -1},
    {"USNO polar day", "<+01>-1", kTromso, {2014, 6, 21}, Rise, Official, -1, 0, 0},
    {"USNO polar day", "<+01>-1", kTromso, {2014, 6, 21}, Set, Official, -1, 0, 0},
    {"USNO polar day", "<+01>-1", kTromso, {2014, 6, 21}, Set, Civil, -1, 0, 0},
    {"USNO polar night", "<+01>-1", kTromso, {2014, 12, 21}, Rise, Official, -1, 0, 0},
    {"USNO polar night", "<+01>-1", kTromso, {2014, 12, 21}, Set, Official, -1, 0, 0},
    {"whattime.city", "Europe/Berlin", kBerlin, {2026, 3, 28}, Rise, Official, 5, 51, -1},
    {"whattime.city", "Europe/Berlin", kBerlin, {2026, 3, 28}, Set, Official, 18, 33, -1},
    {"whattime.city", "Europe/Berlin", kBerlin, {2026, 3, 29}, Rise, Official, 6, 49, -1},
    {"whattime.city", "Europe/Berlin", kBerlin, {2026, 3, 29}, Set, Official, 19, 35, -1},
    {"Planetarium Berlin", "Europe/Berlin", kBerlinMean, {2024, 12, 21}, Rise, Official, 8, 14, 38},
    {"Planetarium Berlin", "Europe/Berlin", kBerlinMean, {2024, 12, 21}, Set, Official, 15, 54, 41},
    {"SRF Meteo", "Europe/Zurich", kZurich, {2019, 10, 26}, Set, Official, 18, 19, -1},
    {"SRF Meteo", "Europe/Zurich", kZurich, {2019, 10, 27}, Rise, Official, 7, 1, -1},
    {"SRF Meteo", "Europe/Zurich", kZurich, {2019, 10, 27}, Set, Official, 17, 17, -1},
    // In summer time: the tables' MEZ plus one hour.
    {"Berlin tables", "Europe/Berlin", kBerlinTables, {2016, 3, 31}, Rise, Astro, 4, 42, -1},
    {"Berlin tables", "Europe/Berlin", kBerlinTables, {2016, 3, 31}, Set, Astro, 21, 41, -1},
};

class SunTable : public ::testing::TestWithParam<SunRow> {
 protected:
  void SetUp() override {
    setenv("TZ", GetParam().zone, 1);
    tzset();
  }
  void TearDown() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

TEST_P(SunTable, MatchesThePublishedTime) {
  const SunRow& row = GetParam();
  const std::optional<int32_t> second =
      SunEventLocalSecond(row.place, DaysFromCivil(row.date), row.event, row.twilight);
  if (row.hour < 0) {
    EXPECT_FALSE(second.has_value()) << row.source << ": computed " << TimeText(*second / 86400.0);
    return;
  }
  ASSERT_TRUE(second.has_value()) << row.source;
  const int published = (row.hour * 60 + row.minute) * 60 + (row.second < 0 ? 0 : row.second);
  const int allowed = row.second < 0 ? 90 : 60;
  EXPECT_LE(std::abs(*second - published), allowed)
      << row.source << ": computed " << TimeText(*second / 86400.0);
}

INSTANTIATE_TEST_SUITE_P(Published, SunTable, ::testing::ValuesIn(kRows));

// --- A year scanned minute by minute near and beyond the polar circles ------

// The sun's altitude in degrees at an instant: the same almanac equations
// the engine solves, evaluated directly, so a scan over the day shows where
// the sun really crosses a zenith and the engine's solving (which event,
// which date, whether at all) can be held against it.
double AltitudeDeg(const Place& place, int64_t utcMs) {
  const double pi = 3.14159265358979323846;
  const auto rad = [pi](double d) { return d * pi / 180; };
  const double jc = (static_cast<double>(utcMs) / 86'400'000.0 + 2440587.5 - 2451545.0) / 36525.0;
  const double l0 = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360.0);
  const double m = rad(357.52911 + jc * (35999.05029 - 0.0001537 * jc));
  const double e = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
  const double centre = std::sin(m) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                        std::sin(2 * m) * (0.019993 - 0.000101 * jc) + std::sin(3 * m) * 0.000289;
  const double omega = rad(125.04 - 1934.136 * jc);
  const double lambda = rad(l0 + centre - 0.00569 - 0.00478 * std::sin(omega));
  const double obliquity =
      rad(23.0 + (26.0 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60.0) / 60.0 +
          0.00256 * std::cos(omega));
  const double declination = std::asin(std::sin(obliquity) * std::sin(lambda));
  const double y = std::pow(std::tan(obliquity / 2), 2);
  const double eqTimeMin = 4 * (y * std::sin(2 * rad(l0)) - 2 * e * std::sin(m) +
                                4 * e * y * std::sin(m) * std::cos(2 * rad(l0)) -
                                0.5 * y * y * std::sin(4 * rad(l0)) - 1.25 * e * e * std::sin(2 * m)) *
                           180 / pi;
  const double utcMinutes = static_cast<double>(((utcMs % 86'400'000) + 86'400'000) % 86'400'000) / 60'000.0;
  const double hourAngle = rad((utcMinutes + eqTimeMin + 4 * place.longitude) / 4 - 180);
  const double lat = rad(place.latitude);
  const double cosZenith =
      std::sin(lat) * std::sin(declination) + std::cos(lat) * std::cos(declination) * std::cos(hourAngle);
  return 90 - std::acos(std::clamp(cosZenith, -1.0, 1.0)) * 180 / pi;
}

struct PolarPlace {
  const char* name;
  const char* zone;
  Place place;
};
void PrintTo(const PolarPlace& p, std::ostream* os) { *os << p.name; }

class SunYearScan : public ::testing::TestWithParam<PolarPlace> {
 protected:
  void SetUp() override {
    setenv("TZ", GetParam().zone, 1);
    tzset();
  }
  void TearDown() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

int64_t LocalMidnightMs(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * 1000;
}

// On every local date of 2027 the engine gives a sunrise exactly when the
// scanned altitude crosses the zenith upwards that date, within two minutes
// of one such crossing (a date near the polar day may hold two), and the
// same for sunsets, for the official horizon and civil twilight. Dates on
// which the sun only grazes the zenith (a turn within 0.02 degrees of it)
// are left out: there the event depends on the last digits.
TEST_P(SunYearScan, EveryDateWhoseSkyHasTheEventGetsIt) {
  const PolarPlace& p = GetParam();
  constexpr int64_t kStepMs = 60'000;
  int checked = 0;
  for (int64_t day = DaysFromCivil({2027, 1, 1}); day < DaysFromCivil({2028, 1, 1}); ++day) {
    const int64_t from = LocalMidnightMs(day);
    const int64_t to = LocalMidnightMs(day + 1);
    std::vector<double> altitude;
    for (int64_t t = from - kStepMs; t <= to + kStepMs; t += kStepMs) altitude.push_back(AltitudeDeg(p.place, t));
    for (const Twilight twilight : {Official, Civil}) {
      const double horizon = 90.0 - ZenithDegrees(twilight);
      bool grazing = false;
      std::vector<int64_t> rises, sets;
      for (size_t i = 1; i + 1 < altitude.size(); ++i) {
        const double a = altitude[i] - horizon, b = altitude[i + 1] - horizon, before = altitude[i - 1] - horizon;
        if ((a - before) * (b - a) <= 0 && std::fabs(a) < 0.02) grazing = true;
        const int64_t t = from + static_cast<int64_t>(i - 1) * kStepMs;
        if ((a < 0) != (b < 0) && t >= from && t < to) {
          const int64_t at = t + static_cast<int64_t>(kStepMs * (-a / (b - a)));
          (a < 0 ? rises : sets).push_back(at);
        }
      }
      if (grazing) continue;
      for (const SunEvent event : {Rise, Set}) {
        const std::vector<int64_t>& crossings = event == Rise ? rises : sets;
        const std::optional<int64_t> ms = SunEventUtcMs(p.place, day, event, twilight);
        const CivilDate d = CivilFromDays(day);
        const std::string what = std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) +
                                 " " + TwilightName(twilight) +
                                 (event == Rise ? " sunrise" : " sunset");
        if (crossings.empty()) {
          EXPECT_FALSE(ms.has_value()) << what << ": the sky has none, the engine gives one";
          continue;
        }
        ASSERT_TRUE(ms.has_value()) << what << ": the sky has one, the engine none";
        int64_t nearest = INT64_MAX;
        for (const int64_t c : crossings) nearest = std::min<int64_t>(nearest, *ms > c ? *ms - c : c - *ms);
        EXPECT_LE(nearest, 120'000) << what;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Polar, SunYearScan,
    ::testing::Values(PolarPlace{"Tromso", "Europe/Oslo", {69.65, 18.96}},
                      PolarPlace{"Utqiagvik", "America/Anchorage", {71.29, -156.79}},
                      PolarPlace{"Longyearbyen", "Arctic/Longyearbyen", {78.22, 15.65}},
                      PolarPlace{"McMurdo", "Antarctica/McMurdo", {-77.85, 166.67}}),
    [](const ::testing::TestParamInfo<PolarPlace>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrano
