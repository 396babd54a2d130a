// Sun-following timer programs over a year (2027) at three places: Berlin
// (52.5 N), Sydney (33.9 S, daylight saving in the southern summer) and
// Tromsø (69.6 N, polar day and night), each in its own time zone. Three
// relays follow the sun: relay 1 on from sunrise to sunset, relay 2 on from
// civil dusk to civil dawn, relay 3 on from thirty minutes before sunset
// (never after 22:00) to 23:00.
//
// For each place: the CPU time of computing a day's times (against a day
// without a place, where every time is the stored one); the days without
// each event; then the whole year second by second through the second tick,
// checking that every instant the day's times name leaves its relay as it
// says (switched once, or already so), and the difference between each
// switched sunrise or sunset and a reference calculation: the same solar
// equations, solved from the local day's solar noon instead of per UTC
// date, so the difference is what the engine's solving and the switching
// add (tests/engine/test_sun.cpp holds the sun against published tables).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "benchenv.h"
#include "clock.h"
#include "datetime.h"
#include "relaycause.h"
#include "resultrows.h"
#include "secondtick.h"
#include "stats.h"
#include "store.h"
#include "suntimes.h"

namespace quibrano::bench {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMsPerDayI = 86'400'000;
constexpr int kYear = 2027;
constexpr double kReferenceTargetS = 60;

struct PlaceCase {
  const char* name;
  double latitude;
  double longitude;
  const char* zone;
};

// The zone of one place, set for its rows and put back after.
class Zone {
 public:
  explicit Zone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~Zone() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

// The programs: relay r's program 1, every day.
void LoadSunPrograms(Store& store, const PlaceCase& place) {
  store = Store{};
  store.PortNumber = 1;
  store.Location = Place{place.latitude, place.longitude};
  for (int r = 0; r < 3; ++r) {
    store.Modes(r) = Timer;
    store.ProgramDay(r, 0) = 10;  // every day
  }
  store.ProgramEnd(2, 0) = EncodeTime(23, 0, 0);
  ProgramSunRule& day = store.Rules.programs[0][0];
  day.start.follow = SunOffset{false, 0};
  day.end.follow = SunOffset{true, 0};
  ProgramSunRule& night = store.Rules.programs[1][0];
  night.start.follow = SunOffset{true, 0};
  night.end.follow = SunOffset{false, 0};
  night.twilight = Twilight::Civil;
  ProgramSunRule& evening = store.Rules.programs[2][0];
  evening.start.follow = SunOffset{true, -30 * 60};
  evening.start.notAfter = 22 * 3600;
}

double ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// --- The reference: the almanac equations, solved from local noon ----------

double Rad(double d) { return d * kPi / 180; }
double Deg(double r) { return r * 180 / kPi; }

struct SolarState {
  double declination;  // radians
  double equationOfTimeMin;
};

SolarState SolarAt(double utcMs) {
  const double jd = utcMs / kMsPerDayI + 2440587.5;
  const double t = (jd - 2451545.0) / 36525.0;
  const double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
  const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double c = std::sin(Rad(m)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                   std::sin(Rad(2 * m)) * (0.019993 - 0.000101 * t) + std::sin(Rad(3 * m)) * 0.000289;
  const double omega = 125.04 - 1934.136 * t;
  const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(Rad(omega));
  const double obliquity0 = 23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
  const double obliquity = obliquity0 + 0.00256 * std::cos(Rad(omega));
  const double y = std::pow(std::tan(Rad(obliquity) / 2), 2);
  const double eqTime = 4 * Deg(y * std::sin(2 * Rad(l0)) - 2 * e * std::sin(Rad(m)) +
                               4 * e * y * std::sin(Rad(m)) * std::cos(2 * Rad(l0)) -
                               0.5 * y * y * std::sin(4 * Rad(l0)) - 1.25 * e * e * std::sin(2 * Rad(m)));
  return {std::asin(std::sin(Rad(obliquity)) * std::sin(Rad(lambda))), eqTime};
}

// Milliseconds since 1970 UTC of a local wall-clock hour of a local day.
int64_t LocalUtcMs(int64_t day, int hour) {
  const CivilDate d = CivilFromDays(day);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * 1000;
}

// The event around the solar noon nearest local noon of a day: the hour
// angle at which the sun's centre reaches the zenith, with the sun's
// declination taken again at the event until it settles (rounds before the
// last one take the nearest hour angle when the zenith is not reached).
std::optional<int64_t> EventAroundNoonMs(const PlaceCase& place, int64_t noonDay, bool sunset, double zenithDeg) {
  const auto localNoon = static_cast<double>(LocalUtcMs(noonDay, 12));
  const double utcMidnight = std::floor(localNoon / kMsPerDayI) * kMsPerDayI;
  double noon = utcMidnight + (720 - 4 * place.longitude - SolarAt(localNoon).equationOfTimeMin) * 60000;
  if (noon - localNoon > kMsPerDayI / 2.0) noon -= kMsPerDayI;
  if (localNoon - noon > kMsPerDayI / 2.0) noon += kMsPerDayI;
  const double lat = Rad(place.latitude);
  double at = noon;
  constexpr int kRounds = 6;
  for (int i = 0; i < kRounds; ++i) {
    const SolarState s = SolarAt(at);
    const double cosH = (std::cos(Rad(zenithDeg)) - std::sin(lat) * std::sin(s.declination)) /
                        (std::cos(lat) * std::cos(s.declination));
    if ((cosH < -1 || cosH > 1) && i == kRounds - 1) return std::nullopt;
    at = noon + (sunset ? 1 : -1) * 4 * Deg(std::acos(std::clamp(cosH, -1.0, 1.0))) * 60000;
  }
  return std::llround(at / 1000) * 1000;
}

// The local day's event: that of its own solar day, else of a neighbour's
// that falls on it (a sunset after midnight near the polar day).
std::optional<int64_t> ReferenceEventUtcMs(const PlaceCase& place, int64_t day, bool sunset, double zenithDeg) {
  for (const int64_t noonDay : {day, day - 1, day + 1}) {
    const auto ms = EventAroundNoonMs(place, noonDay, sunset, zenithDeg);
    if (ms && LocalTimeOfUtcMs(*ms).day == day) return ms;
  }
  return std::nullopt;
}

// --- The year -----------------------------------------------------------------

struct YearResult {
  int64_t expected = 0;     // instants the day's times name
  int64_t switched = 0;     // the relay changed at its instant, once
  int64_t alreadySo = 0;    // the relay already had the state (see below)
  int64_t missed = 0;       // the relay did not have the state after its instant
  int64_t unexpected = 0;   // program switches at no instant of the day
  int64_t twice = 0;        // an instant that switched its relay more than once
  double worstS = 0;
  std::string worstWhen;
  std::vector<double> differencesS;
  int disagreements = 0;  // the event on that day in one calculation only
  double seconds = 0;
};

std::string DateText(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// One day's instants of relays 1 to 3: second of the day (or -1 for no
// switch), start first. Without offsets they fall on their own day.
using DayInstants = std::array<std::array<int32_t, 2>, 3>;

DayInstants InstantsOf(const Store& store, int64_t day) {
  const SunDayTimes times = ComputeSunDay(store, day);
  DayInstants instants{};
  const auto second = [day](const SunTime& t, double typed) {
    if (t.kind == SunTime::Kind::Stored) return SecondOfDay(typed);
    return t.kind == SunTime::Kind::NoSwitch ? -1 : LocalSecondOf(t, day).second;
  };
  for (int r = 0; r < 3; ++r) {
    instants[r][0] = second(times.start[r][0], store.ProgramStart(r, 0));
    instants[r][1] = second(times.end[r][0], store.ProgramEnd(r, 0));
  }
  return instants;
}

// Ticks second by second from local midnight of the day before firstDay
// (that day sets the relays as the night before leaves them and is not
// counted) to the end of the last day. After each tick, every instant of
// the day that the tick covered must have left its relay in the state it
// names: switched by that tick, or already so. A relay is already so when
// the sky gave the day two sunsets (or two sunrises): near the polar day
// the sun dips after midnight and again before the next one, and a program
// has one start and one end a day, so the day keeps the evening's.
YearResult RunYear(const PlaceCase& place, int64_t firstDay, int days) {
  YearResult year;
  Store store;
  LoadSunPrograms(store, place);
  TickHistory history;
  ZonedFakeClock clock;
  SetClock(&clock);
  clock.SetUtcMs(LocalUtcMs(firstDay - 1, 0) + 30);  // 30 ms past the second, as Timer2 places the ticks

  int64_t day = std::numeric_limits<int64_t>::min();
  DayInstants instants{};
  int32_t doneUpTo = -1;  // the day's seconds already covered by a tick
  std::map<std::pair<int64_t, int>, int64_t> switchedAtMs;  // (day, relay * 2 + end) -> UTC ms
  const double t0 = SteadyMs();
  while (clock.Now().day < firstDay + days) {
    const TickResult result = SecondTick(store, history);
    const LocalTime now = clock.Now();
    if (now.day != day) {
      day = now.day;
      instants = InstantsOf(store, day);
      doneUpTo = -1;
    }
    const int32_t second = now.ms / 1000;
    const bool counted = day >= firstDay;
    std::array<std::array<int, 2>, 3> changes{};
    for (const RelayChange& c : result.changes) {
      if (c.cause.kind != CauseKind::TimerProgram || c.relay > 2) continue;
      ++changes[c.relay][c.on ? 0 : 1];
      bool due = false;
      for (int k = 0; k < 2; ++k) due = due || (instants[c.relay][k] > doneUpTo && instants[c.relay][k] <= second);
      if (counted && !due) ++year.unexpected;
    }
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 2; ++k) {
        const int32_t at = instants[r][k];
        if (at < 0 || at <= doneUpTo || at > second || !counted) continue;
        const bool on = k == 0;
        ++year.expected;
        const bool state = ((store.RelayWord >> r) & 1) != 0;
        if (state != on) {
          ++year.missed;
          if (year.missed <= 10)
            Say("sun: relay " + std::to_string(r + 1) + (on ? " on" : " off") + " at " + DateText(day) + " " +
                SecondText(at) + " left it " + (state ? "on" : "off"));
        } else if (changes[r][k] == 0) {
          ++year.alreadySo;
          if (year.alreadySo <= 10)
            Say("sun: relay " + std::to_string(r + 1) + (on ? " on" : " off") + " at " + DateText(day) + " " +
                SecondText(at) + " found it so already");
        } else {
          ++year.switched;
          year.twice += changes[r][k] > 1 ? 1 : 0;
          switchedAtMs[{day, r * 2 + k}] = clock.UtcMs() / 1000 * 1000;
        }
      }
    }
    doneUpTo = std::max(doneUpTo, second);
    clock.Advance(1000);
  }
  year.seconds = (SteadyMs() - t0) / 1000;
  SetClock(nullptr);

  // Relays 1 and 2 switch at the bare events: against the reference.
  for (int64_t d = firstDay; d < firstDay + days; ++d) {
    const DayInstants times = InstantsOf(store, d);
    for (int r = 0; r < 2; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool sunset = (r == 0) == (k == 1);
        const auto reference = ReferenceEventUtcMs(place, d, sunset, r == 0 ? 90.833 : 96.0);
        if ((times[r][k] >= 0) != reference.has_value()) {
          ++year.disagreements;
          Say("sun: " + DateText(d) + " " + (r == 0 ? "" : "civil ") + (sunset ? "sunset" : "sunrise") +
              (reference ? " only in the reference" : " only in the engine"));
          continue;
        }
        const auto it = switchedAtMs.find({d, r * 2 + k});
        if (!reference || it == switchedAtMs.end()) continue;
        const double diff = std::fabs(static_cast<double>(it->second - *reference) / 1000);
        year.differencesS.push_back(diff);
        if (diff > year.worstS) {
          year.worstS = diff;
          year.worstWhen = DateText(d) + " " + (r == 0 ? "" : "civil ") + (sunset ? "sunset" : "sunrise");
        }
      }
    }
  }
  return year;
}

struct DayCost {
  double withPlaceUs = 0;
  double withoutPlaceUs = 0;
  int noSunrise = 0, noCivil = 0, noClamped = 0;
};

DayCost TimeDays(const PlaceCase& place, int64_t firstDay, int days) {
  DayCost cost;
  Store store;
  LoadSunPrograms(store, place);
  Store bare = store;
  bare.Location.reset();
  std::vector<double> with, without;
  for (int round = 0; round < 5; ++round) {
    for (int64_t day = firstDay; day < firstDay + days; ++day) {
      double t0 = ThreadCpuUs();
      const SunDayTimes times = ComputeSunDay(store, day);
      with.push_back(ThreadCpuUs() - t0);
      benchmark::DoNotOptimize(times);
      t0 = ThreadCpuUs();
      const SunDayTimes stored = ComputeSunDay(bare, day);
      without.push_back(ThreadCpuUs() - t0);
      benchmark::DoNotOptimize(stored);
      if (round > 0) continue;
      const auto none = [](const SunTime& t) { return t.kind == SunTime::Kind::NoSwitch; };
      cost.noSunrise += none(times.start[0][0]) || none(times.end[0][0]) ? 1 : 0;
      cost.noCivil += none(times.start[1][0]) || none(times.end[1][0]) ? 1 : 0;
      cost.noClamped += none(times.start[2][0]) ? 1 : 0;
    }
  }
  cost.withPlaceUs = Summarize(with).median;
  cost.withoutPlaceUs = Summarize(without).median;
  return cost;
}

int Main() {
  const PlaceCase places[] = {
      {"Berlin 52.5 N", 52.52, 13.405, "Europe/Berlin"},
      {"Sydney 33.9 S", -33.87, 151.21, "Australia/Sydney"},
      {"Tromso 69.6 N", 69.65, 18.96, "Europe/Oslo"},
  };
  const int64_t first = DaysFromCivil({kYear, 1, 1});
  const int days = static_cast<int>(DaysFromCivil({kYear + 1, 1, 1}) - first);
  int status = 0;
  for (const PlaceCase& place : places) {
    const Zone zone(place.zone);
    const std::string at = std::string("Sun, ") + place.name + ": ";
    Say("sun: " + std::string(place.name) + ", the day's times of " + std::to_string(days) + " days");
    const DayCost cost = TimeDays(place, first, days);
    Emit(NumberRow(at + "a day's times computed (3 programs following the sun), CPU per day (median)",
                   cost.withPlaceUs, cost.withoutPlaceUs, 2, "us"));
    Emit({at + "days of " + std::to_string(kYear) + " without the event: sunrise or sunset / civil dawn or dusk / " +
              "sunset -00:30 clamped at 22:00",
          std::to_string(cost.noSunrise) + " / " + std::to_string(cost.noCivil) + " / " + std::to_string(cost.noClamped),
          std::to_string(days) + " days", "-", "-"});

    // Quick: the weeks around both changes of the clocks and the turn of
    // the polar day.
    std::vector<std::pair<int64_t, int>> spans;
    if (Quick()) {
      spans = {{DaysFromCivil({kYear, 3, 24}), 7}, {DaysFromCivil({kYear, 5, 14}), 10}, {DaysFromCivil({kYear, 10, 28}), 7}};
      if (place.latitude < 0) spans = {{DaysFromCivil({kYear, 4, 1}), 7}, {DaysFromCivil({kYear, 10, 1}), 7}};
    } else {
      spans = {{first, days}};
    }
    YearResult year;
    int spanDays = 0;
    for (const auto& [from, count] : spans) {
      Say("sun: " + std::string(place.name) + ", " + std::to_string(count) + " days second by second from " +
          DateText(from));
      const YearResult part = RunYear(place, from, count);
      spanDays += count;
      year.expected += part.expected;
      year.switched += part.switched;
      year.alreadySo += part.alreadySo;
      year.twice += part.twice;
      year.missed += part.missed;
      year.unexpected += part.unexpected;
      year.disagreements += part.disagreements;
      year.seconds += part.seconds;
      year.differencesS.insert(year.differencesS.end(), part.differencesS.begin(), part.differencesS.end());
      if (part.worstS >= year.worstS) {
        year.worstS = part.worstS;
        year.worstWhen = part.worstWhen;
      }
    }
    const bool once = year.missed == 0 && year.twice == 0 && year.unexpected == 0;
    Emit({at + "instants acted on, " + std::to_string(spanDays) + " days second by second (" + Fixed(year.seconds, 0) +
              " s): switched once / already so (a second sunset or sunrise that day) / missed, twice, elsewhere",
          std::to_string(year.switched) + " / " + std::to_string(year.alreadySo) + " / " + std::to_string(year.missed) +
              ", " + std::to_string(year.twice) + ", " + std::to_string(year.unexpected),
          std::to_string(year.expected) + " instants",
          RatioText(static_cast<double>(year.switched + year.alreadySo), static_cast<double>(year.expected)),
          "none missed, twice or elsewhere: " + Verdict(once)});
    const Summary diff = Summarize(year.differencesS);
    Emit({at + "switched sunrise and sunset (official, civil) against the reference calculation, median / p99 / worst",
          Fixed(diff.median, 0) + " / " + Fixed(diff.p99, 0) + " / " + Fixed(diff.max, 0) + " s (worst " +
              year.worstWhen + "; " + std::to_string(year.disagreements) + " days the event is in one only)",
          "-", "-", "worst <= 60 s: " + Verdict(diff.max <= kReferenceTargetS)});
    status |= once ? 0 : 1;
  }
  return status;
}

}  // namespace
}  // namespace quibrano::bench

int main() { return quibrano::bench::Main(); }
