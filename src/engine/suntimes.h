// The times of the sun-following timer programs, and holidays.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "relaycause.h"
#include "store.h"
#include "sunrules.h"

namespace quibrano {

// Every program's start and end for a local day (days since 30 December
// 1899): the instant of that day's sun event plus the offset, counted in
// real time wherever it falls (the evening before, the morning after), held
// within the clamps, which are that day's wall-clock times. A time that does
// not follow the sun is Stored. A day without the event takes the clamp on
// the side the sun stayed on (sun up at noon: a rise takes not_before, a set
// not_after; sun down the other way round; the other clamp when only one is
// given); without a clamp it is NoSwitch and notes, when given, get one line
// saying what is true of that date. Without a place every time is Stored.
SunDayTimes ComputeSunDay(const Tables& store, int64_t day, std::vector<std::string>* notes = nullptr);

// The times of the programs of day-1, day and day+1, whose instants are
// the ones that can fall on the local day `day`; computed once per day and
// kept in the store.
using SunDaysAround = std::array<const SunDayTimes*, 3>;
SunDaysAround SunDaysOf(Store& store, int64_t day);

// One day's times as the ticks keep them, or computed when they do not.
SunDayTimes SunDayTimesOf(const Store& store, int64_t day);

// The rules or the place changed: the times are computed again, and a day
// without an event is journaled again.
void ForgetSunDay(Store& store);

// Notes for the journal about the day's missing events, once per day.
std::vector<std::string> NoteSunDay(Store& store, int64_t day);

// At the first tick of a day: relays on holiday that their timer programs
// or random windows hold on (mode Timer or Random) are switched off.
RelayChanges SwitchOffForHoliday(Store& store, int64_t day);

// Where an instant of a program of `day` falls on the local clock: the
// second of that local day and how many days it lies after `day` (-1: the
// evening before, 1: the morning after).
struct LocalSecond {
  int32_t second = 0;
  int32_t dayShift = 0;
};
LocalSecond LocalSecondOf(const SunTime& time, int64_t day);

// What a switch at the time of a program of `day` names as its time:
// "sunset -00:30 = 16:02:00", "sunrise, not after 05:00:00 = 05:00:00"
// when a clamp decided, with "(next day)" or "(day before)" when it falls
// on another day and the offset from UTC when the local time it shows is
// one that the clocks show twice.
std::string SunTimeSwitchText(const SunTimeRule& rule, const SunTime& time, int64_t day);

// "sunset -00:30", "sunrise +01:15".
std::string SunOffsetText(const SunOffset& offset);
// "hh:mm:ss" of a second of the day.
std::string SecondText(int32_t second);

}  // namespace quibrano
