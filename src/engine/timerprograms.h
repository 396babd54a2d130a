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

// A moment the programs are evaluated at: the local second the clock shows,
// at which the typed times act, and the instant, at which the times that
// follow the sun act. A second that the spring change skipped is evaluated
// for the typed times only (caught up at the jump); a reading of the
// repeated autumn hour that was evaluated before, for the sun only.
struct ProgramMoment {
  ProgramInstant local;
  int64_t utcSecond = 0;  // seconds since 1970-01-01 00:00:00 UTC
  bool typed = true;
  bool sun = true;
};

// The local second with the number s, counting seconds from local midnight
// of day 0 (30 December 1899) as the calendar shows them.
ProgramInstant InstantOfLocalSecond(int64_t s);

// Sets or clears every Timer-mode relay whose program starts or ends at the
// tick's snapshot (NowDate, WeekdayIndex, NowTime; the sun's times at the
// first instant showing it). Returns the changes, each with the program that
// made it.
RelayChanges EvaluateTimerPrograms(Store& store);

// The same at a given moment; caughtUp marks the causes of a moment
// evaluated late (the local clock jumped ahead, the process was held).
// A program's sun time belongs to the day of its event, whose day code
// decides wherever its instant falls; a start does not switch on when
// either that day or the date it falls on is a holiday of the relay.
RelayChanges EvaluateTimerProgramsAt(Store& store, const ProgramMoment& at, bool caughtUp);

// At start-up or after a load, when asked for: every Timer-mode relay takes
// the state that the latest start or end of its programs within the past 24
// hours of local time (up to and including the current second, a sun time
// by the local time of its instant) implies; a relay without such an
// instant is left alone. Within the latest second the
// programs decide as a tick would. The causes are marked caught up.
RelayChanges CatchUpTimerPrograms(Store& store);

// "Mo-Fr, 07:00:00-22:00:00": the program's day (its date for a dated
// program) and times, as a cause names it.
std::string ProgramText(const Tables& store, int r, int p);

}  // namespace quibrano
