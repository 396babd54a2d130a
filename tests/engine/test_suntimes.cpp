// Sun-following programs and holidays in the second tick, on a clock in
// Europe/Berlin that keeps universal time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "datetime.h"
#include "sun.h"
#include "suntimes.h"
#include "zonedenginetest.h"

namespace quibrano {
namespace {

const Place kBerlin{52.52, 13.41};
constexpr CivilDate kWinterDay{2027, 1, 15};

class SunTimesTest : public ZonedEngineTest {
 protected:
  void SetUp() override {
    ZonedEngineTest::SetUp();
    store.Location = kBerlin;
    EveryDay(0, 0, EncodeTime(12, 0, 0), EncodeTime(23, 0, 0));
    store.Rules.programs[0][0].start.follow = SunOffset{true, -30 * 60};
  }

  // The local second of sunset -00:30 on a date.
  static int32_t SunsetLessHalfHour(CivilDate d) {
    return *SunEventLocalSecond(kBerlin, DaysFromCivil(d), SunEvent::Sunset, Twilight::Official) - 1800;
  }
};

TEST_F(SunTimesTest, SwitchesAtTheComputedInstantAndOffAtTheStoredEnd) {
  for (const CivilDate day : {kWinterDay, kSpringDay}) {
    SCOPED_TRACE(std::to_string(day.month) + "/" + std::to_string(day.day));
    log.clear();
    const bool summer = day.month == kSpringDay.month;
    StartAtUtcMs(BerlinMs(day, 14, 0, 0, summer));
    RunUntil(BerlinMs(day, 23, 0, 1, summer));
    const std::string on = SecondText(SunsetLessHalfHour(day));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], on + " relay 1 on: timer program 1 (Mo-So, sunset -00:30 = " + on + ")");
    EXPECT_EQ(log[1], "23:00:00 relay 1 off: timer program 1 (Mo-So, 23:00:00)");
  }
}

TEST_F(SunTimesTest, ClampsHoldTheTimeWithinTheirBounds) {
  // A winter sunset -00:30 lies near 16:00; not_before pushes it to 17:15.
  store.Rules.programs[0][0].start.notBefore = 17 * 3600 + 15 * 60;
  StartAtUtcMs(BerlinMs(kWinterDay, 15, 0, 0, false));
  RunUntil(BerlinMs(kWinterDay, 17, 15, 1, false));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "17:15:00 relay 1 on: timer program 1 (Mo-So, sunset -00:30, not before 17:15:00 = 17:15:00)");
}

TEST_F(SunTimesTest, WithoutAPlaceTheStoredTimesHold) {
  store.Location.reset();
  StartAtUtcMs(BerlinMs(kWinterDay, 11, 59, 0, false));
  RunUntil(BerlinMs(kWinterDay, 12, 0, 1, false));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "12:00:00 relay 1 on: timer program 1 (Mo-So, 12:00:00-23:00:00)");
}

TEST_F(SunTimesTest, AHolidayKeepsTheRelayOffAndLetsGoOfItAtMidnight) {
  // On from the evening before by a program that ends in the morning.
  EveryDay(1, 0, EncodeTime(20, 0, 0), EncodeTime(6, 0, 0));
  const int64_t holiday = DaysFromCivil(kWinterDay);
  store.Rules.holidays.push_back({holiday, holiday, 0b11});
  StartAtUtcMs(BerlinMs({2027, 1, 14}, 19, 59, 0, false));
  RunUntil(BerlinMs(kWinterDay, 23, 0, 1, false));
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "20:00:00 relay 2 on: timer program 1 (Mo-So, 20:00:00-06:00:00)");
  EXPECT_EQ(log[1], "00:00:00 relay 2 off: holiday");
  // The next day the programs switch again.
  RunUntil(BerlinMs({2027, 1, 16}, 20, 0, 1, false));
  EXPECT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
}

TEST_F(SunTimesTest, ADayWithoutTheEventUsesItsClampOrIsJournaledOnce) {
  // Tromso at midsummer: the sun does not set.
  store.Location = Place{69.65, 18.96};
  EveryDay(2, 0, EncodeTime(12, 0, 0), EncodeTime(23, 30, 0));
  store.Rules.programs[2][0].start.follow = SunOffset{true, 0};
  store.Rules.programs[2][0].start.notAfter = 22 * 3600;
  const CivilDate midsummer{2027, 6, 21};
  StartAtUtcMs(BerlinMs(midsummer, 0, 0, 0, true));
  RunUntil(BerlinMs(midsummer, 23, 59, 59, true));
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "22:00:00 relay 3 on: timer program 1 (Mo-So, sunset, not after 22:00:00 = 22:00:00)");
  EXPECT_EQ(log[1], "23:30:00 relay 3 off: timer program 1 (Mo-So, 23:30:00)");
  // Relay 1 follows the sunset without a clamp: it does not switch that day.
  EXPECT_EQ(notes.size(), 1u) << ::testing::PrintToString(notes);
  EXPECT_NE(notes.at(0).find("relay 1 timer program 1: no sunset on 2027-06-21 (the sun stays up) and no clamp"),
            std::string::npos)
      << notes.at(0);
}

// A sun time is an instant: the day's event plus the offset in real time,
// wherever it falls. Each case runs the second tick over the night in
// question and logs every switch with its date and offset from UTC, so a
// switch pinned to the day's edge, or made at the first reading of a
// repeated hour, shows.
struct InstantCase {
  const char* name;
  Place place;
  CivilDate from;  // the run starts at 12:00 local time of this date
  int hours;       // and lasts this long
  std::function<void(Store&)> setUp;
  std::vector<std::string> switches;
  std::vector<std::string> notes;  // what the journal says of a date without the event
};
void PrintTo(const InstantCase& c, std::ostream* os) { *os << c.name; }

const Place kTromso{69.65, 18.96};
const Place kBerlinCity{52.52, 13.405};

// Relay 1, program 1 on the given days, with typed times and a sun rule.
void Program(Store& store, int32_t dayCode, double start, double end, const ProgramSunRule& rule) {
  store.Modes(0) = Timer;
  store.ProgramDay(0, 0) = dayCode;
  store.ProgramStart(0, 0) = start;
  store.ProgramEnd(0, 0) = end;
  store.Rules.programs[0][0] = rule;
}

SunTimeRule Follow(bool sunset, int32_t offsetMinutes, std::optional<int32_t> notBefore = {},
                   std::optional<int32_t> notAfter = {}) {
  return {SunOffset{sunset, offsetMinutes * 60}, notBefore, notAfter};
}

constexpr int32_t kMondayToFriday = 8;
constexpr int32_t kEveryDay = 10;
constexpr int32_t S(int h, int m) { return (h * 60 + m) * 60; }

const InstantCase kInstantCases[] = {
    {"SunsetPlusFiveEndsAfterMidnight", kBerlinCity, {2027, 4, 12}, 14,
     [](Store& s) { Program(s, kMondayToFriday, EncodeTime(18, 0, 0), 0, {{}, Follow(true, 300)}); },
     {"2027-04-12 18:00:00+02:00 relay 1 on: timer program 1 (Mo-Fr, 18:00:00)",
      "2027-04-13 00:59:23+02:00 relay 1 off: timer program 1 (Mo-Fr, sunset +05:00 = 00:59:23 (next day))"},
     {}},
    {"FridaysEndFallsOnSaturdayMorning", kBerlinCity, {2027, 4, 16}, 14,
     [](Store& s) { Program(s, kMondayToFriday, EncodeTime(18, 0, 0), 0, {{}, Follow(true, 300)}); },
     {"2027-04-16 18:00:00+02:00 relay 1 on: timer program 1 (Mo-Fr, 18:00:00)",
      "2027-04-17 01:06:23+02:00 relay 1 off: timer program 1 (Mo-Fr, sunset +05:00 = 01:06:23 (next day))"},
     {}},
    {"NotOnWhereItFallsOnAHoliday", kBerlinCity, {2027, 4, 12}, 14,
     [](Store& s) {
       Program(s, kEveryDay, 0, EncodeTime(6, 0, 0), {Follow(true, 300), {}});
       const int64_t holiday = DaysFromCivil({2027, 4, 13});
       s.Rules.holidays.push_back({holiday, holiday, 0b1});
     },
     {},
     {}},
    {"MidsummerNightBothEdges", kBerlinCity, {2027, 6, 21}, 14,
     [](Store& s) {
       Program(s, kEveryDay, 0, 0, {Follow(true, 180), Follow(false, -300)});
       s.RelayWord = 1;
     },
     // The next day's end falls on this evening; this day's start after midnight.
     {"2027-06-21 23:43:16+02:00 relay 1 off: timer program 1 (Mo-So, sunrise -05:00 = 23:43:16 (day before))",
      "2027-06-22 00:33:15+02:00 relay 1 on: timer program 1 (Mo-So, sunset +03:00 = 00:33:15 (next day))"},
     {}},
    {"AutumnInstantInTheRepeatedHour", kBerlinCity, {2027, 10, 30}, 16,
     [](Store& s) { Program(s, kEveryDay, 0, EncodeTime(6, 0, 0), {Follow(false, -300), {}}); },
     // The first 02:00:09 passes; the second is the instant.
     {"2027-10-31 02:00:09+01:00 relay 1 on: timer program 1 (Mo-So, sunrise -05:00 = 02:00:09 (UTC+01:00))"},
     {}},
    {"DuskPastMidnightIsNoPolarDay", kTromso, {2027, 5, 17}, 13,
     [](Store& s) {
       Program(s, kEveryDay, 0, EncodeTime(3, 0, 0), {Follow(true, -30), {}});
       // Relay 2 has a clamp for the date without a sunset.
       s.Modes(1) = Timer;
       s.ProgramDay(1, 0) = kEveryDay;
       s.ProgramEnd(1, 0) = EncodeTime(3, 0, 0);
       s.Rules.programs[1][0] = {Follow(true, 0, {}, S(22, 0)), {}};
     },
     {"2027-05-17 22:00:00+02:00 relay 2 on: timer program 1 (Mo-So, sunset, not after 22:00:00 = 22:00:00)",
      // The 18th's dusk falls just after midnight; its start half an hour before.
      "2027-05-17 23:49:41+02:00 relay 1 on: timer program 1 (Mo-So, sunset -00:30 = 23:49:41 (day before))"},
     {"relay 1 timer program 1: no sunset on 2027-05-17 (the next one is at 00:19:41 on 2027-05-18) and no clamp: "
      "its start does not switch that day"}},
    // A clamp on an ordinary day, the sun's time beyond it: the clamp
    // decides, and the journal names it.
    {"StartNotBefore", kBerlinCity, kWinterDay, 9,
     [](Store& s) { Program(s, kEveryDay, 0, EncodeTime(20, 0, 0), {Follow(true, -60, S(17, 0)), {}}); },
     {"2027-01-15 17:00:00+01:00 relay 1 on: timer program 1 (Mo-So, sunset -01:00, not before 17:00:00 = 17:00:00)",
      "2027-01-15 20:00:00+01:00 relay 1 off: timer program 1 (Mo-So, 20:00:00)"},
     {}},
    {"StartNotAfter", kBerlinCity, kWinterDay, 9,
     [](Store& s) { Program(s, kEveryDay, 0, EncodeTime(20, 0, 0), {Follow(true, 0, {}, S(16, 0)), {}}); },
     {"2027-01-15 16:00:00+01:00 relay 1 on: timer program 1 (Mo-So, sunset, not after 16:00:00 = 16:00:00)",
      "2027-01-15 20:00:00+01:00 relay 1 off: timer program 1 (Mo-So, 20:00:00)"},
     {}},
    {"EndNotBefore", kBerlinCity, kWinterDay, 7,
     [](Store& s) {
       Program(s, kEveryDay, EncodeTime(11, 0, 0), 0, {{}, Follow(true, -60, S(18, 0))});
       s.RelayWord = 1;
     },
     {"2027-01-15 18:00:00+01:00 relay 1 off: timer program 1 (Mo-So, sunset -01:00, not before 18:00:00 = 18:00:00)"},
     {}},
    {"EndNotAfter", kBerlinCity, kWinterDay, 7,
     [](Store& s) {
       Program(s, kEveryDay, EncodeTime(11, 0, 0), 0, {{}, Follow(true, 0, {}, S(16, 0))});
       s.RelayWord = 1;
     },
     {"2027-01-15 16:00:00+01:00 relay 1 off: timer program 1 (Mo-So, sunset, not after 16:00:00 = 16:00:00)"},
     {}},
};

class SunInstants : public ZonedEngineTest, public ::testing::WithParamInterface<InstantCase> {
 protected:
  // "2027-04-13 00:59:23+02:00": the tick's local time and its offset.
  std::string Stamp() const {
    const LocalTime t = clock_.Now();
    const CivilDate d = CivilFromDays(t.day);
    const int64_t offsetMin = ((t.day - DaysFromCivil({1970, 1, 1})) * kMsPerDay + t.ms - clock_.UtcMs()) / 60'000;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %s%c%02d:%02d", d.year, d.month, d.day,
                  TimeText(static_cast<double>(t.ms) / kMsPerDay).c_str(), offsetMin < 0 ? '-' : '+',
                  static_cast<int>(std::abs(offsetMin) / 60), static_cast<int>(std::abs(offsetMin) % 60));
    return text;
  }
};

TEST_P(SunInstants, SwitchAtTheInstantWhereverItFalls) {
  const InstantCase& c = GetParam();
  store.Location = c.place;
  c.setUp(store);
  StartAtUtcMs(FirstUtcMsShowing({DaysFromCivil(c.from), 12 * 3600 * 1000}));
  const int64_t until = clock_.UtcMs() + int64_t{c.hours} * 3600 * 1000;
  std::vector<std::string> switches;
  std::vector<std::string> journal;
  while (clock_.UtcMs() < until) {
    const std::string at = Stamp();
    const TickResult result = SecondTick(store, history);
    for (const RelayChange& ch : result.changes) switches.push_back(ChangeLine(at, ch));
    for (const std::string& n : result.notes) journal.push_back(at + " " + n);
    clock_.Advance(1000);
  }
  EXPECT_EQ(switches, c.switches);
  // What the journal says of a date without the event.
  std::vector<std::string> missing;
  for (const std::string& line : journal)
    if (line.find(": no sun") != std::string::npos) missing.push_back(line.substr(line.find(' ', 11) + 1));
  EXPECT_EQ(missing, c.notes);
}

INSTANTIATE_TEST_SUITE_P(Year2027, SunInstants, ::testing::ValuesIn(kInstantCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibrano
