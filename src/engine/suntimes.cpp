#include "suntimes.h"

#include <algorithm>
#include <limits>

#include "datetime.h"
#include "relaywriter.h"
#include "sun.h"

namespace quibrano {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::string TwoDigits(int32_t n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

std::string DateIso(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  return std::to_string(d.year) + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
}

const char* EventName(const SunOffset& follow) { return follow.sunset ? "sunset" : "sunrise"; }

// The instant at which the local clock first shows a second of the day.
int64_t UtcSecondOfClamp(int64_t day, int32_t second) {
  return FloorDiv(FirstUtcMsShowing({day, second * 1000}), 1000);
}

SunTime ByClamp(int64_t day, int32_t clamp, SunTime::By by) {
  return {SunTime::Kind::Instant, by, UtcSecondOfClamp(day, clamp)};
}

// Why a date has no such event: the next one when the following date has
// it (a dusk that moved past midnight, the end of a polar day or night),
// else where the sun stays.
std::string MissingEventText(const Place& place, int64_t day, SunEvent event, Twilight twilight, bool above) {
  std::string text = std::string("no ") + (event == SunEvent::Sunset ? "sunset" : "sunrise") + " on " + DateIso(day);
  if (const std::optional<int64_t> next = SunEventUtcMs(place, day + 1, event, twilight)) {
    const LocalTime at = LocalTimeOfUtcMs(*next);
    return text + " (the next one is at " + SecondText(at.ms / 1000) + " on " + DateIso(at.day) + ")";
  }
  return text + (above ? " (the sun stays up)" : " (the sun stays down)");
}

// One time of one program on the day.
SunTime TimeOnDay(const Tables& store, int64_t day, const SunTimeRule& rule, Twilight twilight, const char* which,
                  int r, int p, std::vector<std::string>* notes) {
  if (!rule.follow || !store.Location) return {};
  const SunEvent event = rule.follow->sunset ? SunEvent::Sunset : SunEvent::Sunrise;
  const std::optional<int64_t> ms = SunEventUtcMs(*store.Location, day, event, twilight);
  if (ms) {
    // The offset is added to the instant, so it counts real time across a
    // change of the clocks and may carry the time into another day.
    SunTime time{SunTime::Kind::Instant, SunTime::By::Sun, FloorDiv(*ms, 1000) + rule.follow->offset};
    if (rule.notBefore && UtcSecondOfClamp(day, *rule.notBefore) > time.utcSecond)
      time = ByClamp(day, *rule.notBefore, SunTime::By::NotBefore);
    if (rule.notAfter && UtcSecondOfClamp(day, *rule.notAfter) < time.utcSecond)
      time = ByClamp(day, *rule.notAfter, SunTime::By::NotAfter);
    return time;
  }
  const bool above = SunAllDayOn(*store.Location, day, twilight) == SunAllDay::Above;
  // The sun up at noon: it rose before any bound and sets after any bound.
  const bool late = above == rule.follow->sunset;
  const std::optional<int32_t> first = late ? rule.notAfter : rule.notBefore;
  const std::optional<int32_t> second = late ? rule.notBefore : rule.notAfter;
  const auto by = [](bool notAfter) { return notAfter ? SunTime::By::NotAfter : SunTime::By::NotBefore; };
  if (first) return ByClamp(day, *first, by(late));
  if (second) return ByClamp(day, *second, by(!late));
  if (notes)
    notes->push_back("relay " + std::to_string(r + 1) + " timer program " + std::to_string(p + 1) + ": " +
                     MissingEventText(*store.Location, day, event, twilight, above) + " and no clamp: its " + which +
                     " does not switch that day");
  return {SunTime::Kind::NoSwitch, SunTime::By::Sun, 0};
}

// How far the local clock is ahead of UTC at an instant.
int64_t OffsetMsAt(int64_t utcMs) {
  const LocalTime local = LocalTimeOfUtcMs(utcMs);
  return (local.day - DaysFromCivil({1970, 1, 1})) * kMsPerDay + local.ms - utcMs;
}

// The offset from UTC of an instant, "UTC+01:00", when the local time it
// shows is shown twice (the hour the autumn change repeats); empty otherwise.
std::string RepeatedHourOffset(int64_t utcMs) {
  const int64_t offsetMs = OffsetMsAt(utcMs);
  bool repeated = false;
  for (const int64_t other : {OffsetMsAt(utcMs - kMsPerDay), OffsetMsAt(utcMs + kMsPerDay)}) {
    const int64_t twin = utcMs + offsetMs - other;  // shows the same time under the other offset
    repeated = repeated || (twin != utcMs && OffsetMsAt(twin) == other);
  }
  if (!repeated) return {};
  const int64_t minutes = (offsetMs < 0 ? -offsetMs : offsetMs) / 60'000;
  return std::string("UTC") + (offsetMs < 0 ? "-" : "+") + TwoDigits(static_cast<int32_t>(minutes / 60)) + ":" +
         TwoDigits(static_cast<int32_t>(minutes % 60));
}

size_t Slot(int64_t day) { return static_cast<size_t>(((day % 3) + 3) % 3); }

}  // namespace

SunDayTimes ComputeSunDay(const Tables& store, int64_t day, std::vector<std::string>* notes) {
  SunDayTimes times;
  times.day = day;
  for (int r = 0; r < kRelays; ++r) {
    for (int p = 0; p < kSlots; ++p) {
      const ProgramSunRule& rule = store.Rules.programs[r][p];
      times.start[r][p] = TimeOnDay(store, day, rule.start, rule.twilight, "start", r, p, notes);
      times.end[r][p] = TimeOnDay(store, day, rule.end, rule.twilight, "end", r, p, notes);
    }
  }
  return times;
}

SunDaysAround SunDaysOf(Store& store, int64_t day) {
  SunDaysAround around{};
  for (int64_t d = day - 1; d <= day + 1; ++d) {
    SunDayTimes& kept = store.SunDay.times[Slot(d)];
    if (kept.day != d) kept = ComputeSunDay(store, d);
    around[static_cast<size_t>(d - day + 1)] = &kept;
  }
  store.SunDay.day = day;
  return around;
}

SunDayTimes SunDayTimesOf(const Store& store, int64_t day) {
  const SunDayTimes& kept = store.SunDay.times[Slot(day)];
  return kept.day == day ? kept : ComputeSunDay(store, day);
}

void ForgetSunDay(Store& store) {
  store.SunDay = SunDays{};
  store.SunNotedDay = std::numeric_limits<int64_t>::min();
}

std::vector<std::string> NoteSunDay(Store& store, int64_t day) {
  std::vector<std::string> notes;
  if (store.SunNotedDay == day) return notes;
  store.SunNotedDay = day;
  // Only relays the programs drive can miss a switch.
  Tables view = store;
  for (int r = 0; r < kRelays; ++r)
    if (view.Modes(r) != Timer) view.Rules.programs[r] = {};
  ComputeSunDay(view, day, &notes);
  return notes;
}

RelayChanges SwitchOffForHoliday(Store& store, int64_t day) {
  RelayChanges changes;
  if (store.HolidayDay == day) return changes;
  store.HolidayDay = day;
  const uint8_t holiday = store.Rules.HolidayRelays(day);
  if (holiday == 0) return changes;
  RelayWriter writer(store);
  for (uint8_t r = 0; r < kRelays; ++r) {
    if (((holiday >> r) & 1u) == 0 || (store.Modes(r) != Timer && store.Modes(r) != Random)) continue;
    writer.Write(r, false, [] { return RelayCause{CauseKind::Holiday, 0, {}, false}; });
  }
  writer.AppendTo(changes);
  return changes;
}

LocalSecond LocalSecondOf(const SunTime& time, int64_t day) {
  const LocalTime at = LocalTimeOfUtcMs(time.utcSecond * 1000);
  return {at.ms / 1000, static_cast<int32_t>(at.day - day)};
}

std::string SunTimeSwitchText(const SunTimeRule& rule, const SunTime& time, int64_t day) {
  if (!rule.follow) return {};
  std::string text;
  if (time.by == SunTime::By::Sun) {
    text = SunOffsetText(*rule.follow);
  } else {
    // The clamp decided; the offset is named only when it has one.
    text = rule.follow->offset == 0 ? EventName(*rule.follow) : SunOffsetText(*rule.follow);
    const bool notBefore = time.by == SunTime::By::NotBefore;
    const std::optional<int32_t>& clamp = notBefore ? rule.notBefore : rule.notAfter;
    if (clamp) text += std::string(notBefore ? ", not before " : ", not after ") + SecondText(*clamp);
  }
  const LocalSecond at = LocalSecondOf(time, day);
  text += " = " + SecondText(at.second);
  if (at.dayShift > 0) text += " (next day)";
  if (at.dayShift < 0) text += " (day before)";
  if (const std::string offset = RepeatedHourOffset(time.utcSecond * 1000); !offset.empty()) text += " (" + offset + ")";
  return text;
}

std::string SunOffsetText(const SunOffset& offset) {
  const int32_t size = offset.offset < 0 ? -offset.offset : offset.offset;
  return std::string(offset.sunset ? "sunset " : "sunrise ") + (offset.offset < 0 ? "-" : "+") +
         TwoDigits(size / 3600) + ":" + TwoDigits(size / 60 % 60);
}

std::string SecondText(int32_t second) {
  return TwoDigits(second / 3600) + ":" + TwoDigits(second / 60 % 60) + ":" + TwoDigits(second % 60);
}

}  // namespace quibrano
