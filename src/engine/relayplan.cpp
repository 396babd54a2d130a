#include "relayplan.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "clockpulse.h"
#include "datetime.h"
#include "modetexts.h"
#include "secondtick.h"
#include "suntimes.h"
#include "timerprograms.h"

namespace quibrano {
namespace {

constexpr int64_t kDay = 86'400;
// Of a pattern, the plan names the first switches only.
constexpr size_t kPatternSwitches = 4;

const int64_t kEpochDay = DaysFromCivil({1970, 1, 1});

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

PlanSwitch SwitchAt(int64_t utcSeconds, const RelayChange& change) {
  PlanSwitch s;
  s.utcSeconds = utcSeconds;
  const int64_t local = LocalSecondOfUtc(utcSeconds);
  s.localDay = FloorDiv(local, kDay);
  s.localSecond = static_cast<int32_t>(local - s.localDay * kDay);
  s.utcOffsetSeconds = static_cast<int32_t>(local - (utcSeconds + kEpochDay * kDay));
  s.on = change.on;
  s.cause = change.cause;
  return s;
}

// A copy of the store in which only relay r keeps its mode, so a rule that
// walks every relay acts on r alone.
Store OnlyRelay(const Store& store, int r) {
  Store only = store;
  for (int other = 0; other < kRelays; ++other)
    if (other != r) only.Modes(other) = Toggle;
  return only;
}

std::string InputsText(int32_t mode) {
  switch (mode) {
    case IfK1: return "follows K1";
    case IfK2: return "follows K2";
    case IfK1AndK2: return "follows K1 AND K2";
    case IfK1OrK2: return "follows K1 OR K2";
    case IfK1NorK2: return "follows K1 NOR K2";
    case IfK1XorK2: return "follows K1 XOR K2";
    default: return {};
  }
}

// The moments at which the second tick's programs can act, in the order it
// meets them: each typed start or end at the first instant showing it (a
// second skipped by the spring change at the jump, caught up), and each sun
// time at its instant, typed too when it is the first reading of its local
// second. At every other moment no program of a Timer relay acts.
struct Moment {
  ProgramMoment at;
  bool caughtUp = false;
  bool operator<(const Moment& o) const {
    const int64_t a = static_cast<int64_t>(at.local.date) * kDay + at.local.second;
    const int64_t b = static_cast<int64_t>(o.at.local.date) * kDay + o.at.local.second;
    return at.utcSecond != o.at.utcSecond ? at.utcSecond < o.at.utcSecond : a < b;
  }
};

int64_t FirstInstantShowing(int64_t localSecond) {
  const int64_t day = FloorDiv(localSecond, kDay);
  return FloorDiv(FirstUtcMsShowing({day, static_cast<int32_t>((localSecond - day * kDay) * 1000)}), 1000);
}

std::vector<Moment> ProgramMoments(const Store& store, int64_t fromUtc, int64_t toUtc) {
  const int64_t firstDay = FloorDiv(LocalSecondOfUtc(fromUtc), kDay);
  const int64_t lastDay = FloorDiv(LocalSecondOfUtc(toUtc), kDay);
  std::vector<int64_t> typed;  // local second numbers
  std::vector<int64_t> sun;    // instants
  for (int64_t day = firstDay - 1; day <= lastDay + 1; ++day) {
    const SunDayTimes times = ComputeSunDay(store, day);
    for (int r = 0; r < kRelays; ++r) {
      if (store.Modes(r) != Timer) continue;
      for (int p = 0; p < kSlots; ++p) {
        for (const bool start : {true, false}) {
          const SunTime& t = (start ? times.start : times.end)[static_cast<size_t>(r)][static_cast<size_t>(p)];
          if (t.kind == SunTime::Kind::Instant) sun.push_back(t.utcSecond);
          if (t.kind == SunTime::Kind::Stored)
            typed.push_back(day * kDay + SecondOfDay(start ? store.ProgramStart(r, p) : store.ProgramEnd(r, p)));
        }
      }
    }
  }
  std::vector<Moment> moments;
  std::vector<int64_t> typedAt;  // the instants where a typed second is met with its sun moment
  for (const int64_t local : typed) {
    const int64_t first = FirstInstantShowing(local);
    if (first <= fromUtc || first > toUtc) continue;
    const bool skipped = LocalSecondOfUtc(first) != local;
    if (skipped) {
      moments.push_back({{InstantOfLocalSecond(local), first, true, false}, true});
    } else {
      moments.push_back({{InstantOfLocalSecond(local), first, true, true}, false});
      typedAt.push_back(first);
    }
  }
  for (const int64_t utc : sun) {
    if (utc <= fromUtc || utc > toUtc) continue;
    if (std::find(typedAt.begin(), typedAt.end(), utc) != typedAt.end()) continue;
    const int64_t local = LocalSecondOfUtc(utc);
    // The first reading of a second is its typed moment as well.
    moments.push_back({{InstantOfLocalSecond(local), utc, FirstInstantShowing(local) == utc, true}, false});
    typedAt.push_back(utc);
  }
  std::sort(moments.begin(), moments.end());
  // One moment per instant and local second.
  moments.erase(std::unique(moments.begin(), moments.end(),
                            [](const Moment& a, const Moment& b) { return !(a < b) && !(b < a); }),
                moments.end());
  return moments;
}

// The timer programs of every Timer relay run through the moments where one
// of them can act, with the holidays' switch-off at each day's first second.
void PlanTimerPrograms(const Store& store, int64_t fromUtc, int64_t toUtc, Plan& plan) {
  Store sim = store;
  bool any = false;
  for (int r = 0; r < kRelays; ++r) any = any || sim.Modes(r) == Timer;
  if (!any) return;

  const auto record = [&plan](int64_t utc, const RelayChanges& changes) {
    for (const RelayChange& c : changes)
      if (plan.relays[static_cast<size_t>(c.relay)].mode == Timer)
        plan.relays[static_cast<size_t>(c.relay)].switches.push_back(SwitchAt(utc, c));
  };
  const int64_t firstDay = FloorDiv(LocalSecondOfUtc(fromUtc), kDay);
  const int64_t lastDay = FloorDiv(LocalSecondOfUtc(toUtc), kDay);
  // Days without a sun event are noted for the Timer relays, as the tick
  // notes them, also today's, which the run has noted already.
  Store noted = store;
  ForgetSunDay(noted);
  for (int64_t day = firstDay; day <= lastDay; ++day) {
    for (std::string& note : NoteSunDay(noted, day)) {
      // "relay N timer program ...": to relay N's plan.
      const int r = note.size() > 6 ? note[6] - '1' : -1;
      if (r >= 0 && r < kRelays) plan.relays[static_cast<size_t>(r)].notes.push_back(std::move(note));
    }
  }
  const std::vector<Moment> moments = ProgramMoments(sim, fromUtc, toUtc);
  size_t next = 0;
  for (int64_t day = firstDay; day <= lastDay + 1; ++day) {
    // The moments before the day's first second, then the holidays' switch-off.
    const int64_t dayStart = FirstInstantShowing(day * kDay);
    while (next < moments.size() && moments[next].at.utcSecond < dayStart) {
      record(moments[next].at.utcSecond, EvaluateTimerProgramsAt(sim, moments[next].at, moments[next].caughtUp));
      ++next;
    }
    if (day > lastDay) break;
    if (sim.HolidayDay != day) record(std::max(dayStart, fromUtc + 1), SwitchOffForHoliday(sim, day));
  }
}

// A seconds timer counts ticks from now: it acts only where its count
// reaches its start or its end.
void PlanSecondsTimer(const Store& store, int r, int64_t fromUtc, int64_t toUtc, RelayPlan& plan) {
  const SecondsTimerRecord& t = store.SecondsTimer[static_cast<size_t>(r)];
  plan.rule = "on after " + std::to_string(t.StartAfter) + " s, off after " + std::to_string(t.EndAfter) + " s" +
              (t.Repeat == 1 ? ", again and again" : ", once");
  Store sim = OnlyRelay(store, r);
  SecondsTimerRecord& count = sim.SecondsTimer[static_cast<size_t>(r)];
  int64_t ticks = 0;
  while (plan.switches.size() < kPatternSwitches) {
    int64_t step = -1;
    for (const int32_t at : {count.StartAfter, count.EndAfter})
      if (at > count.Elapsed && (step < 0 || at - count.Elapsed < step)) step = at - count.Elapsed;
    if (step < 0 || fromUtc + ticks + step > toUtc) break;
    ticks += step;
    count.Elapsed = static_cast<int32_t>(count.Elapsed + step);
    for (const RelayChange& c : EvaluateSecondsTimers(sim)) plan.switches.push_back(SwitchAt(fromUtc + ticks, c));
  }
}

// The clock pulse acts at seconds 58 and 00 of every minute.
void PlanClockPulse(const Store& store, int r, int64_t fromUtc, RelayPlan& plan) {
  plan.rule = "on at second 58, off at second 00, every minute";
  Store sim = OnlyRelay(store, r);
  ClockPulseState state;
  const int64_t from = LocalSecondOfUtc(fromUtc);
  for (int64_t local = from + 1; plan.switches.size() < 2 && local <= from + 120; ++local) {
    const int64_t second = local - FloorDiv(local, 60) * 60;
    if (second != 58 && second != 0) continue;
    const int64_t day = FloorDiv(local, kDay);
    const auto ofDay = static_cast<int32_t>(local - day * kDay);
    sim.NowDate = static_cast<double>(day);
    sim.NowTime = EncodeTime(ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
    sim.SecondsText = second == 0 ? "00" : "58";
    for (const RelayChange& c : EvaluateClockPulse(sim, state))
      plan.switches.push_back(SwitchAt(FirstInstantShowing(local), c));
  }
}

void PlanRandomWindows(const Store& store, int r, int64_t fromUtc, int64_t toUtc, RelayPlan& plan) {
  const int64_t firstDay = FloorDiv(LocalSecondOfUtc(fromUtc), kDay);
  const int64_t lastDay = FloorDiv(LocalSecondOfUtc(toUtc), kDay);
  const auto ru = static_cast<size_t>(r);
  for (int64_t day = firstDay; day <= lastDay; ++day) {
    const bool holiday = ((store.Rules.HolidayRelays(day) >> r) & 1u) != 0;
    for (int w = 0; w < kWindows; ++w) {
      const auto wu = static_cast<size_t>(w);
      if (store.MaxMinutes[ru][wu] <= 0) continue;
      plan.windows.push_back({day, w + 1, SecondOfDay(store.WindowStart[ru][wu]), SecondOfDay(store.WindowEnd[ru][wu]),
                              store.MaxMinutes[ru][wu], holiday});
    }
  }
}

}  // namespace

int64_t LocalSecondOfUtc(int64_t utcSeconds) {
  const LocalTime t = LocalTimeOfUtcMs(utcSeconds * 1000);
  return t.day * kDay + t.ms / 1000;
}

Plan MakePlan(const Store& store, int64_t fromUtcSeconds, int days) {
  Plan plan;
  plan.days = std::clamp(days, 1, kPlanDaysMax);
  plan.fromUtcSeconds = fromUtcSeconds;
  plan.located = store.Location.has_value();
  const int64_t toUtc = fromUtcSeconds + int64_t{plan.days} * kDay;
  for (int r = 0; r < kRelays; ++r) {
    RelayPlan& relay = plan.relays[static_cast<size_t>(r)];
    relay.mode = store.Modes(r);
    switch (relay.mode) {
      case Timer: relay.kind = PlanKind::Instants; break;
      case SecTimer: relay.kind = PlanKind::Pattern; PlanSecondsTimer(store, r, fromUtcSeconds, toUtc, relay); break;
      case Random:
        relay.kind = PlanKind::RandomWindows;
        relay.rule = "on at random inside its windows";
        PlanRandomWindows(store, r, fromUtcSeconds, toUtc, relay);
        break;
      case ClockPulse:
        // Only relay 6 pulses; another relay in that mode is left alone.
        if (r == kRelays - 1) {
          relay.kind = PlanKind::Pattern;
          PlanClockPulse(store, r, fromUtcSeconds, relay);
        }
        break;
      default:
        relay.rule = InputsText(relay.mode);
        if (!relay.rule.empty()) relay.kind = PlanKind::Inputs;
        break;
    }
    if (relay.mode != Timer) continue;
    for (int p = 0; p < kSlots; ++p)
      if (store.Rules.programs[static_cast<size_t>(r)][static_cast<size_t>(p)].FollowsSun() && !store.Location)
        relay.notes.push_back("timer program " + std::to_string(p + 1) +
                              " follows the sun, but no location is set ([location] in quibrano.conf): its typed "
                              "times hold");
  }
  PlanTimerPrograms(store, fromUtcSeconds, toUtc, plan);
  return plan;
}

}  // namespace quibrano
