#include "suntimes.h"

#include <algorithm>
#include <limits>

#include "datetime.h"
#include "relaywriter.h"
#include "sun.h"

namespace quibrano {
namespace {

constexpr int32_t kLastSecond = 86'399;

std::string TwoDigits(int32_t n) { return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10); }

std::string DateIso(int64_t day) {
  const CivilDate d = CivilFromDays(day);
  return std::to_string(d.year) + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
}

// One time of one program on the day.
int32_t TimeOnDay(const Tables& store, int64_t day, const SunTimeRule& rule, Twilight twilight, const char* which,
                  int r, int p, std::vector<std::string>* notes) {
  if (!rule.follow || !store.Location) return kStoredTime;
  const SunEvent event = rule.follow->sunset ? SunEvent::Sunset : SunEvent::Sunrise;
  const std::optional<int64_t> ms = SunEventUtcMs(*store.Location, day, event, twilight);
  if (ms) {
    // The offset is added to the instant, so it counts real time across a
    // change of the clocks; the result stays within the day.
    const LocalTime local = LocalTimeOfUtcMs(*ms + int64_t{rule.follow->offset} * 1000);
    int32_t second = local.day < day ? 0 : local.day > day ? kLastSecond : local.ms / 1000;
    if (rule.notBefore) second = std::max(second, *rule.notBefore);
    if (rule.notAfter) second = std::min(second, *rule.notAfter);
    return second;
  }
  const bool above = SunAllDayOn(*store.Location, day, twilight) == SunAllDay::Above;
  // Polar day: the sun rose before any bound and sets after any bound.
  const bool late = above == rule.follow->sunset;
  const std::optional<int32_t> first = late ? rule.notAfter : rule.notBefore;
  const std::optional<int32_t> second = late ? rule.notBefore : rule.notAfter;
  if (first) return *first;
  if (second) return *second;
  if (notes)
    notes->push_back("relay " + std::to_string(r + 1) + " timer program " + std::to_string(p + 1) + ": no " +
                     (rule.follow->sunset ? "sunset" : "sunrise") + " on " + DateIso(day) + " (" +
                     (above ? "the sun stays up" : "the sun stays down") + ") and no clamp: its " + which +
                     " does not switch that day");
  return kNoSwitch;
}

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

const SunDayTimes& SunDayOf(Store& store, int64_t day) {
  if (store.SunDay.day != day) store.SunDay = ComputeSunDay(store, day);
  return store.SunDay;
}

void ForgetSunDay(Store& store) {
  store.SunDay = SunDayTimes{};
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

std::string SunOffsetText(const SunOffset& offset) {
  const int32_t size = offset.offset < 0 ? -offset.offset : offset.offset;
  return std::string(offset.sunset ? "sunset " : "sunrise ") + (offset.offset < 0 ? "-" : "+") +
         TwoDigits(size / 3600) + ":" + TwoDigits(size / 60 % 60);
}

std::string SecondText(int32_t second) {
  return TwoDigits(second / 3600) + ":" + TwoDigits(second / 60 % 60) + ":" + TwoDigits(second % 60);
}

}  // namespace quibrano
