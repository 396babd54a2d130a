#include "timerprograms.h"

#include <array>
#include <bit>
#include <optional>
#include <string>

#include "clock.h"
#include "datetime.h"
#include "modetexts.h"
#include "relaywriter.h"
#include "store.h"
#include "suntimes.h"

namespace quibrano {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

enum DayCode : int32_t {
  OnDate = 0,
  // 1 (Sunday) to 7 (Saturday): WeekdayIndex + 1.
  FirstWeekday = 1,
  LastWeekday = 7,
  MondayToFriday = 8,
  SaturdayAndSunday = 9,
  EveryDay = 10,
};

// The second of the day that a stored time value's text shows, made again
// only when the value changes. With the fixed 24-hour time text, equal texts
// are equal seconds; comparing numbers keeps a replayed hour cheap.
class CachedSecond {
 public:
  int32_t Of(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    if (!valid_ || bits != bits_) {
      second_ = SecondOfDay(value);
      bits_ = bits;
      valid_ = true;
    }
    return second_;
  }

 private:
  uint64_t bits_ = 0;
  bool valid_ = false;
  int32_t second_ = 0;
};

using SlotSeconds = std::array<std::array<CachedSecond, kSlots>, kRelays>;
SlotSeconds startSeconds;
SlotSeconds endSeconds;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// "Mo-Fr", or the date of a dated program.
std::string DayText(const Tables& store, int r, int p) {
  const int32_t code = store.ProgramDay(r, p);
  return code == OnDate ? DateText(store.ProgramDate(r, p)) : DayCodeText(code);
}

bool DayMatches(int32_t code, double programDate, const ProgramInstant& at) {
  if (code == OnDate) return at.date == programDate;
  if (code >= FirstWeekday && code <= LastWeekday) return code == at.weekday + 1;
  if (code == MondayToFriday) return at.weekday >= 1 && at.weekday <= 5;
  if (code == SaturdayAndSunday) return at.weekday == 0 || at.weekday == 6;
  if (code == EveryDay) return true;
  return false;
}

ProgramInstant InstantOfDay(int64_t day) {
  const auto date = static_cast<double>(day);
  return {date, WeekdayOf(date), 0};
}

bool OnHoliday(const Tables& store, uint8_t r, int64_t day) {
  return ((store.Rules.HolidayRelays(day) >> r) & 1u) != 0;
}

bool FollowsSunHere(const Tables& store, const SunTimeRule& time) { return time.follow && store.Location; }

// "Mo-So, sunset -00:30 = 16:02:00": the day and the time that switched,
// for a program that follows the sun; the usual text otherwise.
std::string TypedSwitchText(const Store& store, int r, int p, int32_t second) {
  const ProgramSunRule& rule = store.Rules.programs[r][p];
  if (!rule.FollowsSun() || !store.Location) return ProgramText(store, r, p);
  return DayText(store, r, p) + ", " + SecondText(second);
}

// The program of which day among day-1..day+1 of `days` has its sun time at
// the instant; none when no day does (or its day code rules that day out,
// or, for a start, a holiday of the relay on that day).
const SunDayTimes* SunDayAt(const Store& store, uint8_t r, int p, bool start, int64_t utcSecond,
                            const SunDaysAround& days) {
  for (const SunDayTimes* times : days) {
    const SunTime& t = (start ? times->start : times->end)[r][p];
    if (t.kind != SunTime::Kind::Instant || t.utcSecond != utcSecond) continue;
    if (!DayMatches(store.ProgramDay(r, p), store.ProgramDate(r, p), InstantOfDay(times->day))) continue;
    if (start && OnHoliday(store, r, times->day)) continue;
    return times;
  }
  return nullptr;
}

// Start before end, slot by slot: a program starting and ending in the same
// second leaves its relay off, and a later slot overrides an earlier one.
// On a holiday of the relay its programs do not switch it on.
void EvaluateRelay(const Store& store, uint8_t r, const ProgramMoment& at, bool caughtUp, const SunDaysAround& days,
                   RelayWriter& writer) {
  const bool holiday = OnHoliday(store, r, static_cast<int64_t>(at.local.date));
  for (int p = 0; p < kSlots; ++p) {
    const ProgramSunRule& rule = store.Rules.programs[r][p];
    const bool dayMatches = DayMatches(store.ProgramDay(r, p), store.ProgramDate(r, p), at.local);
    for (const bool start : {true, false}) {
      if (FollowsSunHere(store, start ? rule.start : rule.end)) {
        // A holiday keeps the relay off on its date, whichever day's program
        // has its instant there.
        if (!at.sun || (start && holiday)) continue;
        const SunDayTimes* day = SunDayAt(store, r, p, start, at.utcSecond, days);
        if (!day) continue;
        writer.Write(r, start, [&store, r, p, start, caughtUp, day] {
          const SunTime& t = (start ? day->start : day->end)[r][p];
          const SunTimeRule& time = start ? store.Rules.programs[r][p].start : store.Rules.programs[r][p].end;
          return RelayCause{CauseKind::TimerProgram, p + 1,
                            DayText(store, r, p) + ", " + SunTimeSwitchText(time, t, day->day), caughtUp};
        });
        continue;
      }
      if (!at.typed || !dayMatches || (start && holiday)) continue;
      CachedSecond& cached = (start ? startSeconds : endSeconds)[r][p];
      if (cached.Of(start ? store.ProgramStart(r, p) : store.ProgramEnd(r, p)) != at.local.second) continue;
      writer.Write(r, start, [&store, r, p, caughtUp, &at] {
        return RelayCause{CauseKind::TimerProgram, p + 1, TypedSwitchText(store, r, p, at.local.second), caughtUp};
      });
    }
  }
}

}  // namespace

ProgramInstant InstantOfLocalSecond(int64_t s) {
  const int64_t day = FloorDiv(s, kSecondsPerDay);
  const auto date = static_cast<double>(day);
  return {date, WeekdayOf(date), static_cast<int32_t>(s - day * kSecondsPerDay)};
}

std::string ProgramText(const Tables& store, int r, int p) {
  return DayText(store, r, p) + ", " + TimeText(store.ProgramStart(r, p)) + "-" + TimeText(store.ProgramEnd(r, p));
}

RelayChanges EvaluateTimerPrograms(Store& store) {
  const auto day = static_cast<int64_t>(store.NowDate);
  const int32_t second = SecondOfDay(store.NowTime);
  const int64_t utcSecond = FloorDiv(FirstUtcMsShowing({day, second * 1000}), 1000);
  return EvaluateTimerProgramsAt(store, {{store.NowDate, store.WeekdayIndex, second}, utcSecond, true, true}, false);
}

RelayChanges EvaluateTimerProgramsAt(Store& store, const ProgramMoment& at, bool caughtUp) {
  const SunDaysAround days = SunDaysOf(store, static_cast<int64_t>(at.local.date));
  RelayWriter writer(store);
  for (uint8_t r = 0; r < kRelays; ++r) {
    if (store.Modes(r) == Timer) EvaluateRelay(store, r, at, caughtUp, days, writer);
  }
  RelayChanges changes;
  writer.AppendTo(changes);
  return changes;
}

RelayChanges CatchUpTimerPrograms(Store& store) {
  const ClockReading reading = GetClock().Read();
  const LocalTime now = reading.local;
  const int64_t nowSecond = now.day * kSecondsPerDay + now.ms / 1000;
  const int64_t nowUtcSecond = FloorDiv(reading.utcMs, 1000);
  // The programs of the day before yesterday to tomorrow can have a sun
  // time within the past 24 hours.
  std::array<SunDayTimes, 4> computed;
  for (size_t i = 0; i < computed.size(); ++i) computed[i] = ComputeSunDay(store, now.day - 2 + static_cast<int64_t>(i));
  const auto around = [&computed, &now](int64_t day) {
    const size_t i = static_cast<size_t>(day - (now.day - 2));
    return SunDaysAround{&computed[i - 1], &computed[i], &computed[i + 1]};
  };
  RelayWriter writer(store);
  for (uint8_t r = 0; r < kRelays; ++r) {
    if (store.Modes(r) != Timer) continue;
    int64_t latest = nowSecond - kSecondsPerDay;  // just outside the window
    std::optional<int64_t> latestUtc;             // the instant, when a sun time is the latest
    const auto consider = [&](int64_t local, std::optional<int64_t> utc) {
      if (local > latest && local <= nowSecond) {
        latest = local;
        latestUtc = utc;
      }
    };
    for (int p = 0; p < kSlots; ++p) {
      const ProgramSunRule& rule = store.Rules.programs[r][p];
      for (const bool start : {true, false}) {
        if (FollowsSunHere(store, start ? rule.start : rule.end)) {
          for (const SunDayTimes& times : computed) {
            const SunTime& t = (start ? times.start : times.end)[r][p];
            if (t.kind != SunTime::Kind::Instant || t.utcSecond > nowUtcSecond) continue;
            if (!DayMatches(store.ProgramDay(r, p), store.ProgramDate(r, p), InstantOfDay(times.day))) continue;
            const LocalSecond at = LocalSecondOf(t, times.day);
            if (start && (OnHoliday(store, r, times.day) || OnHoliday(store, r, times.day + at.dayShift))) continue;
            consider((times.day + at.dayShift) * kSecondsPerDay + at.second, t.utcSecond);
          }
          continue;
        }
        // Every typed start and end lies on today or yesterday within the window.
        CachedSecond& cached = (start ? startSeconds : endSeconds)[r][p];
        const int32_t second = cached.Of(start ? store.ProgramStart(r, p) : store.ProgramEnd(r, p));
        for (int64_t day = now.day - 1; day <= now.day; ++day) {
          if (!DayMatches(store.ProgramDay(r, p), store.ProgramDate(r, p), InstantOfDay(day))) continue;
          if (start && OnHoliday(store, r, day)) continue;
          consider(day * kSecondsPerDay + second, std::nullopt);
        }
      }
    }
    if (latest > nowSecond - kSecondsPerDay) {
      const ProgramInstant local = InstantOfLocalSecond(latest);
      const int64_t utc = latestUtc ? *latestUtc
                                    : FloorDiv(FirstUtcMsShowing({static_cast<int64_t>(local.date), local.second * 1000}), 1000);
      EvaluateRelay(store, r, {local, utc, true, true}, true, around(static_cast<int64_t>(local.date)), writer);
    }
  }
  RelayChanges changes;
  writer.AppendTo(changes);
  return changes;
}

}  // namespace quibrano
