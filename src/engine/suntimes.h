// The day's times of the sun-following timer programs, and holidays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relaycause.h"
#include "store.h"
#include "sunrules.h"

namespace quibrano {

// Every program's start and end on a local day (days since 30 December
// 1899): the sun's event plus the offset, held within the clamps, or the
// stored time for a time that does not follow the sun. A day without the
// event takes the clamp on the side the sun stayed on (polar day: a rise
// takes not_before, a set not_after; polar night the other way round; the
// other clamp when only one is given); without a clamp it is kNoSwitch and
// notes, when given, get one line saying so. Without a place every time is
// the stored one.
SunDayTimes ComputeSunDay(const Tables& store, int64_t day, std::vector<std::string>* notes = nullptr);

// The day's times, computed once per day and kept in the store.
const SunDayTimes& SunDayOf(Store& store, int64_t day);

// The rules or the place changed: the day's times are computed again, and
// a day without an event is journaled again.
void ForgetSunDay(Store& store);

// Notes for the journal about the day's missing events, once per day.
std::vector<std::string> NoteSunDay(Store& store, int64_t day);

// At the first tick of a day: relays on holiday that their timer programs
// or random windows hold on (mode Timer or Random) are switched off.
RelayChanges SwitchOffForHoliday(Store& store, int64_t day);

// "sunset -00:30", "sunrise +01:15".
std::string SunOffsetText(const SunOffset& offset);
// "hh:mm:ss" of a second of the day.
std::string SecondText(int32_t second);

}  // namespace quibrano
