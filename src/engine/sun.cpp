#include "sun.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "clock.h"
#include "datetime.h"

namespace quibrano {
namespace {

constexpr double kJulianDayOfDay0 = 2415018.5;  // 30 December 1899, 00:00 UTC
constexpr int64_t kDay0To1970 = 25569;
constexpr double kMinutesPerDay = 1440.0;

double Rad(double deg) { return deg * std::numbers::pi / 180.0; }
double Deg(double rad) { return rad * 180.0 / std::numbers::pi; }

struct SolarPosition {
  double declination = 0.0;     // radians
  double equationOfTime = 0.0;  // minutes, apparent minus mean solar time
};

// jc: Julian centuries since J2000.0.
SolarPosition PositionAt(double jc) {
  const double meanLongitude = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360.0);
  const double meanAnomaly = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
  const double eccentricity = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
  const double m = Rad(meanAnomaly);
  const double centre = std::sin(m) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                        std::sin(2 * m) * (0.019993 - 0.000101 * jc) + std::sin(3 * m) * 0.000289;
  const double omega = Rad(125.04 - 1934.136 * jc);
  const double apparentLongitude = meanLongitude + centre - 0.00569 - 0.00478 * std::sin(omega);
  const double meanObliquity = 23.0 + (26.0 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60.0) / 60.0;
  const double obliquity = Rad(meanObliquity + 0.00256 * std::cos(omega));

  SolarPosition p;
  p.declination = std::asin(std::sin(obliquity) * std::sin(Rad(apparentLongitude)));
  const double y = std::pow(std::tan(obliquity / 2), 2);
  const double l0 = Rad(meanLongitude);
  p.equationOfTime = 4.0 * Deg(y * std::sin(2 * l0) - 2 * eccentricity * std::sin(m) +
                               4 * eccentricity * y * std::sin(m) * std::cos(2 * l0) -
                               0.5 * y * y * std::sin(4 * l0) - 1.25 * eccentricity * eccentricity * std::sin(2 * m));
  return p;
}

// Minutes after 00:00 UTC of the UTC date utcDay at which the event happens
// near that date's solar noon at the place; none when it does not happen.
std::optional<double> EventMinutesUtc(const Place& place, int64_t utcDay, SunEvent event, Twilight twilight) {
  const double lat = Rad(place.latitude);
  const double cosZenith = std::cos(Rad(ZenithDegrees(twilight)));
  const double sign = event == SunEvent::Sunrise ? 1.0 : -1.0;
  double minutes = 720.0 - 4.0 * place.longitude;  // start at the mean solar noon
  // The sun moves little in a day: a few rounds settle the instant well
  // below a second. Whether the sun reaches the zenith at all is decided at
  // the event, not at noon: at the edge of the polar day the last dips of
  // the sun lie half a day from noon, where its declination is enough
  // lower to make the difference. Until the last round an event that noon
  // does not reach is sought at the nearest hour angle, 0 or 180 degrees.
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const double jd = kJulianDayOfDay0 + static_cast<double>(utcDay) + minutes / kMinutesPerDay;
    const SolarPosition sun = PositionAt((jd - 2451545.0) / 36525.0);
    const double cosHourAngle =
        (cosZenith - std::sin(lat) * std::sin(sun.declination)) / (std::cos(lat) * std::cos(sun.declination));
    if (!std::isfinite(cosHourAngle)) return std::nullopt;
    const bool reached = cosHourAngle >= -1.0 && cosHourAngle <= 1.0;
    if (!reached && round == kRounds - 1) return std::nullopt;
    const double hourAngle = Deg(std::acos(std::clamp(cosHourAngle, -1.0, 1.0)));
    minutes = 720.0 - 4.0 * (place.longitude + sign * hourAngle) - sun.equationOfTime;
  }
  return minutes;
}

int64_t LocalDayOf(int64_t utcMs) { return LocalTimeOfUtcMs(utcMs).day; }

}  // namespace

double ZenithDegrees(Twilight twilight) {
  switch (twilight) {
    case Twilight::Official: return 90.0 + 50.0 / 60.0;
    case Twilight::Civil: return 96.0;
    case Twilight::Nautical: return 102.0;
    case Twilight::Astronomical: return 108.0;
  }
  return 90.0 + 50.0 / 60.0;
}

std::optional<int64_t> SunEventUtcMs(const Place& place, int64_t localDay, SunEvent event, Twilight twilight) {
  if (!std::isfinite(place.latitude) || !std::isfinite(place.longitude) || std::fabs(place.latitude) > 90.0 ||
      std::fabs(place.longitude) > 180.0)
    return std::nullopt;
  // The UTC date whose event falls on the local date is that date or one of
  // its neighbours, depending on the zone's offset and the longitude.
  for (const int64_t shift : {0, -1, 1}) {
    const int64_t utcDay = localDay + shift;
    const std::optional<double> minutes = EventMinutesUtc(place, utcDay, event, twilight);
    if (!minutes) continue;
    const int64_t ms =
        (utcDay - kDay0To1970) * kMsPerDay + static_cast<int64_t>(std::llround(*minutes * 60.0)) * 1000;
    if (LocalDayOf(ms) == localDay) return ms;
  }
  return std::nullopt;
}

std::optional<int32_t> SunEventLocalSecond(const Place& place, int64_t localDay, SunEvent event,
                                           Twilight twilight) {
  const std::optional<int64_t> ms = SunEventUtcMs(place, localDay, event, twilight);
  if (!ms) return std::nullopt;
  return LocalTimeOfUtcMs(*ms).ms / 1000;
}

SunAllDay SunAllDayOn(const Place& place, int64_t localDay, Twilight twilight) {
  const double noon = 720.0 - 4.0 * place.longitude;
  const double jd = kJulianDayOfDay0 + static_cast<double>(localDay) + noon / kMinutesPerDay;
  const SolarPosition sun = PositionAt((jd - 2451545.0) / 36525.0);
  // The sun's zenith distance at noon against the twilight's zenith.
  const double noonZenith = std::fabs(place.latitude - Deg(sun.declination));
  return noonZenith < ZenithDegrees(twilight) ? SunAllDay::Above : SunAllDay::Below;
}

}  // namespace quibrano
