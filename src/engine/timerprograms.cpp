#include "timerprograms.h"

#include <array>
#include <bit>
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

bool DayMatches(int32_t code, double programDate, const ProgramInstant& at) {
  if (code == OnDate) return at.date == programDate;
  if (code >= FirstWeekday && code <= LastWeekday) return code == at.weekday + 1;
  if (code == MondayToFriday) return at.weekday >= 1 && at.weekday <= 5;
  if (code == SaturdayAndSunday) return at.weekday == 0 || at.weekday == 6;
  if (code == EveryDay) return true;
  return false;
}

// The day's start or end of a program: its stored time unless it follows
// the sun; -1 (no second matches) on a day without the event.
int32_t SecondOn(int32_t dayTime, CachedSecond& stored, double value) {
  if (dayTime == kStoredTime) return stored.Of(value);
  return dayTime;
}

// "Mo-So, sunset -00:30 = 16:02:00": the day and the time that switched,
// for a program that follows the sun; the usual text otherwise.
std::string SwitchText(const Store& store, int r, int p, bool start, int32_t second) {
  const ProgramSunRule& rule = store.Rules.programs[r][p];
  if (!rule.FollowsSun() || !store.Location) return ProgramText(store, r, p);
  const int32_t code = store.ProgramDay(r, p);
  const std::string day = code == OnDate ? DateText(store.ProgramDate(r, p)) : DayCodeText(code);
  const SunTimeRule& time = start ? rule.start : rule.end;
  if (!time.follow) return day + ", " + SecondText(second);
  return day + ", " + SunOffsetText(*time.follow) + " = " + SecondText(second);
}

// Start before end, slot by slot: a program starting and ending in the same
// second leaves its relay off, and a later slot overrides an earlier one.
// On a holiday of the relay its programs do not switch it on.
void EvaluateRelay(const Store& store, uint8_t r, const ProgramInstant& at, bool caughtUp, const SunDayTimes& times,
                   RelayWriter& writer) {
  const bool holiday = ((store.Rules.HolidayRelays(static_cast<int64_t>(at.date)) >> r) & 1u) != 0;
  for (int p = 0; p < kSlots; ++p) {
    if (!DayMatches(store.ProgramDay(r, p), store.ProgramDate(r, p), at)) continue;
    const auto cause = [&store, r, p, caughtUp, &at](bool start) {
      return [&store, r, p, caughtUp, start, &at] {
        return RelayCause{CauseKind::TimerProgram, p + 1, SwitchText(store, r, p, start, at.second), caughtUp};
      };
    };
    if (!holiday && SecondOn(times.start[r][p], startSeconds[r][p], store.ProgramStart(r, p)) == at.second)
      writer.Write(r, true, cause(true));
    if (SecondOn(times.end[r][p], endSeconds[r][p], store.ProgramEnd(r, p)) == at.second)
      writer.Write(r, false, cause(false));
  }
}

}  // namespace

ProgramInstant InstantOfLocalSecond(int64_t s) {
  const int64_t day = FloorDiv(s, kSecondsPerDay);
  const auto date = static_cast<double>(day);
  return {date, WeekdayOf(date), static_cast<int32_t>(s - day * kSecondsPerDay)};
}

std::string ProgramText(const Tables& store, int r, int p) {
  const int32_t code = store.ProgramDay(r, p);
  const std::string day = code == OnDate ? DateText(store.ProgramDate(r, p)) : DayCodeText(code);
  return day + ", " + TimeText(store.ProgramStart(r, p)) + "-" + TimeText(store.ProgramEnd(r, p));
}

RelayChanges EvaluateTimerPrograms(Store& store) {
  return EvaluateTimerProgramsAt(store, {store.NowDate, store.WeekdayIndex, SecondOfDay(store.NowTime)}, false);
}

RelayChanges EvaluateTimerProgramsAt(Store& store, const ProgramInstant& at, bool caughtUp) {
  const SunDayTimes& times = SunDayOf(store, static_cast<int64_t>(at.date));
  RelayWriter writer(store);
  for (uint8_t r = 0; r < kRelays; ++r) {
    if (store.Modes(r) == Timer) EvaluateRelay(store, r, at, caughtUp, times, writer);
  }
  RelayChanges changes;
  writer.AppendTo(changes);
  return changes;
}

RelayChanges CatchUpTimerPrograms(Store& store) {
  const LocalTime now = GetClock().Now();
  const int64_t nowSecond = now.day * kSecondsPerDay + now.ms / 1000;
  const SunDayTimes yesterday = ComputeSunDay(store, now.day - 1);
  const SunDayTimes today = ComputeSunDay(store, now.day);
  RelayWriter writer(store);
  for (uint8_t r = 0; r < kRelays; ++r) {
    if (store.Modes(r) != Timer) continue;
    // Every start and end lies on today or yesterday within the window.
    int64_t latest = nowSecond - kSecondsPerDay;  // just outside the window
    for (int64_t day = now.day - 1; day <= now.day; ++day) {
      const ProgramInstant midnight = InstantOfLocalSecond(day * kSecondsPerDay);
      const SunDayTimes& times = day == now.day ? today : yesterday;
      const bool holiday = ((store.Rules.HolidayRelays(day) >> r) & 1u) != 0;
      for (int p = 0; p < kSlots; ++p) {
        if (!DayMatches(store.ProgramDay(r, p), store.ProgramDate(r, p), midnight)) continue;
        const int32_t start = holiday ? -1 : SecondOn(times.start[r][p], startSeconds[r][p], store.ProgramStart(r, p));
        const int32_t end = SecondOn(times.end[r][p], endSeconds[r][p], store.ProgramEnd(r, p));
        for (const int32_t second : {start, end}) {
          if (second < 0) continue;
          const int64_t s = day * kSecondsPerDay + second;
          if (s > latest && s <= nowSecond) latest = s;
        }
      }
    }
    if (latest > nowSecond - kSecondsPerDay) {
      const ProgramInstant at = InstantOfLocalSecond(latest);
      EvaluateRelay(store, r, at, true, static_cast<int64_t>(at.date) == now.day ? today : yesterday, writer);
    }
  }
  RelayChanges changes;
  writer.AppendTo(changes);
  return changes;
}

}  // namespace quibrano
