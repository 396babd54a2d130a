// The six timer programs of every relay in Timer mode.
#pragma once

#include <cstdint>
#include <string>

#include "relaycause.h"
#include "store.h"

namespace quibrano {

// A local second as the programs see it: the date, its weekday and the
// second of the day that the time text shows.
struct ProgramInstant {
  double date = 0.0;     // whole days, as NowDate
  int32_t weekday = 0;   // 0 = Sunday .. 6 = Saturday, as WeekdayIndex
  int32_t second = 0;    // 0..86399
};

// The local second with the number s, counting seconds from local midnight
// of day 0 (30 December 1899) as the calendar shows them.
ProgramInstant InstantOfLocalSecond(int64_t s);

// Sets or clears every Timer-mode relay whose program starts or ends at the
// tick's snapshot (NowDate, WeekdayIndex, NowTime). Returns the changes, each
// with the program that made it.
RelayChanges EvaluateTimerPrograms(Store& store);

// The same at a given local second; caughtUp marks the causes of a second
// evaluated late, after the local clock jumped ahead.
RelayChanges EvaluateTimerProgramsAt(Store& store, const ProgramInstant& at, bool caughtUp);

// At start-up or after a load, when asked for: every Timer-mode relay takes
// the state that the latest start or end of its programs within the past 24
// hours of local time (up to and including the current second) implies; a
// relay without such an instant is left alone. Within the latest second the
// programs decide as a tick would. The causes are marked caught up.
RelayChanges CatchUpTimerPrograms(Store& store);

// "Mo-Fr, 07:00:00-22:00:00": the program's day (its date for a dated
// program) and times, as a cause names it.
std::string ProgramText(const Tables& store, int r, int p);

}  // namespace quibrano
