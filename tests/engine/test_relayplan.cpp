// The plan is the engine's own rules run ahead: for a week with a change of
// the clocks it must name exactly the switches the second tick then makes,
// and random switching must stay inside the windows it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "relayplan.h"
#include "suntimes.h"
#include "zonedenginetest.h"

namespace quibrano {
namespace {

class RelayPlanTest : public ZonedEngineTest {
 protected:
  // Weekly and dated programs, a sun rule with a clamp, a sun time past
  // midnight (in the repeated autumn hour on 30 October), holidays of a
  // relay a program holds on over midnight, a program in the hour the
  // clocks skip or repeat and two random windows, one of them past midnight.
  void Configure() {
    store.Location = Place{52.52, 13.405};
    for (int r = 0; r < kRelays; ++r)
      for (int p = 0; p < kSlots; ++p) store.ProgramDate(r, p) = EncodeDate(2001, 1, 1);
    store.Modes(0) = Timer;
    store.ProgramDay(0, 0) = 8;  // Mo-Fr
    store.ProgramStart(0, 0) = EncodeTime(7, 0, 0);
    store.ProgramEnd(0, 0) = EncodeTime(8, 30, 0);
    EveryDay(0, 1, EncodeTime(2, 30, 0), EncodeTime(2, 45, 0));  // skipped on 28 March
    store.Modes(1) = Timer;
    EveryDay(1, 0, 0, EncodeTime(22, 0, 0));
    store.Rules.programs[1][0].start = {SunOffset{true, -30 * 60}, 19 * 3600, std::nullopt};
    store.ProgramDay(1, 1) = 0;  // on a date
    store.ProgramDate(1, 1) = EncodeDate(2027, 3, 26);
    store.ProgramStart(1, 1) = EncodeTime(10, 0, 0);
    store.ProgramEnd(1, 1) = EncodeTime(11, 0, 0);
    EveryDay(2, 0, EncodeTime(23, 0, 0), EncodeTime(1, 0, 0));
    store.Rules.holidays.push_back({DaysFromCivil({2027, 3, 29}), DaysFromCivil({2027, 3, 29}), 0b100});
    store.Rules.holidays.push_back({DaysFromCivil({2027, 11, 1}), DaysFromCivil({2027, 11, 1}), 0b100});
    EveryDay(4, 0, 0, 0);
    store.Rules.programs[4][0].start = {SunOffset{true, 0}, std::nullopt, std::nullopt};
    store.Rules.programs[4][0].end = {SunOffset{true, 9 * 3600 + 45 * 60}, std::nullopt, std::nullopt};
    store.Modes(3) = Random;
    store.MaxMinutes[3][0] = 5;
    store.WindowStart[3][0] = EncodeTime(8, 0, 0);
    store.WindowEnd[3][0] = EncodeTime(9, 0, 0);
    store.MaxMinutes[3][1] = 10;
    store.WindowStart[3][1] = EncodeTime(22, 0, 0);
    store.WindowEnd[3][1] = EncodeTime(2, 0, 0);
  }
};

// By instant, then relay; the order within a relay and second stays.
void Order(std::vector<std::string>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find("relay") + 7) < b.substr(0, b.find("relay") + 7);
  });
}

std::string Line(int relay, int64_t utc, int32_t second, bool on, const RelayCause& cause) {
  return std::to_string(utc) + " " + SecondText(second) + " relay " + std::to_string(relay + 1) +
         (on ? " on: " : " off: ") + CauseText(cause);
}

class RelayPlanWeek : public RelayPlanTest, public ::testing::WithParamInterface<CivilDate> {};

TEST_P(RelayPlanWeek, SwitchesAsPlanned) {
  Configure();
  const int64_t startMs = BerlinMs(GetParam(), 12, 0, 0, GetParam().month > 3);
  const Plan plan = MakePlan(store, startMs / 1000 - 1, 7);
  std::vector<std::string> planned;
  for (int r = 0; r < kRelays; ++r)
    for (const PlanSwitch& s : plan.relays[static_cast<size_t>(r)].switches) planned.push_back(Line(r, s.utcSeconds, s.localSecond, s.on, s.cause));
  Order(planned);
  ASSERT_FALSE(planned.empty());
  if (GetParam().month == 10) {
    // Relay 5's end of 30 October falls in the second reading of 02:xx.
    const int64_t second = BerlinMs(kAutumnDay, 2, 0, 0, false) / 1000;
    EXPECT_TRUE(std::any_of(plan.relays[4].switches.begin(), plan.relays[4].switches.end(), [&](const PlanSwitch& s) {
      return !s.on && s.utcSeconds >= second && s.utcSeconds < second + 3600;
    }));
  }
  EXPECT_TRUE(plan.relays[0].notes.empty());

  StartAtUtcMs(startMs);
  std::vector<std::string> ran;
  std::map<int64_t, int64_t> randomOn;  // switched on at (UTC s) -> off at
  int64_t onSince = -1;
  std::vector<std::string> outside;
  while (clock_.UtcMs() < startMs + 7 * kMsPerDay) {
    const int64_t utc = clock_.UtcMs() / 1000;
    const TickResult result = SecondTick(store, history);
    for (const RelayChange& c : result.changes) {
      const int32_t second = SecondOfDay(store.NowTime);
      if (c.relay != 3) {
        ran.push_back(Line(c.relay, utc, second, c.on, c.cause));
        continue;
      }
      if (c.on) {
        onSince = utc;
        // Inside a window of that day, as the plan names it.
        const bool inside = std::any_of(plan.relays[3].windows.begin(), plan.relays[3].windows.end(),
                                        [&](const PlanWindow& w) {
                                          const bool normal = w.start < w.end;
                                          return w.localDay == static_cast<int64_t>(store.NowDate) &&
                                                 (normal ? second > w.start && second <= w.end
                                                         : second > w.start || second <= w.end);
                                        });
        if (!inside) outside.push_back(TimeText(store.NowTime));
      } else if (onSince >= 0) {
        randomOn[onSince] = utc;
      }
    }
    clock_.Advance(1000);
  }
  Order(ran);
  EXPECT_EQ(ran, planned);
  EXPECT_TRUE(outside.empty()) << outside.front();
  EXPECT_GT(randomOn.size(), 7u);
  for (const auto& [on, off] : randomOn) EXPECT_LE(off - on, 10 * 60) << on;
}

// A week holding the spring change, and one holding the autumn change.
INSTANTIATE_TEST_SUITE_P(ChangesOfTheClocks, RelayPlanWeek,
                         ::testing::Values(CivilDate{2027, 3, 24}, CivilDate{2027, 10, 27}));

TEST_F(RelayPlanTest, PatternsNameTheirFirstSwitchesAsTheTicksMakeThem) {
  store.Modes(0) = IfK1AndK2;
  store.Modes(2) = Timer;
  EveryDay(2, 0, EncodeTime(7, 0, 0), EncodeTime(8, 0, 0));
  store.Rules.programs[2][0].start.follow = SunOffset{true, 0};  // no location is set
  store.Modes(4) = SecTimer;
  store.SecondsTimer[4] = {1, 30, 60, -1};
  store.Modes(5) = ClockPulse;
  const int64_t startMs = BerlinMs(kSummerDay, 12, 0, 0, true);
  const Plan plan = MakePlan(store, startMs / 1000 - 1, 2);

  EXPECT_EQ(plan.relays[0].kind, PlanKind::Inputs);
  EXPECT_EQ(plan.relays[0].rule, "follows K1 AND K2");
  EXPECT_EQ(plan.relays[1].kind, PlanKind::None);
  ASSERT_EQ(plan.relays[2].notes.size(), 1u);
  EXPECT_NE(plan.relays[2].notes[0].find("no location"), std::string::npos);
  EXPECT_EQ(plan.relays[2].switches.size(), 4u);  // the typed times hold
  EXPECT_EQ(plan.relays[4].rule, "on after 30 s, off after 60 s, again and again");

  StartAtUtcMs(startMs);
  std::map<int, std::vector<std::string>> ran;
  for (int i = 0; i < 200; ++i) {
    const int64_t utc = clock_.UtcMs() / 1000;
    for (const RelayChange& c : SecondTick(store, history).changes)
      ran[c.relay].push_back(Line(c.relay, utc, SecondOfDay(store.NowTime), c.on, c.cause));
    clock_.Advance(1000);
  }
  for (const int r : {4, 5}) {
    const std::vector<PlanSwitch>& planned = plan.relays[static_cast<size_t>(r)].switches;
    ASSERT_FALSE(planned.empty());
    ASSERT_GE(ran[r].size(), planned.size());
    for (size_t i = 0; i < planned.size(); ++i)
      EXPECT_EQ(Line(r, planned[i].utcSeconds, planned[i].localSecond, planned[i].on, planned[i].cause), ran[r][i]);
  }
}

}  // namespace
}  // namespace quibrano
